// Helpers of the tests that drive the main window's pages: finding its controls by name,
// clicking, choosing a unit size as a user does, a progress sink that holds the worker thread so
// that a test can act while an operation runs, a picture of a folder to compare before and after,
// and the commands a running operation must lock.
#pragma once

#include "app/startup.h"
#include "engine/progress.h"
#include "gui/TW_Main.h"
#include "windowtest.h"

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace quellmar::test {

// The child of `window` named `name`; the test program stops when there is none.
template <typename T>
T* Find(const QObject* window, const QString& name) {
    T* found = window->findChild<T*>(name);
    if (found == nullptr) {
        qFatal("no control %s", qPrintable(name));
    }
    return found;
}

// The main window of the program that StartUp() runs (the application's one TW_Main, which holds
// the other windows); null when there is none.
TW_Main* RunningMain();

// Clicks the button `button` of `window` with the mouse.
void Click(const QObject* window, const QString& button);

// Picks the item `text` from the size box's list, as a user does; true when it became the
// current item.
bool ChooseSize(const QObject* window, const QString& text);

// The whole content of `path`; empty when it cannot be read.
QByteArray ReadAll(const QString& path);
// Replaces the content of `path` (directories made as needed).
bool WriteAll(const QString& path, const QByteArray& bytes);

// Everything below `dir`, hidden files included, by relative path: a file's permissions,
// modification time and bytes, a directory as such, a symbolic link's target. Two pictures are
// equal only when no entry was added, removed, renamed or changed in any byte.
QMap<QString, QByteArray> FolderPicture(const QString& dir);
// What differs between two pictures, one entry a line; "" when nothing does.
QString PictureDifferences(const QMap<QString, QByteArray>& before, const QMap<QString, QByteArray>& after);

// One report of the engine, as the worker thread made it.
struct Report {
    enum class What { Begin, Phase, Advance, End };
    What what = What::Begin;
    Phase phase = Phase::Copy;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
};

// The engine's progress on its way to the runner's sink (and from there to the progress window),
// seen on the worker thread. A test can have the worker stop at the first report a condition
// picks until the interface thread lets it go, and run code of its own on the worker at each
// report (never touching a widget there: it is not the interface thread).
class HeldProgress : public IProgress {
public:
    explicit HeldProgress(IProgress& forward)
        : forward_(forward) {}

    void Begin(std::uint64_t total) override;
    void SetPhase(Phase phase) override;
    void SetStep(const PhaseStep& step) override;
    void Advance(std::uint64_t done) override;
    void End() override;

    // The worker stops at the first report (after passing it on) for which `when` is true, once;
    // a condition set while the worker is held applies to the reports after it.
    void HoldWhen(std::function<bool(const Report&)> when);
    // The worker stops at the first report of at least `done` bytes in `phase`.
    void HoldAt(Phase phase, std::uint64_t done = 1);
    // Runs on the worker at every report, after it was passed on and before any hold.
    std::function<void(const Report&)> onReport;

    // Whether the worker is stopped now; what it stopped at; how many times it was stopped.
    bool Held() const { return held_.load(); }
    Report HeldAt() const;
    int Holds() const;
    // Lets the worker go on (nothing when it is not held); with `hold`, only from that hold (as
    // Holds() counted it) or an earlier one.
    void Release(int hold = -1);
    // Whether a hold ended because nobody let the worker go in time (the test then fails).
    bool HoldTimedOut() const { return timedOut_.load(); }

    int Operations() const { return begun_.load(); }
    bool Ended() const { return ended_.load(); }
    // The phases the operations went through, in order (a phase is listed when it begins).
    std::vector<Phase> Phases() const;
    // The last report of each kind.
    Report Last() const;

private:
    void Reported(const Report& report);
    void PhaseBegun(Phase phase);

    IProgress& forward_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::function<bool(const Report&)> when_;
    int holds_ = 0;    // holds begun
    int released_ = 0; // holds let go
    Report heldAt_;
    Report last_;
    std::vector<Phase> phases_;
    std::atomic<bool> held_{false};
    std::atomic<bool> timedOut_{false};
    std::atomic<int> begun_{0};
    std::atomic<bool> ended_{false};
};

// Runs `act` on the interface thread each time the worker is held (polled from a timer, so it
// runs inside whatever event loop is going: the handler's own while it waits for the worker, or a
// message box's), then lets the worker go on unless `act` did.
class WhenHeld : public QObject {
public:
    WhenHeld(HeldProgress& progress, std::function<void()> act);
    bool Done() const { return handled_ > 0; }
    int Count() const { return handled_; }

private:
    void Poll();

    HeldProgress& progress_;
    std::function<void()> act_;
    QTimer timer_;
    int handled_ = 0;
};

// The commands a running operation locks: controls (the toolbar's buttons among them) and the
// menu's actions, by name.
extern const QStringList kLockedControls;
extern const QStringList kLockedActions;
// Commands that stay available: they neither start an operation nor touch its files.
extern const QStringList kFreeControls;
extern const QStringList kFreeActions;

// Names of the commands whose enabled state is not `enabled`, among those a running operation
// locks (or, with `free`, those it leaves alone).
QStringList CommandsNot(const QObject* window, bool enabled, bool free = false);

// What every page test starts from: a temporary directory, the program's windows with the main
// window shown, the engine reporting through a HeldProgress, scripted dialogs and the settings'
// defaults.
class PageTest : public QObject {
protected:
    // The main window and the helpers above on it.
    TW_Main* Main() const { return windows_->Main(); }
    template <typename T>
    T* Find(const QString& name) const {
        return test::Find<T>(Main(), name);
    }
    void Click(const QString& button) const { test::Click(Main(), button); }
    bool ChooseSize(const QString& text) const { return test::ChooseSize(Main(), text); }
    QStringList CommandsNot(bool enabled, bool free = false) const {
        return test::CommandsNot(Main(), enabled, free);
    }

    // For init(): all of the above, the main window on its page `page`.
    void OpenWindows(int page);
    // For cleanup(): closes everything; a queued answer that no dialog took, or a worker that
    // was held and never let go, fails the test.
    void CloseWindows();

    std::unique_ptr<TempDir> temp_;
    std::unique_ptr<AppWindows> windows_;
    std::unique_ptr<HeldProgress> progress_;
    std::unique_ptr<ScriptedDialogs> dialogs_;
    // Operations the worker ran (splits, joins and checks of a set reaching the engine).
    int runs_ = 0;
};

} // namespace quellmar::test
