// The platform layer on Windows. Every path is handed to the system as UTF-16 (the program keeps
// UTF-8), in the "\\?\" form when it is long (winpath.h); errors are turned into errno values.
#include "engine/platform/sysfile.h"

#include "engine/platform/winpath.h"
#include "engine/text/messages.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <limits>
#include <string_view>
#include <system_error>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <shellapi.h>

namespace quellmar::sys {

// Only the five codes named below get fixed text; every other value, whether classic or not, falls
// through to whatever message std::generic_category gives for it.
std::string ErrorText(int err) {
    // The C runtime's table is English in every language of Windows, but it knows only the
    // classic codes; the POSIX ones the platform layer uses are named here.
    switch (err) {
    case ECANCELED:
        return "Operation canceled";
    case EOPNOTSUPP:
        return "Operation not supported";
    case EWOULDBLOCK:
        return "Resource temporarily unavailable";
    case ELOOP:
        return "Too many levels of symbolic links";
    case ETXTBSY:
        return "Text file busy";
    default:
        break;
    }
    return std::error_code(err, std::generic_category()).message();
}

namespace {

// Every CreateFileW and ReOpenFile call in this file passes this share mode, so another handle may
// read, write, delete or rename a file while this program holds it open.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Maps a Win32 error to an errno value. Several system codes collapse into one value: for example,
// both ERROR_FILE_NOT_FOUND and ERROR_BAD_NETPATH give ENOENT. Any code not listed here gives EIO.
int ErrnoOf(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
    case ERROR_CURRENT_DIRECTORY:
        return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_SHARING_VIOLATION:
        return EBUSY;
    // Both codes map to EWOULDBLOCK because Lock treats either one as a lock that another handle
    // holds.
    case ERROR_LOCK_VIOLATION:
    case ERROR_IO_PENDING:
        return EWOULDBLOCK;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_PARAMETER:
    case ERROR_BAD_PATHNAME:
        return EINVAL;
    case ERROR_DIRECTORY:
        return ENOTDIR;
    case ERROR_NOT_SAME_DEVICE:
        return EXDEV;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    case ERROR_TOO_MANY_OPEN_FILES:
        return EMFILE;
    case ERROR_DIR_NOT_EMPTY:
        return ENOTEMPTY;
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION:
        return EOPNOTSUPP;
    default:
        return EIO;
    }
}

// Must be called straight after the failing system call, before any other call can overwrite the
// thread's last-error value.
int LastError() {
    return ErrnoOf(::GetLastError());
}

// Copying between std::u16string and std::wstring element by element works because wchar_t is 16
// bits on Windows. Only a long path that is relative and not already in the "\\?\" form is
// resolved against the current folder; every other path goes straight to winpath::ForSystem.
std::wstring Wide(const std::string& path) {
    std::u16string wide = winpath::Widen(path);
    if (wide.size() >= winpath::kMaxPlainPath && !winpath::IsAbsolute(wide) &&
        !wide.starts_with(u"\\\\?\\")) {
        // A long relative path: made absolute first, as the long form has no current folder.
        std::wstring relative(wide.begin(), wide.end());
        // The first call, with no buffer, returns the size needed including the terminating null.
        // The second call returns the length without it, so the resize drops the null. If the
        // first call returns 0, the relative path is kept as it was.
        const DWORD need = ::GetFullPathNameW(relative.c_str(), 0, nullptr, nullptr);
        if (need > 0) {
            std::wstring full(need, L'\0');
            const DWORD got = ::GetFullPathNameW(relative.c_str(), need, full.data(), nullptr);
            full.resize(got);
            wide.assign(full.begin(), full.end());
        }
    }
    const std::u16string system = winpath::ForSystem(wide);
    return std::wstring(system.begin(), system.end());
}

// The reverse of Wide, but without any path handling: the wchar_t units are copied into char16_t
// and narrowed to UTF-8.
std::string Utf8(const std::wstring& wide) {
    return winpath::Narrow(std::u16string(wide.begin(), wide.end()));
}

// Worked example: ticks of 116444736000000000 give 0 ns, and one tick more gives 100 ns. A time
// before 1970 comes out negative.
std::int64_t NanosecondsOf(const FILETIME& time) {
    // 100 ns ticks since 1601-01-01; the epoch is 11644473600 s later.
    const std::uint64_t ticks = (std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
    return (static_cast<std::int64_t>(ticks) - 116444736000000000LL) * 100;
}

// The file's id pairs the volume serial number with the 64-bit file index built from its high and
// low halves.
void Fill(const BY_HANDLE_FILE_INFORMATION& data, FileInfo& info) {
    info.id =
        FileId{data.dwVolumeSerialNumber, (std::uint64_t{data.nFileIndexHigh} << 32) | data.nFileIndexLow};
    const DWORD attributes = data.dwFileAttributes;
    // The reparse bit is tested before the directory bit, so a link to a folder reports Symlink
    // rather than Directory.
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        info.type = FileType::Symlink;
    } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        info.type = FileType::Directory;
    } else {
        info.type = FileType::Regular;
    }
    info.regular = info.type == FileType::Regular;
    // Only a regular file reports a size; a folder or a link reports 0.
    info.size = info.regular ? (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow : 0;
    // Windows knows only "read-only": the permission bits say as much.
    info.mode = (attributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444 : 0666;
    if (info.type == FileType::Directory) {
        // A folder also gets the execute bits, so a read-only folder reads as 0555 and any other
        // folder as 0777.
        info.mode |= 0111;
    }
    info.mtimeNs = NanosecondsOf(data.ftLastWriteTime);
    info.links = data.nNumberOfLinks;
    info.uid = 0;
    info.gid = 0;
}

// FILE_FLAG_BACKUP_SEMANTICS is added to every open because CreateFileW opens a folder only with
// it, so every caller can be handed a folder. On failure the result is an errno value and `file`
// is left untouched. On success `file` takes ownership of the handle.
int Open(const std::string& path, DWORD access, DWORD disposition, DWORD flags, File& file) {
    HANDLE handle = ::CreateFileW(Wide(path).c_str(), access, kShareAll, nullptr, disposition,
                                  flags | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return LastError();
    }
    file = File(handle);
    return 0;
}

int StatHandle(HANDLE handle, FileInfo& info) {
    BY_HANDLE_FILE_INFORMATION data{};
    if (!::GetFileInformationByHandle(handle, &data)) {
        return LastError();
    }
    Fill(data, info);
    return 0;
}

// Opens with FILE_READ_ATTRIBUTES only. When links are not followed, FILE_FLAG_OPEN_REPARSE_POINT
// opens the link itself, so Fill reports Symlink. When they are followed, a broken link fails with
// the open's error. The temporary handle closes when the function returns.
int StatPath(const std::string& path, bool followLinks, FileInfo& info) {
    File file;
    if (int err = Open(path, FILE_READ_ATTRIBUTES, OPEN_EXISTING,
                       followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT, file)) {
        return err;
    }
    return StatHandle(file.Native(), info);
}

// Opens an existing file with `access`, refusing a folder (EISDIR) and anything that is no disk
// file (a device, a pipe: EINVAL).
int OpenRegular(const std::string& path, DWORD access, File& file, FileInfo& info) {
    File opened;
    if (int err = Open(path, access, OPEN_EXISTING, 0, opened)) {
        return err;
    }
    // The device type is checked before the stat, so a console or a pipe is refused without asking
    // for disk file information.
    if (::GetFileType(opened.Native()) != FILE_TYPE_DISK) {
        return EINVAL;
    }
    if (int err = StatHandle(opened.Native(), info)) {
        return err;
    }
    if (info.type == FileType::Directory) {
        return EISDIR;
    }
    if (!info.regular) {
        return EINVAL;
    }
    // The handle moves into `file` only after every check passes. On any error it closes with
    // `opened` and `file` stays as it was, although `info` may already be filled.
    file = std::move(opened);
    return 0;
}

// Reads at an absolute position given by the OVERLAPPED offset. The offset is split into two
// DWORDs: 0x100000010 gives Offset 0x10 and OffsetHigh 1. A read at or past the end reports
// ERROR_HANDLE_EOF, which is returned as success with `got` 0, and callers take that as the end of
// the file.
int ReadRaw(HANDLE handle, std::uint64_t offset, void* buffer, DWORD size, DWORD& got) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    got = 0;
    if (!::ReadFile(handle, buffer, size, &got, &at)) {
        const DWORD error = ::GetLastError();
        return error == ERROR_HANDLE_EOF ? 0 : ErrnoOf(error);
    }
    return 0;
}

} // namespace

