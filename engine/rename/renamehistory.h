// The record of finished batch renames, kept in the user's settings folder so that the last batch
// can be undone, also after the program was restarted, and the one before it after that.
//
// The record is a text file, "rename-history", UTF-8, one line per item:
//   quellmar-rename-history 1
//   batch <seconds since 1970> <count>
//   <device> <inode> <size> <mtime ns> <old path> <new path>      (count lines)
//   batch …
// Paths are written with every byte below 0x21, 0x7F and "%" as %XX. The file is input: it is read
// only when it is a regular file of this user and at most kMaxHistoryBytes long, and is used only
// when every line is well-formed and every item stays in its folder. An undo renames only files
// that are still the file the batch renamed (device, inode, size and modification time).
#pragma once

#include "engine/platform/sysfile.h"
#include "engine/rename/rename.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quellmar {

// The folder the program keeps its settings and records in: $XDG_CONFIG_HOME/Quellmar (by default
// ~/.config/Quellmar) on Linux, %APPDATA%\Quellmar on Windows. "" when the environment names none.
std::string UserConfigFolder();

inline constexpr char kRenameHistoryName[] = "rename-history";
inline constexpr std::size_t kMaxHistoryBatches = 20;
inline constexpr std::uint64_t kMaxHistoryBytes = 256ull * 1024 * 1024;

struct HistoryEntry {
    std::string from; // the old name
    std::string to;   // the new name
    sys::FileId id;
    std::uint64_t size = 0;
    std::int64_t mtimeNs = 0;
    friend bool operator==(const HistoryEntry&, const HistoryEntry&) = default;
};

struct HistoryBatch {
    std::int64_t time = 0;
    std::vector<HistoryEntry> entries;
    friend bool operator==(const HistoryBatch&, const HistoryBatch&) = default;
};

std::string FormatHistory(const std::vector<HistoryBatch>& batches);
// False when `text` is not a well-formed record (nothing of it is then used).
bool ParseHistory(std::string_view text, std::vector<HistoryBatch>& batches);

// Adds the renames a plan carried out to the record in `folder` (made when missing), keeping the
// last kMaxHistoryBatches batches. 0 or the error.
int RecordBatch(const std::string& folder, const RenamePlan& plan, std::int64_t time);

// Whether the record in `folder` seems to hold a batch to undo: a record of this user that begins
// as one with a batch. Reads only its start, for a button to be enabled at once; the undo itself
// reads and checks it whole.
bool HaveBatchToUndo(const std::string& folder);

struct UndoOutcome {
    enum class Status {
        Done,        // the files that were still as the batch left them have their old names
        Nothing,     // no batch recorded
        Damaged,     // the record cannot be used
        Failed,      // a rename failed; every file is as it was before the undo
        Stranded,    // a rename failed and not every file could be put back
        RecordError, // the record could not be read or rewritten
    };
    Status status = Status::Nothing;
    std::size_t restored = 0;
    struct LeftAlone {
        std::string path;
        std::string why;
    };
    std::vector<LeftAlone> leftAlone; // files of the batch an undo did not rename, and why
    RenameOutcome apply;              // Failed, Stranded: what the renames met
    int error = 0;                    // RecordError, and Done when the record kept the batch
    // What the journals of the batch's folders told: runs repaired or left alone there.
    std::vector<std::string> notes;
};

// Gives the files of the last recorded batch their old names and removes the batch from the
// record. A file that is gone, was changed or replaced since, or whose old name is taken now is left
// alone and named; the others are renamed all or nothing, as a batch is.
UndoOutcome UndoLastBatch(const std::string& folder);

// What an undo tells below its message: what it restored, and each file it left alone and why.
std::string UndoDetail(const UndoOutcome& outcome);

} // namespace quellmar
