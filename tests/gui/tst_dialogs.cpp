// The dialog seam: scripted answers and records for tests, and the real Qt dialogs the program
// shows, with their texts, buttons and file-dialog options.
#include "windowtest.h"

#include "gui/dialogs.h"
#include "gui/settings.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>

#include <optional>

namespace {

using quellmar::Dialogs;
using Kind = Dialogs::Kind;
using quellmar::test::ButtonName;
using quellmar::test::Inspect;
using quellmar::test::SeenBox;

// What a modal helper saw of a file dialog, and the name it typed before accepting.
struct SeenFileDialog {
    // Set only when the modal window was a QFileDialog. Otherwise every other field keeps its
    // default, so tests check this first.
    bool isFileDialog = false;
    QFileDialog::AcceptMode acceptMode = QFileDialog::AcceptOpen;
    QFileDialog::FileMode fileMode = QFileDialog::AnyFile;
    QStringList filters;
    // The defaults for native and confirmOverwrite are the opposite of what the tests expect, so a
    // dialog that was never inspected cannot pass those checks by accident.
    bool native = true;
    bool confirmOverwrite = true;
    bool sizeGrip = false;
    // The absolute path of the folder the dialog opened in, read before anything is typed.
    QString directory;
};

// Shows a real message with `text` and `detail`, answers it with OK, and tells what it showed;
// nothing when no box came or it could not be answered.
std::optional<SeenBox> ShowMessage(const QString& text, const QString& detail = QString()) {
    // seen is captured by reference and filled while Message blocks. It is handed back only after
    // the helper reports it ran in time.
    SeenBox seen;
    quellmar::test::ModalHelper helper([&seen](QWidget* modal) {
        seen = Inspect(modal);
        // Requires that Message raised a QMessageBox holding an OK button, since the cast is
        // unchecked.
        static_cast<QMessageBox*>(modal)->button(QMessageBox::Ok)->click();
    });
    Dialogs::Message(nullptr, text, detail);
    // A helper that never ran or ran out of time yields nullopt. Callers then fail on
    // QVERIFY(seen) instead of reading an empty SeenBox.
    if (!helper.Done() || helper.TimedOut()) {
        return std::nullopt;
    }
    return seen;
}

// Builds a helper that records the file dialog's settings into seen, then either types `typed` and
// presses Return, or rejects when `typed` is empty. seen is held by reference and must outlive the
// helper; typed is copied into the callback.
quellmar::test::ModalHelper FileDialogAnswer(SeenFileDialog& seen, const QString& typed) {
    return quellmar::test::ModalHelper([&seen, typed](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        // Any other modal window is closed so the call under test cannot hang, leaving
        // isFileDialog false for the test to catch.
        if (dialog == nullptr) {
            modal->close();
            return;
        }
        seen.isFileDialog = true;
        seen.acceptMode = dialog->acceptMode();
        seen.fileMode = dialog->fileMode();
        seen.filters = dialog->nameFilters();
        // Both flags are stored negated: native is true unless DontUseNativeDialog is set, and
        // confirmOverwrite is true unless DontConfirmOverwrite is set.
        seen.native = !dialog->testOption(QFileDialog::DontUseNativeDialog);
        seen.confirmOverwrite = !dialog->testOption(QFileDialog::DontConfirmOverwrite);
        seen.sizeGrip = dialog->isSizeGripEnabled();
        seen.directory = dialog->directory().absolutePath();
        if (typed.isEmpty()) {
            dialog->reject();
            return;
        }
        // fileNameEdit is the name field of Qt's own widget-based dialog. Return then accepts the
        // typed text as the choice.
        auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
        name->setText(typed);
        QTest::keyClick(name, Qt::Key_Return);
    });
}

} // namespace

class TestDialogs : public QObject {
    Q_OBJECT

private slots:
    void cleanup() {
        // Scripting is switched off after every test, so a test that turned it on leaves real
        // dialogs for the next one.
        Dialogs::SetScripted(false);
        QUELLMAR_VERIFY_NO_VISIBLE_WINDOWS();
    }

