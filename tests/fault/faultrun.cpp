/*
 * Runs a program in a child process with the fault-injection library preloaded and steered through
 * environment variables, then collects its exit status, stdout, stderr, and the report and log the
 * library leaves in a scratch directory. Spawn does the work for both ways of running:
 * StartInjected, WaitInjected and RunInjected start and wait for one child per operation, while
 * DriverSession keeps one child over pipes and reads each run's output up to an end-of-run line.
 * WalkFaults repeats an attempt with the fault moved to call 1, 2, 3 and so on until the report
 * shows the family no longer reaches it. Take and Differences snapshot and compare a directory
 * tree, and the last three functions build the bytes a split into a set and its checksum file are
 * expected to have.
 */
#include "faultrun.h"

#include "driversession.h"

#include "engine/format/sha256.h"
#include "engine/format/unitfile.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace quellmar::fault {

namespace {

// A missing or unreadable file gives an empty string, because the stream then yields nothing.
std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Reads whitespace-separated "name count" pairs until the first one that does not parse. `read`
// turns true only once a pair parsed, so a missing or empty report leaves it false. A repeated
// name keeps its last count.
Report ParseReport(const fs::path& path) {
    Report report;
    std::ifstream in(path);
    std::string name;
    unsigned long count = 0;
    while (in >> name >> count) {
        report.read = true;
        if (name == "injected") {
            report.injected = count;
        } else {
            report.calls[name] = count;
        }
    }
    return report;
}

// Lines with fewer than three tab-separated fields are skipped, which also drops a line the
// running child has only half written. A missing fourth field gives an empty path2.
std::vector<Event> ParseLog(const fs::path& path) {
    std::vector<Event> events;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        const std::vector<std::string> fields = session::SplitTabs(line);
        if (fields.size() < 3) {
            continue;
        }
        events.push_back(Event{fields[0], fields[1], fields[2], fields.size() > 3 ? fields[3] : ""});
    }
    return events;
}

// The environment of the child: ours without any earlier injection settings, plus `extra`.
std::vector<std::string> ChildEnvironment(const std::vector<std::pair<std::string, std::string>>& extra) {
    // Any LD_PRELOAD or ASAN_OPTIONS we have is kept and appended after our own entries. For
    // example, LD_PRELOAD=libx.so becomes LD_PRELOAD=<shim>:libx.so.
    std::vector<std::string> env;
    std::string preload;
    std::string asanOptions;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        // Settings inherited from the test process are dropped, so only `extra` decides how the
        // library behaves.
        if (entry.rfind("QUELLMAR_FAULT_", 0) == 0) {
            continue;
        }
        if (entry.rfind("LD_PRELOAD=", 0) == 0) {
            // 11 is the length of "LD_PRELOAD=".
            preload = entry.substr(11);
            continue;
        }
        if (entry.rfind("ASAN_OPTIONS=", 0) == 0) {
            // 13 is the length of "ASAN_OPTIONS=".
            asanOptions = entry.substr(13);
            continue;
        }
        env.push_back(entry);
    }
    // The shim is listed first, so the dynamic linker resolves the wrapped calls to it before any
    // other preloaded library.
    env.push_back("LD_PRELOAD=" + std::string(QUELLMAR_FAULTSHIM) + (preload.empty() ? "" : ":" + preload));
    // A program built with AddressSanitizer insists on coming first in the list of libraries;
    // the injection library only forwards to it, so the order is harmless.
    env.push_back("ASAN_OPTIONS=" + (asanOptions.empty() ? "" : asanOptions + ":") +
                  "verify_asan_link_order=0");
    for (const auto& [name, value] : extra) {
        env.push_back(name + "=" + value);
    }
    return env;
}

