// The engine's one door to the operating system: opening, measuring, reading, writing, copying,
// flushing, moving, deleting and locking files, listing a folder, and the process-wide matters the
// front ends need (interrupt signals, terminals). Nothing else in the engine or in the command line
// calls the system for files, so another platform supplies this interface and nothing more.
// Paths are UTF-8; every call that can fail returns 0 or an errno value (never 0 for a failure).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quellmar::sys {

// The system's own text for an error code, in English whatever language the process runs in
// (msg::ErrorReason gives it with the Chinese reason).
std::string ErrorText(int err);

// What identifies a file independent of its names, so that links to one file compare equal
// (device and inode; on Windows volume serial number and file index).
struct FileId {
    std::uint64_t dev = 0;
    std::uint64_t ino = 0;
    friend bool operator==(const FileId&, const FileId&) = default;
};

enum class FileType { Regular, Directory, Symlink, Other };

struct FileInfo {
    FileId id;
    FileType type = FileType::Other;
    bool regular = false;     // type == Regular
    std::uint64_t size = 0;   // bytes; 0 for what is not a regular file
    std::uint32_t mode = 0;   // permission bits only (07777)
    std::int64_t mtimeNs = 0; // last modification, nanoseconds since the epoch
    std::uint64_t links = 1;  // hard links
    std::uint32_t uid = 0;
    std::uint32_t gid = 0;
};

// An open file. Move-only; the destructor closes without reporting, for error paths. Code that
// wrote to the file calls Close() and checks its result.
class File {
public:
#if defined(_WIN32)
    using Handle = void*;
    static constexpr std::intptr_t kInvalid = -1;
#else
    using Handle = int;
    static constexpr int kInvalid = -1;
#endif
    File() = default;
    explicit File(Handle handle)
        : handle_(handle) {}
    ~File();
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    bool IsOpen() const;
    Handle Native() const {
        return handle_;
    }
    // Closes the file; returns the close's error, 0 when it succeeded or nothing was open.
    int Close();

private:
    friend int OpenReadBack(File& file, File& readBack);
    friend int ReadAt(File& file, std::uint64_t offset, void* buffer, std::size_t size, std::size_t& got);
#if defined(_WIN32)
    Handle handle_ = reinterpret_cast<Handle>(kInvalid);
#else
    Handle handle_ = kInvalid;
#endif
    bool unbuffered_ = false; // reads bypass the cache, and must be aligned (ReadAt sees to that)
};

// Reads that bypass the cache must start, end and land on sector boundaries: a page covers every
// sector size in use. Such a read goes straight into the caller's buffer when it, the offset and
// the size are multiples of this; other reads go through an aligned buffer of ReadAt's.
inline constexpr std::size_t kUnbufferedAlign = 4096;

namespace detail {
// For the platforms' ReadAt on a handle that bypasses the cache: one read of at most `size` bytes
// at `offset`, both multiples of kUnbufferedAlign, into a buffer aligned so; 0 bytes only at the
// end of the file.
using AlignedRead =
    std::function<int(std::uint64_t offset, void* buffer, std::size_t size, std::size_t& got)>;
// Reads `size` bytes at `offset` into `bytes` (fewer only at the end of the file) with `read`:
// straight into `bytes` where it and the range are aligned, else through an aligned buffer.
int ReadUnbuffered(const AlignedRead& read, std::uint64_t offset, unsigned char* bytes, std::size_t size,
                   std::size_t& got);
} // namespace detail

// Information about the file `path` names, following symbolic links.
int Stat(const std::string& path, FileInfo& info);
// The same without following a symbolic link at `path` itself.
int Lstat(const std::string& path, FileInfo& info);
// Information about an open file.
int Stat(const File& file, FileInfo& info);