// A moved-from or never-opened File holds INVALID_HANDLE_VALUE, so only the owner closes the
// handle.
File::~File() {
    if (IsOpen()) {
        ::CloseHandle(handle_);
    }
}

File::File(File&& other) noexcept
    : handle_(other.handle_)
    , unbuffered_(other.unbuffered_) {
    // The source is emptied, so exactly one of the two destructors closes the handle.
    other.handle_ = INVALID_HANDLE_VALUE;
}

File& File::operator=(File&& other) noexcept {
    // Without this guard, self-assignment would close the handle and then keep the closed value.
    if (this != &other) {
        if (IsOpen()) {
            ::CloseHandle(handle_);
        }
        handle_ = other.handle_;
        unbuffered_ = other.unbuffered_;
        other.handle_ = INVALID_HANDLE_VALUE;
    }
    return *this;
}

bool File::IsOpen() const {
    // Both INVALID_HANDLE_VALUE and null count as having no handle, since Win32 calls use each of
    // them as a failure value.
    return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr;
}

int File::Close() {
    if (!IsOpen()) {
        return 0;
    }
    HANDLE handle = handle_;
    // The member is cleared before CloseHandle, so even a failed close leaves nothing for the
    // destructor to close again, and a second Close returns 0.
    handle_ = INVALID_HANDLE_VALUE;
    return ::CloseHandle(handle) ? 0 : LastError();
}

int Stat(const std::string& path, FileInfo& info) {
    return StatPath(path, true, info);
}

int Lstat(const std::string& path, FileInfo& info) {
    return StatPath(path, false, info);
}

int Stat(const File& file, FileInfo& info) {
    return StatHandle(file.Native(), info);
}

// A missing path fails in GetFileAttributesW with, for example, ENOENT. The read-only attribute
// gives EACCES without opening the file. Otherwise a real write open tests sharing and access
// rights. Its handle closes on return, so the result is only a yes or no.
int CheckWritable(const std::string& path) {
    const DWORD attributes = ::GetFileAttributesW(Wide(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return LastError();
    }
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        return EACCES;
    }
    File file;
    return Open(path, GENERIC_WRITE, OPEN_EXISTING, 0, file);
}

