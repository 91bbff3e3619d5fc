// Helpers of the tests that drive the main window's pages: finding its controls by name,
// clicking, choosing a unit size as a user does, a progress sink that lets a test act while the
// engine runs, and the commands a running operation must lock.
#pragma once

#include "windows/TW_Main.h"
#include "windows/globals.h"
#include "engine/progress.h"
#include "app/startup.h"
#include "windowtest.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>

namespace quellmar::test {

// The main window's child named `name`; the test program stops when there is none.
template <typename T>
T* Find(const QString& name) {
    T* found = W_Main->findChild<T*>(name);
    if (found == nullptr) {
        qFatal("no control %s", qPrintable(name));
    }
    return found;
}

// Clicks the main window's button `button` with the mouse.
void Click(const QString& button);

// Picks the item `text` from the size box's list, as a user does; true when it became the
// current item.
bool ChooseSize(const QString& text);

// The whole content of `path`; empty when it cannot be read.
QByteArray ReadAll(const QString& path);

// The engine's progress reaches the progress window through this, and a test can act while the
// engine runs: after every buffer it copies (onPump, with the count so far) and at its end.
class ProgressProbe : public IProgress {
public:
    void ShowProgress() override;
    void BeginProgress(std::int64_t total) override;
    void StepProgress(std::int64_t n) override;
    void EndProgress() override;
    void PumpEvents() override;

    std::function<void(int)> onPump;
    std::function<void()> onEnd;
    int shown = 0;
    int pumps = 0;
    bool progressSeen = false;
};

// The commands a running operation locks: controls by name, and menu or toolbar actions.
extern const QStringList kLockedControls;
extern const QStringList kLockedActions;
// Commands that stay available: they neither start an operation nor touch its files.
extern const QStringList kFreeActions;

// Names of the commands whose enabled state is not `enabled`, among those a running operation
// locks (or, with `free`, those it leaves alone).
QStringList CommandsNot(bool enabled, bool free = false);

// What every page test starts from: a temporary directory, the program's windows with the main
// window shown, the engine reporting through a ProgressProbe, and scripted dialogs.
class PageTest : public QObject {
protected:
    // For init(): all of the above, the main window on its page `page`.
    void OpenWindows(int page);
    // For cleanup(): closes everything; a queued answer that no dialog took fails the test.
    void CloseWindows();

    std::unique_ptr<TempDir> temp_;
    std::unique_ptr<AppWindows> windows_;
    std::unique_ptr<ProgressProbe> probe_;
    std::unique_ptr<ScriptedDialogs> dialogs_;
};

} // namespace quellmar::test
