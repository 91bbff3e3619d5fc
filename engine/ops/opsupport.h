// What the split, the join and the check of a set share inside the engine: progress accounting
// with cancellation, flushing with progress and reading back from storage.
#pragma once

#include "engine/format/sha256.h"
#include "engine/platform/sysfile.h"
#include "engine/progress.h"
#include "engine/recovery/setsidecar.h"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace quellmar::detail {

// Runs the phases of an operation on `run` in turn: the first that does not return 0 ends the run
// with its result; 0 when every phase went through.
template <class Run>
int RunPhases(Run& run, std::initializer_list<int (Run::*)()> phases) {
    for (const auto phase : phases) {
        if (const int result = (run.*phase)(); result != 0) {
            return result;
        }
    }
    return 0;
}

// Bytes compared per step when written files are read back from storage.
constexpr std::size_t kReadBackStep = 4 * 1024 * 1024;
// The largest checksum file read (recovery::kMaxSidecarFileSize): anything larger is not read.
constexpr std::uint64_t kMaxSidecarSize = recovery::kMaxSidecarFileSize;

// Reads the checksum file `path` whole into `text`: 0, the error, or EFBIG when it is larger than
// any checksum file (kMaxSidecarSize). With `fromStorage` the bytes come from storage, not from
// the cache.
int ReadSidecarText(const std::string& path, bool fromStorage, std::string& text);

// What the checksum file beside a set says about the set's data. A file that is there but cannot
// be used for the check (unreadable, not a regular file, too large, no checksum list, a damaged
// line or two different checksums for the set) is a check that cannot be made: the operation
// fails with the reason. One without a line for the set is only noted.
struct SidecarFinding {
    enum class State { None, Found, NoLine, Unusable };
    State state = State::None;
    std::string path;
    Digest digest{};  // Found: the checksum to compare with
    std::string text; // NoLine: the note; Unusable: why the check cannot be made
};
// Reads the checksum file beside the set whose base path is `base` (ReadSidecarText).
SidecarFinding FindSidecar(const std::string& base, bool fromStorage);
// The same, keeping the file's text in `text` ("" when it was not read) for what else it records.
SidecarFinding FindSidecarText(const std::string& base, bool fromStorage, std::string& text);

// The progress of one operation: its steps (a phase each, with its own bytes of work), the total of
// all of them, what is done, and whether it was asked to stop. The display sees `done` only grow,
// never pass the end of the step under way, and each step begin where the ones before it end.
class Tracker {
public:
    Tracker(IProgress* progress, const CancelFlag* cancel)
        : progress_(progress)
        , cancel_(cancel) {}

    struct Step {
        Phase phase;
        std::uint64_t bytes;
    };
    // A new operation of these steps, in order, the first of them under way. A step's phase
    // appears once.
    void Begin(std::initializer_list<Step> steps) { Begin(std::vector<Step>(steps)); }
    void Begin(const std::vector<Step>& steps);
    // A single copy step.
    void Begin(std::uint64_t total) { Begin({{Phase::Copy, total}}); }
    // Moves on to the step of `phase` (nothing when it is the current one or not planned).
    void SetPhase(Phase phase);
    void Add(std::uint64_t bytes);
    void End();
    // Whether the operation was asked to stop.
    bool Cancelled() const { return cancel_ != nullptr && cancel_->load(); }

    std::uint64_t Done() const { return done_; }
    std::uint64_t Total() const { return total_; }

private:
    IProgress* progress_;
    const CancelFlag* cancel_;
    std::vector<PhaseStep> steps_;
    std::size_t current_ = 0;
    std::uint64_t total_ = 0;
    std::uint64_t done_ = 0;
};

// Writes the first `size` bytes of `file` out to storage in steps of `step`, adding each step to
// the tracker. 0, the error, or ECANCELED when the operation was asked to stop (checked before
// every step). The file is not yet flushed: a Sync() must follow.
int WriteOutWithProgress(sys::File& file, std::uint64_t size, std::uint64_t step, Tracker& tracker);
// WriteOutWithProgress(), then the whole file flushed.
int FlushWithProgress(sys::File& file, std::uint64_t size, std::uint64_t step, Tracker& tracker);

// A report of work done so far as a running count (a rebuild's bytes), passed on to `tracker` as
// the count grows.
inline std::function<void(std::uint64_t)> AddGrowthTo(Tracker& tracker) {
    return [&tracker, reported = std::uint64_t{0}](std::uint64_t done) mutable {
        if (done > reported) {
            tracker.Add(done - reported);
            reported = done;
        }
    };
}

// What reading back found.
struct ReadBack {
    int error = 0;                // an I/O error, or 0
    std::int64_t mismatchAt = -1; // the first offset whose byte differs, or where the file ends
                                  // early or goes on too long; -1 when all is equal
    bool Equal() const { return error == 0 && mismatchAt < 0; }
};

// Source of the bytes a read-back is compared with: fills `buffer` with `size` bytes of what was
// meant to be written at `offset` (fewer only where that data ends).
using ExpectedBytes =
    std::function<int(std::uint64_t offset, void* buffer, std::size_t size, std::size_t& got)>;

// Reads `file` from `offset` to its end in steps of `step` and compares with the `expectedSize`
// bytes that `expected` gives for the same offsets. Adds every step to the tracker; stops with the
// error ECANCELED before a step when the operation was asked to stop. `file` is a read-back handle
// (sys::OpenReadBack) on the flushed file, so that what is read comes from storage; each step is
// compared on a thread of its own while the next is read.
ReadBack ReadBackAndCompare(sys::File& file, std::uint64_t offset, std::uint64_t expectedSize,
                            const ExpectedBytes& expected, std::size_t step, Tracker& tracker);

} // namespace quellmar::detail