std::size_t MaxNameLength(const std::string& /*dir*/) {
    // The same fixed limit for every folder; the argument is ignored.
    return 255;
}

std::size_t NameLength(const std::string& name) {
    // Counts UTF-16 code units, not bytes: "a" followed by a character outside the Basic
    // Multilingual Plane counts 3, one for the "a" and two for the surrogate pair.
    return winpath::Widen(name).size();
}

// Byte-equal names return at once without any system call. Otherwise "Readme.TXT" and "README.txt"
// compare equal. No normalization is applied, so a precomposed "é" and an "e" followed by a
// combining accent compare unequal.
bool SameName(const std::string& a, const std::string& b) {
    if (a == b) {
        return true;
    }
    const std::wstring wideA = Wide(a);
    const std::wstring wideB = Wide(b);
    // The comparison the file system makes: code unit by code unit, upper-cased.
    return ::CompareStringOrdinal(wideA.c_str(), static_cast<int>(wideA.size()), wideB.c_str(),
                                  static_cast<int>(wideB.size()), TRUE) == CSTR_EQUAL;
}

std::size_t MaxPathLength() {
    // The UTF-16 length limit of the "\\?\" long form of a path.
    return 32767;
}

int QueryVolume(const std::string& folder, VolumeInfo& info) {
    // The result is reset first, so any early return leaves the fields not yet reached at their
    // defaults.
    info = VolumeInfo{};
    const std::wstring path = Wide(folder);
    ULARGE_INTEGER available{};
    ULARGE_INTEGER total{};
    ULARGE_INTEGER free{};
    // What this caller may fill: quotas and the like included.
    if (!::GetDiskFreeSpaceExW(path.c_str(), &available, &total, &free)) {
        return LastError();
    }
    // A volume reporting a total of 0 leaves freeKnown false rather than reporting 0 bytes free.
    if (total.QuadPart > 0) {
        info.freeKnown = true;
        info.freeBytes = available.QuadPart;
    }
    // The cluster size and the file system's name are the volume's, asked at its root.
    std::wstring root(std::max<std::size_t>(path.size() + 2, MAX_PATH + 1), L'\0');
    if (!::GetVolumePathNameW(path.c_str(), root.data(), static_cast<DWORD>(root.size()))) {
        // If the volume root cannot be found, the call still succeeds, with only the free space
        // known.
        return 0;
    }
    // The buffer was sized generously; this cuts it back to the written root so it can be passed
    // as a string.
    root.resize(std::wcslen(root.c_str()));
    DWORD sectorsPerCluster = 0;
    DWORD bytesPerSector = 0;
    DWORD freeClusters = 0;
    DWORD clusters = 0;
    if (::GetDiskFreeSpaceW(root.c_str(), &sectorsPerCluster, &bytesPerSector, &freeClusters, &clusters)) {
        // Worked example: 8 sectors per cluster times 512 bytes per sector gives a block size of
        // 4096.
        info.blockSize = static_cast<std::uint64_t>(sectorsPerCluster) * bytesPerSector;
    }
    wchar_t name[MAX_PATH + 1] = {};
    if (::GetVolumeInformationW(root.c_str(), nullptr, 0, nullptr, nullptr, nullptr, name, MAX_PATH + 1)) {
        const std::wstring_view fs(name);
        // "FAT" (12 and 16 bits) and "FAT32"; "exFAT" has no 4 GiB limit.
        info.fat = fs == L"FAT" || fs == L"FAT32";
    }
    return 0;
}

int OpenRegularForReading(const std::string& path, File& file, FileInfo& info) {
    return OpenRegular(path, GENERIC_READ, file, info);
}

int OpenExistingForReadWrite(const std::string& path, File& file) {
    return Open(path, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING, 0, file);
}

int OpenForReading(const std::string& path, File& file) {
    // Follows links and accepts a file of any type, including a folder, because the open uses
    // backup semantics and nothing here checks the type.
    return Open(path, GENERIC_READ, OPEN_EXISTING, 0, file);
}

int WriteWithStreamMode(const std::string& path, std::string_view mode, std::string_view text) {
    // r, w or a, then at most "+", "b" and "t" in any order, as the C library takes them.
    if (mode.empty() || mode.size() > 4 || mode.find_first_of("rwa") != 0 ||
        mode.substr(1).find_first_not_of("+bt") != std::string_view::npos) {
        return EINVAL;
    }
    const bool update = mode.find('+') != std::string_view::npos;
    DWORD access = GENERIC_WRITE | (update ? GENERIC_READ : 0);
    DWORD disposition = OPEN_ALWAYS;
    // For "r" the file must already exist. For "w" CREATE_ALWAYS creates the file or truncates it.
    // For "a" OPEN_ALWAYS creates it if needed, and FILE_APPEND_DATA without plain write access
    // makes every write land at the end.
    switch (mode.front()) {
    case 'r':
        access = update ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
        disposition = OPEN_EXISTING;
        break;
    case 'w':
        disposition = CREATE_ALWAYS;
        break;
    default:
        access = FILE_APPEND_DATA | (update ? GENERIC_READ : 0);
        break;
    }
    File file;
    if (int err = Open(path, access, disposition, 0, file)) {
        return err;
    }
    // A text stream ends its lines with CR LF here.
    std::string written;
    // Without "b" the stream is text, and "t" changes nothing: "a\nb" is written as "a\r\nb". An
    // existing "\r\n" becomes "\r\r\n", since every LF gets its own CR.
    if (mode.find('b') == std::string_view::npos) {
        for (const char c : text) {
            if (c == '\n') {
                written += '\r';
            }
            written += c;
        }
        text = written;
    }
    if (int err = WriteAll(file, text.data(), text.size())) {
        return err;
    }
    // The close's result is returned so that a failure while closing still reaches the caller.
    return file.Close();
}

