// How the engine reports a running split, join or verification, and how it is asked to stop.
// The engine knows no window: the windowed program's progress window and the command line's
// progress bar implement IProgress. Calls come from the thread that runs the operation.
#pragma once

#include <atomic>
#include <cstdint>

namespace quellmar {

// What the operation is doing at the moment.
enum class Phase {
    Copy,     // copying the data into the new files
    Flush,    // writing them out to storage
    ReadBack, // reading them back from storage and comparing
    Replace,  // writing the data into a file in place, its older content kept in a backup
    Rebuild,  // rebuilding lost members from the recovery files, before a join copies them
};

// One step of an operation: its phase, where it stands among the operation's steps, and its own
// bytes of work within the operation's total.
struct PhaseStep {
    Phase phase = Phase::Copy;
    int number = 1;          // 1 for the first step
    int count = 1;           // steps of the operation
    std::uint64_t start = 0; // the bytes of the steps before it, in Advance's count
    std::uint64_t total = 0; // the bytes of this step
};

class IProgress {
public:
    virtual ~IProgress() = default;

    // A new operation with `total` bytes of work in all its phases (the data copied, and the
    // data flushed and read back where the operation does that).
    virtual void Begin(std::uint64_t total) = 0;
    // The operation moves on to `phase`; the first phase is Copy (Rebuild, for a join that
    // rebuilds members first).
    virtual void SetPhase(Phase phase) = 0;
    // The operation begins the step `step` (right after Begin for its first step). A display that
    // shows each step with its own total takes this; by default only the phase is passed on.
    virtual void SetStep(const PhaseStep& step) { SetPhase(step.phase); }
    // `done` bytes of the total are done. Never less than the last report, never more than the
    // total.
    virtual void Advance(std::uint64_t done) = 0;
    // The operation succeeded: everything is done (done == total).
    virtual void End() = 0;
};

// The flag that asks a running operation to stop: set from another thread or a signal handler,
// read by the engine once per buffer. Lock-free, so setting it is safe in a signal handler.
using CancelFlag = std::atomic<bool>;
static_assert(CancelFlag::is_always_lock_free);

} // namespace quellmar