// Whether this process may write to the existing file `path` (0, or why not), by its effective
// identity; opens nothing.
int CheckWritable(const std::string& path);
// The longest file name that the directory `dir` takes, in the units NameLength() counts.
std::size_t MaxNameLength(const std::string& dir);
// The length of the file name `name` as the system counts it: bytes on Linux, UTF-16 code units on
// Windows.
std::size_t NameLength(const std::string& name);
// Whether the system takes the file names `a` and `b` for one name: Windows compares names
// without regard to case (a folder of a Linux file system seen through Wine, or a case-sensitive
// folder on Windows, can hold both all the same); Linux compares the bytes.
bool SameName(const std::string& a, const std::string& b);
// The longest path, in bytes, that the system takes in a call.
std::size_t MaxPathLength();

// What the file system that holds a folder tells about itself, for checking before a run that
// what it writes will fit.
struct VolumeInfo {
    bool freeKnown = false;      // the file system says how much room is left
    std::uint64_t freeBytes = 0; // the room this process may still fill
    std::uint64_t blockSize = 0; // the unit in which files take room; 0 when not known
    bool fat = false;            // a FAT file system (FAT12/16/32, not exFAT): no file of 4 GiB
};
// Asks the file system that holds the existing folder `folder`.
int QueryVolume(const std::string& folder, VolumeInfo& info);

// Opens an existing regular file for reading. Anything else is refused without blocking: a
// directory with EISDIR, a device or a pipe with EINVAL.
int OpenRegularForReading(const std::string& path, File& file, FileInfo& info);
// Opens an existing file for reading and writing; never creates one.
int OpenExistingForReadWrite(const std::string& path, File& file);
// Opens an existing file for reading, whatever it is, without blocking on it.
int OpenForReading(const std::string& path, File& file);
// Opens `path` as the C library's fopen() opens a stream with `mode` ("r", "w" or "a", then any of
// "+", "b" and "t"), writes `text` and closes it. On systems that end text lines with CR LF, a
// text-mode stream writes them so. EINVAL for any other mode.
int WriteWithStreamMode(const std::string& path, std::string_view mode, std::string_view text);
// Opens an existing regular file for writing without truncating it.
int OpenRegularForWriting(const std::string& path, File& file);

// Tells the system that `file` will be read once from start to end. Only advice.
void AdviseSequential(File& file);
// A second handle on `file` (flushed before) whose reads come from storage, not from a cache that
// remembers what was written: the handle bypasses the cache (O_DIRECT, FILE_FLAG_NO_BUFFERING);
// on Linux the file's cached pages are dropped first, and where the file system cannot bypass the
// cache the handle reads through it. For reading back what was written. ReadAt works on it at any
// offset and size.
int OpenReadBack(File& file, File& readBack);

int Seek(File& file, std::uint64_t offset);
int Truncate(File& file, std::uint64_t size);

// Reads up to `size` bytes at the current offset; `got` is 0 only at end of file.
int ReadSome(File& file, void* buffer, std::size_t size, std::size_t& got);
// Reads `size` bytes, fewer (`got`) only when the file ends first.
int ReadFull(File& file, void* buffer, std::size_t size, std::size_t& got);
// Reads from the current offset to the end of the file into `text`.
int ReadToEnd(File& file, std::string& text);
// Reads `size` bytes at `offset` without moving the file's offset; fewer only at end of file.
int ReadAt(File& file, std::uint64_t offset, void* buffer, std::size_t size, std::size_t& got);
// Writes all `size` bytes or fails.
int WriteAll(File& file, const void* buffer, std::size_t size);

// Flushes the file's data to storage.
int Sync(File& file);
// Writes the range out to storage and waits for it, where the system can do that for a part of
// a file; elsewhere it does nothing, and Sync() does all at the end. For flushing with progress.
int SyncRange(File& file, std::uint64_t offset, std::uint64_t length);
// Starts writing the range out to storage without waiting for it, where the system can do that for
// a part of a file; elsewhere it does nothing. Its errors are left to the SyncRange() or Sync() that
// must follow.
void StartSyncRange(File& file, std::uint64_t offset, std::uint64_t length);
// Flushes the file `path` names, and the folder that holds its name.
int SyncPath(const std::string& path);

