#include "sysfile.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <new>
#include <string_view>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quellmar::sys {

namespace {

// errno after a failed call; never 0, so a failure is never mistaken for success.
int LastErrno() {
    return errno != 0 ? errno : EIO;
}

void Fill(const struct stat& st, FileInfo& info) {
    info.id = FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    info.size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    info.mode = static_cast<std::uint32_t>(st.st_mode & 07777);
    info.regular = S_ISREG(st.st_mode);
}

int OpenFd(const char* path, int flags, int& fd) {
    do {
        fd = ::open(path, flags | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd < 0 ? LastErrno() : 0;
}

// O_NONBLOCK keeps open() from waiting on a pipe; once we know what we opened it goes again.
int ClearNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
        return LastErrno();
    }
    return 0;
}

// The process's umask, read without changing it where the system tells it.
mode_t CurrentUmask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) == 0) {
            try {
                return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8) & 0777);
            } catch (const std::exception&) {
                break;
            }
        }
    }
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

std::string DirectoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    if (slash == 0) {
        return "/";
    }
    return path.substr(0, slash);
}

} // namespace

std::string ErrorText(int err) {
    return std::error_code(err, std::generic_category()).message();
}

File::~File() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

File::File(File&& other) noexcept
    : fd_(other.fd_) {
    other.fd_ = -1;
}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

int File::Close() {
    if (fd_ < 0) {
        return 0;
    }
    const int fd = fd_;
    fd_ = -1;
    // On Linux the descriptor is gone even when close() fails, so it is never retried.
    return ::close(fd) == 0 ? 0 : LastErrno();
}

int Stat(const char* path, FileInfo& info) {
    struct stat st {};
    if (::stat(path, &st) != 0) {
        return LastErrno();
    }
    Fill(st, info);
    return 0;
}

int Stat(const File& file, FileInfo& info) {
    struct stat st {};
    if (::fstat(file.Fd(), &st) != 0) {
        return LastErrno();
    }
    Fill(st, info);
    return 0;
}

int CheckWritable(const char* path) {
    return ::faccessat(AT_FDCWD, path, W_OK, AT_EACCESS) == 0 ? 0 : LastErrno();
}

std::size_t MaxNameLength(const char* dir) {
    // -1 when the system sets no limit or cannot tell: the usual limit then.
    const long max = ::pathconf(dir, _PC_NAME_MAX);
    return max > 0 ? static_cast<std::size_t>(max) : NAME_MAX;
}

std::size_t MaxPathLength() {
    return PATH_MAX - 1; // PATH_MAX counts the terminating zero
}

int OpenRegularForReading(const char* path, File& file, FileInfo& info) {
    int fd = -1;
    if (int err = OpenFd(path, O_RDONLY | O_NONBLOCK | O_NOCTTY, fd)) {
        return err;
    }
    File opened(fd);
    if (int err = Stat(opened, info)) {
        return err;
    }
    if (!info.regular) {
        return S_ISDIR(info.mode) ? EISDIR : EINVAL;
    }
    if (int err = ClearNonBlocking(fd)) {
        return err;
    }
    file = std::move(opened);
    return 0;
}

void AdviseSequential(File& file) {
    ::posix_fadvise(file.Fd(), 0, 0, POSIX_FADV_SEQUENTIAL);
}

int OpenExistingForReadWrite(const char* path, File& file) {
    int fd = -1;
    if (int err = OpenFd(path, O_RDWR | O_NOCTTY, fd)) {
        return err;
    }
    file = File(fd);
    return 0;
}

int Seek(File& file, std::int64_t offset) {
    if (offset < 0) {
        return EINVAL;
    }
    return ::lseek(file.Fd(), static_cast<off_t>(offset), SEEK_SET) < 0 ? LastErrno() : 0;
}

