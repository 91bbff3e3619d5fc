/*
 * Computes new names by substring replacement, predicts what a batch would meet and then performs
 * it. PreviewRenames walks the list in order, layering what earlier Ok items took and gave up over
 * what Lstat sees on disk. RenameAll then renames without replacing and stops at the first error,
 * and FailureDetail turns that stop into text for the user.
 */
#include "engine/rename.h"

#include "engine/opsupport.h"
#include "engine/sysfile.h"

#include <set>

namespace quellmar {

std::string ReplaceFirst(std::string_view path, std::string_view search, std::string_view replacement) {
    // An empty search and a search that is not found both give "", which RenameItem reads as no
    // new name.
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

std::vector<RenameMark> PreviewRenames(const std::vector<RenameItem>& items) {
    std::vector<RenameMark> marks;
    std::set<std::string> taken;   // names the files before took
    std::set<std::string> vacated; // names the files before gave up
    auto present = [&](const std::string& path) {
        sys::FileInfo info;
        // A name taken by an earlier item counts as present; one that an earlier item gave up
        // counts as absent, whatever the disk holds.
        return taken.count(path) != 0 || (vacated.count(path) == 0 && sys::Lstat(path, info) == 0);
    };
    for (const RenameItem& item : items) {
        if (item.to.empty()) {
            marks.push_back(RenameMark::Unchanged);
            continue;
        }
        sys::FileInfo folder;
        const bool firstToTake = taken.count(item.to) == 0;
        if (!present(item.from)) {
            marks.push_back(RenameMark::SourceMissing);
        } else if (!firstToTake) {
            marks.push_back(RenameMark::SameTarget);
        } else if (present(item.to)) {
            marks.push_back(RenameMark::TargetExists);
        } else if (sys::Stat(sys::FolderOf(item.to), folder) != 0 ||
                   folder.type != sys::FileType::Directory) {
            marks.push_back(RenameMark::FolderMissing);
        } else {
            marks.push_back(RenameMark::Ok);
            // Example: C→D then A→C. The first is Ok and vacates C, so the second finds C free and
            // is Ok.
            vacated.insert(item.from);
            vacated.erase(item.to);
        }
        // Recorded for every item with a new name, refused ones too, so a later item aiming at the
        // same name is marked SameTarget.
        taken.insert(item.to);
        if (marks.back() == RenameMark::Ok) {
            taken.erase(item.from);
        }
    }
    return marks;
}

RenameRun RenameAll(const std::vector<RenameItem>& items) {
    RenameRun run;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (items[i].to.empty()) {
            continue;
        }
        if (int err = sys::RenameNoReplace(items[i].from, items[i].to)) {
            run.failed = true;
            run.failedAt = i;
            run.error = err;
            return run;
        }
        ++run.renamed;
    }
    return run;
}

std::string FailureDetail(const std::vector<RenameItem>& items, const RenameRun& run) {
    if (!run.failed || run.failedAt >= items.size()) {
        return {};
    }
    const RenameItem& item = items[run.failedAt];
    std::string text =
        detail::Q(item.from) + "无法改名为" + detail::Q(item.to) + detail::Reason(run.error) + "\n";
    text += run.renamed == 0 ? std::string("没有文件被改名")
                             : "在此之前已有 " + std::to_string(run.renamed) + " 个文件改名，其余文件未改动";
    return text;
}

} // namespace quellmar
