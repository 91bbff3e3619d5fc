// Files handed to the program from outside: named on its command line (a file manager's "Open
// with", a double click on a unit file) or dropped on one of its windows. What each is, and which
// window takes them.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>

class QMimeData;

namespace quellmar {

struct HandedFile {
    enum class Kind {
        Missing, // nothing there, or it cannot be examined
        Folder,
        Special, // a device, a pipe, a socket
        Regular, // a regular file that is no unit file
        Member,  // a regular file that begins with a unit header
    };
    Kind kind = Kind::Missing;
    QString path;
    // For a missing file: why it cannot be examined (an errno value).
    int error = 0;
    // For a member: its set's base path and the index of the set's last member.
    QString base;
    std::uint8_t lastIndex = 0;
};

// What `path` names (symbolic links followed). A member is told by its header, not by its name.
HandedFile ExamineFile(const QString& path);

struct OpenPlan {
    enum class Target {
        Nothing, // no file the program can take
        Split,   // the split page, as if `files[0]` had been chosen as the source
        Join,    // the join page, as if the member `files[0]` had been chosen
        Rename,  // the rename window with `files` in its list
    };
    Target target = Target::Nothing;
    QStringList files;
    // The files passed over, each with why: "<path>：<reason>".
    QStringList refused;
};

// Where the files named on the command line go. Only regular files count: folders, devices, names
// of nothing and relative paths that cannot be resolved are passed over and listed with why. One member: the
// join page; one other file: the split page; several members of one set: the join page with the first of
// them; several files otherwise: the rename window.
OpenPlan PlanOpen(const QStringList& paths);

// The local files a drag carries, in its order; empty when it carries none, or anything that is
// not a local file as well.
QStringList DraggedFiles(const QMimeData* data);

} // namespace quellmar
