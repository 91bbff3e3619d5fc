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
 *                          cannot be short and fails with ENOSPC instead)
 *   QUELLMAR_FAULT_STICKY  "1": every later call of the family fails too (with the errno, or
 *                          ENOSPC after a short write), as on a disk that stays full
 *   QUELLMAR_FAULT_DENY    "family:ERRNO": every matching call of another family fails with ERRNO
 *                          and does not take part in the count, e.g. "copy_file_range:EXDEV" to
 *                          run a program as on a file system that cannot copy in the kernel
 *   QUELLMAR_FAULT_REPORT  a file that the library keeps up to date after every matching call:
 *                          the line "injected K" (faults injected so far, the denied calls not
 *                          included), then one line "family COUNT" per family with the matching
 *                          calls so far. It is rewritten in place, so it survives a crash.
 *                          One process per report: a child that inherits the settings (a fork,
 *                          or a program it starts) counts on its own and writes the same file.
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
 *   fsync            fsync, fdatasync
 *   close            close (the descriptor is released even when close fails, as on Linux)
 *   ftruncate        ftruncate, ftruncate64, truncate, truncate64
 *   rename           rename, renameat
 *   renameat2        renameat2
 *   link             link, linkat
 *   unlink           unlink, unlinkat, remove
 * A failing call does nothing but report its error, except close (see above). Calls the C
 * runtime makes inside itself (fwrite flushing a stream, fclose) bypass any preloaded library
 * and are not seen.
 *
 * Invalid settings end the process at start with status 125 and a message on stderr, so that a
 * mistyped test fails loudly instead of running without faults. */
#define _GNU_SOURCE
#undef _FORTIFY_SOURCE

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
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
#include <unistd.h>

enum Family {
    F_OPEN,
    F_OPENREAD,
    F_READ,
    F_WRITE,
    F_COPY_FILE_RANGE,
    F_SENDFILE,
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
    "open",      "openread", "read",      "write", "copy_file_range", "sendfile", "fsync", "close",
    "ftruncate", "rename",   "renameat2", "link",  "unlink",
};

/* What happens to one call. */
enum Action { PASS, FAIL, SHORT };

static struct {
    int active;
    char dir[PATH_MAX];
    size_t dir_len;
    int family; /* -1: count only */
    unsigned long n;
    int err; /* 0 with short_mode */
    int short_mode;
    int sticky;
    int deny_family; /* -1: none */
    int deny_err;
    int report_fd;
} cfg = {.family = -1, .deny_family = -1, .report_fd = -1};

static atomic_int ready;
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

