// The start-up sequence of the windowed program.
#pragma once

#include <QApplication>
#include <QStringList>

#include <functional>
#include <memory>

class TW_Main;
class TF_About;
class TW_Progress;
class Tw_rename;

namespace quellmar {

// The program's windows for as long as this object lives: created in the order W_Main,
// F_About, W_Progress, w_rename (the main window first, so it is the application's main window
// and the others' owner), the progress window connected to the main window's file operations.
// Destroyed in reverse order, frmDir first; each global is reset when its window goes.
class AppWindows {
public:
    AppWindows();
    ~AppWindows();
    AppWindows(const AppWindows&) = delete;
    AppWindows& operator=(const AppWindows&) = delete;

private:
    std::unique_ptr<TW_Main> main_;
    std::unique_ptr<TF_About> about_;
    std::unique_ptr<TW_Progress> progress_;
    std::unique_ptr<Tw_rename> rename_;
};

// Runs `body` and returns its result; an exception escaping it is shown in the error dialog and
// 0 is returned.
int RunGuarded(const std::function<int()>& body);

// The files named on the program's command line: its arguments after the program's name, once
// the application object has taken its own options out; a "--" before them is passed over.
QStringList FilesFromArguments(const QStringList& arguments);

// Creates the windows, shows the main window, hands it `files` (TW_Main::OpenFiles) and runs the
// event loop until the main window closes. The program's exit code: 0.
int StartUp(QApplication& app, const QStringList& files = {});

} // namespace quellmar
