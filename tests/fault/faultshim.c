/* faultshim: an LD_PRELOAD library that fails the Nth call of one kind of file operation, so that
 * a test can walk a program through every failure its I/O can meet.
 *
 * It only looks at files under one directory (QUELLMAR_FAULT_DIR): calls on a descriptor are
 * matched by the path /proc/self/fd names, calls that take paths by the path (made absolute with
 * the working directory or the directory descriptor). Everything else passes untouched and is not
 * counted, so the I/O of the test harness, of the C runtime, of Qt (fonts, caches, settings) never
 * moves the count. Without QUELLMAR_FAULT_DIR the library does nothing at all.
 *
 * Environment:
 *   QUELLMAR_FAULT_DIR     the directory whose files count (an absolute path without "..")
 *   QUELLMAR_FAULT_FUNC    the kind of call to fail (a family, below); none: only count
 *   QUELLMAR_FAULT_N       which matching call of that family fails, counted from 1
 *   QUELLMAR_FAULT_ERRNO   the error it fails with: a name (EIO, ENOSPC, ...) or a number; or
 *                          "short": a write or read that moves fewer bytes than asked and reports
 *                          no error, as a write to a nearly full disk does (a one-byte write
 *                          cannot be short and fails with ENOSPC instead); or
 *                          "kill": the call is not made; it is logged ("killed") and counted in
 *                          the report, and then the process sends itself SIGKILL, as a program
 *                          killed outright at exactly that step; or
 *                          "corrupt" (families write, copy_file_range and splice only; a splice
 *                          from a file into a pipe stores nothing yet, and goes through
 *                          uncorrupted and uncounted as injected): the call is made
 *                          and reports its real count, and when it moved at least one byte the
 *                          last byte it put into the destination file is then inverted (xor 0xFF)
 *                          in the file itself, as on a storage device that acknowledges a write
 *                          it did not keep intact. The byte is the one at the descriptor's offset
 *                          after the call minus one (write, writev, and copy_file_range and splice
 *                          without an output offset), at offset + count - 1 (pwrite and the like,
 *                          and those two with an output offset), or the last byte of the file
 *                          (a positioned write that appends: O_APPEND or RWF_APPEND). It is
 *                          changed through a descriptor of its own, so the program's offset does
 *                          not move; the destination is corrupted whether or not it lies under the
 *                          directory. A file that cannot be corrupted so (a pipe written with
 *                          write) ends the process with status 125, so that a test never passes
 *                          with the fault missing.
 *   QUELLMAR_FAULT_STICKY  "1": every later call of the family fails too (with the errno, or
 *                          ENOSPC after a short write), as on a disk that stays full; after
 *                          "corrupt", every later call of the family is corrupted too ("kill"
 *                          leaves no later call)
 *   QUELLMAR_FAULT_RATE    bytes per second, a positive whole number: every matching call of the
 *                          families read, write, copy_file_range, sendfile and splice sleeps, once
 *                          it has run, for the bytes it moved divided by the rate, as on a slow USB
 *                          stick (a splice from one file in the directory to another through a
 *                          pipe matches twice, as a read and a write would).
 *                          It is independent of QUELLMAR_FAULT_FUNC and may be combined with it.
 *                          A signal that interrupts the sleep ends it (it is not resumed), so the
 *                          program's signal handling stays as responsive as on a fast disk.
 *   QUELLMAR_FAULT_DELAY   "family:MS": every matching call of that family waits MS milliseconds
 *                          (a whole number above 0) before it is made, as a step held up on a busy
 *                          file server would, so that a test can act while a program is at that
 *                          step (renames: in the middle of a commit). A signal ends the wait early
 *                          (it is not resumed). Independent of the other settings.
 *   QUELLMAR_FAULT_DENY    "family:ERRNO": every matching call of another family fails with ERRNO
 *                          and does not take part in the count, e.g. "splice:EINVAL" or
 *                          "copy_file_range:EXDEV" to run a program as on a file system that
 *                          cannot copy in the kernel
 *   QUELLMAR_FAULT_REPORT  a file that the library keeps up to date after every matching call:
 *                          the line "injected K" (faults injected so far: failures, short calls,
 *                          the killing call, calls that corrupted a byte; the denied calls not
 *                          included), then one line "family COUNT" per family with the matching
 *                          calls so far. It is rewritten in place, so it survives a crash.
 *                          One process per report: a child that inherits the settings (a fork,
 *                          or a program it starts) counts on its own and writes the same file.
 *   QUELLMAR_FAULT_LOG     a file that gets one line per matching call once it has returned, in
 *                          the order of the calls: the family, its outcome and the path or paths
 *                          it named (absolute, as matched), separated by tabs:
 *                            family<TAB>outcome<TAB>path[<TAB>second path]
 *                          The outcome is "ok", "short" (an injected short count), "injected E"
 *                          (an injected failure), "killed" (the call the process was killed at,
 *                          logged before it dies), "corrupted" (the call succeeded and a byte it
 *                          wrote was inverted), "denied E" (QUELLMAR_FAULT_DENY) or "failed E"
 *                          (the real call failed), E an errno name or number. Calls on a
 *                          descriptor name the file it refers to, read before the call, so a
 *                          close still names its file. One process per log, as for the report.
 *   QUELLMAR_FAULT_FSTYPE  "msdos" or a number: statfs and fstatfs on a file under the directory
 *                          report this file system type (f_type) in place of the real one, all
 *                          else as the real file system says, so that a program can be shown a
 *                          FAT file system (msdos, 0x4d44) where the kernel has none; these calls
 *                          are neither counted nor logged
 *   QUELLMAR_FAULT_HOLD    "1": nothing is counted, failed or logged until the program calls
 *                          faultshim_start() (found with dlsym), so that a program can set up
 *                          what it needs first and have only the operation under test counted
 *
 * A program that runs one operation after another (the fault drivers' sessions) calls, found with
 * dlsym: faultshim_arm(family, n, error, sticky) before each, which starts a run of its own (every
 * count, the report and the log anew, the fault of QUELLMAR_FAULT_FUNC, _N, _ERRNO and _STICKY
 * replaced by the one given; family NULL: only count), and faultshim_hold() after it, so that
 * nothing between two runs counts.
 *
 * A matching call is one on a file under QUELLMAR_FAULT_DIR, while the library is not held.
 *
 * Families (the functions each one covers):
 *   open             opening for writing: open, open64, openat, openat64, __open_2 and the like,
 *                    creat, fopen and fopen64 with a writing mode, whenever the access mode
 *                    writes or O_CREAT, O_TRUNC or O_TMPFILE is given; mkstemp, mkostemp,
 *                    mkstemps, mkostemps and their 64 forms
 *   openread         the same functions opening for reading only (directories included)
 *   read             read, pread, readv, preadv, preadv2, __read_chk, __pread_chk (and 64 forms)
 *   write            write, pwrite, writev, pwritev, pwritev2 (and 64 forms)
 *   copy_file_range  copy_file_range
 *   sendfile         sendfile, sendfile64
 *   splice           splice, when its file side lies under the directory (the input of a splice
 *                    from a file into a pipe, the output of one from a pipe into a file); the log
 *                    names the input, then the output, a pipe as the system names it ("pipe:[N]")
 *   fsync            fsync, fdatasync
 *   close            close (the descriptor is released even when close fails, as on Linux)
 *   ftruncate        ftruncate, ftruncate64, truncate, truncate64
 *   rename           rename, renameat
 *   renameat2        renameat2
 *   link             link, linkat
 *   unlink           unlink, unlinkat, remove
 * A failing call does nothing but report its error, except close (see above); a killing call is not
 * made at all. Calls the C runtime makes inside itself (fwrite flushing a stream, fclose) bypass any
 * preloaded library and are not seen.
 *
 * Invalid settings end the process at start with status 125 and a message on stderr, so that a
 * mistyped test fails loudly instead of running without faults. */
