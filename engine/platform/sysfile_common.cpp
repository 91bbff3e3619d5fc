// The parts of the platform layer that every platform shares: they call only the layer itself
// and the standard library.
#include "engine/platform/sysfile.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <random>

namespace quellmar::sys {

std::string RandomToken(std::size_t length) {
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device device;
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kAlphabet - 2);
    std::string token;
    token.reserve(length);
    for (std::size_t i = 0; i < length; ++i) {
        token += kAlphabet[pick(device)];
    }
    return token;
}

Copier::Copier(std::size_t bufSize)
    : bufSize_(std::max<std::size_t>(bufSize, 1)) {}

bool Copier::HaveBuffer() {
    if (!buffer_) {
        buffer_.reset(new (std::nothrow) unsigned char[bufSize_]);
    }
    return buffer_ != nullptr;
}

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
