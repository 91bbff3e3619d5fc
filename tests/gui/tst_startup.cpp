// Start-up and the application object: the windows exist in the order given, the progress
// window is wired to the file operations, closing the main window ends the program, an interrupt
// undoes a running operation and ends the program, and an exception escaping a handler or the
// start-up is shown while the program goes on.
#include "pagetest.h"
#include "windowtest.h"

#include "app/startup.h"
#include "engine/platform/sysfile.h"
#include "gui/TF_About.h"
#include "gui/TW_Main.h"
#include "gui/TW_Progress.h"
#include "gui/TfrmDir.h"
#include "gui/Tw_rename.h"
#include "gui/command.h"
#include "gui/dialogs.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>

#include <csignal>
#include <memory>
#include <stdexcept>

namespace {

using quellmar::Dialogs;

using quellmar::test::RunningMain;

// Runs the program's start-up; `whileRunning` runs once the event loop is going.
int RunProgram(const std::function<void()>& whileRunning) {
    QTimer::singleShot(0, whileRunning);
    return quellmar::StartUp(*qApp);
}

// Something thrown by a command handler.
struct NotAStdException {};

void Throw(const QString& kind) {
    if (kind == "std") {
        throw std::runtime_error("\"abc\" 不是有效的整数值");
    }
    if (kind == "derived") {
        throw std::invalid_argument("invalid argument");
    }
    throw NotAStdException{};
}

// Throws while it handles a user event: an exception outside any command handler.
class ThrowingObject : public QObject {
public:
    bool event(QEvent* e) override {
        if (e->type() == QEvent::User) {
            ++handled;
            Throw("std");
        }
        return QObject::event(e);
    }
    int handled = 0;
};

// A visible button on the main window's split page, for a command handler of the test's own.
QPushButton* AddCommandButton() {
    auto* page = RunningMain()->findChild<QWidget*>("suiTabSheet1");
    auto* button = new QPushButton(QStringLiteral("test"), page);
    button->show();
    return button;
}

} // namespace