#define _GNU_SOURCE
#undef _FORTIFY_SOURCE

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

enum Family {
    F_OPEN,
    F_OPENREAD,
    F_READ,
    F_WRITE,
    F_COPY_FILE_RANGE,
    F_SENDFILE,
    F_SPLICE,
    F_FSYNC,
    F_CLOSE,
    F_FTRUNCATE,
    F_RENAME,
    F_RENAMEAT2,
    F_LINK,
    F_UNLINK,
    F_COUNT
};

static const char* const family_names[F_COUNT] = {
    "open",  "openread", "read",      "write",  "copy_file_range", "sendfile", "splice",
    "fsync", "close",    "ftruncate", "rename", "renameat2",       "link",     "unlink",
};

/* What happens to one call. KILL: not made, the process dies; CORRUPT: made, then a byte of the
 * destination is inverted. */
enum Action { PASS, FAIL, SHORT, KILL, CORRUPT };

static struct {
    int active;
    char dir[PATH_MAX];
    size_t dir_len;
    int family; /* -1: count only */
    unsigned long n;
    int err; /* 0 with short_mode, kill_mode or corrupt_mode */
    int short_mode;
    int kill_mode;
    int corrupt_mode;
    int sticky;
    int deny_family; /* -1: none */
    int deny_err;
    int report_fd;
    int log_fd;
    unsigned long long rate; /* bytes per second that moving bytes is slowed to; 0: full speed */
    int delay_family;        /* -1: none */
    unsigned long delay_ms;
    int fstype_set;
    long fstype; /* the f_type statfs reports under the directory, when fstype_set */
} cfg = {.family = -1, .deny_family = -1, .report_fd = -1, .log_fd = -1, .delay_family = -1};

static atomic_int ready;
static atomic_int started; /* 0 while QUELLMAR_FAULT_HOLD holds the library */
static atomic_ulong counts[F_COUNT];
static atomic_ulong injected;
static atomic_flag report_lock = ATOMIC_FLAG_INIT;

static void die(const char* what, const char* value) {
    char text[PATH_MAX + 200];
    const int len = snprintf(text, sizeof text, "faultshim: invalid %s \"%s\"\n", what, value ? value : "");
    if (len > 0) {
        syscall(SYS_write, 2, text, (size_t)len < sizeof text ? (size_t)len : sizeof text - 1);
    }
    _exit(125);
}

static int family_of(const char* name) {
    for (int f = 0; f < F_COUNT; ++f) {
        if (strcmp(name, family_names[f]) == 0) {
            return f;
        }
    }
    return -1;
}

static const struct {
    const char* name;
    int value;
} errno_names[] = {
    {"EIO", EIO},         {"ENOSPC", ENOSPC}, {"EDQUOT", EDQUOT},         {"EFBIG", EFBIG},
    {"EINTR", EINTR},     {"EAGAIN", EAGAIN}, {"EACCES", EACCES},         {"EPERM", EPERM},
    {"EROFS", EROFS},     {"ENOENT", ENOENT}, {"EEXIST", EEXIST},         {"EXDEV", EXDEV},
    {"EINVAL", EINVAL},   {"ENOSYS", ENOSYS}, {"EOPNOTSUPP", EOPNOTSUPP}, {"EBADF", EBADF},
    {"ENOMEM", ENOMEM},   {"EMFILE", EMFILE}, {"ENFILE", ENFILE},         {"EBUSY", EBUSY},
    {"ETXTBSY", ETXTBSY}, {"EISDIR", EISDIR}, {"ENOTDIR", ENOTDIR},       {"ENAMETOOLONG", ENAMETOOLONG},
};

static int parse_errno(const char* text) {
    for (size_t i = 0; i < sizeof errno_names / sizeof errno_names[0]; ++i) {
        if (strcmp(text, errno_names[i].name) == 0) {
            return errno_names[i].value;
        }
    }
    char* end = NULL;
    const long value = strtol(text, &end, 10);
    if (end == text || *end != '\0' || value <= 0 || value > 4095) {
        return 0;
    }
    return (int)value;
}

/* Copies `path` into `out` with runs of "/" and "/./" reduced to one "/" and no trailing "/". */
static void normalise(const char* path, char* out, size_t size) {
    size_t o = 0;
    for (const char* p = path; *p != '\0' && o + 1 < size;) {
        if (*p != '/') {
            out[o++] = *p++;
            continue;
        }
        if (o == 0 || out[o - 1] != '/') {
            out[o++] = '/';
        }
        ++p;
        while (p[0] == '/' || (p[0] == '.' && (p[1] == '/' || p[1] == '\0'))) {
            ++p;
        }
    }
    while (o > 1 && out[o - 1] == '/') {
        --o;
    }
    out[o] = '\0';
}

/* Copies `path` into `out` (PATH_MAX bytes), cut short if need be. */
static void copy_path(char* out, const char* path) {
    size_t len = strlen(path);
    if (len >= PATH_MAX) {
        len = PATH_MAX - 1;
    }
    memcpy(out, path, len);
    out[len] = '\0';
}

/* Whether `path` (absolute) lies under the directory; if so, its normal form goes to `out`
 * (PATH_MAX bytes, cut short if need be). */
static int under_dir(const char* path, char* out) {
    char norm[2 * PATH_MAX + 2];
    normalise(path, norm, sizeof norm);
    const int under =
        strncmp(norm, cfg.dir, cfg.dir_len) == 0 && (norm[cfg.dir_len] == '/' || norm[cfg.dir_len] == '\0');
    if (under) {
        copy_path(out, norm);
    }
    return under;
}

/* The path an open descriptor refers to, from /proc/self/fd; false when it has none. */
static int fd_path(int fd, char* out, size_t size) {
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, out, size - 1);
    if (n <= 0) {
        return 0;
    }
    out[n] = '\0';
    return out[0] == '/';
}

/* Whether descriptor `fd` refers to a file under the directory; its path goes to `out`. */
static int fd_matches(int fd, char* out) {
    if (fd < 0) {
        return 0;
    }
    char path[PATH_MAX + 1];
    return fd_path(fd, path, sizeof path) && under_dir(path, out);
}

/* Whether `path` (relative to `dirfd`) lies under the directory; its absolute form goes to
 * `out`. */
static int path_matches(int dirfd, const char* path, char* out) {
    if (path == NULL) {
        return 0;
    }
    if (path[0] == '/') {
        return under_dir(path, out);
    }
    char full[2 * PATH_MAX + 2];
    if (dirfd == AT_FDCWD) {
        if (getcwd(full, PATH_MAX + 1) == NULL) {
            return 0;
        }
    } else if (!fd_path(dirfd, full, PATH_MAX + 1)) {
        return 0;
    }
    const size_t len = strlen(full);
    if (path[0] == '\0') {
        return under_dir(full, out); /* AT_EMPTY_PATH: the descriptor itself */
    }
    snprintf(full + len, sizeof full - len, "/%s", path);
    return under_dir(full, out);
}

