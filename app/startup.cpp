#include "startup.h"

#include "TF_About.h"
#include "TW_Main.h"
#include "TW_Progress.h"
#include "TfrmDir.h"
#include "Tw_rename.h"
#include "application.h"
#include "command.h"
#include "globals.h"

namespace quellmar {

namespace {

// Sets `global` to `window` and clears it when the window is destroyed, whoever destroys it.
template <typename T>
void Track(T* window, T*& global) {
    global = window;
    QObject::connect(window, &QObject::destroyed, [&global] { global = nullptr; });
}

} // namespace

AppWindows::AppWindows() {
    main_ = std::make_unique<TW_Main>();
    Track(main_.get(), W_Main);
    about_ = std::make_unique<TF_About>(main_.get());
    Track(about_.get(), F_About);
    progress_ = std::make_unique<TW_Progress>(main_.get());
    Track(progress_.get(), W_Progress);
    main_->FileOp.SetProgress(progress_.get());
    rename_ = std::make_unique<Tw_rename>(main_.get());
    Track(rename_.get(), w_rename);
}

AppWindows::~AppWindows() {
    delete frmDir;
    // The file operations must not outlive the window they report to.
    main_->FileOp.SetProgress(nullptr);
    rename_.reset();
    progress_.reset();
    about_.reset();
    main_.reset();
}

int RunGuarded(const std::function<int()>& body) {
    try {
        return body();
    } catch (...) {
        ShowException(std::current_exception());
    }
    return 0;
}

int StartUp(QApplication& app) {
    return RunGuarded([&app] {
        AppWindows windows;
        W_Main->show();
        return app.exec();
    });
}

} // namespace quellmar
