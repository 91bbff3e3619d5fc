// The progress window: its bar and percentage through begin/step/end, its bounds, the
// synchronous repaint the copy loops rely on, and how it shows and closes.
#include "windowtest.h"

#include "windows/TW_Main.h"
#include "windows/TW_Progress.h"
#include "windows/globals.h"
#include "app/startup.h"

#include <QLabel>
#include <QProgressBar>

#include <climits>
#include <memory>

namespace {

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
public:
    // Installs this object as an event filter on the widget, so every event the widget receives
    // passes through eventFilter first and paints can be counted without subclassing the widget.
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject* /*watched*/, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            ++paints;
        }
        // Returning false lets the paint event go on to the widget, so counting never stops the
        // bar from being drawn.
        return false;
    }
};

// One call on the progress interface: 'B' begin, 'S' step, 'E' end, with its argument.
struct Call {
    char op;
    qint64 n;
};

} // namespace

// Registers QList<Call> with the meta-type system so that it can be used as a QTest data column in
// barFollowsTheCalls_data.
Q_DECLARE_METATYPE(QList<Call>)

class TestProgress : public QObject {
    Q_OBJECT

private slots:
    // A fresh set of windows for each test, so that the bar position, MaxPos and visibility left
    // by one test never carry over into the next.
    void init() { windows_ = std::make_unique<quellmar::AppWindows>(); }
    void cleanup() {
        windows_.reset();
        // Checked after the windows are destroyed, so a window a test left open shows up as a
        // failure here.
        QUELLMAR_VERIFY_NO_VISIBLE_WINDOWS();
    }

