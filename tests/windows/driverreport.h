#pragma once

#include <cstdio>
#include <string>

// The Windows drivers' report: one "ok" or "FAIL" line per check, flushed at
// once (Wine's output is read as it comes), and the count of failures for
// the exit status.
class Report {
public:
    bool check(bool ok, const std::string &what)
    {
        std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
        std::fflush(stdout);
        failures_ += ok ? 0 : 1;
        return ok;
    }
    static void note(const std::string &what)
    {
        std::printf("     %s\n", what.c_str());
        std::fflush(stdout);
    }
    int failures() const { return failures_; }

private:
    int failures_ = 0;
};
