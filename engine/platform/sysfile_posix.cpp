// The platform layer on POSIX systems (Linux).
#include "engine/platform/sysfile.h"
#include "engine/text/pathparts.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string_view>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <locale.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/vfs.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/magic.h>
#endif

namespace quellmar::sys {

std::string ErrorText(int err) {
    // The C library's English text, whatever language the process was set to (the windowed
    // program takes the desktop's): the catalogue gives the reason in Chinese beside it.
    static const locale_t english = ::newlocale(LC_ALL_MASK, "C", locale_t{});
    if (english == locale_t{}) {
        return "error " + std::to_string(err);
    }
    return ::strerror_l(err, english);
}

namespace {

// errno after a failed call; never 0, so a failure is never mistaken for success.
int LastErrno() {
    return errno != 0 ? errno : EIO;
}

FileType TypeOf(mode_t mode) {
    if (S_ISREG(mode)) {
        return FileType::Regular;
    }
    if (S_ISDIR(mode)) {
        return FileType::Directory;
    }
    if (S_ISLNK(mode)) {
        return FileType::Symlink;
    }
    return FileType::Other;
}

void Fill(const struct stat& st, FileInfo& info) {
    info.id = FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    info.type = TypeOf(st.st_mode);
    info.regular = info.type == FileType::Regular;
    info.size = info.regular && st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    info.mode = static_cast<std::uint32_t>(st.st_mode & 07777);
    info.mtimeNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    info.links = static_cast<std::uint64_t>(st.st_nlink);
    info.uid = static_cast<std::uint32_t>(st.st_uid);
    info.gid = static_cast<std::uint32_t>(st.st_gid);
}

int OpenFd(int dirFd, const std::string& path, int flags, int& fd) {
    do {
        fd = ::openat(dirFd, path.c_str(), flags | O_CLOEXEC, 0600);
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

// Opens an existing regular file with `access` (O_RDONLY or O_WRONLY), refusing anything else
// without blocking on it.
int OpenRegular(const std::string& path, int access, File& file, FileInfo& info) {
    int fd = -1;
    if (int err = OpenFd(AT_FDCWD, path, access | O_NONBLOCK | O_NOCTTY, fd)) {
        return err;
    }
    File opened(fd);
    if (int err = Stat(opened, info)) {
        return err;
    }
    if (!info.regular) {
        return info.type == FileType::Directory ? EISDIR : EINVAL;
    }
    if (int err = ClearNonBlocking(fd)) {
        return err;
    }
    file = std::move(opened);
    return 0;
}

int RenameNoReplaceAt(int fromDir, const std::string& from, int toDir, const std::string& to) {
    if (::renameat2(fromDir, from.c_str(), toDir, to.c_str(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    const int err = LastErrno();
    // File systems without RENAME_NOREPLACE: a hard link fails on an existing target just the
    // same, and the old name is removed only once the new one exists.
    if (err != EINVAL && err != ENOSYS && err != EOPNOTSUPP) {
        return err;
    }
    if (::linkat(fromDir, from.c_str(), toDir, to.c_str(), 0) != 0) {
        return LastErrno();
    }
    if (::unlinkat(fromDir, from.c_str(), 0) != 0) {
        const int unlinkErr = LastErrno();
        ::unlinkat(toDir, to.c_str(), 0);
        return unlinkErr;
    }
    return 0;
}

} // namespace

File::~File() {
    if (handle_ >= 0) {
        ::close(handle_);
    }
}

File::File(File&& other) noexcept
    : handle_(other.handle_)
    , unbuffered_(other.unbuffered_) {
    other.handle_ = kInvalid;
}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        if (handle_ >= 0) {
            ::close(handle_);
        }
        handle_ = other.handle_;
        unbuffered_ = other.unbuffered_;
        other.handle_ = kInvalid;
    }
    return *this;
}

bool File::IsOpen() const {
    return handle_ >= 0;
}

int File::Close() {
    if (handle_ < 0) {
        return 0;
    }
    const int fd = handle_;
    handle_ = kInvalid;
    // On Linux the descriptor is gone even when close() fails, so it is never retried.
    return ::close(fd) == 0 ? 0 : LastErrno();
}

int Stat(const std::string& path, FileInfo& info) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return LastErrno();
    }
    Fill(st, info);
    return 0;
}

int Lstat(const std::string& path, FileInfo& info) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        return LastErrno();
    }
    Fill(st, info);
    return 0;
}