int ReadSome(File& file, void* buffer, std::size_t size, std::size_t& got) {
    got = 0;
    ssize_t n = 0;
    do {
        n = ::read(file.Fd(), buffer, std::min<std::size_t>(size, SSIZE_MAX));
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        return LastErrno();
    }
    got = static_cast<std::size_t>(n);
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

int WriteAll(File& file, const void* buffer, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    while (size > 0) {
        const ssize_t n = ::write(file.Fd(), bytes, std::min<std::size_t>(size, SSIZE_MAX));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return LastErrno();
        }
        if (n == 0) {
            return ENOSPC;
        }
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

int Sync(File& file) {
    return ::fsync(file.Fd()) == 0 ? 0 : LastErrno();
}

int SyncPath(const char* path) {
    int fd = -1;
    if (int err = OpenFd(path, O_RDONLY | O_NONBLOCK | O_NOCTTY, fd)) {
        return err;
    }
    File file(fd);
    if (int err = Sync(file)) {
        return err;
    }
    if (int err = file.Close()) {
        return err;
    }
    // The file's name lives in its directory; a new name is only durable once that is flushed.
    // Some file systems cannot flush a directory (EINVAL); then there is nothing more to do.
    int dirFd = -1;
    if (int err = OpenFd(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY, dirFd)) {
        return err;
    }
    File dir(dirFd);
    const int err = Sync(dir);
    return err == EINVAL ? 0 : err;
}

int CreateTempBeside(const std::string& target, File& file, std::string& tempPath) {
    // A hidden name first. At the limits of the system a path beside `target` may not have room
    // for it; the shortest name mkostemp makes (six characters, no longer than any name the
    // engine writes) then serves instead.
    for (const char* pattern : {"/.quellmar-XXXXXX", "/XXXXXX"}) {
        std::string name = DirectoryOf(target) + pattern;
        const int fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd >= 0) {
            file = File(fd);
            tempPath = std::move(name);
            return 0;
        }
        if (errno != ENAMETOOLONG) {
            break;
        }
    }
    return LastErrno();
}

int SetNewFileMode(File& file) {
    const mode_t mode = 0666 & ~CurrentUmask();
    return ::fchmod(file.Fd(), mode) == 0 ? 0 : LastErrno();
}

int SetMode(File& file, std::uint32_t mode) {
    return ::fchmod(file.Fd(), static_cast<mode_t>(mode & 07777)) == 0 ? 0 : LastErrno();
}

std::string ResolvePath(const std::string& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) {
        return path;
    }
    std::string result(resolved);
    std::free(resolved);
    return result;
}

int Rename(const char* from, const char* to) {
    return ::rename(from, to) == 0 ? 0 : LastErrno();
}

int RenameNoReplace(const char* from, const char* to) {
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) {
        return 0;
    }
    const int err = LastErrno();
    // File systems without RENAME_NOREPLACE: a hard link fails on an existing target just the
    // same, and the old name is removed only once the new one exists.
    if (err != EINVAL && err != ENOSYS && err != EOPNOTSUPP) {
        return err;
    }
    if (::link(from, to) != 0) {
        return LastErrno();
    }
    if (::unlink(from) != 0) {
        const int unlinkErr = LastErrno();
        ::unlink(to);
        return unlinkErr;
    }
    return 0;
}

int Remove(const char* path) {
    return ::unlink(path) == 0 ? 0 : LastErrno();
}

Copier::Copier(std::size_t bufSize)
    : bufSize_(std::max<std::size_t>(bufSize, 1)) {}

int Copier::Copy(File& in, File& out, std::uint64_t count, std::uint64_t& copied) {
    copied = 0;
    while (copied < count && kernelCopy_) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(count - copied, 1U << 30));
        const ssize_t n = ::copy_file_range(in.Fd(), nullptr, out.Fd(), nullptr, want, 0);
        if (n > 0) {
            copied += static_cast<std::uint64_t>(n);
            continue;
        }
        if (n == 0) {
            // Usually the end of the input, but some file systems (proc, some network and FUSE
            // ones) report nothing to copy for files that do have data: the buffered path reads
            // to find out, and is used from then on if it finds data.
            std::uint64_t more = 0;
            const int err = CopyBuffered(in, out, count - copied, more);
            copied += more;
            if (err == 0 && more > 0) {
                kernelCopy_ = false;
            }
            return err;
        }
        if (errno == EINTR) {
            continue;
        }
        // A file-size limit is checked against the bytes asked for, not the bytes there are:
        // at the end of the input the buffered path finds out whether anything is left to write.
        if (errno == EFBIG) {
            break;
        }
        // Not possible between these two files (other file systems, special files, old
        // kernels): copy through the buffer instead. Real I/O errors are reported.
        if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EBADF ||
            errno == ETXTBSY || errno == EPERM) {
            kernelCopy_ = false;
            break;
        }
        return LastErrno();
    }
    if (copied < count) {
        std::uint64_t more = 0;
        const int err = CopyBuffered(in, out, count - copied, more);
        copied += more;
        return err;
    }
    return 0;
}

int Copier::CopyBuffered(File& in, File& out, std::uint64_t count, std::uint64_t& copied) {
    copied = 0;
    if (!buffer_) {
        buffer_.reset(new (std::nothrow) unsigned char[bufSize_]);
        if (!buffer_) {
            return ENOMEM;
        }
    }
    while (copied < count) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(count - copied, bufSize_));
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
        copied += got;
    }
    return 0;
}

} // namespace quellmar::sys
