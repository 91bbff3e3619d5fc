// Paths cut into their parts as text: the drive, the folder, the name and its extension. The one
// place the engine takes a path apart; the file system is not asked. Windows paths can be cut on
// any platform (the name of a set written on Windows, read on Linux), so the style is a parameter.
#pragma once

#include <string>
#include <string_view>

namespace quellmar {

// How a path is cut into drive, directory, name and extension.
//   Windows: a leading "X:" is the drive; "\" and "/" both separate directories.
//   Posix:   there is no drive; only "/" separates directories ("\" may be part of a name).
enum class PathStyle { Posix, Windows };

#if defined(_WIN32)
inline constexpr PathStyle kNativePathStyle = PathStyle::Windows;
#else
inline constexpr PathStyle kNativePathStyle = PathStyle::Posix;
#endif

// The separator the engine puts between a directory and a file name.
char PathSeparator(PathStyle style = kNativePathStyle);

struct PathParts {
    std::string drive; // "D:" or empty
    std::string dir;   // up to and including the last separator, or empty
    std::string name;  // up to, not including, the last "." of the rest
    std::string ext;   // from that "." to the end, or empty
};

// Cuts `path` so that drive + dir + name + ext == path.
PathParts SplitPath(std::string_view path, PathStyle style = kNativePathStyle);

// name + ext: the file name of `path` without its directory (what follows the last separator).
std::string FileNameOf(std::string_view path, PathStyle style = kNativePathStyle);

// The folder that holds `path`'s name: drive + dir without its last separator, except that a root
// keeps it ("/", "C:\"); "C:" for "C:name"; "." for a bare name.
std::string FolderOf(std::string_view path, PathStyle style = kNativePathStyle);

} // namespace quellmar
