// Batch rename: many files renamed in one go, never onto a name that is taken, stopping at the
// first rename that fails; and a preview of what a run would do.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quellmar {

struct RenameItem {
    std::string from;
    std::string to; // "" when the file keeps its name
};

// `path` with the first occurrence of `search` (compared byte for byte) replaced; "" when there is
// none. The whole path is searched, folders included.
std::string ReplaceFirst(std::string_view path, std::string_view search, std::string_view replacement);

enum class RenameMark {
    Unchanged,     // nothing to do for this file
    Ok,            // it would be renamed
    TargetExists,  // something has the new name already
    SameTarget,    // an earlier file of the list would take the same new name
    FolderMissing, // the new name's folder does not exist
    SourceMissing, // the file is not there (any more) to be renamed
};

// What a run over `items` would meet, file by file, as things stand now: the run goes first to
// last, so a name that an earlier file of the list gives up is free for a later one, and a file
// that an earlier one takes the name of is no longer there.
std::vector<RenameMark> PreviewRenames(const std::vector<RenameItem>& items);

struct RenameRun {
    std::size_t renamed = 0;
    bool failed = false;
    std::size_t failedAt = 0; // the item whose rename failed
    int error = 0;
};

// Renames the items first to last; an item without a new name is skipped. Never replaces a file:
// a new name that exists (the old name itself included) fails. Stops at the first failure.
RenameRun RenameAll(const std::vector<RenameItem>& items);

// What a failed run tells the user beside the failure message: the file that could not take its
// new name and the system's reason, then how many files were renamed before it (the rest are as
// they were). Empty when the run did not fail.
std::string FailureDetail(const std::vector<RenameItem>& items, const RenameRun& run);

} // namespace quellmar