int Stat(const File& file, FileInfo& info) {
    struct stat st {};
    if (::fstat(file.Native(), &st) != 0) {
        return LastErrno();
    }
    Fill(st, info);
    return 0;
}

int CheckWritable(const std::string& path) {
    return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0 ? 0 : LastErrno();
}

std::size_t MaxNameLength(const std::string& dir) {
    // -1 when the system sets no limit or cannot tell: the usual limit then.
    const long max = ::pathconf(dir.c_str(), _PC_NAME_MAX);
    return max > 0 ? static_cast<std::size_t>(max) : NAME_MAX;
}

std::size_t NameLength(const std::string& name) {
    return name.size();
}

bool SameName(const std::string& a, const std::string& b) {
    return a == b;
}

std::size_t MaxPathLength() {
    return PATH_MAX - 1; // PATH_MAX counts the terminating zero
}

int QueryVolume(const std::string& folder, VolumeInfo& info) {
    info = VolumeInfo{};
    struct statvfs vfs {};
    int r = 0;
    do {
        r = ::statvfs(folder.c_str(), &vfs);
    } while (r != 0 && errno == EINTR);
    if (r != 0) {
        return LastErrno();
    }
    // A file system of no blocks (proc, some network and FUSE file systems) says nothing.
    if (vfs.f_blocks > 0 && vfs.f_frsize > 0) {
        // The blocks kept for the superuser are his to fill (ext2/3/4 keep 5 % by default).
        const auto blocks = static_cast<std::uint64_t>(::geteuid() == 0 ? vfs.f_bfree : vfs.f_bavail);
        info.freeKnown = true;
        info.blockSize = static_cast<std::uint64_t>(vfs.f_frsize);
        info.freeBytes = blocks > std::numeric_limits<std::uint64_t>::max() / info.blockSize
                             ? std::numeric_limits<std::uint64_t>::max()
                             : blocks * info.blockSize;
    }
#if defined(__linux__)
    struct statfs fs {};
    do {
        r = ::statfs(folder.c_str(), &fs);
    } while (r != 0 && errno == EINTR);
    // vfat and msdos share the type; exFAT has one of its own and no 4 GiB limit.
    info.fat = r == 0 && fs.f_type == MSDOS_SUPER_MAGIC;
#endif
    return 0;
}

int OpenRegularForReading(const std::string& path, File& file, FileInfo& info) {
    return OpenRegular(path, O_RDONLY, file, info);
}

int OpenExistingForReadWrite(const std::string& path, File& file) {
    int fd = -1;
    if (int err = OpenFd(AT_FDCWD, path, O_RDWR | O_NOCTTY, fd)) {
        return err;
    }
    file = File(fd);
    return 0;
}

int OpenForReading(const std::string& path, File& file) {
    int fd = -1;
    if (int err = OpenFd(AT_FDCWD, path, O_RDONLY | O_NOCTTY | O_NONBLOCK, fd)) {
        return err;
    }
    file = File(fd);
    return ClearNonBlocking(fd);
}

int WriteWithStreamMode(const std::string& path, std::string_view mode, std::string_view text) {
    // r, w or a, then at most "+", "b" and "t" in any order; nothing else (encodings, exclusive
    // or close-on-exec flags change what a stream does).
    if (mode.empty() || mode.size() > 4 || mode.find_first_of("rwa") != 0 ||
        mode.substr(1).find_first_not_of("+bt") != std::string_view::npos) {
        return EINVAL;
    }
    const bool update = mode.find('+') != std::string_view::npos;
    int flags = update ? O_RDWR : O_WRONLY;
    switch (mode.front()) {
    case 'r':
        flags = update ? O_RDWR : O_RDONLY;
        break;
    case 'w':
        flags |= O_CREAT | O_TRUNC;
        break;
    default:
        flags |= O_CREAT | O_APPEND;
        break;
    }
    int fd = -1;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return LastErrno();
    }
    File file(fd);
    // Text and binary streams are the same here.
    if (int err = WriteAll(file, text.data(), text.size())) {
        return err;
    }
    return file.Close();
}