/* Rewrites the report file in place: fixed-width lines, so a shorter count never leaves debris. */
static void write_report(void) {
    if (cfg.report_fd < 0) {
        return;
    }
    while (atomic_flag_test_and_set(&report_lock)) {
    }
    char text[64 * (F_COUNT + 1)];
    int len = snprintf(text, sizeof text, "injected %20lu\n", atomic_load(&injected));
    for (int f = 0; f < F_COUNT; ++f) {
        len += snprintf(text + len, sizeof text - (size_t)len, "%s %20lu\n", family_names[f],
                        atomic_load(&counts[f]));
    }
    syscall(SYS_pwrite64, cfg.report_fd, text, (size_t)len, (off_t)0);
    atomic_flag_clear(&report_lock);
}

/* Counts a matching call of `family` and decides its fate. `can_short`: the call moves two or
 * more bytes, so it can move fewer. */
static enum Action decide(int family, int can_short, int* err) {
    const unsigned long k = atomic_fetch_add(&counts[family], 1) + 1;
    enum Action action = PASS;
    if (family == cfg.deny_family) {
        *err = cfg.deny_err;
        action = FAIL;
    } else if (family == cfg.family && (k == cfg.n || (k > cfg.n && cfg.sticky)) && cfg.kill_mode) {
        action = KILL;
    } else if (family == cfg.family && (k == cfg.n || (k > cfg.n && cfg.sticky)) && cfg.corrupt_mode) {
        action = CORRUPT;
    } else if (family == cfg.family && k > cfg.n && cfg.sticky) {
        *err = cfg.short_mode ? ENOSPC : cfg.err;
        action = FAIL;
    } else if (family == cfg.family && k == cfg.n && !cfg.short_mode) {
        *err = cfg.err;
        action = FAIL;
    } else if (family == cfg.family && k == cfg.n) {
        /* A one-byte write that cannot be short fails as on a full disk; a one-byte read simply
         * happens. */
        action = can_short ? SHORT : family == F_READ ? PASS : FAIL;
        *err = ENOSPC;
    }
    /* A corrupting call counts once it has inverted a byte (see corrupt()). */
    if (action != PASS && action != CORRUPT && family != cfg.deny_family) {
        atomic_fetch_add(&injected, 1);
    }
    write_report();
    return action;
}

static int active(void) {
    return atomic_load_explicit(&ready, memory_order_acquire) && cfg.active &&
           atomic_load_explicit(&started, memory_order_acquire);
}

void faultshim_start(void);

/* Ends the hold of QUELLMAR_FAULT_HOLD: from now on calls count. */
void faultshim_start(void) {
    atomic_store_explicit(&started, 1, memory_order_release);
}

static void set_fault(const char* func, unsigned long n, const char* e, int sticky);

void faultshim_hold(void);

/* Holds the library again, as QUELLMAR_FAULT_HOLD does at start: no call counts until the next
 * faultshim_start() or faultshim_arm(). */
void faultshim_hold(void) {
    atomic_store_explicit(&started, 0, memory_order_release);
}

void faultshim_arm(const char* family, unsigned long n, const char* error, int sticky);

/* Starts a run of its own in a process that makes one run after another (a driver's session):
 * every count and the injected count back to 0, the report rewritten with them and the log
 * emptied, the fault of the last run (and a sticky one it left failing) gone, and the new one
 * armed as QUELLMAR_FAULT_FUNC, _N, _ERRNO and _STICKY would (`family` NULL or "": a run that only
 * counts); then, as faultshim_start(), calls count from the next one on. The other settings (the
 * directory, deny, rate, delay, file system type) stay as the process started with them. The
 * library keeps nothing else from a call to the next (no descriptors, no pipes), so nothing of
 * the last run reaches this one. Invalid settings end the process with status 125. Made while no
 * other thread makes calls under the directory. */
void faultshim_arm(const char* family, unsigned long n, const char* error, int sticky) {
    faultshim_hold();
    if (!cfg.active) {
        return; /* no directory: the library does nothing at all */
    }
    cfg.family = -1;
    cfg.n = 0;
    cfg.err = 0;
    cfg.short_mode = 0;
    cfg.kill_mode = 0;
    cfg.corrupt_mode = 0;
    cfg.sticky = 0;
    if (family != NULL && *family != '\0') {
        if (n == 0) {
            die("QUELLMAR_FAULT_N", "0");
        }
        set_fault(family, n, error, sticky);
        if (cfg.family == cfg.deny_family) {
            die("QUELLMAR_FAULT_FUNC, the family denied", family);
        }
    }
    for (int f = 0; f < F_COUNT; ++f) {
        atomic_store(&counts[f], 0);
    }
    atomic_store(&injected, 0);
    if (cfg.log_fd >= 0) {
        syscall(SYS_ftruncate, cfg.log_fd, (off_t)0);
    }
    if (cfg.report_fd >= 0) {
        syscall(SYS_ftruncate, cfg.report_fd, (off_t)0);
    }
    write_report();
    faultshim_start();
}

/* The name of an errno value, or its number, into `out`. */
static void errno_text(int err, char* out, size_t size) {
    for (size_t i = 0; i < sizeof errno_names / sizeof errno_names[0]; ++i) {
        if (errno_names[i].value == err) {
            snprintf(out, size, "%s", errno_names[i].name);
            return;
        }
    }
    snprintf(out, size, "%d", err);
}

/* A call on its way through a wrapper: whether it matches (family -1: it does not, and is
 * neither counted nor logged), what was decided for it, and the paths it names. */
struct call {
    int family;
    enum Action action;
    int err;
    int corrupted; /* CORRUPT: a byte was inverted */
    char a[PATH_MAX];
    char b[PATH_MAX];
};

static void log_call(const struct call* c, long result, int err);

/* Counts and decides a call whose paths matched. A call that kills is logged and the process dies
 * here, before the call is made: the report and the log already say how far it came. A call of
 * the delayed family waits first. */
static void take(struct call* c, int family, int can_short) {
    if (family == cfg.delay_family) {
        struct timespec wait = {.tv_sec = (time_t)(cfg.delay_ms / 1000),
                                .tv_nsec = (long)(cfg.delay_ms % 1000) * 1000000L};
        nanosleep(&wait, NULL); /* not resumed after EINTR, on purpose */
    }
    c->family = family;
    c->corrupted = 0;
    c->action = decide(family, can_short, &c->err);
    if (c->action == KILL) {
        if (cfg.log_fd >= 0) {
            log_call(c, 0, 0);
        }
        /* SIGKILL cannot be caught, blocked or ignored; a signal a process sends itself is
         * delivered before kill() returns. */
        for (;;) {
            syscall(SYS_kill, (pid_t)syscall(SYS_getpid), SIGKILL);
        }
    }
}

