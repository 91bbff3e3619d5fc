// What the windowed program keeps between runs: quellmar.ini (INI format) in the folder the
// desktop gives an application for its settings (QStandardPaths::AppConfigLocation, on Linux
// ~/.config/Quellmar/), read and written through the engine's INI reader and writer: writing a
// key keeps every other line of the file as it was. A missing or unreadable file is not an error:
// every setting then has its default.
//   [split] checksum=true|false   whether a split from the window writes <base>.sha256 (default true)
//   [split] recovery=0…255          how many recovery files a split from the window writes (default 0)
//   [folders] <dialog>=<folder>   where each file dialog and the folder chooser last were
#pragma once

#include <QString>

namespace quellmar {

// The places whose folder is remembered, one key each: every file dialog of the program and the
// folder chooser.
namespace place {
inline const QString kSplitSource = QStringLiteral("split-source");     // split page, 浏览
inline const QString kDestination = QStringLiteral("destination");      // folder chooser
inline const QString kJoinMember = QStringLiteral("join-member");       // join page, 浏览
inline const QString kJoinOutput = QStringLiteral("join-output");       // join page, 打开
inline const QString kCheckMember = QStringLiteral("check-member");     // check of a set, the member
inline const QString kCheckOriginal = QStringLiteral("check-original"); // check of a set, the original
inline const QString kRepairMember = QStringLiteral("repair-member");   // repair of a set
inline const QString kRenameFiles = QStringLiteral("rename-files");     // rename window, 选 取
} // namespace place

class Settings {
public:
    // The file's path.
    static QString FilePath();

    static bool SplitChecksum();
    static void SetSplitChecksum(bool on);

    // How many recovery files every split from the window writes: 0 (none) … kMaxSplitRecovery.
    // A value that is no whole number in that range reads as 0.
    static constexpr int kMaxSplitRecovery = 255;
    static int SplitRecovery();
    static void SetSplitRecovery(int count);

    // The folder the dialog `key` was last left in; "" when none is known or it no longer exists.
    static QString LastFolder(const QString& key);
    static void SetLastFolder(const QString& key, const QString& folder);
};

} // namespace quellmar