int OpenRegularForWriting(const std::string& path, File& file) {
    FileInfo info;
    return OpenRegular(path, O_WRONLY, file, info);
}

void AdviseSequential(File& file) {
    ::posix_fadvise(file.Native(), 0, 0, POSIX_FADV_SEQUENTIAL);
}

int OpenReadBack(File& file, File& readBack) {
    // Dirty pages would stay; the caller flushed them. posix_fadvise returns its error rather than
    // setting errno.
    if (int err = ::posix_fadvise(file.Native(), 0, 0, POSIX_FADV_DONTNEED)) {
        return err;
    }
    // A descriptor of its own, opened anew on the same file, can bypass the cache without changing
    // how `file` writes; where it cannot be had (no /proc, a file system without O_DIRECT), a
    // duplicate reads the pages just dropped from storage again through the cache.
    int fd = -1;
    const std::string self = "/proc/self/fd/" + std::to_string(file.Native());
    if (OpenFd(AT_FDCWD, self, O_RDONLY | O_DIRECT | O_NOCTTY, fd) == 0) {
        struct stat a {};
        struct stat b {};
        if (::fstat(fd, &a) == 0 && ::fstat(file.Native(), &b) == 0 && a.st_dev == b.st_dev &&
            a.st_ino == b.st_ino) {
            readBack = File(fd);
            readBack.unbuffered_ = true;
            return 0;
        }
        ::close(fd);
    }
    fd = ::fcntl(file.Native(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
        return LastErrno();
    }
    readBack = File(fd);
    return 0;
}

int Seek(File& file, std::uint64_t offset) {
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
        return EINVAL;
    }
    return ::lseek(file.Native(), static_cast<off_t>(offset), SEEK_SET) < 0 ? LastErrno() : 0;
}

int Truncate(File& file, std::uint64_t size) {
    if (size > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
        return EINVAL;
    }
    int result = 0;
    do {
        result = ::ftruncate(file.Native(), static_cast<off_t>(size));
    } while (result != 0 && errno == EINTR);
    return result == 0 ? 0 : LastErrno();
}

int ReadSome(File& file, void* buffer, std::size_t size, std::size_t& got) {
    got = 0;
    ssize_t n = 0;
    do {
        n = ::read(file.Native(), buffer, std::min<std::size_t>(size, SSIZE_MAX));
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        return LastErrno();
    }
    got = static_cast<std::size_t>(n);
    return 0;
}

namespace {

// One read of at most `size` bytes at `offset`; 0 bytes only at the end of the file.
int PreadOnce(int fd, std::uint64_t offset, void* buffer, std::size_t size, std::size_t& n) {
    for (;;) {
        const ssize_t r =
            ::pread(fd, buffer, std::min<std::size_t>(size, SSIZE_MAX), static_cast<off_t>(offset));
        if (r >= 0) {
            n = static_cast<std::size_t>(r);
            return 0;
        }
        if (errno != EINTR) {
            return LastErrno();
        }
    }
}

} // namespace