/* Appends the call's line to the log; `result` < 0 means it failed with `err`. */
static void log_call(const struct call* c, long result, int err) {
    char outcome[64];
    char name[32];
    errno_text(err, name, sizeof name);
    if (c->action == KILL) {
        snprintf(outcome, sizeof outcome, "killed");
    } else if (result < 0 && c->action == FAIL) {
        snprintf(outcome, sizeof outcome, "%s %s", c->family == cfg.deny_family ? "denied" : "injected",
                 name);
    } else if (result < 0) {
        snprintf(outcome, sizeof outcome, "failed %s", name);
    } else {
        snprintf(outcome, sizeof outcome, "%s",
                 c->action == SHORT ? "short"
                 : c->corrupted     ? "corrupted"
                                    : "ok");
    }
    char line[2 * PATH_MAX + 160];
    int len = snprintf(line, sizeof line, "%s\t%s\t%s%s%s\n", family_names[c->family], outcome, c->a,
                       c->b[0] != '\0' ? "\t" : "", c->b);
    if (len < 0) {
        return;
    }
    if ((size_t)len >= sizeof line) {
        len = (int)sizeof line - 1;
        line[len - 1] = '\n';
    }
    /* O_APPEND: one write per line keeps the lines whole. */
    syscall(SYS_write, cfg.log_fd, line, (size_t)len);
}

/* QUELLMAR_FAULT_RATE: sleeps for as long as moving `bytes` takes at the rate. A signal ends the
 * sleep early, so that a program's handlers run as soon as they would on a fast disk. */
static void slow_down(unsigned long long bytes) {
    const unsigned long long seconds = bytes / cfg.rate;
    const double nanos = (double)(bytes % cfg.rate) * 1e9 / (double)cfg.rate;
    struct timespec wait = {.tv_sec = seconds > (unsigned long long)LONG_MAX ? LONG_MAX : (time_t)seconds,
                            .tv_nsec = nanos >= 999999999.0 ? 999999999L : (long)nanos};
    nanosleep(&wait, NULL); /* not resumed after EINTR, on purpose */
}

/* The end of every wrapper: slows a call that moved bytes down to QUELLMAR_FAULT_RATE, logs a
 * matching call and returns `result`, errno untouched. */
static long finish(const struct call* c, long result) {
    if (c->family < 0) {
        return result;
    }
    const int saved = errno;
    const int moves = c->family == F_READ || c->family == F_WRITE || c->family == F_COPY_FILE_RANGE ||
                      c->family == F_SENDFILE || c->family == F_SPLICE;
    if (cfg.rate > 0 && moves && result > 0) {
        slow_down((unsigned long long)result);
    }
    if (cfg.log_fd >= 0) {
        log_call(c, result, result < 0 ? saved : 0);
    }
    errno = saved;
    return result;
}

/* Ends the process when an asked-for corruption cannot be made: a run must not pass without it. */
static void cannot_corrupt(const struct call* c, int err) {
    char name[32];
    errno_text(err, name, sizeof name);
    char text[2 * PATH_MAX + 100];
    const int len = snprintf(text, sizeof text, "faultshim: cannot corrupt the output of %s (%s %s): %s\n",
                             family_names[c->family], c->a, c->b, name);
    if (len > 0) {
        syscall(SYS_write, 2, text, (size_t)len < sizeof text ? (size_t)len : sizeof text - 1);
    }
    _exit(125);
}

/* Inverts the byte at `at` of the file open as `fd`, neither moving fd's offset nor going through
 * its O_APPEND: through fd itself when it may read and write at an offset, else through a
 * descriptor of its own opened from /proc/self/fd (which also reaches a deleted file). Returns 0
 * or an errno value. */
static int flip_byte(int fd, off64_t at) {
    const int flags = (int)syscall(SYS_fcntl, fd, F_GETFL);
    if (flags < 0) {
        return errno;
    }
    int rw = fd;
    if ((flags & O_ACCMODE) != O_RDWR || (flags & O_APPEND) != 0) {
        char link[64];
        snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        rw = (int)syscall(SYS_openat, AT_FDCWD, link, O_RDWR | O_CLOEXEC);
        if (rw < 0) {
            return errno;
        }
    }
    unsigned char byte = 0;
    int err = 0;
    if (syscall(SYS_pread64, rw, &byte, (size_t)1, at) != 1) {
        err = errno != 0 ? errno : EIO;
    } else {
        byte ^= 0xFF;
        if (syscall(SYS_pwrite64, rw, &byte, (size_t)1, at) != 1) {
            err = errno != 0 ? errno : EIO;
        }
    }
    if (rw != fd) {
        syscall(SYS_close, rw);
    }
    return err;
}

/* After a call that wrote `result` bytes to `fd` (write family, or the output of copy_file_range
 * or splice):
 * when the call was to be corrupted and moved a byte, inverts the last byte it wrote. `start` is
 * where a positioned call began writing, or -1 when it wrote at the descriptor's offset (which it
 * moved past what it wrote); `append`: it was positioned, but appended (RWF_APPEND). Returns
 * `result`, errno untouched. */
static long corrupt(struct call* c, int fd, long result, off64_t start, int append) {
    if (c->family < 0 || c->action != CORRUPT || result <= 0) {
        return result;
    }
    const int saved = errno;
    errno = 0;
    off64_t last = -1;
    if (start < 0) {
        last = (off64_t)syscall(SYS_lseek, fd, (off_t)0, SEEK_CUR) - 1;
    } else {
        /* Linux writes a positioned write on an O_APPEND descriptor at the end of the file. */
        const int flags = (int)syscall(SYS_fcntl, fd, F_GETFL);
        struct stat st;
        if (append || (flags >= 0 && (flags & O_APPEND) != 0)) {
            last = fstat(fd, &st) == 0 ? (off64_t)st.st_size - 1 : -1;
        } else {
            last = start + result - 1;
        }
    }
    const int err = last >= 0 ? flip_byte(fd, last) : errno != 0 ? errno : ESPIPE;
    if (err != 0) {
        cannot_corrupt(c, err);
    }
    c->corrupted = 1;
    atomic_fetch_add(&injected, 1);
    write_report();
    errno = saved;
    return result;
}

/* A call the library fails: errno set, logged, -1. */
static long fail(const struct call* c) {
    errno = c->err;
    return finish(c, -1);
}

static void* next(const char* name) {
    return dlsym(RTLD_NEXT, name);
}

/* REAL(name) declares real_name, the next definition of `name`, looked up once. */
#define REAL(name)                                                                                           \
    static __typeof__(name)* real_##name;                                                                    \
    if (real_##name == NULL) {                                                                               \
        real_##name = (__typeof__(name)*)next(#name);                                                        \
    }

/* Sets the fault: call `n` of family `func` fails with `e` (an errno name or number, "short",
 * "kill" or "corrupt"; NULL or "": EIO), and with `sticky` every later one too. Invalid settings
 * end the process with status 125. */
