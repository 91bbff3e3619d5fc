#include "clitest.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quellmar::test {

namespace {

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// In the child: put `path` on descriptor `target`, or end the child.
void Redirect(const char* path, int flags, int target) {
    const int fd = ::open(path, flags, 0600);
    if (fd < 0 || ::dup2(fd, target) < 0) {
        ::_exit(127);
    }
    ::close(fd);
}

// Everything the master side of a pseudo-terminal delivers until the child `pid` has ended and
// its output is drained; returns the child's wait status in `waitStatus`.
std::string DrainTerminal(int master, pid_t pid, int& waitStatus) {
    std::string text;
    bool exited = false;
    for (;;) {
        pollfd pfd{master, POLLIN, 0};
        const int ready = ::poll(&pfd, 1, exited ? 0 : 50);
        if (ready > 0) {
            char buffer[4096];
            const ssize_t got = ::read(master, buffer, sizeof buffer);
            if (got > 0) {
                text.append(buffer, static_cast<std::size_t>(got));
                continue;
            }
            // EIO: the last holder of the terminal's other side has closed it.
            if (exited) {
                break;
            }
        } else if (exited) {
            break;
        }
        if (!exited && ::waitpid(pid, &waitStatus, WNOHANG) == pid) {
            exited = true;
        }
    }
    return text;
}

} // namespace

CliRun RunProgram(const std::vector<std::string>& program, const fs::path& captureDir,
                  const RunOptions& options) {
    fs::create_directories(captureDir);
    const fs::path outPath = options.stdoutPath ? fs::path(*options.stdoutPath) : captureDir / "stdout";
    const fs::path errPath = captureDir / "stderr";

    std::vector<std::string> argvText = program;
    std::vector<char*> argv;
    for (std::string& a : argvText) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    int master = -1;
    int slave = -1;
    if (options.errTo == ErrTo::Terminal) {
        if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
            ADD_FAILURE() << "openpty failed, errno " << errno;
            return {};
        }
    }

    const pid_t pid = ::fork();
    if (pid < 0) {
        ADD_FAILURE() << "fork failed, errno " << errno;
        return {};
    }
    if (pid == 0) {
        if (options.workingDir && ::chdir(options.workingDir->c_str()) != 0) {
            ::_exit(127);
        }
        Redirect("/dev/null", O_RDONLY, STDIN_FILENO);
        Redirect(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, STDOUT_FILENO);
        if (options.errTo == ErrTo::Terminal) {
            ::close(master);
            if (::dup2(slave, STDERR_FILENO) < 0) {
                ::_exit(127);
            }
            ::close(slave);
        } else {
            Redirect(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, STDERR_FILENO);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }

    CliRun run;
    int waitStatus = 0;
    if (options.errTo == ErrTo::Terminal) {
        ::close(slave);
        run.err = DrainTerminal(master, pid, waitStatus);
        ::close(master);
    } else {
        while (::waitpid(pid, &waitStatus, 0) < 0 && errno == EINTR) {
        }
        run.err = ReadText(errPath);
    }
    run.status = WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : -WTERMSIG(waitStatus);
    if (!options.stdoutPath) {
        run.out = ReadText(outPath);
    }
    return run;
}

CliRun RunCli(const std::vector<std::string>& args, const fs::path& captureDir, const RunOptions& options) {
    std::vector<std::string> argv{QUELLMAR_CLI};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv, captureDir, options);
}

bool CanOpenTerminal() {
    int master = -1;
    int slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
        return false;
    }
    ::close(master);
    ::close(slave);
    return true;
}

} // namespace quellmar::test
