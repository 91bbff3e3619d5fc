#include "gui/appwindows.h"

#include "gui/TF_About.h"
#include "gui/TW_Main.h"
#include "gui/TW_Progress.h"
#include "gui/TfrmDir.h"
#include "gui/Tw_rename.h"

namespace quellmar {

AppWindows::AppWindows() {
    main_ = std::make_unique<TW_Main>();
    about_ = std::make_unique<TF_About>(main_.get());
    // A window of its own, not the main window's: a question that the main window asks during an
    // operation then leaves its 取消 working.
    progress_ = std::make_unique<TW_Progress>();
    progress_->CentreOn(main_.get());
    progress_->Follow(&main_->Runner());
    QObject::connect(progress_.get(), &TW_Progress::statusChanged, main_.get(), &TW_Main::ShowRunStatus);
    rename_ = std::make_unique<Tw_rename>(main_.get());
    main_->UseWindows(about_.get(), rename_.get(), progress_.get());
}

AppWindows::~AppWindows() {
    main_->DestroyDirChooser();
    rename_.reset();
    progress_.reset();
    about_.reset();
    main_.reset();
}

TfrmDir* AppWindows::DirChooser() const {
    return main_->DirChooser();
}

} // namespace quellmar