    // The state before any begin/step/end call: the bar shows 50%, and a minimum size equal to the
    // maximum size means the window cannot be resized.
    void designedState() {
        auto* bar = W_Progress->findChild<QProgressBar*>("PB");
        QCOMPARE(bar->text(), QString("50%"));
        QCOMPARE(W_Progress->findChild<QLabel*>("Label1")->text(), QString("正在操作,请等待..."));
        QVERIFY(W_Progress->windowTitle().isEmpty());
        QVERIFY(W_Progress->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        QVERIFY(W_Progress->isWindow());
        QCOMPARE(W_Progress->minimumSize(), W_Progress->maximumSize());
        QVERIFY(!W_Progress->isVisible());
    }

    // After each call: the position, the caption the bar shows, and MaxPos.
    void barFollowsTheCalls_data() {
        QTest::addColumn<QList<Call>>("calls");
        QTest::addColumn<QStringList>("captions");
        QTest::addColumn<QList<int>>("positions");
        QTest::addColumn<int>("maxPos");

        // Trace: begin 3 sets MaxPos 3; each step of 1 gives 1/3 = 33%, 2/3 = 66% (not 67%), then
        // 3/3 = 100%.
        QTest::newRow("three steps of three")
            << QList<Call>{{'B', 3}, {'S', 1}, {'S', 1}, {'S', 1}} << QStringList{"0%", "33%", "66%", "100%"}
            << QList<int>{0, 1, 2, 3} << 3;
        QTest::newRow("a step at the end changes nothing")
            << QList<Call>{{'B', 2}, {'S', 1}, {'S', 1}, {'S', 1}} << QStringList{"0%", "50%", "100%", "100%"}
            << QList<int>{0, 1, 2, 2} << 2;
        QTest::newRow("a long step stops at the end")
            << QList<Call>{{'B', 4}, {'S', 3}, {'S', 3}} << QStringList{"0%", "75%", "100%"}
            << QList<int>{0, 3, 4} << 4;
        QTest::newRow("end after fewer steps jumps to 100%")
            << QList<Call>{{'B', 10}, {'S', 1}, {'E', 0}} << QStringList{"0%", "10%", "100%"}
            << QList<int>{0, 1, 10} << 10;
        // 1/7 is 14.28 and shows 14%; the step of 4 moves to 5, and 5/7 is 71.4, which shows 71%.
        QTest::newRow("percentages are cut, not rounded")
            << QList<Call>{{'B', 7}, {'S', 1}, {'S', 4}} << QStringList{"0%", "14%", "71%"}
            << QList<int>{0, 1, 5} << 7;
        // With a total of 0, MaxPos stays 0, so the step cannot move the position and the caption
        // stays 0% instead of dividing by zero.
        QTest::newRow("an empty operation shows 0%")
            << QList<Call>{{'B', 0}, {'S', 1}, {'E', 0}} << QStringList{"0%", "0%", "0%"}
            << QList<int>{0, 0, 0} << 0;
        QTest::newRow("a new operation starts again at 0")
            << QList<Call>{{'B', 2}, {'E', 0}, {'B', 5}, {'S', 1}} << QStringList{"0%", "100%", "0%", "20%"}
            << QList<int>{0, 2, 0, 1} << 5;
        // 2^40 does not fit in an int, so MaxPos becomes INT_MAX; a step of INT_MAX-1 is one short
        // of the end and shows 99%, and end moves to INT_MAX.
        QTest::newRow("a total beyond int is clamped")
            << QList<Call>{{'B', qint64{1} << 40}, {'S', INT_MAX - 1}, {'E', 0}}
            << QStringList{"0%", "99%", "100%"} << QList<int>{0, INT_MAX - 1, INT_MAX} << INT_MAX;
        // A total of -5 sets MaxPos to 0, the same as an empty operation.
        QTest::newRow("a negative total counts as none")
            << QList<Call>{{'B', -5}, {'S', 1}} << QStringList{"0%", "0%"} << QList<int>{0, 0} << 0;
    }
    // Each row runs its calls in order and checks the position and caption after every call, plus
    // the bound Position() <= MaxPos.
    void barFollowsTheCalls() {
        QFETCH(QList<Call>, calls);
        QFETCH(QStringList, captions);
        QFETCH(QList<int>, positions);
        QFETCH(int, maxPos);
        auto* bar = W_Progress->findChild<QProgressBar*>("PB");
        for (qsizetype i = 0; i < calls.size(); ++i) {
            switch (calls[i].op) {
            case 'B':
                W_Progress->BeginProgress(calls[i].n);
                break;
            case 'S':
                W_Progress->StepProgress(calls[i].n);
                break;
            // Any op other than 'B' or 'S' is taken as end; the rows use 'E' for it.
            default:
                W_Progress->EndProgress();
                break;
            }
            QCOMPARE(W_Progress->Position(), positions[i]);
            QCOMPARE(bar->text(), captions[i]);
            QVERIFY(W_Progress->Position() <= W_Progress->MaxPos);
        }
        QCOMPARE(W_Progress->MaxPos, maxPos);
        // Max() and MaxPos must agree after the last call.
        QCOMPARE(W_Progress->Max(), maxPos);
    }

    // The engine steps the bar between blocking reads: the bar must be painted during the
    // call, not when the event loop next runs.
    void stepsPaintTheBarAtOnce() {
        // The window is shown and exposed first, because a hidden widget receives no paint events
        // to count.
        W_Progress->ShowProgress();
        QVERIFY(QTest::qWaitForWindowExposed(W_Progress));
        auto* bar = W_Progress->findChild<QProgressBar*>("PB");
        PaintCounter counter(bar);
        W_Progress->BeginProgress(3);
        // Paint counts are taken as baselines after each call, so paints from showing the window
        // are not counted.
        const int afterBegin = counter.paints;
        W_Progress->StepProgress(1);
        // No event loop runs between these lines, so a higher count proves StepProgress painted
        // the bar synchronously.
        QVERIFY(counter.paints > afterBegin);
        const int afterStep = counter.paints;
        W_Progress->EndProgress();
        QVERIFY(counter.paints > afterStep);
        W_Progress->close();
    }

    void showsOnTopCentredOnTheMainWindow() {
        W_Main->show();
        QVERIFY(QTest::qWaitForWindowExposed(W_Main));
        W_Progress->ShowProgress();
        QVERIFY(W_Progress->isVisible());
        QVERIFY(!W_Progress->isModal());
        // Compares frame centres, with a tolerance of 4 pixels in Manhattan distance for rounding.
        const QPoint offset = W_Progress->frameGeometry().center() - W_Main->frameGeometry().center();
        QVERIFY2(offset.manhattanLength() <= 4,
                 qPrintable(QString("off by %1,%2").arg(offset.x()).arg(offset.y())));
        // The main window stays usable while it is shown.
        QVERIFY(QApplication::activeModalWidget() == nullptr);
        W_Progress->close();
        W_Main->close();
    }

    void closingHidesAndCallsGoOn() {
        W_Progress->ShowProgress();
        W_Progress->BeginProgress(4);
        // close() returns true when the close is accepted; the window object stays, only hidden.
        QVERIFY(W_Progress->close());
        QVERIFY(!W_Progress->isVisible());
        QVERIFY(W_Progress != nullptr);
        // The operation goes on after the user closed the window.
        W_Progress->StepProgress(1);
        // 1 of 4 gives 25% while the window is hidden.
        QCOMPARE(W_Progress->findChild<QProgressBar*>("PB")->text(), QString("25%"));
        W_Progress->ShowProgress();
        QVERIFY(W_Progress->isVisible());
        W_Progress->close();
    }

    void pumpEventsRunsPendingEvents() {
        bool ran = false;
        // A queued call runs only when the event loop processes events, so it has not run yet on
        // the next line.
        QMetaObject::invokeMethod(
            W_Progress, [&ran] { ran = true; }, Qt::QueuedConnection);
        QVERIFY(!ran);
        // PumpEvents must process the pending queued call before it returns.
        W_Progress->PumpEvents();
        QVERIFY(ran);
    }

private:
    std::unique_ptr<quellmar::AppWindows> windows_;
};

QUELLMAR_WINDOW_TEST_MAIN(TestProgress)
#include "tst_progress.moc"