int ReadAt(File& file, std::uint64_t offset, void* buffer, std::size_t size, std::size_t& got) {
    auto* bytes = static_cast<unsigned char*>(buffer);
    const int fd = file.Native();
    if (file.unbuffered_) {
        return detail::ReadUnbuffered([fd](std::uint64_t at, void* into, std::size_t length,
                                           std::size_t& n) { return PreadOnce(fd, at, into, length, n); },
                                      offset, bytes, size, got);
    }
    got = 0;
    while (got < size) {
        std::size_t n = 0;
        if (int err = PreadOnce(fd, offset + got, bytes + got, size - got, n)) {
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
        const ssize_t n = ::write(file.Native(), bytes, std::min<std::size_t>(size, SSIZE_MAX));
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
    return ::fsync(file.Native()) == 0 ? 0 : LastErrno();
}

int SyncRange(File& file, std::uint64_t offset, std::uint64_t length) {
    const unsigned flags = SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER;
    if (::sync_file_range(file.Native(), static_cast<off_t>(offset), static_cast<off_t>(length), flags) ==
        0) {
        return 0;
    }
    // Where ranges cannot be written out, the Sync() that follows does it all.
    const int err = LastErrno();
    return err == ENOSYS || err == EINVAL || err == ESPIPE || err == EOPNOTSUPP ? 0 : err;
}

void StartSyncRange(File& file, std::uint64_t offset, std::uint64_t length) {
    ::sync_file_range(file.Native(), static_cast<off_t>(offset), static_cast<off_t>(length),
                      SYNC_FILE_RANGE_WRITE);
}

int SyncPath(const std::string& path) {
    int fd = -1;
    if (int err = OpenFd(AT_FDCWD, path, O_RDONLY | O_NONBLOCK | O_NOCTTY, fd)) {
        return err;
    }
    File file(fd);
    if (int err = Sync(file)) {
        return err;
    }
    if (int err = file.Close()) {
        return err;
    }
    // The file's name lives in its folder; a new name is only durable once that is flushed.
    Folder folder;
    if (int err = folder.Open(FolderOf(path))) {
        return err;
    }
    return folder.Sync();
}

namespace {

// The process's umask, read without changing it where the system tells it.
mode_t CurrentUmask() {
    File status;
    int fd = -1;
    if (OpenFd(AT_FDCWD, "/proc/self/status", O_RDONLY, fd) == 0) {
        status = File(fd);
        std::string text;
        char buffer[4096];
        std::size_t got = 0;
        while (ReadSome(status, buffer, sizeof buffer, got) == 0 && got > 0) {
            text.append(buffer, got);
        }
        const std::size_t at = text.find("\nUmask:");
        if (at != std::string::npos) {
            return static_cast<mode_t>(std::strtoul(text.c_str() + at + 7, nullptr, 8) & 0777);
        }
    }
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

} // namespace

int SetNewFileMode(File& file) {
    return SetMode(file, 0666 & ~CurrentUmask());
}

int SetMode(File& file, std::uint32_t mode) {
    return ::fchmod(file.Native(), static_cast<mode_t>(mode & 07777)) == 0 ? 0 : LastErrno();
}

int SetOwner(File& file, std::uint32_t uid, std::uint32_t gid) {
    return ::fchown(file.Native(), static_cast<uid_t>(uid), static_cast<gid_t>(gid)) == 0 ? 0 : LastErrno();
}

// A write lock on the file from byte 0 to any length (l_len 0), owned by the open file itself:
// an open-file-description lock, which lives as long as the open file and is not dropped when
// the process closes another descriptor of the same file (as a process's record locks are). It is
// a record lock all the same, and record locks conflict with each other whoever owns them: Wine's
// server takes a Windows program's LockFileEx on a range as a record lock (fcntl F_SETLK) over
// that range, and the Windows build locks from byte 0 to the largest offset, which overlaps this
// one. (flock() locks would not conflict with Wine's.)
int Lock(File& file, bool wait) {
#if defined(F_OFD_SETLK)
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    whole.l_start = 0;
    whole.l_len = 0;
    int result = 0;
    do {
        result = ::fcntl(file.Native(), wait ? F_OFD_SETLKW : F_OFD_SETLK, &whole);
    } while (result != 0 && errno == EINTR);
    if (result == 0) {
        return 0;
    }
    const int err = LastErrno();
    return err == EAGAIN || err == EACCES ? EWOULDBLOCK : err;
#else
    int result = 0;
    do {
        result = ::flock(file.Native(), LOCK_EX | (wait ? 0 : LOCK_NB));
    } while (result != 0 && errno == EINTR);
    if (result == 0) {
        return 0;
    }
    const int err = LastErrno();
    return err == EAGAIN ? EWOULDBLOCK : err;
#endif
}

int ResolvePath(const std::string& path, std::string& resolved) {
    char* real = ::realpath(path.c_str(), nullptr);
    if (real == nullptr) {
        return LastErrno();
    }
    resolved = real;
    std::free(real);
    return 0;
}

int Rename(const std::string& from, const std::string& to) {
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : LastErrno();
}

int RenameNoReplace(const std::string& from, const std::string& to) {
    return RenameNoReplaceAt(AT_FDCWD, from, AT_FDCWD, to);
}

int Remove(const std::string& path) {
    return ::unlink(path.c_str()) == 0 ? 0 : LastErrno();
}

bool FolderIgnoresCase(const std::string& folder) {
    struct statfs fs {};
    if (::statfs(folder.c_str(), &fs) != 0) {
        return false;
    }
    // The magic numbers of FAT (vfat and msdos), exFAT, NTFS (both drivers), SMB and CIFS shares.
    constexpr unsigned long kExfat = 0x2011BAB0;
    constexpr unsigned long kNtfs = 0x5346544E;
    constexpr unsigned long kCifs = 0xFF534D42;
    constexpr unsigned long kSmb2 = 0xFE534D42;
    const auto type = static_cast<unsigned long>(fs.f_type);
    if (type == MSDOS_SUPER_MAGIC || type == kExfat || type == kNtfs || type == kCifs || type == kSmb2 ||
        type == SMB_SUPER_MAGIC) {
        return true;
    }
    // ext4 and f2fs fold the names of a folder that has the attribute.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return false;
    }
    int flags = 0;
    const bool folds = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & 0x40000000) != 0;
    ::close(fd);
    return folds;
}

int MakeFolder(const std::string& path) {
    return ::mkdir(path.c_str(), 0777) == 0 ? 0 : LastErrno();
}

std::string InFolder(const std::string& folder, const std::string& name) {
    if (!folder.empty() && folder.back() == '/') {
        return folder + name;
    }
    return folder + "/" + name;
}

// ---- Folder ----

Folder::Folder() = default;

Folder::~Folder() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

Folder::Folder(Folder&& other) noexcept
    : path_(std::move(other.path_))
    , fd_(other.fd_) {
    other.fd_ = -1;
}

Folder& Folder::operator=(Folder&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        path_ = std::move(other.path_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

int Folder::Open(const std::string& path) {
    int fd = -1;
    if (int err = OpenFd(AT_FDCWD, path, O_RDONLY | O_DIRECTORY, fd)) {
        return err;
    }
    if (fd_ >= 0) {
        ::close(fd_);
    }
    fd_ = fd;
    path_ = path;
    return 0;
}

bool Folder::IsOpen() const {
    return fd_ >= 0;
}

std::string Folder::PathOf(const std::string& name) const {
    return InFolder(path_, name);
}

int Folder::Create(const std::string& name, File& file) {
    int fd = -1;
    if (int err = OpenFd(fd_, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY, fd)) {
        return err;
    }
    file = File(fd);
    return 0;
}

int Folder::OpenExisting(const std::string& name, File& file) {
    int fd = -1;
    if (int err = OpenFd(fd_, name, O_RDWR | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK, fd)) {
        return err;
    }
    file = File(fd);
    return ClearNonBlocking(fd);
}

int Folder::Lstat(const std::string& name, FileInfo& info) const {
    struct stat st {};
    if (::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return LastErrno();
    }
    Fill(st, info);
    return 0;
}

bool Folder::Exists(const std::string& name) const {
    FileInfo info;
    return Lstat(name, info) == 0;
}

int Folder::Stat(FileInfo& info) const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
        return LastErrno();
    }
    Fill(st, info);
    return 0;
}

namespace {

// Opens the regular file `name` of the folder `dirFd` with `access`: what is there is looked at
// first, so that a device or a pipe is never opened, and once more through the descriptor, so that
// what was swapped in meanwhile is refused too.
int OpenRegularAt(int dirFd, const std::string& name, int access, File& file, FileInfo& info) {
    struct stat st {};
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return LastErrno();
    }
    const auto refuse = [](const struct stat& s) {
        return S_ISLNK(s.st_mode) ? ELOOP : S_ISDIR(s.st_mode) ? EISDIR : EINVAL;
    };
    if (!S_ISREG(st.st_mode)) {
        return refuse(st);
    }
    int fd = -1;
    if (int err = OpenFd(dirFd, name, access | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, fd)) {
        return err;
    }
    File opened(fd);
    if (::fstat(fd, &st) != 0) {
        return LastErrno();
    }
    if (!S_ISREG(st.st_mode)) {
        return refuse(st);
    }
    if (int err = ClearNonBlocking(fd)) {
        return err;
    }
    Fill(st, info);
    file = std::move(opened);
    return 0;
}

} // namespace

