/*
 * Cuts a path as text into drive, directory, name and extension slices that concatenate back to
 * it; FileNameOf and FolderOf rejoin pieces of SplitPath's result.
 */
#include "engine/text/pathparts.h"

namespace quellmar {

char PathSeparator(PathStyle style) {
    return style == PathStyle::Windows ? '\\' : '/';
}

PathParts SplitPath(std::string_view path, PathStyle style) {
    PathParts parts;
    std::string_view rest = path;

    // Only a letter before the colon makes a drive, so "1:x" stays in the rest.
    if (style == PathStyle::Windows && rest.size() >= 2 && rest[1] == ':') {
        const char c = rest[0];
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
            parts.drive = rest.substr(0, 2);
            rest.remove_prefix(2);
        }
    }

    const std::string_view separators = style == PathStyle::Windows ? "\\/" : "/";
    const std::size_t lastSep = rest.find_last_of(separators);
    if (lastSep != std::string_view::npos) {
        parts.dir = rest.substr(0, lastSep + 1);
        rest.remove_prefix(lastSep + 1);
    }

    // The dot is searched for only after the directory is cut off, so dots in folders are ignored:
    // "C:\a\b.tar.gz" gives name "b.tar" and ext ".gz".
    const std::size_t dot = rest.rfind('.');
    if (dot == std::string_view::npos) {
        parts.name = rest;
    } else {
        parts.name = rest.substr(0, dot);
        parts.ext = rest.substr(dot);
    }
    return parts;
}

std::string FileNameOf(std::string_view path, PathStyle style) {
    PathParts parts = SplitPath(path, style);
    return parts.name + parts.ext;
}

std::string FolderOf(std::string_view path, PathStyle style) {
    PathParts parts = SplitPath(path, style);
    if (parts.dir.empty()) {
        return parts.drive.empty() ? std::string(".") : parts.drive;
    }
    // A lone separator is a root and is kept: "/x" gives "/" and "C:\x" gives "C:\", but "a/b/c"
    // gives "a/b".
    if (parts.dir.size() > 1) {
        parts.dir.pop_back();
    }
    return parts.drive + parts.dir;
}

} // namespace quellmar
