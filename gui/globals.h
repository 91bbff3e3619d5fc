// The program's windows: one instance each, created at start-up (frmDir on first need) and
// destroyed at exit. Null while a window does not exist.
#pragma once

class TW_Main;
class TF_About;
class TW_Progress;
class Tw_rename;
class TfrmDir;

extern TW_Main* W_Main;
extern TF_About* F_About;
extern TW_Progress* W_Progress;
extern Tw_rename* w_rename;
extern TfrmDir* frmDir;

// The directory chooser, created on the first call (owned by the main window when there is one)
// and kept, with what it remembers, for later calls.
TfrmDir* EnsureFrmDir();
