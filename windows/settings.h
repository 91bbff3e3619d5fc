// What the windowed program keeps between runs: quellmar.ini (INI format) in the folder the
// desktop gives an application for its settings (QStandardPaths::AppConfigLocation, on Linux
// ~/.config/Quellmar/). A missing or unreadable file is not an error: every setting then has its
// default.
//   [split] checksum=true|false   whether a split from the window writes <base>.sha256 (default true)
//   [folders] <dialog>=<folder>   where each file dialog and the folder chooser last were
#pragma once

#include <QString>

namespace quellmar {

class Settings {
public:
    // The file's path.
    static QString FilePath();

    static bool SplitChecksum();
    static void SetSplitChecksum(bool on);

    // The folder the dialog `key` was last left in; "" when none is known or it no longer exists.
    static QString LastFolder(const QString& key);
    static void SetLastFolder(const QString& key, const QString& folder);
};

} // namespace quellmar
