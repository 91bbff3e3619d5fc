// Batch rename. A tool gives each listed file its new name; the plan looks at the whole batch
// before anything changes and finds every conflict (a name that is taken, two files to one name,
// a name that would move the file into another folder, a file that is gone); a batch whose plan
// has a conflict is refused. A batch without one is carried out all or nothing: files whose names
// other files of the batch want (swaps, cycles) and changes of case go through temporary names,
// nothing is ever renamed over an existing file, and when one rename fails every rename made is
// undone.
#pragma once

#include "engine/platform/sysfile.h"
#include "engine/progress.h"
#include "engine/text/textconv.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quellmar {

enum class RenameTool {
    Replace,       // the first occurrence of a text in the path, replaced
    Suffix,        // a text appended to the path
    ToTraditional, // the name in Traditional Chinese
    ToSimplified,  // the name in Simplified Chinese
    HalfWidth,     // full-width letters, digits and punctuation in the name made ASCII
    FixEncoding,   // a garbled name read in the code page it was written in
};

struct RenameOptions {
    RenameTool tool = RenameTool::Replace;
    std::string search;                             // Replace
    std::string replacement;                        // Replace
    std::string suffix;                             // Suffix
    text::Encoding encoding = text::Encoding::Auto; // FixEncoding
};

// Whether this build has `tool` (the script conversion needs OpenCC, the repair of names ICU).
bool RenameToolAvailable(RenameTool tool);
// Whether `tool` can be used now: 0; ENOTSUP when this build lacks it; EIO when its library cannot
// load its data (`why` says what it said).
int CheckRenameTool(RenameTool tool, std::string& why);

// `path` with the first occurrence of `search` (compared byte for byte) replaced; "" when there is
// none. The whole path is searched, folders included.
std::string ReplaceFirst(std::string_view path, std::string_view search, std::string_view replacement);

struct RenameItem {
    std::string from;
    std::string to;   // "" when the file keeps its name
    std::string note; // how the new name came about, where the tool says (the code page of a repair)
};

// What `options` makes of the file `path`. The replace and suffix tools work on the whole path as
// typed (the plan refuses a result in another folder); the text tools change the file's name only.
// An empty search, replacement or suffix, and a name a text tool leaves as it is, keep the name.
RenameItem RenameTarget(const RenameOptions& options, const std::string& path);
std::vector<RenameItem> RenameTargets(const RenameOptions& options, const std::vector<std::string>& paths);

enum class RenameMark {
    Unchanged,     // the file keeps its name
    Ok,            // it will be renamed
    TargetExists,  // another file has the new name already
    SimilarExists, // another file has a name that differs only in case or Unicode form
    SameTarget,    // an earlier file of the batch gets the same new name
    SimilarTarget, // an earlier file gets a new name that differs only in case or Unicode form
    OtherFolder,   // the new name lies in another folder
    BadName,       // the new name is no name ("", ".", "..")
    NameTooLong,   // longer than the folder's file system takes
    SourceMissing, // the file is not there (any more)
    FolderMissing, // nor is its folder
    ListedTwice,   // an earlier item of the list is the same file
};
bool IsConflict(RenameMark mark);

// What Windows and FAT cannot hold in a name (bits): the files may be copied to a stick.
enum RenameWarning : unsigned {
    kWarnWindowsChar = 1u << 0,  // one of < > : " \ | ? *
    kWarnControlChar = 1u << 1,  // a character below U+0020
    kWarnReservedName = 1u << 2, // CON, PRN, AUX, NUL, COM1 … COM9, LPT1 … LPT9, with any extension
    kWarnTrailingDotOrSpace = 1u << 3,
    kWarnLongName = 1u << 4, // over 255 bytes
};
unsigned PortableNameWarnings(std::string_view name);

struct PlannedRename {
    std::string from;
    std::string to; // "" when unchanged
    std::string note;
    RenameMark mark = RenameMark::Unchanged;
    unsigned warnings = 0;
    bool viaTemp = false; // moves through a temporary name first: another file of the batch wants
                          // its name, or its new name is the same name to the file system
    sys::FileInfo source; // the file as the plan found it
};

struct RenamePlan {
    std::vector<PlannedRename> entries;
    std::size_t renames = 0;   // entries marked Ok
    std::size_t conflicts = 0; // entries with a conflict
    std::size_t warned = 0;    // entries marked Ok with a warning
    bool Ok() const { return conflicts == 0; }
};

// What a front end does before it plans a batch over `files`: repairs what killed runs left in
// their folders (each folder once), so that the plan sees the names as they are meant to be, and
// returns what the folders' journals told.
std::vector<std::string> RepairFoldersOf(const std::vector<std::string>& files);

// Plans the batch as the files stand now; renames nothing.
RenamePlan PlanRenames(const std::vector<RenameItem>& items);

struct RenameOutcome {
    enum class Status {
        Done,     // every Ok entry has its new name
        Refused,  // the plan has a conflict; nothing was done
        Failed,   // a rename failed; every file has its old name again
        Stranded, // a rename failed and some files could not be given their old names back
    };
    Status status = Status::Done;
    std::size_t renamed = 0; // Done: files renamed
    // Failed and Stranded: the rename that failed and why.
    std::string failedFrom;
    std::string failedTo;
    int error = 0;
    // Stranded: where each such file is now, and its old name.
    struct Stranded {
        std::string now;
        std::string old;
    };
    std::vector<Stranded> stranded;
    // Failed and Stranded: second names of files of the batch that a rename by link left and that
    // could not be removed (the file is also under its proper name).
    std::vector<std::string> extraNames;
    // Failed and Stranded: the reason in words where `error` alone does not say it (a file changed
    // since the plan, another run changing these names), "" otherwise.
    std::string reason;
    bool cancelled = false; // stopped because it was asked to: `failedFrom` is empty
    // What the folders' journals told: runs repaired or left alone there.
    std::vector<std::string> notes;
};

// Carries out a plan without conflicts, all or nothing, as one transaction (transaction.h): a run
// killed midway is undone, or finished, by the next run in the folder. Refuses a plan with
// conflicts. Asked to stop (`cancel`, may be null) before its last rename, it undoes the batch.
RenameOutcome ApplyRenames(const RenamePlan& plan, const CancelFlag* cancel = nullptr);

// The line the preview shows under a planned file ("→ 新名", "不变", "冲突：…"), and what a refused
// or failed batch says below its message.
std::string PreviewLine(const PlannedRename& entry);
std::string RefusalDetail(const RenamePlan& plan, std::size_t maxLines = 10);
std::string FailureDetail(const RenameOutcome& outcome);

} // namespace quellmar
