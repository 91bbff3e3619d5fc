#include "engine/rename/rename.h"

#include "engine/ops/opsupport.h"
#include "engine/text/messages.h"
#include "engine/text/pathparts.h"
#include "engine/transaction/journal.h"
#include "engine/transaction/transaction.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

namespace quellmar {

namespace {

bool Ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

char SwapCase(char c) {
    if (c >= 'a' && c <= 'z') {
        return static_cast<char>(c - 'a' + 'A');
    }
    if (c >= 'A' && c <= 'Z') {
        return static_cast<char>(c - 'A' + 'a');
    }
    return c;
}

bool SameFile(const sys::FileInfo& a, const sys::FileInfo& b) {
    return a.id == b.id;
}

// What the plan knows about one folder of the batch.
struct FolderFacts {
    bool ignoreCase = false;
    std::size_t maxName = 255;
    // Changed entries by the key of their present name, and the keys of all new names.
    std::unordered_map<std::string, std::size_t> sources;
    std::unordered_map<std::string, std::size_t> targets;
    // The folder's names by key, read when a new name could meet one only by its Unicode form.
    bool listed = false;
    std::unordered_multimap<std::string, std::string> existing;
};

// Asks the file system whether it ignores case in `folder`: a name of the batch that has ASCII
// letters, looked up with their case swapped, finds the same file only where case is ignored.
// Without such a name the type of the file system decides.
bool ProbeIgnoresCase(const std::string& folder, const std::vector<PlannedRename>& entries,
                      const std::vector<std::size_t>& members) {
    for (const std::size_t i : members) {
        const std::string name = FileNameOf(entries[i].from);
        std::string swapped = name;
        std::transform(swapped.begin(), swapped.end(), swapped.begin(), SwapCase);
        if (swapped == name) {
            continue;
        }
        sys::FileInfo info;
        if (sys::Lstat(sys::InFolder(folder, swapped), info) == 0) {
            return SameFile(info, entries[i].source);
        }
        return false;
    }
    return sys::FolderIgnoresCase(folder);
}

void ReadFolder(const std::string& folder, FolderFacts& facts) {
    facts.listed = true;
    sys::Folder dir;
    std::vector<std::string> names;
    if (dir.Open(folder) != 0 || dir.List(names) != 0) {
        return; // what cannot be read is looked up name by name only
    }
    for (std::string& name : names) {
        facts.existing.emplace(text::NameKey(name, facts.ignoreCase), std::move(name));
    }
}

} // namespace

bool RenameToolAvailable(RenameTool tool) {
    switch (tool) {
    case RenameTool::ToTraditional:
    case RenameTool::ToSimplified:
        return text::HaveScriptConversion();
    case RenameTool::FixEncoding:
        return text::HaveEncodingRepair();
    default:
        return true;
    }
}

int CheckRenameTool(RenameTool tool, std::string& why) {
    why.clear();
    if (!RenameToolAvailable(tool)) {
        return ENOTSUP;
    }
    if (tool == RenameTool::ToTraditional || tool == RenameTool::ToSimplified) {
        std::string out;
        return text::ConvertScript(tool == RenameTool::ToTraditional ? text::Script::ToTraditional
                                                                     : text::Script::ToSimplified,
                                   "中文", out, &why);
    }
    return 0;
}

std::string ReplaceFirst(std::string_view path, std::string_view search, std::string_view replacement) {
    if (search.empty()) {
        return {};
    }
    const std::size_t at = path.find(search);
    if (at == std::string_view::npos) {
        return {};
    }
    std::string result(path.substr(0, at));
    result += replacement;
    result += path.substr(at + search.size());
    return result;
}

RenameItem RenameTarget(const RenameOptions& options, const std::string& path) {
    RenameItem item{path, {}, {}};
    const std::string name = FileNameOf(path);
    std::string newName;
    switch (options.tool) {
    case RenameTool::Replace:
        if (!options.replacement.empty()) {
            item.to = ReplaceFirst(path, options.search, options.replacement);
        }
        return item;
    case RenameTool::Suffix:
        if (!options.suffix.empty()) {
            item.to = path + options.suffix;
        }
        return item;
    case RenameTool::ToTraditional:
    case RenameTool::ToSimplified:
        if (text::ConvertScript(options.tool == RenameTool::ToTraditional ? text::Script::ToTraditional
                                                                          : text::Script::ToSimplified,
                                name, newName) != 0) {
            return item;
        }
        break;
    case RenameTool::HalfWidth:
        newName = text::HalfWidth(name);
        break;
    case RenameTool::FixEncoding: {
        text::Repaired repaired;
        if (!text::RepairEncoding(name, options.encoding, repaired)) {
            return item;
        }
        newName = repaired.name;
        item.note = msg::RepairNote(text::EncodingName(repaired.encoding), repaired.readAs);
        break;
    }
    }
    if (newName != name && !newName.empty()) {
        item.to = path.substr(0, path.size() - name.size()) + newName;
    } else {
        item.note.clear();
    }
    return item;
}

std::vector<RenameItem> RenameTargets(const RenameOptions& options, const std::vector<std::string>& paths) {
    std::vector<RenameItem> items;
    items.reserve(paths.size());
    for (const std::string& path : paths) {
        items.push_back(RenameTarget(options, path));
    }
    return items;
}

bool IsConflict(RenameMark mark) {
    return mark != RenameMark::Unchanged && mark != RenameMark::Ok;
}

unsigned PortableNameWarnings(std::string_view name) {
    unsigned warnings = 0;
    for (const char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20) {
            warnings |= kWarnControlChar;
        } else if (std::string_view("<>:\"\\|?*").find(c) != std::string_view::npos) {
            warnings |= kWarnWindowsChar;
        }
    }
    if (!name.empty() && (name.back() == '.' || name.back() == ' ')) {
        warnings |= kWarnTrailingDotOrSpace;
    }
    if (name.size() > 255) {
        warnings |= kWarnLongName;
    }
    // A device name before the first dot, blanks after it ignored, in any case: "con", "NUL.txt",
    // "com1 .log".
    std::string base(name.substr(0, name.find('.')));
    while (!base.empty() && base.back() == ' ') {
        base.pop_back();
    }
    std::transform(base.begin(), base.end(), base.begin(),
                   [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); });
    static const std::set<std::string, std::less<>> reserved = {
        "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
        "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};
    if (reserved.count(base) != 0) {
        warnings |= kWarnReservedName;
    }
    return warnings;
}

