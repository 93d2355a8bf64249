#pragma once

#include <string>
#include <string_view>

// What gamvexctl prints on standard output. A script reads it, so a lost
// write (a full disk, a closed descriptor) must not pass for success: the
// first failure is remembered and finish() reports it.
class StandardOutput {
public:
    void write(std::string_view text);
    void line(std::string_view text);  // `text` and a newline
    // A line that must be seen now (a resident command's news), flushed.
    void lineNow(std::string_view text);

    // Flushes; when anything could not be written, says so on stderr and
    // turns a successful `status` into ExitCode::OutputFailed (a failed one
    // keeps its own status). The status to exit with.
    int finish(int status);

private:
    int firstError_ = 0;  // errno of the first failed write
};

// A line on stderr, as is. Nothing is checked: there is nowhere left to
// report a failure to.
void printError(std::string_view text);

// "gamvexctl: TEXT" on stderr; returns `code` so callers can return it.
int fail(int code, std::string_view text);

