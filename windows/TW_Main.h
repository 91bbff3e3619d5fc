// The main window: the split and join pages, the menu, the toolbar and the status bar. It owns
// the program's one file-operation object.
#pragma once

#include "cfgfileop.h"

#include <QMainWindow>

#include <cstdint>
#include <memory>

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

private:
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
    void ShowRenameWindow();
    void ShowAboutWindow();

    std::unique_ptr<Ui::TW_Main> ui;
};
