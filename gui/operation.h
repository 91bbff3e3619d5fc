// Long operations off the interface thread. The engine runs a split, a join or a check on a worker
// thread; the command handler that started it waits in a local event loop, so the windows repaint
// and answer all along and the handler still reads top to bottom. The engine reports its progress
// in bytes into a sink that the progress window reads a few times a second, and is asked to stop
// through a flag.
#pragma once

#include "engine/progress.h"

#include <QElapsedTimer>
#include <QObject>

#include <atomic>
#include <cstdint>
#include <functional>

namespace quellmar {

// What the engine reports, kept where the interface thread can read it at any time.
class ProgressSink final : public IProgress {
public:
    void Begin(std::uint64_t total) override;
    void SetPhase(Phase phase) override;
    void SetStep(const PhaseStep& step) override;
    void Advance(std::uint64_t done) override;
    void End() override;

    // A fresh start for the next operation.
    void Reset();

    struct Snapshot {
        std::uint64_t total = 0;
        std::uint64_t done = 0;
        Phase phase = Phase::Copy;
        // The step under way: its place among the steps, and where its bytes begin in `done`.
        int step = 1;
        int steps = 1;
        std::uint64_t stepStart = 0;
        std::uint64_t stepTotal = 0;
        bool begun = false;
        bool ended = false;
        double seconds = 0;     // since Begin
        double stepSeconds = 0; // since the step began
        // This step's bytes.
        std::uint64_t StepDone() const { return done > stepStart ? done - stepStart : 0; }
    };
    Snapshot Read() const;

private:
    std::atomic<std::uint64_t> total_{0};
    std::atomic<std::uint64_t> done_{0};
    std::atomic<int> phase_{0};
    std::atomic<int> step_{1};
    std::atomic<int> steps_{1};
    std::atomic<std::uint64_t> stepStart_{0};
    std::atomic<std::uint64_t> stepTotal_{0};
    std::atomic<std::int64_t> stepBeganMs_{0};
    std::atomic<bool> begun_{false};
    std::atomic<bool> ended_{false};
    QElapsedTimer clock_;
};

// Runs one operation at a time on a worker thread.
class OperationRunner : public QObject {
    Q_OBJECT

public:
    explicit OperationRunner(QObject* parent = nullptr);
    ~OperationRunner() override;

    // Runs `job` on a worker thread and returns its result once it has finished. Meanwhile the
    // interface thread runs its events in a local event loop. If the application quits meanwhile,
    // the job is asked to stop and this waits until it has finished or undone its work.
    int Run(const std::function<int()>& job);

    bool Running() const { return running_; }
    // Asks the running job to stop at its next buffer (before its commit; after that it completes).
    void Cancel() { cancel_.store(true); }
    bool CancelRequested() const { return cancel_.load(); }

    const CancelFlag* Flag() const { return &cancel_; }
    ProgressSink& Progress() { return sink_; }

signals:
    void started();
    void finished();

private:
    CancelFlag cancel_{false};
    ProgressSink sink_;
    bool running_ = false;
};

} // namespace quellmar
