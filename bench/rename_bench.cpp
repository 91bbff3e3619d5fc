// The rename window with a long list, timed as a user meets it: every file of FOLDER chosen through
// the dialog seam, the replace tool's texts typed, then 替 换 clicked. While the list fills and its
// preview is planned, and while the batch runs, a timer asks for a tick every 10 ms; the largest gap
// between ticks is how long the window could not answer.
//   rename_bench FOLDER SEARCH REPLACEMENT
// Prints "fill_seconds", "fill_max_gap_ms" (choosing the files until the preview is complete),
// "retype_seconds", "retype_max_gap_ms" (one more character typed into the replacement until the
// new preview is complete), "run_seconds" and "run_max_gap_ms" (the click until the message);
// exit status 0 when the batch was renamed. Uses a settings folder of its own (Qt's test mode).
#include "app/application.h"
#include "app/startup.h"
#include "gui/Tw_rename.h"
#include "gui/dialogs.h"

#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>

namespace {

// The largest gap between 10 ms ticks from Start() on.
class GapMeter {
public:
    GapMeter() {
        ticker_.setInterval(10);
        QObject::connect(&ticker_, &QTimer::timeout,
                         [this] { maxGap_ = std::max(maxGap_, sinceTick_.restart()); });
    }
    void Start() {
        maxGap_ = 0;
        sinceTick_.start();
        ticker_.start();
    }
    qint64 Stop() {
        maxGap_ = std::max(maxGap_, sinceTick_.elapsed());
        ticker_.stop();
        return maxGap_;
    }

private:
    QTimer ticker_;
    QElapsedTimer sinceTick_;
    qint64 maxGap_ = 0;
};

// Runs the event loop until `window`'s preview is complete; the seconds it took from `clock`.
double WaitForPreview(const Tw_rename* window, const QElapsedTimer& clock) {
    while (window->PreviewPending()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    return static_cast<double>(clock.nsecsElapsed()) / 1e9;
}

} // namespace

int main(int argc, char** argv) {
    QStandardPaths::setTestModeEnabled(true);
    quellmar::TApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 4) {
        std::fprintf(stderr, "usage: rename_bench FOLDER SEARCH REPLACEMENT\n");
        return 2;
    }
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    const QDir folder(args[1]);
    QStringList files;
    for (const QString& name : folder.entryList(QDir::Files, QDir::Name)) {
        files.append(folder.filePath(name));
    }

    quellmar::AppWindows windows;
    Tw_rename* renameWindow = windows.Rename();
    renameWindow->show();
    quellmar::Dialogs::SetScripted(true);
    auto* search = renameWindow->findChild<QLineEdit*>(QStringLiteral("E_SRC"));
    auto* replacement = renameWindow->findChild<QLineEdit*>(QStringLiteral("E_DEST"));
    search->setText(args[2]);
    replacement->setText(args[3].chopped(1));

    GapMeter meter;
    QElapsedTimer clock;
    meter.Start();
    clock.start();
    quellmar::Dialogs::QueueFiles(files);
    renameWindow->findChild<QPushButton*>(QStringLiteral("E_SEL"))->click();
    const double fill = WaitForPreview(renameWindow, clock);
    const qint64 fillGap = meter.Stop();

    meter.Start();
    clock.restart();
    QTest::keyClick(replacement, args[3].back().toLatin1());
    const double retype = WaitForPreview(renameWindow, clock);
    const qint64 retypeGap = meter.Stop();

    quellmar::Dialogs::TakeRecords();
    meter.Start();
    clock.restart();
    renameWindow->findChild<QPushButton*>(QStringLiteral("E_REP"))->click();
    const double run = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    const qint64 runGap = meter.Stop();
    const QList<quellmar::Dialogs::Record> shown = quellmar::Dialogs::TakeRecords();
    const bool done = shown.size() == 1 && shown[0].text == QStringLiteral("文件更名完成！");
    if (!done) {
        for (const quellmar::Dialogs::Record& record : shown) {
            std::fprintf(stderr, "rename_bench: shown %s %s\n", qPrintable(record.text),
                         qPrintable(record.detail));
        }
    }
    std::printf(
        "files %lld\nfill_seconds %.3f\nfill_max_gap_ms %lld\nretype_seconds %.3f\nretype_max_gap_ms %lld\n"
        "run_seconds %.3f\nrun_max_gap_ms %lld\n",
        static_cast<long long>(files.size()), fill, static_cast<long long>(fillGap), retype,
        static_cast<long long>(retypeGap), run, static_cast<long long>(runGap));
    renameWindow->hide();
    return done ? 0 : 1;
}