namespace {

// A file alone: is there a new name, is it a name in the same folder, is the file there. An entry
// that may go ahead is added to its folder's `members`.
PlannedRename PlanOne(const RenameItem& item, bool first, std::size_t index,
                      std::map<std::string, FolderFacts>& folders,
                      std::map<std::string, std::vector<std::size_t>>& members) {
    PlannedRename entry;
    entry.from = item.from;
    entry.note = item.note;
    if (item.to.empty() || item.to == item.from) {
        entry.mark = RenameMark::Unchanged;
        entry.note.clear();
        return entry;
    }
    entry.to = item.to;
    const std::string folder = FolderOf(item.from);
    const std::string name = FileNameOf(item.to);
    entry.mark = RenameMark::Ok;
    if (!first) {
        entry.mark = RenameMark::ListedTwice;
    } else if (FolderOf(item.to) != folder) {
        entry.mark = RenameMark::OtherFolder;
    } else if (name.empty() || name == "." || name == "..") {
        entry.mark = RenameMark::BadName;
    } else if (sys::Lstat(item.from, entry.source) != 0) {
        sys::FileInfo dir;
        entry.mark = sys::Stat(folder, dir) == 0 ? RenameMark::SourceMissing : RenameMark::FolderMissing;
    } else {
        auto [facts, fresh] = folders.try_emplace(folder);
        if (fresh) {
            facts->second.maxName = sys::MaxNameLength(folder);
        }
        if (name.size() > facts->second.maxName) {
            entry.mark = RenameMark::NameTooLong;
        } else {
            members[folder].push_back(index);
        }
    }
    entry.warnings = PortableNameWarnings(name);
    return entry;
}

// The new name of entry `i` against the batch and the folder: taken twice by the batch, or taken
// by a file that stays (byte for byte, or in another Unicode form or case).
void PlanTarget(const std::string& folder, std::size_t i, FolderFacts& facts, RenamePlan& plan) {
    PlannedRename& entry = plan.entries[i];
    const std::string name = FileNameOf(entry.to);
    const std::string sourceName = FileNameOf(entry.from);
    const std::string key = text::NameKey(name, facts.ignoreCase);
    const auto [claim, firstClaim] = facts.targets.emplace(key, i);
    if (!firstClaim) {
        entry.mark = FileNameOf(plan.entries[claim->second].to) == name ? RenameMark::SameTarget
                                                                        : RenameMark::SimilarTarget;
        return;
    }
    // Whether a name found in the folder is one this batch gives up (or the file's own).
    auto givenUp = [&](const std::string& found, const sys::FileInfo* info) {
        const auto source = facts.sources.find(text::NameKey(found, facts.ignoreCase));
        if (source == facts.sources.end()) {
            return false;
        }
        const PlannedRename& other = plan.entries[source->second];
        return info != nullptr ? SameFile(*info, other.source) : FileNameOf(other.from) == found;
    };
    sys::FileInfo there;
    if (sys::Lstat(entry.to, there) == 0) {
        if (!givenUp(name, &there)) {
            entry.mark = RenameMark::TargetExists;
        }
        return;
    }
    // Not there byte for byte; a name of another Unicode form (or case) may still be.
    if (!Ascii(name) || !Ascii(sourceName)) {
        if (!facts.listed) {
            ReadFolder(folder, facts);
        }
        const auto [begin, end] = facts.existing.equal_range(key);
        for (auto it = begin; it != end; ++it) {
            if (!givenUp(it->second, nullptr)) {
                entry.mark = RenameMark::SimilarExists;
                break;
            }
        }
    }
}

// The batch as a whole in one folder: which names it frees, which it takes twice, and which are
// taken by files that stay; a file whose name the batch hands on moves aside first.
void PlanFolder(const std::string& folder, const std::vector<std::size_t>& indices, FolderFacts& facts,
                RenamePlan& plan) {
    facts.ignoreCase = ProbeIgnoresCase(folder, plan.entries, indices);
    for (const std::size_t i : indices) {
        facts.sources.emplace(text::NameKey(FileNameOf(plan.entries[i].from), facts.ignoreCase), i);
    }
    for (const std::size_t i : indices) {
        PlanTarget(folder, i, facts, plan);
    }
    for (const std::size_t i : indices) {
        PlannedRename& entry = plan.entries[i];
        entry.viaTemp = facts.targets.count(text::NameKey(FileNameOf(entry.from), facts.ignoreCase)) != 0;
    }
}

} // namespace

