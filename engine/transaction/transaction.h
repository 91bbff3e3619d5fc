// The new-files transaction that every operation writing files goes through: new data is written
// under temporary names, and only a commit gives it its final names, so that a failure, a cancel
// or an interrupt leaves every folder as it was, and a run killed outright is put right by the
// next run in the folder.
//
// A run that writes into a folder keeps a journal there (journal.h), locked for as long as the run
// lives. The journal names, before the run makes any file, every name the run will change in that
// folder (its claims); it gets its name only once those lines are in it. Then the run reads the
// journals of the folder: a live run of the same user that claims one of its names refuses this
// run ("another operation is writing these files"); a dead run's journal is repaired. Two runs
// that start together each write their claims before they read the other's, so at least one of
// them sees the other; runs that change different names go on side by side.
//
// Every temporary is recorded with its identity (device and inode) as soon as it exists and
// before a byte is written into it. The commit writes its changes to the journal and flushes it
// ("begin"), moves each older file aside (to a hidden name of the run, never over a file) and each
// new file into its name (never over a file), then marks the journal "committed" and removes what
// it moved aside. A file with other hard links is not replaced but written in place: its older
// content is copied to a flushed temporary first, so that a failure or a kill during the copy is
// undone from it.
//
// A run may write into several folders (a member that is a symbolic link into another folder).
// Each folder has its own journal, and the first folder's journal is the only commit point: a
// further folder's journal names the first, the first names every further one, and the commit
// writes "begin" in all of them before it changes any name and "committed" only in the first.
// After a crash, whichever folder is repaired first, the repair reads the first journal and
// undoes, or finishes, the run in every folder together: a run killed in the middle of its commit
// leaves, once repaired, the older files in every folder or the new files in every folder. A
// further folder that cannot be reached (unmounted meanwhile) keeps the first journal, and with it
// the decision, until it can be.
//
// What is acted on: only journals of the running user (owner, a regular file with one name, of
// bounded size, written in the folder it is found in, on this machine), and in them only files
// whose identity the journal recorded and that still have it. Everything else is left as it is
// and reported, one printable line per journal. An identity is a device and an inode, which the
// system gives to a new file once the old one is gone: only someone who could remove the run's
// file (its owner, in a folder like /tmp) can make another file take its place, and could have
// changed that file as well.
#pragma once

#include "engine/platform/sysfile.h"
#include "engine/transaction/journal.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quellmar {

namespace detail {
class Tracker;
}

// What other processes are doing in a folder, or left undone there, as far as a run that reads
// names of the folder must know.
struct FolderState {
    struct Busy {
        std::string name;
        std::uint64_t pid = 0;
    };
    std::vector<Busy> busy;             // names a live run of this user is changing now
    std::vector<std::string> unsettled; // names a dead run changed and its repair could not put right
};

// Repairs what dead runs left in the folder `path` and reports (in `notes`, one line for each
// journal it repaired or left alone) what it found; `state` (when given) gets what a reader of the
// folder must know. 0, or why the folder cannot be read.
int RepairFolder(const std::string& path, std::vector<std::string>& notes, FolderState* state = nullptr);

// For a front end before it looks at what exists: repairs each of `folders` (each once). A folder
// that cannot be read is left to the operation to report.
void RepairFolders(const std::vector<std::string>& folders, std::vector<std::string>& notes);

// The lines of `notes` that `told` does not hold, in order: what a front end has still to tell
// after the repair before a run (a journal left alone is reported again by the run's own repair).
std::vector<std::string> NotesNotTold(const std::vector<std::string>& notes,
                                      const std::vector<std::string>& told);

// The names a run changes in one folder.
struct FolderClaim {
    std::string path;
    std::vector<std::string> names;
};

// What the copy of new content into a file in place does besides.
struct CopyIntoOptions {
    bool readBack = false; // the file is read back from storage and compared before it commits
};

