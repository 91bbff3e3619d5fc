/*
 * Keeps a per-user record of applied rename batches in the settings folder and undoes the newest
 * one. RecordBatch appends a plan's Ok entries together with each file's identity, size and
 * modification time. UndoLastBatch repairs the batch's folders, sends back the files that still
 * match, plans again until nothing conflicts, applies the plan with ApplyRenames and only then
 * drops the batch from the record. Every read-and-rewrite happens under a lock file beside the
 * record, and each rewrite goes through a temporary file moved over the old one. The text is a
 * header line, then for each batch a "batch <time> <count>" line followed by count lines of six
 * space-separated fields.
 */
#include "engine/rename/renamehistory.h"

#include "engine/text/fieldtext.h"
#include "engine/text/messages.h"
#include "engine/text/pathparts.h"
#include "engine/transaction/journal.h"
#include "engine/transaction/transaction.h"

#include <cerrno>
#include <charconv>

namespace quellmar {

namespace {

// First line of every record: ParseBatches refuses any other first line, and HaveBatchToUndo
// compares it byte for byte.
constexpr std::string_view kHeader = "quellmar-rename-history 1";
// Upper bound on the count in a batch line, checked before reserve() so a forged count cannot ask
// for a huge allocation.
constexpr std::size_t kMaxBatchEntries = 10'000'000;
constexpr char kLockName[] = "rename-history.lock";

// A path of a batch, as a field: never empty, never with a NUL.
bool Unescape(std::string_view field, std::string& out) {
    return UnescapeField(field, out) && !out.empty() && out.find('\0') == std::string::npos;
}

template <typename T>
bool Number(std::string_view text, T& value) {
    // Twenty characters is the length of the largest 64-bit unsigned number, so longer text is
    // refused before parsing; from_chars itself refuses a leading '+', spaces and trailing bytes.
    if (text.empty() || text.size() > 20) {
        return false;
    }
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

// Splits at every single space, so "a  b" gives "a", "", "b", a trailing space gives a final empty
// field and "" gives one empty field; empty fields then fail Number or Unescape, so a field
// holding a raw space breaks the line's field count.
std::vector<std::string_view> Fields(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    while (start <= line.size()) {
        const std::size_t space = line.find(' ', start);
        const std::size_t end = space == std::string_view::npos ? line.size() : space;
        fields.push_back(line.substr(start, end - start));
        start = end + 1;
    }
    return fields;
}

bool PlainName(const std::string& name) {
    return !name.empty() && name != "." && name != "..";
}

// The record's lock, held while it is read and rewritten, so that the window and the command line
// do not interleave.
class RecordLock {
public:
    // Making the file first and opening it only on EEXIST lets the first run create the lock; the
    // lock lives on file_, so it lasts as long as this object.
    int Take(sys::Folder& folder) {
        int err = folder.Create(kLockName, file_);
        if (err == EEXIST) {
            err = folder.OpenExisting(kLockName, file_);
        }
        return err != 0 ? err : sys::Lock(file_, true);
    }

private:
    sys::File file_;
};

// Opens (and with `create` makes) the settings folder and takes the record's lock.
int OpenRecord(const std::string& folder, bool create, sys::Folder& dir, RecordLock& lock) {
    // UserConfigFolder returns "" when no environment variable gives a place; ENOENT here is what
    // UndoLastBatch reports as nothing to undo.
    if (folder.empty()) {
        return ENOENT;
    }
    if (create) {
        const int made = sys::MakeFolder(folder);
        // Only one missing level is made; if the parent or the second try fails, the first error
        // is returned.
        if (made != 0 && made != EEXIST) {
            // The settings folder's own parent (~/.config) may be missing on a fresh account.
            const int parent = sys::MakeFolder(FolderOf(folder));
            if ((parent != 0 && parent != EEXIST) || (sys::MakeFolder(folder) != 0)) {
                return made;
            }
        }
    }
    if (int err = dir.Open(folder)) {
        return err;
    }
    return lock.Take(dir);
}

// Reads the record: 0 with `batches` (empty when there is no record), EINVAL when it is not one
// this program can use, or the error.
int ReadRecord(sys::Folder& dir, std::vector<HistoryBatch>& batches) {
    batches.clear();
    sys::File file;
    // A missing record is an empty history, not an error.
    if (int err = dir.OpenExisting(kRenameHistoryName, file)) {
        return err == ENOENT ? 0 : err;
    }
    sys::FileInfo info;
    if (int err = sys::Stat(file, info)) {
        return err;
    }
    // A record that is not a regular file, is too big, or belongs to another user is treated as
    // unusable (EINVAL): RecordBatch then overwrites it and UndoLastBatch reports it damaged.
    if (!info.regular || info.size > kMaxHistoryBytes || info.uid != sys::EffectiveUserId()) {
        return EINVAL;
    }
    std::string text;
    if (int err = sys::ReadToEnd(file, text)) {
        return err;
    }
    // The size is checked again after reading, since the file may have grown after the Stat.
    if (text.size() > kMaxHistoryBytes || !ParseHistory(text, batches)) {
        batches.clear();
        return EINVAL;
    }
    return 0;
}

// Replaces the record by `batches` (removes it when there are none): written under another name,
// flushed, then moved over the old one.
int WriteRecord(sys::Folder& dir, const std::vector<HistoryBatch>& batches) {
    if (batches.empty()) {
        const int err = dir.Remove(kRenameHistoryName);
        return err == ENOENT ? 0 : err;
    }
    const std::string text = FormatHistory(batches);
    // The temporary name carries kRunFilePrefix and a random token, so two writers do not pick the
    // same name.
    const std::string temp = std::string(kRunFilePrefix) + sys::RandomToken(10) + "-history";
    sys::File file;
    if (int err = dir.Create(temp, file)) {
        return err;
    }
    int err = sys::WriteAll(file, text.data(), text.size());
    if (err == 0) {
        err = sys::Sync(file);
    }
    // A failed close counts only when writing and syncing succeeded, so the first error is the one
    // returned.
    const int closed = file.Close();
    if (err == 0) {
        err = closed;
    }
    if (err == 0) {
        err = dir.Rename(temp, kRenameHistoryName);
    }
    // On any failure the temporary file goes and the old record is left as it was.
    if (err != 0) {
        dir.Remove(temp);
        return err;
    }
    // Syncing the folder makes the move itself durable; its result does not change the outcome.
    dir.Sync();
    return 0;
}

// Size and time together with the identity tell whether the file was touched since the batch
// renamed it.
bool StillTheSame(const sys::FileInfo& now, const HistoryEntry& entry) {
    return now.id == entry.id && now.size == entry.size && now.mtimeNs == entry.mtimeNs;
}

} // namespace

std::string UserConfigFolder() {
#if defined(_WIN32)
    const std::string appData = sys::GetEnv("APPDATA");
    return appData.empty() ? std::string() : sys::InFolder(appData, "Quellmar");
#else
    // An XDG path that is not absolute is to be ignored.
    const std::string config = sys::GetEnv("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME falls through to $HOME/.config.
    if (!config.empty() && config.front() == '/') {
        return sys::InFolder(config, "Quellmar");
    }
    const std::string home = sys::GetEnv("HOME");
    return home.empty() ? std::string() : sys::InFolder(sys::InFolder(home, ".config"), "Quellmar");
#endif
}

std::string FormatHistory(const std::vector<HistoryBatch>& batches) {
    std::string text(kHeader);
    text += '\n';
    for (const HistoryBatch& batch : batches) {
        text += "batch " + std::to_string(batch.time) + " " + std::to_string(batch.entries.size()) + "\n";
        for (const HistoryEntry& e : batch.entries) {
            text += std::to_string(e.id.dev) + " " + std::to_string(e.id.ino) + " " + std::to_string(e.size) +
                    " " + std::to_string(e.mtimeNs) + " " + EscapeField(e.from) + " " + EscapeField(e.to) +
                    "\n";
        }
    }
    return text;
}

namespace {

bool ParseBatches(std::string_view text, std::vector<HistoryBatch>& batches) {
    // Without a final newline the last line may have been cut mid-write, so the whole record is
    // refused.
    if (text.empty() || text.back() != '\n') {
        return false; // cut short
    }
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    if (lines.empty() || lines[0] != kHeader) {
        return false;
    }
    std::size_t i = 1;
    while (i < lines.size()) {
        const std::vector<std::string_view> head = Fields(lines[i++]);
        HistoryBatch batch;
        std::size_t count = 0;
        if (head.size() != 3 || head[0] != "batch" || !Number(head[1], batch.time) ||
            !Number(head[2], count) || count == 0 || count > kMaxBatchEntries || count > lines.size() - i) {
            return false;
        }
        batch.entries.reserve(count);
        for (std::size_t k = 0; k < count; ++k) {
            const std::vector<std::string_view> f = Fields(lines[i++]);
            HistoryEntry e;
            if (f.size() != 6 || !Number(f[0], e.id.dev) || !Number(f[1], e.id.ino) ||
                !Number(f[2], e.size) || !Number(f[3], e.mtimeNs) || !Unescape(f[4], e.from) ||
                !Unescape(f[5], e.to)) {
                return false;
            }
            // Every item renames a file within its folder, as a batch does; anything else is not
            // ours to carry out.
            if (e.from == e.to || FolderOf(e.from) != FolderOf(e.to) || !PlainName(FileNameOf(e.from)) ||
                !PlainName(FileNameOf(e.to))) {
                return false;
            }
            batch.entries.push_back(std::move(e));
        }
        batches.push_back(std::move(batch));
    }
    return true;
}

} // namespace

bool ParseHistory(std::string_view text, std::vector<HistoryBatch>& batches) {
    // The vector is cleared on failure so that a caller never sees a partly parsed record.
    batches.clear();
    if (!ParseBatches(text, batches)) {
        batches.clear();
        return false;
    }
    return true;
}

// The identity comes from the plan's source; a rename keeps it, so after a Done apply it still
// matches the renamed file. With no Ok entries the record is not touched at all.
int RecordBatch(const std::string& folder, const RenamePlan& plan, std::int64_t time) {
    HistoryBatch batch;
    batch.time = time;
    for (const PlannedRename& entry : plan.entries) {
        if (entry.mark == RenameMark::Ok) {
            batch.entries.push_back(
                {entry.from, entry.to, entry.source.id, entry.source.size, entry.source.mtimeNs});
        }
    }
    if (batch.entries.empty()) {
        return 0;
    }
    sys::Folder dir;
    RecordLock lock;
    if (int err = OpenRecord(folder, true, dir, lock)) {
        return err;
    }
    std::vector<HistoryBatch> batches;
    // A damaged record is replaced: what it held cannot be undone anyway.
    const int read = ReadRecord(dir, batches);
    if (read != 0 && read != EINVAL) {
        return read;
    }
    batches.push_back(std::move(batch));
    // Drops the oldest batches: with one more than kMaxHistoryBatches, the single oldest is
    // erased.
    if (batches.size() > kMaxHistoryBatches) {
        batches.erase(batches.begin(), batches.end() - static_cast<std::ptrdiff_t>(kMaxHistoryBatches));
    }
    return WriteRecord(dir, batches);
}

// Takes no lock and checks only the first bytes: the 25-byte header plus "\nbatch " fits in the 64
// read. A record that passes may still prove damaged when it is undone.
bool HaveBatchToUndo(const std::string& folder) {
    sys::Folder dir;
    sys::File file;
    sys::FileInfo info;
    if (folder.empty() || dir.Open(folder) != 0 || dir.OpenExisting(kRenameHistoryName, file) != 0 ||
        sys::Stat(file, info) != 0 || !info.regular || info.size > kMaxHistoryBytes ||
        info.uid != sys::EffectiveUserId()) {
        return false;
    }
    char start[64] = {};
    std::size_t got = 0;
    if (sys::ReadFull(file, start, sizeof start, got) != 0) {
        return false;
    }
    const std::string head = std::string(kHeader) + "\nbatch ";
    return std::string_view(start, got).substr(0, head.size()) == head;
}

UndoOutcome UndoLastBatch(const std::string& folder) {
    UndoOutcome outcome;
    sys::Folder dir;
    RecordLock lock;
    // Without create, a missing settings folder gives ENOENT and so the status Nothing.
    if (int err = OpenRecord(folder, false, dir, lock)) {
        outcome.status = err == ENOENT ? UndoOutcome::Status::Nothing : UndoOutcome::Status::RecordError;
        outcome.error = err;
        return outcome;
    }
    std::vector<HistoryBatch> batches;
    if (int err = ReadRecord(dir, batches)) {
        outcome.status = err == EINVAL ? UndoOutcome::Status::Damaged : UndoOutcome::Status::RecordError;
        outcome.error = err;
        return outcome;
    }
    if (batches.empty()) {
        outcome.status = UndoOutcome::Status::Nothing;
        return outcome;
    }

    // What a killed run left in the batch's folders is put right before the files are looked at.
    std::vector<std::string> renamed;
    // The files now bear their new names, so those are the paths whose folders need repair.
    for (const HistoryEntry& e : batches.back().entries) {
        renamed.push_back(e.to);
    }
    outcome.notes = RepairFoldersOf(renamed);

    // The files still as the batch left them go back; the others are left alone.
    std::vector<RenameItem> items;
    for (const HistoryEntry& e : batches.back().entries) {
        sys::FileInfo now;
        // Lstat looks at the name itself, so a symbolic link standing in a renamed file's place is
        // compared as the link.
        if (sys::Lstat(e.to, now) != 0) {
            outcome.leftAlone.push_back({e.to, msg::kUndoGone});
        } else if (!StillTheSame(now, e)) {
            outcome.leftAlone.push_back({e.to, msg::kUndoChanged});
        } else {
            items.push_back({e.to, e.from, {}});
        }
    }
    // A file whose old name is taken now stays; leaving it may take a name another one needed, so
    // the plan is made again until it has no conflict.
    RenamePlan plan = PlanRenames(items);
    // Each pass removes every conflicting entry, so the list shrinks each time and an empty list
    // cannot conflict; the loop ends.
    while (!plan.Ok()) {
        std::vector<RenameItem> kept;
        for (const PlannedRename& entry : plan.entries) {
            if (!IsConflict(entry.mark)) {
                kept.push_back({entry.from, entry.to, {}});
                continue;
            }
            // Marks about an occupied name get the short "name taken" reason; any other conflict
            // gives the preview's own wording.
            const bool taken =
                entry.mark == RenameMark::TargetExists || entry.mark == RenameMark::SimilarExists ||
                entry.mark == RenameMark::SameTarget || entry.mark == RenameMark::SimilarTarget;
            outcome.leftAlone.push_back(
                {entry.from, taken ? std::string(msg::kUndoNameTaken) : PreviewLine(entry)});
        }
        items = std::move(kept);
        plan = PlanRenames(items);
    }
    outcome.apply = ApplyRenames(plan);
    // Only journal notes not already gathered by the repair step are added.
    for (std::string& note : NotesNotTold(outcome.apply.notes, outcome.notes)) {
        outcome.notes.push_back(std::move(note));
    }
    // On failure the batch stays in the record, so the undo can be tried again.
    if (outcome.apply.status != RenameOutcome::Status::Done) {
        outcome.status = outcome.apply.status == RenameOutcome::Status::Failed
                             ? UndoOutcome::Status::Failed
                             : UndoOutcome::Status::Stranded;
        return outcome;
    }
    outcome.restored = outcome.apply.renamed;
    outcome.status = UndoOutcome::Status::Done;
    // The batch leaves the record only after a Done apply; a failed rewrite is reported in error
    // while the status stays Done.
    batches.pop_back();
    outcome.error = WriteRecord(dir, batches);
    return outcome;
}

std::string UndoDetail(const UndoOutcome& outcome) {
    using Status = UndoOutcome::Status;
    std::string text;
    switch (outcome.status) {
    case Status::Nothing:
        return {};
    case Status::Damaged:
        return msg::kHistoryDamaged;
    case Status::RecordError:
        return msg::ErrorReason(outcome.error);
    case Status::Failed:
    case Status::Stranded:
        return FailureDetail(outcome.apply);
    case Status::Done:
        text = msg::UndoRestored(outcome.restored);
        break;
    }
    // Files left alone are listed only after a Done undo; every other status has already returned.
    if (!outcome.leftAlone.empty()) {
        text += "\n" + msg::UndoLeftAlone(outcome.leftAlone.size());
        for (const UndoOutcome::LeftAlone& file : outcome.leftAlone) {
            text += "\n" + msg::UndoLeftAloneLine(file.path, file.why);
        }
    }
    return text;
}

} // namespace quellmar
