// The main window: the split and join pages, the menu, the toolbar and the status bar. It owns
// the program's one file-operation object.
#pragma once

#include "cfgfileop.h"

#include <QByteArray>
#include <QMainWindow>

#include <cstdint>
#include <memory>

class QKeyEvent;

namespace Ui {
class TW_Main;
}

class TW_Main : public QMainWindow {
    Q_OBJECT

public:
    explicit TW_Main(QWidget* parent = nullptr);
    ~TW_Main() override;

    quellmar::TCFGFILEOP FileOp;
    // Length of the source chosen on the split page.
    std::uint64_t FileLen = 0;
    // Unit size of the last split attempt; 0 after a refused one.
    std::uint64_t UnitSize = 0;

protected:
    // Passes the keys typed into the size box through E_CELLNUMKeyPress.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Split page.
    void B_F_OPENClick();
    void B_F_SAVEClick();
    void E_CELLNUMClick();
    void E_CELLNUMChange();
    // True when the key typed into the size box is to be discarded.
    bool E_CELLNUMKeyPress(const QKeyEvent& key);
    void B_SPLITClick();

    // Join page.
    void B_H_OPENClick();
    void B_H_SAVEClick();
    void B_ADDClick();

    // Menu and toolbar commands.
    void N4Click();
    void ToolButton1Click();
    void N6Click();
    void ToolButton2Click();
    void N3Click();
    void ToolButton4Click();
    void N7Click();
    void S1Click();

    void SetUpToolBar();
    void SetUpStatusBar();
    void SetUpPages();
    // An item of the size box was chosen, with the mouse or the keyboard.
    void E_CELLNUMChosen(int index);
    // Lets the size box take a typed number (custom mode) or only its items.
    void SetSizeBoxTyping(bool typing);
    // After a split that succeeded: makes sure its set is on storage, then deletes the source.
    void DeleteSplitSource(const QByteArray& src, const QByteArray& destDir);
    // After a join that succeeded: makes sure the joined file is on storage, then deletes the
    // members 0 ... lastIndex of the set `member` belongs to.
    void DeleteJoinedMembers(const QByteArray& member, const QByteArray& joined, int lastIndex);
    void ShowRenameWindow();
    void ShowAboutWindow();

    std::unique_ptr<Ui::TW_Main> ui;
};
