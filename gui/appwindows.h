// The program's windows, owned in one place: the main window, the about window, the progress
// window and the rename window, created together and handed to the main window, which opens them.
// The directory chooser belongs to the main window, which creates it on first need.
#pragma once

#include <memory>

class TW_Main;
class TF_About;
class TW_Progress;
class Tw_rename;
class TfrmDir;

namespace quellmar {

// The windows for as long as this object lives: created in the order main, about, progress,
// rename (the main window first, so it is the application's main window and the others' owner),
// the progress window following the main window's operations and centred on it. Destroyed in
// reverse order, the directory chooser first.
class AppWindows {
public:
    AppWindows();
    ~AppWindows();
    AppWindows(const AppWindows&) = delete;
    AppWindows& operator=(const AppWindows&) = delete;

    TW_Main* Main() const { return main_.get(); }
    TF_About* About() const { return about_.get(); }
    TW_Progress* Progress() const { return progress_.get(); }
    Tw_rename* Rename() const { return rename_.get(); }
    // The main window's directory chooser, created on the first call and kept.
    TfrmDir* DirChooser() const;

private:
    std::unique_ptr<TW_Main> main_;
    std::unique_ptr<TF_About> about_;
    std::unique_ptr<TW_Progress> progress_;
    std::unique_ptr<Tw_rename> rename_;
};

} // namespace quellmar
