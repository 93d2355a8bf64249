#pragma once

#include <csignal>
#include <cstring>
#include <unistd.h>

// Ends the test process with a message when a call that must return at once
// blocks instead (a named pipe opened for reading waits for a writer), so a
// regression fails the run rather than hanging it. Not a timing check: the
// limit is many times what any machine needs.
class HangGuard {
public:
    HangGuard(unsigned seconds, const char *what)
    {
        message() = what;
        previous_ = std::signal(SIGALRM, &HangGuard::expired);
        ::alarm(seconds);
    }
    ~HangGuard()
    {
        ::alarm(0);
        std::signal(SIGALRM, previous_);
    }
    HangGuard(const HangGuard &) = delete;
    HangGuard &operator=(const HangGuard &) = delete;

private:
    static const char *&message()
    {
        static const char *text = "";
        return text;
    }
    static void expired(int)
    {
        constexpr char kPrefix[] = "FAIL! hung: ";
        (void)!::write(STDERR_FILENO, kPrefix, sizeof kPrefix - 1);
        (void)!::write(STDERR_FILENO, message(), std::strlen(message()));
        (void)!::write(STDERR_FILENO, "\n", 1);
        ::_exit(1);
    }

    void (*previous_)(int) = nullptr;
};
