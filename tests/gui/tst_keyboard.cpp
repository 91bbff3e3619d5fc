// The main window at the keyboard: Tab through each page in reading order, Enter in a page's last
// fields for its main button, F10 and the items' letters for every menu command, Esc for the
// secondary windows, and a path pasted with a line break into a path field.
#include "pagetest.h"
#include "windowtest.h"

#include "gui/TF_About.h"
#include "gui/Tw_rename.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QSignalSpy>
#include <QTabWidget>

namespace {

using namespace quellmar::test;
using quellmar::Dialogs;

QString FocusName() {
    QWidget* focus = QApplication::focusWidget();
    if (focus == nullptr) {
        return QStringLiteral("(none)");
    }
    // The size box in custom mode hands its focus to its line edit.
    if (auto* box = qobject_cast<QComboBox*>(focus->parentWidget());
        box != nullptr && box->lineEdit() == focus) {
        return box->objectName();
    }
    return focus->objectName();
}

QStringList Texts(const QList<Dialogs::Record>& records) {
    QStringList texts;
    for (const Dialogs::Record& record : records) {
        texts.append(quellmar::KindName(record.kind) + QStringLiteral(": ") + record.text);
    }
    return texts;
}

} // namespace

class TestKeyboard : public PageTest {
    Q_OBJECT

private slots:
    void init() {
        OpenWindows(0);
        QApplication::setActiveWindow(windows_->Main());
        QVERIFY(QTest::qWaitForWindowActive(windows_->Main()));
    }
    void cleanup() {
        QGuiApplication::clipboard()->clear();
        CloseWindows();
    }

