#include "app/startup.h"

#include "app/application.h"
#include "engine/platform/sysfile.h"
#include "gui/TF_About.h"
#include "gui/TW_Main.h"
#include "gui/TW_Progress.h"
#include "gui/TfrmDir.h"
#include "gui/Tw_rename.h"
#include "gui/command.h"
#include "gui/globals.h"

#include <QSessionManager>
#include <QTimer>

namespace quellmar {

namespace {

// Sets `global` to `window` and clears it when the window is destroyed, whoever destroys it.
template <typename T>
void Track(T* window, T*& global) {
    global = window;
    QObject::connect(window, &QObject::destroyed, [&global] { global = nullptr; });
}

} // namespace

AppWindows::AppWindows() {
    main_ = std::make_unique<TW_Main>();
    Track(main_.get(), W_Main);
    about_ = std::make_unique<TF_About>(main_.get());
    Track(about_.get(), F_About);
    // A window of its own, not the main window's: a question that the main window asks during an
    // operation then leaves its 取消 working.
    progress_ = std::make_unique<TW_Progress>();
    Track(progress_.get(), W_Progress);
    progress_->Follow(&main_->Runner());
    QObject::connect(progress_.get(), &TW_Progress::statusChanged, main_.get(), &TW_Main::ShowRunStatus);
    rename_ = std::make_unique<Tw_rename>(main_.get());
    Track(rename_.get(), w_rename);
}

AppWindows::~AppWindows() {
    delete frmDir;
    rename_.reset();
    progress_.reset();
    about_.reset();
    main_.reset();
}

int RunGuarded(const std::function<int()>& body) {
    try {
        return body();
    } catch (...) {
        ShowException(std::current_exception());
    }
    return 0;
}

QStringList FilesFromArguments(const QStringList& arguments) {
    QStringList files = arguments.mid(1);
    if (!files.isEmpty() && files.first() == QLatin1String("--")) {
        files.removeFirst();
    }
    return files;
}

int StartUp(QApplication& app, const QStringList& files) {
    return RunGuarded([&app, &files] {
        AppWindows windows;
        // The desktop session ending, or the process asked to end (a logout's SIGTERM, Ctrl-C in
        // the terminal it was started from): a running operation is undone, and the program ends
        // without asking.
        static quellmar::CancelFlag interrupted{false};
        quellmar::sys::interrupt::Install(&interrupted);
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, W_Main, [] {
            if (interrupted.load()) {
                interrupted.store(false);
                W_Main->CancelAndQuit();
                QCoreApplication::quit();
            }
        });
        watch.start(200);
        QObject::connect(&app, &QGuiApplication::commitDataRequest, W_Main, [] { W_Main->CancelAndQuit(); });
        W_Main->show();
        W_Main->OpenFiles(files);
        return app.exec();
    });
}

} // namespace quellmar
