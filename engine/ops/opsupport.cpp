/*
 * Keeps an operation's progress as planned steps laid end to end, writes a file out to storage in
 * steps that report to it, reads written data back and compares it with what was meant, and reads
 * and sorts out the checksum file beside a set. Tracker::Begin must come before SetPhase and Add,
 * which index the step list it builds; End then reports the full total. WriteOutWithProgress and
 * ReadBackAndCompare check the tracker for cancellation before every step and add each step's
 * bytes to it. FindSidecarText reads the checksum file through ReadSidecarText and turns what
 * ParseSidecar finds into a SidecarFinding with its message.
 */
#include "engine/ops/opsupport.h"

#include "engine/format/unitfile.h"
#include "engine/ops/pipeline.h"
#include "engine/text/messages.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

namespace quellmar::detail {

// Each step's start is the sum of the bytes of the steps before it: {Copy 100, Verify 50} gives
// starts 0 and 100 and a total of 150, numbered 1 of 2 and 2 of 2.
void Tracker::Begin(const std::vector<Step>& steps) {
    steps_.clear();
    total_ = 0;
    for (const Step& step : steps) {
        PhaseStep planned;
        planned.phase = step.phase;
        planned.number = static_cast<int>(steps_.size()) + 1;
        planned.count = static_cast<int>(steps.size());
        planned.start = total_;
        planned.total = step.bytes;
        steps_.push_back(planned);
        total_ += step.bytes;
    }
    // An empty plan still gets one step of no bytes, so that Add and SetPhase always have a
    // current step to index.
    if (steps_.empty()) {
        steps_.push_back(PhaseStep{});
    }
    current_ = 0;
    done_ = 0;
    if (progress_ != nullptr) {
        progress_->Begin(total_);
        progress_->SetStep(steps_.front());
    }
}

void Tracker::SetPhase(Phase phase) {
    // Only steps after the current one are searched, so a phase already passed or under way
    // changes nothing; the bytes of a skipped step count as done because done jumps to the new
    // step's start.
    for (std::size_t i = current_ + 1; i < steps_.size(); ++i) {
        if (steps_[i].phase == phase) {
            current_ = i;
            // A step that did less than planned still ends where the next one begins.
            done_ = std::max(done_, steps_[i].start);
            if (progress_ != nullptr) {
                progress_->SetStep(steps_[i]);
            }
            return;
        }
    }
}

void Tracker::Add(std::uint64_t bytes) {
    // Done is capped at the end of the current step: with start 100, total 50 and done 140,
    // Add(30) gives 150, not 170, so a step that does more than planned never reaches into the
    // next. Capping bytes at end before the sum keeps an oversized count from wrapping it.
    const PhaseStep& step = steps_[current_];
    const std::uint64_t end = step.start + step.total;
    done_ = std::min(end, done_ + std::min(bytes, end));
    if (progress_ != nullptr) {
        progress_->Advance(done_);
    }
}

// Everything counts as done, even where steps did less than planned, so the display ends at its
// total.
void Tracker::End() {
    done_ = total_;
    if (progress_ != nullptr) {
        progress_->Advance(done_);
        progress_->End();
    }
}

int WriteOutWithProgress(sys::File& file, std::uint64_t size, std::uint64_t step, Tracker& tracker) {
    // A step of 0 would never move the offset on; it is taken as 1.
    step = std::max<std::uint64_t>(step, 1);
    for (std::uint64_t offset = 0; offset < size; offset += step) {
        if (tracker.Cancelled()) {
            return ECANCELED;
        }
        // The last step may be shorter: 10 MiB in steps of 4 MiB goes as 4, 4 and 2 MiB.
        const std::uint64_t length = std::min(step, size - offset);
        // The next step goes out to storage while this one is waited for: the device is never idle
        // between two steps.
        if (offset + length < size) {
            sys::StartSyncRange(file, offset + length, std::min(step, size - offset - length));
        }
        // Each step is waited for before its bytes are added, so the tracker counts only bytes
        // already handed to storage.
        if (int err = sys::SyncRange(file, offset, length)) {
            return err;
        }
        tracker.Add(length);
    }
    return 0;
}

int FlushWithProgress(sys::File& file, std::uint64_t size, std::uint64_t step, Tracker& tracker) {
    if (int err = WriteOutWithProgress(file, size, step, tracker)) {
        return err;
    }
    // The range writes do not complete the flush (see the header); this Sync of the whole file
    // does.
    return sys::Sync(file);
}

ReadBack ReadBackAndCompare(sys::File& file, std::uint64_t offset, std::uint64_t expectedSize,
                            const ExpectedBytes& expected, std::size_t step, Tracker& tracker) {
    ReadBack result;
    step = std::max<std::size_t>(step, 1);
    // This buffer is used only by the comparison on the pipeline's thread; one step's worth is
    // enough because that single consumer compares one block at a time.
    std::unique_ptr<unsigned char[]> want(new (std::nothrow) unsigned char[step]);
    if (!want) {
        result.error = ENOMEM;
        return result;
    }
    // The file is read on this thread and compared on the pipeline's, so that the next step comes
    // from storage while this one is compared. The comparison stops at the first difference.
    constexpr int kDiffers = -1;
    // compared and mismatchAt are written only on the comparison thread; this thread reads
    // mismatchAt only after Finish has joined it.
    std::uint64_t compared = 0;
    std::int64_t mismatchAt = -1;
    const auto compare = [&](const std::uint8_t* got, std::size_t read) {
        // wanted is a full step, the rest of the expected data, or 0 once all of it has been
        // compared.
        const std::size_t wanted =
            static_cast<std::size_t>(std::min<std::uint64_t>(step, expectedSize - compared));
        std::size_t have = 0;
        if (wanted > 0) {
            if (int err = expected(compared, want.get(), wanted, have)) {
                return err;
            }
        }
        // Only bytes both sides have are compared; after memcmp reports a difference, the scan for
        // its index is sure to stop within common.
        const std::size_t common = std::min({read, have, wanted});
        if (std::memcmp(got, want.get(), common) != 0) {
            std::size_t i = 0;
            while (got[i] == want[i]) {
                ++i;
            }
            mismatchAt = static_cast<std::int64_t>(offset + compared + i);
            return kDiffers;
        }
        // With 10 expected bytes in steps of 4, a last block of 1 byte gives wanted 2, common 1
        // and a mismatch at offset + 9.
        if (read != wanted || have != wanted) {
            // One of the two ends here and the other does not (or the file goes on too long).
            mismatchAt = static_cast<std::int64_t>(offset + compared + common);
            return kDiffers;
        }
        compared += read;
        return 0;
    };
    BlockPipeline pipeline;
    // Two buffers: one is read into while the other is compared.
    if (int err = pipeline.Start(step, 2, compare)) {
        result.error = err;
        return result;
    }
    std::uint64_t done = 0;
    bool goesOn = false;
    for (;;) {
        if (tracker.Cancelled()) {
            pipeline.Abandon();
            result.error = ECANCELED;
            return result;
        }
        if (pipeline.Error() != 0) {
            break; // a difference found
        }
        // The max of 1 matters only for an expected size of 0: one byte is still asked for, and if
        // it is there the comparison sees wanted 0 against read 1 and reports a mismatch at
        // offset.
        const std::size_t ask = static_cast<std::size_t>(
            std::min<std::uint64_t>(step, std::max<std::uint64_t>(expectedSize - done, 1)));
        std::uint8_t* block = pipeline.Acquire();
        std::size_t read = 0;
        if (int err = sys::ReadAt(file, offset + done, block, ask, read)) {
            pipeline.Abandon();
            result.error = err;
            return result;
        }
        pipeline.Submit(read);
        // A block shorter than expected means the file ends early; the worker, which still has
        // that block, works out the exact offset.
        if (read != std::min<std::uint64_t>(ask, expectedSize - done)) {
            break; // the comparison says where
        }
        done += read;
        tracker.Add(read);
        if (done >= expectedSize) {
            // Nothing may follow what was meant to be there.
            unsigned char extra = 0;
            std::size_t more = 0;
            if (int err = sys::ReadAt(file, offset + done, &extra, 1, more)) {
                pipeline.Abandon();
                result.error = err;
                return result;
            }
            goesOn = more != 0;
            break;
        }
    }
    // Only the first error is kept, so either a difference or a failure of expected is reported,
    // not both; goesOn counts only when every block compared equal.
    const int err = pipeline.Finish();
    if (err == kDiffers) {
        result.mismatchAt = mismatchAt;
    } else if (err != 0) {
        result.error = err;
    } else if (goesOn) {
        result.mismatchAt = static_cast<std::int64_t>(offset + done);
    }
    return result;
}

// The size is checked before anything is read, so a file above the limit never gets a buffer. The
// text is sized from the size seen at open and cut to what was read: a file that grew is read only
// up to that size. On an error, text keeps what was read before it.
int ReadSidecarText(const std::string& path, bool fromStorage, std::string& text) {
    text.clear();
    sys::File file;
    sys::FileInfo info;
    if (int err = sys::OpenRegularForReading(path, file, info)) {
        return err;
    }
    if (info.size > kMaxSidecarSize) {
        return EFBIG;
    }
    text.resize(static_cast<std::size_t>(info.size));
    std::size_t got = 0;
    int err = 0;
    if (fromStorage) {
        // The read-back handle is made from the handle already open, and read from its start.
        sys::File stored;
        err = sys::OpenReadBack(file, stored);
        if (err == 0) {
            err = sys::ReadAt(stored, 0, text.data(), text.size(), got);
        }
    } else {
        err = sys::ReadFull(file, text.data(), text.size(), got);
    }
    text.resize(got);
    return err;
}

// The text is read and dropped; only the finding is returned.
SidecarFinding FindSidecar(const std::string& base, bool fromStorage) {
    std::string text;
    return FindSidecarText(base, fromStorage, text);
}

SidecarFinding FindSidecarText(const std::string& base, bool fromStorage, std::string& text) {
    text.clear();
    SidecarFinding found;
    // The path is set even when no file is there, with the state left at None.
    found.path = SidecarPath(base);
    const std::string name = FileNameOf(base);
    sys::FileInfo info;
    if (const int err = sys::Lstat(found.path, info); err != 0) {
        // Nothing there (a name too long to be made is not there either): nothing to check.
        if (err == ENOENT || err == ENOTDIR || err == ENAMETOOLONG) {
            return found;
        }
        found.state = SidecarFinding::State::Unusable;
        found.text = msg::SidecarUnreadable(found.path, msg::ErrorReason(err));
        return found;
    }
    if (const int err = ReadSidecarText(found.path, fromStorage, text); err != 0) {
        found.state = SidecarFinding::State::Unusable;
        if (err == EFBIG) {
            found.text = msg::SidecarTooLarge(found.path);
        } else {
            // A pipe or a device is refused (EINVAL) without being read.
            found.text = msg::SidecarUnreadable(found.path,
                                                err == EINVAL ? msg::kNotRegularFile : msg::ErrorReason(err));
        }
        return found;
    }
    // Only Found carries a digest; NoLine is just noted, and the other statuses make the check
    // impossible.
    const SidecarEntry entry = ParseSidecar(text, name);
    switch (entry.status) {
    case SidecarEntry::Status::Found:
        found.state = SidecarFinding::State::Found;
        found.digest = entry.digest;
        break;
    case SidecarEntry::Status::NoLine:
        found.state = SidecarFinding::State::NoLine;
        found.text = msg::SidecarNoLine(found.path, name);
        break;
    case SidecarEntry::Status::Malformed:
        found.state = SidecarFinding::State::Unusable;
        found.text = msg::SidecarMalformed(found.path);
        break;
    case SidecarEntry::Status::Conflicting:
        found.state = SidecarFinding::State::Unusable;
        found.text = msg::SidecarConflicting(found.path, name);
        break;
    case SidecarEntry::Status::DamagedLine:
        found.state = SidecarFinding::State::Unusable;
        found.text = msg::SidecarDamagedLine(found.path, name);
        break;
    }
    return found;
}

} // namespace quellmar::detail