std::vector<std::string> RepairFoldersOf(const std::vector<std::string>& files) {
    std::vector<std::string> folders;
    std::unordered_set<std::string> seen;
    for (const std::string& file : files) {
        std::string folder = FolderOf(file);
        if (seen.insert(folder).second) {
            folders.push_back(std::move(folder));
        }
    }
    std::vector<std::string> notes;
    RepairFolders(folders, notes);
    return notes;
}

RenamePlan PlanRenames(const std::vector<RenameItem>& items) {
    RenamePlan plan;
    plan.entries.reserve(items.size());
    std::map<std::string, FolderFacts> folders;
    std::map<std::string, std::vector<std::size_t>> members; // changed entries by folder
    std::unordered_set<std::string> listed;
    for (const RenameItem& item : items) {
        const bool first = listed.insert(item.from).second;
        plan.entries.push_back(PlanOne(item, first, plan.entries.size(), folders, members));
    }
    for (auto& [folder, indices] : members) {
        PlanFolder(folder, indices, folders[folder], plan);
    }
    for (const PlannedRename& entry : plan.entries) {
        if (entry.mark == RenameMark::Ok) {
            ++plan.renames;
            if (entry.warnings != 0) {
                ++plan.warned;
            }
        } else if (IsConflict(entry.mark)) {
            ++plan.conflicts;
        }
    }
    return plan;
}

