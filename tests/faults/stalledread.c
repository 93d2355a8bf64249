/* A file on a network home whose server has stalled, put before a program
 * with LD_PRELOAD: opening or reading the file STALLED_FILE names waits for
 * ever, as it does in the kernel for such a server, beyond the reach of any
 * signal the program could handle. Everything else goes through. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

/* Compares device and inode numbers rather than names, so the stalled file is recognised through a
   symbolic link, a hard link or a descriptor. The caller passes in the details of the file it is
   about to touch. */
static int sameFile(const struct stat *info)
{
    /* The variable and the file it names are looked up afresh on each call, so nothing is
       remembered between calls and a replaced file counts from the next one. */
    const char *path = getenv("STALLED_FILE");
    struct stat stalled;
    /* The order matters: stat needs a path, and stalled holds values only once stat has succeeded.
       An unset variable or a file that cannot be examined gives 0, and the call goes through. */
    return path && stat(path, &stalled) == 0 && stalled.st_dev == info->st_dev && stalled.st_ino == info->st_ino;
}

/* Returns only if path is not the stalled file. A null path or one that stat cannot resolve also
   returns, leaving the real function to report the error. */
static void waitIfStalledPath(const char *path)
{
    struct stat info;
    /* sleep returns early once a signal handler has run, so the endless loop is what puts the
       caller back to waiting. */
    if (path && stat(path, &info) == 0 && sameFile(&info))
        for (;;)
            sleep(1000);
}

/* The same wait for calls that carry a descriptor. It needs no path, so it also catches a file
   that was opened before STALLED_FILE named it. A bad descriptor makes fstat fail and is left to
   the real call. */
static void waitIfStalledFd(int fd)
{
    struct stat info;
    if (fstat(fd, &info) == 0 && sameFile(&info))
        for (;;)
            sleep(1000);
}

/* The next definition of `name` after this library's. */
static void *next(const char *name) { return dlsym(RTLD_NEXT, name); }

/* Each expansion defines a function that takes the place of the library's own and keeps its own
   static pointer to the real one, filled on the first call. The pointer is written through a void
   ** because ISO C defines no conversion from an object pointer to a function pointer. When flags
   has none of the O_CREAT or O_TMPFILE bits, the optional argument stays unread and 0 is passed
   on. */
#define OPEN_LIKE(function)                                                                        \
    int function(const char *path, int flags, ...)                                                 \
    {                                                                                              \
        static int (*real)(const char *, int, ...);                                                \
        if (!real)                                                                                 \
            *(void **)&real = next(#function);                                                     \
        waitIfStalledPath(path);                                                                   \
        va_list rest;                                                                              \
        va_start(rest, flags);                                                                     \
        mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? (mode_t)va_arg(rest, int) : 0;             \
        va_end(rest);                                                                              \
        return real(path, flags, mode);                                                            \
    }
/* The 64 names are separate symbols, which programs built for large files may call, so each needs
   a wrapper of its own. */
OPEN_LIKE(open)
OPEN_LIKE(open64)

#define OPENAT_LIKE(function)                                                                      \
    int function(int folder, const char *path, int flags, ...)                                     \
    {                                                                                              \
        static int (*real)(int, const char *, int, ...);                                           \
        if (!real)                                                                                 \
            *(void **)&real = next(#function);                                                     \
        waitIfStalledPath(path);                                                                   \
        va_list rest;                                                                              \
        va_start(rest, flags);                                                                     \
        mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? (mode_t)va_arg(rest, int) : 0;             \
        va_end(rest);                                                                              \
        return real(folder, path, flags, mode);                                                    \
    }
OPENAT_LIKE(openat)
OPENAT_LIKE(openat64)

#define FOPEN_LIKE(function)                                                                       \
    FILE *function(const char *path, const char *mode)                                             \
    {                                                                                              \
        static FILE *(*real)(const char *, const char *);                                          \
        if (!real)                                                                                 \
            *(void **)&real = next(#function);                                                     \
        waitIfStalledPath(path);                                                                   \
        return real(path, mode);                                                                   \
    }
FOPEN_LIKE(fopen)
FOPEN_LIKE(fopen64)

ssize_t read(int fd, void *buffer, size_t size)
{
    /* The real function must be reached through this pointer: calling read by name here would
       enter this wrapper again without end. */
    static ssize_t (*real)(int, void *, size_t);
    if (!real)
        *(void **)&real = next("read");
    /* Checked on every read, not just at opening, so a descriptor obtained earlier stalls as well. */
    waitIfStalledFd(fd);
    return real(fd, buffer, size);
}

/* Positioned reads are entry points of their own and do not pass through the read wrapper above,
   so they repeat its check before handing on the offset unchanged. */
#define PREAD_LIKE(function)                                                                       \
    ssize_t function(int fd, void *buffer, size_t size, off_t offset)                              \
    {                                                                                              \
        static ssize_t (*real)(int, void *, size_t, off_t);                                        \
        if (!real)                                                                                 \
            *(void **)&real = next(#function);                                                     \
        waitIfStalledFd(fd);                                                                       \
        return real(fd, buffer, size, offset);                                                     \
    }
PREAD_LIKE(pread)
PREAD_LIKE(pread64)
