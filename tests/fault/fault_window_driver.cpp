// fault_window_driver: one operation of the program's windows, performed as a user does it, for
// the tests that run it in a child process under the fault-injection library. It creates the
// windows as the program does, answers their dialogs through the dialog seam (a file dialog with
// the given files, every question with OK: the split page's question before it replaces an older
// set, and the delete question), fills the fields and ticks the boxes by their object names and
// clicks the button; a split or join then runs on the windows' worker thread while the click waits
// for it. With QUELLMAR_FAULT_HOLD=1 the library starts counting only at that click, so choosing
// the files beforehand is not part of what is walked. The program's settings are its defaults:
// the user's settings file is not read.
//   fault_window_driver split SOURCE DESTDIR SIZEITEM delete|keep
//   fault_window_driver join MEMBER OUTPUT delete|keep
//   fault_window_driver replace SEARCH REPLACEMENT FILE...
//   fault_window_driver suffix SUFFIX FILE...
//   fault_window_driver session
// SIZEITEM is an item of the size box, such as " 100 KB". Prints, one line each, tab-separated:
//   shown KIND TEXT DETAIL   every dialog the operation showed, in order (Message, Question, Error,
//                            ...), with a message's detail (its lines joined by " | ")
//   listed PATH        the rename window's list after the run, first to last
//   progress VISIBLE   1 when the progress window is still on show
//   end
// Exit status 0 when it ran the operation (whatever the operation made of it), 2 for a wrong
// command line, 3 when a control is missing or the injection library cannot be started, 4 when
// its output could not be written.
// "session" runs one such command after another, each read from stdin with the fault to arm
// (driversession.h): each with windows, a dialog script, settings and a folder for the record of
// batch renames of its own, none of which outlives the run; each run's output ends with the status
// the one-shot run exits with.
#include "app/application.h"
#include "app/startup.h"
#include "driversession.h"
#include "gui/TW_Main.h"
#include "gui/TW_Progress.h"
#include "gui/Tw_rename.h"
#include "gui/dialogs.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include <dlfcn.h>

