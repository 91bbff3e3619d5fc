// Operations while they run on the worker: the progress window following them (bar, phase and
// bytes, rate, 取消), the status bar's way back to it once closed, cancelling them (取消, or Esc on
// any of the program's windows: the folder exactly as before, no delete question), leaving
// the program during one (Exit, the toolbar's Exit, closing the main window: OK, Cancel, a question
// that cannot be asked, an operation that ends while the question is open), and keys typed during
// one that must not answer the delete question that follows it.
#include "pagetest.h"
#include "windowtest.h"

#include "engine/ops/cfgfileop.h"
#include "engine/text/messages.h"
#include "gui/TW_Main.h"
#include "gui/TW_Progress.h"
#include "gui/dialogs.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QQueue>
#include <QScopeGuard>
#include <QTabWidget>
#include <QToolButton>

#include <functional>
#include <memory>

namespace {

using namespace quellmar::test;
using quellmar::Dialogs;
using quellmar::Phase;
using Kind = Dialogs::Kind;
using Records = QList<Dialogs::Record>;

const QString kCancelled = "操作已取消";
const QString kAskQuit = "正在进行分割或合并，是否取消并退出？";
const QString kAskReplace = "目标文件夹中已有同名的单元文件，是否替换？";
const QString kAskDeleteSource = "文件分割成功!是否删除源文件！";

Dialogs::Record Msg(const QString& text) {
    return {Kind::Message, text, QString()};
}

Dialogs::Record Ask(const QString& text) {
    return {Kind::Question, text, QString()};
}

QString Text(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QLabel* ProgressLabel(TW_Main* main, const char* name) {
    return main->ProgressWindow()->findChild<QLabel*>(name);
}

QPushButton* CancelButton(TW_Main* main) {
    return main->ProgressWindow()->findChild<QPushButton*>("B_CANCEL");
}

// Answers the real message boxes that show while it lives, one action each in turn (a box
// beyond them is cancelled), noting their texts: a box too many is seen, not left waiting.
class BoxAnswerer : public QObject {
public:
    using Action = std::function<void(QMessageBox*)>;
    explicit BoxAnswerer(const QList<Action>& actions) {
        for (const Action& action : actions) {
            actions_.enqueue(action);
        }
        connect(&timer_, &QTimer::timeout, this, &BoxAnswerer::Poll);
        timer_.start(10);
    }

    QStringList texts;

private:
    void Poll() {
        // Modal, or beside the progress window and modal only to the window that asked.
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (box == nullptr && window->isVisible()) {
                box = qobject_cast<QMessageBox*>(window);
            }
        }
        if (box == nullptr || !box->isVisible() || box == current_) {
            return;
        }
        current_ = box;
        texts.append(box->text());
        const Action act = actions_.isEmpty() ? Action([](QMessageBox* b) {
            b->button(QMessageBox::Cancel) != nullptr ? b->button(QMessageBox::Cancel)->click()
                                                      : b->button(QMessageBox::Ok)->click();
        })
                                              : actions_.dequeue();
        act(box);
    }

    QQueue<Action> actions_;
    QPointer<QMessageBox> current_;
    QTimer timer_;
};

} // namespace

class TestOperations : public PageTest {
    Q_OBJECT

private slots:
    void init() { OpenWindows(0); }
    void cleanup() { CloseWindows(); }

    // ---- the progress window ----

