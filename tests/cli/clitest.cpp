/*
 * Runs a built program as a child process and captures what it leaves behind. Standard input comes
 * from the null device. Standard output and error go to files under a capture directory, or on
 * POSIX with ErrTo::Terminal, standard error is read from a pseudo-terminal. The Windows variant
 * builds one quoted UTF-16 command line, hands inheritable file handles to CreateProcessW and
 * turns CR LF into LF in what it reads back. The POSIX variant forks, redirects descriptors in the
 * child and execs. Both wait for the child before reading the capture files, and report setup
 * failures through ADD_FAILURE, leaving status at -1.
 */
#include "clitest.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace quellmar::test {

namespace {

// Reads the whole file as bytes, with no newline translation; a file that cannot be opened gives
// an empty string.
std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

#if !defined(_WIN32)
// In the child: put `path` on descriptor `target`, or end the child.
void Redirect(const char* path, int flags, int target) {
    // The mode 0600 matters only when O_CREAT creates the file; after dup2 the original descriptor
    // is closed because `target` keeps its own reference.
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
        // While the child runs, each poll waits up to 50 ms so the loop does not spin; once it has
        // exited, poll does not wait, so the loop only drains what is already buffered.
        const int ready = ::poll(&pfd, 1, exited ? 0 : 50);
        if (ready > 0) {
            char buffer[4096];
            const ssize_t got = ::read(master, buffer, sizeof buffer);
            if (got > 0) {
                text.append(buffer, static_cast<std::size_t>(got));
                // Reading goes on without checking the child, so waitpid runs only after a poll or
                // read that brought no data.
                continue;
            }
            // EIO: the last holder of the terminal's other side has closed it.
            if (exited) {
                // Before the child has exited, an empty or failed read just falls through to the
                // waitpid check.
                break;
            }
        } else if (exited) {
            // Nothing more is ready after the exit, so all output has been collected.
            break;
        }
        // WNOHANG keeps the loop polling; `exited` is set only by the call that reaps `pid`, which
        // also fills `waitStatus`.
        if (!exited && ::waitpid(pid, &waitStatus, WNOHANG) == pid) {
            exited = true;
        }
    }
    return text;
}

#endif

} // namespace