int Folder::OpenRegular(const std::string& name, File& file, FileInfo& info) const {
    return OpenRegularAt(fd_, name, O_RDONLY, file, info);
}

int Folder::OpenRegularForUpdate(const std::string& name, File& file, FileInfo& info) const {
    return OpenRegularAt(fd_, name, O_RDWR, file, info);
}

int Folder::Rename(const std::string& from, const std::string& to) {
    return ::renameat(fd_, from.c_str(), fd_, to.c_str()) == 0 ? 0 : LastErrno();
}

int Folder::RenameNoReplace(const std::string& from, const std::string& to) {
    return RenameNoReplaceAt(fd_, from, fd_, to);
}

int Folder::Remove(const std::string& name) {
    return ::unlinkat(fd_, name.c_str(), 0) == 0 ? 0 : LastErrno();
}

int Folder::List(std::vector<std::string>& names) const {
    names.clear();
    const int fd = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return LastErrno();
    }
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        const int err = LastErrno();
        ::close(fd);
        return err;
    }
    int err = 0;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            err = errno;
            break;
        }
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    ::closedir(dir);
    return err;
}

int Folder::Sync() {
    if (::fsync(fd_) == 0) {
        return 0;
    }
    // Some file systems cannot flush a folder; there is nothing more to do there.
    const int err = LastErrno();
    return err == EINVAL || err == EROFS ? 0 : err;
}