    // The window shows what the held worker reported, moves on with it through the phases of a
    // verified split, and 取消 can be clicked once.
    void theProgressWindowFollowsTheOperation() {
        const QString source = temp_->WriteFile("a.bin", 300000);
        const QString out = temp_->MakeDir("out");
        FillSplit(source, out, true);
        const auto before = FolderPicture(temp_->Path());
        progress_->HoldAt(Phase::Copy, 102400);
        struct Seen {
            QString bytes;
            QString caption;
            QString rate;
            bool shown = false;
            bool cancelEnabled = false;
        };
        Seen copying;
        Seen reading;
        QString expectedCopying;
        QString expectedReading;
        QString percentCopying;
        QString percentReading;
        bool enabledAfterClick = true;
        QString leftAfterClick;
        WhenHeld act(*progress_, [&] {
            const Report at = progress_->HeldAt();
            Seen& seen = at.phase == Phase::Copy ? copying : reading;
            QString& expected = at.phase == Phase::Copy ? expectedCopying : expectedReading;
            // Three steps: the copy of the source's 300000 bytes, then the flush and the read-back
            // of the members, headers included, each with the same bytes of its own.
            const std::uint64_t members = (at.total - 300000) / 2;
            expected =
                at.phase == Phase::Copy
                    ? "第 1 步，共 3 步：正在复制|" + Text(quellmar::msg::BytesOfTotal(at.done, 300000))
                    : "第 3 步，共 3 步：正在读回校验|" +
                          Text(quellmar::msg::BytesOfTotal(at.done - 300000 - members, members));
            (at.phase == Phase::Copy ? percentCopying : percentReading) =
                QString::number(at.done * 100 / at.total) + "%";
            // The window reads the progress four times a second.
            QTRY_COMPARE_WITH_TIMEOUT(ProgressLabel(Main(), "Label1")->text() + "|" +
                                          ProgressLabel(Main(), "L_BYTES")->text(),
                                      expected, 2000);
            seen.bytes =
                ProgressLabel(Main(), "Label1")->text() + "|" + ProgressLabel(Main(), "L_BYTES")->text();
            seen.caption = windows_->Progress()->findChild<QProgressBar*>("PB")->text();
            seen.shown = windows_->Progress()->isVisible();
            seen.cancelEnabled = CancelButton(Main())->isEnabled();
            if (at.phase == Phase::Copy) {
                // Next: the read-back, once it has read something (before that, its rate is not
                // known).
                progress_->HoldWhen([](const Report& r) {
                    return r.what == Report::What::Advance && r.phase == Phase::ReadBack;
                });
                return;
            }
            QTRY_VERIFY_WITH_TIMEOUT(ProgressLabel(Main(), "L_RATE")->text() != "速度 --", 2000);
            seen.rate = ProgressLabel(Main(), "L_RATE")->text();
            QTest::mouseClick(CancelButton(Main()), Qt::LeftButton);
            enabledAfterClick = CancelButton(Main())->isEnabled();
            leftAfterClick = ProgressLabel(Main(), "L_LEFT")->text();
        });
        Click("B_SPLIT");
        QCOMPARE(act.Count(), 2);
        QCOMPARE(copying.bytes, expectedCopying);
        QVERIFY(copying.shown);
        QVERIFY(copying.cancelEnabled);
        QCOMPARE(copying.caption, percentCopying);
        QCOMPARE(reading.bytes, expectedReading);
        QVERIFY(reading.bytes.startsWith("第 3 步，共 3 步：正在读回校验|"));
        QVERIFY(reading.cancelEnabled);
        QCOMPARE(reading.caption, percentReading);
        // The bar moved on, and 100 KiB copied are not the whole work of a verified split (copy,
        // flush and read-back).
        QVERIFY(copying.caption.chopped(1).toInt() < reading.caption.chopped(1).toInt());
        QVERIFY(copying.caption.chopped(1).toInt() < 34);
        QVERIFY2(reading.rate.startsWith("速度 ") && reading.rate.endsWith("/s"), qPrintable(reading.rate));
        QVERIFY(!enabledAfterClick);
        QCOMPARE(leftAfterClick, QString("正在取消..."));
        // Cancelled during the read-back: undone like any failure, and no question.
        QCOMPARE(Dialogs::TakeRecords(), Records{Msg(kCancelled)});
        QCOMPARE(PictureDifferences(before, FolderPicture(temp_->Path())), QString());
        QVERIFY(!windows_->Progress()->isVisible());
    }

    // Closing the progress window from its title bar hides it; the operation goes on and its
    // result stands.
    void closingTheProgressWindowLetsTheOperationGoOn() {
        const QString source = temp_->WriteFile("a.bin", 300000);
        const QString out = temp_->MakeDir("out");
        FillSplit(source, out, false);
        progress_->HoldAt(Phase::Copy, 1);
        bool hidden = false;
        WhenHeld act(*progress_, [&] {
            QVERIFY(windows_->Progress()->isVisible());
            windows_->Progress()->close();
            hidden = !windows_->Progress()->isVisible();
        });
        Click("B_SPLIT");
        QVERIFY(act.Done());
        QVERIFY(hidden);
        QCOMPARE(Dialogs::TakeRecords(), Records{});
        QCOMPARE(QDir(out).entryList(QDir::Files),
                 (QStringList{"a.bin.fs00", "a.bin.fs01", "a.bin.fs02", "a.bin.sha256"}));
    }

