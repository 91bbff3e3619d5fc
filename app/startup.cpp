#include "app/startup.h"

#include "app/application.h"
#include "engine/platform/sysfile.h"
#include "gui/TW_Main.h"
#include "gui/command.h"

#include <QSessionManager>
#include <QTimer>

namespace quellmar {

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
        TW_Main* main = windows.Main();
        // The desktop session ending, or the process asked to end (a logout's SIGTERM, Ctrl-C in
        // the terminal it was started from): a running operation is undone, and the program ends
        // without asking.
        static quellmar::CancelFlag interrupted{false};
        quellmar::sys::interrupt::Install(&interrupted);
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, main, [main] {
            if (interrupted.load()) {
                interrupted.store(false);
                main->CancelAndQuit();
                QCoreApplication::quit();
            }
        });
        watch.start(200);
        QObject::connect(&app, &QGuiApplication::commitDataRequest, main, [main] { main->CancelAndQuit(); });
        main->show();
        main->OpenFiles(files);
        return app.exec();
    });
}

} // namespace quellmar