static int under_dir(const char* path) {
    char norm[2 * PATH_MAX + 2];
    normalise(path, norm, sizeof norm);
    return strncmp(norm, cfg.dir, cfg.dir_len) == 0 &&
           (norm[cfg.dir_len] == '/' || norm[cfg.dir_len] == '\0');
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

static int fd_matches(int fd) {
    if (fd < 0) {
        return 0;
    }
    char path[PATH_MAX + 1];
    return fd_path(fd, path, sizeof path) && under_dir(path);
}

static int path_matches(int dirfd, const char* path) {
    if (path == NULL) {
        return 0;
    }
    if (path[0] == '/') {
        return under_dir(path);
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
        return under_dir(full); /* AT_EMPTY_PATH: the descriptor itself */
    }
    snprintf(full + len, sizeof full - len, "/%s", path);
    return under_dir(full);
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
    if (action != PASS && family != cfg.deny_family) {
        atomic_fetch_add(&injected, 1);
    }
    write_report();
    return action;
}

static int active(void) {
    return atomic_load_explicit(&ready, memory_order_acquire) && cfg.active;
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
        cfg.family = family_of(func);
        if (cfg.family < 0) {
            die("QUELLMAR_FAULT_FUNC", func);
        }
        const char* n = getenv("QUELLMAR_FAULT_N");
        char* end = NULL;
        cfg.n = n != NULL ? strtoul(n, &end, 10) : 0;
        if (n == NULL || end == n || *end != '\0' || cfg.n == 0) {
            die("QUELLMAR_FAULT_N", n);
        }
        const char* e = getenv("QUELLMAR_FAULT_ERRNO");
        if (e == NULL || *e == '\0') {
            e = "EIO";
        }
        if (strcmp(e, "short") == 0) {
            /* Only calls that move bytes can move fewer. */
            if (cfg.family != F_READ && cfg.family != F_WRITE && cfg.family != F_COPY_FILE_RANGE &&
                cfg.family != F_SENDFILE) {
                die("QUELLMAR_FAULT_ERRNO for this family", e);
            }
            cfg.short_mode = 1;
        } else if ((cfg.err = parse_errno(e)) == 0) {
            die("QUELLMAR_FAULT_ERRNO", e);
        }
        const char* sticky = getenv("QUELLMAR_FAULT_STICKY");
        cfg.sticky = sticky != NULL && strcmp(sticky, "1") == 0;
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

/* Decides an open of `path` (relative to `dirfd`) with `flags`; -1 with errno set to fail it. */
static int check_open(int dirfd, const char* path, int flags) {
    int err = 0;
    if (active() && path_matches(dirfd, path) &&
        decide(writes(flags) ? F_OPEN : F_OPENREAD, 0, &err) != PASS) {
        errno = err;
        return -1;
    }
    return 0;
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
        if (check_open(AT_FDCWD, path, flags) != 0) {                                                        \
            return -1;                                                                                       \
        }                                                                                                    \
        return real_##name(path, flags, mode);                                                               \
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
        if (check_open(dirfd, path, flags) != 0) {                                                           \
            return -1;                                                                                       \
        }                                                                                                    \
        return real_##name(dirfd, path, flags, mode);                                                        \
    }

DEFINE_OPEN(open)
DEFINE_OPEN(open64)
DEFINE_OPENAT(openat)
DEFINE_OPENAT(openat64)

#define DEFINE_OPEN_2(name)                                                                                  \
    int name(const char* path, int flags) {                                                                  \
        REAL(name);                                                                                          \
        if (check_open(AT_FDCWD, path, flags) != 0) {                                                        \
            return -1;                                                                                       \
        }                                                                                                    \
        return real_##name(path, flags);                                                                     \
    }

#define DEFINE_OPENAT_2(name)                                                                                \
    int name(int dirfd, const char* path, int flags) {                                                       \
        REAL(name);                                                                                          \
        if (check_open(dirfd, path, flags) != 0) {                                                           \
            return -1;                                                                                       \
        }                                                                                                    \
        return real_##name(dirfd, path, flags);                                                              \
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
        if (check_open(AT_FDCWD, path, O_WRONLY | O_CREAT | O_TRUNC) != 0) {                                 \
            return -1;                                                                                       \
        }                                                                                                    \
        return real_##name(path, mode);                                                                      \
    }

DEFINE_CREAT(creat)
DEFINE_CREAT(creat64)

#define DEFINE_FOPEN(name)                                                                                   \
    FILE* name(const char* path, const char* mode) {                                                         \
        REAL(name);                                                                                          \
        const int writing = mode != NULL && (mode[0] != 'r' || strchr(mode, '+') != NULL);                   \
        if (check_open(AT_FDCWD, path, writing ? O_WRONLY : O_RDONLY) != 0) {                                \
            return NULL;                                                                                     \
        }                                                                                                    \
        return real_##name(path, mode);                                                                      \
    }

DEFINE_FOPEN(fopen)
DEFINE_FOPEN(fopen64)

#define DEFINE_MKSTEMP(name, params, args)                                                                   \
    int name params {                                                                                        \
        REAL(name);                                                                                          \
        if (check_open(AT_FDCWD, tmpl, O_RDWR | O_CREAT | O_EXCL) != 0) {                                    \
            return -1;                                                                                       \
        }                                                                                                    \
        return real_##name args;                                                                             \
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

/* Decides a call on descriptor `fd` that moves `count` bytes. On SHORT, *count is what to move. */
static enum Action check_io(int family, int fd, size_t* count, int* err) {
    if (!active() || !fd_matches(fd)) {
        return PASS;
    }
    const enum Action action = decide(family, *count >= 2, err);
    if (action == SHORT) {
        *count /= 2;
    }
    return action;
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

#define IO_PROLOGUE(family, fd, count)                                                                       \
    int err_ = 0;                                                                                            \
    size_t count_ = (count);                                                                                 \
    const enum Action action_ = check_io(family, fd, &count_, &err_);                                        \
    if (action_ == FAIL) {                                                                                   \
        errno = err_;                                                                                        \
        return -1;                                                                                           \
    }

#define DEFINE_RW(name, family, bufdecl)                                                                     \
    ssize_t name(int fd, bufdecl buf, size_t count) {                                                        \
        REAL(name);                                                                                          \
        IO_PROLOGUE(family, fd, count)                                                                       \
        return real_##name(fd, buf, count_);                                                                 \
    }

DEFINE_RW(read, F_READ, void*)
DEFINE_RW(write, F_WRITE, const void*)

#define DEFINE_PRW(name, family, bufdecl, offtype)                                                           \
    ssize_t name(int fd, bufdecl buf, size_t count, offtype offset) {                                        \
        REAL(name);                                                                                          \
        IO_PROLOGUE(family, fd, count)                                                                       \
        return real_##name(fd, buf, count_, offset);                                                         \
    }

DEFINE_PRW(pread, F_READ, void*, off_t)
DEFINE_PRW(pread64, F_READ, void*, off64_t)
DEFINE_PRW(pwrite, F_WRITE, const void*, off_t)
DEFINE_PRW(pwrite64, F_WRITE, const void*, off64_t)

ssize_t __read_chk(int fd, void* buf, size_t nbytes, size_t buflen);
ssize_t __read_chk(int fd, void* buf, size_t nbytes, size_t buflen) {
    REAL(__read_chk);
    IO_PROLOGUE(F_READ, fd, nbytes)
    return real___read_chk(fd, buf, count_, buflen);
}

#define DEFINE_PREAD_CHK(name, offtype)                                                                      \
    ssize_t name(int fd, void* buf, size_t nbytes, offtype offset, size_t buflen);                           \
    ssize_t name(int fd, void* buf, size_t nbytes, offtype offset, size_t buflen) {                          \
        REAL(name);                                                                                          \
        IO_PROLOGUE(F_READ, fd, nbytes)                                                                      \
        return real_##name(fd, buf, count_, offset, buflen);                                                 \
    }

DEFINE_PREAD_CHK(__pread_chk, off_t)
DEFINE_PREAD_CHK(__pread64_chk, off64_t)

/* Vectored calls: `extra` is the parameter list after iovcnt, `pass` its names. */
#define DEFINE_RWV(name, family, extra, pass)                                                                \
    ssize_t name(int fd, const struct iovec* iov, int iovcnt extra) {                                        \
        REAL(name);                                                                                          \
        IO_PROLOGUE(family, fd, iov_total(iov, iovcnt))                                                      \
        if (action_ == SHORT) {                                                                              \
            struct iovec cut[64];                                                                            \
            const int n = iov_cut(iov, iovcnt, count_, cut);                                                 \
            return real_##name(fd, cut, n pass);                                                             \
        }                                                                                                    \
        return real_##name(fd, iov, iovcnt pass);                                                            \
    }

#define COMMA ,
DEFINE_RWV(readv, F_READ, , )
DEFINE_RWV(writev, F_WRITE, , )
DEFINE_RWV(preadv, F_READ, COMMA off_t offset, COMMA offset)
DEFINE_RWV(preadv64, F_READ, COMMA off64_t offset, COMMA offset)
DEFINE_RWV(pwritev, F_WRITE, COMMA off_t offset, COMMA offset)
DEFINE_RWV(pwritev64, F_WRITE, COMMA off64_t offset, COMMA offset)
DEFINE_RWV(preadv2, F_READ, COMMA off_t offset COMMA int flags, COMMA offset COMMA flags)
DEFINE_RWV(preadv64v2, F_READ, COMMA off64_t offset COMMA int flags, COMMA offset COMMA flags)
DEFINE_RWV(pwritev2, F_WRITE, COMMA off_t offset COMMA int flags, COMMA offset COMMA flags)
DEFINE_RWV(pwritev64v2, F_WRITE, COMMA off64_t offset COMMA int flags, COMMA offset COMMA flags)

/* Calls between two descriptors count when either one lies under the directory. */
static enum Action check_io2(int family, int fd_a, int fd_b, size_t* count, int* err) {
    if (!active() || !(fd_matches(fd_a) || fd_matches(fd_b))) {
        return PASS;
    }
    const enum Action action = decide(family, *count >= 2, err);
    if (action == SHORT) {
        *count /= 2;
    }
    return action;
}

ssize_t copy_file_range(int fd_in, off64_t* off_in, int fd_out, off64_t* off_out, size_t len,
                        unsigned int flags) {
    REAL(copy_file_range);
    int err = 0;
    if (check_io2(F_COPY_FILE_RANGE, fd_in, fd_out, &len, &err) == FAIL) {
        errno = err;
        return -1;
    }
    return real_copy_file_range(fd_in, off_in, fd_out, off_out, len, flags);
}

#define DEFINE_SENDFILE(name, offtype)                                                                       \
    ssize_t name(int out_fd, int in_fd, offtype* offset, size_t count) {                                     \
        REAL(name);                                                                                          \
        int err = 0;                                                                                         \
        if (check_io2(F_SENDFILE, out_fd, in_fd, &count, &err) == FAIL) {                                    \
            errno = err;                                                                                     \
            return -1;                                                                                       \
        }                                                                                                    \
        return real_##name(out_fd, in_fd, offset, count);                                                    \
    }

DEFINE_SENDFILE(sendfile, off_t)
DEFINE_SENDFILE(sendfile64, off64_t)

/* ---- descriptors: flush, close, truncate ------------------------------------------------ */

/* Decides a call on descriptor `fd` that moves no bytes; -1 with errno set to fail it. */
static int check_fd(int family, int fd) {
    int err = 0;
    if (active() && fd_matches(fd) && decide(family, 0, &err) != PASS) {
        errno = err;
        return -1;
    }
    return 0;
}

#define DEFINE_FD_CALL(name, family)                                                                         \
    int name(int fd) {                                                                                       \
        REAL(name);                                                                                          \
        if (check_fd(family, fd) != 0) {                                                                     \
            return -1;                                                                                       \
        }                                                                                                    \
        return real_##name(fd);                                                                              \
    }

DEFINE_FD_CALL(fsync, F_FSYNC)
DEFINE_FD_CALL(fdatasync, F_FSYNC)

int close(int fd) {
    REAL(close);
    if (check_fd(F_CLOSE, fd) != 0) {
        /* Linux releases the descriptor whatever close() reports; a failed close does the same. */
        const int err = errno;
        real_close(fd);
        errno = err;
        return -1;
    }
    return real_close(fd);
}

#define DEFINE_FTRUNCATE(name, offtype)                                                                      \
    int name(int fd, offtype length) {                                                                       \
        REAL(name);                                                                                          \
        if (check_fd(F_FTRUNCATE, fd) != 0) {                                                                \
            return -1;                                                                                       \
        }                                                                                                    \
        return real_##name(fd, length);                                                                      \
    }

DEFINE_FTRUNCATE(ftruncate, off_t)
DEFINE_FTRUNCATE(ftruncate64, off64_t)

/* ---- names: truncate, rename, link, unlink ---------------------------------------------- */

/* Decides a call on one or two paths (`b` may be NULL); -1 with errno set to fail it. */
static int check_paths(int family, int dirfd_a, const char* a, int dirfd_b, const char* b) {
    int err = 0;
    if (active() && (path_matches(dirfd_a, a) || (b != NULL && path_matches(dirfd_b, b))) &&
        decide(family, 0, &err) != PASS) {
        errno = err;
        return -1;
    }
    return 0;
}

#define DEFINE_TRUNCATE(name, offtype)                                                                       \
    int name(const char* path, offtype length) {                                                             \
        REAL(name);                                                                                          \
        if (check_paths(F_FTRUNCATE, AT_FDCWD, path, AT_FDCWD, NULL) != 0) {                                 \
            return -1;                                                                                       \
        }                                                                                                    \
        return real_##name(path, length);                                                                    \
    }

DEFINE_TRUNCATE(truncate, off_t)
DEFINE_TRUNCATE(truncate64, off64_t)

int rename(const char* from, const char* to) {
    REAL(rename);
    if (check_paths(F_RENAME, AT_FDCWD, from, AT_FDCWD, to) != 0) {
        return -1;
    }
    return real_rename(from, to);
}

int renameat(int fromfd, const char* from, int tofd, const char* to) {
    REAL(renameat);
    if (check_paths(F_RENAME, fromfd, from, tofd, to) != 0) {
        return -1;
    }
    return real_renameat(fromfd, from, tofd, to);
}

int renameat2(int fromfd, const char* from, int tofd, const char* to, unsigned int flags) {
    REAL(renameat2);
    if (check_paths(F_RENAMEAT2, fromfd, from, tofd, to) != 0) {
        return -1;
    }
    return real_renameat2(fromfd, from, tofd, to, flags);
}

int link(const char* from, const char* to) {
    REAL(link);
    if (check_paths(F_LINK, AT_FDCWD, from, AT_FDCWD, to) != 0) {
        return -1;
    }
    return real_link(from, to);
}

int linkat(int fromfd, const char* from, int tofd, const char* to, int flags) {
    REAL(linkat);
    if (check_paths(F_LINK, fromfd, from, tofd, to) != 0) {
        return -1;
    }
    return real_linkat(fromfd, from, tofd, to, flags);
}

int unlink(const char* path) {
    REAL(unlink);
    if (check_paths(F_UNLINK, AT_FDCWD, path, AT_FDCWD, NULL) != 0) {
        return -1;
    }
    return real_unlink(path);
}

int unlinkat(int dirfd, const char* path, int flags) {
    REAL(unlinkat);
    if (check_paths(F_UNLINK, dirfd, path, AT_FDCWD, NULL) != 0) {
        return -1;
    }
    return real_unlinkat(dirfd, path, flags);
}

int remove(const char* path) {
    REAL(remove);
    if (check_paths(F_UNLINK, AT_FDCWD, path, AT_FDCWD, NULL) != 0) {
        return -1;
    }
    return real_remove(path);
}
