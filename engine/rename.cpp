#include "engine/rename.h"

#include "engine/sysfile.h"

#include <set>

namespace quellmar {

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

std::vector<RenameMark> PreviewRenames(const std::vector<RenameItem>& items) {
    std::vector<RenameMark> marks;
    std::set<std::string> taken;
    for (const RenameItem& item : items) {
        if (item.to.empty()) {
            marks.push_back(RenameMark::Unchanged);
            continue;
        }
        sys::FileInfo info;
        sys::FileInfo folder;
        if (!taken.insert(item.to).second) {
            marks.push_back(RenameMark::SameTarget);
        } else if (sys::Lstat(item.to, info) == 0) {
            marks.push_back(RenameMark::TargetExists);
        } else if (sys::Stat(sys::FolderOf(item.to), folder) != 0 ||
                   folder.type != sys::FileType::Directory) {
            marks.push_back(RenameMark::FolderMissing);
        } else {
            marks.push_back(RenameMark::Ok);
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

} // namespace quellmar