    // With the progress window closed, the main window's status bar shows how far the run is,
    // and a click on it brings the progress window back; once the run ends, the line goes.
    void theStatusBarLeadsBackToAClosedProgressWindow() {
        const QString source = temp_->WriteFile("a.bin", 300000);
        const QString out = temp_->MakeDir("out");
        FillSplit(source, out, false);
        progress_->HoldAt(Phase::Copy, 102400);
        auto* status = Find<QPushButton>("StatusProgress");
        QString shownWhileClosed;
        bool backAfterClick = false;
        WhenHeld act(*progress_, [&] {
            windows_->Progress()->close();
            QVERIFY(!windows_->Progress()->isVisible());
            // The window reads the progress four times a second.
            QTRY_VERIFY_WITH_TIMEOUT(status->isVisible() && status->text().contains("正在复制"), 2000);
            shownWhileClosed = status->text();
            QVERIFY(windows_->Main()->isEnabled());
            QTest::mouseClick(status, Qt::LeftButton);
            backAfterClick = windows_->Progress()->isVisible();
        });
        Click("B_SPLIT");
        QVERIFY(act.Done());
        QVERIFY2(shownWhileClosed.startsWith("进度 ") && shownWhileClosed.contains("%："),
                 qPrintable(shownWhileClosed));
        QVERIFY(backAfterClick);
        QCOMPARE(Dialogs::TakeRecords(), Records{});
        QTRY_VERIFY(!status->isVisible());
        QCOMPARE(QDir(out).entryList(QDir::Files),
                 (QStringList{"a.bin.fs00", "a.bin.fs01", "a.bin.fs02", "a.bin.sha256"}));
    }

    // ---- cancel ----

    // Esc with the main window active stops the run too: at once while the progress window
    // shows; when the user had closed it, the first Esc brings it back and the second stops.
    void escapeOnTheMainWindowStopsTheRun_data() {
        QTest::addColumn<bool>("progressClosed");
        QTest::newRow("the progress window shows") << false;
        QTest::newRow("the progress window was closed") << true;
    }
    void escapeOnTheMainWindowStopsTheRun() {
        QFETCH(bool, progressClosed);
        const QString source = temp_->WriteFile("a.bin", 300000);
        const QString out = temp_->MakeDir("out");
        FillSplit(source, out, true);
        const auto before = FolderPicture(temp_->Path());
        progress_->HoldAt(Phase::Copy, 1);
        bool backAfterFirst = false;
        bool cancelledAfterFirst = true;
        WhenHeld act(*progress_, [&] {
            if (progressClosed) {
                windows_->Progress()->close();
            }
            windows_->Main()->activateWindow();
            QTRY_VERIFY(windows_->Main()->isActiveWindow());
            QWidget* focused =
                QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : windows_->Main();
            QVERIFY(focused->window() == windows_->Main());
            QTest::keyClick(focused, Qt::Key_Escape);
            if (!progressClosed) {
                return;
            }
            backAfterFirst = windows_->Progress()->isVisible();
            cancelledAfterFirst = windows_->Main()->Runner().CancelRequested();
            windows_->Main()->activateWindow();
            QTRY_VERIFY(windows_->Main()->isActiveWindow());
            QTest::keyClick(windows_->Main(), Qt::Key_Escape);
        });
        Click("B_SPLIT");
        QVERIFY(act.Done());
        if (progressClosed) {
            QVERIFY(backAfterFirst);
            QVERIFY(!cancelledAfterFirst);
        }
        QCOMPARE(Dialogs::TakeRecords(), Records{Msg(kCancelled)});
        QCOMPARE(PictureDifferences(before, FolderPicture(temp_->Path())), QString());
        QVERIFY(!windows_->Progress()->isVisible());
    }