    // ---- scripted ----

    void scriptedFileDialogsTakeTheQueuedAnswers() {
        // Queued answers are used in order, one per call whatever the dialog kind. The second
        // OpenFile therefore gets the empty list, which reads as Cancel.
        quellmar::test::ScriptedDialogs scripted;
        Dialogs::QueueFiles({"/data/a.bin"});
        Dialogs::QueueFiles({});
        Dialogs::QueueFiles({"/data/x", "/data/y"});
        Dialogs::QueueFiles({"/data/out.bin"});
        // A single-file call takes the first path of its queued list.
        QCOMPARE(Dialogs::OpenFile(nullptr, "", ""), QString("/data/a.bin"));
        QCOMPARE(Dialogs::OpenFile(nullptr, "", quellmar::kUnitFileFilter), QString()); // queued Cancel
        QCOMPARE(Dialogs::OpenFiles(nullptr, "", ""), (QStringList{"/data/x", "/data/y"}));
        QCOMPARE(Dialogs::SaveFile(nullptr, "", ""), QString("/data/out.bin"));
        // All four queued lists are used up by the four calls above.
        QCOMPARE(Dialogs::PendingAnswers(), 0);
        // Nothing queued: Cancel.
        QCOMPARE(Dialogs::OpenFile(nullptr, "", ""), QString());
        QCOMPARE(Dialogs::OpenFiles(nullptr, "", ""), QStringList());
        QCOMPARE(Dialogs::SaveFile(nullptr, "", ""), QString());
        // Every call is recorded, including cancelled ones and those that found nothing queued.
        // The second field holds the filter argument, so only the call given kUnitFileFilter shows
        // it.
        const QList<Dialogs::Record> expected{
            {Kind::OpenFile, "", ""},  {Kind::OpenFile, "单元文件 (*.fs*)", ""},
            {Kind::OpenFiles, "", ""}, {Kind::SaveFile, "", ""},
            {Kind::OpenFile, "", ""},  {Kind::OpenFiles, "", ""},
            {Kind::SaveFile, "", ""}};
        QCOMPARE(Dialogs::TakeRecords(), expected);
        // TakeRecords hands over the list and empties it, so a second call returns nothing.
        QCOMPARE(Dialogs::TakeRecords(), QList<Dialogs::Record>());
    }

    void scriptedMessagesAreRecordedAndQuestionsAnswered() {
        quellmar::test::ScriptedDialogs scripted;
        // Booleans serve Question only. Message and Error take none, so true and false reach the
        // first two questions even though a Message comes between.
        Dialogs::QueueAnswer(true);
        Dialogs::QueueAnswer(false);
        Dialogs::Message(nullptr, "文件分割失败!", "写入单元文件“/a/b.fs00”失败：No space left on device");
        QVERIFY(Dialogs::Question(nullptr, "文件分割成功!是否删除源文件！"));
        QVERIFY(!Dialogs::Question(nullptr, "q2"));
        QVERIFY(
            !Dialogs::Question(nullptr, "q3")); // nothing queued: a question that cannot be asked is Cancel
        Dialogs::Error(nullptr, "boom");
        const QList<Dialogs::Record> expected{
            {Kind::Message, "文件分割失败!", "写入单元文件“/a/b.fs00”失败：No space left on device"},
            {Kind::Question, "文件分割成功!是否删除源文件！", ""},
            {Kind::Question, "q2", ""},
            {Kind::Question, "q3", ""},
            {Kind::Error, "boom", ""}};
        QCOMPARE(Dialogs::TakeRecords(), expected);
        // Scripted calls open no window at all.
        QVERIFY(quellmar::test::VisibleTopLevels().isEmpty());
    }

