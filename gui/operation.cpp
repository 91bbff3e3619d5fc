/*
 * ProgressSink keeps each reported value in its own atomic, so the worker can write them and the
 * interface thread read them without a lock. OperationRunner::Run resets the sink and the cancel
 * flag, then starts the job on a std::thread. It runs a local event loop until the worker posts a
 * quit. It then joins the worker and returns the job's result, or rethrows its exception.
 */
#include "gui/operation.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>

#include <exception>
#include <thread>

namespace quellmar {

void ProgressSink::Begin(std::uint64_t total) {
    // Each field is set for the new run before begun_ is stored. The step covers the whole total,
    // as step 1 of 1, until SetStep says otherwise.
    done_.store(0);
    total_.store(total);
    phase_.store(static_cast<int>(Phase::Copy));
    step_.store(1);
    steps_.store(1);
    stepStart_.store(0);
    stepTotal_.store(total);
    // Step timing comes from the clock that Reset starts; before any Reset the clock is invalid
    // and times read as zero.
    stepBeganMs_.store(clock_.isValid() ? clock_.elapsed() : 0);
    ended_.store(false);
    begun_.store(true);
}

void ProgressSink::SetPhase(Phase phase) {
    phase_.store(static_cast<int>(phase));
}

void ProgressSink::SetStep(const PhaseStep& step) {
    stepStart_.store(step.start);
    stepTotal_.store(step.total);
    step_.store(step.number);
    steps_.store(step.count);
    // Restarting the step's clock makes stepSeconds count from this step: a step begun at 4000 ms
    // and read at 6500 ms gives 2.5 seconds.
    stepBeganMs_.store(clock_.isValid() ? clock_.elapsed() : 0);
    phase_.store(static_cast<int>(step.phase));
}

void ProgressSink::Advance(std::uint64_t done) {
    done_.store(done);
}

void ProgressSink::End() {
    // Done is set to total, so a finished run reads full even if the last Advance fell short.
    done_.store(total_.load());
    ended_.store(true);
}

void ProgressSink::Reset() {
    total_.store(0);
    done_.store(0);
    phase_.store(static_cast<int>(Phase::Copy));
    step_.store(1);
    steps_.store(1);
    stepStart_.store(0);
    stepTotal_.store(0);
    stepBeganMs_.store(0);
    begun_.store(false);
    ended_.store(false);
    // Read's seconds are measured from this start.
    clock_.start();
}

ProgressSink::Snapshot ProgressSink::Read() const {
    Snapshot s;
    s.total = total_.load();
    s.done = done_.load();
    s.phase = static_cast<Phase>(phase_.load());
    s.begun = begun_.load();
    s.ended = ended_.load();
    s.step = step_.load();
    s.steps = steps_.load();
    s.stepStart = stepStart_.load();
    s.stepTotal = stepTotal_.load();
    const std::int64_t now = clock_.isValid() ? clock_.elapsed() : 0;
    s.seconds = static_cast<double>(now) / 1000.0;
    s.stepSeconds = static_cast<double>(now - stepBeganMs_.load()) / 1000.0;
    return s;
}

OperationRunner::OperationRunner(QObject* parent)
    : QObject(parent) {}

OperationRunner::~OperationRunner() = default;

int OperationRunner::Run(const std::function<int()>& job) {
    cancel_.store(false);
    sink_.Reset();
    running_ = true;
    emit started();

    QEventLoop loop;
    std::atomic<bool> done{false};
    int result = -1;
    std::exception_ptr error;
    // The lambda captures loop, done, result and error by reference. That holds only because join
    // below returns before they go out of scope.
    std::thread worker([&] {
        try {
            result = job();
        } catch (...) {
            error = std::current_exception();
        }
        done.store(true);
        // The quit is queued, so it is delivered on the interface thread's loop, even when the job
        // ends before exec has started.
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    // The loop also ends when the application quits (which ends every event loop at once): the job
    // is then asked to stop, and quitting waits for it to finish or undo its work.
    loop.exec();
    // If done is still false, the loop ended for another reason, such as the application quitting.
    // The job is then told to stop, and join waits for it.
    if (!done.load()) {
        cancel_.store(true);
    }
    worker.join();
    running_ = false;
    emit finished();
    // The job's exception is rethrown on the interface thread only after running_ is cleared and
    // finished is emitted.
    if (error) {
        std::rethrow_exception(error);
    }
    return result;
}

} // namespace quellmar
