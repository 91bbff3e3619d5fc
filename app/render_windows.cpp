// Renders every window of the program to a PNG file, without a display:
//   QT_QPA_PLATFORM=offscreen render_windows <folder>
// (the build's "screenshots" target does this into build/screenshots). The pages are filled and
// run through their own handlers on real files, with the dialogs answered by script; the progress
// window is taken while a real split and a real join run on the worker, held for the picture.
#include "app/application.h"
#include "app/startup.h"
#include "engine/progress.h"
#include "engine/text/messages.h"
#include "gui/TF_About.h"
#include "gui/TW_Main.h"
#include "gui/TW_Progress.h"
#include "gui/TfrmDir.h"
#include "gui/Tw_rename.h"
#include "gui/dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string_view>

namespace {

QString Text(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

bool Save(QWidget* widget, const QDir& folder, const QString& name) {
    QCoreApplication::processEvents();
    const QString path = folder.filePath(name + QStringLiteral(".png"));
    if (!widget->grab().save(path)) {
        std::fprintf(stderr, "render_windows: cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

// A window as the user sees it while it is open.
bool SaveShown(QWidget* window, const QDir& folder, const QString& name) {
    window->show();
    const bool saved = Save(window, folder, name);
    window->hide();
    return saved;
}

// The engine's progress on its way to the window's worker. The worker stops once, at the first
// report in `phase` past `done` bytes, until the interface thread has taken its picture.
class HoldingProgress : public quellmar::IProgress {
public:
    explicit HoldingProgress(quellmar::IProgress& forward)
        : forward_(forward) {}

    void Begin(std::uint64_t total) override {
        forward_.Begin(total);
        phase_ = quellmar::Phase::Copy;
    }
    void SetPhase(quellmar::Phase phase) override {
        forward_.SetPhase(phase);
        phase_ = phase;
    }
    void SetStep(const quellmar::PhaseStep& step) override {
        forward_.SetStep(step);
        phase_ = step.phase;
    }
    void Advance(std::uint64_t done) override {
        forward_.Advance(done);
        std::unique_lock<std::mutex> lock(mutex_);
        if (!armed_ || phase_ != holdPhase_ || done < holdAt_) {
            return;
        }
        armed_ = false;
        held_ = true;
        // Never for ever: a picture that cannot be taken must not hang the build.
        wake_.wait_for(lock, std::chrono::seconds(30), [this] { return !held_; });
        held_ = false;
    }
    void End() override { forward_.End(); }

    void HoldAt(quellmar::Phase phase, std::uint64_t done) {
        const std::lock_guard<std::mutex> lock(mutex_);
        holdPhase_ = phase;
        holdAt_ = done;
        armed_ = true;
    }
    bool Held() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return held_;
    }
    void Release() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            held_ = false;
        }
        wake_.notify_all();
    }

private:
    quellmar::IProgress& forward_;
    quellmar::Phase phase_ = quellmar::Phase::Copy;
    std::mutex mutex_;
    std::condition_variable wake_;
    quellmar::Phase holdPhase_ = quellmar::Phase::Copy;
    std::uint64_t holdAt_ = 0;
    bool armed_ = false;
    bool held_ = false;
};

// Runs `act` on the interface thread once the worker is held (from a timer, so inside the event
// loop the page's handler waits in), then lets the worker go on.
void WhenHeld(QObject* owner, HoldingProgress& progress, const std::function<void()>& act) {
    auto* timer = new QTimer(owner);
    QObject::connect(timer, &QTimer::timeout, timer, [&progress, act, timer] {
        if (!progress.Held()) {
            return;
        }
        timer->stop();
        act();
        progress.Release();
        timer->deleteLater();
    });
    timer->start(10);
}

// The progress window `window` once it has shown what the held worker reported: at least a quarter of a
// second after the start, so that a rate and the time left are known.
void SettleProgress(TW_Progress* window) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 400) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    window->Refresh();
}

} // namespace

