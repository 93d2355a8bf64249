#pragma once

// How many read system calls this process has made (syscr of /proc/self/io),
// or -1: tests count them to show that a cached or skipped read really made
// none. Each look costs exactly one read of its own, counted in the next look.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

inline long long readCallsOfThisProcess()
{
    const int fd = ::open("/proc/self/io", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    char text[512] = {};
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0)
        return -1;
    const char *line = std::strstr(text, "syscr: ");
    long long value = -1;
    return line && std::sscanf(line, "syscr: %lld", &value) == 1 ? value : -1;
}
