// The windowed program's split and join, timed as a user runs them: the program's windows on the
// offscreen platform, the file chosen through the dialog seam, the size picked in the size box, the
// button clicked. While the operation runs, a timer asks for a tick every 10 ms; the largest gap
// between ticks is how long the interface could not answer.
//   gui_bench split SOURCE DESTDIR SIZEITEM [checksum]   SIZEITEM an item of the size box, " 100 MB"
//   gui_bench join MEMBER OUTPUT
// Prints "seconds S" and "max_gap_ms G"; exit status 0 when the operation succeeded (no message was
// shown), 1 otherwise. Uses a settings folder of its own (Qt's test mode).
#include "app/application.h"
#include "app/startup.h"
#include "gui/TW_Main.h"
#include "gui/dialogs.h"
#include "gui/settings.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTimer>

#include <cstdio>

namespace {

// The child of `window` named `name`.
template <typename T>
T* Find(QWidget* window, const char* name) {
    T* found = window->findChild<T*>(QString::fromLatin1(name));
    if (found == nullptr) {
        std::fprintf(stderr, "gui_bench: no control %s\n", name);
        std::exit(2);
    }
    return found;
}

} // namespace

int main(int argc, char** argv) {
    QStandardPaths::setTestModeEnabled(true);
    quellmar::TApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    const bool split = args.size() >= 5 && args[1] == QStringLiteral("split");
    const bool join = args.size() == 4 && args[1] == QStringLiteral("join");
    if (!split && !join) {
        std::fprintf(stderr,
                     "usage: gui_bench split SOURCE DESTDIR SIZEITEM [checksum] | join MEMBER OUTPUT\n");
        return 2;
    }
    quellmar::Settings::SetSplitChecksum(split && args.size() > 5 && args[5] == QStringLiteral("checksum"));

    quellmar::AppWindows windows;
    TW_Main* mainWindow = windows.Main();
    mainWindow->show();
    quellmar::Dialogs::SetScripted(true);
    auto* pages = Find<QTabWidget>(mainWindow, "suiPageControl1");
    QPushButton* start = nullptr;
    if (split) {
        pages->setCurrentIndex(0);
        quellmar::Dialogs::QueueFiles({args[2]});
        Find<QPushButton>(mainWindow, "B_F_OPEN")->click();
        Find<QLineEdit>(mainWindow, "E_F_SAVEDIR")->setText(args[3]);
        auto* sizes = Find<QComboBox>(mainWindow, "E_CELLNUM");
        const int item = sizes->findText(args[4]);
        if (item < 0) {
            std::fprintf(stderr, "gui_bench: no size item '%s'\n", qPrintable(args[4]));
            return 2;
        }
        sizes->setCurrentIndex(item);
        emit sizes->activated(item);
        start = Find<QPushButton>(mainWindow, "B_SPLIT");
    } else {
        pages->setCurrentIndex(1);
        Find<QLineEdit>(mainWindow, "E_H_FILEDIR")->setText(args[2]);
        Find<QLineEdit>(mainWindow, "E_H_SAVEDIR")->setText(args[3]);
        start = Find<QPushButton>(mainWindow, "B_ADD");
    }
    quellmar::Dialogs::TakeRecords();

    // Ticks every 10 ms while the operation runs; the largest gap between two is kept.
    QElapsedTimer sinceTick;
    qint64 maxGap = 0;
    QTimer ticker;
    ticker.setInterval(10);
    QObject::connect(&ticker, &QTimer::timeout, [&] { maxGap = std::max(maxGap, sinceTick.restart()); });
    QObject::connect(&mainWindow->Runner(), &quellmar::OperationRunner::started, [&] {
        sinceTick.start();
        ticker.start();
    });
    QObject::connect(&mainWindow->Runner(), &quellmar::OperationRunner::finished, [&] {
        maxGap = std::max(maxGap, sinceTick.elapsed());
        ticker.stop();
    });

    QElapsedTimer clock;
    clock.start();
    start->click();
    const double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    const QList<quellmar::Dialogs::Record> shown = quellmar::Dialogs::TakeRecords();
    for (const quellmar::Dialogs::Record& record : shown) {
        std::fprintf(stderr, "gui_bench: shown %s %s %s\n", qPrintable(quellmar::KindName(record.kind)),
                     qPrintable(record.text), qPrintable(record.detail));
    }
    std::printf("seconds %.3f\nmax_gap_ms %lld\n", seconds, static_cast<long long>(maxGap));
    mainWindow->hide();
    return shown.isEmpty() ? 0 : 1;
}