int main(int argc, char** argv) {
    quellmar::TApplication app(argc, argv);
    // The settings' defaults, whatever the user rendering the pictures has chosen.
    QStandardPaths::setTestModeEnabled(true);
    const QStringList args = QCoreApplication::arguments();
    const QDir folder(args.size() > 1 ? args[1] : QStringLiteral("screenshots"));
    if (!folder.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "render_windows: cannot create %s\n", qPrintable(folder.path()));
        return 1;
    }

    quellmar::AppWindows windows;
    TW_Main* mainWindow = windows.Main();
    TW_Progress* progressWindow = windows.Progress();
    Tw_rename* renameWindow = windows.Rename();
    HoldingProgress progress(mainWindow->Runner().Progress());
    mainWindow->SetEngineProgress(&progress);
    bool ok = true;
    mainWindow->show();
    auto* pages = mainWindow->findChild<QTabWidget*>(QStringLiteral("suiPageControl1"));
    pages->setCurrentIndex(0);
    ok &= Save(mainWindow, folder, QStringLiteral("main_split"));

    // The pages as a user fills them, through their own handlers on a real file: the dialogs
    // answered by script, the split run by the engine on the worker.
    QTemporaryDir demo(QDir::tempPath() + QStringLiteral("/quellmar-demo-XXXXXX"));
    const QString source = demo.filePath(QStringLiteral("视频/假期 2023.mp4"));
    QDir().mkpath(QFileInfo(source).path());
    QFile sourceFile(source);
    if (!demo.isValid() || !sourceFile.open(QIODevice::WriteOnly) ||
        !sourceFile.resize(24 * 1048576 + 12345)) {
        std::fprintf(stderr, "render_windows: cannot create %s\n", qPrintable(source));
        return 1;
    }
    sourceFile.close();
    quellmar::Dialogs::SetScripted(true);
    quellmar::Dialogs::QueueFiles({source});
    mainWindow->findChild<QPushButton*>(QStringLiteral("B_F_OPEN"))->click();
    auto* sizes = mainWindow->findChild<QComboBox*>(QStringLiteral("E_CELLNUM"));
    const int fiveMB = sizes->findText(QStringLiteral(" 5 MB"));
    sizes->setCurrentIndex(fiveMB);
    emit sizes->activated(fiveMB);
    mainWindow->findChild<QCheckBox*>(QStringLiteral("CB_SPLIT_DEL"))->setChecked(true);
    // The three steps of a split that reads its members back: a third of the way through the copy
    // (the bar, the step's bytes, the rate and the time left), the flush, and the read-back; then,
    // with the progress window closed from its title bar, the main window's status bar.
    progress.HoldAt(quellmar::Phase::Copy, 8 * 1048576);
    bool runningShown = false;
    WhenHeld(mainWindow, progress, [&] {
        SettleProgress(progressWindow);
        runningShown = progressWindow->isVisible();
        ok &= Save(progressWindow, folder, QStringLiteral("progress_running"));
        progress.HoldAt(quellmar::Phase::Flush, 1);
        WhenHeld(mainWindow, progress, [&] {
            SettleProgress(progressWindow);
            ok &= Save(progressWindow, folder, QStringLiteral("progress_step2_flush"));
            progress.HoldAt(quellmar::Phase::ReadBack, 1);
            WhenHeld(mainWindow, progress, [&] {
                SettleProgress(progressWindow);
                ok &= Save(progressWindow, folder, QStringLiteral("progress_step3_readback"));
                progressWindow->close();
                SettleProgress(progressWindow);
                ok &= Save(mainWindow, folder, QStringLiteral("main_status_progress"));
            });
        });
    });
    quellmar::Dialogs::QueueAnswer(false); // keep the source
    mainWindow->findChild<QPushButton*>(QStringLiteral("B_SPLIT"))->click();
    if (!runningShown) {
        std::fprintf(stderr, "render_windows: the progress window did not show during the split\n");
        ok = false;
    }
    ok &= Save(mainWindow, folder, QStringLiteral("main_split_filled"));

    // Custom mode with a typed number of KB.
    sizes->setCurrentIndex(0);
    emit sizes->activated(0);
    sizes->lineEdit()->setText(QStringLiteral("250"));
    ok &= Save(mainWindow, folder, QStringLiteral("main_split_custom"));

    pages->setCurrentIndex(1);
    ok &= Save(mainWindow, folder, QStringLiteral("main_join"));
    quellmar::Dialogs::QueueFiles({source + QStringLiteral(".fs01")});
    mainWindow->findChild<QPushButton*>(QStringLiteral("B_H_OPEN"))->click();
    mainWindow->findChild<QLineEdit*>(QStringLiteral("E_H_SAVEDIR"))
        ->setText(demo.filePath(QStringLiteral("合并.mp4")));
    mainWindow->findChild<QCheckBox*>(QStringLiteral("CB_H_DEL"))->setChecked(true);
    ok &= Save(mainWindow, folder, QStringLiteral("main_join_filled"));

    // A verified join, cancelled while it reads back what it wrote.
    progress.HoldAt(quellmar::Phase::ReadBack, 1);
    WhenHeld(mainWindow, progress, [&] {
        SettleProgress(progressWindow);
        progressWindow->findChild<QPushButton*>(QStringLiteral("B_CANCEL"))->click();
        ok &= Save(progressWindow, folder, QStringLiteral("progress_cancelling"));
    });
    mainWindow->findChild<QPushButton*>(QStringLiteral("B_ADD"))->click();
    const QList<quellmar::Dialogs::Record> joinTold = quellmar::Dialogs::TakeRecords();
    if (joinTold.isEmpty() || joinTold.back().text != Text(quellmar::msg::kCancelled)) {
        std::fprintf(stderr, "render_windows: the join was not cancelled\n");
        ok = false;
    }

    // A split that fails, for the message with its reason.
    pages->setCurrentIndex(0);
    quellmar::Dialogs::QueueFiles({source});
    mainWindow->findChild<QPushButton*>(QStringLiteral("B_F_OPEN"))->click();
    mainWindow->findChild<QLineEdit*>(QStringLiteral("E_F_SAVEDIR"))
        ->setText(demo.filePath(QStringLiteral("U 盘/单元")));
    sizes->setCurrentIndex(fiveMB);
    emit sizes->activated(fiveMB);
    mainWindow->findChild<QCheckBox*>(QStringLiteral("CB_SPLIT_DEL"))->setChecked(false);
    quellmar::Dialogs::TakeRecords();
    mainWindow->findChild<QPushButton*>(QStringLiteral("B_SPLIT"))->click();
    const QList<quellmar::Dialogs::Record> failure = quellmar::Dialogs::TakeRecords();
    quellmar::Dialogs::SetScripted(false);

    for (const char* name : {"N1", "N5", "N2"}) {
        auto* menu = mainWindow->findChild<QMenu*>(QString::fromLatin1(name));
        menu->popup(mainWindow->mapToGlobal(QPoint(0, 22)));
        ok &= Save(menu, folder, QStringLiteral("menu_") + QString::fromLatin1(name));
        menu->hide();
    }

    progressWindow->BeginProgress(3);
    progressWindow->StepProgress(1);
    ok &= SaveShown(progressWindow, folder, QStringLiteral("progress_33"));
    progressWindow->EndProgress();
    ok &= SaveShown(progressWindow, folder, QStringLiteral("progress_100"));

    ok &= SaveShown(windows.DirChooser(), folder, QStringLiteral("frmdir"));
    ok &= SaveShown(windows.About(), folder, QStringLiteral("about"));

    auto* list = renameWindow->findChild<QListWidget*>(QStringLiteral("LB_FILES"));
    ok &= SaveShown(renameWindow, folder, QStringLiteral("rename"));
    // Real files, so that the preview under each shows a new name, a file left as it is, and a
    // conflict with a file that has the new name already.
    QStringList pictures;
    for (const char* name : {"图片/假期/海边 001.jpg", "图片/假期/海边 002.jpg", "图片/a.png"}) {
        pictures.append(demo.filePath(QString::fromUtf8(name)));
    }
    for (const QString& name :
         pictures + QStringList{demo.filePath(QStringLiteral("图片/假期/海边 002.gif"))}) {
        QDir().mkpath(QFileInfo(name).path());
        QFile picture(name);
        if (!picture.open(QIODevice::WriteOnly)) {
            std::fprintf(stderr, "render_windows: cannot create %s\n", qPrintable(name));
            return 1;
        }
    }
    renameWindow->SetFiles(pictures);
    ok &= SaveShown(renameWindow, folder, QStringLiteral("rename_filled"));
    list->clear();

    // Message boxes as the dialog seam shows them, sized as it sizes them: a failure with the
    // engine's reason below it, the check of a set with its SHA-256, the note on files the command
    // line named that cannot be opened, and the questions, Cancel their default.
    const auto saveBox = [&](const QString& text, const QString& detail, QMessageBox::StandardButtons buttons,
                             const QString& name) {
        QMessageBox box(QMessageBox::NoIcon, QString::fromLatin1(quellmar::kAppTitle), text, buttons,
                        mainWindow);
        quellmar::FitMessageBox(box, detail);
        if (buttons.testFlag(QMessageBox::Cancel)) {
            box.setDefaultButton(QMessageBox::Cancel);
        }
        ok &= SaveShown(&box, folder, name);
    };
    if (failure.size() != 1 || failure[0].detail.isEmpty()) {
        std::fprintf(stderr, "render_windows: the failed split told no reason\n");
        ok = false;
    } else {
        saveBox(failure[0].text, failure[0].detail, QMessageBox::Ok, QStringLiteral("message"));
    }
    saveBox(Text(quellmar::msg::kVerifyGood),
            QStringLiteral("SHA-256：9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08\n"
                           "校验和文件相符：") +
                demo.filePath(QStringLiteral("视频/假期 2023.mp4.sha256")),
            QMessageBox::Ok, QStringLiteral("message_check"));
    saveBox(Text(quellmar::msg::kFilesNotOpened),
            demo.filePath(QStringLiteral("视频")) + QStringLiteral("：") + Text(quellmar::msg::kIsFolder) +
                QStringLiteral("\n") + demo.filePath(QStringLiteral("没有.fs00")) + QStringLiteral("：") +
                Text(quellmar::msg::ErrorReason(ENOENT)),
            QMessageBox::Ok, QStringLiteral("message_not_opened"));
    saveBox(Text(quellmar::msg::kDeleteSource), QString(), QMessageBox::Ok | QMessageBox::Cancel,
            QStringLiteral("question"));
    saveBox(Text(quellmar::msg::kQuitDuringOperation), QString(), QMessageBox::Ok | QMessageBox::Cancel,
            QStringLiteral("question_quit"));

    mainWindow->hide();
    return ok ? 0 : 1;
}
