// The main window's frame: its design as the pages' handlers find it, and what every menu item,
// toolbar button and the status bar do.
#include "windowtest.h"

#include "app/startup.h"
#include "gui/TF_About.h"
#include "gui/TW_Main.h"
#include "gui/Tw_rename.h"
#include "gui/addresses.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>

#include <memory>
#include <tuple>

namespace {

// Looks the control up by object name anywhere below the main window, not only on the current
// page, and gives null when no child has that name.
QWidget* ChildWidget(TW_Main* main, const QString& name) {
    return main->findChild<QWidget*>(name);
}

// Picks `item` from the menu `menu` of `main` with the mouse, as a user does.
void PickMenuItem(TW_Main* main, const QString& menu, const QString& item) {
    auto* bar = main->findChild<QMenuBar*>("suiMainMenu1");
    auto* popup = main->findChild<QMenu*>(menu);
    // Clicks the centre of the menu's title in the bar, the way a user opens it, rather than
    // calling popup() directly.
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(popup->menuAction()).center());
    // The popup opens through event processing, so this polls until it is visible; clicking an
    // item of a menu that is not yet laid out would miss it.
    QTRY_VERIFY(popup->isVisible());
    // The item is found by object name across the whole window, so the name must be unique there
    // and not only within this menu.
    auto* action = main->findChild<QAction*>(item);
    QTest::mouseClick(popup, Qt::LeftButton, {}, popup->actionGeometry(action).center());
}

} // namespace

// Every test gets its own set of windows with the main window already on screen.
class TestMainWindow : public QObject {
    Q_OBJECT

private slots:
    // Waiting until the window is exposed means geometry and mouse positions below are those of a
    // laid-out window.
    void init() {
        windows_ = std::make_unique<quellmar::AppWindows>();
        windows_->Main()->show();
        QVERIFY(QTest::qWaitForWindowExposed(windows_->Main()));
    }
    // Destroying the windows first lets the check catch any window a test left open, such as a
    // modal it failed to close.
    void cleanup() {
        windows_.reset();
        QUELLMAR_VERIFY_NO_VISIBLE_WINDOWS();
    }

    void frame() {
        QCOMPARE(windows_->Main()->objectName(), QString("W_Main"));
        QCOMPARE(windows_->Main()->windowTitle(), QString("Ravidizuz1.6"));
        QCOMPARE(windows_->Main()->minimumSize(), windows_->Main()->maximumSize()); // not resizable
        // Both sizes stay 0 until a source file has been chosen.
        QCOMPARE(windows_->Main()->SourceLength(), std::uint64_t{0});
        QCOMPARE(windows_->Main()->LastUnitSize(), std::uint64_t{0});
        auto* pages = windows_->Main()->findChild<QTabWidget*>("suiPageControl1");
        QCOMPARE(pages->count(), 2);
        QCOMPARE(pages->widget(0)->objectName(), QString("suiTabSheet1"));
        QCOMPARE(pages->tabText(0), QString("分割"));
        QCOMPARE(pages->widget(1)->objectName(), QString("suiTabSheet2"));
        QCOMPARE(pages->tabText(1), QString("合并"));
        QCOMPARE(pages->currentIndex(), 0);
        // Menu bar on top, toolbar below it, pages below, status bar at the bottom.
        auto* menu = windows_->Main()->findChild<QMenuBar*>("suiMainMenu1");
        auto* tools = windows_->Main()->findChild<QToolBar*>("suiToolBar1");
        auto* status = windows_->Main()->findChild<QStatusBar*>("StatusBar1");
        QCOMPARE(menu->geometry().top(), 0);
        // QRect::bottom() is top + height - 1, so a menu bar of height 22 has bottom 21, and the
        // toolbar must start at row 22, touching it with no gap.
        QCOMPARE(tools->geometry().top(), menu->geometry().bottom() + 1);
        // mapTo gives the pages' corners in window coordinates; the strict comparisons leave any
        // gap allowed but no overlap with the bars.
        QVERIFY(pages->mapTo(windows_->Main(), QPoint(0, 0)).y() > tools->geometry().bottom());
        QVERIFY(pages->mapTo(windows_->Main(), QPoint(0, pages->height())).y() < status->geometry().top());
        // Bottom equal to height - 1 means the status bar sits flush with the window's lower edge.
        QCOMPARE(status->geometry().bottom(), windows_->Main()->height() - 1);
    }