int OpenRegularForWriting(const std::string& path, File& file) {
    FileInfo info;
    // The file information OpenRegular fills is discarded; only its checks matter here.
    return OpenRegular(path, GENERIC_WRITE, file, info);
}

void AdviseSequential(File& /*file*/) {}

int OpenReadBack(File& file, File& readBack) {
    // A second handle to the same file, opened without system caching. Such a handle requires
    // sector-aligned offsets, lengths and buffers, which is why the flag below routes ReadAt
    // through detail::ReadUnbuffered.
    HANDLE handle = ::ReOpenFile(file.Native(), GENERIC_READ, kShareAll, FILE_FLAG_NO_BUFFERING);
    if (handle == INVALID_HANDLE_VALUE) {
        return LastError();
    }
    readBack = File(handle);
    readBack.unbuffered_ = true;
    return 0;
}

int Seek(File& file, std::uint64_t offset) {
    // Sets the absolute position, counted from the start, that ReadSome and WriteAll use next.
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(offset);
    return ::SetFilePointerEx(file.Native(), to, nullptr, FILE_BEGIN) ? 0 : LastError();
}

int Truncate(File& file, std::uint64_t size) {
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
    // Sets the end of file directly, so the file grows or shrinks to `size` without moving the
    // file pointer.
    return ::SetFileInformationByHandle(file.Native(), FileEndOfFileInfo, &end, sizeof end) ? 0 : LastError();
}

int ReadSome(File& file, void* buffer, std::size_t size, std::size_t& got) {
    got = 0;
    DWORD n = 0;
    // At most 1 GiB is asked for per call, so the length always fits a DWORD. A larger `size`
    // simply yields a partial read.
    const auto ask = static_cast<DWORD>(std::min<std::size_t>(size, 1U << 30));
    if (!::ReadFile(file.Native(), buffer, ask, &n, nullptr)) {
        const DWORD error = ::GetLastError();
        // A closed writing end of a pipe is reported as end of input, like the end of a file:
        // success with `got` 0.
        return error == ERROR_HANDLE_EOF || error == ERROR_BROKEN_PIPE ? 0 : ErrnoOf(error);
    }
    got = n;
    return 0;
}

int ReadAt(File& file, std::uint64_t offset, void* buffer, std::size_t size, std::size_t& got) {
    auto* bytes = static_cast<unsigned char*>(buffer);
    got = 0;
    if (!file.unbuffered_) {
        // Repeats positioned reads until `size` bytes are read or one read returns 0 bytes at the
        // end. A 3 GiB request becomes three 1 GiB reads. Because each read gives its own offset,
        // the loop does not depend on the file pointer.
        while (got < size) {
            DWORD n = 0;
            const auto ask = static_cast<DWORD>(std::min<std::size_t>(size - got, 1U << 30));
            if (int err = ReadRaw(file.Native(), offset + got, bytes + got, ask, n)) {
                return err;
            }
            if (n == 0) {
                break;
            }
            got += n;
        }
        return 0;
    }
    const HANDLE handle = file.Native();
    return detail::ReadUnbuffered(
        [handle](std::uint64_t at, void* into, std::size_t length, std::size_t& n) {
            DWORD read = 0;
            const int err =
                ReadRaw(handle, at, into, static_cast<DWORD>(std::min<std::size_t>(length, 1U << 30)), read);
            n = read;
            return err;
        },
        offset, bytes, size, got);
}

// Writes through the file pointer, in chunks of at most 1 GiB, until every byte is written.
int WriteAll(File& file, const void* buffer, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    while (size > 0) {
        DWORD n = 0;
        const auto ask = static_cast<DWORD>(std::min<std::size_t>(size, 1U << 30));
        if (!::WriteFile(file.Native(), bytes, ask, &n, nullptr)) {
            return LastError();
        }
        // A write that succeeds but writes nothing is reported as ENOSPC, so the loop cannot spin
        // forever.
        if (n == 0) {
            return ENOSPC;
        }
        bytes += n;
        size -= n;
    }
    return 0;
}

int Sync(File& file) {
    return ::FlushFileBuffers(file.Native()) ? 0 : LastError();
}

int SyncRange(File& /*file*/, std::uint64_t /*offset*/, std::uint64_t /*length*/) {
    // No way to write out part of a file: the Sync() that follows does it all.
    return 0;
}

void StartSyncRange(File& /*file*/, std::uint64_t /*offset*/, std::uint64_t /*length*/) {}

int SyncPath(const std::string& path) {
    File file;
    // The open asks for GENERIC_WRITE because FlushFileBuffers requires write access on the
    // handle.
    if (int err = Open(path, GENERIC_WRITE, OPEN_EXISTING, 0, file)) {
        return err;
    }
    if (int err = Sync(file)) {
        return err;
    }
    // The names of a folder are the file system's own journal's business on Windows.
    return file.Close();
}

int SetNewFileMode(File& /*file*/) {
    return 0;
}

