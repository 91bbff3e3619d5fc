// fault_probe: makes a fixed sequence of file calls, one of each kind the injection library
// knows, in each directory given, and prints one line per call: the directory's number, the
// library's family of the call, the call, its result and errno. The tests of the library compare
// these lines with what it was told to fail. "--start" among the directories calls the library's
// faultshim_start() there (status 3 when it has none); directories are numbered without it.
//   fault_probe DIR... [--start DIR...]
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

int dirNumber = 0;

void Print(const char* family, const char* call, long long result) {
    std::printf("%d %s %s %lld %d\n", dirNumber, family, call, result, result < 0 ? errno : 0);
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
    for (int i = 1; i < argc; ++i) {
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
        Probe(argv[i]);
    }
    return std::fflush(stdout) == 0 ? 0 : 4;
}
