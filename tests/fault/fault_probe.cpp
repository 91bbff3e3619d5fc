// fault_probe: makes a fixed sequence of file calls, one of each kind the injection library
// knows, in each directory given, and prints one line per call: the directory's number, the
// library's family of the call, the call, its result and errno. The tests of the library compare
// these lines with what it was told to fail. Each line is written out at once, so the lines of a
// run that is killed show how far it came. "--start" among the directories calls the library's
// faultshim_start() there (status 3 when it has none); directories are numbered without it.
// "--bytes SIZE" makes the directories after it get the byte sequence instead (see Bytes below);
// "--interrupt" sends the probe SIGALRM every 20 ms from then on, with a handler that restarts no
// call, so that a sleep in the library is interrupted as a program's timer or Ctrl+C would.
//   fault_probe [--interrupt] [--bytes SIZE] DIR... [--start DIR...]
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

int dirNumber = 0;

void Print(const char* family, const char* call, long long result) {
    std::printf("%d %s %s %lld %d\n", dirNumber, family, call, result, result < 0 ? errno : 0);
}

// The byte sequence: with S = SIZE, writes the file "w" (open for reading and writing) as five
// pieces of S bytes, through every kind of write, each at a different place so that a write
// landing elsewhere shows:
//   write of 0 bytes; write [0,S); pwrite [3S,4S); writev [S,2S); pwritev [4S,5S);
//   pwritev2 at the descriptor's offset [2S,3S)
// then "l", open for writing and appending only: write [0,S), pwrite at 0 (appends [S,2S)).
// Reads "w" whole and copies it to "x" (open for writing only) in the pieces:
//   copy_file_range [0,2S) at x's offset; [3S,4S) at an output offset; [2S,3S) at x's offset;
//   sendfile [4S,5S) at x's offset, put at 4S
// and to "y" through a pipe, each piece spliced from "w" into the pipe, then into "y":
//   [0,2S) at y's offset; [2S,3S) at an output offset
// and reads S bytes of it once more. Prints "offset w|x|x-out|y|y-out" lines with the offsets the
// descriptors have after the writes. On every file system "w" and "x" end up with the same bytes,
// "l" with the first 2S of them and "y" with the first 3S.
void Bytes(const std::string& dir, std::size_t size) {
    std::vector<unsigned char> data(5 * size);
    std::uint32_t state = 12345;
    for (unsigned char& b : data) {
        state = state * 1103515245U + 12345U;
        b = static_cast<unsigned char>(state >> 16);
    }
    unsigned char* const p = data.data();
    const auto S = static_cast<off_t>(size);
    const auto half = [&](unsigned char* from, iovec* iov) {
        iov[0] = {from, size / 2};
        iov[1] = {from + size / 2, size - size / 2};
    };
    iovec iov[2];

    int fd = ::open((dir + "/w").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    Print("open", "open", fd);
    Print("write", "write", ::write(fd, p, 0));
    Print("write", "write", ::write(fd, p, size));
    Print("write", "pwrite", ::pwrite(fd, p + 3 * S, size, 3 * S));
    half(p + S, iov);
    Print("write", "writev", ::writev(fd, iov, 2));
    half(p + 4 * S, iov);
    Print("write", "pwritev", ::pwritev(fd, iov, 2, 4 * S));
    half(p + 2 * S, iov);
    Print("write", "pwritev2", ::pwritev2(fd, iov, 2, -1, 0));
    Print("offset", "w", ::lseek(fd, 0, SEEK_CUR));
    Print("close", "close", ::close(fd));

    fd = ::open((dir + "/l").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    Print("open", "open", fd);
    Print("write", "write", ::write(fd, p, size));
    Print("write", "pwrite", ::pwrite(fd, p + S, size, 0));
    Print("close", "close", ::close(fd));

    const int in = ::open((dir + "/w").c_str(), O_RDONLY | O_CLOEXEC);
    Print("openread", "open", in);
    std::vector<unsigned char> back(5 * size);
    Print("read", "read", ::read(in, back.data(), back.size()));
    const int out = ::open((dir + "/x").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    Print("open", "open", out);
    off64_t from = 0;
    Print("copy_file_range", "copy_file_range", ::copy_file_range(in, &from, out, nullptr, 2 * size, 0));
    from = 3 * S;
    off64_t to = 3 * S;
    Print("copy_file_range", "copy_file_range", ::copy_file_range(in, &from, out, &to, size, 0));
    from = 2 * S;
    Print("copy_file_range", "copy_file_range", ::copy_file_range(in, &from, out, nullptr, size, 0));
    Print("offset", "x", ::lseek(out, 0, SEEK_CUR));
    Print("offset", "x-out", to);
    off_t offset = 4 * S;
    ::lseek(out, 4 * S, SEEK_SET);
    Print("sendfile", "sendfile", ::sendfile(out, in, &offset, size));
    Print("close", "close", ::close(out));

    int pipeFds[2] = {-1, -1};
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        std::exit(6);
    }
    const int y = ::open((dir + "/y").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    Print("open", "open", y);
    from = 0;
    Print("splice", "splice", ::splice(in, &from, pipeFds[1], nullptr, 2 * size, 0));
    Print("splice", "splice", ::splice(pipeFds[0], nullptr, y, nullptr, 2 * size, 0));
    from = 2 * S;
    Print("splice", "splice", ::splice(in, &from, pipeFds[1], nullptr, size, 0));
    to = 2 * S;
    Print("splice", "splice", ::splice(pipeFds[0], nullptr, y, &to, size, 0));
    Print("offset", "y", ::lseek(y, 0, SEEK_CUR));
    Print("offset", "y-out", to);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    Print("close", "close", ::close(y));

    Print("read", "pread", ::pread(in, back.data(), size, 0));
    Print("close", "close", ::close(in));
}

void OnAlarm(int) {}

// SIGALRM every 20 ms, its handler installed without SA_RESTART.
bool Interrupt() {
    struct sigaction action {};
    action.sa_handler = OnAlarm;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    const itimerval every{{0, 20000}, {0, 20000}};
    return ::sigaction(SIGALRM, &action, nullptr) == 0 && ::setitimer(ITIMER_REAL, &every, nullptr) == 0;
}

void Probe(const std::string& dir) {
    const std::string a = dir + "/a";
    const std::string b = dir + "/b";
    const std::string c = dir + "/c";
    char data[100];
    std::memset(data, 'x', sizeof data);

    int fd = ::open(a.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    Print("open", "open", fd);
    Print("write", "write", ::write(fd, data, sizeof data));
    Print("write", "pwrite", ::pwrite(fd, data, sizeof data, 100));
    iovec iov[2] = {{data, 50}, {data, 50}};
    Print("write", "writev", ::writev(fd, iov, 2));
    Print("fsync", "fsync", ::fsync(fd));
    Print("fsync", "fdatasync", ::fdatasync(fd));
    Print("ftruncate", "ftruncate", ::ftruncate(fd, 300));
    Print("close", "close", ::close(fd));

    fd = ::open(a.c_str(), O_RDONLY | O_CLOEXEC);
    Print("openread", "open", fd);
    Print("read", "read", ::read(fd, data, sizeof data));
    Print("read", "pread", ::pread(fd, data, sizeof data, 100));
    Print("read", "readv", ::readv(fd, iov, 2));
    const int out = ::openat(AT_FDCWD, b.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    Print("open", "openat", out);
    off64_t from = 0;
    Print("copy_file_range", "copy_file_range", ::copy_file_range(fd, &from, out, nullptr, 100, 0));
    off_t offset = 0;
    Print("sendfile", "sendfile", ::sendfile(out, fd, &offset, 100));
    // Through a pipe filled and emptied outside the library's sight: 100 bytes into b, then 100
    // of a into the pipe.
    int pipeFds[2] = {-1, -1};
    if (::pipe2(pipeFds, O_CLOEXEC) != 0 || ::write(pipeFds[1], data, 100) != 100) {
        std::exit(6);
    }
    Print("splice", "splice", ::splice(pipeFds[0], nullptr, out, nullptr, 100, 0));
    from = 0;
    Print("splice", "splice", ::splice(fd, &from, pipeFds[1], nullptr, 100, 0));
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    Print("close", "close", ::close(out));
    Print("close", "close", ::close(fd));

    Print("rename", "rename", ::rename(a.c_str(), c.c_str()));
    Print("renameat2", "renameat2", ::renameat2(AT_FDCWD, c.c_str(), AT_FDCWD, a.c_str(), RENAME_NOREPLACE));
    Print("link", "link", ::link(a.c_str(), c.c_str()));
    Print("unlink", "unlink", ::unlink(c.c_str()));

    std::string temp = dir + "/t-XXXXXX";
    fd = ::mkostemp(temp.data(), O_CLOEXEC);
    Print("open", "mkostemp", fd);
    Print("close", "close", ::close(fd));
    std::FILE* stream = std::fopen((dir + "/f").c_str(), "w");
    Print("open", "fopen", stream != nullptr ? 0 : -1);
    if (stream != nullptr) {
        std::fclose(stream);
    }

    // Paths relative to the working directory and to a directory descriptor.
    const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    Print("openread", "open", dirFd);
    Print("unlink", "unlinkat", ::unlinkat(dirFd, "b", 0));
    Print("close", "close", ::close(dirFd));
    if (::chdir(dir.c_str()) == 0) {
        Print("unlink", "unlink", ::unlink(temp.substr(dir.size() + 1).c_str()));
        Print("unlink", "remove", std::remove("f"));
    }
}

} // namespace

int main(int argc, char** argv) {
    // Line by line: what a killed run printed is all there.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::size_t bytes = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--bytes") == 0 && i + 1 < argc) {
            bytes = std::strtoul(argv[++i], nullptr, 10);
            if (bytes < 2) {
                return 2;
            }
            continue;
        }
        if (std::strcmp(argv[i], "--interrupt") == 0) {
            if (!Interrupt()) {
                return 5;
            }
            continue;
        }
        if (std::strcmp(argv[i], "--start") == 0) {
            using Start = void (*)();
            const auto start = reinterpret_cast<Start>(::dlsym(RTLD_DEFAULT, "faultshim_start"));
            if (start == nullptr) {
                return 3;
            }
            start();
            continue;
        }
        ++dirNumber;
        if (bytes > 0) {
            Bytes(argv[i], bytes);
        } else {
            Probe(argv[i]);
        }
    }
    return std::fflush(stdout) == 0 ? 0 : 4;
}