// Only the owner-write bit, 0200, matters: 0644 clears the read-only attribute and 0444 sets it.
int SetMode(File& file, std::uint32_t mode) {
    FILE_BASIC_INFO basic{};
    if (!::GetFileInformationByHandleEx(file.Native(), FileBasicInfo, &basic, sizeof basic)) {
        return LastError();
    }
    const DWORD before = basic.FileAttributes;
    if ((mode & 0200) != 0) {
        basic.FileAttributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    } else {
        basic.FileAttributes |= FILE_ATTRIBUTE_READONLY;
    }
    // In FILE_BASIC_INFO an attribute value of 0 means "leave unchanged". Clearing READONLY from a
    // file that had no other attribute therefore sends FILE_ATTRIBUTE_NORMAL. The times read above
    // are written back as they were read.
    if (basic.FileAttributes == 0) {
        basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    }
    // When the attribute would not change, no write is made at all.
    if (basic.FileAttributes == before) {
        return 0;
    }
    return ::SetFileInformationByHandle(file.Native(), FileBasicInfo, &basic, sizeof basic) ? 0 : LastError();
}

int SetOwner(File& /*file*/, std::uint32_t /*uid*/, std::uint32_t /*gid*/) {
    // Owners are part of a file's security descriptor, which a replacement keeps (Rename).
    return 0;
}

// Bytes 0 to 2^64 - 2 (offset 0, length MAXDWORD:MAXDWORD): every byte a file can have. Under Wine
// the server takes this as a record lock (fcntl) from 0 to the end of any Linux file, which the
// Linux build's lock overlaps; the Linux side's lock then makes LockFileEx fail at once even when
// asked to wait (the server waits only for locks of Windows programs), so a wait is made here.
int Lock(File& file, bool wait) {
    // A new zeroed OVERLAPPED on each try sets the lock's start offset to 0.
    for (;;) {
        OVERLAPPED whole{};
        const DWORD flags = LOCKFILE_EXCLUSIVE_LOCK | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
        if (::LockFileEx(file.Native(), flags, 0, MAXDWORD, MAXDWORD, &whole)) {
            return 0;
        }
        const DWORD error = ::GetLastError();
        // Any other error ends the attempt at once with its errno value. Lock contention either
        // returns EWOULDBLOCK or, when waiting, is retried every 10 ms with no limit.
        if (error != ERROR_LOCK_VIOLATION && error != ERROR_IO_PENDING) {
            return ErrnoOf(error);
        }
        if (!wait) {
            return EWOULDBLOCK;
        }
        ::Sleep(10);
    }
}

int ResolvePath(const std::string& path, std::string& resolved) {
    File file;
    // The open follows links, so the resolved path names the target, not the link.
    if (int err = Open(path, FILE_READ_ATTRIBUTES, OPEN_EXISTING, 0, file)) {
        return err;
    }
    // As with GetFullPathNameW, the size first returned includes the null. A second result that is
    // not smaller than the buffer means the path grew between the two calls.
    const DWORD need = ::GetFinalPathNameByHandleW(file.Native(), nullptr, 0, FILE_NAME_NORMALIZED);
    if (need == 0) {
        return LastError();
    }
    std::wstring final(need, L'\0');
    const DWORD got = ::GetFinalPathNameByHandleW(file.Native(), final.data(), need, FILE_NAME_NORMALIZED);
    if (got == 0 || got >= need) {
        return LastError();
    }
    final.resize(got);
    // "\\?\C:\..." and "\\?\UNC\server\..." back to their everyday forms.
    if (final.rfind(L"\\\\?\\UNC\\", 0) == 0) {
        // substr(8) drops the eight characters "\\?\UNC\". With "\\" put back in front,
        // "\\?\UNC\srv\share\x" becomes "\\srv\share\x", and "\\?\C:\a" below becomes "C:\a".
        final = L"\\\\" + final.substr(8);
    } else if (final.rfind(L"\\\\?\\", 0) == 0) {
        final = final.substr(4);
    }
    resolved = Utf8(final);
    return 0;
}

