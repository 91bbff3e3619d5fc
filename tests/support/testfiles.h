// File helpers shared by the engine, command-line and fault tests: a scratch directory, random
// contents, and whole files written and read back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quellmar::test {

namespace fs = std::filesystem;

using Bytes = std::vector<std::uint8_t>;

// A fresh directory under $TMPDIR (or /tmp), its path with symbolic links resolved (so that
// paths read back through /proc/self/fd compare equal). Removed with its content by the
// destructor. Throws when it cannot be made.
class ScratchDir {
public:
    explicit ScratchDir(const std::string& prefix = "quellmar-test-");
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const fs::path& Path() const { return path_; }

private:
    fs::path path_;
};

// `size` bytes of a fixed pseudo-random sequence chosen by `seed`.
Bytes RandomBytes(std::size_t size, std::uint32_t seed = 1);

// Writes `bytes` as the whole content of `path`; throws when that fails.
void WriteFile(const fs::path& path, const Bytes& bytes);

// The whole content of `path`; empty when it cannot be read.
Bytes ReadFile(const fs::path& path);

#if defined(_WIN32)
// The SHA-256 of the file `path` in lower-case hex, from the system's own hashing (CNG): a
// digest computed without the engine, where sha256sum is not at hand.
std::string SystemSha256(const fs::path& path);
#endif

// Sets or clears the immutable attribute of `path` (a file or a folder), as `chattr +i` does:
// nothing can then be created, renamed or removed in an immutable folder, and an immutable file
// cannot be written, even by root. 0, or the errno of the failure (EOPNOTSUPP where the file
// system or the platform has no such attribute).
int SetImmutable(const fs::path& path, bool on);

// A path from UTF-8 text, and a path's UTF-8 text (with "/" between folders): the program keeps
// paths in UTF-8, while std::filesystem reads and gives narrow strings in the system's code page on
// Windows.
fs::path Utf8Path(const std::string& text);
std::string Utf8Of(const fs::path& path);

// The names in `dir`, sorted.
std::vector<std::string> Entries(const fs::path& dir);

} // namespace quellmar::test