// ---- the process ----

std::string HostName() {
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0) {
        return "localhost";
    }
    return name;
}

std::uint64_t ProcessId() {
    return static_cast<std::uint64_t>(::getpid());
}

std::string GetEnv(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

std::uint32_t EffectiveUserId() {
    return static_cast<std::uint32_t>(::geteuid());
}

// ---- copying ----

namespace {

// The pipe a kernel copy passes through: large enough that each call moves a good share of a
// unit (with the default 64 KiB a copy costs noticeably more), smaller where the system will not
// give a process that much (pipe-max-size, its share of pipe pages).
constexpr std::size_t kPipeSize = std::size_t{1} << 20;
constexpr std::size_t kSmallestPipe = std::size_t{64} << 10;

// Errors that say the kernel cannot splice between these files (file systems without it, a file
// opened for appending, special files, old kernels): the bytes go through the buffer instead.
bool CannotSplice(int err) {
    return err == EINVAL || err == ENOSYS || err == EOPNOTSUPP || err == EXDEV || err == EBADF ||
           err == EPERM || err == ETXTBSY;
}

} // namespace

Copier::~Copier() {
    ClosePipe();
}

int Copier::OpenPipe() {
    if (::pipe2(pipe_, O_CLOEXEC) != 0) {
        pipe_[0] = -1;
        pipe_[1] = -1;
        return LastErrno();
    }
    for (std::size_t size = kPipeSize; size >= kSmallestPipe; size /= 2) {
        if (::fcntl(pipe_[1], F_SETPIPE_SZ, static_cast<int>(size)) >= 0) {
            break;
        }
    }
    const int size = ::fcntl(pipe_[1], F_GETPIPE_SZ);
    pipeSize_ = size > 0 ? static_cast<std::size_t>(size) : PIPE_BUF;
    return 0;
}

void Copier::ClosePipe() {
    for (int& fd : pipe_) {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }
    pipeSize_ = 0;
}

// Moves the `size` bytes in the pipe to `out`, adding what arrives to `copied`. An output that
// takes no splice gets them through the buffer, and every later copy goes that way. After a
// failure the pipe may still hold bytes: it is closed, and the next copy makes a new one.
int Copier::Drain(File& out, std::size_t size, std::uint64_t& copied) {
    while (size > 0) {
        const ssize_t n = ::splice(pipe_[0], nullptr, out.Native(), nullptr, size, SPLICE_F_MOVE);
        if (n > 0) {
            size -= static_cast<std::size_t>(n);
            copied += static_cast<std::uint64_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n == 0 || CannotSplice(errno)) {
            kernelCopy_ = false;
            return DrainBuffered(out, size, copied);
        }
        // A real write error, or EFBIG past a file-size limit (the splice before it wrote up to
        // the limit).
        const int err = LastErrno();
        ClosePipe();
        return err;
    }
    return 0;
}

int Copier::DrainBuffered(File& out, std::size_t size, std::uint64_t& copied) {
    int err = HaveBuffer() ? 0 : ENOMEM;
    while (err == 0 && size > 0) {
        const ssize_t n = ::read(pipe_[0], buffer_.get(), std::min(size, bufSize_));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            err = n < 0 ? LastErrno() : EIO;
            break;
        }
        err = WriteAll(out, buffer_.get(), static_cast<std::size_t>(n));
        if (err == 0) {
            size -= static_cast<std::size_t>(n);
            copied += static_cast<std::uint64_t>(n);
        }
    }
    if (err != 0) {
        ClosePipe();
    }
    return err;
}