class Transaction {
public:
    // Lines about what the transaction found in the folders go to `notes`.
    explicit Transaction(std::vector<std::string>& notes);
    // Unless committed: every change undone, every temporary removed, the journals removed (kept
    // when something of the run could not be removed, so that the next run here removes it).
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    // Takes the names of `claims` for this run (the first folder is the run's first folder): makes
    // a journal in each folder naming them, then repairs each folder and checks that no other run
    // is changing one of them. 0, or an errno value with Error() saying what stopped it (EBUSY:
    // another run; EAGAIN: a dead run's change that could not be put right). `index` gets, for
    // each claim, the folder to use in the calls below (two paths of one folder are one folder).
    int Claim(const std::vector<FolderClaim>& claims, std::vector<std::size_t>& index);

    sys::Folder& Dir(std::size_t folder);
    const std::string& PathOf(std::size_t folder) const;

    // Creates a temporary file of the run, `role` telling it from the run's others, and records it.
    int CreateTemp(std::size_t folder, const std::string& role, sys::File& file, std::string& name);

    // The temporary `temp` is to take `name`; `older` is the identity of the file at `name` now (it
    // is moved aside, and back should the commit not complete), none when the name is free.
    void Replace(std::size_t folder, const std::string& name, const std::string& temp,
                 std::optional<sys::FileId> older);
    // The file at `name`, of identity `older`, is to go.
    void TakeAway(std::size_t folder, const std::string& name, sys::FileId older);
    // The file `name` (identity `target`: it has other names, so it keeps its own) is to get the
    // content of the temporary `temp`. Copies its present content to a flushed temporary now;
    // `tracker` counts the bytes. 0, or an error (an errno value; ECANCELED when the operation was
    // asked to stop) with Error().
    int CopyInto(std::size_t folder, const std::string& name, sys::FileId target, const std::string& temp,
                 const CopyIntoOptions& options, detail::Tracker& tracker);

    // The existing file `from` of the folder (identity `id`) is to be renamed to `to`, never over a
    // file, after the moves given before it. Each side is a claimed name or a name of the run's own
    // (OwnName) that an earlier move filled. Returns the move's number among the run's moves.
    std::size_t Move(std::size_t folder, const std::string& from, const std::string& to, sys::FileId id);
    // A name of the run's own in `folder` (a file of a move may pass through it), `role` telling it
    // from the others.
    std::string OwnName(std::size_t folder, const std::string& role) const;
    // After a failed commit: the number of the move that failed, or none.
    std::optional<std::size_t> FailedMove() const { return failedMove_; }

    // Makes the changes: 0 when they are all made (Committed() is then true), or a non-zero error
    // (an errno value, or a file found in place of one the commit recorded) with Error() once every
    // change is undone (or, where that could not be done, the journal kept
    // for the next run). `tracker` (may be null) counts the bytes a copy in place writes; asked to
    // stop before a move, the commit undoes what it did and gives ECANCELED (the names of files
    // count as one step: the new files' names and the copies in place are not stopped).
    int Commit(detail::Tracker* tracker);
    bool Committed() const { return committed_; }
    // Why the last call failed, in words.
    const std::string& Error() const { return error_; }
    // The last failure was a read-back that found other content than written.
    bool ReadBackFailed() const { return readBackFailed_; }
    // After a commit: a folder whose names could not be flushed to storage (its error), or 0.
    int SyncError() const { return syncError_; }

    struct Journal; // one folder of the run

private:
    int Fail(int err, std::string message);
    // The steps of Claim, in order.
    int OpenFolders(const std::vector<FolderClaim>& claims, std::vector<std::size_t>& index);
    int WriteJournals();
    int CheckOtherRuns();
    // The steps of Commit, in order; each one that fails undoes what the commit did.
    int WriteBegin();
    int CommitEntries();
    int CommitMoves(detail::Tracker* tracker);
    int CommitCopies(detail::Tracker* tracker);
    int CopyInPlace(Journal& j, std::size_t i, detail::Tracker* tracker);
    int WriteCommitted();
    void FinishAll();
    void UndoAll();
    void RemoveTemporaries();
    void Release();

    std::vector<std::string>& notes_;
    std::vector<std::unique_ptr<Journal>> journals_; // [0] the first folder
    bool begun_ = false;
    bool committed_ = false;
    bool keep_ = false; // something of the run stays: the journals stay with it
    std::string error_;
    bool readBackFailed_ = false;
    int syncError_ = 0;
    std::size_t moves_ = 0;
    std::optional<std::size_t> failedMove_;
};

} // namespace quellmar
