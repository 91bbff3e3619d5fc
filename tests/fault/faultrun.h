// Helpers of the fault tests: running a program in a child process under the fault-injection
// library (faultshim.c), reading what it counted, and comparing the files of a directory before
// and after.
#pragma once

#include "testfiles.h"

#include <compare>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quellmar::fault {

namespace fs = std::filesystem;

using test::Bytes;
using test::RandomBytes;
using test::ReadFile;
using test::ScratchDir;
using test::WriteFile;

// Fail call number `n` (from 1) of the calls of `family` on files under the injection's
// directory with `error`: an errno name such as "EIO", "short", "kill" (the program is killed
// with SIGKILL instead of making the call) or "corrupt" (write, copy_file_range, and splice
// into a file: the call succeeds, the last byte it wrote is inverted in the file); see faultshim.c.
struct Fault {
    std::string family;
    unsigned long n = 1;
    std::string error = "EIO";
    bool sticky = false; // every later call of the family fails (or is corrupted) too
};

struct Injection {
    fs::path dir; // only calls on files under it count
    std::optional<Fault> fault;
    std::string deny;  // "family:ERRNO": every such call fails and is not counted, or ""
    bool hold = false; // nothing counts until the program calls faultshim_start()
    // Bytes per second that reads, writes and copies under `dir` are slowed to (a whole number
    // above 0, QUELLMAR_FAULT_RATE), or "" for full speed.
    std::string rate = "";
    // "family:MS": every such call under `dir` waits MS milliseconds before it is made
    // (QUELLMAR_FAULT_DELAY), or "".
    std::string delay = "";
    // The file system type that statfs reports for files under `dir` ("msdos", or a number;
    // QUELLMAR_FAULT_FSTYPE), or "" for the real one.
    std::string fsType = "";
};

// What the library counted in one run.
struct Report {
    bool read = false; // false: the child never wrote a report (it did not start, or crashed early)
    unsigned long injected = 0;
    std::map<std::string, unsigned long> calls;

    unsigned long Calls(const std::string& family) const;
};

// One call on a file under the injection's directory, as the library logged it once the call
// had returned (QUELLMAR_FAULT_LOG in faultshim.c).
struct Event {
    std::string family;
    std::string outcome; // "ok", "short", "injected E", "killed", "corrupted", "denied E" or "failed E"
    std::string path;    // absolute; for copy_file_range and splice the input
    std::string path2;   // the second name of a rename or link, the output of copy_file_range and
                         // splice; or "" (a splice's pipe side: "pipe:[N]")

    // The call reported that it did what it was asked (a short count the library injected, and a
    // write whose byte the library corrupted afterwards, included).
    bool Succeeded() const { return outcome == "ok" || outcome == "short" || outcome == "corrupted"; }
    // The library made it fail, come up short, kill the program or corrupt what it wrote.
    bool Injected() const {
        return outcome == "short" || Killed() || Corrupted() || outcome.rfind("injected ", 0) == 0;
    }
    // The program was killed at this call, which it did not make.
    bool Killed() const { return outcome == "killed"; }
    // The call succeeded and the library then inverted the last byte it wrote.
    bool Corrupted() const { return outcome == "corrupted"; }
};

inline constexpr int kTimedOut = -1000;

struct ChildRun {
    int status = -1; // exit status; minus the signal number (-SIGKILL after a "kill" fault);
                     // kTimedOut when it was killed for hanging
    std::string out;
    std::string err;
    Report report;
    std::vector<Event> events; // in the order of the calls
};

// The families the library knows, in the order of its report.
const std::vector<std::string>& Families();

// Runs `argv` (argv[0] a path) in a child process, stdin from /dev/null and stdout and stderr
// captured through files in `scratch`, with the injection library preloaded as `injection` says
// and logging every call it counts. The child starts as from a shell: every signal at its default
// disposition and none blocked, whatever the test process set for itself.
// A child still running after `timeoutSeconds` is killed. `scratch` must not lie under
// injection.dir.
ChildRun RunInjected(const std::vector<std::string>& argv, const Injection& injection,
                     const fs::path& scratch, int timeoutSeconds = 60);

// A user and group a child runs as.
struct RunAs {
    std::uint32_t uid = 0;
    std::uint32_t gid = 0;
};

// What the child gets beyond the injection.
struct ChildLimits {
    std::optional<std::uint64_t> fileSize; // RLIMIT_FSIZE in bytes (the soft limit), or none
    // Runs the child as this user, with no other groups and no privileges (through setpriv; the
    // test must run as root), or as the test's own user.
    std::optional<RunAs> user;
};

// A child that RunInjected's two halves below started and have not yet waited for, so that a
// test can act on it while it runs (send it a signal once its log shows it at a given call).
struct RunningChild {
    int pid = -1;
    fs::path scratch;
};

