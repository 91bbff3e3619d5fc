/*
 * Checks a new file's name before anything is written and gives the name the system will store.
 * Names are only rewritten on Windows builds. NewNames reads the folder's length limit once, and
 * Problem returns the first reason found, in a fixed order, or an empty string.
 */
#include "engine/format/newnames.h"

#include "engine/format/unitfile.h"
#include "engine/platform/sysfile.h"
#include "engine/platform/winpath.h"
#include "engine/text/messages.h"

#include <utility>

namespace quellmar {

namespace {

constexpr bool kWindowsNames = kNativePathStyle == PathStyle::Windows;

} // namespace

std::string StoredName(std::string_view name) {
    if constexpr (kWindowsNames) {
        return winpath::Narrow(winpath::StoredName(winpath::Widen(name)));
    }
    return std::string(name);
}

std::string StoredPath(std::string_view path) {
    const PathParts parts = SplitPath(path);
    return parts.drive + parts.dir + StoredName(parts.name + parts.ext);
}

NewNames::NewNames(std::string folder)
    : folder_(std::move(folder))
    , max_(sys::MaxNameLength(folder_)) {}

std::string NewNames::Problem(const std::string& name) {
    if constexpr (kWindowsNames) {
        const winpath::NameFault fault = winpath::FindNameFault(winpath::Widen(name));
        switch (fault.kind) {
        case winpath::NameFault::Kind::None:
            break;
        case winpath::NameFault::Kind::Empty:
            return msg::kNameEmpty;
        case winpath::NameFault::Kind::Character:
            return msg::NameBadCharacter(fault.character);
        case winpath::NameFault::Kind::Reserved:
            return msg::NameReserved(winpath::Narrow(fault.device));
        }
    } else if (name.empty()) {
        return msg::kNameEmpty;
    }
    if (const std::size_t length = sys::NameLength(name); length > max_) {
        return msg::NameTooLong(length, max_, kWindowsNames);
    }
    if constexpr (kWindowsNames) {
        // The folder is listed at most once per object, on the first call that gets this far.
        // listed_ is set even when the folder cannot be opened, so the listing then stays empty
        // and this check finds nothing.
        if (!listed_) {
            sys::Folder folder;
            // A folder that cannot be listed has its reason told by the steps that write into it.
            if (folder.Open(folder_) == 0) {
                folder.List(listing_);
            }
            listed_ = true;
        }
        const std::string* other = nullptr;
        int same = 0;
        for (const std::string& entry : listing_) {
            if (sys::SameName(entry, name)) {
                ++same;
                if (entry != name) {
                    other = &entry;
                }
            }
        }
        // One match alone passes. A second match means a case variant is there too. E.g. entries
        // Data.bin and data.bin, with name data.bin, give same 2 and other Data.bin.
        if (same > 1 && other != nullptr) {
            return msg::NameCaseVariant(*other);
        }
    }
    return {};
}

} // namespace quellmar