int Copier::Copy(File& in, File& out, std::uint64_t count, std::uint64_t& copied) {
    copied = 0;
    while (copied < count && kernelCopy_ && observer_ == nullptr) {
        // Without a pipe (descriptors used up) this copy goes through the buffer; a later one
        // tries again.
        if (pipe_[0] < 0 && OpenPipe() != 0) {
            break;
        }
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(count - copied, pipeSize_));
        const ssize_t n = ::splice(in.Native(), nullptr, pipe_[1], nullptr, want, SPLICE_F_MOVE);
        if (n > 0) {
            if (const int err = Drain(out, static_cast<std::size_t>(n), copied)) {
                return err;
            }
            continue;
        }
        if (n == 0) {
            // Usually the end of the input, but some file systems (proc, some network and FUSE
            // ones) report nothing to move for files that do have data: the buffered path reads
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
        if (CannotSplice(errno)) {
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

// ---- interrupts ----

namespace interrupt {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

std::atomic<int> received{0};
std::atomic<std::atomic<bool>*> target{nullptr};

extern "C" void OnSignal(int signal) {
    int none = 0;
    received.compare_exchange_strong(none, signal);
    if (std::atomic<bool>* flag = target.load()) {
        flag->store(true);
    }
}

} // namespace

void Install(std::atomic<bool>* flag) {
    target.store(flag);
    for (const int signal : kSignals) {
        struct sigaction old {};
        ::sigaction(signal, nullptr, &old);
        // A signal the caller chose to ignore (nohup, a background job) stays ignored.
        if (old.sa_handler == SIG_IGN) {
            continue;
        }
        struct sigaction action {};
        action.sa_handler = OnSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(signal, &action, nullptr);
    }
    // Past a file-size limit a write fails with EFBIG, which is reported like a full disk.
    std::signal(SIGXFSZ, SIG_IGN);
}

int Received() {
    return received.load();
}

void Raise(int signal) {
    ::raise(signal);
}

void Reraise() {
    const int signal = received.load();
    if (signal == 0) {
        return;
    }
    std::fflush(nullptr);
    std::signal(signal, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(signal);
    ::_exit(128 + signal);
}

} // namespace interrupt

// This build takes its text services from its libraries (textconv.cpp).
bool DecodeCodePage(unsigned, std::string_view, std::string&) {
    return false;
}

bool EncodeCodePage(unsigned, std::string_view, std::string&) {
    return false;
}

bool NameKeyOf(std::string_view, bool, std::string&) {
    return false;
}

bool ChineseScript(bool, std::string_view, std::string&) {
    return false;
}

bool StderrIsTerminal() {
    return ::isatty(STDERR_FILENO) == 1;
}

std::vector<std::string> Arguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

void PrepareConsole() {}

} // namespace quellmar::sys