    // A queued number is kept within the dialog's range, as the real dialog keeps what is typed;
    // none queued, or none, is Cancel.
    void scriptedNumbersAreRecordedAndKeptInRange() {
        quellmar::test::ScriptedDialogs scripted;
        // Numbers are used in order. 3 lies within 0…255 and stays 3, 300 is clamped to the
        // maximum 255, and nullopt is Cancel.
        Dialogs::QueueNumber(3);
        Dialogs::QueueNumber(300);
        Dialogs::QueueNumber(std::nullopt);
        QCOMPARE(Dialogs::Number(nullptr, "多少？", 1, 0, 255), std::optional<int>(3));
        QCOMPARE(Dialogs::Number(nullptr, "多少？", 1, 0, 255), std::optional<int>(255));
        QCOMPARE(Dialogs::Number(nullptr, "多少？", 1, 0, 255), std::optional<int>());
        QCOMPARE(Dialogs::PendingAnswers(), 0);
        // With the queue empty, the result is nullopt, not the offered 7.
        QCOMPARE(Dialogs::Number(nullptr, "多少？", 7, 2, 9), std::optional<int>());
        // The third field records the offered value and the range as "value min…max", so 1 with
        // 0…255 reads "1 0…255".
        const QList<Dialogs::Record> expected{{Kind::Number, "多少？", "1 0…255"},
                                              {Kind::Number, "多少？", "1 0…255"},
                                              {Kind::Number, "多少？", "1 0…255"},
                                              {Kind::Number, "多少？", "7 2…9"}};
        QCOMPARE(Dialogs::TakeRecords(), expected);
    }

    void switchingClearsTheScript() {
        // Switching scripting on again while it is already on discards the queued true and the
        // recorded Message. The next question then finds nothing and returns false.
        Dialogs::SetScripted(true);
        Dialogs::QueueAnswer(true);
        Dialogs::Message(nullptr, "old");
        Dialogs::SetScripted(true);
        QCOMPARE(Dialogs::PendingAnswers(), 0);
        QCOMPARE(Dialogs::TakeRecords(), QList<Dialogs::Record>());
        QVERIFY(!Dialogs::Question(nullptr, "q"));
    }

    // ---- real dialogs ----

    void messageShowsItsExactText() {
        const std::optional<SeenBox> seen = ShowMessage("文件分割条件不符!");
        QVERIFY(seen);
        // Every box carries the program name as its title. A plain message has no icon, only an OK
        // button, and no detail when none was passed.
        QCOMPARE(seen->text, QString("文件分割条件不符!"));
        QCOMPARE(seen->title, QString("Quellmar"));
        QCOMPARE(seen->icon, QMessageBox::NoIcon);
        QCOMPARE(seen->buttons, QStringList{ButtonName(QMessageBox::Ok)});
        QCOMPARE(seen->detail, QString());
    }

    // A failure's reason shows below its text, as plain text: it holds paths and system texts.
    void messageShowsItsDetailAsPlainText() {
        // The detail holds angle brackets and an ampersand, so with plain text it must come back
        // character for character.
        const QString detail = "无法在目标文件夹“/数据/<b>x</b> & y”中写入：No such file or directory";
        const std::optional<SeenBox> seen = ShowMessage("文件分割失败!", detail);
        QVERIFY(seen);
        QCOMPARE(seen->text, QString("文件分割失败!"));
        QCOMPARE(seen->format, Qt::PlainText);
        QCOMPARE(seen->detail, detail);
        QVERIFY(seen->detailShown);
    }