// Gives the file the permissions a newly created file gets (0666 less the umask).
int SetNewFileMode(File& file);
// Gives the file the permission bits `mode`.
int SetMode(File& file, std::uint32_t mode);
// Gives the file the owner and group; a change this process may not make is reported (EPERM).
int SetOwner(File& file, std::uint32_t uid, std::uint32_t gid);
// Takes an exclusive lock on the whole file (opened for writing), for as long as this open file
// stays open: closing another descriptor or handle of the same file does not end it. With `wait`
// false, a lock held by another open file fails at once with EWOULDBLOCK. The Linux and the
// Windows program see each other's locks on one file, also when the Windows program runs under
// Wine.
int Lock(File& file, bool wait);

// `path` with symbolic links resolved; ENOENT when it does not lead to an existing file.
int ResolvePath(const std::string& path, std::string& resolved);

// Moves `from` onto `to`, replacing a file at `to`.
int Rename(const std::string& from, const std::string& to);
// Moves `from` to `to` only if nothing exists at `to` (EEXIST otherwise); never replaces.
int RenameNoReplace(const std::string& from, const std::string& to);
int Remove(const std::string& path);

// Whether the file system of `folder` takes names without regard to case, as far as its type
// tells: FAT, exFAT, NTFS, SMB shares and folders with the case-folding attribute on Linux; always
// on Windows. (Only the file system can say for sure; the rename plan also asks it by a name.)
bool FolderIgnoresCase(const std::string& folder);
// Creates the folder `path` (its parent must exist); EEXIST when something has that name.
int MakeFolder(const std::string& path);

// `folder` + separator + `name`.
std::string InFolder(const std::string& folder, const std::string& name);

// An open folder in which names are created, moved, removed and listed relative to it, so that
// the folder's own path is resolved once.
class Folder {
public:
    Folder();
    ~Folder();
    Folder(Folder&& other) noexcept;
    Folder& operator=(Folder&& other) noexcept;
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    int Open(const std::string& path);
    bool IsOpen() const;
    const std::string& Path() const { return path_; }
    std::string PathOf(const std::string& name) const;

    // Creates the new file `name` (EEXIST when something is there), readable and writable.
    int Create(const std::string& name, File& file);
    // Opens the existing file `name` for reading and writing.
    int OpenExisting(const std::string& name, File& file);
    // Information about `name` without following a symbolic link; ENOENT when nothing is there.
    int Lstat(const std::string& name, FileInfo& info) const;
    bool Exists(const std::string& name) const;
    // Information about the folder itself.
    int Stat(FileInfo& info) const;
    // Opens the regular file `name` for reading without following a symbolic link at `name` and
    // without blocking on what is there: a symbolic link fails with ELOOP, a directory with EISDIR,
    // anything else that is no regular file with EINVAL, none of them opened. `info` describes the
    // file opened.
    int OpenRegular(const std::string& name, File& file, FileInfo& info) const;
    // The same for reading and writing, for a file that is written in place.
    int OpenRegularForUpdate(const std::string& name, File& file, FileInfo& info) const;
    int Rename(const std::string& from, const std::string& to);
    int RenameNoReplace(const std::string& from, const std::string& to);
    int Remove(const std::string& name);
    // The names in the folder, "." and ".." left out.
    int List(std::vector<std::string>& names) const;
    // Flushes the folder itself (its names) to storage; file systems that cannot are not a failure.
    int Sync();

private:
    std::string path_;
#if defined(_WIN32)
    bool open_ = false;
#else
    int fd_ = -1;
#endif
};

// The value of the environment variable `name` in UTF-8; "" when it is not set.
std::string GetEnv(const char* name);
// The user this process acts for (its effective user id; 0 on Windows, which has no such number),
// for checking who owns a file read as input.
std::uint32_t EffectiveUserId();

// This machine's name, for telling whose a lock file is.
std::string HostName();
// The user this process acts as (its effective user id), for telling whose a file is; 0 on
// Windows, where this layer gives every file the owner 0.
std::uint32_t EffectiveUserId();
// This process's id.
std::uint64_t ProcessId();
// `length` characters from [a-z0-9], random enough that two runs never meet.
std::string RandomToken(std::size_t length);

