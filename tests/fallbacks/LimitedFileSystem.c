// See LimitedFileSystem.h. A definition in the program comes before the C library's for every call that the
// program's own code makes.
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

// Takes the place of the C library's open, link, rename and sync calls, fails the ones the
// switches rule out with the errno set here, and hands the rest to the kernel. It goes through
// syscall because calling the library function by name would land back in these definitions. The
// switches are process-wide and atomic, since any thread may read them mid-test; all start at
// zero, meaning no limit, delay or hook.
static atomic_int noNameless, noNoReplace, noLinks, renameDelay;
static void (*_Atomic syncHook)(int, void*);
static void* _Atomic syncContext;

void qiroLimitFileSystem(int noNamelessFiles, int noNoReplaceRename, int noHardLinks, int renameDelayMicros) {
    atomic_store(&noNameless, noNamelessFiles);
    atomic_store(&noNoReplace, noNoReplaceRename);
    atomic_store(&noLinks, noHardLinks);
    atomic_store(&renameDelay, renameDelayMicros);
}

void qiroOnFsync(void (*hook)(int, void*), void* context) {
    // Context first, so an fsync that sees a new hook also finds its context.
    atomic_store(&syncContext, context);
    atomic_store(&syncHook, hook);
}

static int openAt(int dir, const char* path, int flags, va_list args) {
    mode_t mode = 0;
    // The caller passes a mode only with these flags; reading one otherwise is undefined.
    // O_TMPFILE contains the O_DIRECTORY bit, so the whole mask is compared, or plain directory
    // opens would match.
    if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) mode = va_arg(args, mode_t);
    if (atomic_load(&noNameless) && (flags & O_TMPFILE) == O_TMPFILE) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return (int)syscall(SYS_openat, dir, path, flags, mode);
}

int openat(int dir, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const int fd = openAt(dir, path, flags, args);
    va_end(args);
    return fd;
}

int openat64(int dir, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const int fd = openAt(dir, path, flags, args);
    va_end(args);
    return fd;
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned int flags) {
    // Refuses every flag, not just no-replace; flags of 0 still pass.
    if (flags != 0 && atomic_load(&noNoReplace)) {
        errno = EINVAL;
        return -1;
    }
    return (int)syscall(SYS_renameat2, fromDir, from, toDir, to, flags);
}

int linkat(int fromDir, const char* from, int toDir, const char* to, int flags) {
    if (atomic_load(&noLinks)) {
        errno = EPERM;
        return -1;
    }
    return (int)syscall(SYS_linkat, fromDir, from, toDir, to, flags);
}

static void renameWait(void) {
    const int micros = atomic_load(&renameDelay);
    if (micros <= 0) return;
    // 1500000 becomes 1 s and 500000000 ns, as nanosleep rejects a full second of nanoseconds.
    struct timespec wait = {micros / 1000000, (long)(micros % 1000000) * 1000L};
    nanosleep(&wait, NULL);
}

int renameat(int fromDir, const char* from, int toDir, const char* to) {
    renameWait();
    return (int)syscall(SYS_renameat2, fromDir, from, toDir, to, 0);
}

int rename(const char* from, const char* to) {
    renameWait();
    return (int)syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, 0);
}

int fsync(int fd) {
    void (*hook)(int, void*) = atomic_load(&syncHook);
    // Runs in the calling thread before the sync, so a hook that kills the process prevents it.
    if (hook) hook(fd, atomic_load(&syncContext));
    return (int)syscall(SYS_fsync, fd);
}