namespace {

// The names a batch changes, folder by folder: each file's present and new name.
struct BatchClaims {
    std::vector<FolderClaim> claims;
    std::map<std::string, std::size_t> claimOf; // a folder's claim
    std::vector<std::size_t> batch;             // the Ok entries
};

BatchClaims ClaimsOf(const RenamePlan& plan) {
    BatchClaims c;
    for (std::size_t i = 0; i < plan.entries.size(); ++i) {
        const PlannedRename& entry = plan.entries[i];
        if (entry.mark != RenameMark::Ok) {
            continue;
        }
        const auto [at, fresh] = c.claimOf.try_emplace(FolderOf(entry.from), c.claims.size());
        if (fresh) {
            c.claims.push_back(FolderClaim{FolderOf(entry.from), {}});
        }
        c.claims[at->second].names.push_back(FileNameOf(entry.from));
        c.claims[at->second].names.push_back(FileNameOf(entry.to));
        c.batch.push_back(i);
    }
    return c;
}

// After a failed batch, where each file is now: under its old name (perhaps also under another,
// which a rename by link left), or, where the disk refused to move it back, under its new or a
// hidden name (`temp`, in its folder).
void FindFilesAfterFailure(const RenamePlan& plan, const std::vector<std::size_t>& batch,
                           const std::vector<std::string>& temp, RenameOutcome& outcome) {
    for (const std::size_t i : batch) {
        const PlannedRename& entry = plan.entries[i];
        const std::string folder = FolderOf(entry.from);
        const auto holds = [&](const std::string& path) {
            sys::FileInfo there;
            return !path.empty() && sys::Lstat(path, there) == 0 && SameFile(there, entry.source);
        };
        const std::string hidden = temp[i].empty() ? std::string() : sys::InFolder(folder, temp[i]);
        if (holds(entry.from)) {
            for (const std::string& other : {hidden, entry.to}) {
                if (holds(other) && other != entry.from) {
                    outcome.extraNames.push_back(other);
                }
            }
            continue;
        }
        // Gone from all of them: not by this run's doing (it moves only the file it planned).
        const std::string now = holds(entry.to) ? entry.to : holds(hidden) ? hidden : std::string();
        if (!now.empty()) {
            outcome.status = RenameOutcome::Status::Stranded;
            outcome.stranded.push_back({now, entry.from});
        }
    }
}

} // namespace

RenameOutcome ApplyRenames(const RenamePlan& plan, const CancelFlag* cancel) {
    RenameOutcome outcome;
    if (!plan.Ok()) {
        outcome.status = RenameOutcome::Status::Refused;
        return outcome;
    }
    BatchClaims c = ClaimsOf(plan);
    if (c.batch.empty()) {
        return outcome;
    }
    // One transaction: its journal in each folder lets the next run there undo the batch, or
    // finish it, should this one be killed.
    Transaction tx(outcome.notes);
    std::vector<std::size_t> folderOf;
    if (const int err = tx.Claim(c.claims, folderOf)) {
        outcome.status = RenameOutcome::Status::Failed;
        outcome.error = err;
        outcome.reason = tx.Error();
        return outcome;
    }
    // Files whose names the batch hands on go out of the way under names of the run first, then
    // every file into its new name, which is free by then.
    std::vector<std::size_t> entryOfMove;
    std::vector<std::string> temp(plan.entries.size());
    for (const std::size_t i : c.batch) {
        const PlannedRename& entry = plan.entries[i];
        if (entry.viaTemp) {
            const std::size_t folder = folderOf[c.claimOf[FolderOf(entry.from)]];
            temp[i] = tx.OwnName(folder, "rename-" + std::to_string(i));
            tx.Move(folder, FileNameOf(entry.from), temp[i], entry.source.id);
            entryOfMove.push_back(i);
        }
    }
    for (const std::size_t i : c.batch) {
        const PlannedRename& entry = plan.entries[i];
        const std::size_t folder = folderOf[c.claimOf[FolderOf(entry.from)]];
        tx.Move(folder, entry.viaTemp ? temp[i] : FileNameOf(entry.from), FileNameOf(entry.to),
                entry.source.id);
        entryOfMove.push_back(i);
    }
    detail::Tracker tracker(nullptr, cancel);
    const int err = tx.Commit(&tracker);
    if (err == 0) {
        outcome.renamed = plan.renames;
        return outcome;
    }
    outcome.status = RenameOutcome::Status::Failed;
    outcome.cancelled = err == ECANCELED;
    if (const auto failed = tx.FailedMove()) {
        // Told as the file's own old and new name, whichever step it was.
        const PlannedRename& entry = plan.entries[entryOfMove.at(*failed)];
        outcome.failedFrom = entry.from;
        outcome.failedTo = entry.to;
    }
    outcome.error = err;
    if (err < 0 || outcome.failedFrom.empty()) {
        outcome.reason = tx.Error();
    }
    FindFilesAfterFailure(plan, c.batch, temp, outcome);
    return outcome;
}

