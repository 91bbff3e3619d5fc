// The parts of the platform layer that every platform shares: they call only the layer itself
// and the standard library.
#include "engine/platform/sysfile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <random>

namespace quellmar::sys {

std::string RandomToken(std::size_t length) {
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device device;
    // sizeof counts the terminating zero, so 36 letters and digits give 37 and the last index to
    // pick is 35.
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kAlphabet - 2);
    std::string token;
    token.reserve(length);
    for (std::size_t i = 0; i < length; ++i) {
        token += kAlphabet[pick(device)];
    }
    return token;
}

namespace detail {

// Reads `size` bytes at `offset` through `read`, which is given only offsets and lengths that are
// multiples of kAlign; returns the first error, or 0 with `got` short of `size` at the end of the
// file.
int ReadUnbuffered(const AlignedRead& read, std::uint64_t offset, unsigned char* bytes, std::size_t size,
                   std::size_t& got) {
    constexpr std::size_t kAlign = kUnbufferedAlign;
    constexpr std::size_t kChunk = std::size_t{1} << 20;
    struct AlignedDelete {
        void operator()(unsigned char* p) const { ::operator delete (p, std::align_val_t{kAlign}); }
    };
    std::unique_ptr<unsigned char, AlignedDelete> bounce;
    got = 0;
    while (got < size) {
        const std::uint64_t at = offset + got;
        // With kAlign 512 and `at` 1300, start is 1024 and skip is 276.
        const std::uint64_t start = at & ~std::uint64_t{kAlign - 1};
        const auto skip = static_cast<std::size_t>(at - start);
        const std::size_t whole = (size - got) & ~(kAlign - 1);
        std::size_t n = 0;
        // Reads straight into the caller's memory only when the offset and the buffer address are
        // aligned and a whole aligned block remains; any other piece goes through the bounce
        // buffer.
        if (skip == 0 && whole > 0 && reinterpret_cast<std::uintptr_t>(bytes + got) % kAlign == 0) {
            if (int err = read(at, bytes + got, whole, n)) {
                return err;
            }
            if (n == 0) {
                return 0; // the end of the file
            }
            got += n;
            continue;
        }
        // Allocated on first need and reused for every later piece, then released with the
        // matching aligned delete.
        if (!bounce) {
            bounce.reset(
                static_cast<unsigned char*>(::operator new (kChunk, std::align_val_t{kAlign}, std::nothrow)));
            if (!bounce) {
                return ENOMEM;
            }
        }
        const std::size_t want = std::min(size - got, kChunk - skip);
        // Rounds up to whole blocks: skip 276, want 100 and kAlign 512 give span 512, of which 100
        // bytes are copied out.
        const std::size_t span = (skip + want + kAlign - 1) & ~(kAlign - 1);
        if (int err = read(start, bounce.get(), span, n)) {
            return err;
        }
        // The read ended before the first wanted byte, so nothing of this piece exists.
        if (n <= skip) {
            return 0; // the end of the file
        }
        const std::size_t useful = std::min(n - skip, want);
        std::memcpy(bytes + got, bounce.get() + skip, useful);
        got += useful;
    }
    return 0;
}

} // namespace detail

Copier::Copier(std::size_t bufSize)
    : bufSize_(std::max<std::size_t>(bufSize, 1)) {}

// A failed allocation leaves buffer_ empty, so the next call tries again.
bool Copier::HaveBuffer() {
    if (!buffer_) {
        buffer_.reset(new (std::nothrow) unsigned char[bufSize_]);
    }
    return buffer_ != nullptr;
}

// Stops with 0 and a short `copied` at the end of the input; the observer sees each chunk only
// after it was written out.
int Copier::CopyBuffered(File& in, File& out, std::uint64_t count, std::uint64_t& copied) {
    copied = 0;
    if (!HaveBuffer()) {
        return ENOMEM;
    }
    while (copied < count) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(count - copied, bufSize_));
        std::size_t got = 0;
        if (int err = ReadSome(in, buffer_.get(), want, got)) {
            return err;
        }
        if (got == 0) {
            return 0;
        }
        if (int err = WriteAll(out, buffer_.get(), got)) {
            return err;
        }
        if (observer_ != nullptr) {
            observer_->Bytes(buffer_.get(), got);
        }
        copied += got;
    }
    return 0;
}

// Returns 0 with `got` below `size` only when the end of the file came first.
int ReadFull(File& file, void* buffer, std::size_t size, std::size_t& got) {
    auto* bytes = static_cast<unsigned char*>(buffer);
    got = 0;
    while (got < size) {
        std::size_t n = 0;
        if (int err = ReadSome(file, bytes + got, size - got, n)) {
            return err;
        }
        if (n == 0) {
            break;
        }
        got += n;
    }
    return 0;
}

int ReadToEnd(File& file, std::string& text) {
    // Cleared first, so after an error `text` holds what was read before it.
    text.clear();
    char buffer[4096];
    for (;;) {
        std::size_t got = 0;
        if (int err = ReadSome(file, buffer, sizeof buffer, got)) {
            return err;
        }
        if (got == 0) {
            return 0;
        }
        text.append(buffer, got);
    }
}

} // namespace quellmar::sys
