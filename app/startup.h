// The start-up sequence of the windowed program.
#pragma once

#include "gui/appwindows.h"

#include <QApplication>
#include <QStringList>

#include <functional>

namespace quellmar {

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
