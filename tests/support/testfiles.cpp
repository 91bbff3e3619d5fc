/*
 * Test helpers for files on disk: self-removing scratch directories, seeded random contents,
 * whole-file writes and reads, UTF-8 path conversions, a listing of names, a hash from the Windows
 * CNG API, and the Linux immutable attribute. A ScratchDir's path is meant as the folder the other
 * helpers write into and read from. Its destructor removes the folder and all its content.
 * RandomBytes with the same seed gives the same bytes, so a written file can be rebuilt and
 * compared with what ReadFile returns.
 */
#include "testfiles.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>
#include <system_error>

#if defined(_WIN32)
#include <windows.h>

#include <bcrypt.h>
#else
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace quellmar::test {

ScratchDir::ScratchDir(const std::string& prefix) {
#if defined(_WIN32)
    // No mkdtemp: a random name under the user's temporary folder, made only if it is not there.
    std::random_device random;
    const fs::path base = fs::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path candidate =
            base / (prefix + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(random()));
        std::error_code ec;
        // create_directory returns false with no error when the name is already taken, so only a
        // real failure throws; a taken name just tries another number.
        if (fs::create_directory(candidate, ec)) {
            path_ = fs::canonical(candidate);
            return;
        }
        if (ec) {
            throw std::system_error(ec, "create_directory " + candidate.string());
        }
    }
    throw std::runtime_error("no free name for a scratch directory in " + base.string());
#else
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp replaces the six X's in place, so `pattern`
    // afterwards holds the made path.
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/" + prefix + "XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
    }
    path_ = fs::canonical(pattern);
#endif
}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    // The error_code form keeps the destructor from throwing; a failed removal leaves the folder
    // behind.
    fs::remove_all(path_, ec);
}

Bytes RandomBytes(std::size_t size, std::uint32_t seed) {
    std::mt19937 gen(seed);
    Bytes bytes(size);
    for (auto& b : bytes) {
        // mt19937 is deterministic for a seed; only the low 8 bits of each 32-bit draw are kept.
        b = static_cast<std::uint8_t>(gen());
    }
    return bytes;
}

void WriteFile(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    // close() flushes, so checking the stream after it also catches a failed flush.
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

Bytes ReadFile(const fs::path& path) {
    // Opening at the end makes tellg() the size; a missing file and an empty one both give an
    // empty result.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        return {};
    }
    Bytes bytes(static_cast<std::size_t>(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

#if defined(_WIN32)
std::string SystemSha256(const fs::path& path) {
    const Bytes bytes = ReadFile(path);
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    if (::BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0) {
        return "BCryptOpenAlgorithmProvider failed";
    }
    unsigned char digest[32] = {};
    const auto status = ::BCryptHash(algorithm, nullptr, 0, const_cast<PUCHAR>(bytes.data()),
                                     static_cast<ULONG>(bytes.size()), digest, sizeof digest);
    ::BCryptCloseAlgorithmProvider(algorithm, 0);
    // Failures come back as text with capitals and spaces, which never equals a 64-character
    // lower-case hex digest.
    if (status != 0) {
        return "BCryptHash failed";
    }
    std::string hex;
    for (const unsigned char b : digest) {
        // High nibble first: byte 0xA7 gives "a" then "7".
        hex += "0123456789abcdef"[b >> 4];
        hex += "0123456789abcdef"[b & 15];
    }
    return hex;
}
#endif

fs::path Utf8Path(const std::string& text) {
    return fs::path(std::u8string(text.begin(), text.end()));
}

std::string Utf8Of(const fs::path& path) {
    const std::u8string text = path.generic_u8string();
    return std::string(text.begin(), text.end());
}

std::vector<std::string> Entries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

int SetImmutable(const fs::path& path, bool on) {
#if defined(_WIN32)
    (void)path;
    (void)on;
    return EOPNOTSUPP;
#else
    // O_NONBLOCK: opening a file must not wait, whatever it is.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    int flags = 0;
    int err = 0;
    // The current flags are read first so that only the immutable bit changes and the file's other
    // attributes stay as they were.
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
        err = errno;
    } else {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        if (::ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0) {
            err = errno;
        }
    }
    ::close(fd);
    return err;
#endif
}

} // namespace quellmar::test