namespace {

using quellmar::Dialogs;

[[noreturn]] void Missing(const QString& name) {
    std::fprintf(stderr, "fault_window_driver: no control %s\n", qPrintable(name));
    std::exit(3);
}

template <typename T>
T* Find(QWidget* window, const QString& name) {
    T* found = window->findChild<T*>(name);
    if (found == nullptr) {
        Missing(name);
    }
    return found;
}

QString Arg(const char* text) {
    return QFile::decodeName(text);
}

// What starts the injection library at the click: in a one-shot run faultshim_start, in a session
// the run's fault armed.
std::function<void()> startInjection;

// From here on the injection library counts (when it holds until told).
void StartInjection() {
    startInjection();
}

// The one-shot run's start: the library holds until faultshim_start.
void StartHeld() {
    using Start = void (*)();
    const auto start = reinterpret_cast<Start>(::dlsym(RTLD_DEFAULT, "faultshim_start"));
    const char* hold = std::getenv("QUELLMAR_FAULT_HOLD");
    if (start == nullptr) {
        if (hold != nullptr && std::strcmp(hold, "1") == 0) {
            std::fputs("fault_window_driver: the injection library holds, but has no faultshim_start\n",
                       stderr);
            std::exit(3);
        }
        return;
    }
    start();
}

void Print(const char* what, const QByteArray& text) {
    std::printf("%s\t%s\n", what, text.constData());
}

// The split page of `main`: the source chosen with its file dialog, the destination typed, the size item
// chosen from the list, the box ticked as asked, then 分割.
void Split(TW_Main* main, const QString& source, const QString& destDir, const QString& sizeItem,
           bool remove) {
    Dialogs::QueueFiles({source});
    Find<QAbstractButton>(main, "B_F_OPEN")->click();
    Find<QLineEdit>(main, "E_F_SAVEDIR")->setText(destDir);
    auto* box = Find<QComboBox>(main, "E_CELLNUM");
    const int item = box->findText(sizeItem);
    if (item < 0) {
        Missing("E_CELLNUM item \"" + sizeItem + "\"");
    }
    box->setCurrentIndex(item);
    emit box->activated(item);
    Find<QCheckBox>(main, "CB_SPLIT_DEL")->setChecked(remove);
    Dialogs::QueueAnswer(true); // replace an older set, when asked
    Dialogs::QueueAnswer(true); // delete the source, when asked
    Dialogs::TakeRecords();
    StartInjection();
    Find<QAbstractButton>(main, "B_SPLIT")->click();
}

// The join page of `main`: the member chosen with its file dialog, the joined file typed, then 合并.
void Join(TW_Main* main, const QString& member, const QString& output, bool remove) {
    Dialogs::QueueFiles({member});
    Find<QAbstractButton>(main, "B_H_OPEN")->click();
    Find<QLineEdit>(main, "E_H_SAVEDIR")->setText(output);
    Find<QCheckBox>(main, "CB_H_DEL")->setChecked(remove);
    Dialogs::QueueAnswer(true);
    Dialogs::TakeRecords();
    StartInjection();
    Find<QAbstractButton>(main, "B_ADD")->click();
}

// The rename window `window`: the files chosen with its file dialog, the texts typed, then the tool's
// button.
void Rename(Tw_rename* window, const QStringList& files, const QList<std::pair<QString, QString>>& texts,
            const QString& button) {
    window->show();
    Dialogs::QueueFiles(files);
    Find<QAbstractButton>(window, "E_SEL")->click();
    for (const auto& [edit, text] : texts) {
        Find<QLineEdit>(window, edit)->setText(text);
    }
    Dialogs::TakeRecords();
    StartInjection();
    Find<QAbstractButton>(window, button)->click();
}

int Usage() {
    std::fputs("usage: fault_window_driver split SOURCE DESTDIR SIZEITEM delete|keep\n"
               "       fault_window_driver join MEMBER OUTPUT delete|keep\n"
               "       fault_window_driver replace SEARCH REPLACEMENT FILE...\n"
               "       fault_window_driver suffix SUFFIX FILE...\n"
               "       fault_window_driver session\n",
               stderr);
    return 2;
}

// One operation (`args` the command and its arguments), run number `run` of the process; its
// exit status. Everything a run could leave to the next is its own and gone when it returns.
int RunOnce(const QStringList& args, int run) {
    if (args.isEmpty()) {
        return Usage();
    }
    const QString command = args[0];
    const bool pageCommand = command == "split" || command == "join";
    if ((command == "split" && args.size() != 5) || (command == "join" && args.size() != 4) ||
        (command == "replace" && args.size() < 4) || (command == "suffix" && args.size() < 3) ||
        (!pageCommand && command != "replace" && command != "suffix") ||
        (pageCommand && args.back() != "delete" && args.back() != "keep")) {
        return Usage();
    }

    // Settings of this run's own: every setting at its default, whatever the user running the
    // tests has chosen, and whatever an earlier run chose (the folder a file dialog was left in).
    QCoreApplication::setOrganizationName(
        QStringLiteral("quellmar-fault-%1-%2").arg(QCoreApplication::applicationPid()).arg(run));
    // The record of batch renames in a folder of its own, gone when the run ends.
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));

    int status = 0;
    {
        quellmar::AppWindows windows;
        // Scripted, with no answer or record left from an earlier run.
        Dialogs::SetScripted(true);
        windows.Main()->show();
        if (command == "split") {
            Split(windows.Main(), args[1], args[2], args[3], args[4] == "delete");
        } else if (command == "join") {
            Join(windows.Main(), args[1], args[2], args[3] == "delete");
        } else if (command == "replace") {
            Rename(windows.Rename(), args.mid(3), {{"E_SRC", args[1]}, {"E_DEST", args[2]}}, "E_REP");
        } else {
            Rename(windows.Rename(), args.mid(2), {{"E_HZ", args[1]}}, "B_ADDN");
        }

        for (const Dialogs::Record& record : Dialogs::TakeRecords()) {
            QString detail = record.detail;
            detail.replace(QLatin1Char('\n'), QStringLiteral(" | "))
                .replace(QLatin1Char('\t'), QLatin1Char(' '));
            Print("shown", (quellmar::KindName(record.kind) + '\t' + record.text + '\t' + detail).toUtf8());
        }
        if (!pageCommand) {
            auto* list = Find<QListWidget>(windows.Rename(), "LB_FILES");
            for (int row = 0; row < list->count(); ++row) {
                Print("listed", QFile::encodeName(list->item(row)->text()));
            }
        }
        Print("progress", windows.Progress() != nullptr && windows.Progress()->isVisible() ? "1" : "0");
        std::puts("end");
        status = std::fflush(stdout) == 0 ? 0 : 4;
    }
    // Windows the run closed with deleteLater go now, with the run.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The settings it wrote (the folders its file dialogs were left in) go with it, and so does
    // the folder of its organisation name, which no other run has.
    const QString settings = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    QDir(settings).removeRecursively();
    QDir().rmdir(QFileInfo(settings).path());
    Dialogs::SetScripted(false);
    return status;
}

} // namespace

int main(int argc, char** argv) {
    namespace session = quellmar::fault::session;
    quellmar::TApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    if (argc == 2 && std::strcmp(argv[1], "session") == 0) {
        int run = 0;
        while (const auto next = session::Next("fault_window_driver")) {
            QStringList args;
            for (const std::string& arg : next->args) {
                args.append(Arg(arg.c_str()));
            }
            startInjection = [&] {
                session::Arm("fault_window_driver", next->fault);
            };
            const int status = RunOnce(args, ++run);
            session::Hold();
            session::EndRun(status);
        }
        return 0;
    }
    startInjection = StartHeld;
    QStringList args;
    for (int i = 1; i < argc; ++i) {
        args.append(Arg(argv[i]));
    }
    return RunOnce(args, 0);
}
