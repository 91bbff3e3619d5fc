// The progress window: its bar and percentage through begin/step/end and its bounds, what it shows
// of a running operation (the bar on the bytes, the phase with the bytes done of the total, the
// rate and the time left, 取消), and how it shows and closes.
#include "windowtest.h"

#include "app/startup.h"
#include "gui/TW_Main.h"
#include "gui/TW_Progress.h"

#include "engine/ops/cfgfileop.h"
#include "gui/operation.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>

#include <chrono>
#include <climits>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// One call on the progress interface: 'B' begin, 'S' step, 'E' end, with its argument.
struct Call {
    // barFollowsTheCalls switches on this letter; any letter other than 'B' or 'S' takes the
    // default branch and calls EndProgress.
    char op;
    // It is the total for 'B' and the increment for 'S', and 'E' ignores it; qint64 lets a row
    // pass a total beyond int, such as 2^40.
    qint64 n;
};

} // namespace

// Registers QList<Call> with Qt's meta-type system, so QTest::addColumn and QFETCH can carry a
// whole call sequence as one row value.
Q_DECLARE_METATYPE(QList<Call>)

class TestProgress : public QObject {
    Q_OBJECT

private slots:
    // Each test function gets new windows, so a bar position or visibility left by one test cannot
    // carry into the next.
    void init() { windows_ = std::make_unique<quellmar::AppWindows>(); }
    void cleanup() {
        // The windows are destroyed before the check, so the macro can confirm that nothing a test
        // showed is still visible.
        windows_.reset();
        QUELLMAR_VERIFY_NO_VISIBLE_WINDOWS();
    }

