// The few platform calls the engine makes: open, measure, read, write, copy, flush, move and
// delete files. This is the only file of the engine that talks to the operating system, so
// that another platform can supply its own. Paths are UTF-8; errors are errno values (0 = ok).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace quellmar::sys {

// The system's own text for an error code.
std::string ErrorText(int err);

// What identifies a file independent of its names (device and inode), so links and
// symbolic links to one file compare equal.
struct FileId {
    std::uint64_t dev = 0;
    std::uint64_t ino = 0;
    friend bool operator==(const FileId&, const FileId&) = default;
};

struct FileInfo {
    FileId id;
    std::uint64_t size = 0;
    std::uint32_t mode = 0; // permission bits
    bool regular = false;
};

// An open file. Move-only; the destructor closes without reporting, for error paths.
// Code that wrote to the file calls Close() and checks its result.
class File {
public:
    File() = default;
    explicit File(int fd)
        : fd_(fd) {}
    ~File();
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    bool IsOpen() const { return fd_ >= 0; }
    int Fd() const { return fd_; }
    // Closes the file; returns close()'s error, 0 when it succeeded or nothing was open.
    int Close();

private:
    int fd_ = -1;
};

// Information about the file `path` names, following symbolic links.
int Stat(const char* path, FileInfo& info);
// Information about an open file.
int Stat(const File& file, FileInfo& info);

// Whether this process may write to the existing file `path` (0, or why not), by its
// effective identity; opens nothing.
int CheckWritable(const char* path);
// The longest file name, in bytes, that the directory `dir` takes.
std::size_t MaxNameLength(const char* dir);
// The longest path, in bytes, that the system takes in a call.
std::size_t MaxPathLength();

// Opens an existing regular file for reading. Anything else (a directory, a device, a pipe)
// is refused with EINVAL without blocking.
int OpenRegularForReading(const char* path, File& file, FileInfo& info);

// Tells the system that `file` will be read once from start to end, so that it reads ahead
// further. Only advice: nothing fails when it is not taken.
void AdviseSequential(File& file);

// Opens an existing file for reading and writing; never creates one.
int OpenExistingForReadWrite(const char* path, File& file);

int Seek(File& file, std::int64_t offset);

// Reads up to `size` bytes; `got` is 0 only at end of file.
int ReadSome(File& file, void* buffer, std::size_t size, std::size_t& got);
// Reads `size` bytes, fewer (`got`) only when the file ends first.
int ReadFull(File& file, void* buffer, std::size_t size, std::size_t& got);
// Writes all `size` bytes or fails.
int WriteAll(File& file, const void* buffer, std::size_t size);

// Flushes the file's data to storage.
int Sync(File& file);
// Flushes the data of the file `path` names to storage.
int SyncPath(const char* path);

// Creates a new empty file, readable and writable only by its owner, in the directory of
// `target`, and returns its name in `tempPath`.
int CreateTempBeside(const std::string& target, File& file, std::string& tempPath);
// Gives the file the permissions a newly created file gets (0666 less the umask).
int SetNewFileMode(File& file);
// Gives the file the permission bits `mode`.
int SetMode(File& file, std::uint32_t mode);

// `path` with symbolic links resolved when it names an existing file; `path` itself otherwise.
std::string ResolvePath(const std::string& path);

// Moves `from` onto `to`, replacing a file at `to`.
int Rename(const char* from, const char* to);
// Moves `from` to `to` only if nothing exists at `to` (EEXIST otherwise); never replaces.
int RenameNoReplace(const char* from, const char* to);
int Remove(const char* path);

// Copies bytes between open files at their current offsets, in the kernel where it can
// (copy_file_range) and through a buffer of at most `bufSize` bytes where it cannot.
class Copier {
public:
    explicit Copier(std::size_t bufSize);
    // Copies up to `count` bytes; `copied` < `count` only when the input ended.
    int Copy(File& in, File& out, std::uint64_t count, std::uint64_t& copied);

private:
    int CopyBuffered(File& in, File& out, std::uint64_t count, std::uint64_t& copied);

    std::size_t bufSize_;
    bool kernelCopy_ = true;
    std::unique_ptr<unsigned char[]> buffer_; // allocated on first use, never zero-filled
};

} // namespace quellmar::sys