    // A detail of paths is not wrapped to the width of the short text above it: each line shows
    // unbroken while it fits on the screen; a longer one is broken and the box stays on the screen.
    void messageDetailGetsTheWidthOfItsLongestLine() {
        // The primary screen's available width, without panels, is the bound both cases are
        // measured against.
        const int screen = QGuiApplication::primaryScreen()->availableGeometry().width();

        const std::optional<SeenBox> fits = ShowMessage(
            "更改文件名时发生错误！", "“/数据/相册/a.jpg”无法改名为“/数据/相册/a.gif”：File exists\n"
                                      "在此之前已有 2 个文件改名，其余文件未改动");
        QVERIFY(fits && fits->detailShown);
        // The first case proves nothing unless its longest line fits in half the screen, so a
        // narrower screen fails here first.
        QVERIFY2(fits->detailLongest < screen / 2, "the detail must fit in half the screen");
        QVERIFY2(fits->detailWidth >= fits->detailLongest,
                 qPrintable(QString("detail %1 px wide, its longest line needs %2 px")
                                .arg(fits->detailWidth)
                                .arg(fits->detailLongest)));

        // Forty copies of an eight-character folder segment give one line of over 320 characters
        // with no break in it.
        const QString path = "写入单元文件“/" + QString("很长的文件夹名/").repeated(40) +
                             "b.fs00”失败：No space left on device";
        const std::optional<SeenBox> tooLong = ShowMessage("文件分割失败!", path);
        QVERIFY(tooLong && tooLong->detailShown);
        // Wider than the screen: broken into lines that fit, with nothing of it lost.
        QCOMPARE(QString(tooLong->detail).remove('\n'), path);
        QVERIFY2(
            tooLong->detailLongest <= screen,
            qPrintable(
                QString("a line of %1 px on a screen of %2 px").arg(tooLong->detailLongest).arg(screen)));
        // The whole box, frame included, must stay within the screen's available width.
        QVERIFY2(
            tooLong->boxWidth <= screen,
            qPrintable(QString("box %1 px wide on a screen of %2 px").arg(tooLong->boxWidth).arg(screen)));
    }