// Copies bytes between open files at their current offsets, in the kernel where it can (through a
// pipe of its own on Linux, so the bytes never come up to the program) and through a buffer of at
// most `bufSize` bytes where it cannot or where the bytes must be seen (an observer is set).
class Copier {
public:
    // Sees every byte copied, in order (for hashing); when set, every copy goes through the buffer.
    class Observer {
    public:
        virtual ~Observer() = default;
        virtual void Bytes(const unsigned char* data, std::size_t size) = 0;
    };

    explicit Copier(std::size_t bufSize);
#if !defined(_WIN32)
    ~Copier();
#endif
    Copier(const Copier&) = delete;
    Copier& operator=(const Copier&) = delete;
    void SetObserver(Observer* observer) {
        observer_ = observer;
    }
    // Copies up to `count` bytes; `copied` < `count` only when the input ended. After a failure
    // `copied` is what reached the output.
    int Copy(File& in, File& out, std::uint64_t count, std::uint64_t& copied);

private:
    int CopyBuffered(File& in, File& out, std::uint64_t count, std::uint64_t& copied);
    // The buffer, allocated on first use; false when there is no memory for it.
    bool HaveBuffer();

    std::size_t bufSize_;
    bool kernelCopy_ = true;
    Observer* observer_ = nullptr;
    std::unique_ptr<unsigned char[]> buffer_; // allocated on first use, never zero-filled
#if !defined(_WIN32)
    int OpenPipe();
    void ClosePipe();
    int Drain(File& out, std::size_t size, std::uint64_t& copied);
    int DrainBuffered(File& out, std::size_t size, std::uint64_t& copied);

    int pipe_[2] = {-1, -1};   // read end, write end; made on first use
    std::size_t pipeSize_ = 0; // what the pipe holds
#endif
};

// ---- the process ----

// Signals that ask a command-line run to stop (Ctrl-C, a terminal hang-up, a polite kill; on
// Windows the console's control events): from Install() on, each one sets `flag` and is
// remembered instead of ending the process. A file-size limit makes writes fail (EFBIG) instead
// of ending the process.
namespace interrupt {
void Install(std::atomic<bool>* flag);
// The signal that arrived, 0 when none did.
int Received();
// Delivers `signal` (SIGINT, SIGTERM, SIGHUP; on Windows the console event that stands for it) to
// this process as the system would, for tests of what follows.
void Raise(int signal);
// Ends the process as the signal that arrived would have (a calling shell sees it), with the
// default disposition restored. Returns only when no signal arrived.
void Reraise();
} // namespace interrupt

// ---- text services of the system ----
//
// Where a build has no text library of its own (the Windows build has neither ICU nor OpenCC),
// the system's own conversions stand in. Each is false where the system has none (every system
// but Windows) or where the text does not convert exactly.

// `bytes` of code page `codePage` (936 GBK, 950 Big5, 932 Shift-JIS, 1252, 28591 ISO-8859-1, 437)
// as UTF-8 in `utf8`; false at any byte sequence the code page does not define.
bool DecodeCodePage(unsigned codePage, std::string_view bytes, std::string& utf8);
// UTF-8 `utf8` in code page `codePage`; false at any character the code page cannot hold as it is.
bool EncodeCodePage(unsigned codePage, std::string_view utf8, std::string& bytes);
// UTF-8 `utf8` in Unicode normal form C, upper-cased as the system's file systems compare names
// when `ignoreCase`.
bool NameKeyOf(std::string_view utf8, bool ignoreCase, std::string& key);
// UTF-8 `utf8` in the other script of Chinese by the system's own tables.
bool ChineseScript(bool toTraditional, std::string_view utf8, std::string& out);

// Whether the standard error stream is a terminal, for a progress display.
bool StderrIsTerminal();

// The program's arguments in UTF-8 (on Windows read as UTF-16 from the system, whatever the code
// page), argv[0] first.
std::vector<std::string> Arguments(int argc, char** argv);
// Makes the console show the UTF-8 the program writes (Windows); nothing to do elsewhere.
void PrepareConsole();

} // namespace quellmar::sys
