// Paths between Qt and the engine. The engine takes and gives UTF-8 on every platform (its Windows
// layer makes the system's UTF-16 of it), so a path crosses here and only here, as UTF-8: never
// through QFile::encodeName, which on Windows is the ANSI code page and loses every name outside it.
#pragma once

#include <QString>

#include <string>
#include <string_view>

namespace quellmar {

inline std::string EnginePath(const QString& path) {
    return path.toUtf8().toStdString();
}

inline QString UiPath(std::string_view path) {
    return QString::fromUtf8(path.data(), static_cast<qsizetype>(path.size()));
}

} // namespace quellmar
