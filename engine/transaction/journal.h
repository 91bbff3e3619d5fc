// The journal of a run: the small text file ".quellmar-<id>.journal" that a run keeps locked in
// every folder it writes into, so that the next run there can put right what it left if it was
// killed. This file is its text: how it is written, and how a text found in a folder is read.
//
// A journal found in a folder is input: another user, another program or a damaged disk may have
// put it there. ParseJournal takes a text only when every line is one this program writes, in the
// order it writes them, and every name in it is one the journal's own run could have made: a plain
// name of the folder (no separator, not "." or "..", no NUL), every temporary and every name an
// older file was moved aside to carrying that journal's own prefix ".quellmar-<id>-", every
// identity (device and inode) recorded for the files it may act on. Whose the file is (the user,
// the folder, its type and size) is checked before its text is read (transaction.cpp).
//
// The text, one record a line, fields separated by one blank, names escaped (Escape below):
//   quellmar-journal 2
//   host <machine>                 the machine the run ran on
//   pid <n>                        its process id, for messages
//   folder <dev> <ino>             the folder the journal was made in
//   primary <dev> <ino> <journal> <path>
//                                  only in a journal of a run's further folder: the folder that
//                                  holds the run's first journal, whose "committed" decides
//   claim <name>                   a name of the folder the run changes (one line each); every
//                                  claim is in the file before the journal has its name
//   secondary <dev> <ino> <journal> <path>
//                                  only in a run's first journal: a further folder the run writes
//                                  into, written before that folder's journal is made
//   temp <name> <dev> <ino>        a temporary file the run made, once it exists and before a byte
//                                  is written into it
//   entry <name> <temp> <dev> <ino> <aside> <dev> <ino>
//                                  a name the commit changes: the new file (a recorded temporary)
//                                  goes to <name>, the file there now (of that identity) to <aside>;
//                                  either side may be "- - -" (a new name; a name only cleared)
//   copy <name> <dev> <ino> <temp> <dev> <ino> <backup> <dev> <ino>
//                                  the file <name> (of that identity, which has other names) gets
//                                  the content of <temp> written into it; <backup> holds its older
//                                  content, flushed before "begin"
//   move <from> <to> <dev> <ino>   an existing file of the folder (of that identity) that the commit
//                                  renames, never over a file, in the order of these lines; each
//                                  side a claimed name or a name of the run's own (a file passing
//                                  through it), which an earlier move must have filled
//   begin                          the entries and copies are complete and on storage; from here
//                                  on names may change
//   committed                      (first journal only) every change is made: the run's outcome
//                                  is the new files
// A line cut off by a crash is not read.
#pragma once

#include "engine/platform/sysfile.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quellmar {

// The prefix of every name a run of this program makes in a folder.
inline constexpr char kRunFilePrefix[] = ".quellmar-";
// The largest journal that is read: more than any run writes (every name of a set of 256 members,
// of the older set it replaces and the checksum file, each escaped in full).
inline constexpr std::uint64_t kMaxJournalSize = 2 * 1024 * 1024;

// A file a journal names, by its name in the journal's folder and its identity.
struct NamedFile {
    std::string name;
    sys::FileId id;
    friend bool operator==(const NamedFile&, const NamedFile&) = default;
};

// A name that a commit changes.
struct CommitEntry {
    std::string name;               // the final name
    std::optional<NamedFile> temp;  // the new file, under its temporary name; none: only cleared
    std::optional<NamedFile> aside; // where the file now at `name` goes; none: the name is free
    friend bool operator==(const CommitEntry&, const CommitEntry&) = default;
};

// A file with other names that gets new content in place.
struct CopyEntry {
    NamedFile target; // the file that is written into
    NamedFile temp;   // the new content
    NamedFile backup; // its older content
    friend bool operator==(const CopyEntry&, const CopyEntry&) = default;
};

// An existing file of the folder that a commit renames.
struct MoveEntry {
    std::string from;
    std::string to;
    sys::FileId id;
    friend bool operator==(const MoveEntry&, const MoveEntry&) = default;
};

// Another folder of the same run: where it is, and its journal there.
struct FolderRef {
    sys::FileId id;
    std::string journal; // the journal's name in that folder
    std::string path;    // absolute
    friend bool operator==(const FolderRef&, const FolderRef&) = default;
};

struct JournalText {
    std::string host;
    std::uint64_t pid = 0;
    sys::FileId folder;
    std::optional<FolderRef> primary;   // set in a journal of a further folder
    std::vector<std::string> claims;    // the names the run changes in this folder
    std::vector<FolderRef> secondaries; // the further folders of the run (first journal only)
    std::vector<NamedFile> temps;
    std::vector<CommitEntry> entries;
    std::vector<CopyEntry> copies;
    std::vector<MoveEntry> moves; // after the entries and copies
    bool begun = false;
    bool committed = false;
    friend bool operator==(const JournalText&, const JournalText&) = default;
};

// The journal's name for run `id`, and the run id of a name ("" when the name is no journal).
std::string JournalName(const std::string& id);
std::string JournalIdOf(std::string_view name);
// The name a journal has while its first lines are written, before it takes its name; and the run
// id of such a name ("" when it is none).
std::string UnbornJournalName(const std::string& id);
std::string UnbornIdOf(std::string_view name);
// ".quellmar-<id>-": what every temporary of run `id` begins with.
std::string TempPrefix(const std::string& id);

// Whether `name` is a plain file name, one entry of a folder: not empty, no "/" (nor "\" on
// Windows), no NUL, not "." or "..".
bool IsPlainName(std::string_view name);

// The lines of a journal, as a run writes them in turn.
std::string FormatJournalHead(const JournalText& head); // magic, host, pid, folder, primary, claims
std::string FormatSecondary(const FolderRef& folder);
std::string FormatTemp(const NamedFile& temp);
std::string FormatCommit(const std::vector<CommitEntry>& entries, const std::vector<CopyEntry>& copies,
                         const std::vector<MoveEntry>& moves = {});
inline constexpr char kCommittedLine[] = "committed\n";

// Reads the text of the journal of run `id`. False, with a reason in `why`, when the text is not
// one this program's run `id` could have written (then nothing may be done with it).
bool ParseJournal(std::string_view text, const std::string& id, JournalText& journal, std::string& why);

} // namespace quellmar