int Rename(const std::string& from, const std::string& to) {
    const std::wstring wideFrom = Wide(from);
    const std::wstring wideTo = Wide(to);
    // Onto an existing file, ReplaceFileW keeps what belongs to that file (attributes, security);
    // a free name takes the file, written through to storage.
    if (::GetFileAttributesW(wideTo.c_str()) != INVALID_FILE_ATTRIBUTES &&
        ::ReplaceFileW(wideTo.c_str(), wideFrom.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                       nullptr)) {
        return 0;
    }
    // This move is used both for a free name and when ReplaceFileW fails, for instance because the
    // target is a folder. It still replaces an existing target.
    return ::MoveFileExW(wideFrom.c_str(), wideTo.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
               ? 0
               : LastError();
}

int RenameNoReplace(const std::string& from, const std::string& to) {
    const std::wstring wideFrom = Wide(from);
    const std::wstring wideTo = Wide(to);
    // Windows lets a file be moved onto its own name; the name is taken all the same. (A change
    // of case only, "a" to "A", is another name of the same file and goes through.)
    if (wideFrom == wideTo && ::GetFileAttributesW(wideTo.c_str()) != INVALID_FILE_ATTRIBUTES) {
        return EEXIST;
    }
    // Without MOVEFILE_REPLACE_EXISTING, an existing target fails with ERROR_ALREADY_EXISTS, which
    // maps to EEXIST.
    return ::MoveFileExW(wideFrom.c_str(), wideTo.c_str(), MOVEFILE_WRITE_THROUGH) ? 0 : LastError();
}

int Remove(const std::string& path) {
    return ::DeleteFileW(Wide(path).c_str()) ? 0 : LastError();
}

bool FolderIgnoresCase(const std::string&) {
    // Every folder is treated as case-insensitive, whatever its path.
    return true;
}

int MakeFolder(const std::string& path) {
    // An existing folder or file at the path fails with ERROR_ALREADY_EXISTS, which gives EEXIST.
    return ::CreateDirectoryW(Wide(path).c_str(), nullptr) ? 0 : LastError();
}

std::string InFolder(const std::string& folder, const std::string& name) {
    // "C:" plus "x" gives "C:x", which is relative to drive C's current folder. "C:\a" plus "x"
    // gives "C:\a\x". An empty folder gives "\x", rooted at the current drive.
    if (!folder.empty() && (folder.back() == '\\' || folder.back() == '/' || folder.back() == ':')) {
        return folder + name;
    }
    return folder + "\\" + name;
}

// ---- Folder ----

Folder::Folder() = default;
Folder::~Folder() = default;
Folder::Folder(Folder&& other) noexcept = default;
Folder& Folder::operator=(Folder&& other) noexcept = default;

// No handle is kept. The path is checked to be a folder and remembered, and every later member
// call builds a full path from it with InFolder.
int Folder::Open(const std::string& path) {
    const DWORD attributes = ::GetFileAttributesW(Wide(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return LastError();
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return ENOTDIR;
    }
    path_ = path;
    open_ = true;
    return 0;
}

bool Folder::IsOpen() const {
    return open_;
}

std::string Folder::PathOf(const std::string& name) const {
    return InFolder(path_, name);
}

int Folder::Create(const std::string& name, File& file) {
    // CREATE_NEW refuses an existing name with EEXIST. The new file is opened for both reading and
    // writing.
    return sys::Open(PathOf(name), GENERIC_READ | GENERIC_WRITE, CREATE_NEW, 0, file);
}

int Folder::OpenExisting(const std::string& name, File& file) {
    // With the reparse-point flag, a link named here is opened itself rather than its target. No
    // type check is made.
    return sys::Open(PathOf(name), GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT,
                     file);
}

int Folder::Lstat(const std::string& name, FileInfo& info) const {
    return sys::Lstat(PathOf(name), info);
}

bool Folder::Exists(const std::string& name) const {
    // Any failure, access denied included, counts as not existing.
    return ::GetFileAttributesW(Wide(PathOf(name)).c_str()) != INVALID_FILE_ATTRIBUTES;
}

int Folder::Stat(FileInfo& info) const {
    // Follows links, unlike Folder::Lstat.
    return sys::Stat(path_, info);
}

namespace {

// Opens the regular file `path` with `access`, a symbolic link or other reparse point at it
// refused (ELOOP) rather than followed.
int OpenRegularNoFollow(const std::string& path, DWORD access, File& file, FileInfo& info) {
    FileInfo there;
    // The type is checked twice: by name here, then on the handle actually opened below, since the
    // name may point to another file by the time it is opened.
    if (int err = StatPath(path, false, there)) {
        return err;
    }
    if (!there.regular) {
        // A link gives ELOOP, a folder EISDIR, and any other type that is not a regular file gives
        // EINVAL.
        return there.type == FileType::Symlink ? ELOOP : there.type == FileType::Directory ? EISDIR : EINVAL;
    }
    File opened;
    if (int err = Open(path, access, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, opened)) {
        return err;
    }
    if (::GetFileType(opened.Native()) != FILE_TYPE_DISK) {
        return EINVAL;
    }
    if (int err = StatHandle(opened.Native(), info)) {
        return err;
    }
    if (!info.regular) {
        return info.type == FileType::Symlink ? ELOOP : info.type == FileType::Directory ? EISDIR : EINVAL;
    }
    file = std::move(opened);
    return 0;
}

} // namespace

int Folder::OpenRegular(const std::string& name, File& file, FileInfo& info) const {
    return OpenRegularNoFollow(PathOf(name), GENERIC_READ, file, info);
}

int Folder::OpenRegularForUpdate(const std::string& name, File& file, FileInfo& info) const {
    return OpenRegularNoFollow(PathOf(name), GENERIC_READ | GENERIC_WRITE, file, info);
}

int Folder::Rename(const std::string& from, const std::string& to) {
    return sys::Rename(PathOf(from), PathOf(to));
}

int Folder::RenameNoReplace(const std::string& from, const std::string& to) {
    return sys::RenameNoReplace(PathOf(from), PathOf(to));
}

int Folder::Remove(const std::string& name) {
    return sys::Remove(PathOf(name));
}

int Folder::List(std::vector<std::string>& names) const {
    names.clear();
    WIN32_FIND_DATAW data{};
    // ERROR_FILE_NOT_FOUND from the first search means no entries matched, so it returns success
    // with an empty list.
    HANDLE find = ::FindFirstFileW(Wide(PathOf("*")).c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        return error == ERROR_FILE_NOT_FOUND ? 0 : ErrnoOf(error);
    }
    do {
        const std::wstring name = data.cFileName;
        // The "." and ".." entries are dropped. The names come out in the order the system returns
        // them, not sorted.
        if (name != L"." && name != L"..") {
            names.push_back(Utf8(name));
        }
    } while (::FindNextFileW(find, &data));
    // The error is read before FindClose, which could otherwise overwrite it. Only
    // ERROR_NO_MORE_FILES counts as a normal end.
    const DWORD error = ::GetLastError();
    ::FindClose(find);
    return error == ERROR_NO_MORE_FILES ? 0 : ErrnoOf(error);
}

int Folder::Sync() {
    // Does nothing and reports success.
    return 0;
}

// ---- the process ----

std::string HostName() {
    // The buffer holds 256 units. A failure, including a longer name, falls back to "localhost".
    // On success `size` is the name's length without the null.
    wchar_t name[256] = {};
    DWORD size = 256;
    if (!::GetComputerNameExW(ComputerNameDnsHostname, name, &size)) {
        return "localhost";
    }
    return Utf8(std::wstring(name, size));
}

std::uint64_t ProcessId() {
    return ::GetCurrentProcessId();
}

std::string GetEnv(const char* name) {
    const std::u16string wideName = winpath::Widen(name);
    const std::wstring key(wideName.begin(), wideName.end());
    // An unset variable returns 0 here. An empty one returns 1 and then 0 from the second call.
    // Both give an empty string, as does a value that grew between the two calls.
    const DWORD need = ::GetEnvironmentVariableW(key.c_str(), nullptr, 0);
    if (need == 0) {
        return {};
    }
    std::wstring value(need, L'\0');
    const DWORD got = ::GetEnvironmentVariableW(key.c_str(), value.data(), need);
    if (got == 0 || got >= need) {
        return {};
    }
    value.resize(got);
    return Utf8(value);
}

std::uint32_t EffectiveUserId() {
    // Always 0 here; there is no numeric user id to report.
    return 0;
}

// ---- copying ----

int Copier::Copy(File& in, File& out, std::uint64_t count, std::uint64_t& copied) {
    // Every copy goes through CopyBuffered.
    return CopyBuffered(in, out, count, copied);
}

// ---- interrupts ----

namespace interrupt {

namespace {

// Only the first signal is kept. The compare-exchange sets it only while it is 0, so a later
// Ctrl-C cannot overwrite an earlier SIGTERM.
std::atomic<int> received{0};
// The flag that Install registered. Record sets it on every event, not only the first.
std::atomic<std::atomic<bool>*> target{nullptr};

// Runs on the console's handler thread as well as on the caller's, so everything it touches is
// atomic.
void Record(int signal) {
    int none = 0;
    received.compare_exchange_strong(none, signal);
    if (std::atomic<bool>* flag = target.load()) {
        flag->store(true);
    }
}

// The console's control events, on a thread of their own.
BOOL WINAPI OnConsoleEvent(DWORD event) {
    switch (event) {
    // Returning TRUE marks the event as handled, so the system's default handler, which would end
    // the process, does not run.
    case CTRL_C_EVENT:
        Record(SIGINT);
        return TRUE;
    case CTRL_BREAK_EVENT:
        Record(SIGBREAK);
        return TRUE;
    default:
        // The console closes, the user logs off, the system shuts down: the process ends when this
        // returns, so the operation gets a few seconds to undo its work first.
        Record(SIGTERM);
        ::Sleep(4000);
        // FALSE passes the event on to the next handler.
        return FALSE;
    }
}

} // namespace

void Install(std::atomic<bool>* flag) {
    // The flag is stored before the handler is registered, so the first event already finds it.
    target.store(flag);
    ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

int Received() {
    return received.load();
}

// SIGINT and SIGBREAK go through the same handler as a console event, on the calling thread. Any
// other value is only recorded.
void Raise(int signal) {
    if (signal == SIGINT) {
        OnConsoleEvent(CTRL_C_EVENT);
    } else if (signal == SIGBREAK) {
        OnConsoleEvent(CTRL_BREAK_EVENT);
    } else {
        Record(signal);
    }
}

// Returns at once when nothing was received. Otherwise it flushes every C stream and then ends the
// process at once, with the same exit status whichever signal came first.
void Reraise() {
    if (received.load() == 0) {
        return;
    }
    std::fflush(nullptr);
    // The exit status of a console program ended by Ctrl-C.
    ::ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
}

} // namespace interrupt

namespace {

// UTF-8 to UTF-16 and back, exactly: false for text that is not UTF-8.
bool WideOf(std::string_view utf8, std::wstring& wide) {
    // Empty text returns early because MultiByteToWideChar fails on a length of 0. With
    // MB_ERR_INVALID_CHARS, any invalid UTF-8 sequence makes the whole conversion fail instead of
    // being replaced.
    wide.clear();
    if (utf8.empty()) {
        return true;
    }
    const int size = static_cast<int>(utf8.size());
    const int need = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, nullptr, 0);
    if (need <= 0) {
        return false;
    }
    wide.resize(static_cast<std::size_t>(need));
    return ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, wide.data(), need) == need;
}

// The reverse direction. WC_ERR_INVALID_CHARS makes a lone surrogate fail the conversion instead
// of being replaced.
bool Utf8Of(const std::wstring& wide, std::string& utf8) {
    utf8.clear();
    if (wide.empty()) {
        return true;
    }
    const int size = static_cast<int>(wide.size());
    const int need =
        ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), size, nullptr, 0, nullptr, nullptr);
    if (need <= 0) {
        return false;
    }
    utf8.resize(static_cast<std::size_t>(need));
    return ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), size, utf8.data(), need, nullptr,
                                 nullptr) == need;
}