// Waits for `pid` at most `timeoutSeconds`; kills it when it takes longer.
int WaitFor(pid_t pid, int timeoutSeconds) {
    // A pidfd becomes readable when the process ends, so a single poll waits for the end or the
    // timeout.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    bool timedOut = false;
    if (pidfd >= 0) {
        pollfd p{pidfd, POLLIN, 0};
        int ready = 0;
        do {
            // A poll interrupted by a signal is restarted.
            ready = ::poll(&p, 1, timeoutSeconds * 1000);
        } while (ready < 0 && errno == EINTR);
        ::close(pidfd);
        // Only a return of 0 counts as a timeout. The blocking waitpid below then collects the
        // child in every case.
        timedOut = ready == 0;
    } else {
        // No process descriptors: look every millisecond whether it has ended.
        int waited = 0;
        siginfo_t info{};
        while (waited < timeoutSeconds * 1000) {
            // Reset on each try, so a WNOHANG call that found nothing is not mistaken for the
            // child.
            info.si_pid = 0;
            if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                info.si_pid == pid) {
                break;
            }
            ::usleep(1000);
            ++waited;
        }
        timedOut = waited >= timeoutSeconds * 1000;
    }
    // The SIGKILL ends a hung child, so the blocking waitpid below cannot wait forever.
    if (timedOut) {
        ::kill(pid, SIGKILL);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (timedOut) {
        return kTimedOut;
    }
    // For example, exit(3) gives 3, death by SIGKILL gives -9, and a timeout gives kTimedOut
    // whatever the status was.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

} // namespace

// A family the report did not list counts as 0 calls.
unsigned long Report::Calls(const std::string& family) const {
    const auto it = calls.find(family);
    return it == calls.end() ? 0 : it->second;
}

// Built once, on first use, and shared by every caller. It holds 14 names.
const std::vector<std::string>& Families() {
    static const std::vector<std::string> families = {
        "open",  "openread", "read",      "write",  "copy_file_range", "sendfile", "splice",
        "fsync", "close",    "ftruncate", "rename", "renameat2",       "link",     "unlink"};
    return families;
}