std::string PreviewLine(const PlannedRename& entry) {
    std::string mark;
    switch (entry.mark) {
    case RenameMark::Unchanged:
        return msg::kRenameUnchanged;
    case RenameMark::SourceMissing:
        return msg::kMarkSourceMissing;
    case RenameMark::FolderMissing:
        return msg::kMarkFolderMissing;
    case RenameMark::ListedTwice:
        return msg::kMarkListedTwice;
    case RenameMark::Ok:
        break;
    case RenameMark::TargetExists:
        mark = msg::kMarkTargetExists;
        break;
    case RenameMark::SimilarExists:
        mark = msg::kMarkSimilarExists;
        break;
    case RenameMark::SameTarget:
        mark = msg::kMarkSameTarget;
        break;
    case RenameMark::SimilarTarget:
        mark = msg::kMarkSimilarTarget;
        break;
    case RenameMark::OtherFolder:
        mark = msg::kMarkOtherFolder;
        break;
    case RenameMark::BadName:
        mark = msg::kMarkBadName;
        break;
    case RenameMark::NameTooLong:
        mark = msg::kMarkNameTooLong;
        break;
    }
    // The new name alone when the file stays in its folder, else the whole new path. A conflict
    // says what it is first: in a narrow list the end of the line is what is cut.
    const bool sameFolder = FolderOf(entry.to) == FolderOf(entry.from);
    std::string line = mark.empty() ? std::string() : mark + " ";
    line += msg::kRenameArrow;
    line += sameFolder ? FileNameOf(entry.to) : entry.to;
    line += entry.note;
    if (entry.mark == RenameMark::Ok && entry.warnings != 0) {
        std::string reasons;
        const std::pair<unsigned, const char*> texts[] = {{kWarnWindowsChar, msg::kWarnWindowsChar},
                                                          {kWarnControlChar, msg::kWarnControlChar},
                                                          {kWarnReservedName, msg::kWarnReservedName},
                                                          {kWarnTrailingDotOrSpace, msg::kWarnTrailing},
                                                          {kWarnLongName, msg::kWarnLong}};
        for (const auto& [bit, text] : texts) {
            if ((entry.warnings & bit) != 0) {
                reasons += (reasons.empty() ? "" : msg::kListSeparator) + std::string(text);
            }
        }
        line += msg::kWarnGap + std::string(msg::kWarnPrefix) + reasons;
    }
    return line;
}

std::string RefusalDetail(const RenamePlan& plan, std::size_t maxLines) {
    std::string text;
    std::size_t shown = 0;
    for (const PlannedRename& entry : plan.entries) {
        if (!IsConflict(entry.mark)) {
            continue;
        }
        if (shown == maxLines) {
            text += msg::MoreConflicts(plan.conflicts - shown);
            break;
        }
        text += msg::ConflictLine(entry.from, PreviewLine(entry)) + "\n";
        ++shown;
    }
    if (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    return text;
}

std::string FailureDetail(const RenameOutcome& outcome) {
    using Status = RenameOutcome::Status;
    if (outcome.status != Status::Failed && outcome.status != Status::Stranded) {
        return {};
    }
    const std::string reason = outcome.reason.empty() ? msg::ErrorReason(outcome.error) : outcome.reason;
    std::string text = outcome.cancelled ? std::string(msg::kRenameInterrupted)
                       : outcome.failedFrom.empty()
                           ? reason
                           : msg::RenameFailure(outcome.failedFrom, outcome.failedTo, reason);
    if (outcome.status == Status::Failed) {
        text += "\n";
        text += msg::kRenameAllRestored;
    } else {
        text += "\n";
        text += msg::kRenameNotRestored;
        for (const RenameOutcome::Stranded& file : outcome.stranded) {
            text += "\n" + msg::StrandedFile(file.now, file.old);
        }
    }
    if (!outcome.extraNames.empty()) {
        text += "\n";
        text += msg::kRenameExtraNames;
        for (const std::string& name : outcome.extraNames) {
            text += "\n" + msg::Quoted(name);
        }
    }
    return text;
}

} // namespace quellmar