    // 取消 (or Esc on the progress window) while the worker is held: the operation is undone as a
    // failure is, the page says so, no delete question follows, and every file below the folder,
    // hidden ones included, is byte for byte as it was.
    void cancelUndoesTheOperation_data() {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<bool>("escape");
        QTest::newRow("a split") << "split" << false;
        QTest::newRow("a split, Esc on the progress window") << "split" << true;
        QTest::newRow("a split over an older set") << "split over" << false;
        QTest::newRow("a join over an existing file") << "join over" << false;
    }
    void cancelUndoesTheOperation() {
        QFETCH(QString, operation);
        QFETCH(bool, escape);
        const QString source = temp_->WriteFile("a.bin", 300000);
        const QString out = temp_->MakeDir("out");
        Records expected;
        if (operation == "join over") {
            quellmar::TCFGFILEOP op;
            QCOMPARE(
                op.Tarvosk(QFile::encodeName(source).constData(), QFile::encodeName(out).constData(), 102400),
                0);
            QVERIFY(WriteAll(out + "/a.bin", "the file that was there"));
            Dialogs::QueueAnswer(true);
            expected.append(Ask("目标文件已存在，是否替换？"));
            Find<QTabWidget>("suiPageControl1")->setCurrentIndex(1);
            Find<QLineEdit>("E_H_FILEDIR")->setText(out + "/a.bin.fs01");
            Find<QLineEdit>("E_H_SAVEDIR")->setText(out + "/a.bin");
            Find<QCheckBox>("CB_H_DEL")->setChecked(true);
        } else {
            if (operation == "split over") {
                for (int i = 0; i < 4; ++i) {
                    QVERIFY(WriteAll(out + "/a.bin.fs0" + QString::number(i),
                                     "older member " + QByteArray::number(i)));
                }
                QVERIFY(WriteAll(out + "/a.bin.sha256", "older checksum\n"));
                Dialogs::QueueAnswer(true);
                expected.append(Ask(kAskReplace));
            }
            FillSplit(source, out, true);
        }
        expected.append(Msg(kCancelled));
        const auto before = FolderPicture(temp_->Path());
        progress_->HoldAt(Phase::Copy, 1);
        WhenHeld act(*progress_, [&] {
            if (escape) {
                QTest::keyClick(windows_->Progress(), Qt::Key_Escape);
            } else {
                QTest::mouseClick(CancelButton(Main()), Qt::LeftButton);
            }
        });
        Click(operation == "join over" ? "B_ADD" : "B_SPLIT");
        QVERIFY(act.Done());
        QCOMPARE(Dialogs::TakeRecords(), expected);
        QCOMPARE(PictureDifferences(before, FolderPicture(temp_->Path())), QString());
        QVERIFY(!windows_->Progress()->isVisible());
        QCOMPARE(CommandsNot(true), QStringList());
    }

    // ---- leaving the program during an operation ----

