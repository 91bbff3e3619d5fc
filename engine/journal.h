// What keeps an interrupted run from leaving anything behind, even when it is killed outright.
//
// A run that writes into a folder first creates and locks a small journal there,
// ".quellmar-<id>.journal", and names every temporary file it makes ".quellmar-<id>-<role>". Its
// commit (older files moved aside, new files moved into their names) is written to the journal and
// flushed before the first name changes, and marked "committed" once the last has; the journal goes
// last. The next run that writes into the folder finds journals whose lock is free: their run is
// dead. It finishes a committed one (removes what was moved aside) and undoes any other (new files
// out, older files back), and removes that run's temporaries. A journal whose lock is held belongs
// to a live run, and one written on another machine cannot be judged from here: both are left alone
// and reported.
#pragma once

#include "engine/sysfile.h"

#include <string>
#include <vector>

namespace quellmar {

// One name that a commit changes in the folder.
struct CommitEntry {
    std::string name;  // the final name: a member, or the checksum file beside a set
    std::string temp;  // the new file, under its temporary name; "" when the name is only cleared
    std::string aside; // where the file that held `name` goes; "" when the name was free
    friend bool operator==(const CommitEntry&, const CommitEntry&) = default;
};

// The journal's text, and reading it back. A line cut off by a crash is not read.
struct JournalText {
    std::string host;
    std::uint64_t pid = 0;
    std::vector<CommitEntry> entries;
    bool begun = false;     // the entries are complete; names may have changed from here on
    bool committed = false; // every new file has its name
};
std::string FormatJournalHeader(const std::string& host, std::uint64_t pid);
std::string FormatJournalEntries(const std::vector<CommitEntry>& entries);
// False when `text` is not a journal of this program (nothing is then done with it).
bool ParseJournal(const std::string& text, JournalText& journal);

// The moves of a commit, done in the order of the entries: for each, the older file aside, then
// the new file into its name (never over a file that appeared there meanwhile). On the first
// failure every move made is undone and its reason returned; `kept` (when given) receives the
// aside names of older files the undo could not put back (UndoCommit).
int ApplyCommit(sys::Folder& folder, const std::vector<CommitEntry>& entries, std::string& error,
                std::vector<std::string>* kept = nullptr);
// Puts the folder back as it was before the commit began, from whatever point it reached. An
// older file goes back to its name only while the name is free: the undo never replaces a file.
// Returns the aside names of the older files that stay where they are (none when all went back).
std::vector<std::string> UndoCommit(sys::Folder& folder, const std::vector<CommitEntry>& entries);
// Completes a commit whose new files all have their names: removes what was moved aside, then
// flushes the folder's names to storage. False when something could not be removed; `syncError`
// (when given) receives the flush's error, 0 when the names are on storage.
bool FinishCommit(sys::Folder& folder, const std::vector<CommitEntry>& entries, int* syncError = nullptr);

class RunLock {
public:
    RunLock() = default;
    ~RunLock();
    RunLock(const RunLock&) = delete;
    RunLock& operator=(const RunLock&) = delete;

    // Opens `folder`, repairs what dead runs left there (one line in `notes` for each journal it
    // repaired or left alone), then creates this run's journal and locks it.
    int Acquire(const std::string& folder, std::vector<std::string>& notes);
    bool Held() const { return journal_.IsOpen(); }
    sys::Folder& Dir() { return folder_; }

    // A name for a temporary file of this run: hidden, and known as this run's to a later repair.
    std::string TempName(const std::string& role) const;

    // Records the entries and flushes the journal: from here on a crash is repaired from them.
    int BeginCommit(const std::vector<CommitEntry>& entries);
    // Records that every new file has its name, and flushes.
    int MarkCommitted();
    // Removes the journal and gives up the lock; this run's temporaries must be gone by then.
    void Release();
    // Gives up the lock but leaves the journal, for the next run here to finish what this one
    // could not.
    void Keep();

private:
    int Append(const std::string& text);

    sys::Folder folder_;
    sys::File journal_;
    std::string id_;
    std::string journalName_;
};

// The prefix of every name a run of this program makes in a folder it writes into.
inline constexpr char kRunFilePrefix[] = ".quellmar-";

} // namespace quellmar
