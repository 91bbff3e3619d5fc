#include "gui/globals.h"

#include "gui/TW_Main.h"
#include "gui/TfrmDir.h"

TW_Main* W_Main = nullptr;
TF_About* F_About = nullptr;
TW_Progress* W_Progress = nullptr;
Tw_rename* w_rename = nullptr;
TfrmDir* frmDir = nullptr;

TfrmDir* EnsureFrmDir() {
    if (frmDir == nullptr) {
        frmDir = new TfrmDir(W_Main);
        // Whoever destroys it (the main window or the start-up's clean-up), the global follows.
        QObject::connect(frmDir, &QObject::destroyed, [] { frmDir = nullptr; });
    }
    return frmDir;
}