static void set_fault(const char* func, unsigned long n, const char* e, int sticky) {
    cfg.family = family_of(func);
    if (cfg.family < 0) {
        die("QUELLMAR_FAULT_FUNC", func);
    }
    cfg.n = n;
    if (e == NULL || *e == '\0') {
        e = "EIO";
    }
    if (strcmp(e, "short") == 0) {
        /* Only calls that move bytes can move fewer. */
        if (cfg.family != F_READ && cfg.family != F_WRITE && cfg.family != F_COPY_FILE_RANGE &&
            cfg.family != F_SENDFILE && cfg.family != F_SPLICE) {
            die("QUELLMAR_FAULT_ERRNO for this family", e);
        }
        cfg.short_mode = 1;
    } else if (strcmp(e, "kill") == 0) {
        cfg.kill_mode = 1;
    } else if (strcmp(e, "corrupt") == 0) {
        /* Only calls that write bytes into a file can write a wrong one. */
        if (cfg.family != F_WRITE && cfg.family != F_COPY_FILE_RANGE && cfg.family != F_SPLICE) {
            die("QUELLMAR_FAULT_ERRNO for this family", e);
        }
        cfg.corrupt_mode = 1;
    } else if ((cfg.err = parse_errno(e)) == 0) {
        die("QUELLMAR_FAULT_ERRNO", e);
    }
    cfg.sticky = sticky;
}