#if defined(_WIN32)
namespace {

std::wstring Wide(const std::string& utf8) {
    if (utf8.empty()) {
        return {};
    }
    // The first call, with no buffer, returns the UTF-16 length needed; the second fills a string
    // of exactly that size.
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
    return wide;
}

// One argument as the C runtime's parser (and CommandLineToArgvW) reads it back: in double
// quotes, a quote preceded by a backslash, and backslashes doubled only before a quote.
void AppendQuoted(std::wstring& line, const std::wstring& arg) {
    // An argument with no whitespace or quote is passed as is; an empty one still goes through the
    // quoting, becoming "" so it survives as an argument.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes before a quote are doubled and one more escapes the quote, so a\"b becomes
        // a\\\"b inside the quotes; backslashes before any other character stay single.
        line.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    // Trailing backslashes are doubled so they do not escape the closing quote, e.g. `C:\my dir\`
    // becomes "C:\my dir\\".
    line.append(2 * backslashes, L'\\');
    line += L'"';
}

// A handle the child inherits: `path` opened for reading (OPEN_EXISTING) or written anew.
// The program's standard streams are text streams, which end their lines with CR LF here: the
// tests compare the lines.
std::string Lines(std::string text) {
    // Only the CR of each CR LF pair is dropped, e.g. "a\r\nb\r\n" becomes "a\nb\n"; a lone CR is
    // kept.
    std::size_t at = 0;
    while ((at = text.find("\r\n", at)) != std::string::npos) {
        text.erase(at, 1);
        ++at;
    }
    return text;
}

HANDLE Inheritable(const fs::path& path, bool write) {
    // The inherit flag lets the child receive this handle, together with bInheritHandles TRUE in
    // CreateProcessW.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    return ::CreateFileW(path.c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                         write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

} // namespace

// Started as a Windows program is: one command line in UTF-16, standard handles given to it.
CliRun RunProgram(const std::vector<std::string>& program, const fs::path& captureDir,
                  const RunOptions& options) {
    fs::create_directories(captureDir);
    // Windows offers no pseudo-terminal here, so asking for one fails the test and returns a
    // CliRun with status -1.
    if (options.errTo == ErrTo::Terminal) {
        ADD_FAILURE() << "no pseudo-terminal on Windows";
        return {};
    }
    const fs::path outPath = options.stdoutPath ? fs::path(Wide(*options.stdoutPath)) : captureDir / "stdout";
    const fs::path errPath = captureDir / "stderr";

    std::wstring line;
    for (const std::string& arg : program) {
        if (!line.empty()) {
            line += L' ';
        }
        AppendQuoted(line, Wide(arg));
    }
    // The first argument is passed as lpApplicationName, so it must name the executable's path,
    // with no PATH search; at() throws std::out_of_range for an empty vector.
    const std::wstring application = Wide(program.at(0));

    HANDLE in = Inheritable(L"NUL", false);
    HANDLE out = Inheritable(outPath, true);
    HANDLE err = Inheritable(errPath, true);
    CliRun run;
    if (in == INVALID_HANDLE_VALUE || out == INVALID_HANDLE_VALUE || err == INVALID_HANDLE_VALUE) {
        ADD_FAILURE() << "cannot open the standard handles, error " << ::GetLastError();
    } else {
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        // STARTF_USESTDHANDLES makes the child use the three handles below as its standard
        // streams.
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = in;
        startup.hStdOutput = out;
        startup.hStdError = err;
        PROCESS_INFORMATION process{};
        // An empty folder passes nullptr, so the child starts in the test's current directory.
        const std::wstring folder = options.workingDir ? options.workingDir->wstring() : std::wstring();
        // CreateProcessW may write into the command line buffer, hence the non-const line.data().
        if (!::CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                              folder.empty() ? nullptr : folder.c_str(), &startup, &process)) {
            ADD_FAILURE() << "CreateProcessW failed, error " << ::GetLastError();
        } else {
            ::WaitForSingleObject(process.hProcess, INFINITE);
            DWORD code = 0;
            ::GetExitCodeProcess(process.hProcess, &code);
            run.status = static_cast<int>(code);
            ::CloseHandle(process.hThread);
            ::CloseHandle(process.hProcess);
        }
    }
    // The parent's copies are closed whether or not the child started.
    for (HANDLE h : {in, out, err}) {
        if (h != INVALID_HANDLE_VALUE) {
            ::CloseHandle(h);
        }
    }
    // Standard error is read back even after a failed start.
    run.err = Lines(ReadText(errPath));
    // With a caller-chosen stdout path nothing is read back, so run.out stays empty.
    if (!options.stdoutPath) {
        run.out = Lines(ReadText(outPath));
    }
    return run;
}
#else
// Forks and execs argv[0] directly, with no PATH search; a child that cannot chdir, redirect or
// exec ends with status 127.
CliRun RunProgram(const std::vector<std::string>& program, const fs::path& captureDir,
                  const RunOptions& options) {
    fs::create_directories(captureDir);
    const fs::path outPath = options.stdoutPath ? fs::path(*options.stdoutPath) : captureDir / "stdout";
    const fs::path errPath = captureDir / "stderr";

    // execv needs non-const char pointers, so the arguments are copied, and the list ends with the
    // null pointer execv requires.
    std::vector<std::string> argvText = program;
    std::vector<char*> argv;
    for (std::string& a : argvText) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    int master = -1;
    int slave = -1;
    if (options.errTo == ErrTo::Terminal) {
        // The pair is opened before fork so the child inherits the slave side.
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
        // chdir runs before the redirections, so relative capture paths are opened relative to
        // workingDir.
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
        // The parent's slave copy was closed first, so once the child's copies are closed the
        // master reports the other side gone and draining ends.
        run.err = DrainTerminal(master, pid, waitStatus);
        ::close(master);
    } else {
        // waitpid is retried only when a signal interrupts it.
        while (::waitpid(pid, &waitStatus, 0) < 0 && errno == EINTR) {
        }
        run.err = ReadText(errPath);
    }
    // A normal exit gives its code; a signal gives its negated number, e.g. a child killed by
    // SIGKILL (9) gives -9.
    run.status = WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : -WTERMSIG(waitStatus);
    if (!options.stdoutPath) {
        run.out = ReadText(outPath);
    }
    return run;
}

#endif

CliRun RunCli(const std::vector<std::string>& args, const fs::path& captureDir, const RunOptions& options) {
    // QUELLMAR_CLI is the path of the program under test, placed as argv[0] before `args`.
    std::vector<std::string> argv{QUELLMAR_CLI};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv, captureDir, options);
}

bool CanOpenTerminal() {
#if defined(_WIN32)
    return false; // a console is no terminal that a test can read
#else
    int master = -1;
    int slave = -1;
    // The pair is closed at once; only whether openpty succeeds matters.
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
        return false;
    }
    ::close(master);
    ::close(slave);
    return true;
#endif
}

} // namespace quellmar::test
