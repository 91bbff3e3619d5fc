// The main window: the split and join pages, the menu, the toolbar and the status bar. It owns the
// program's one file-operation object, and runs its long operations on a worker thread
// (operation.h) while the window stays live.
#pragma once

#include "engine/ops/cfgfileop.h"
#include "gui/operation.h"

#include <QByteArray>
#include <QMainWindow>
#include <QPointer>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>

class QKeyEvent;
class QLabel;
class QPushButton;
class QShortcut;
class TF_About;
class TW_Progress;
class TfrmDir;
class Tw_rename;

namespace Ui {
class TW_Main;
}

class TW_Main : public QMainWindow {
    Q_OBJECT

public:
    explicit TW_Main(QWidget* parent = nullptr);
    ~TW_Main() override;

    // The windows this window opens: the about window (帮助), the rename window and the progress
    // window of its operations (appwindows.h hands them over). Without one, its command does
    // nothing.
    void UseWindows(TF_About* about, Tw_rename* rename, TW_Progress* progress);
    TF_About* AboutWindow() const;
    Tw_rename* RenameWindow() const;
    TW_Progress* ProgressWindow() const;
    // The directory chooser of the split page's destination, created on the first call (a child of
    // this window) and kept, with what it remembers, for later calls.
    TfrmDir* DirChooser();
    // Destroys the directory chooser, if there is one; the next call of DirChooser() makes another.
    void DestroyDirChooser();

    // The engine's file operations of this window, as the last operation left them (its error,
    // results and notes); the second, for running one on Runner() as the pages do.
    const quellmar::TCFGFILEOP& FileOps() const { return FileOp; }
    quellmar::TCFGFILEOP& FileOps() { return FileOp; }
    // The engine reports the progress of this window's operations to `sink` instead of the
    // worker's own sink (which feeds the progress window); a sink that passes the reports on to
    // Runner().Progress() watches them on their way.
    void SetEngineProgress(quellmar::IProgress* sink) { FileOp.SetProgress(sink); }
    // Length of the source as last measured on the split page.
    std::uint64_t SourceLength() const { return FileLen; }
    // Unit size of the last split attempt; 0 after a refused one.
    std::uint64_t LastUnitSize() const { return UnitSize; }

    // The worker that runs splits, joins and checks of a set.
    quellmar::OperationRunner& Runner() { return runner_; }
    // Asks a running operation to stop and the program to end once it has undone its work,
    // without a question (the desktop session is ending, or the process was asked to end).
    void CancelAndQuit();

    // Takes files handed to the program from outside (its command line): a member fills the join
    // page, another single file the split page, several files the rename window, each as if they
    // had been chosen there (openfiles.h). Refused, changing nothing, while an operation runs:
    // false then.
    bool OpenFiles(const QStringList& paths);

    // The status bar's line for a running operation (the progress window's StatusText()); "" when
    // none runs.
    void ShowRunStatus(const QString& text);

protected:
    // Passes the keys typed into the size box through E_CELLNUMKeyPress.
    bool eventFilter(QObject* watched, QEvent* event) override;
    // During an operation, asks before the program ends.
    void closeEvent(QCloseEvent* event) override;

private:
    // Split page.
    void B_F_OPENClick();
    // `path` becomes the source, as if chosen with 浏览: its folder the destination, its size shown.
    void ChooseSource(const QString& path);
    void B_F_SAVEClick();
    void E_CELLNUMClick();
    void E_CELLNUMChange();
    // True when the key typed into the size box is to be discarded.
    bool E_CELLNUMKeyPress(const QKeyEvent& key);
    void B_SPLITClick();

    // Join page.
    void B_H_OPENClick();
    // `path` becomes the member, as if chosen with 浏览, and its set's base path the joined file.
    void ChooseMember(const QString& path);
    void B_H_SAVEClick();
    void B_ADDClick();

    // Menu commands. The toolbar's buttons trigger the same actions as 退出, 文件批量更名 and
    // 关于: their handlers are the menu's, which ToolButton1Click, ToolButton2Click and
    // ToolButton4Click name for the buttons.
    void N4Click();
    void ToolButton1Click();
    void N6Click();
    void ToolButton2Click();
    void N8Click();
    void N3Click();
    void ToolButton4Click();
    void N7Click();
    void S1Click();
    // Whether a split from the window writes a checksum file (a setting kept between runs).
    void N9Click(bool on);
    // How many recovery files a split from the window writes (a setting kept between runs): asks.
    void N10Click();
    // The menu item of N10 with the count now set.
    void ShowRecoveryCount();
    // Repairs the set of a member, recovery file or checksum file chosen in a file dialog.
    void N11Click();

    void SetUpToolBar();
    void SetUpStatusBar();
    void SetUpPages();
    // Tab order, Enter for the main buttons, F10 for the menu bar.
    void SetUpKeyboard();
    // A drag over one of the pages, or its drop (`drop`): taken when it fits the page.
    bool PageDragEvent(QWidget* page, QEvent* event);
    // An item of the size box was chosen, with the mouse or the keyboard.
    void E_CELLNUMChosen(int index);
    // Lets the size box take a typed number (custom mode) or only its items.
    void SetSizeBoxTyping(bool typing);
    // Greys out the size items whose members the destination's file system cannot hold.
    void MarkSizeItems();
    // Runs `job` on the worker with the commands locked and the progress window shown, and closes
    // the progress window before it returns. False when the program is to end now (the user asked
    // to quit during the operation): the caller then shows and asks nothing more.
    bool RunOperation(const std::function<int()>& job, int& result);
    // Tells what the last operation repaired or left alone in the folders it read from and wrote
    // into.
    void ShowNotes();
    // Says what a run wrote and where: in `label` of its page and in the status bar.
    void ShowResult(QLabel* label, const QString& text);
    // A note in `label` that replaces a result shown there.
    static void SetNote(QLabel* label, const QString& text);
    void CloseProgress();
    // Shows the progress window of the running operation again, over the others.
    void BringBackProgress();
    void EscapePressed();
    void ShowRenameWindow();
    void ShowAboutWindow();

    std::unique_ptr<Ui::TW_Main> ui;
    quellmar::TCFGFILEOP FileOp;
    std::uint64_t FileLen = 0;
    std::uint64_t UnitSize = 0;
    QPointer<TF_About> about_;
    QPointer<Tw_rename> rename_;
    QPointer<TW_Progress> progress_;
    QPointer<TfrmDir> dirChooser_;
    quellmar::OperationRunner runner_;
    bool quitRequested_ = false;
    bool askingToQuit_ = false;
    QPushButton* statusProgress_ = nullptr;
    QShortcut* escape_ = nullptr;
};
