#include "engine/transaction/transaction.h"

#include "engine/format/unitfile.h"
#include "engine/ops/opsupport.h"
#include "engine/text/messages.h"

#include <algorithm>
#include <cerrno>
#include <set>
#include <unordered_set>

namespace quellmar {

namespace {

// ---------------------------------------------------------------------------------------------
// Acting only on what the run can tie to itself.

enum class At { Nothing, Ours, Other };

// A file is there, but not the one the journal recorded: this layer's own error, beside the
// system's (which are all positive).
constexpr int kNotRecorded = -2;

// What `name` holds: the file of identity `id`, another one, or nothing. What cannot be looked at
// counts as another's.
At Look(const sys::Folder& folder, const std::string& name, const sys::FileId& id) {
    sys::FileInfo info;
    if (const int err = folder.Lstat(name, info); err != 0) {
        return err == ENOENT ? At::Nothing : At::Other;
    }
    return info.id == id ? At::Ours : At::Other;
}

// What acting on a run's files in one folder came to.
struct Outcome {
    std::vector<std::string> problems;  // what stays undone: the journal stays with it
    std::vector<std::string> strangers; // files at the run's names that are not the run's: left
    bool Clean() const { return problems.empty(); }
};

std::string Joined(const std::vector<std::string>& parts) {
    std::string text;
    for (const std::string& part : parts) {
        text += (text.empty() ? "" : msg::kClauseSeparator) + part;
    }
    return text;
}

void RemoveIfOurs(sys::Folder& folder, const NamedFile& file, Outcome& out) {
    switch (Look(folder, file.name, file.id)) {
    case At::Nothing:
        return;
    case At::Other:
        out.strangers.push_back(msg::NotTheRunsFile(file.name));
        return;
    case At::Ours:
        if (const int err = folder.Remove(file.name); err != 0 && err != ENOENT) {
            out.problems.push_back(msg::CannotRemove(file.name, err));
        }
        return;
    }
}

// What a copy may do when asked to stop.
enum class Stop { Never, WhenCancelled };

// Copies `size` bytes of `in` from its start over `out` from its start, cuts `out` there and
// flushes it; `tracker` (may be null) counts the bytes. With Stop::WhenCancelled, ECANCELED before
// a step once the operation is asked to stop.
int CopyWhole(sys::File& in, sys::File& out, std::uint64_t size, detail::Tracker* tracker, Stop stop) {
    if (int err = sys::Seek(in, 0)) {
        return err;
    }
    if (int err = sys::Seek(out, 0)) {
        return err;
    }
    sys::Copier copier(static_cast<std::size_t>(kMaxBufSize));
    std::uint64_t done = 0;
    while (done < size) {
        if (stop == Stop::WhenCancelled && tracker != nullptr && tracker->Cancelled()) {
            return ECANCELED;
        }
        std::uint64_t got = 0;
        if (int err = copier.Copy(in, out, std::min(kMaxBufSize, size - done), got)) {
            return err;
        }
        if (got == 0) {
            return EIO; // shorter than it was when measured
        }
        done += got;
        if (tracker != nullptr) {
            tracker->Add(got);
        }
    }
    if (int err = sys::Truncate(out, size)) {
        return err;
    }
    return sys::Sync(out);
}

// Opens a file of the run's copy in place by name, checking it is still the one recorded.
int OpenRecorded(sys::Folder& folder, const NamedFile& file, bool update, sys::File& opened,
                 sys::FileInfo& info) {
    const int err = update ? folder.OpenRegularForUpdate(file.name, opened, info)
                           : folder.OpenRegular(file.name, opened, info);
    if (err != 0) {
        return err;
    }
    return info.id == file.id ? 0 : kNotRecorded;
}

// Gives the file of a copy in place its older content back from the backup.
void RestoreCopy(sys::Folder& folder, const CopyEntry& c, Outcome& out) {
    sys::File target;
    sys::FileInfo targetInfo;
    sys::File backup;
    sys::FileInfo backupInfo;
    int err = OpenRecorded(folder, c.target, true, target, targetInfo);
    if (err == 0) {
        err = OpenRecorded(folder, c.backup, false, backup, backupInfo);
    }
    if (err == 0) {
        err = CopyWhole(backup, target, backupInfo.size, nullptr, Stop::Never);
    }
    if (err == 0) {
        err = target.Close();
    }
    if (err == kNotRecorded) {
        out.problems.push_back(msg::ChangedMeanwhile(c.target.name));
    } else if (err != 0) {
        out.problems.push_back(msg::CannotRestore(c.target.name, c.backup.name, err));
    }
}

// Puts back, from whatever point a commit reached, what it changed in one folder: the copies in
// place (the first `copies` of them) get their older content, each new file leaves its name and
// each older file comes back to it. A name that holds neither is never touched; an older file
// whose name another file took meanwhile stays where it was moved, and that is a problem.
void Undo(sys::Folder& folder, const JournalText& text, std::size_t copies, Outcome& out) {
    // The moves, last first: a file goes back only from where its move took it, only when it is
    // still the file moved, and only onto a free name.
    for (auto it = text.moves.rbegin(); it != text.moves.rend(); ++it) {
        const MoveEntry& m = *it;
        if (Look(folder, m.to, m.id) != At::Ours) {
            continue; // not moved, or on from there, or another file took its place: left as it is
        }
        sys::FileInfo back;
        if (Look(folder, m.from, m.id) == At::Ours && folder.Lstat(m.to, back) == 0 && back.links > 1) {
            // A move by link whose removal failed: the file is under both names.
            if (const int err = folder.Remove(m.to); err != 0 && err != ENOENT) {
                out.problems.push_back(msg::CannotRemove(m.to, err));
            }
            continue;
        }
        if (const int err = folder.RenameNoReplace(m.to, m.from)) {
            out.problems.push_back(msg::CannotPutBack(m.from, m.to, err));
        }
    }
    for (std::size_t i = std::min(copies, text.copies.size()); i-- > 0;) {
        RestoreCopy(folder, text.copies[i], out);
    }
    for (auto it = text.entries.rbegin(); it != text.entries.rend(); ++it) {
        const CommitEntry& e = *it;
        if (e.temp) {
            // Still under its temporary name, or already in the final name.
            const At atTemp = Look(folder, e.temp->name, e.temp->id);
            if (atTemp == At::Ours) {
                RemoveIfOurs(folder, *e.temp, out);
            } else if (Look(folder, e.name, e.temp->id) == At::Ours) {
                RemoveIfOurs(folder, NamedFile{e.name, e.temp->id}, out);
            } else if (atTemp == At::Other) {
                out.strangers.push_back(msg::NotTheRunsFile(e.temp->name));
            }
        }
        if (e.aside) {
            switch (Look(folder, e.aside->name, e.aside->id)) {
            case At::Nothing:
                break; // never moved, or back already
            case At::Other:
                out.strangers.push_back(msg::NotTheRunsFile(e.aside->name));
                break;
            case At::Ours:
                if (const int err = folder.RenameNoReplace(e.aside->name, e.name)) {
                    out.problems.push_back(msg::CannotPutBack(e.name, e.aside->name, err));
                }
                break;
            }
        }
    }
    folder.Sync();
}

// Completes a commit whose changes are all made: what was moved aside goes, and the copies'
// temporaries and backups.
void Finish(sys::Folder& folder, const JournalText& text, Outcome& out) {
    for (const CommitEntry& e : text.entries) {
        if (e.aside) {
            RemoveIfOurs(folder, *e.aside, out);
        }
    }
    for (const CopyEntry& c : text.copies) {
        RemoveIfOurs(folder, c.temp, out);
        RemoveIfOurs(folder, c.backup, out);
    }
}

// Removes the run's temporaries. With `orphans`, also a file with the run's prefix that the
// journal does not name: only the temporary the run had just made when it died (its own, one name,
// nothing written yet, as a temporary is recorded before its first byte); any other is reported.
void RemoveTemps(sys::Folder& folder, const JournalText& text, const std::string& id, bool orphans,
                 Outcome& out) {
    std::set<std::string> named;
    for (const NamedFile& t : text.temps) {
        RemoveIfOurs(folder, t, out);
        named.insert(t.name);
    }
    if (!orphans) {
        return;
    }
    for (const CommitEntry& e : text.entries) {
        if (e.aside) {
            named.insert(e.aside->name);
        }
    }
    for (const MoveEntry& m : text.moves) {
        named.insert(m.to); // a file of the folder that a move could not bring back: not the run's
    }
    std::vector<std::string> names;
    if (folder.List(names) != 0) {
        return;
    }
    const std::string prefix = TempPrefix(id);
    for (const std::string& name : names) {
        if (!name.starts_with(prefix) || named.count(name) != 0) {
            continue;
        }
        sys::FileInfo info;
        if (folder.Lstat(name, info) != 0) {
            continue;
        }
        if (info.regular && info.uid == sys::EffectiveUserId() && info.links == 1 && info.size == 0) {
            RemoveIfOurs(folder, NamedFile{name, info.id}, out);
        } else {
            out.strangers.push_back(msg::NotTheRunsFile(name));
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Journals found in a folder.

struct Opened {
    sys::File file; // locked when the run is dead
    sys::FileInfo info;
    JournalText text;
};

enum class Found { Gone, Live, Dead, Refused };

// Opens the journal `name` of run `id` in `folder` (identity `folderId`) as one whose words may be
// acted on: the running user's own regular file with one name and of bounded size, looked at before
// it is opened and opened without following a link or blocking; locked without waiting (a lock
// held elsewhere: its run is alive); read and parsed (journal.h); when dead, written in this folder.
// `why` says what refused it.
Found OpenJournal(const sys::Folder& folder, const sys::FileId& folderId, const std::string& name,
                  const std::string& id, Opened& j, std::string& why) {
    const auto check = [&](const sys::FileInfo& info) {
        if (!info.regular) {
            why = msg::kNotRegularFile;
        } else if (info.uid != sys::EffectiveUserId()) {
            why = msg::JournalOtherUser(info.uid);
        } else if (info.links != 1) {
            why = msg::kJournalLinked;
        } else if (info.size > kMaxJournalSize) {
            why = msg::JournalTooLarge(info.size);
        } else {
            return true;
        }
        return false;
    };
    sys::FileInfo there;
    if (const int err = folder.Lstat(name, there); err != 0) {
        if (err == ENOENT) {
            return Found::Gone;
        }
        why = msg::JournalUnreadable(err);
        return Found::Refused;
    }
    if (!check(there)) {
        return Found::Refused;
    }
    if (const int err = folder.OpenRegularForUpdate(name, j.file, j.info); err != 0) {
        if (err == ENOENT) {
            return Found::Gone;
        }
        why = err == ELOOP || err == EINVAL || err == EISDIR ? std::string(msg::kNotRegularFile)
                                                             : msg::JournalUnreadable(err);
        return Found::Refused;
    }
    if (!check(j.info)) {
        return Found::Refused;
    }
    bool live = false;
    if (const int err = sys::Lock(j.file, false); err == EWOULDBLOCK) {
        live = true;
    } else if (err != 0) {
        why = msg::JournalUnreadable(err);
        return Found::Refused;
    } else {
        // Removed by the run that held it (or a repair) while this one waited for it.
        sys::FileInfo now;
        if (sys::Stat(j.file, now) != 0 || now.links == 0) {
            return Found::Gone;
        }
    }
    std::string text(static_cast<std::size_t>(std::min(j.info.size, kMaxJournalSize)) + 1, '\0');
    std::size_t got = 0;
    if (const int err = sys::ReadFull(j.file, text.data(), text.size(), got); err != 0) {
        why = msg::JournalUnreadable(err);
        return Found::Refused;
    }
    if (got > kMaxJournalSize) {
        why = msg::JournalTooLarge(got);
        return Found::Refused;
    }
    text.resize(got);
    if (!ParseJournal(text, id, j.text, why)) {
        return Found::Refused;
    }
    // A live run's journal is never acted on, only kept clear of, so where it says it was written
    // is not judged (and a Windows program under Wine names a folder otherwise than the Linux
    // program that runs beside it there).
    if (!live && j.text.folder != folderId) {
        why = msg::kJournalOtherFolder;
        return Found::Refused;
    }
    return live ? Found::Live : Found::Dead;
}

void AddUnsettled(const JournalText& text, FolderState& state) {
    state.unsettled.insert(state.unsettled.end(), text.claims.begin(), text.claims.end());
}

// One folder of a dead run under repair, its journal locked.
struct Part {
    sys::Folder* folder = nullptr;
    std::unique_ptr<sys::Folder> owned; // a further folder, opened for the repair
    std::string name;                   // the journal's name
    std::string id;
    Opened journal;
};

// Repairs the dead run whose first journal is `first` (named `name`, in `folder`) in every folder
// it wrote into, or leaves all of it as it is when one of them cannot be dealt with.
// The dead run's journal in the further folder `ref`, locked, when it is there and names the run's
// first journal (`name` in `folderId`) as its own; what stands in the way goes to `out`.
std::optional<Part> OpenFurther(const FolderRef& ref, const sys::FileId& folderId, const std::string& name,
                                bool begun, Outcome& out) {
    Part p;
    p.owned = std::make_unique<sys::Folder>();
    p.folder = p.owned.get();
    p.name = ref.journal;
    p.id = JournalIdOf(ref.journal);
    sys::FileInfo info;
    if (p.owned->Open(ref.path) != 0 || p.owned->Stat(info) != 0 || info.id != ref.id) {
        // Its journal is made only after its folder is named here: when the run had not begun,
        // there is nothing of it there but temporaries its own journal accounts for.
        if (begun) {
            out.problems.push_back(msg::JournalFolderUnreachable(ref.path));
        }
        return std::nullopt;
    }
    std::string why;
    switch (OpenJournal(*p.owned, ref.id, ref.journal, p.id, p.journal, why)) {
    case Found::Gone:
        return std::nullopt;
    case Found::Live:
        out.problems.push_back(msg::JournalNote(ref.path, ref.journal, msg::LiveRun(p.journal.text.pid)));
        return std::nullopt;
    case Found::Refused:
        out.problems.push_back(msg::JournalNote(ref.path, ref.journal, why));
        return std::nullopt;
    case Found::Dead:
        break;
    }
    const auto& primary = p.journal.text.primary;
    if (!primary || primary->id != folderId || primary->journal != name) {
        out.problems.push_back(msg::JournalNote(ref.path, ref.journal, msg::kJournalUnrecognised));
        return std::nullopt;
    }
    return p;
}

// The run finished (committed) or undone (begun) in every folder, its temporaries removed; false,
// with `out` saying why, when something could not be put right.
bool PutRight(std::vector<Part>& parts, const JournalText& head, Outcome& out) {
    if (head.committed) {
        for (Part& p : parts) {
            Finish(*p.folder, p.journal.text, out);
        }
    } else if (head.begun) {
        for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
            Undo(*it->folder, it->journal.text, it->journal.text.copies.size(), out);
        }
    }
    // What could not be put right keeps the run's files with it: a backup above all.
    if (out.Clean()) {
        for (Part& p : parts) {
            RemoveTemps(*p.folder, p.journal.text, p.id, true, out);
        }
    }
    return out.Clean();
}

void RepairRun(sys::Folder& folder, const sys::FileId& folderId, const std::string& name, Opened first,
               std::vector<std::string>& notes, FolderState& state) {
    std::vector<Part> parts;
    parts.push_back(Part{&folder, nullptr, name, JournalIdOf(name), std::move(first)});
    const JournalText head = parts.front().journal.text; // a copy: parts grows below
    Outcome out;
    for (const FolderRef& ref : head.secondaries) {
        if (std::optional<Part> p = OpenFurther(ref, folderId, name, head.begun, out)) {
            parts.push_back(std::move(*p));
        }
    }
    if (!out.Clean() || !PutRight(parts, head, out)) {
        if (head.begun && !head.committed) {
            for (const Part& p : parts) {
                AddUnsettled(p.journal.text, state);
            }
        }
        notes.push_back(msg::JournalNote(folder.Path(), name, Joined(out.problems) + msg::kLeftAlone));
        return;
    }
    // Removed while still locked: a repair that opened one meanwhile finds it gone once it gets the
    // lock. The first journal goes last: while it is there, the decision is.
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
        RemoveIfOurs(*it->folder, NamedFile{it->name, it->journal.info.id}, out);
        it->folder->Sync();
        it->journal.file.Close();
    }
    std::string note = msg::RunRepaired(head.committed, head.pid);
    if (!out.strangers.empty()) {
        note += msg::kClauseSeparator + Joined(out.strangers);
    }
    notes.push_back(msg::JournalNote(folder.Path(), name, note));
}

// A dead run's journal of a further folder: the run's first journal decides, so the repair starts
// there. When that journal is gone (every further folder is dealt with before it goes) or cannot
// be reached, only a run that had not begun its commit can be cleaned up from here.
void RepairFromFurther(sys::Folder& folder, const sys::FileId& folderId, const std::string& name,
                       const std::string& id, const JournalText& text, std::vector<std::string>& notes,
                       FolderState& state) {
    const FolderRef& ref = *text.primary;
    sys::Folder first;
    sys::FileInfo info;
    Opened opened;
    std::string why;
    Found found = Found::Gone;
    if (first.Open(ref.path) == 0 && first.Stat(info) == 0 && info.id == ref.id) {
        found = OpenJournal(first, ref.id, ref.journal, JournalIdOf(ref.journal), opened, why);
    } else {
        why = msg::JournalFolderUnreachable(ref.path);
    }
    switch (found) {
    case Found::Dead: {
        bool listed = false;
        for (const FolderRef& s : opened.text.secondaries) {
            listed = listed || (s.id == folderId && s.journal == name);
        }
        if (listed) {
            RepairRun(first, ref.id, ref.journal, std::move(opened), notes, state);
            return;
        }
        why = msg::kJournalPrimaryMissing;
        break;
    }
    case Found::Live:
        notes.push_back(
            msg::JournalNote(folder.Path(), name, msg::LiveRun(opened.text.pid) + msg::kLeftAlone));
        state.unsettled.insert(state.unsettled.end(), text.claims.begin(), text.claims.end());
        return;
    case Found::Gone:
        if (why.empty()) {
            why = msg::kJournalPrimaryMissing;
        }
        break;
    case Found::Refused:
        why = msg::JournalNote(ref.path, ref.journal, why);
        break;
    }
    if (text.begun) {
        AddUnsettled(text, state);
        notes.push_back(msg::JournalNote(folder.Path(), name, why + msg::kLeftAlone));
        return;
    }
    // Nothing of the run changed a name here: its temporaries go, and its journal.
    Opened again;
    std::string again_why;
    if (OpenJournal(folder, folderId, name, id, again, again_why) != Found::Dead) {
        return;
    }
    Outcome out;
    RemoveTemps(folder, again.text, id, true, out);
    if (out.Clean()) {
        RemoveIfOurs(folder, NamedFile{name, again.info.id}, out);
        folder.Sync();
    }
    if (!out.problems.empty() || !out.strangers.empty()) {
        std::vector<std::string> all = out.problems;
        all.insert(all.end(), out.strangers.begin(), out.strangers.end());
        notes.push_back(msg::JournalNote(folder.Path(), name, Joined(all)));
    }
}

// A journal that died while its first lines were written, before it had its name: it recorded
// nothing, and the run made nothing else. It goes, when it is the running user's.
void RemoveUnborn(sys::Folder& folder, const std::string& name, std::vector<std::string>& notes) {
    sys::FileInfo info;
    if (folder.Lstat(name, info) != 0) {
        return;
    }
    std::string why;
    if (!info.regular) {
        why = msg::kNotRegularFile;
    } else if (info.uid != sys::EffectiveUserId()) {
        why = msg::JournalOtherUser(info.uid);
    } else if (info.links != 1) {
        why = msg::kJournalLinked;
    }
    if (!why.empty()) {
        notes.push_back(msg::JournalNote(folder.Path(), name, why + msg::kLeftAlone));
        return;
    }
    sys::File file;
    sys::FileInfo opened;
    if (folder.OpenRegularForUpdate(name, file, opened) != 0 || opened.id != info.id) {
        return;
    }
    if (sys::Lock(file, false) != 0) {
        return; // a run being born holds it
    }
    sys::FileInfo now;
    if (sys::Stat(file, now) != 0 || now.links == 0) {
        return;
    }
    Outcome out;
    RemoveIfOurs(folder, NamedFile{name, opened.id}, out);
}

// Repairs every dead run's journal in `folder` but those named in `own` (the running run's), and
// notes what the live ones are changing.
void ScanFolder(sys::Folder& folder, const sys::FileId& folderId, const std::set<std::string>& own,
                std::vector<std::string>& notes, FolderState& state) {
    std::vector<std::string> names;
    if (folder.List(names) != 0) {
        return;
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        if (own.count(name) != 0) {
            continue;
        }
        if (const std::string id = UnbornIdOf(name); !id.empty()) {
            RemoveUnborn(folder, name, notes);
            continue;
        }
        const std::string id = JournalIdOf(name);
        if (id.empty()) {
            continue;
        }
        Opened j;
        std::string why;
        const Found found = OpenJournal(folder, folderId, name, id, j, why);
        switch (found) {
        case Found::Gone:
            continue;
        case Found::Refused:
            notes.push_back(msg::JournalNote(folder.Path(), name, why + msg::kLeftAlone));
            continue;
        case Found::Live:
        case Found::Dead:
            break;
        }
        if (j.text.host != sys::HostName()) {
            // Its lock cannot be seen from here: alive or dead, it is not judged.
            AddUnsettled(j.text, state);
            notes.push_back(
                msg::JournalNote(folder.Path(), name, msg::JournalOtherHost(j.text.host) + msg::kLeftAlone));
            continue;
        }
        if (found == Found::Live) {
            for (const std::string& claim : j.text.claims) {
                state.busy.push_back(FolderState::Busy{claim, j.text.pid});
            }
            notes.push_back(
                msg::JournalNote(folder.Path(), name, msg::LiveRun(j.text.pid) + msg::kLeftAlone));
            continue;
        }
        if (j.text.primary) {
            j.file.Close(); // the repair starts at the first journal and locks this one from there
            RepairFromFurther(folder, folderId, name, id, j.text, notes, state);
            continue;
        }
        RepairRun(folder, folderId, name, std::move(j), notes, state);
    }
}

} // namespace

int RepairFolder(const std::string& path, std::vector<std::string>& notes, FolderState* state) {
    sys::Folder folder;
    if (int err = folder.Open(path)) {
        return err;
    }
    sys::FileInfo info;
    if (int err = folder.Stat(info)) {
        return err;
    }
    FolderState ignored;
    ScanFolder(folder, info.id, {}, notes, state != nullptr ? *state : ignored);
    return 0;
}

std::vector<std::string> NotesNotTold(const std::vector<std::string>& notes,
                                      const std::vector<std::string>& told) {
    std::vector<std::string> untold;
    for (const std::string& note : notes) {
        if (std::find(told.begin(), told.end(), note) == told.end() &&
            std::find(untold.begin(), untold.end(), note) == untold.end()) {
            untold.push_back(note);
        }
    }
    return untold;
}

void RepairFolders(const std::vector<std::string>& folders, std::vector<std::string>& notes) {
    std::vector<sys::FileId> done;
    for (const std::string& path : folders) {
        sys::FileInfo info;
        if (sys::Stat(path, info) != 0 || std::find(done.begin(), done.end(), info.id) != done.end()) {
            continue;
        }
        done.push_back(info.id);
        RepairFolder(path, notes);
    }
}

// ---------------------------------------------------------------------------------------------
// The transaction.

struct Transaction::Journal {
    std::string path;     // as the caller named it, for messages
    std::string absolute; // for the run's other journals to find it
    sys::Folder folder;
    sys::FileId folderId;
    std::string id;
    std::string name;
    sys::File file;
    sys::FileId fileId;
    bool broken = false; // a write to it failed: nothing more is added
    JournalText text;    // what it says
    std::vector<CopyIntoOptions> copyOptions;
    std::size_t copiesStarted = 0;
    std::size_t asides = 0;
    std::size_t backups = 0;
    std::vector<std::size_t> moveNumbers; // of text.moves, among the run's moves
};

namespace {

using Journal = Transaction::Journal;

int Append(Journal& j, const std::string& text) {
    if (j.broken) {
        return EIO;
    }
    if (int err = sys::WriteAll(j.file, text.data(), text.size())) {
        j.broken = true; // a part of a line may be in it: nothing may follow
        return err;
    }
    return 0;
}

// Makes the journal of `j` with run id `id`: its head and claims written under a name no journal
// has, then locked, then given its name, so that a reader never sees claims in part. EEXIST when
// that id is taken (the caller tries another); EAGAIN when a repair took the file away meanwhile.
int Birth(Journal& j, const std::string& id) {
    const std::string unborn = UnbornJournalName(id);
    const std::string name = JournalName(id);
    sys::File file;
    if (int err = j.folder.Create(unborn, file)) {
        return err;
    }
    sys::FileInfo info;
    int err = sys::Stat(file, info);
    if (err == 0) {
        err = sys::Lock(file, false);
    }
    const auto abandon = [&](int result) {
        Outcome ignored;
        RemoveIfOurs(j.folder, NamedFile{unborn, info.id}, ignored);
        return result;
    };
    if (err == EWOULDBLOCK) {
        return abandon(EAGAIN); // a repair is looking at it
    }
    if (err != 0) {
        return abandon(err);
    }
    sys::FileInfo now;
    if (sys::Stat(file, now) != 0 || now.links == 0) {
        return EAGAIN;
    }
    j.text.host = sys::HostName();
    j.text.pid = sys::ProcessId();
    j.text.folder = j.folderId;
    const std::string head = FormatJournalHead(j.text);
    if ((err = sys::WriteAll(file, head.data(), head.size())) != 0) {
        return abandon(err);
    }
    if ((err = j.folder.RenameNoReplace(unborn, name)) != 0) {
        return err == ENOENT ? EAGAIN : abandon(err);
    }
    j.id = id;
    j.name = name;
    j.file = std::move(file);
    j.fileId = info.id;
    return 0;
}

} // namespace

Transaction::Transaction(std::vector<std::string>& notes)
    : notes_(notes) {}

Transaction::~Transaction() {
    if (!committed_ && begun_) {
        UndoAll();
    }
    // An undo that could not be completed keeps the run's files (a backup above all) for the next
    // run in the folder.
    if (!keep_) {
        RemoveTemporaries();
    }
    Release();
}

int Transaction::Fail(int err, std::string message) {
    error_ = std::move(message);
    return err;
}

sys::Folder& Transaction::Dir(std::size_t folder) {
    return journals_.at(folder)->folder;
}

const std::string& Transaction::PathOf(std::size_t folder) const {
    return journals_.at(folder)->path;
}

int Transaction::Claim(const std::vector<FolderClaim>& claims, std::vector<std::size_t>& index) {
    index.clear();
    if (!journals_.empty() || claims.empty()) {
        return Fail(EINVAL, msg::CannotUseFolder("", EINVAL));
    }
    if (const int err = OpenFolders(claims, index); err != 0) {
        return err;
    }
    if (const int err = WriteJournals(); err != 0) {
        return err;
    }
    return CheckOtherRuns();
}

// Each folder once, whatever its path, with the names claimed in it.
int Transaction::OpenFolders(const std::vector<FolderClaim>& claims, std::vector<std::size_t>& index) {
    std::vector<std::unordered_set<std::string>> claimed; // each journal's claims, to find one fast
    for (const FolderClaim& claim : claims) {
        auto j = std::make_unique<Journal>();
        j->path = claim.path;
        sys::FileInfo info;
        int err = j->folder.Open(claim.path);
        if (err == 0) {
            err = j->folder.Stat(info);
        }
        if (err != 0) {
            return Fail(err, msg::CannotUseFolder(claim.path, err));
        }
        j->folderId = info.id;
        std::size_t at = 0;
        while (at < journals_.size() && journals_[at]->folderId != info.id) {
            ++at;
        }
        if (at == journals_.size()) {
            journals_.push_back(std::move(j));
            claimed.emplace_back();
        }
        for (const std::string& name : claim.names) {
            if (claimed[at].insert(name).second) {
                journals_[at]->text.claims.push_back(name);
            }
        }
        index.push_back(at);
    }
    if (journals_.size() > 1) {
        for (auto& j : journals_) {
            if (int err = sys::ResolvePath(j->path, j->absolute)) {
                return Fail(err, msg::CannotUseFolder(j->path, err));
            }
        }
    }
    return 0;
}

// The journals, the first folder's first: a further one is named in the first before it exists.
int Transaction::WriteJournals() {
    Journal& first = *journals_.front();
    for (std::size_t k = 0; k < journals_.size(); ++k) {
        Journal& j = *journals_[k];
        if (k > 0) {
            j.text.primary = FolderRef{first.folderId, first.name, first.absolute};
        }
        int err = EEXIST;
        for (int attempt = 0; attempt < 100 && (err == EEXIST || err == EAGAIN); ++attempt) {
            const std::string id = sys::RandomToken(10);
            if (k > 0) {
                if ((err = Append(
                         first, FormatSecondary(FolderRef{j.folderId, JournalName(id), j.absolute}))) != 0) {
                    return Fail(err, msg::CannotWriteJournal(first.path, err));
                }
            }
            err = Birth(j, id);
        }
        if (err != 0) {
            return Fail(err, msg::CannotUseFolder(j.path, err));
        }
    }
    return 0;
}

// Then what the folders hold: dead runs repaired, live ones that change the same names refuse this
// run.
int Transaction::CheckOtherRuns() {
    for (auto& j : journals_) {
        FolderState state;
        ScanFolder(j->folder, j->folderId, {j->name}, notes_, state);
        const auto claimed = [&](const std::string& name) {
            return std::find(j->text.claims.begin(), j->text.claims.end(), name) != j->text.claims.end();
        };
        for (const FolderState::Busy& busy : state.busy) {
            if (claimed(busy.name)) {
                return Fail(EBUSY, msg::Busy(j->folder.PathOf(busy.name), busy.pid));
            }
        }
        for (const std::string& name : state.unsettled) {
            if (claimed(name)) {
                return Fail(EAGAIN, msg::Unsettled(j->folder.PathOf(name)));
            }
        }
    }
    return 0;
}

int Transaction::CreateTemp(std::size_t folder, const std::string& role, sys::File& file, std::string& name) {
    Journal& j = *journals_.at(folder);
    name = TempPrefix(j.id) + role;
    if (int err = j.folder.Create(name, file)) {
        return Fail(err, msg::CannotCreateTemporary(j.path, err));
    }
    sys::FileInfo info;
    int err = sys::Stat(file, info);
    if (err == 0) {
        err = Append(j, FormatTemp(NamedFile{name, info.id}));
    }
    if (err != 0) {
        // Nothing written into it yet, and made by this call: it goes at once.
        file.Close();
        j.folder.Remove(name);
        return Fail(err, msg::CannotWriteJournal(j.path, err));
    }
    j.text.temps.push_back(NamedFile{name, info.id});
    return 0;
}

std::size_t Transaction::Move(std::size_t folder, const std::string& from, const std::string& to,
                              sys::FileId id) {
    journals_.at(folder)->text.moves.push_back(MoveEntry{from, to, id});
    journals_.at(folder)->moveNumbers.push_back(moves_);
    return moves_++;
}

std::string Transaction::OwnName(std::size_t folder, const std::string& role) const {
    return TempPrefix(journals_.at(folder)->id) + role;
}

namespace {

std::optional<NamedFile> RecordedTemp(const Journal& j, const std::string& name) {
    for (const NamedFile& t : j.text.temps) {
        if (t.name == name) {
            return t;
        }
    }
    return std::nullopt;
}

} // namespace

void Transaction::Replace(std::size_t folder, const std::string& name, const std::string& temp,
                          std::optional<sys::FileId> older) {
    Journal& j = *journals_.at(folder);
    CommitEntry e{name, RecordedTemp(j, temp), std::nullopt};
    if (older) {
        e.aside = NamedFile{TempPrefix(j.id) + "o" + std::to_string(j.asides++), *older};
    }
    j.text.entries.push_back(std::move(e));
}

void Transaction::TakeAway(std::size_t folder, const std::string& name, sys::FileId older) {
    Journal& j = *journals_.at(folder);
    j.text.entries.push_back(CommitEntry{
        name, std::nullopt, NamedFile{TempPrefix(j.id) + "o" + std::to_string(j.asides++), older}});
}

int Transaction::CopyInto(std::size_t folder, const std::string& name, sys::FileId target,
                          const std::string& temp, const CopyIntoOptions& options, detail::Tracker& tracker) {
    Journal& j = *journals_.at(folder);
    const std::string path = j.folder.PathOf(name);
    const std::optional<NamedFile> content = RecordedTemp(j, temp);
    if (!content) {
        return Fail(EINVAL, msg::CannotBackUp(path, EINVAL));
    }
    sys::File file;
    sys::FileInfo info;
    if (int err = OpenRecorded(j.folder, NamedFile{name, target}, false, file, info)) {
        return Fail(err, err == kNotRecorded ? msg::ChangedMeanwhile(path) : msg::CannotBackUp(path, err));
    }
    sys::File backup;
    std::string backupName;
    if (int err = CreateTemp(folder, "b" + std::to_string(j.backups++), backup, backupName)) {
        return err;
    }
    int err = CopyWhole(file, backup, info.size, &tracker, Stop::WhenCancelled);
    if (err == 0) {
        err = backup.Close();
    }
    if (err == ECANCELED) {
        return Fail(err, "");
    }
    if (err != 0) {
        return Fail(err, msg::CannotBackUp(path, err));
    }
    j.text.copies.push_back(CopyEntry{NamedFile{name, target}, *content, *RecordedTemp(j, backupName)});
    j.copyOptions.push_back(options);
    return 0;
}

int Transaction::Commit(detail::Tracker* tracker) {
    if (begun_ || journals_.empty()) {
        return Fail(EINVAL, msg::CannotUseFolder("", EINVAL));
    }
    if (const int err = WriteBegin(); err != 0) {
        return err;
    }
    if (const int err = CommitEntries(); err != 0) {
        return err;
    }
    if (const int err = CommitMoves(tracker); err != 0) {
        return err;
    }
    if (const int err = CommitCopies(tracker); err != 0) {
        return err;
    }
    if (const int err = WriteCommitted(); err != 0) {
        return err;
    }
    FinishAll();
    return 0;
}

// The changes on storage in every journal, the first one's last: its "begin" decides.
int Transaction::WriteBegin() {
    for (std::size_t k = journals_.size(); k-- > 0;) {
        Journal& j = *journals_[k];
        int err = Append(j, FormatCommit(j.text.entries, j.text.copies, j.text.moves));
        if (err == 0) {
            err = sys::Sync(j.file);
        }
        if (err != 0) {
            return Fail(err, msg::CannotWriteJournal(j.path, err));
        }
    }
    begun_ = true;
    for (auto& j : journals_) {
        j->text.begun = true;
    }
    return 0;
}

// Each older file under a new name moved aside (and found to be the one recorded), then each new
// file moved in.
int Transaction::CommitEntries() {
    for (auto& jp : journals_) {
        Journal& j = *jp;
        for (const CommitEntry& e : j.text.entries) {
            const std::string path = j.folder.PathOf(e.name);
            if (e.aside) {
                sys::FileInfo now;
                if (j.folder.Lstat(e.name, now) != 0 || now.id != e.aside->id) {
                    Fail(kNotRecorded, msg::ChangedMeanwhile(path));
                    UndoAll();
                    return kNotRecorded;
                }
                if (const int err = j.folder.RenameNoReplace(e.name, e.aside->name)) {
                    Fail(err, err == EEXIST ? msg::AsideTaken(path, j.folder.PathOf(e.aside->name))
                                            : msg::CannotMoveAside(path, err));
                    UndoAll();
                    return err;
                }
                if (Look(j.folder, e.aside->name, e.aside->id) != At::Ours) {
                    // Another file took the name between the look and the move: it goes back.
                    j.folder.RenameNoReplace(e.aside->name, e.name);
                    Fail(kNotRecorded, msg::ChangedMeanwhile(path));
                    UndoAll();
                    return kNotRecorded;
                }
            }
            if (e.temp) {
                if (const int err = j.folder.RenameNoReplace(e.temp->name, e.name)) {
                    Fail(err, err == EEXIST ? msg::NameTaken(path) : msg::CannotMoveIn(path, err));
                    UndoAll();
                    return err;
                }
            }
        }
    }
    return 0;
}

// Each recorded move, of the file recorded, to a name nothing else took meanwhile.
int Transaction::CommitMoves(detail::Tracker* tracker) {
    for (auto& jp : journals_) {
        Journal& j = *jp;
        for (std::size_t i = 0; i < j.text.moves.size(); ++i) {
            const MoveEntry& m = j.text.moves[i];
            const std::string path = j.folder.PathOf(m.from);
            const auto fail = [&](int err, std::string message) {
                failedMove_ = j.moveNumbers[i];
                Fail(err, std::move(message));
                UndoAll();
                return err;
            };
            if (tracker != nullptr && tracker->Cancelled()) {
                Fail(ECANCELED, "");
                UndoAll();
                return ECANCELED;
            }
            if (const At at = Look(j.folder, m.from, m.id); at != At::Ours) {
                return at == At::Nothing ? fail(ENOENT, msg::CannotMoveIn(j.folder.PathOf(m.to), ENOENT))
                                         : fail(kNotRecorded, msg::ChangedMeanwhile(path));
            }
            if (const int err = j.folder.RenameNoReplace(m.from, m.to)) {
                return fail(err, err == EEXIST ? msg::NameTaken(j.folder.PathOf(m.to))
                                               : msg::CannotMoveIn(j.folder.PathOf(m.to), err));
            }
            if (Look(j.folder, m.to, m.id) != At::Ours) {
                // Another file took the name between the look and the move: it goes back.
                j.folder.RenameNoReplace(m.to, m.from);
                return fail(kNotRecorded, msg::ChangedMeanwhile(path));
            }
        }
    }
    return 0;
}

int Transaction::CommitCopies(detail::Tracker* tracker) {
    for (auto& jp : journals_) {
        for (std::size_t i = 0; i < jp->text.copies.size(); ++i) {
            if (const int err = CopyInPlace(*jp, i, tracker); err != 0) {
                return err;
            }
        }
    }
    return 0;
}

// The new data copied into the file written in place (its older content is in the recorded
// backup), read back when asked.
int Transaction::CopyInPlace(Journal& j, std::size_t i, detail::Tracker* tracker) {
    const CopyEntry& c = j.text.copies[i];
    const std::string path = j.folder.PathOf(c.target.name);
    j.copiesStarted = i + 1;
    sys::File target;
    sys::FileInfo targetInfo;
    sys::File content;
    sys::FileInfo contentInfo;
    int err = OpenRecorded(j.folder, c.target, true, target, targetInfo);
    if (err == 0) {
        err = OpenRecorded(j.folder, c.temp, false, content, contentInfo);
    }
    if (err == 0) {
        err = CopyWhole(content, target, contentInfo.size, tracker, Stop::Never);
    }
    if (err != 0) {
        Fail(err, err == kNotRecorded ? msg::ChangedMeanwhile(path) : msg::CannotCopyInto(path, err));
        UndoAll();
        return err;
    }
    if (j.copyOptions[i].readBack) {
        sys::File back;
        if ((err = sys::OpenReadBack(target, back)) != 0) {
            Fail(err, msg::CannotCopyInto(path, err));
            readBackFailed_ = true;
            UndoAll();
            return err;
        }
        detail::Tracker quiet(nullptr, nullptr);
        quiet.Begin(contentInfo.size);
        const detail::ReadBack check = detail::ReadBackAndCompare(
            back, 0, contentInfo.size,
            [&](std::uint64_t offset, void* buffer, std::size_t size, std::size_t& got) {
                return sys::ReadAt(content, offset, buffer, size, got);
            },
            detail::kReadBackStep, quiet);
        if (tracker != nullptr) {
            tracker->Add(contentInfo.size);
        }
        if (!check.Equal()) {
            Fail(EIO, check.error != 0 ? msg::CannotCopyInto(path, check.error) : msg::ReadBackDiffers(path));
            readBackFailed_ = true;
            UndoAll();
            return EIO;
        }
    }
    if ((err = target.Close()) != 0) {
        Fail(err, msg::CannotCopyInto(path, err));
        UndoAll();
        return err;
    }
    return 0;
}

// The first journal's "committed": from here on the run is done.
int Transaction::WriteCommitted() {
    Journal& first = *journals_.front();
    int err = Append(first, kCommittedLine);
    if (err == 0) {
        err = sys::Sync(first.file);
    }
    if (err != 0) {
        Fail(err, msg::CannotWriteJournal(first.path, err));
        UndoAll();
        return err;
    }
    committed_ = true;
    first.text.committed = true;
    return 0;
}

// What was moved aside goes. Should something fail to go, it stays under its hidden name with the
// journals, and the next run in the folder removes it: the new files stand.
void Transaction::FinishAll() {
    for (auto& j : journals_) {
        Outcome out;
        Finish(j->folder, j->text, out);
        keep_ = keep_ || !out.Clean();
        if (const int syncErr = j->folder.Sync(); syncErr != 0 && syncError_ == 0) {
            syncError_ = syncErr;
        }
    }
}

void Transaction::UndoAll() {
    Outcome out;
    for (auto it = journals_.rbegin(); it != journals_.rend(); ++it) {
        Undo((*it)->folder, (*it)->text, (*it)->copiesStarted, out);
        (*it)->copiesStarted = 0;
    }
    begun_ = false;
    if (!out.Clean()) {
        keep_ = true;
        error_ += msg::UndoIncomplete(Joined(out.problems));
    }
}

void Transaction::RemoveTemporaries() {
    for (auto& j : journals_) {
        Outcome out;
        RemoveTemps(j->folder, j->text, j->id, false, out);
        keep_ = keep_ || !out.Clean();
    }
}

void Transaction::Release() {
    // The first journal goes last: while it is there, a repair finds the run from it.
    for (auto it = journals_.rbegin(); it != journals_.rend(); ++it) {
        Journal& j = **it;
        if (!j.file.IsOpen()) {
            continue;
        }
        if (!keep_) {
            Outcome ignored;
            RemoveIfOurs(j.folder, NamedFile{j.name, j.fileId}, ignored);
        }
        j.file.Close();
    }
}

} // namespace quellmar