    // Exit, the toolbar's Exit or closing the main window while a split that is to delete its
    // source runs: the user is asked. OK cancels, ends the program once the split is undone and
    // asks nothing more; Cancel, or a question that cannot be asked, goes on, and the delete
    // question that follows is the user's to answer.
    void leavingDuringAnOperation_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<int>("answer"); // 1 OK, 0 Cancel, -1 the question cannot be asked
        for (const char* command : {"N4", "ToolButton1", "close"}) {
            QTest::addRow("%s, OK", command) << command << 1;
            QTest::addRow("%s, Cancel", command) << command << 0;
            QTest::addRow("%s, unanswerable", command) << command << -1;
        }
    }
    void leavingDuringAnOperation() {
        QFETCH(QString, command);
        QFETCH(int, answer);
        const QString source = temp_->WriteFile("a.bin", 300000);
        const QByteArray original = ReadAll(source);
        const QString out = temp_->MakeDir("out");
        FillSplit(source, out, true);
        const auto before = FolderPicture(temp_->Path());
        if (answer >= 0) {
            Dialogs::QueueAnswer(answer == 1);
        }
        progress_->HoldAt(Phase::Copy, 1);
        bool cancelAskedWhileHeld = false;
        WhenHeld act(*progress_, [&] {
            if (command == "N4") {
                Find<QAction>("N4")->trigger();
            } else if (command == "ToolButton1") {
                QTest::mouseClick(windows_->Main()->findChild<QToolButton*>("ToolButton1"), Qt::LeftButton);
            } else {
                windows_->Main()->close();
            }
            cancelAskedWhileHeld = windows_->Main()->Runner().CancelRequested();
            // Whatever the answer, the window stays until the operation has ended.
            QVERIFY(windows_->Main()->isVisible());
        });
        Click("B_SPLIT");
        QVERIFY(act.Done());
        QCOMPARE(cancelAskedWhileHeld, answer == 1);
        if (answer == 1) {
            QCOMPARE(Dialogs::TakeRecords(), Records{Ask(kAskQuit)});
            QTRY_VERIFY(!windows_->Main()->isVisible());
            QCOMPARE(PictureDifferences(before, FolderPicture(temp_->Path())), QString());
            return;
        }
        // The split went on; the delete question came, and was not answered with OK.
        QCOMPARE(Dialogs::TakeRecords(), (Records{Ask(kAskQuit), Ask(kAskDeleteSource)}));
        QTest::qWait(50);
        QVERIFY(windows_->Main()->isVisible());
        QVERIFY(ReadAll(source) == original);
        QCOMPARE(QDir(out).entryList(QDir::Files),
                 (QStringList{"a.bin.fs00", "a.bin.fs01", "a.bin.fs02", "a.bin.sha256"}));
        // Nothing of the cancelled quit lingers: a later close just closes.
        windows_->Main()->close();
        QVERIFY(!windows_->Main()->isVisible());
        QCOMPARE(Dialogs::TakeRecords(), Records{});
    }

    // The real question, answered OK only after the operation has ended: the answer still
    // decides. The program ends, the finished split stands, and no delete question follows.
    void theAnswerDecidesWhenTheOperationEndsMeanwhile() {
        const QString source = temp_->WriteFile("a.bin", 300000);
        const QByteArray original = ReadAll(source);
        const QString out = temp_->MakeDir("out");
        FillSplit(source, out, true);
        dialogs_.reset();
        progress_->HoldAt(Phase::Copy, 1);
        SeenBox seen;
        bool endedBeforeOk = false;
        BoxAnswerer answerer({[&](QMessageBox* box) {
            const auto answer = qScopeGuard([box] { box->button(QMessageBox::Ok)->click(); });
            seen = Inspect(box);
            progress_->Release();
            QTRY_VERIFY(progress_->Ended());
            endedBeforeOk = progress_->Ended();
        }});
        WhenHeld act(*progress_, [this] {
            QTest::mouseClick(windows_->Main()->findChild<QToolButton*>("ToolButton1"), Qt::LeftButton);
        });
        Click("B_SPLIT");
        QVERIFY(act.Done());
        QCOMPARE(answerer.texts, QStringList{kAskQuit});
        QCOMPARE(seen.defaultButton, ButtonName(QMessageBox::Cancel));
        QVERIFY(endedBeforeOk);
        QTRY_VERIFY(!windows_->Main()->isVisible());
        QCOMPARE(answerer.texts, QStringList{kAskQuit});
        QVERIFY(ReadAll(source) == original);
        QCOMPARE(QDir(out).entryList(QDir::Files),
                 (QStringList{"a.bin.fs00", "a.bin.fs01", "a.bin.fs02", "a.bin.sha256"}));
    }

    // ---- keys typed during an operation ----

    // A Return typed while the split runs, and one waiting in the queue when the delete question
    // comes up, do not answer it: the real question is still open after them, Cancel its default,
    // and a Return given to it then keeps the source.
    void aReturnDuringTheOperationLeavesTheFilesInPlace() {
        const QString source = temp_->WriteFile("a.bin", 300000);
        const QByteArray original = ReadAll(source);
        const QString out = temp_->MakeDir("out");
        FillSplit(source, out, true);
        dialogs_.reset();
        progress_->HoldAt(Phase::Copy, 1);
        WhenHeld typed(*progress_, [this] {
            QWidget* focus = QApplication::focusWidget();
            QTest::keyClick(focus != nullptr ? focus : windows_->Main(), Qt::Key_Return);
            QTest::keyClick(windows_->Progress(), Qt::Key_Return);
        });
        // Queued as the worker finishes, before the page asks.
        WaitingKey waiting(Qt::Key_Return);
        connect(&windows_->Main()->Runner(), &quellmar::OperationRunner::finished, &waiting,
                [&waiting] { waiting.Post(); });
        SeenBox seen;
        bool openAfterTheKeys = false;
        bool waitingKeyTaken = false;
        ModalHelper helper([&](QWidget* modal) {
            QTest::qWait(100);
            seen = Inspect(modal);
            openAfterTheKeys = modal->isVisible();
            waitingKeyTaken = waiting.Taken();
            if (openAfterTheKeys) {
                QTest::keyClick(modal, Qt::Key_Return);
            }
        });
        Click("B_SPLIT");
        QVERIFY(typed.Done());
        QVERIFY(helper.Done());
        QVERIFY(!helper.TimedOut());
        QCOMPARE(seen.text, kAskDeleteSource);
        QVERIFY(waitingKeyTaken);
        QVERIFY(!waiting.Reached());
        QVERIFY(openAfterTheKeys);
        QCOMPARE(seen.defaultButton, ButtonName(QMessageBox::Cancel));
        // The Return given to the question took its default, Cancel: the source stays.
        QVERIFY(ReadAll(source) == original);
        QCOMPARE(QDir(out).entryList(QDir::Files),
                 (QStringList{"a.bin.fs00", "a.bin.fs01", "a.bin.fs02", "a.bin.sha256"}));
    }

private:
    // The split page filled: the source chosen, the destination typed, units of 100 KB, the
    // delete box as asked.
    void FillSplit(const QString& source, const QString& destDir, bool deleteAfter) {
        Dialogs::QueueFiles({source});
        Click("B_F_OPEN");
        Find<QLineEdit>("E_F_SAVEDIR")->setText(destDir);
        QVERIFY(ChooseSize(" 100 KB"));
        Find<QCheckBox>("CB_SPLIT_DEL")->setChecked(deleteAfter);
        Dialogs::TakeRecords();
    }
};

QUELLMAR_WINDOW_TEST_MAIN(TestOperations)
#include "tst_operations.moc"