// Starts the child as RunInjected does.
RunningChild StartInjected(const std::vector<std::string>& argv, const Injection& injection,
                           const fs::path& scratch, const ChildLimits& limits = {});
// The calls the running child's library has logged so far (each once it returned).
std::vector<Event> EventsSoFar(const RunningChild& child);
// Waits for the child as RunInjected does, and collects what it left.
ChildRun WaitInjected(const RunningChild& child, int timeoutSeconds = 60);

// A fault driver's session (fault_driver session, fault_window_driver session; driversession.h):
// one child process under the injection library that runs one operation after another, the
// library armed anew for each, so that a walk does not start a program for every call. The child
// starts with `injection` (its directory, deny, rate, delay and file system type, which stay for
// every run; its fault is not used, and the library holds until a run arms it) and with the
// signals, environment and stdin of a child of RunInjected, except that stdin and stdout are
// pipes to this process. It keeps its report, log and stderr in `scratch`, which nothing else
// may use.
class DriverSession {
public:
    // `program`: the driver; started by the first run.
    DriverSession(std::string program, Injection injection, fs::path scratch, int timeoutSeconds = 120);
    DriverSession(const DriverSession&) = delete;
    DriverSession& operator=(const DriverSession&) = delete;
    // Ends a child still running (as Close does, its result unseen).
    ~DriverSession();

    // Runs the driver's command `args` (its one-shot command line without the program's name)
    // with `fault` (none: it only counts) and returns what a one-shot RunInjected of it returns:
    // the status it would have exited with, what it printed, what it wrote to stderr meanwhile,
    // the library's report and log of that run. A child that dies in the run (killed, crashed, a
    // sanitizer's report) or hangs (killed after the timeout) gives its status, its output so far
    // and its stderr; the next run starts a fresh one.
    ChildRun Run(const std::vector<std::string>& args, const std::optional<Fault>& fault);

    // Ends the session (EOF on the child's stdin) and returns how the child ended: status 0 when
    // it left cleanly, and what it wrote to stderr since its last run (a leak report of the
    // sanitizers comes at exit). A session whose child is not running returns status 0.
    ChildRun Close();

private:
    void Start();
    // Waits for the child to end (killed after the timeout) and forgets it; its status.
    int Reap();
    std::string NewErr();

    std::string program_;
    Injection injection_;
    fs::path scratch_;
    int timeoutSeconds_;
    int pid_ = -1;
    int toChild_ = -1;
    int fromChild_ = -1;
    std::uintmax_t errSeen_ = 0; // what of the child's stderr earlier runs took
};

// What a run under injection reported, as the walk below needs it.
struct Attempt {
    ChildRun run;
    bool failed = false; // the operation reported a failure
    bool checked = true; // every check of the run held; false stops the walk
};

// What a walk through the calls of one family came to.
struct Walk {
    unsigned long injectedRuns = 0; // runs in which the fault was injected
    unsigned long failedRuns = 0;   // of those, runs the operation reported as failures
    bool finished = false;          // it ended with a run that no longer reached the fault
};

// Fails call N = 1, 2, … of `fault.family` in turn (fault.n is set for each run): `attempt`
// puts the files in place, runs the operation with the fault, checks what it finds and says
// what happened. The walk ends after the first run that made fewer than N calls of the family
// (no fault was injected in it), after a run whose checks failed, or after `limit` runs.
Walk WalkFaults(Fault fault, const std::function<Attempt(const Fault&)>& attempt, unsigned long limit = 1000);

// A directory entry as a test compares it: its kind ('f' file, 'd' directory, 'l' symbolic link,
// 'p' FIFO, 'c' character device, 'o' other), permission bits, and its bytes (files) or target
// (links).
struct Entry {
    char kind = 'o';
    unsigned mode = 0;
    Bytes bytes;
    std::string target;
    friend bool operator==(const Entry&, const Entry&) = default;
};

// Every entry below a directory, by its path relative to it.
using Snapshot = std::map<std::string, Entry>;

Snapshot Take(const fs::path& dir);

// What differs between `before` and `after`, one line per entry; "" when nothing does.
std::string Differences(const Snapshot& before, const Snapshot& after);

// A member of a set: the unit header (last index `last`, own index `index`), then `payload`.
Bytes MemberBytes(std::uint8_t last, std::uint8_t index, const Bytes& payload);
// Member `index` of the set that splitting `source` into units of `unit` bytes makes.
Bytes MemberOf(const Bytes& source, std::uint64_t unit, std::uint64_t index);
// The checksum file a split of `source` (named `name`) into units of `unit` bytes writes: the
// source's line, the set's shape and a line per member.
Bytes ChecksumFileOf(const Bytes& source, std::uint64_t unit, const std::string& name);

} // namespace quellmar::fault