class TestStartup : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { QUELLMAR_VERIFY_NO_VISIBLE_WINDOWS(); }

    void windowsExistInOrderWhileTheProgramRuns() {
        QStringList seen;
        QStringList visible;
        QObject* progressSink = nullptr;
        QPointer<TW_Main> main;
        QPointer<TF_About> about;
        QPointer<TW_Progress> progress;
        QPointer<Tw_rename> rename;
        const int code = RunProgram([&] {
            main = RunningMain();
            QVERIFY(main);
            about = main->AboutWindow();
            progress = main->ProgressWindow();
            rename = main->RenameWindow();
            QVERIFY(about && progress && rename);
            // Only when the split page first needs it.
            QVERIFY(main->findChild<TfrmDir*>() == nullptr);
            // The main window came first: it owns the others, in the order they were made; the
            // progress window is a window of its own, so that a question the main window asks
            // during an operation leaves its 取消 working.
            for (QObject* child : main->children()) {
                if (child == about || child == progress || child == rename) {
                    seen.append(child->objectName());
                }
            }
            if (progress->parent() == nullptr) {
                seen.append(QStringLiteral("W_Progress apart"));
            }
            visible = quellmar::test::VisibleTopLevels();
            progressSink = progress;
            main->close();
        });
        QCOMPARE(code, 0);
        QCOMPARE(seen, (QStringList{"F_About", "w_rename", "W_Progress apart"}));
        QCOMPARE(visible.size(), 1);
        QVERIFY(visible.first().startsWith("W_Main"));
        QVERIFY(progressSink != nullptr);
        // Everything is gone at exit.
        QVERIFY(!main && !about && !progress && !rename);
        QVERIFY(RunningMain() == nullptr);
    }

    // The main window's file operations report to its worker, and the progress window follows
    // the worker: a split run there ends with the bar full and every byte counted.
    void fileOperationsReportToTheProgressWindow() {
        quellmar::test::TempDir temp;
        const QString source = temp.WriteFile("source.bin", 3000);
        QVERIFY(!source.isEmpty());
        int result = -99;
        bool shown = false;
        QString caption;
        QString bytes;
        RunProgram([&] {
            TW_Main* main = RunningMain();
            TW_Progress* window = main->ProgressWindow();
            result = main->Runner().Run([&] {
                return main->FileOps().Tarvosk(source.toUtf8().constData(), temp.Path().toUtf8().constData(),
                                               1000);
            });
            shown = window->isVisible();
            caption = window->findChild<QProgressBar*>("PB")->text();
            bytes = window->findChild<QLabel*>("L_BYTES")->text();
            window->close();
            main->close();
        });
        QCOMPARE(result, 0);
        QVERIFY(shown);
        QCOMPARE(caption, QString("100%"));
        QVERIFY2(bytes.endsWith("2.9 KiB / 2.9 KiB"), qPrintable(bytes));
        QVERIFY(QFile::exists(temp.Path("source.bin.fs02")));
    }

    // The process asked to end (a logout's SIGTERM, Ctrl-C in the terminal it was started from)
    // during a split: the split is undone, nothing is asked, and the program ends.
    void anInterruptUndoesTheOperationAndEndsTheProgram() {
        quellmar::test::TempDir temp;
        const QString source = temp.WriteFile("source.bin", 300000);
        const QString out = temp.MakeDir("out");
        QVERIFY(!source.isEmpty() && !out.isEmpty());
        const auto before = quellmar::test::FolderPicture(temp.Path());
        quellmar::test::ScriptedDialogs dialogs;
        std::unique_ptr<quellmar::test::HeldProgress> progress;
        std::unique_ptr<quellmar::test::WhenHeld> interrupt;
        bool cancelAsked = false;
        QPointer<TW_Main> main;
        QPointer<TW_Progress> window;
        const int code = RunProgram([&] {
            main = RunningMain();
            window = main->ProgressWindow();
            progress = std::make_unique<quellmar::test::HeldProgress>(main->Runner().Progress());
            main->SetEngineProgress(progress.get());
            progress->HoldAt(quellmar::Phase::Copy);
            interrupt = std::make_unique<quellmar::test::WhenHeld>(*progress, [&] {
                quellmar::sys::interrupt::Raise(SIGTERM);
                QTRY_VERIFY(main->Runner().CancelRequested());
                cancelAsked = true;
            });
            Dialogs::QueueFiles({source});
            quellmar::test::Click(main, "B_F_OPEN");
            quellmar::test::Find<QLineEdit>(main, "E_F_SAVEDIR")->setText(out);
            QVERIFY(quellmar::test::ChooseSize(main, " 100 KB"));
            quellmar::test::Find<QCheckBox>(main, "CB_SPLIT_DEL")->setChecked(true);
            quellmar::test::Click(main, "B_SPLIT");
        });
        QCOMPARE(code, 0);
        QVERIFY(interrupt->Done());
        QVERIFY(cancelAsked);
        QVERIFY(!progress->HoldTimedOut());
        // The windows are gone: the program ended.
        QVERIFY(main.isNull() && window.isNull());
        QCOMPARE(Dialogs::TakeRecords(), (QList<Dialogs::Record>{{Dialogs::Kind::OpenFile, "", ""}}));
        QCOMPARE(quellmar::test::PictureDifferences(before, quellmar::test::FolderPicture(temp.Path())),
                 QString());
    }

    void closingTheMainWindowEndsTheProgramWhileProgressShows() {
        QPointer<TfrmDir> chooser;
        bool chooserSeen = false;
        const int code = RunProgram([&] {
            TW_Main* main = RunningMain();
            chooser = main->DirChooser();
            chooserSeen = chooser != nullptr;
            main->ProgressWindow()->ShowProgress();
            main->close();
        });
        QCOMPARE(code, 0);
        QVERIFY(chooserSeen);
        QVERIFY(chooser.isNull());
    }

    void exceptionInAHandlerIsShownAndTheProgramGoesOn_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("text");
        QTest::newRow("std::exception shows its message") << "std"
                                                          << "\"abc\" 不是有效的整数值";
        QTest::newRow("a derived exception shows its message") << "derived"
                                                               << "invalid argument";
        QTest::newRow("anything else shows an empty text") << "other"
                                                           << "";
    }
    void exceptionInAHandlerIsShownAndTheProgramGoesOn() {
        QFETCH(QString, kind);
        QFETCH(QString, text);
        quellmar::test::ScriptedDialogs dialogs;
        int clicks = 0;
        bool stillRunning = false;
        const int code = RunProgram([&] {
            // A command of the test's own, connected as the windows connect theirs, so that no
            // real handler runs besides it.
            QPushButton* button = AddCommandButton();
            quellmar::ConnectCommand(button, &QPushButton::clicked, button, [&] {
                ++clicks;
                Throw(kind);
            });
            QTest::mouseClick(button, Qt::LeftButton);
            // The handler was abandoned, the event loop goes on: a second click is handled too,
            // and a timer still fires.
            QTest::mouseClick(button, Qt::LeftButton);
            QTimer::singleShot(0, [&] {
                stillRunning = true;
                RunningMain()->close();
            });
        });
        QCOMPARE(code, 0);
        QCOMPARE(clicks, 2);
        QVERIFY(stillRunning);
        const QList<Dialogs::Record> expected{{Dialogs::Kind::Error, text, ""},
                                              {Dialogs::Kind::Error, text, ""}};
        QCOMPARE(Dialogs::TakeRecords(), expected);
    }

    // The application's last resort: what escapes an event handler that is no command.
    void exceptionEscapingAnEventHandlerIsShownAndTheProgramGoesOn() {
        quellmar::test::ScriptedDialogs dialogs;
        ThrowingObject object;
        bool stillRunning = false;
        const int code = RunProgram([&] {
            QCoreApplication::postEvent(&object, new QEvent(QEvent::User));
            QCoreApplication::postEvent(&object, new QEvent(QEvent::User));
            QTimer::singleShot(0, [&] {
                stillRunning = true;
                RunningMain()->close();
            });
        });
        QCOMPARE(code, 0);
        QCOMPARE(object.handled, 2);
        QVERIFY(stillRunning);
        const QString text("\"abc\" 不是有效的整数值");
        const QList<Dialogs::Record> expected{{Dialogs::Kind::Error, text, ""},
                                              {Dialogs::Kind::Error, text, ""}};
        QCOMPARE(Dialogs::TakeRecords(), expected);
    }

    // The real error dialog, as the user sees it.
    void errorDialogShowsTheExceptionText() {
        quellmar::test::SeenBox seen;
        const int code = RunProgram([&] {
            QPushButton* button = AddCommandButton();
            quellmar::ConnectCommand(button, &QPushButton::clicked, button, [] { Throw("std"); });
            quellmar::test::ModalHelper helper([&](QWidget* modal) {
                auto* box = qobject_cast<QMessageBox*>(modal);
                QVERIFY(box != nullptr);
                seen = quellmar::test::Inspect(box);
                box->button(QMessageBox::Ok)->click();
            });
            QTest::mouseClick(button, Qt::LeftButton);
            QVERIFY(helper.Done());
            QVERIFY(!helper.TimedOut());
            RunningMain()->close();
        });
        QCOMPARE(code, 0);
        QCOMPARE(seen.text, QString("\"abc\" 不是有效的整数值"));
        QCOMPARE(seen.title, QString("Quellmar"));
        QCOMPARE(seen.icon, QMessageBox::Critical);
    }

    void exceptionEscapingStartUpIsShownAndEndsWithZero_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("text");
        QTest::newRow("std::exception") << "std"
                                        << "\"abc\" 不是有效的整数值";
        QTest::newRow("anything else") << "other"
                                       << "";
    }
    void exceptionEscapingStartUpIsShownAndEndsWithZero() {
        QFETCH(QString, kind);
        QFETCH(QString, text);
        quellmar::test::ScriptedDialogs dialogs;
        QPointer<TW_Main> main;
        QPointer<TF_About> about;
        QPointer<TW_Progress> progress;
        QPointer<Tw_rename> rename;
        const int code = quellmar::RunGuarded([&]() -> int {
            quellmar::AppWindows windows;
            main = windows.Main();
            about = windows.About();
            progress = windows.Progress();
            rename = windows.Rename();
            windows.Main()->show();
            Throw(kind);
            return 3;
        });
        QCOMPARE(code, 0);
        QCOMPARE(Dialogs::TakeRecords(), (QList<Dialogs::Record>{{Dialogs::Kind::Error, text, ""}}));
        // The windows made before the failure are gone.
        QVERIFY(!main && !about && !progress && !rename);
    }

    void guardedStartUpPassesTheResultOn() {
        QCOMPARE(quellmar::RunGuarded([] { return 7; }), 7);
    }

    void applicationTitle() { QCOMPARE(QCoreApplication::applicationName(), QString("Quellmar")); }
};

QUELLMAR_WINDOW_TEST_MAIN(TestStartup)
#include "tst_startup.moc"