    // Every box is wide enough for its title in the title bar (beside the window's icon and three
    // buttons, some 24 px each), and shows its text's longest line and each line of its detail
    // unbroken (the check of a set's SHA-256 among them), at any scale of the screen.
    void aBoxShowsItsTitleAndLongestLineWhole_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("detail");
        QTest::newRow("a short text") << "文件分割成功!"
                                      << "";
        QTest::newRow("a question") << "正在进行分割或合并，是否取消并退出？"
                                    << "";
        // The SHA-256 line holds 64 hex digits made from sixteen characters repeated four times.
        // The lines after it hold paths with spaces.
        QTest::newRow("the check of a set") << "单元文件校验通过。"
                                            << "SHA-256：" + QString("0123456789abcdef").repeated(4) +
                                                   "\n校验和文件相符：/数据/备份/电影 "
                                                   "2024.mkv.sha256\n与原文件逐字节相同：/数据/电影 2024.mkv";
        QTest::newRow("a failure with its reason")
            << "文件合并失败!"
            << "写入“/数据/备份/电影 2024.mkv”失败：磁盘空间不足（No space left on device）";
    }
    void aBoxShowsItsTitleAndLongestLineWhole() {
        QFETCH(QString, text);
        QFETCH(QString, detail);
        const int screen = QGuiApplication::primaryScreen()->availableGeometry().width();
        int boxWidth = 0;
        int titleNeeds = 0;
        int textWidth = 0;
        int textNeeds = 0;
        SeenBox seen;
        // Every measurement is taken inside the callback while the box is open, before OK closes
        // it.
        quellmar::test::ModalHelper helper([&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            QVERIFY(box != nullptr);
            seen = Inspect(modal);
            boxWidth = box->frameGeometry().width();
            QFont bold = box->font();
            bold.setBold(true);
            // The title needs its advance in the bold box font plus 4 × 24 = 96 px for the icon
            // and the three buttons. A title 80 px wide thus needs a box of at least 176 px.
            titleNeeds = QFontMetrics(bold).horizontalAdvance(box->windowTitle()) + 4 * 24;
            auto* label = box->findChild<QLabel*>("qt_msgbox_label");
            QVERIFY(label != nullptr && label->isVisible());
            textWidth = label->contentsRect().width();
            // Each line of the text is measured in the label's font, and the widest sets the
            // content width the label must reach.
            for (const QString& line : box->text().split('\n')) {
                textNeeds = qMax(textNeeds, label->fontMetrics().horizontalAdvance(line));
            }
            box->button(QMessageBox::Ok)->click();
        });
        Dialogs::Message(nullptr, text, detail);
        QVERIFY(helper.Done());
        QVERIFY(!helper.TimedOut());
        // If the title or the detail's longest line comes within 100 px of the screen width, the
        // test fails, and the message blames the screen rather than the box.
        QVERIFY2(qMax(titleNeeds, seen.detailLongest) < screen - 100,
                 qPrintable(QString("a screen of %1 px is too narrow for this test").arg(screen)));
        QCOMPARE(seen.title, QString("Quellmar"));
        QVERIFY2(boxWidth >= titleNeeds,
                 qPrintable(QString("box %1 px wide, its title needs %2 px").arg(boxWidth).arg(titleNeeds)));
        QVERIFY2(textWidth >= textNeeds,
                 qPrintable(
                     QString("text %1 px wide, its longest line needs %2 px").arg(textWidth).arg(textNeeds)));
        // Every row's lines fit, so the detail must come back with no break inserted.
        QCOMPARE(seen.detail, detail); // no line broken
        if (!detail.isEmpty()) {
            QVERIFY(seen.detailShown);
            QVERIFY2(seen.detailWidth >= seen.detailLongest,
                     qPrintable(QString("detail %1 px wide, its longest line needs %2 px")
                                    .arg(seen.detailWidth)
                                    .arg(seen.detailLongest)));
        }
        QVERIFY2(boxWidth <= screen,
                 qPrintable(QString("box %1 px wide on a screen of %2 px").arg(boxWidth).arg(screen)));
    }

    void errorIsACriticalMessage() {
        SeenBox seen;
        // The box is closed instead of answered, since only its text, format, icon and title are
        // checked.
        quellmar::test::ModalHelper helper([&seen](QWidget* modal) {
            seen = Inspect(modal);
            modal->close();
        });
        // Markup-like text must be shown as the literal characters, not rendered.
        Dialogs::Error(nullptr, "<b>not markup</b>");
        QVERIFY(helper.Done());
        QCOMPARE(seen.text, QString("<b>not markup</b>"));
        QCOMPARE(seen.format, Qt::PlainText);
        QCOMPARE(seen.icon, QMessageBox::Critical);
        QCOMPARE(seen.title, QString("Quellmar"));
    }

    // Only an OK the user gave says yes: the questions may delete files.
    void questionIsTrueOnlyForOk_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("result");
        QTest::newRow("OK") << "ok" << true;
        QTest::newRow("Cancel") << "cancel" << false;
        QTest::newRow("Escape") << "escape" << false;
        QTest::newRow("closed from the title bar") << "close" << false;
        QTest::newRow("Enter takes the default, Cancel") << "enter" << false;
    }
    void questionIsTrueOnlyForOk() {
        QFETCH(QString, answer);
        QFETCH(bool, result);
        SeenBox seen;
        quellmar::test::ModalHelper helper([&](QWidget* modal) {
            seen = Inspect(modal);
            auto* box = static_cast<QMessageBox*>(modal);
            // The row's answer picks how the box is left. Any answer other than the four named
            // ones closes the window directly.
            if (answer == "ok") {
                box->button(QMessageBox::Ok)->click();
            } else if (answer == "cancel") {
                box->button(QMessageBox::Cancel)->click();
            } else if (answer == "escape") {
                QTest::keyClick(box, Qt::Key_Escape);
            } else if (answer == "enter") {
                QTest::keyClick(box, Qt::Key_Return);
            } else {
                box->close();
            }
        });
        QCOMPARE(Dialogs::Question(nullptr, "文件合并成功!是否删除源单元文件！"), result);
        QVERIFY(helper.Done());
        QVERIFY(!helper.TimedOut());
        QCOMPARE(seen.text, QString("文件合并成功!是否删除源单元文件！"));
        QCOMPARE(seen.title, QString("Quellmar"));
        QCOMPARE(seen.buttons, (QStringList{ButtonName(QMessageBox::Ok), ButtonName(QMessageBox::Cancel)}));
        // Cancel is the default button, so Return, Enter and closing all give false.
        QCOMPARE(seen.defaultButton, ButtonName(QMessageBox::Cancel));
    }

    // Keys that were waiting in the queue when a question came up (typed while the program was
    // busy) never answer it: the question is still open, and only then answered.
    void waitingInputNeverAnswersAQuestion_data() {
        QTest::addColumn<int>("key");
        QTest::newRow("Return") << int(Qt::Key_Return);
        QTest::newRow("Enter") << int(Qt::Key_Enter);
        QTest::newRow("Escape") << int(Qt::Key_Escape);
        QTest::newRow("Space") << int(Qt::Key_Space);
    }
    void waitingInputNeverAnswersAQuestion() {
        QFETCH(int, key);
        quellmar::test::WaitingKey waiting(static_cast<Qt::Key>(key));
        // The key is posted before the question is asked, so it already waits in the queue when
        // the box comes up.
        waiting.Post();
        bool openAfterTheKey = false;
        quellmar::test::ModalHelper helper([&](QWidget* modal) {
            // Waits 50 ms with the box open, giving the waiting key time to be delivered. The box
            // must still be visible afterwards.
            QTest::qWait(50);
            openAfterTheKey = modal->isVisible();
            static_cast<QMessageBox*>(modal)->button(QMessageBox::Ok)->click();
        });
        // Only the helper's OK click may make the question true.
        QVERIFY(Dialogs::Question(nullptr, "文件分割成功!是否删除源文件！"));
        QVERIFY(helper.Done());
        QVERIFY(waiting.Taken());
        QVERIFY(!waiting.Reached());
        QVERIFY(openAfterTheKey);
    }

    void openFileAcceptsATypedNameThatDoesNotExist() {
        quellmar::test::TempDir temp;
        // A path inside the temporary folder where no file was ever written.
        const QString missing = temp.Path("not there.bin");
        SeenFileDialog seen;
        auto helper = FileDialogAnswer(seen, missing);
        // The typed name comes back unchanged even though nothing exists there.
        QCOMPARE(Dialogs::OpenFile(nullptr, "", quellmar::kUnitFileFilter), missing);
        QVERIFY(helper.Done());
        QVERIFY(seen.isFileDialog);
        QCOMPARE(seen.acceptMode, QFileDialog::AcceptOpen);
        QCOMPARE(seen.filters, QStringList{"单元文件 (*.fs*)"});
        QVERIFY(!seen.native);
        QVERIFY(seen.sizeGrip);
    }

    // The number dialog offers the value it was given within its range; OK takes what was typed,
    // Esc is Cancel.
    void numberTakesTheTypedValueOrNone_data() {
        QTest::addColumn<QString>("typed"); // "" types nothing
        QTest::addColumn<bool>("ok");
        QTest::addColumn<std::optional<int>>("expected");
        QTest::newRow("the value offered") << "" << true << std::optional<int>(2);
        QTest::newRow("a typed count") << "17" << true << std::optional<int>(17);
        QTest::newRow("cancelled") << "17" << false << std::optional<int>();
    }
    void numberTakesTheTypedValueOrNone() {
        QFETCH(QString, typed);
        QFETCH(bool, ok);
        QFETCH(std::optional<int>, expected);
        QString label;
        QString title;
        QString shown;
        quellmar::test::ModalHelper helper([&](QWidget* modal) {
            title = modal->windowTitle();
            // Either widget may be missing. Without a line edit, nothing is typed and the key goes
            // to the dialog itself.
            if (auto* text = modal->findChild<QLabel*>()) {
                label = text->text();
            }
            auto* edit = modal->findChild<QLineEdit*>();
            if (edit != nullptr) {
                shown = edit->text();
                if (!typed.isEmpty()) {
                    // Selecting all first makes the typed text replace the offered 2 instead of
                    // being added to it, which would give "217" or "172".
                    edit->selectAll();
                    QTest::keyClicks(edit, typed);
                }
            }
            // Return accepts the dialog and Escape cancels it.
            QTest::keyClick(edit != nullptr ? static_cast<QWidget*>(edit) : modal,
                            ok ? Qt::Key_Return : Qt::Key_Escape);
        });
        QCOMPARE(Dialogs::Number(nullptr, "写入几个？", 2, 0, 255), expected);
        QVERIFY(helper.Done());
        QCOMPARE(title, QString("Quellmar"));
        QCOMPARE(label, QString("写入几个？"));
        // In every row, the field shows the offered 2 before any typing.
        QCOMPARE(shown, QString("2"));
    }

    void openFileCancelled() {
        SeenFileDialog seen;
        auto helper = FileDialogAnswer(seen, QString());
        // A rejected dialog gives an empty string.
        QCOMPARE(Dialogs::OpenFile(nullptr, "", ""), QString());
        QVERIFY(helper.Done());
        QVERIFY(seen.isFileDialog);
    }

    // Each dialog starts in the folder of the file last chosen with it, kept in the settings file
    // (so also for the next run); other dialogs keep their own. A remembered folder that is gone,
    // or a settings file that cannot be read, is no error: the dialog starts where it usually does.
    void eachDialogStartsWhereItsLastChoiceWas_data() {
        QTest::addColumn<QString>("later");  // the place of the second dialog
        QTest::addColumn<QString>("damage"); // "", "folder gone", "settings unreadable", "settings garbage"
        QTest::addColumn<bool>("remembered");
        QTest::newRow("the same dialog") << "split-source"
                                         << "" << true;
        QTest::newRow("another dialog") << "join-output"
                                        << "" << false;
        QTest::newRow("the folder is gone since") << "split-source"
                                                  << "folder gone" << false;
        QTest::newRow("an unreadable settings file") << "split-source"
                                                     << "settings unreadable" << false;
        QTest::newRow("a settings file of garbage") << "split-source"
                                                    << "settings garbage" << false;
    }
    void eachDialogStartsWhereItsLastChoiceWas() {
        QFETCH(QString, later);
        QFETCH(QString, damage);
        QFETCH(bool, remembered);
        // Starts with no settings file, so the first dialog has nothing remembered. The guard
        // later removes whatever sits at that path, folder or file, since one row puts a folder
        // there.
        QFile::remove(quellmar::Settings::FilePath());
        const auto removeSettings = qScopeGuard([] {
            QDir(quellmar::Settings::FilePath()).removeRecursively();
            QFile::remove(quellmar::Settings::FilePath());
        });
        quellmar::test::TempDir temp;
        // The file lies in sub, so the remembered folder differs from the temporary folder's root.
        const QString chosen = temp.WriteFile("sub/a.bin", 1);
        {
            // The block ends the first helper before the second one is made.
            SeenFileDialog first;
            auto helper = FileDialogAnswer(first, chosen);
            QCOMPARE(Dialogs::OpenFile(nullptr, quellmar::place::kSplitSource, ""), chosen);
            QCOMPARE(first.directory, QDir::currentPath()); // nothing remembered yet
        }
        QFile settingsFile(quellmar::Settings::FilePath());
        QVERIFY(settingsFile.open(QIODevice::ReadOnly));
        // Right after a choice, the settings file must already hold the chosen file's folder, in
        // file-name encoding.
        QVERIFY2(settingsFile.readAll().contains(QFile::encodeName(temp.Path("sub"))), "not written");
        settingsFile.close();
        if (damage == "folder gone") {
            QVERIFY(QDir(temp.Path("sub")).removeRecursively());
        } else if (damage == "settings unreadable") {
            // A folder where the file should be: unreadable whoever runs the test.
            QVERIFY(QFile::remove(quellmar::Settings::FilePath()));
            // The file is removed and a folder made at its path.
            QVERIFY(QDir().mkpath(quellmar::Settings::FilePath()));
        } else if (damage == "settings garbage") {
            QVERIFY(settingsFile.open(QIODevice::WriteOnly | QIODevice::Truncate));
            static constexpr char kGarbage[] = "\xff\xfe[[[folders\n=\n\0\0garbage";
            settingsFile.write(QByteArray(kGarbage, sizeof kGarbage - 1)); // the NULs included
            settingsFile.close();
        }
        SeenFileDialog second;
        auto helper = FileDialogAnswer(second, QString());
        // The second dialog is cancelled; only the folder it opened in is checked. That folder is
        // sub only for the same place with no damage, and the current directory otherwise.
        Dialogs::OpenFile(nullptr, later, "");
        QVERIFY(helper.Done());
        QCOMPARE(second.directory, remembered ? temp.Path("sub") : QDir::currentPath());
    }

    // Scripted answers are remembered as chosen ones are; a cancelled dialog changes nothing.
    void scriptedAnswersAreRememberedForTheirPlace() {
        // No settings file beforehand, so no folder from an earlier test is counted.
        QFile::remove(quellmar::Settings::FilePath());
        quellmar::test::TempDir temp;
        const QString a = temp.MakeDir("a");
        const QString b = temp.MakeDir("b");
        quellmar::test::ScriptedDialogs scripted;
        Dialogs::QueueFiles({a + "/x.fs01"});
        // For several files, the first one's folder, b, is remembered, not a.
        Dialogs::QueueFiles({b + "/y.bin", a + "/z.bin"});
        // The empty list cancels SaveFile, so kJoinMember keeps the folder a from the OpenFile.
        Dialogs::QueueFiles({});
        Dialogs::OpenFile(nullptr, quellmar::place::kJoinMember, quellmar::kUnitFileFilter);
        Dialogs::OpenFiles(nullptr, quellmar::place::kRenameFiles, "");
        Dialogs::SaveFile(nullptr, quellmar::place::kJoinMember, "");
        QCOMPARE(quellmar::Settings::LastFolder(quellmar::place::kJoinMember), a);
        QCOMPARE(quellmar::Settings::LastFolder(quellmar::place::kRenameFiles), b);
        // A place never used gives an empty string.
        QCOMPARE(quellmar::Settings::LastFolder(quellmar::place::kSplitSource), QString());
        // Removed again so later tests find nothing remembered.
        QFile::remove(quellmar::Settings::FilePath());
    }

    void saveFileTakesAnExistingFileWithoutAsking() {
        quellmar::test::TempDir temp;
        // The file exists before the dialog opens, so saving to it would normally raise an
        // overwrite question.
        const QString existing = temp.WriteFile("joined.bin", 5);
        SeenFileDialog seen;
        auto helper = FileDialogAnswer(seen, existing);
        QCOMPARE(Dialogs::SaveFile(nullptr, "", ""), existing);
        QVERIFY(helper.Done());
        QVERIFY(!helper.TimedOut()); // no overwrite question stayed open
        QCOMPARE(seen.acceptMode, QFileDialog::AcceptSave);
        QVERIFY(!seen.confirmOverwrite);
        // Either no filter is set or only Qt's translated All Files filter.
        QVERIFY(seen.filters.isEmpty() || seen.filters == QStringList{QFileDialog::tr("All Files (*)")});
    }

    void openFilesTakesSeveralFiles() {
        quellmar::test::TempDir temp;
        const QString a = temp.WriteFile("a.jpg", 1);
        const QString b = temp.WriteFile("b.jpg", 1);
        SeenFileDialog seen;
        auto helper = quellmar::test::ModalHelper([&](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            QVERIFY(dialog != nullptr);
            seen.fileMode = dialog->fileMode();
            // The dialog is pointed at the temporary folder so the bare names typed below resolve
            // there.
            dialog->setDirectory(temp.Path());
            auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
            // Two names, each in double quotes and separated by a space, are how the widget dialog
            // takes several files in one field.
            name->setText("\"a.jpg\" \"b.jpg\"");
            QTest::keyClick(name, Qt::Key_Return);
        });
        QStringList chosen = Dialogs::OpenFiles(nullptr, "", "");
        // Sorted, so the check does not rely on the order the dialog returns them in.
        chosen.sort();
        QCOMPARE(chosen, (QStringList{a, b}));
        QCOMPARE(seen.fileMode, QFileDialog::ExistingFiles);
    }
};

QUELLMAR_WINDOW_TEST_MAIN(TestDialogs)
#include "tst_dialogs.moc"