    void tabGoesThroughThePageInReadingOrder_data() {
        QTest::addColumn<int>("page");
        QTest::addColumn<QStringList>("order");
        QTest::addColumn<bool>("custom"); // the size box in custom mode
        const QStringList split{"E_F_SRCDIR", "B_F_OPEN",     "E_F_SAVEDIR", "B_F_SAVE",
                                "E_CELLNUM",  "CB_SPLIT_DEL", "B_SPLIT"};
        QTest::newRow("split page") << 0 << split << false;
        QTest::newRow("split page, a typed size") << 0 << split << true;
        QTest::newRow("join page") << 1 << QStringList{"E_H_FILEDIR", "B_H_OPEN", "E_H_SAVEDIR",
                                                       "B_H_SAVE",    "CB_H_DEL", "B_ADD"}
                                   << false;
    }
    void tabGoesThroughThePageInReadingOrder() {
        QFETCH(int, page);
        QFETCH(QStringList, order);
        QFETCH(bool, custom);
        Find<QTabWidget>("suiPageControl1")->setCurrentIndex(page);
        if (custom) {
            QVERIFY(ChooseSize(" 自定义"));
        }
        // From the page's tabs into the page, then on.
        Find<QTabWidget>("suiPageControl1")->setFocus(Qt::TabFocusReason);
        QStringList forward;
        for (qsizetype i = 0; i < order.size(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            forward.append(FocusName());
        }
        QCOMPARE(forward, order);
        QStringList backward;
        for (qsizetype i = 1; i < order.size(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
            backward.prepend(FocusName());
        }
        backward.append(order.last());
        QCOMPARE(backward, order);
    }

    // Enter in a page's fields presses the page's main button (whose first check then speaks, the
    // fields being empty); in the join page's member field it does not.
    void enterInTheLastFieldsPressesTheMainButton_data() {
        QTest::addColumn<int>("page");
        QTest::addColumn<QString>("field");
        QTest::addColumn<bool>("custom");
        QTest::addColumn<QStringList>("shown");
        const QStringList split{"Message: 文件分割条件不符!"};
        const QStringList join{"Message: 文件合并条件不符!"};
        QTest::newRow("split: the size box") << 0 << "E_CELLNUM" << false << split;
        QTest::newRow("split: the size box with a typed size") << 0 << "E_CELLNUM" << true << split;
        QTest::newRow("split: the delete box") << 0 << "CB_SPLIT_DEL" << false << split;
        QTest::newRow("split: the source") << 0 << "E_F_SRCDIR" << false << split;
        QTest::newRow("split: the destination") << 0 << "E_F_SAVEDIR" << false << split;
        QTest::newRow("join: the joined file") << 1 << "E_H_SAVEDIR" << false << join;
        QTest::newRow("join: the delete box") << 1 << "CB_H_DEL" << false << join;
        QTest::newRow("join: the member is no last field") << 1 << "E_H_FILEDIR" << false << QStringList{};
    }
    void enterInTheLastFieldsPressesTheMainButton() {
        QFETCH(int, page);
        QFETCH(QString, field);
        QFETCH(bool, custom);
        QFETCH(QStringList, shown);
        Find<QTabWidget>("suiPageControl1")->setCurrentIndex(page);
        if (custom) {
            QVERIFY(ChooseSize(" 自定义"));
        }
        Dialogs::TakeRecords();
        auto* widget = Find<QWidget>(field);
        widget->setFocus();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Enter, Qt::KeypadModifier);
        QStringList twice = shown + shown;
        QCOMPARE(Texts(Dialogs::TakeRecords()), twice);
        if (auto* box = qobject_cast<QCheckBox*>(widget)) {
            QVERIFY(!box->isChecked()); // Enter is no click on the box
        }
    }

    // F10 opens the menu bar; the arrows go to the other menus and an item's letter runs it.
    void f10AndTheItemsLettersRunEveryCommand_data() {
        QTest::addColumn<int>("right"); // presses of the right arrow after F10
        QTest::addColumn<int>("letter");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("menu"); // the menu F10 and the arrows open
        QTest::newRow("文件 → 退出(&X)") << 0 << int(Qt::Key_X) << "N4"
                                         << "N1";
        QTest::newRow("工具 → 文件批量更名(&R)") << 1 << int(Qt::Key_R) << "N6"
                                                 << "N5";
        QTest::newRow("工具 → 修复单元文件(&P)") << 1 << int(Qt::Key_P) << "N11"
                                                 << "N5";
        QTest::newRow("工具 → 分割时写入恢复文件(&E)") << 1 << int(Qt::Key_E) << "N10"
                                                       << "N5";
        QTest::newRow("帮助 → 关于....(&H)") << 2 << int(Qt::Key_H) << "N3"
                                             << "N2";
        QTest::newRow("帮助 → 检查更新(&C)") << 2 << int(Qt::Key_C) << "N7"
                                             << "N2";
        QTest::newRow("帮助 → 意见反馈(&S)") << 2 << int(Qt::Key_S) << "S1"
                                             << "N2";
    }
    void f10AndTheItemsLettersRunEveryCommand() {
        QFETCH(int, right);
        QFETCH(int, letter);
        QFETCH(QString, action);
        QFETCH(QString, menu);
        const ShellRecorder shell;
        QSignalSpy triggered(Find<QAction>(action), &QAction::triggered);
        // The windows the commands open are closed again at once.
        ModalHelper closer([](QWidget* modal) { modal->close(); });
        QTest::keyClick(windows_->Main(), Qt::Key_F10);
        QTRY_VERIFY(QApplication::activePopupWidget() != nullptr);
        for (int i = 0; i < right; ++i) {
            QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_Right);
        }
        QCOMPARE(QApplication::activePopupWidget(), static_cast<QWidget*>(Find<QMenu>(menu)));
        QTest::keyClick(QApplication::activePopupWidget(), static_cast<Qt::Key>(letter));
        QTRY_COMPARE(triggered.count(), 1);
        QVERIFY(QApplication::activePopupWidget() == nullptr);
        if (action == "N4") {
            QTRY_VERIFY(!windows_->Main()->isVisible());
        }
        if (action == "N6" || action == "N3") {
            QVERIFY(closer.Done());
        }
        if (action == "N7" || action == "S1") {
            QCOMPARE(shell.urls.size(), 1);
        }
        // Their dialogs are asked (and cancelled, nothing being queued).
        if (action == "N11" || action == "N10") {
            const QList<Dialogs::Record> records = Dialogs::TakeRecords();
            QCOMPARE(records.size(), 1);
            QCOMPARE(records[0].kind, action == "N11" ? Dialogs::Kind::OpenFile : Dialogs::Kind::Number);
        }
    }