    // What the page handlers start from.
    void pageControlsStartAsDesigned_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("shown");
        // Each row gives a control's object name, its starting text and whether it is shown within
        // its parent; fields start empty.
        QTest::newRow("Label1") << "Label1"
                                << "选择要分割的源文件" << true;
        QTest::newRow("Label8") << "Label8"
                                << "" << true;
        QTest::newRow("E_F_SRCDIR") << "E_F_SRCDIR"
                                    << "" << true;
        QTest::newRow("B_F_OPEN") << "B_F_OPEN"
                                  << "浏览" << true;
        QTest::newRow("Label2") << "Label2"
                                << "选择分割子文件的保存路径" << true;
        QTest::newRow("E_F_SAVEDIR") << "E_F_SAVEDIR"
                                     << "" << true;
        QTest::newRow("B_F_SAVE") << "B_F_SAVE"
                                  << "打开" << true;
        QTest::newRow("Label3") << "Label3"
                                << "分割单元大小" << true;
        // Label4 is the only control that starts hidden; the look test shows it when it puts up
        // the custom-size unit.
        QTest::newRow("Label4") << "Label4"
                                << "KB" << false;
        QTest::newRow("CB_SPLIT_DEL") << "CB_SPLIT_DEL"
                                      << "分割完成后删除源文件" << true;
        QTest::newRow("B_SPLIT") << "B_SPLIT"
                                 << "分割" << true;
        QTest::newRow("Label7") << "Label7"
                                << "注意:分割单元文件大小不能大于源文件" << true;
        QTest::newRow("Label5") << "Label5"
                                << "选择需要合并的任一单元文件" << true;
        QTest::newRow("E_H_FILEDIR") << "E_H_FILEDIR"
                                     << "" << true;
        QTest::newRow("B_H_OPEN") << "B_H_OPEN"
                                  << "浏览" << true;
        QTest::newRow("Label6") << "Label6"
                                << "指定合成后的新文件" << true;
        QTest::newRow("E_H_SAVEDIR") << "E_H_SAVEDIR"
                                     << "" << true;
        QTest::newRow("B_H_SAVE") << "B_H_SAVE"
                                  << "打开" << true;
        QTest::newRow("CB_H_DEL") << "CB_H_DEL"
                                  << "合并完成后删除源单元文件" << true;
        QTest::newRow("B_ADD") << "B_ADD"
                               << "合并" << true;
    }
    void pageControlsStartAsDesigned() {
        QFETCH(QString, name);
        QFETCH(QString, text);
        QFETCH(bool, shown);
        QWidget* control = ChildWidget(windows_->Main(), name);
        QVERIFY2(control != nullptr, qPrintable(name));
        QString actual;
        // The casts are disjoint; check boxes and push buttons both fall to QAbstractButton, and
        // both must start unchecked.
        if (auto* label = qobject_cast<QLabel*>(control)) {
            actual = label->text();
        } else if (auto* edit = qobject_cast<QLineEdit*>(control)) {
            actual = edit->text();
            // The path fields must accept typing as well as a choice from a dialog.
            QVERIFY(!edit->isReadOnly());
        } else if (auto* button = qobject_cast<QAbstractButton*>(control)) {
            actual = button->text();
            QVERIFY(!button->isChecked());
        } else {
            QFAIL("unexpected kind of control");
        }
        QCOMPARE(actual, text);
        // isVisibleTo(parent) reads only the control's own hidden state, so controls on the join
        // page, which is not the current tab, still count as shown.
        QCOMPARE(control->isVisibleTo(control->parentWidget()), shown);
    }

    void sizeBoxOffersTheUnitSizes() {
        auto* box = windows_->Main()->findChild<QComboBox*>("E_CELLNUM");
        QStringList items;
        for (int i = 0; i < box->count(); ++i) {
            items.append(box->itemText(i));
        }
        // The classic sizes in their order, then the common limits.
        QCOMPARE(items, (QStringList{" 自定义", " 100 KB", " 500 KB", " 1 MB", " 5 MB", " 10 MB", " 50 MB",
                                     " 100 MB", " 300 MB", " 700 MB", " 4095 MB (FAT32)", " 25 MB (邮件附件)",
                                     " 650 MB (CD)", " 4482 MB (DVD)"}));
        // No size is chosen at start, and a non-editable box means only the listed sizes can be
        // picked.
        QCOMPARE(box->currentIndex(), -1);
        QCOMPARE(box->currentText(), QString());
        QVERIFY(!box->isEditable());
    }

    void labelColours_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QColor>("colour");
        QTest::newRow("notes in red") << "Label7" << QColor(Qt::red);
        QTest::newRow("size in blue") << "Label8" << QColor(Qt::blue);
        QTest::newRow("headings in black") << "Label1" << QColor(Qt::black);
    }
    void labelColours() {
        QFETCH(QString, name);
        QFETCH(QColor, colour);
        QWidget* label = ChildWidget(windows_->Main(), name);
        // Polishing first applies the style and any style sheet, so the palette read next is the
        // one the label draws with.
        label->ensurePolished();
        // WindowText is the role a QLabel draws its text in.
        QCOMPARE(label->palette().color(QPalette::WindowText), colour);
    }

    void menusHoldTheirItems_data() {
        QTest::addColumn<QString>("menu");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QStringList>("items");
        QTest::addColumn<QStringList>("texts");
        QTest::newRow("N1") << "N1"
                            << "文件" << QStringList{"N4"} << QStringList{"退出(&X)"};
        QTest::newRow("N5") << "N5"
                            << "工具" << QStringList{"N6", "N8", "N11", "", "N9", "N10"}
                            << QStringList{"文件批量更名(&R)",         "校验单元文件(&V)…",
                                           "修复单元文件(&P)…",        "",
                                           "分割时写入校验和文件(&K)", "分割时写入恢复文件(&E)…"};
        QTest::newRow("N2") << "N2"
                            << "帮助" << QStringList{"N3", "N7", "S1"}
                            << QStringList{"关于....(&H)", "检查更新(&C)", "意见反馈(&S)"};
    }
    void menusHoldTheirItems() {
        QFETCH(QString, menu);
        QFETCH(QString, title);
        QFETCH(QStringList, items);
        QFETCH(QStringList, texts);
        auto* popup = windows_->Main()->findChild<QMenu*>(menu);
        QVERIFY(popup != nullptr);
        QCOMPARE(popup->title(), title);
        QStringList names;
        QStringList captions;
        // Separators are collected too, which makes their position in the menu part of the
        // comparison.
        for (const QAction* action : popup->actions()) {
            names.append(action->objectName());
            captions.append(action->text());
        }
        QCOMPARE(names, items);
        QCOMPARE(captions, texts);
    }

    void menuBarOrder() {
        QStringList titles;
        for (const QAction* action : windows_->Main()->findChild<QMenuBar*>("suiMainMenu1")->actions()) {
            titles.append(action->text());
        }
        QCOMPARE(titles, (QStringList{"文件", "工具", "帮助"}));
    }

    void toolbarButtons() {
        auto* tools = windows_->Main()->findChild<QToolBar*>("suiToolBar1");
        QStringList order;
        for (QAction* action : tools->actions()) {
            // A separator is written as "|" plus its action's name, and a button by its widget's
            // name; "|ToolButton3" is therefore a separator action named ToolButton3, not a
            // button.
            order.append(action->isSeparator() ? "|" + action->objectName()
                                               : tools->widgetForAction(action)->objectName());
        }
        QCOMPARE(order, (QStringList{"ToolButton1", "|ToolButton3", "ToolButton2", "ToolButton4"}));
        // Each button triggers the menu's action for the same command.
        const QList<std::tuple<QString, QString, QString>> hints{
            {"ToolButton1", "退出", "N4"}, {"ToolButton2", "批量更名", "N6"}, {"ToolButton4", "帮助", "N3"}};
        // Starting at -1 lets the first button sit at x 0; each later button in the list must lie
        // further right.
        int left = -1;
        for (const auto& [name, hint, menuAction] : hints) {
            auto* button = tools->findChild<QToolButton*>(name);
            QVERIFY2(button != nullptr, qPrintable(name));
            // Sharing the menu's QAction means a click on the button runs exactly the menu
            // command, with the same handler.
            QCOMPARE(button->defaultAction(), windows_->Main()->findChild<QAction*>(menuAction));
            QCOMPARE(button->toolTip(), hint);
            QCOMPARE(button->text(), hint);
            QCOMPARE(button->accessibleName(), hint);
            // Every button has the same fixed size of 31 by 25 pixels.
            QCOMPARE(button->size(), QSize(31, 25));
            QVERIFY(!button->icon().isNull());
            QVERIFY(button->x() > left);
            left = button->x();
        }
    }

    void statusBarShowsTheAddresses() {
        auto* web = windows_->Main()->findChild<QLabel*>("StatusPanel1");
        auto* mail = windows_->Main()->findChild<QLabel*>("StatusPanel2");
        QVERIFY(web != nullptr && mail != nullptr);
        QCOMPARE(web->text(), QString(quellmar::kWebAddress));
        QCOMPARE(mail->text(), QString(quellmar::kFeedbackAddress));
        QCOMPARE(web->width(), 180); // 200 leaves the address beside it too little room
        // QRect::right() is inclusive, so a strictly greater left edge means the two panels do not
        // overlap.
        QVERIFY(mail->geometry().left() > web->geometry().right());
    }

    void commandsOpenTheirModalWindow_data() {
        QTest::addColumn<QString>("menu");
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("window");
        QTest::newRow("N6 opens the rename window") << "N5"
                                                    << "N6"
                                                    << "w_rename";
        QTest::newRow("ToolButton2 opens the rename window") << ""
                                                             << "ToolButton2"
                                                             << "w_rename";
        QTest::newRow("N3 opens the About window") << "N2"
                                                   << "N3"
                                                   << "F_About";
        QTest::newRow("ToolButton4 opens the About window") << ""
                                                            << "ToolButton4"
                                                            << "F_About";
    }
    void commandsOpenTheirModalWindow() {
        QFETCH(QString, menu);
        QFETCH(QString, command);
        QFETCH(QString, window);
        // Only two windows appear in the data; any name other than "w_rename" expects the About
        // window.
        QWidget* expected = window == "w_rename" ? static_cast<QWidget*>(windows_->Rename())
                                                 : static_cast<QWidget*>(windows_->About());
        bool wasModal = false;
        // The helper is set up before the click because the window it waits for opens during the
        // click; closing it from here ends the modal run so the click returns.
        quellmar::test::ModalHelper helper([&](QWidget* modal) {
            wasModal = modal->isModal();
            modal->close();
        });
        // An empty menu name marks a toolbar button, clicked in its centre as a user would.
        if (menu.isEmpty()) {
            QTest::mouseClick(windows_->Main()->findChild<QToolButton*>(command), Qt::LeftButton);
        } else {
            PickMenuItem(windows_->Main(), menu, command);
        }
        // The helper must have seen a modal window before its time ran out, and it must be the
        // same object the windows own, not a new one.
        QVERIFY(helper.Done());
        QVERIFY(!helper.TimedOut());
        QCOMPARE(helper.Seen(), expected);
        QVERIFY(wasModal);
        QVERIFY(!expected->isVisible());
        QVERIFY(windows_->Main()->isVisible());
    }

    void commandsHandAddressesToTheShell_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QUrl>("url");
        QTest::newRow("N7 opens the web page") << "N7" << QUrl("https://quellmar.example.org/");
        QTest::newRow("S1 writes a mail") << "S1" << QUrl("mailto:feedback@quellmar.example.org");
    }
    void commandsHandAddressesToTheShell() {
        QFETCH(QString, command);
        QFETCH(QUrl, url);
        // The recorder collects the addresses handed to the system shell instead of opening them,
        // so exactly one address must arrive.
        quellmar::test::ShellRecorder shell;
        PickMenuItem(windows_->Main(), "N2", command);
        QCOMPARE(shell.urls, QList<QUrl>{url});
        // Neither command may leave a dialog open, unlike the rename and About commands.
        QVERIFY(QApplication::activeModalWidget() == nullptr);
    }

    void exitCommandsCloseTheMainWindow_data() {
        QTest::addColumn<QString>("menu");
        QTest::addColumn<QString>("command");
        QTest::newRow("N4") << "N1"
                            << "N4";
        QTest::newRow("ToolButton1") << ""
                                     << "ToolButton1";
    }
    void exitCommandsCloseTheMainWindow() {
        QFETCH(QString, menu);
        QFETCH(QString, command);
        if (menu.isEmpty()) {
            QTest::mouseClick(windows_->Main()->findChild<QToolButton*>(command), Qt::LeftButton);
        } else {
            PickMenuItem(windows_->Main(), menu, command);
        }
        // Closing may finish only after events are processed, so the check polls until the window
        // is hidden.
        QTRY_VERIFY(!windows_->Main()->isVisible());
        QVERIFY(windows_->Main() != nullptr); // closed, destroyed only at exit
    }

private:
    std::unique_ptr<quellmar::AppWindows> windows_;
};

QUELLMAR_WINDOW_TEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
