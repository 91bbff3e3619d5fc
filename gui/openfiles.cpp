/*
 * Sorts out the files handed to the program. ExamineFile classifies one path: first by what the
 * file system says it is, then, for a regular file, by whether it begins with a unit header.
 * PlanOpen makes each command-line path absolute and examines it. It lists the paths it cannot
 * take with their reason, and picks one target for the rest. DraggedFiles turns a drop's URLs into
 * local paths, or into nothing.
 */
#include "gui/openfiles.h"

#include "engine/format/unitfile.h"
#include "engine/format/unitset.h"
#include "engine/platform/sysfile.h"
#include "engine/text/messages.h"
#include "gui/paths.h"

#include <QFileInfo>
#include <QMimeData>
#include <QUrl>

#include <cerrno>
#include <optional>

namespace quellmar {

// The checks run from cheapest to costliest and stop at the first one that decides. Kind stays
// Missing until a stat succeeds, so each return before that carries an errno in error.
HandedFile ExamineFile(const QString& path) {
    HandedFile found;
    found.path = path;
    const std::string name = EnginePath(path);
    sys::FileInfo info;
    // An empty path is answered as ENOENT without asking the system.
    if (path.isEmpty()) {
        found.error = ENOENT;
        return found;
    }
    if (int err = sys::Stat(name, info)) {
        found.error = err;
        return found;
    }
    if (info.type == sys::FileType::Directory) {
        found.kind = HandedFile::Kind::Folder;
        return found;
    }
    if (info.type != sys::FileType::Regular) {
        found.kind = HandedFile::Kind::Special;
        return found;
    }
    found.kind = HandedFile::Kind::Regular;
    sys::File file;
    std::optional<UnitHeader> header;
    // A failure to open or read leaves the file Regular, not Missing. A read that succeeds but
    // finds no header leaves it Regular too.
    if (sys::OpenRegularForReading(name, file, info) != 0 || ReadUnitHeader(file, header) != 0) {
        return found; // unreadable: the page it goes to says why when it is used
    }
    if (header) {
        found.kind = HandedFile::Kind::Member;
        // The base and last index are what PlanOpen compares to tell whether several members
        // belong to one set.
        found.base = UiPath(JoinBasePath(name));
        found.lastIndex = header->lastIndex;
    }
    return found;
}

OpenPlan PlanOpen(const QStringList& paths) {
    QList<HandedFile> files;
    OpenPlan plan;
    for (const QString& path : paths) {
        // The path is made absolute before it is examined, but a refusal still quotes it as it was
        // given.
        const QString absolute = QFileInfo(path).absoluteFilePath();
        const auto refuse = [&](std::string_view reason) {
            plan.refused.append(path + QStringLiteral("：") +
                                QString::fromUtf8(reason.data(), static_cast<qsizetype>(reason.size())));
        };
        if (!QFileInfo(absolute).isAbsolute()) {
            // A relative path and no current folder to take it from.
            refuse(msg::kPathUnresolved);
            continue;
        }
        HandedFile file = ExamineFile(absolute);
        switch (file.kind) {
        case HandedFile::Kind::Regular:
        case HandedFile::Kind::Member:
            files.append(file);
            break;
        case HandedFile::Kind::Folder:
            refuse(msg::kIsFolder);
            break;
        case HandedFile::Kind::Special:
            refuse(msg::OpenReason(EINVAL));
            break;
        case HandedFile::Kind::Missing:
            refuse(msg::ErrorReason(file.error != 0 ? file.error : ENOENT));
            break;
        }
    }
    // The target stays Nothing when every path was refused; refused still lists each of them with
    // its reason.
    if (files.isEmpty()) {
        return plan;
    }
    const HandedFile& first = files.first();
    // oneSet starts true only when the first file is a member. It stays true while each file is a
    // member with the first's base and last index. Two members of one set give Join; adding one
    // non-member turns the result into Rename.
    bool oneSet = first.kind == HandedFile::Kind::Member;
    for (const HandedFile& file : files) {
        oneSet = oneSet && file.kind == HandedFile::Kind::Member && file.base == first.base &&
                 file.lastIndex == first.lastIndex;
        plan.files.append(file.path);
    }
    if (oneSet) {
        plan.target = OpenPlan::Target::Join;
        // A set is opened through its first member alone, so the other names are dropped. A single
        // member also lands here, which is why Join is tested before the one-file Split.
        plan.files = QStringList{first.path};
    } else if (files.size() == 1) {
        plan.target = OpenPlan::Target::Split;
    } else {
        plan.target = OpenPlan::Target::Rename;
    }
    return plan;
}

QStringList DraggedFiles(const QMimeData* data) {
    QStringList files;
    if (data == nullptr || !data->hasUrls()) {
        return files;
    }
    for (const QUrl& url : data->urls()) {
        if (!url.isLocalFile()) {
            // One non-local URL rejects the whole drop rather than taking its local part.
            return {};
        }
        files.append(url.toLocalFile());
    }
    return files;
}

} // namespace quellmar