namespace {

// Starts the child of StartInjected; stdin from `stdinFd` and stdout into `stdoutFd` where they
// are not -1 (descriptors of this process, duplicated into the child), else from /dev/null and
// into the file stdout in `scratch`.
pid_t Spawn(const std::vector<std::string>& argv, const Injection& injection, const fs::path& scratch,
            const ChildLimits& limits, int stdinFd, int stdoutFd) {
    // Fixed names in `scratch`. The readers below and in DriverSession expect these same names.
    const fs::path reportPath = scratch / "report";
    const fs::path logPath = scratch / "log";
    const fs::path outPath = scratch / "stdout";
    const fs::path errPath = scratch / "stderr";
    std::error_code ec;
    // Removing the old files means a child that dies before the library writes leaves none, so the
    // parsed report has read == false and no events.
    fs::remove(reportPath, ec);
    fs::remove(logPath, ec);

    std::vector<std::pair<std::string, std::string>> extra = {{"QUELLMAR_FAULT_DIR", injection.dir.string()},
                                                              {"QUELLMAR_FAULT_REPORT", reportPath.string()},
                                                              {"QUELLMAR_FAULT_LOG", logPath.string()}};
    // With hold set, the library counts nothing until the program calls faultshim_start().
    if (injection.hold) {
        extra.emplace_back("QUELLMAR_FAULT_HOLD", "1");
    }
    if (injection.fault) {
        extra.emplace_back("QUELLMAR_FAULT_FUNC", injection.fault->family);
        extra.emplace_back("QUELLMAR_FAULT_N", std::to_string(injection.fault->n));
        extra.emplace_back("QUELLMAR_FAULT_ERRNO", injection.fault->error);
        extra.emplace_back("QUELLMAR_FAULT_STICKY", injection.fault->sticky ? "1" : "0");
    }
    // Empty strings are left out, so the library sees the variable as unset.
    if (!injection.deny.empty()) {
        extra.emplace_back("QUELLMAR_FAULT_DENY", injection.deny);
    }
    if (!injection.fsType.empty()) {
        extra.emplace_back("QUELLMAR_FAULT_FSTYPE", injection.fsType);
    }
    if (!injection.rate.empty()) {
        extra.emplace_back("QUELLMAR_FAULT_RATE", injection.rate);
    }
    if (!injection.delay.empty()) {
        extra.emplace_back("QUELLMAR_FAULT_DELAY", injection.delay);
    }
    std::vector<std::string> env = ChildEnvironment(extra);

    // Another user: the library's report and log are made beforehand as that user's, since the
    // child (setpriv first, then the program) opens them anew.
    std::vector<std::string> command = argv;
    // Running as another user needs setpriv, and the test must be root.
    if (limits.user) {
        for (const fs::path& path : {reportPath, logPath}) {
            // Created and chowned by this process, so that the lower-privileged child can reopen
            // them. O_TRUNC empties any earlier run's contents.
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
            if (fd < 0 || ::fchown(fd, limits.user->uid, limits.user->gid) != 0) {
                throw std::system_error(errno, std::generic_category(), "prepare " + path.string());
            }
            ::close(fd);
        }
        // setpriv becomes args[0] and runs the real program after "--" under the given uid and
        // gid.
        command.insert(command.begin(),
                       {"/usr/bin/setpriv", "--reuid=" + std::to_string(limits.user->uid),
                        "--regid=" + std::to_string(limits.user->gid), "--clear-groups", "--"});
    }
    // These pointers point into `command` and `env`, which must stay alive and unchanged until
    // posix_spawn has returned.
    std::vector<char*> args;
    for (const std::string& a : command) {
        // posix_spawn takes char* const[] but does not modify the strings.
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The dup2 copy in the child drops FD_CLOEXEC, while the O_CLOEXEC originals from
    // DriverSession's pipes close at exec.
    if (stdinFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, stdinFd, STDIN_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    if (stdoutFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, stdoutFd, STDOUT_FILENO);
    } else {
        // Each spawn truncates stdout and stderr, so they hold only this child's output.
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    // A signal ignored or blocked here (a test that ignores SIGXFSZ or SIGPIPE, a runner started
    // with nohup) would stay so across exec and hide how the program behaves for a user.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    // SIGKILL and SIGSTOP are left out because their disposition cannot be changed.
    for (int signal = 1; signal < 32; ++signal) { // the standard signals
        if (signal != SIGKILL && signal != SIGSTOP) {
            sigaddset(&defaults, signal);
        }
    }
    sigset_t none;
    sigemptyset(&none);
    // SETSIGDEF resets the signals in `defaults` to their default actions, and SETSIGMASK starts
    // the child with an empty mask. Both take effect only through the flags set below.
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    // The child inherits the limit from this process at the spawn; this process gets its own
    // back at once, before it writes anything.
    rlimit ownLimit{};
    if (limits.fileSize) {
        ::getrlimit(RLIMIT_FSIZE, &ownLimit);
        // Only the soft limit changes; the hard limit is kept. setrlimit fails if the soft limit
        // would exceed the hard one.
        const rlimit childLimit{static_cast<rlim_t>(*limits.fileSize), ownLimit.rlim_max};
        if (::setrlimit(RLIMIT_FSIZE, &childLimit) != 0) {
            throw std::system_error(errno, std::generic_category(), "setrlimit RLIMIT_FSIZE");
        }
    }
    pid_t pid = 0;
    // args[0] is used as a path with no PATH search, so argv[0] must be a path. The error comes
    // back as the return value, not in errno.
    const int err = ::posix_spawn(&pid, args[0], &actions, &attributes, args.data(), envp.data());
    // The limit is restored right after the spawn, so the test process itself is not cut off.
    if (limits.fileSize) {
        ::setrlimit(RLIMIT_FSIZE, &ownLimit);
    }
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (err != 0) {
        throw std::system_error(err, std::generic_category(), "posix_spawn " + argv[0]);
    }
    return pid;
}

} // namespace

RunningChild StartInjected(const std::vector<std::string>& argv, const Injection& injection,
                           const fs::path& scratch, const ChildLimits& limits) {
    // Passing -1 for both means stdin comes from /dev/null and stdout goes to the scratch file.
    return RunningChild{Spawn(argv, injection, scratch, limits, -1, -1), scratch};
}

std::vector<Event> EventsSoFar(const RunningChild& child) {
    // Safe to call while the child runs; a line still being written is skipped by ParseLog.
    return ParseLog(child.scratch / "log");
}

// The wait comes before the reads, so the files are complete when they are read.
ChildRun WaitInjected(const RunningChild& child, int timeoutSeconds) {
    ChildRun run;
    run.status = WaitFor(child.pid, timeoutSeconds);
    run.out = ReadText(child.scratch / "stdout");
    run.err = ReadText(child.scratch / "stderr");
    run.report = ParseReport(child.scratch / "report");
    run.events = ParseLog(child.scratch / "log");
    return run;
}

ChildRun RunInjected(const std::vector<std::string>& argv, const Injection& injection,
                     const fs::path& scratch, int timeoutSeconds) {
    return WaitInjected(StartInjected(argv, injection, scratch), timeoutSeconds);
}

// The fault is cleared because each Run arms its own. Hold is set so the library counts nothing
// between runs.
DriverSession::DriverSession(std::string program, Injection injection, fs::path scratch, int timeoutSeconds)
    : program_(std::move(program))
    , injection_(std::move(injection))
    , scratch_(std::move(scratch))
    , timeoutSeconds_(timeoutSeconds) {
    injection_.fault.reset();
    injection_.hold = true;
    fs::create_directories(scratch_);
}

// Close's result is discarded here.
DriverSession::~DriverSession() {
    if (pid_ > 0) {
        Close();
    }
}

// Both pipes are O_CLOEXEC so the child keeps only the dup2 copies of its ends. If it also
// inherited the write end of its stdin, it would never see EOF when Reap closes ours.
void DriverSession::Start() {
    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) {
        throw std::system_error(errno, std::generic_category(), "pipe");
    }
    if (::pipe2(out, O_CLOEXEC) != 0) {
        const int err = errno;
        ::close(in[0]);
        ::close(in[1]);
        throw std::system_error(err, std::generic_category(), "pipe");
    }
    try {
        // Empty limits: the driver runs as the test's own user with no file-size limit.
        pid_ = Spawn({program_, "session"}, injection_, scratch_, {}, in[0], out[1]);
    } catch (...) {
        for (const int fd : {in[0], in[1], out[0], out[1]}) {
            ::close(fd);
        }
        throw;
    }
    ::close(in[0]);
    ::close(out[1]);
    toChild_ = in[1];
    fromChild_ = out[0];
    // Spawn truncated the stderr file for the new child, so reading starts again at 0.
    errSeen_ = 0;
}

// Closing toChild_ gives the child EOF on stdin, which ends a session that is still healthy.
// WaitFor kills the child if it stays past the timeout.
int DriverSession::Reap() {
    ::close(toChild_);
    ::close(fromChild_);
    toChild_ = -1;
    fromChild_ = -1;
    const int status = WaitFor(pid_, timeoutSeconds_);
    pid_ = -1;
    return status;
}

// For example, with errSeen_ 120 and a 200-byte file, it returns bytes 120 to 199 and sets
// errSeen_ to 200. The min covers a file shorter than errSeen_.
std::string DriverSession::NewErr() {
    const std::string err = ReadText(scratch_ / "stderr");
    const std::size_t from = std::min<std::size_t>(err.size(), static_cast<std::size_t>(errSeen_));
    errSeen_ = err.size();
    return err.substr(from);
}

// Arguments are checked before anything is started or written, so a rejected command leaves the
// session untouched.
ChildRun DriverSession::Run(const std::vector<std::string>& args, const std::optional<Fault>& fault) {
    for (const std::string& arg : args) {
        if (arg.find_first_of("\t\n") != std::string::npos) {
            throw std::invalid_argument("a session's command cannot hold a tab or a line break: " + arg);
        }
    }
    // This also starts a fresh child after the previous one died and was reaped (pid_ is -1).
    if (pid_ <= 0) {
        Start();
    }
    // The report and the log of the last run go before this one starts: a child that dies before
    // it arms the library leaves none, as a one-shot child that dies at its start.
    for (const char* name : {"report", "log"}) {
        // Truncated rather than removed. A run in which the library writes nothing therefore
        // parses as read == false with no events.
        std::ofstream(scratch_ / name, std::ios::trunc);
    }
    std::optional<session::Armed> armed;
    if (fault) {
        armed = session::Armed{fault->family, fault->n, fault->error, fault->sticky};
    }
    const std::string command = session::Format(armed, args);

    // A child that died since would end this process with SIGPIPE: the signal is blocked while it
    // writes, and one it raised is taken before the block ends.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    sigset_t old;
    ::pthread_sigmask(SIG_BLOCK, &pipeSignal, &old);
    bool written = true;
    for (std::size_t done = 0; done < command.size();) {
        // The loop resumes after a partial write until the whole command is sent.
        const ssize_t n = ::write(toChild_, command.data() + done, command.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A failed write, such as EPIPE from a child that has gone, stops sending. The read loop
        // below then sees EOF and reaps the child.
        if (n <= 0) {
            written = false;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (!written) {
        const timespec none{0, 0};
        // A zero timeout takes any pending SIGPIPE without waiting, so restoring the mask does not
        // deliver it.
        while (::sigtimedwait(&pipeSignal, nullptr, &none) == SIGPIPE) {
        }
    }
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);

    // Its output up to the line that ends the run, or to its end.
    ChildRun run;
    std::string out;
    const std::string marker = std::string("\n") + session::kEndOfRun;
    std::optional<int> status;
    bool timedOut = false;
    // One deadline covers the whole run, and each poll waits only for what is left of it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds_);
    while (!status) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        pollfd p{fromChild_, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            // A poll error other than EINTR ends the read without counting as a timeout. The child
            // is then reaped.
            timedOut = ready == 0;
            break;
        }
        char buffer[4096];
        const ssize_t n = ::read(fromChild_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A return of 0 means EOF: the child closed stdout or exited.
        if (n <= 0) {
            break; // the child has gone
        }
        out.append(buffer, static_cast<std::size_t>(n));
        // The marker begins a line: the output so far ends with a line break, or is empty.
        const std::string lined = "\n" + out;
        const std::size_t at = lined.find(marker);
        if (at != std::string::npos) {
            // The status is taken only once its line has ended, so a number split across two reads
            // is not parsed early. For example, out "ok\n"+kEndOfRun+"0\n" gives lined
            // "\nok\n"+kEndOfRun+"0\n", so at is 3, the status is 0, and out is cut to "ok\n".
            const std::size_t end = lined.find('\n', at + marker.size());
            if (end != std::string::npos) {
                status = std::atoi(lined.substr(at + marker.size(), end - at - marker.size()).c_str());
                out.resize(at);
            }
        }
    }
    // No status means the child died, hung or could not be polled. It is reaped and the next Run
    // starts a new one.
    if (!status) {
        if (timedOut) {
            ::kill(pid_, SIGKILL);
        }
        const int ended = Reap();
        status = timedOut ? kTimedOut : ended;
    }
    run.status = *status;
    run.out = std::move(out);
    // Only the stderr written since the previous run belongs to this run.
    run.err = NewErr();
    run.report = ParseReport(scratch_ / "report");
    run.events = ParseLog(scratch_ / "log");
    return run;
}

// A session with no child returns status 0 and empty output.
ChildRun DriverSession::Close() {
    ChildRun run;
    run.status = 0;
    if (pid_ > 0) {
        run.status = Reap();
        run.err = NewErr();
    }
    return run;
}

// fault.n given by the caller is overwritten; counting starts at 1.
Walk WalkFaults(Fault fault, const std::function<Attempt(const Fault&)>& attempt, unsigned long limit) {
    Walk walk;
    for (fault.n = 1; fault.n <= limit; ++fault.n) {
        const Attempt a = attempt(fault);
        // For example, a family making 3 calls is injected in runs 1 to 3. Run 4 reports 3 calls,
        // fewer than 4, so finished is true with injectedRuns 3. A run with no report stops the
        // walk with finished false, as does using up `limit` runs.
        if (!a.run.report.read || a.run.report.Calls(fault.family) < fault.n) {
            walk.finished = a.run.report.read;
            break;
        }
        ++walk.injectedRuns;
        walk.failedRuns += a.failed ? 1 : 0;
        // A run whose checks failed still counts as injected before the walk stops.
        if (!a.checked) {
            break;
        }
    }
    return walk;
}

// The directory itself is not included, only what lies below it. lstat and the iterator do not
// follow symbolic links. Sockets and block devices keep kind 'o'.
Snapshot Take(const fs::path& dir) {
    Snapshot snapshot;
    for (const auto& item : fs::recursive_directory_iterator(dir)) {
        Entry entry;
        struct stat st {};
        if (::lstat(item.path().c_str(), &st) != 0) {
            continue; // vanished meanwhile: not there
        }
        // The mask keeps the permission bits together with the setuid, setgid and sticky bits.
        entry.mode = st.st_mode & 07777;
        if (S_ISREG(st.st_mode)) {
            entry.kind = 'f';
            entry.bytes = ReadFile(item.path());
        } else if (S_ISDIR(st.st_mode)) {
            entry.kind = 'd';
        } else if (S_ISLNK(st.st_mode)) {
            entry.kind = 'l';
            entry.target = fs::read_symlink(item.path()).string();
        } else if (S_ISFIFO(st.st_mode)) {
            entry.kind = 'p';
        } else if (S_ISCHR(st.st_mode)) {
            entry.kind = 'c';
        }
        snapshot[fs::relative(item.path(), dir).string()] = std::move(entry);
    }
    return snapshot;
}

// The tests run in order (missing, kind, bytes, then the rest of the entry), so each name gets at
// most one line. Lines come in name order because Snapshot is a map.
std::string Differences(const Snapshot& before, const Snapshot& after) {
    std::ostringstream out;
    for (const auto& [name, entry] : before) {
        const auto it = after.find(name);
        if (it == after.end()) {
            out << name << ": gone\n";
        } else if (it->second.kind != entry.kind) {
            out << name << ": kind " << entry.kind << " became " << it->second.kind << "\n";
        } else if (it->second.bytes != entry.bytes) {
            out << name << ": " << entry.bytes.size() << " bytes became " << it->second.bytes.size()
                << " different bytes\n";
        } else if (it->second != entry) {
            // Kind and bytes are equal at this point, so only mode or target can differ.
            out << name << ": mode or target changed\n";
        }
    }
    for (const auto& [name, entry] : after) {
        if (before.count(name) == 0) {
            out << name << ": new (" << entry.kind << ", " << entry.bytes.size() << " bytes)\n";
        }
    }
    return out.str();
}

Bytes MemberBytes(std::uint8_t last, std::uint8_t index, const Bytes& payload) {
    // The header comes first, then the payload copied right after it.
    const auto header = UnitHeader{last, index}.Encode();
    Bytes member(header.size() + payload.size());
    std::copy(header.begin(), header.end(), member.begin());
    std::copy(payload.begin(), payload.end(), member.begin() + static_cast<std::ptrdiff_t>(header.size()));
    return member;
}

Bytes MemberOf(const Bytes& source, std::uint64_t unit, std::uint64_t index) {
    // For example, 10 bytes in units of 4 give last index 2, and index 2 covers bytes 8 to 9
    // because the end is cut at the source's size.
    const auto last = static_cast<std::uint8_t>((source.size() - 1) / unit);
    const std::size_t from = static_cast<std::size_t>(index * unit);
    const std::size_t to = std::min(source.size(), static_cast<std::size_t>((index + 1) * unit));
    return MemberBytes(last, static_cast<std::uint8_t>(index),
                       Bytes(source.begin() + static_cast<std::ptrdiff_t>(from),
                             source.begin() + static_cast<std::ptrdiff_t>(to)));
}

Bytes ChecksumFileOf(const Bytes& source, std::uint64_t unit, const std::string& name) {
    const auto digestOf = [](const Bytes& bytes) {
        Sha256 hash;
        hash.Update(bytes.data(), bytes.size());
        return hash.Final();
    };
    // Same last-index formula as in MemberOf, kept in 64 bits for the text.
    const std::uint64_t last = (source.size() - 1) / unit;
    std::string text = SidecarLine(digestOf(source), name);
    text += "# quellmar-set source-length=" + std::to_string(source.size()) +
            " unit-size=" + std::to_string(unit) + " last-index=" + std::to_string(last) + "\n";
    // Each member's digest covers its header as well as its payload, since MemberOf returns both.
    for (std::uint64_t i = 0; i <= last; ++i) {
        text += SidecarLine(digestOf(MemberOf(source, unit, i)), name + MemberSuffix(i));
    }
    return Bytes(text.begin(), text.end());
}

} // namespace quellmar::fault