    // Checks the window as built, before any progress call: the bar already reads 50%, and the
    // bytes, rate and time-left labels start empty.
    void designedState() {
        auto* bar = windows_->Progress()->findChild<QProgressBar*>("PB");
        QCOMPARE(bar->text(), QString("50%"));
        QCOMPARE(windows_->Progress()->findChild<QLabel*>("Label1")->text(), QString("正在操作,请等待..."));
        for (const char* name : {"L_BYTES", "L_RATE", "L_LEFT"}) {
            QCOMPARE(windows_->Progress()->findChild<QLabel*>(name)->text(), QString());
        }
        QCOMPARE(windows_->Progress()->findChild<QPushButton*>("B_CANCEL")->text(), QString("取消"));
        QVERIFY(windows_->Progress()->windowTitle().isEmpty());
        QVERIFY(windows_->Progress()->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        QVERIFY(windows_->Progress()->isWindow());
        // Equal minimum and maximum sizes mean the window cannot be resized.
        QCOMPARE(windows_->Progress()->minimumSize(), windows_->Progress()->maximumSize());
        QVERIFY(!windows_->Progress()->isVisible());
    }

    // After each call: the position, the caption the bar shows, and MaxPos.
    void barFollowsTheCalls_data() {
        // Entry i of captions and positions is checked after call i of calls, so each row's three
        // lists must be the same length.
        QTest::addColumn<QList<Call>>("calls");
        QTest::addColumn<QStringList>("captions");
        QTest::addColumn<QList<int>>("positions");
        QTest::addColumn<int>("maxPos");

        // Begin(3) sets the maximum to 3, and each step of 1 adds a third: 1/3 is cut to 33% and
        // 2/3 to 66%.
        QTest::newRow("three steps of three")
            << QList<Call>{{'B', 3}, {'S', 1}, {'S', 1}, {'S', 1}} << QStringList{"0%", "33%", "66%", "100%"}
            << QList<int>{0, 1, 2, 3} << 3;
        QTest::newRow("a step at the end changes nothing")
            << QList<Call>{{'B', 2}, {'S', 1}, {'S', 1}, {'S', 1}} << QStringList{"0%", "50%", "100%", "100%"}
            << QList<int>{0, 1, 2, 2} << 2;
        // Begin(4) and a step of 3 give 75%; a second step of 3 would reach 6, but the position is
        // held at 4.
        QTest::newRow("a long step stops at the end")
            << QList<Call>{{'B', 4}, {'S', 3}, {'S', 3}} << QStringList{"0%", "75%", "100%"}
            << QList<int>{0, 3, 4} << 4;
        QTest::newRow("end after fewer steps jumps to 100%")
            << QList<Call>{{'B', 10}, {'S', 1}, {'E', 0}} << QStringList{"0%", "10%", "100%"}
            << QList<int>{0, 1, 10} << 10;
        // Traced: 1/7 is 14.28%, shown as 14%, and (1+4)/7 is 71.4%, shown as 71%.
        QTest::newRow("percentages are cut, not rounded")
            << QList<Call>{{'B', 7}, {'S', 1}, {'S', 4}} << QStringList{"0%", "14%", "71%"}
            << QList<int>{0, 1, 5} << 7;
        // A total of 0 keeps the position and the caption at 0 and 0%, even after EndProgress.
        QTest::newRow("an empty operation shows 0%")
            << QList<Call>{{'B', 0}, {'S', 1}, {'E', 0}} << QStringList{"0%", "0%", "0%"}
            << QList<int>{0, 0, 0} << 0;
        QTest::newRow("a new operation starts again at 0")
            << QList<Call>{{'B', 2}, {'E', 0}, {'B', 5}, {'S', 1}} << QStringList{"0%", "100%", "0%", "20%"}
            << QList<int>{0, 2, 0, 1} << 5;
        // 2^40 is held at INT_MAX, 2147483647; a step of INT_MAX-1 is cut to 99%, and EndProgress
        // takes the position to INT_MAX itself.
        QTest::newRow("a total beyond int is clamped")
            << QList<Call>{{'B', qint64{1} << 40}, {'S', INT_MAX - 1}, {'E', 0}}
            << QStringList{"0%", "99%", "100%"} << QList<int>{0, INT_MAX - 1, INT_MAX} << INT_MAX;
        // Begin(-5) leaves a maximum of 0, so a step stays at position 0.
        QTest::newRow("a negative total counts as none")
            << QList<Call>{{'B', -5}, {'S', 1}} << QStringList{"0%", "0%"} << QList<int>{0, 0} << 0;
    }
    void barFollowsTheCalls() {
        QFETCH(QList<Call>, calls);
        QFETCH(QStringList, captions);
        QFETCH(QList<int>, positions);
        QFETCH(int, maxPos);
        auto* bar = windows_->Progress()->findChild<QProgressBar*>("PB");
        // The position is checked after every call, so a call that passed MaxPosition even for a
        // moment fails the third check.
        for (qsizetype i = 0; i < calls.size(); ++i) {
            switch (calls[i].op) {
            case 'B':
                windows_->Progress()->BeginProgress(calls[i].n);
                break;
            case 'S':
                windows_->Progress()->StepProgress(calls[i].n);
                break;
            default:
                windows_->Progress()->EndProgress();
                break;
            }
            QCOMPARE(windows_->Progress()->Position(), positions[i]);
            QCOMPARE(bar->text(), captions[i]);
            QVERIFY(windows_->Progress()->Position() <= windows_->Progress()->MaxPosition());
        }
        // Both MaxPosition and Max must match the maximum set by the row's last BeginProgress.
        QCOMPARE(windows_->Progress()->MaxPosition(), maxPos);
        QCOMPARE(windows_->Progress()->Max(), maxPos);
    }

    void showsOnTopCentredOnTheMainWindow() {
        windows_->Main()->show();
        // Waiting for the main window to be exposed gives it its final frame geometry before the
        // progress window centres on it.
        QVERIFY(QTest::qWaitForWindowExposed(windows_->Main()));
        windows_->Progress()->ShowProgress();
        QVERIFY(windows_->Progress()->isVisible());
        QVERIFY(!windows_->Progress()->isModal());
        const QPoint offset =
            windows_->Progress()->frameGeometry().center() - windows_->Main()->frameGeometry().center();
        // Up to 4 pixels of combined x and y offset is accepted, leaving room for rounding between
        // the two frames.
        QVERIFY2(offset.manhattanLength() <= 4,
                 qPrintable(QString("off by %1,%2").arg(offset.x()).arg(offset.y())));
        // The main window stays usable while it is shown.
        QVERIFY(QApplication::activeModalWidget() == nullptr);
        windows_->Progress()->close();
        windows_->Main()->close();
    }

    // A progress window of its own centres on the window it was given, which need not be a main
    // window.
    void centresOnTheWindowItWasGiven() {
        // The target is a plain QWidget at a known geometry, so the centring is measured against a
        // window that is not TW_Main.
        QWidget other;
        other.setGeometry(40, 50, 500, 300);
        other.show();
        QVERIFY(QTest::qWaitForWindowExposed(&other));
        TW_Progress progress;
        // CentreOn is called before ShowProgress, so the position is taken from other when the
        // window appears.
        progress.CentreOn(&other);
        progress.ShowProgress();
        const QPoint offset = progress.frameGeometry().center() - other.frameGeometry().center();
        QVERIFY2(offset.manhattanLength() <= 4,
                 qPrintable(QString("off by %1,%2").arg(offset.x()).arg(offset.y())));
        progress.close();
        other.close();
    }

    void closingHidesAndCallsGoOn() {
        windows_->Progress()->ShowProgress();
        windows_->Progress()->BeginProgress(4);
        // Closing the window only hides it: close() returns true, and AppWindows still hands back
        // the same object.
        QVERIFY(windows_->Progress()->close());
        QVERIFY(!windows_->Progress()->isVisible());
        QVERIFY(windows_->Progress() != nullptr);
        // The operation goes on after the user closed the window.
        windows_->Progress()->StepProgress(1);
        // Begin(4) and one step of 1 give 1/4, so the caption reaches 25% even while the window is
        // hidden.
        QCOMPARE(windows_->Progress()->findChild<QProgressBar*>("PB")->text(), QString("25%"));
        windows_->Progress()->ShowProgress();
        QVERIFY(windows_->Progress()->isVisible());
        windows_->Progress()->close();
    }

    // What the window shows while an operation runs, read from the operation's progress: the step
    // under way with the step's own bytes, and a bar over all the steps. The job reports as the
    // engine does and then waits until the window has been looked at.
    void showsTheRunningOperation_data() {
        // total and done drive the bar over all steps, while stepStart and stepTotal frame the
        // current step that the bytes label reports on.
        QTest::addColumn<quint64>("total");
        QTest::addColumn<quint64>("done");
        QTest::addColumn<int>("phase");
        QTest::addColumn<int>("step");
        QTest::addColumn<int>("steps");
        QTest::addColumn<quint64>("stepStart");
        QTest::addColumn<quint64>("stepTotal");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("doing");
        QTest::addColumn<QString>("bytes");
        // These are 2^30 and 2^40 bytes, the binary units used in the expected byte texts.
        const quint64 gib = 1073741824;
        const quint64 tib = 1099511627776;
        // 250 of 1000 bytes gives 25%; with only one step, the label shows just the phase, without
        // the step prefix.
        QTest::newRow("a quarter copied, the only step")
            << quint64(1000) << quint64(250) << int(quellmar::Phase::Copy) << 1 << 1 << quint64(0)
            << quint64(1000) << "25%"
            << "正在复制"
            << "250 B / 1000 B";
        // A 2 GiB split that reads back: copied, then half flushed. The bar's int range cannot
        // count bytes beyond 2 GiB: the bytes are scaled onto it.
        QTest::newRow("half of the second of three steps")
            << 6 * gib << 3 * gib << int(quellmar::Phase::Flush) << 2 << 3 << 2 * gib << 2 * gib << "50%"
            << "第 2 步，共 3 步：正在写入磁盘"
            << "1.0 GiB / 2.0 GiB";
        // done is one byte short of 15 TiB, so the bar shows 99%; within the step that is 5 TiB
        // less one byte, shown with one decimal as 5.0 TiB.
        QTest::newRow("all but a byte of the last step")
            << 15 * tib << 15 * tib - 1 << int(quellmar::Phase::ReadBack) << 3 << 3 << 10 * tib << 5 * tib
            << "99%"
            << "第 3 步，共 3 步：正在读回校验"
            << "5.0 TiB / 5.0 TiB";
        // Nothing is done yet, so the bytes read 0 B, and the rate and time left should show their
        // placeholders.
        QTest::newRow("nothing yet") << quint64(4096) << quint64(0) << int(quellmar::Phase::Copy) << 1 << 2
                                     << quint64(0) << quint64(2048) << "0%"
                                     << "第 1 步，共 2 步：正在复制"
                                     << "0 B / 2.0 KiB";
    }
    void showsTheRunningOperation() {
        QFETCH(quint64, total);
        QFETCH(quint64, done);
        QFETCH(int, phase);
        QFETCH(QString, caption);
        QFETCH(int, step);
        QFETCH(int, steps);
        QFETCH(quint64, stepStart);
        QFETCH(quint64, stepTotal);
        QFETCH(QString, doing);
        QFETCH(QString, bytes);
        quellmar::OperationRunner& runner = windows_->Main()->Runner();
        QString seenDoing;
        auto* bar = windows_->Progress()->findChild<QProgressBar*>("PB");
        auto* cancel = windows_->Progress()->findChild<QPushButton*>("B_CANCEL");
        // mutex, wake and looked form a handshake: the job blocks until the window has been read,
        // so every reading is taken while the operation is still under way.
        std::mutex mutex;
        std::condition_variable wake;
        bool looked = false;
        QString seenCaption;
        QString seenBytes;
        QString seenRate;
        QString seenLeft;
        bool seenShown = false;
        bool seenEnabled = false;
        bool seenWaiting = false;
        QTimer::singleShot(0, [&] {
            // Lets the job end however the checks below come out.
            const auto release = qScopeGuard([&] {
                {
                    const std::lock_guard<std::mutex> lock(mutex);
                    looked = true;
                }
                wake.notify_all();
            });
            // Polls for up to 5 seconds until the bytes label shows the expected text, which means
            // the job's Advance has reached the window.
            QTRY_COMPARE_WITH_TIMEOUT(windows_->Progress()->findChild<QLabel*>("L_BYTES")->text(), bytes,
                                      5000);
            seenDoing = windows_->Progress()->findChild<QLabel*>("Label1")->text();
            seenCaption = bar->text();
            seenShown = windows_->Progress()->isVisible();
            seenEnabled = cancel->isEnabled();
            // A rate once a quarter of a second has passed, and the time left from it.
            QTest::qWait(300);
            // Refresh runs after the 300 ms wait, so the rate and time-left labels are read once
            // they have been worked out again.
            windows_->Progress()->Refresh();
            seenRate = windows_->Progress()->findChild<QLabel*>("L_RATE")->text();
            seenLeft = windows_->Progress()->findChild<QLabel*>("L_LEFT")->text();
            // Running() is still true here because the job is blocked on looked until the guard
            // releases it.
            seenWaiting = runner.Running();
        });
        const int result = runner.Run([&] {
            runner.Progress().Begin(total);
            runner.Progress().SetStep(
                {static_cast<quellmar::Phase>(phase), step, steps, stepStart, stepTotal});
            runner.Progress().Advance(done);
            std::unique_lock<std::mutex> lock(mutex);
            // The predicate covers spurious wakeups, and the 30-second limit ends the wait even if
            // looked is never set.
            wake.wait_for(lock, std::chrono::seconds(30), [&] { return looked; });
            return 7;
        });
        // Run hands back the job's own return value, so a result of 7 shows the job ran to its
        // end.
        QCOMPARE(result, 7);
        QVERIFY(seenShown);
        QVERIFY(seenEnabled);
        QVERIFY(seenWaiting);
        QCOMPARE(seenCaption, caption);
        QCOMPARE(seenDoing, doing);
        // With bytes done, only the format is checked, since the exact rate depends on timing;
        // time left must be minutes:seconds, with an optional third field.
        if (done > 0) {
            QVERIFY2(QRegularExpression("^速度 [0-9.]+ [KMGTP]?i?B/s$").match(seenRate).hasMatch(),
                     qPrintable(seenRate));
            QVERIFY2(QRegularExpression("^剩余 [0-9]+:[0-5][0-9](:[0-5][0-9])?$").match(seenLeft).hasMatch(),
                     qPrintable(seenLeft));
        } else {
            QCOMPARE(seenRate, QString("速度 --"));
            QCOMPARE(seenLeft, QString("剩余 --:--"));
        }
        windows_->Progress()->close();
    }

    // 取消 asks the running job to stop, once: the button is disabled after the click.
    void cancelAsksTheJobToStop_data() {
        // When escape is true, Esc is sent to the window instead of clicking the button.
        QTest::addColumn<bool>("escape");
        QTest::newRow("the button") << false;
        QTest::newRow("Esc on the window") << true;
    }
    void cancelAsksTheJobToStop() {
        QFETCH(bool, escape);
        quellmar::OperationRunner& runner = windows_->Main()->Runner();
        auto* cancel = windows_->Progress()->findChild<QPushButton*>("B_CANCEL");
        bool enabledAfter = true;
        QString left;
        QTimer::singleShot(0, [&] {
            // Waits until the window is up and the job has called Begin, so the cancel reaches a
            // job that is running.
            QTRY_VERIFY(windows_->Progress()->isVisible() && runner.Progress().Read().begun);
            if (escape) {
                QTest::keyClick(windows_->Progress(), Qt::Key_Escape);
            } else {
                QTest::mouseClick(cancel, Qt::LeftButton);
            }
            // Both readings come straight after the click: the button is already disabled, and the
            // time-left label shows the cancelling text.
            enabledAfter = cancel->isEnabled();
            left = windows_->Progress()->findChild<QLabel*>("L_LEFT")->text();
        });
        const int result = runner.Run([&] {
            runner.Progress().Begin(100);
            // Polls for at most 3000 × 10 ms, about 30 s, and stops as soon as the cancel request
            // is seen.
            for (int i = 0; i < 3000 && !runner.CancelRequested(); ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            // The job turns the request into ERR_CANCELLED, and Run returns that value.
            return runner.CancelRequested() ? quellmar::ERR_CANCELLED : 0;
        });
        QCOMPARE(result, quellmar::ERR_CANCELLED);
        QVERIFY(!enabledAfter);
        QCOMPARE(left, QString("正在取消..."));
        windows_->Progress()->close();
        // The next operation can be cancelled again.
        QTimer::singleShot(0, [&] { enabledAfter = cancel->isEnabled(); });
        QCOMPARE(runner.Run([] {
            // The 50 ms sleep keeps the job running long enough for the queued check to see the
            // button while this run is under way.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            return 0;
        }),
                 0);
        QVERIFY(enabledAfter);
        windows_->Progress()->close();
    }

private:
    // init rebuilds this for each test, and cleanup resets it before the visibility check.
    std::unique_ptr<quellmar::AppWindows> windows_;
};

QUELLMAR_WINDOW_TEST_MAIN(TestProgress)
#include "tst_progress.moc"