    void theMenuTitlesKeepTheirTexts() {
        QStringList titles;
        for (const char* name : {"N1", "N5", "N2"}) {
            titles.append(Find<QMenu>(name)->title());
        }
        QCOMPARE(titles, (QStringList{"文件", "工具", "帮助"}));
    }

    // Esc closes the About and rename windows, as their close and Cancel do.
    void escapeClosesTheSecondaryWindows_data() {
        QTest::addColumn<QString>("window");
        QTest::newRow("About") << "F_About";
        QTest::newRow("rename") << "w_rename";
    }
    void escapeClosesTheSecondaryWindows() {
        QFETCH(QString, window);
        QDialog* dialog = window == "F_About" ? static_cast<QDialog*>(windows_->About())
                                              : static_cast<QDialog*>(windows_->Rename());
        const QString listed = temp_->WriteFile("a.jpg", 1);
        windows_->Rename()->SetFiles({listed});
        ModalHelper helper([](QWidget* modal) { QTest::keyClick(modal, Qt::Key_Escape); }, 3000);
        dialog->exec();
        QVERIFY(helper.Done());
        QVERIFY(!helper.TimedOut());
        QCOMPARE(helper.Seen(), static_cast<QWidget*>(dialog));
        QVERIFY(!dialog->isVisible());
        // Nothing was renamed, and the list stays.
        QVERIFY(QFileInfo::exists(listed));
        QCOMPARE(windows_->Rename()->findChild<QListWidget*>("LB_FILES")->count(), 1);
    }

    // A path copied with a line break (a second line, or the newline a terminal copies) pastes as
    // one line; text the program sets is left alone.
    void pastedLineBreaksAreRemoved_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("pasted");
        QTest::addColumn<QString>("shown");
        QTest::newRow("split source, a second line") << "E_F_SRCDIR"
                                                     << "/data/a.bin\n/data/b.bin"
                                                     << "/data/a.bin/data/b.bin";
        QTest::newRow("split destination, a trailing newline") << "E_F_SAVEDIR"
                                                               << "/data/out\n"
                                                               << "/data/out";
        QTest::newRow("join member, CR LF") << "E_H_FILEDIR"
                                            << "/data/a.fs01\r\n"
                                            << "/data/a.fs01";
        QTest::newRow("joined file, a Unicode line separator")
            << "E_H_SAVEDIR" << QString("/data/合并\u2028.bin") << "/data/合并.bin";
        QTest::newRow("no line break") << "E_F_SRCDIR"
                                       << "/data/a b.bin"
                                       << "/data/a b.bin";
    }
    void pastedLineBreaksAreRemoved() {
        QFETCH(QString, field);
        QFETCH(QString, pasted);
        QFETCH(QString, shown);
        Find<QTabWidget>("suiPageControl1")->setCurrentIndex(field.startsWith("E_H") ? 1 : 0);
        auto* edit = Find<QLineEdit>(field);
        edit->setText("x");
        edit->setFocus();
        edit->setCursorPosition(0);
        QGuiApplication::clipboard()->setText(pasted);
        QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(edit->text(), shown + "x");
        QCOMPARE(edit->cursorPosition(), shown.size()); // after what was pasted
        edit->setText(pasted);
        QCOMPARE(edit->text(), pasted);
    }
};

QUELLMAR_WINDOW_TEST_MAIN(TestKeyboard)
#include "tst_keyboard.moc"
