/*
 * Reads and writes the program's settings through an INI file opened anew by each call, so each
 * getter and setter stands alone and needs no call order.
 */
#include "windows/settings.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace quellmar {

namespace {

QSettings Open() {
    return QSettings(Settings::FilePath(), QSettings::IniFormat);
}

} // namespace

QString Settings::FilePath() {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation))
        .filePath(QStringLiteral("quellmar.ini"));
}

bool Settings::SplitChecksum() {
    // A missing or unreadable key yields true.
    return Open().value(QStringLiteral("split/checksum"), true).toBool();
}

void Settings::SetSplitChecksum(bool on) {
    QSettings settings = Open();
    settings.setValue(QStringLiteral("split/checksum"), on);
}

QString Settings::LastFolder(const QString& key) {
    const QString folder = Open().value(QStringLiteral("folders/") + key).toString();
    // A remembered folder that has since vanished reads as "", so the dialog starts where it
    // usually does.
    return !folder.isEmpty() && QFileInfo(folder).isDir() ? folder : QString();
}

void Settings::SetLastFolder(const QString& key, const QString& folder) {
    QSettings settings = Open();
    settings.setValue(QStringLiteral("folders/") + key, folder);
}

} // namespace quellmar