// `wide` mapped by LCMapStringEx with `flags` under `locale`.
bool MapString(const wchar_t* locale, DWORD flags, const std::wstring& wide, std::wstring& out) {
    // As in WideOf, empty text returns early because a length of 0 makes the call fail. The first
    // call only measures.
    out.clear();
    if (wide.empty()) {
        return true;
    }
    const int size = static_cast<int>(wide.size());
    const int need = ::LCMapStringEx(locale, flags, wide.data(), size, nullptr, 0, nullptr, nullptr, 0);
    if (need <= 0) {
        return false;
    }
    out.resize(static_cast<std::size_t>(need));
    return ::LCMapStringEx(locale, flags, wide.data(), size, out.data(), need, nullptr, nullptr, 0) == need;
}

} // namespace

// Bytes that are invalid in the code page fail the whole text. An empty input gives an empty
// string and true.
bool DecodeCodePage(unsigned codePage, std::string_view bytes, std::string& utf8) {
    std::wstring wide;
    if (!bytes.empty()) {
        const int size = static_cast<int>(bytes.size());
        const int need =
            ::MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.data(), size, nullptr, 0);
        if (need <= 0) {
            return false;
        }
        wide.resize(static_cast<std::size_t>(need));
        if (::MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.data(), size, wide.data(), need) !=
            need) {
            return false;
        }
    }
    return Utf8Of(wide, utf8);
}

