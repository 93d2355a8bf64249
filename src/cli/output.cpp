/*
 * Writes standard output and standard error through C stdio. Failures on standard output collect
 * in firstError_ until finish() flushes and turns them into a message and a status, so finish()
 * belongs after the last write.
 */
#include "cli/output.h"

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "cli/exitcodes.h"

void StandardOutput::write(std::string_view text)
{
    if (text.empty())
        return;
    // Cleared so that an old errno is not blamed; where the failed call sets none, EIO stands in,
    // because 0 means "no error".
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() && firstError_ == 0)
        firstError_ = errno != 0 ? errno : EIO;
}

void StandardOutput::line(std::string_view text)
{
    write(text);
    write("\n");
}

void StandardOutput::lineNow(std::string_view text)
{
    line(text);
    errno = 0;
    if (std::fflush(stdout) != 0 && firstError_ == 0)
        firstError_ = errno != 0 ? errno : EIO;
}

int StandardOutput::finish(int status)
{
    errno = 0;
    if (std::fflush(stdout) != 0 && firstError_ == 0)
        firstError_ = errno != 0 ? errno : EIO;
    // Catches a failure on the stream that no call here noticed.
    if (firstError_ == 0 && std::ferror(stdout))
        firstError_ = EIO;
    if (firstError_ == 0)
        return status;
    fail(ExitCode::OutputFailed,
         "cannot write to standard output: " + std::generic_category().message(firstError_));
    return status == ExitCode::Ok ? ExitCode::OutputFailed : status;
}

void printError(std::string_view text)
{
    std::string line(text);
    line += '\n';
    std::fputs(line.c_str(), stderr);
}

int fail(int code, std::string_view text)
{
    printError("gamvexctl: " + std::string(text));
    return code;
}

