#include "gui/settings.h"

#include "engine/platform/sysfile.h"
#include "engine/text/inifile.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>
#include <optional>
#include <string>

namespace quellmar {

namespace {

// Paths cross to the engine in UTF-8.
std::string Utf8(const QString& text) {
    return text.toUtf8().toStdString();
}

// The value of `section`/`key` in the settings file; nullopt when either, or the file, is missing.
// Read whole (a folder's path may be longer than a value of the profile functions).
std::optional<std::string> Read(const char* section, const std::string& key) {
    sys::File file;
    sys::FileInfo info;
    std::string text;
    if (sys::OpenRegularForReading(Utf8(Settings::FilePath()), file, info) != 0 ||
        sys::ReadToEnd(file, text) != 0) {
        return std::nullopt;
    }
    return ini::FindValue(text, section, key);
}

// Stores `section`/`key`; every other line of the file stays as it was. A failure is not told:
// the setting then keeps its old value next time, which is all it costs.
void Write(const char* section, const std::string& key, const std::string& value) {
    if (!ini::CanStore(section, key, value)) {
        return;
    }
    const QString path = Settings::FilePath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    ini::WriteValue(Utf8(path), section, key, value);
}

} // namespace

QString Settings::FilePath() {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation))
        .filePath(QStringLiteral("quellmar.ini"));
}

bool Settings::SplitChecksum() {
    const std::optional<std::string> value = Read("split", "checksum");
    if (!value) {
        return true;
    }
    // As the file has always been read: "", "0" and "false" (in any case) are off, anything else on.
    const QString word = QString::fromStdString(*value).toLower();
    return !(word.isEmpty() || word == QLatin1String("0") || word == QLatin1String("false"));
}

void Settings::SetSplitChecksum(bool on) {
    Write("split", "checksum", on ? "true" : "false");
}

int Settings::SplitRecovery() {
    const std::optional<std::string> value = Read("split", "recovery");
    if (!value) {
        return 0;
    }
    bool ok = false;
    const int count = QString::fromStdString(*value).trimmed().toInt(&ok);
    return ok && count >= 0 && count <= kMaxSplitRecovery ? count : 0;
}

void Settings::SetSplitRecovery(int count) {
    Write("split", "recovery", std::to_string(std::clamp(count, 0, kMaxSplitRecovery)));
}

QString Settings::LastFolder(const QString& key) {
    const std::optional<std::string> value = Read("folders", Utf8(key));
    const QString folder = value ? QString::fromStdString(*value) : QString();
    return !folder.isEmpty() && QFileInfo(folder).isDir() ? folder : QString();
}

void Settings::SetLastFolder(const QString& key, const QString& folder) {
    Write("folders", Utf8(key), Utf8(folder));
}

} // namespace quellmar