bool EncodeCodePage(unsigned codePage, std::string_view utf8, std::string& bytes) {
    std::wstring wide;
    if (!WideOf(utf8, wide)) {
        return false;
    }
    bytes.clear();
    if (wide.empty()) {
        return true;
    }
    // No best fit ("é" is not "e"), and a character the code page lacks fails the whole text.
    const int size = static_cast<int>(wide.size());
    // `lacking` is the flag the system sets when it had to use the code page's default character
    // for something it could not map.
    BOOL lacking = FALSE;
    const int need = ::WideCharToMultiByte(codePage, WC_NO_BEST_FIT_CHARS, wide.data(), size, nullptr, 0,
                                           nullptr, &lacking);
    if (need <= 0 || lacking) {
        return false;
    }
    bytes.resize(static_cast<std::size_t>(need));
    lacking = FALSE;
    return ::WideCharToMultiByte(codePage, WC_NO_BEST_FIT_CHARS, wide.data(), size, bytes.data(), need,
                                 nullptr, &lacking) == need &&
           !lacking;
}

// Builds a comparison key: Normalization Form C, then upper case under the invariant locale when
// `ignoreCase` is set. "e" followed by U+0301 and a precomposed "é" give the same key, and with
// `ignoreCase` so do "é" and "É".
bool NameKeyOf(std::string_view utf8, bool ignoreCase, std::string& key) {
    std::wstring wide;
    if (!WideOf(utf8, wide)) {
        return false;
    }
    std::wstring formed;
    if (!wide.empty()) {
        const int size = static_cast<int>(wide.size());
        int need = ::NormalizeString(NormalizationC, wide.data(), size, nullptr, 0);
        // The estimate may be short; the system says so and how much more it wants.
        for (int tries = 0; need > 0 && tries < 4; ++tries) {
            formed.resize(static_cast<std::size_t>(need));
            const int got = ::NormalizeString(NormalizationC, wide.data(), size, formed.data(), need);
            if (got > 0) {
                formed.resize(static_cast<std::size_t>(got));
                break;
            }
            if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
                return false;
            }
            // A failing NormalizeString returns the negated estimate of the size it needs, so
            // negating it gives the next buffer size. At most four tries are made.
            need = -got;
        }
        if (formed.empty()) {
            return false;
        }
    }
    if (ignoreCase) {
        std::wstring upper;
        if (!MapString(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, formed, upper)) {
            return false;
        }
        formed = std::move(upper);
    }
    return Utf8Of(formed, key);
}

// Maps between simplified and traditional Chinese characters through LCMapStringEx under the zh-CN
// locale. It fails if the text is not valid UTF-8 or the mapping fails.
bool ChineseScript(bool toTraditional, std::string_view utf8, std::string& out) {
    std::wstring wide;
    std::wstring mapped;
    return WideOf(utf8, wide) &&
           MapString(L"zh-CN", toTraditional ? LCMAP_TRADITIONAL_CHINESE : LCMAP_SIMPLIFIED_CHINESE, wide,
                     mapped) &&
           Utf8Of(mapped, out);
}

bool StderrIsTerminal() {
    DWORD mode = 0;
    // GetConsoleMode succeeds only for a console handle, so stderr redirected to a file or a pipe
    // gives false.
    return ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

// The arguments are parsed again from the UTF-16 command line, so characters outside the ANSI code
// page survive. The `argc`/`argv` the C runtime passed are used only when that parsing fails.
std::vector<std::string> Arguments(int argc, char** argv) {
    int count = 0;
    LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (wide == nullptr) {
        return std::vector<std::string>(argv, argv + argc);
    }
    std::vector<std::string> args;
    for (int i = 0; i < count; ++i) {
        args.push_back(Utf8(wide[i]));
    }
    ::LocalFree(wide);
    return args;
}

// Only the output code page is set to UTF-8, so UTF-8 text written to the console displays as
// intended. The input code page is left as it was.
void PrepareConsole() {
    ::SetConsoleOutputCP(CP_UTF8);
}

} // namespace quellmar::sys