__attribute__((constructor)) static void faultshim_init(void) {
    const char* dir = getenv("QUELLMAR_FAULT_DIR");
    if (dir == NULL || *dir == '\0') {
        return;
    }
    if (dir[0] != '/' || strlen(dir) >= sizeof cfg.dir) {
        die("QUELLMAR_FAULT_DIR", dir);
    }
    normalise(dir, cfg.dir, sizeof cfg.dir);
    cfg.dir_len = strlen(cfg.dir);
    if (cfg.dir_len == 1) {
        cfg.dir_len = 0; /* "/": every absolute path */
    }

    const char* func = getenv("QUELLMAR_FAULT_FUNC");
    if (func != NULL && *func != '\0') {
        if (family_of(func) < 0) {
            die("QUELLMAR_FAULT_FUNC", func);
        }
        const char* n = getenv("QUELLMAR_FAULT_N");
        char* end = NULL;
        const unsigned long call = n != NULL ? strtoul(n, &end, 10) : 0;
        if (n == NULL || end == n || *end != '\0' || call == 0) {
            die("QUELLMAR_FAULT_N", n);
        }
        const char* sticky = getenv("QUELLMAR_FAULT_STICKY");
        set_fault(func, call, getenv("QUELLMAR_FAULT_ERRNO"), sticky != NULL && strcmp(sticky, "1") == 0);
    }

    const char* rate = getenv("QUELLMAR_FAULT_RATE");
    if (rate != NULL && *rate != '\0') {
        char* end = NULL;
        errno = 0;
        cfg.rate = strtoull(rate, &end, 10);
        if (rate[0] < '0' || rate[0] > '9' || *end != '\0' || errno != 0 || cfg.rate == 0) {
            die("QUELLMAR_FAULT_RATE", rate);
        }
    }

    const char* delay = getenv("QUELLMAR_FAULT_DELAY");
    if (delay != NULL && *delay != '\0') {
        char name[64];
        const char* colon = strchr(delay, ':');
        if (colon == NULL || (size_t)(colon - delay) >= sizeof name) {
            die("QUELLMAR_FAULT_DELAY", delay);
        }
        memcpy(name, delay, (size_t)(colon - delay));
        name[colon - delay] = '\0';
        cfg.delay_family = family_of(name);
        char* end = NULL;
        errno = 0;
        cfg.delay_ms = strtoul(colon + 1, &end, 10);
        if (cfg.delay_family < 0 || colon[1] < '0' || colon[1] > '9' || *end != '\0' || errno != 0 ||
            cfg.delay_ms == 0 || cfg.delay_ms > 3600000UL) {
            die("QUELLMAR_FAULT_DELAY", delay);
        }
    }

    const char* deny = getenv("QUELLMAR_FAULT_DENY");
    if (deny != NULL && *deny != '\0') {
        char name[64];
        const char* colon = strchr(deny, ':');
        if (colon == NULL || (size_t)(colon - deny) >= sizeof name) {
            die("QUELLMAR_FAULT_DENY", deny);
        }
        memcpy(name, deny, (size_t)(colon - deny));
        name[colon - deny] = '\0';
        cfg.deny_family = family_of(name);
        cfg.deny_err = parse_errno(colon + 1);
        if (cfg.deny_family < 0 || cfg.deny_err == 0 || cfg.deny_family == cfg.family) {
            die("QUELLMAR_FAULT_DENY", deny);
        }
    }

    const char* report = getenv("QUELLMAR_FAULT_REPORT");
    if (report != NULL && *report != '\0') {
        cfg.report_fd =
            (int)syscall(SYS_openat, AT_FDCWD, report, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (cfg.report_fd < 0) {
            die("QUELLMAR_FAULT_REPORT", report);
        }
    }
    const char* log = getenv("QUELLMAR_FAULT_LOG");
    if (log != NULL && *log != '\0') {
        cfg.log_fd = (int)syscall(SYS_openat, AT_FDCWD, log,
                                  O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
        if (cfg.log_fd < 0) {
            die("QUELLMAR_FAULT_LOG", log);
        }
    }
    const char* fstype = getenv("QUELLMAR_FAULT_FSTYPE");
    if (fstype != NULL && *fstype != '\0') {
        if (strcmp(fstype, "msdos") == 0) {
            cfg.fstype = 0x4d44; /* MSDOS_SUPER_MAGIC: vfat and msdos */
        } else {
            char* end = NULL;
            errno = 0;
            cfg.fstype = strtol(fstype, &end, 0);
            if (*end != '\0' || errno != 0) {
                die("QUELLMAR_FAULT_FSTYPE", fstype);
            }
        }
        cfg.fstype_set = 1;
    }

    const char* hold = getenv("QUELLMAR_FAULT_HOLD");
    if (hold != NULL && *hold != '\0' && strcmp(hold, "0") != 0 && strcmp(hold, "1") != 0) {
        die("QUELLMAR_FAULT_HOLD", hold);
    }
    atomic_store(&started, hold == NULL || strcmp(hold, "1") != 0);
    cfg.active = 1;
    write_report();
    atomic_store_explicit(&ready, 1, memory_order_release);
}

/* ---- opening ---------------------------------------------------------------------------- */

static int writes(int flags) {
    return (flags & O_ACCMODE) != O_RDONLY || (flags & (O_CREAT | O_TRUNC)) != 0 ||
           (flags & O_TMPFILE) == O_TMPFILE;
}

static int needs_mode(int flags) {
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

/* Starts an open of `path` (relative to `dirfd`) with `flags`. */
static void start_open(struct call* c, int dirfd, const char* path, int flags) {
    c->family = -1;
    c->b[0] = '\0';
    if (active() && path_matches(dirfd, path, c->a)) {
        take(c, writes(flags) ? F_OPEN : F_OPENREAD, 0);
    }
}

#define DEFINE_OPEN(name)                                                                                    \
    int name(const char* path, int flags, ...) {                                                             \
        mode_t mode = 0;                                                                                     \
        if (needs_mode(flags)) {                                                                             \
            va_list ap;                                                                                      \
            va_start(ap, flags);                                                                             \
            mode = va_arg(ap, mode_t);                                                                       \
            va_end(ap);                                                                                      \
        }                                                                                                    \
        REAL(name);                                                                                          \
        struct call c;                                                                                       \
        start_open(&c, AT_FDCWD, path, flags);                                                               \
        if (c.family >= 0 && c.action != PASS) {                                                             \
            return (int)fail(&c);                                                                            \
        }                                                                                                    \
        return (int)finish(&c, real_##name(path, flags, mode));                                              \
    }

#define DEFINE_OPENAT(name)                                                                                  \
    int name(int dirfd, const char* path, int flags, ...) {                                                  \
        mode_t mode = 0;                                                                                     \
        if (needs_mode(flags)) {                                                                             \
            va_list ap;                                                                                      \
            va_start(ap, flags);                                                                             \
            mode = va_arg(ap, mode_t);                                                                       \
            va_end(ap);                                                                                      \
        }                                                                                                    \
        REAL(name);                                                                                          \
        struct call c;                                                                                       \
        start_open(&c, dirfd, path, flags);                                                                  \
        if (c.family >= 0 && c.action != PASS) {                                                             \
            return (int)fail(&c);                                                                            \
        }                                                                                                    \
        return (int)finish(&c, real_##name(dirfd, path, flags, mode));                                       \
    }

DEFINE_OPEN(open)
DEFINE_OPEN(open64)
DEFINE_OPENAT(openat)
DEFINE_OPENAT(openat64)

#define DEFINE_OPEN_2(name)                                                                                  \
    int name(const char* path, int flags) {                                                                  \
        REAL(name);                                                                                          \
        struct call c;                                                                                       \
        start_open(&c, AT_FDCWD, path, flags);                                                               \
        if (c.family >= 0 && c.action != PASS) {                                                             \
            return (int)fail(&c);                                                                            \
        }                                                                                                    \
        return (int)finish(&c, real_##name(path, flags));                                                    \
    }

#define DEFINE_OPENAT_2(name)                                                                                \
    int name(int dirfd, const char* path, int flags) {                                                       \
        REAL(name);                                                                                          \
        struct call c;                                                                                       \
        start_open(&c, dirfd, path, flags);                                                                  \
        if (c.family >= 0 && c.action != PASS) {                                                             \
            return (int)fail(&c);                                                                            \
        }                                                                                                    \
        return (int)finish(&c, real_##name(dirfd, path, flags));                                             \
    }

int __open_2(const char* path, int flags);
int __open64_2(const char* path, int flags);
int __openat_2(int dirfd, const char* path, int flags);
int __openat64_2(int dirfd, const char* path, int flags);
DEFINE_OPEN_2(__open_2)
DEFINE_OPEN_2(__open64_2)
DEFINE_OPENAT_2(__openat_2)
DEFINE_OPENAT_2(__openat64_2)

#define DEFINE_CREAT(name)                                                                                   \
    int name(const char* path, mode_t mode) {                                                                \
        REAL(name);                                                                                          \
        struct call c;                                                                                       \
        start_open(&c, AT_FDCWD, path, O_WRONLY | O_CREAT | O_TRUNC);                                        \
        if (c.family >= 0 && c.action != PASS) {                                                             \
            return (int)fail(&c);                                                                            \
        }                                                                                                    \
        return (int)finish(&c, real_##name(path, mode));                                                     \
    }

DEFINE_CREAT(creat)
DEFINE_CREAT(creat64)

#define DEFINE_FOPEN(name)                                                                                   \
    FILE* name(const char* path, const char* mode) {                                                         \
        REAL(name);                                                                                          \
        const int writing = mode != NULL && (mode[0] != 'r' || strchr(mode, '+') != NULL);                   \
        struct call c;                                                                                       \
        start_open(&c, AT_FDCWD, path, writing ? O_WRONLY : O_RDONLY);                                       \
        if (c.family >= 0 && c.action != PASS) {                                                             \
            fail(&c);                                                                                        \
            return NULL;                                                                                     \
        }                                                                                                    \
        FILE* const stream = real_##name(path, mode);                                                        \
        finish(&c, stream != NULL ? 0 : -1);                                                                 \
        return stream;                                                                                       \
    }

DEFINE_FOPEN(fopen)
DEFINE_FOPEN(fopen64)

/* The template's name is only known once the call has filled it in; it is logged as it is then. */
#define DEFINE_MKSTEMP(name, params, args)                                                                   \
    int name params {                                                                                        \
        REAL(name);                                                                                          \
        struct call c;                                                                                       \
        start_open(&c, AT_FDCWD, tmpl, O_RDWR | O_CREAT | O_EXCL);                                           \
        if (c.family >= 0 && c.action != PASS) {                                                             \
            return (int)fail(&c);                                                                            \
        }                                                                                                    \
        const int fd = real_##name args;                                                                     \
        if (c.family >= 0 && fd >= 0) {                                                                      \
            (void)fd_matches(fd, c.a);                                                                       \
        }                                                                                                    \
        return (int)finish(&c, fd);                                                                          \
    }

DEFINE_MKSTEMP(mkstemp, (char* tmpl), (tmpl))
DEFINE_MKSTEMP(mkstemp64, (char* tmpl), (tmpl))
DEFINE_MKSTEMP(mkostemp, (char* tmpl, int flags), (tmpl, flags))
DEFINE_MKSTEMP(mkostemp64, (char* tmpl, int flags), (tmpl, flags))
DEFINE_MKSTEMP(mkstemps, (char* tmpl, int suffixlen), (tmpl, suffixlen))
DEFINE_MKSTEMP(mkstemps64, (char* tmpl, int suffixlen), (tmpl, suffixlen))
DEFINE_MKSTEMP(mkostemps, (char* tmpl, int suffixlen, int flags), (tmpl, suffixlen, flags))
DEFINE_MKSTEMP(mkostemps64, (char* tmpl, int suffixlen, int flags), (tmpl, suffixlen, flags))

/* ---- moving bytes ----------------------------------------------------------------------- */

/* Starts a call on descriptor `fd` that moves `*count` bytes. On SHORT, *count is what to move. */
static void start_io(struct call* c, int family, int fd, size_t* count) {
    c->family = -1;
    c->b[0] = '\0';
    if (active() && fd_matches(fd, c->a)) {
        take(c, family, *count >= 2);
        if (c->action == SHORT) {
            *count /= 2;
        }
    }
}

static size_t iov_total(const struct iovec* iov, int iovcnt) {
    size_t total = 0;
    for (int i = 0; i < iovcnt; ++i) {
        total += iov[i].iov_len;
    }
    return total;
}

/* Copies the first `limit` bytes' worth of `iov` into `out` (at most 64 entries). */
static int iov_cut(const struct iovec* iov, int iovcnt, size_t limit, struct iovec* out) {
    int n = 0;
    for (int i = 0; i < iovcnt && n < 64 && limit > 0; ++i) {
        out[n] = iov[i];
        if (out[n].iov_len > limit) {
            out[n].iov_len = limit;
        }
        limit -= out[n].iov_len;
        ++n;
    }
    return n;
}

#define IO_PROLOGUE(fam, fd, count)                                                                          \
    struct call c_;                                                                                          \
    size_t count_ = (count);                                                                                 \
    start_io(&c_, fam, fd, &count_);                                                                         \
    if (c_.family >= 0 && c_.action == FAIL) {                                                               \
        return fail(&c_);                                                                                    \
    }

#define DEFINE_RW(name, fam, bufdecl)                                                                        \
    ssize_t name(int fd, bufdecl buf, size_t count) {                                                        \
        REAL(name);                                                                                          \
        IO_PROLOGUE(fam, fd, count)                                                                          \
        return finish(&c_, corrupt(&c_, fd, real_##name(fd, buf, count_), -1, 0));                           \
    }

DEFINE_RW(read, F_READ, void*)
DEFINE_RW(write, F_WRITE, const void*)

#define DEFINE_PRW(name, fam, bufdecl, offtype)                                                              \
    ssize_t name(int fd, bufdecl buf, size_t count, offtype offset) {                                        \
        REAL(name);                                                                                          \
        IO_PROLOGUE(fam, fd, count)                                                                          \
        return finish(&c_, corrupt(&c_, fd, real_##name(fd, buf, count_, offset), offset, 0));               \
    }

DEFINE_PRW(pread, F_READ, void*, off_t)
DEFINE_PRW(pread64, F_READ, void*, off64_t)
DEFINE_PRW(pwrite, F_WRITE, const void*, off_t)
DEFINE_PRW(pwrite64, F_WRITE, const void*, off64_t)

ssize_t __read_chk(int fd, void* buf, size_t nbytes, size_t buflen);
ssize_t __read_chk(int fd, void* buf, size_t nbytes, size_t buflen) {
    REAL(__read_chk);
    IO_PROLOGUE(F_READ, fd, nbytes)
    return finish(&c_, real___read_chk(fd, buf, count_, buflen));
}

#define DEFINE_PREAD_CHK(name, offtype)                                                                      \
    ssize_t name(int fd, void* buf, size_t nbytes, offtype offset, size_t buflen);                           \
    ssize_t name(int fd, void* buf, size_t nbytes, offtype offset, size_t buflen) {                          \
        REAL(name);                                                                                          \
        IO_PROLOGUE(F_READ, fd, nbytes)                                                                      \
        return finish(&c_, real_##name(fd, buf, count_, offset, buflen));                                    \
    }

DEFINE_PREAD_CHK(__pread_chk, off_t)
DEFINE_PREAD_CHK(__pread64_chk, off64_t)

#ifndef RWF_APPEND
#define RWF_APPEND 0x10
#endif

/* Vectored calls: `extra` is the parameter list after iovcnt, `pass` its names; `start` is where a
 * positioned call writes (-1: at the descriptor's offset, as preadv2 and pwritev2 take it too),
 * `append` whether it appends instead. */
#define DEFINE_RWV(name, fam, extra, pass, start, append)                                                    \
    ssize_t name(int fd, const struct iovec* iov, int iovcnt extra) {                                        \
        REAL(name);                                                                                          \
        IO_PROLOGUE(fam, fd, iov_total(iov, iovcnt))                                                         \
        if (c_.family >= 0 && c_.action == SHORT) {                                                          \
            struct iovec cut[64];                                                                            \
            const int n = iov_cut(iov, iovcnt, count_, cut);                                                 \
            return finish(&c_, real_##name(fd, cut, n pass));                                                \
        }                                                                                                    \
        return finish(&c_, corrupt(&c_, fd, real_##name(fd, iov, iovcnt pass), start, append));              \
    }

#define COMMA ,
DEFINE_RWV(readv, F_READ, , , -1, 0)
DEFINE_RWV(writev, F_WRITE, , , -1, 0)
DEFINE_RWV(preadv, F_READ, COMMA off_t offset, COMMA offset, offset, 0)
DEFINE_RWV(preadv64, F_READ, COMMA off64_t offset, COMMA offset, offset, 0)
DEFINE_RWV(pwritev, F_WRITE, COMMA off_t offset, COMMA offset, offset, 0)
DEFINE_RWV(pwritev64, F_WRITE, COMMA off64_t offset, COMMA offset, offset, 0)
DEFINE_RWV(preadv2, F_READ, COMMA off_t offset COMMA int flags, COMMA offset COMMA flags, offset, 0)
DEFINE_RWV(preadv64v2, F_READ, COMMA off64_t offset COMMA int flags, COMMA offset COMMA flags, offset, 0)
DEFINE_RWV(pwritev2, F_WRITE, COMMA off_t offset COMMA int flags, COMMA offset COMMA flags, offset,
           (flags & RWF_APPEND) != 0)
DEFINE_RWV(pwritev64v2, F_WRITE, COMMA off64_t offset COMMA int flags, COMMA offset COMMA flags, offset,
           (flags & RWF_APPEND) != 0)

/* Calls between two descriptors count when either one lies under the directory; the log names
 * the input first, then the output. */
static void start_io2(struct call* c, int family, int fd_in, int fd_out, size_t* count) {
    c->family = -1;
    c->a[0] = '\0';
    c->b[0] = '\0';
    if (!active()) {
        return;
    }
    const int in = fd_matches(fd_in, c->a);
    const int out = fd_matches(fd_out, c->b);
    if (in || out) {
        if (!in) {
            fd_path(fd_in, c->a, sizeof c->a);
        }
        if (!out) {
            fd_path(fd_out, c->b, sizeof c->b);
        }
        take(c, family, *count >= 2);
        if (c->action == SHORT) {
            *count /= 2;
        }
    }
}

ssize_t copy_file_range(int fd_in, off64_t* off_in, int fd_out, off64_t* off_out, size_t len,
                        unsigned int flags) {
    REAL(copy_file_range);
    struct call c;
    start_io2(&c, F_COPY_FILE_RANGE, fd_in, fd_out, &len);
    if (c.family >= 0 && c.action == FAIL) {
        return fail(&c);
    }
    const ssize_t moved = real_copy_file_range(fd_in, off_in, fd_out, off_out, len, flags);
    /* The output offset has moved past what was copied, whichever offset it was. */
    return finish(&c, corrupt(&c, fd_out, moved, off_out != NULL && moved > 0 ? *off_out - moved : -1, 0));
}

#define DEFINE_SENDFILE(name, offtype)                                                                       \
    ssize_t name(int out_fd, int in_fd, offtype* offset, size_t count) {                                     \
        REAL(name);                                                                                          \
        struct call c;                                                                                       \
        start_io2(&c, F_SENDFILE, in_fd, out_fd, &count);                                                    \
        if (c.family >= 0 && c.action == FAIL) {                                                             \
            return fail(&c);                                                                                 \
        }                                                                                                    \
        return finish(&c, real_##name(out_fd, in_fd, offset, count));                                        \
    }

DEFINE_SENDFILE(sendfile, off_t)
DEFINE_SENDFILE(sendfile64, off64_t)

/* One side of a splice is a pipe, which never lies under the directory: the call matches by its
 * file side, and the log names the pipe as the system does ("pipe:[N]"). */
ssize_t splice(int fd_in, off64_t* off_in, int fd_out, off64_t* off_out, size_t len, unsigned int flags) {
    REAL(splice);
    struct call c;
    start_io2(&c, F_SPLICE, fd_in, fd_out, &len);
    if (c.family >= 0 && c.action == FAIL) {
        return fail(&c);
    }
    /* Bytes spliced into a pipe are stored nowhere yet: such a call goes through uncorrupted (and
     * is not counted as injected); the splice that takes them out into a file is the write. */
    struct stat out_st;
    if (c.family >= 0 && c.action == CORRUPT && fstat(fd_out, &out_st) == 0 && S_ISFIFO(out_st.st_mode)) {
        c.action = PASS;
    }
    const ssize_t moved = real_splice(fd_in, off_in, fd_out, off_out, len, flags);
    return finish(&c, corrupt(&c, fd_out, moved, off_out != NULL && moved > 0 ? *off_out - moved : -1, 0));
}

/* ---- descriptors: flush, close, truncate ------------------------------------------------ */

/* Starts a call on descriptor `fd` that moves no bytes. */
static void start_fd(struct call* c, int family, int fd) {
    c->family = -1;
    c->b[0] = '\0';
    if (active() && fd_matches(fd, c->a)) {
        take(c, family, 0);
    }
}

#define DEFINE_FD_CALL(name, fam)                                                                            \
    int name(int fd) {                                                                                       \
        REAL(name);                                                                                          \
        struct call c;                                                                                       \
        start_fd(&c, fam, fd);                                                                               \
        if (c.family >= 0 && c.action != PASS) {                                                             \
            return (int)fail(&c);                                                                            \
        }                                                                                                    \
        return (int)finish(&c, real_##name(fd));                                                             \
    }

DEFINE_FD_CALL(fsync, F_FSYNC)
DEFINE_FD_CALL(fdatasync, F_FSYNC)

int close(int fd) {
    REAL(close);
    struct call c;
    start_fd(&c, F_CLOSE, fd);
    if (c.family >= 0 && c.action != PASS) {
        /* Linux releases the descriptor whatever close() reports; a failed close does the same. */
        real_close(fd);
        return (int)fail(&c);
    }
    return (int)finish(&c, real_close(fd));
}

#define DEFINE_FTRUNCATE(name, offtype)                                                                      \
    int name(int fd, offtype length) {                                                                       \
        REAL(name);                                                                                          \
        struct call c;                                                                                       \
        start_fd(&c, F_FTRUNCATE, fd);                                                                       \
        if (c.family >= 0 && c.action != PASS) {                                                             \
            return (int)fail(&c);                                                                            \
        }                                                                                                    \
        return (int)finish(&c, real_##name(fd, length));                                                     \
    }

DEFINE_FTRUNCATE(ftruncate, off_t)
DEFINE_FTRUNCATE(ftruncate64, off64_t)

/* ---- names: truncate, rename, link, unlink ---------------------------------------------- */

/* Starts a call on one or two paths (`b` may be NULL); it matches when either lies under the
 * directory. */
static void start_paths(struct call* c, int family, int dirfd_a, const char* a, int dirfd_b, const char* b) {
    c->family = -1;
    c->a[0] = '\0';
    c->b[0] = '\0';
    if (!active()) {
        return;
    }
    const int in_a = path_matches(dirfd_a, a, c->a);
    const int in_b = b != NULL && path_matches(dirfd_b, b, c->b);
    if (in_a || in_b) {
        /* A path outside the directory is logged as given. */
        if (!in_a) {
            copy_path(c->a, a != NULL ? a : "");
        }
        if (!in_b && b != NULL) {
            copy_path(c->b, b);
        }
        take(c, family, 0);
    }
}

#define DEFINE_TRUNCATE(name, offtype)                                                                       \
    int name(const char* path, offtype length) {                                                             \
        REAL(name);                                                                                          \
        struct call c;                                                                                       \
        start_paths(&c, F_FTRUNCATE, AT_FDCWD, path, AT_FDCWD, NULL);                                        \
        if (c.family >= 0 && c.action != PASS) {                                                             \
            return (int)fail(&c);                                                                            \
        }                                                                                                    \
        return (int)finish(&c, real_##name(path, length));                                                   \
    }

DEFINE_TRUNCATE(truncate, off_t)
DEFINE_TRUNCATE(truncate64, off64_t)

/* The calls on names, `params` and `args` their parameter and argument lists, `a` and `b` the
 * directory descriptor and path of each name (`b` NULL for one name). */
#define DEFINE_NAME_CALL(name, fam, params, args, dirfd_a, a, dirfd_b, b)                                    \
    int name params {                                                                                        \
        REAL(name);                                                                                          \
        struct call c;                                                                                       \
        start_paths(&c, fam, dirfd_a, a, dirfd_b, b);                                                        \
        if (c.family >= 0 && c.action != PASS) {                                                             \
            return (int)fail(&c);                                                                            \
        }                                                                                                    \
        return (int)finish(&c, real_##name args);                                                            \
    }

DEFINE_NAME_CALL(rename, F_RENAME, (const char* from, const char* to), (from, to), AT_FDCWD, from, AT_FDCWD,
                 to)
DEFINE_NAME_CALL(renameat, F_RENAME, (int fromfd, const char* from, int tofd, const char* to),
                 (fromfd, from, tofd, to), fromfd, from, tofd, to)
DEFINE_NAME_CALL(renameat2, F_RENAMEAT2,
                 (int fromfd, const char* from, int tofd, const char* to, unsigned int flags),
                 (fromfd, from, tofd, to, flags), fromfd, from, tofd, to)
DEFINE_NAME_CALL(link, F_LINK, (const char* from, const char* to), (from, to), AT_FDCWD, from, AT_FDCWD, to)
DEFINE_NAME_CALL(linkat, F_LINK, (int fromfd, const char* from, int tofd, const char* to, int flags),
                 (fromfd, from, tofd, to, flags), fromfd, from, tofd, to)
DEFINE_NAME_CALL(unlink, F_UNLINK, (const char* path), (path), AT_FDCWD, path, AT_FDCWD, NULL)
DEFINE_NAME_CALL(unlinkat, F_UNLINK, (int dirfd, const char* path, int flags), (dirfd, path, flags), dirfd,
                 path, AT_FDCWD, NULL)
DEFINE_NAME_CALL(remove, F_UNLINK, (const char* path), (path), AT_FDCWD, path, AT_FDCWD, NULL)

/* ---- the file system's type ---------------------------------------------------------------- */

/* Reports QUELLMAR_FAULT_FSTYPE as the type of the file system of a matching path or descriptor. */
#define DEFINE_STATFS(name, type)                                                                            \
    int name(const char* path, struct type* buf) {                                                           \
        REAL(name);                                                                                          \
        const int r = real_##name(path, buf);                                                                \
        char matched[PATH_MAX];                                                                              \
        if (r == 0 && cfg.fstype_set && active() && path_matches(AT_FDCWD, path, matched)) {                 \
            buf->f_type = cfg.fstype;                                                                        \
        }                                                                                                    \
        return r;                                                                                            \
    }

#define DEFINE_FSTATFS(name, type)                                                                           \
    int name(int fd, struct type* buf) {                                                                     \
        REAL(name);                                                                                          \
        const int r = real_##name(fd, buf);                                                                  \
        char matched[PATH_MAX];                                                                              \
        if (r == 0 && cfg.fstype_set && active() && fd_matches(fd, matched)) {                               \
            buf->f_type = cfg.fstype;                                                                        \
        }                                                                                                    \
        return r;                                                                                            \
    }

DEFINE_STATFS(statfs, statfs)
DEFINE_STATFS(statfs64, statfs64)
DEFINE_FSTATFS(fstatfs, statfs)
DEFINE_FSTATFS(fstatfs64, statfs64)
