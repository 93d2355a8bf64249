/*
 * Checks picture sizes and has a separate helper program draw the ramp. drawPicture finds the
 * helper, encodes the ramp as a snapshot and calls runHelper, which exists once for Windows and
 * once for POSIX. Both versions fill a pipe with the snapshot, close the writing end, start the
 * helper with the reading end as its standard input, and wait for it. The helper's exit status is
 * passed on as it is, while a failure to start or await it becomes FileError.
 */
#include "cli/picture.h"

#include <charconv>
#include <string>
#include <system_error>

#include "cli/exitcodes.h"
#include "cli/output.h"
#include "base/text.h"
#include "cli/usage.h"
#include "ramp/rampfile.h"
#include "base/systemerror.h"

#ifdef _WIN32
#include <windows.h>
#else
#include "base/moduleload.h"

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;
#endif

namespace {

constexpr int kMinSide = 16;
constexpr int kMaxSide = 16384;

#ifdef _WIN32
constexpr const char *kHelperName = "gamvex-plot.exe";
#else
constexpr const char *kHelperName = "gamvex-plot";
#endif

// Up to five decimal digits, the whole text.
std::optional<int> parseSide(std::string_view text)
{
    // Five digits are enough for 16384 and cannot overflow an int, so the conversion below needs
    // no check of its own. Leading zeros count: "00640" is 640, "000640" is refused.
    if (text.empty() || text.size() > 5)
        return std::nullopt;
    for (char c : text)
        if (c < '0' || c > '9')
            return std::nullopt;
    int side = 0;
    std::from_chars(text.data(), text.data() + text.size(), side);
    if (side < kMinSide || side > kMaxSide)
        return std::nullopt;
    return side;
}

// Empty, with `why`, when it cannot be known: never the working folder.
std::filesystem::path ownFolder(std::string &why)
{
#ifdef _WIN32
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            why = "cannot find the program's own folder: " + systemErrorText(GetLastError());
            return {};
        }
        // A path that does not fit is cut and the returned length equals the buffer size, so only
        // a smaller length is a whole path. Otherwise the buffer doubles and the call is repeated.
        if (length < buffer.size())
            return std::filesystem::path(buffer.substr(0, length)).parent_path();
        buffer.resize(buffer.size() * 2);
    }
#else
    return std::filesystem::path(ownProgramFolder(why));
#endif
}

bool isProgram(const std::filesystem::path &path)
{
    // With an error_code, a path that cannot be examined counts as "no program" instead of
    // throwing, and the search goes on to the next candidate.
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error))
        return false;
#ifdef _WIN32
    return true;
#else
    return ::access(path.c_str(), X_OK) == 0;
#endif
}

// Beside gamvexctl (the build tree; Windows, where both sit in one folder),
// else in the installed helper folder, found from gamvexctl's own folder so
// that a relocated installation works. Empty when neither has it, or
// gamvexctl's folder is unknown; `why` then says so.
std::filesystem::path findHelper(std::string &why)
{
    const std::filesystem::path folder = ownFolder(why);
    if (folder.empty())
        return {};
    // The order matters: a helper beside gamvexctl wins over the installed one. The second path is
    // normalised by its text alone, which also keeps ".." out of the message below.
    const std::filesystem::path candidates[] = {
        folder / kHelperName,
        (folder / GAMVEX_HELPER_DIR_FROM_BIN / kHelperName).lexically_normal(),
    };
    for (const std::filesystem::path &candidate : candidates)
        if (isProgram(candidate))
            return candidate;
    why = "its helper " + std::string(kHelperName) + " is missing (looked for " + pathInText(candidates[0]) + " and " +
          pathInText(candidates[1]) + ")";
    return {};
}

#ifdef _WIN32

// Owns one handle, with null for none. Copying is deleted because two owners would close the same
// handle twice. reset() may be called early; the destructor then finds nothing to close.
class Handle {
public:
    explicit Handle(HANDLE handle = nullptr) : handle_(handle) {}
    ~Handle() { reset(); }
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
    HANDLE get() const { return handle_; }
    void reset()
    {
        if (handle_)
            CloseHandle(handle_);
        handle_ = nullptr;
    }

private:
    HANDLE handle_;
};

// One argument as CommandLineToArgvW (and the C runtime) splits it back.
std::wstring quotedArgument(const std::wstring &argument)
{
    // An empty argument needs quotes as well, or it would vanish from the command line.
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos)
        return argument;
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are special only before a quote. There they are doubled and one more escapes
        // the quote: one backslash and a quote become three backslashes and a quote. Before any
        // other character they stay as they are, so C:\my dir keeps its single one.
        quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(2 * backslashes, L'\\');
    return quoted + L'"';
}

int runHelper(const std::filesystem::path &helper, const std::filesystem::path &output, PictureSize size,
              const unsigned char (&snapshot)[kRampFileSize])
{
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE readHandle = nullptr, writeHandle = nullptr;
    if (!CreatePipe(&readHandle, &writeHandle, &inheritable, 2 * kRampFileSize))
        return fail(ExitCode::FileError, "cannot draw the picture: " + lastSystemErrorText());
    Handle readEnd(readHandle), writeEnd(writeHandle);
    // Both ends were created inheritable. If the helper inherited the writing end, its own copy
    // would keep the pipe open and it would never see the end of its input.
    SetHandleInformation(writeEnd.get(), HANDLE_FLAG_INHERIT, 0);
    // The snapshot fits in the pipe: written before the helper starts, it
    // never waits for a reader.
    DWORD written = 0;
    if (!WriteFile(writeEnd.get(), snapshot, kRampFileSize, &written, nullptr) || written != kRampFileSize)
        return fail(ExitCode::FileError, "cannot draw the picture: " + lastSystemErrorText());
    // Closing the only writing end marks the end of the snapshot for the reader.
    writeEnd.reset();

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = readEnd.get();
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    // The program's path comes first, as argument 0. The string is not const because
    // CreateProcessW may modify the buffer it is given.
    std::wstring commandLine = quotedArgument(helper.native()) + L' ' + quotedArgument(output.native()) + L' ' +
                               std::to_wstring(size.width) + L' ' + std::to_wstring(size.height);
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(helper.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &started))
        return fail(ExitCode::FileError,
                    "cannot draw the picture: cannot run " + pathInText(helper) + ": " + lastSystemErrorText());
    Handle process(started.hProcess), thread(started.hThread);
    readEnd.reset();
    DWORD status = 0;
    if (WaitForSingleObject(process.get(), INFINITE) != WAIT_OBJECT_0 || !GetExitCodeProcess(process.get(), &status))
        return fail(ExitCode::FileError, "cannot draw the picture: " + lastSystemErrorText());
    return static_cast<int>(status);
}

#else

// Owns one file descriptor. The empty value is -1, since 0 is a valid descriptor; copying is
// deleted so that none is closed twice.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return fd_; }
    void reset()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

// Pairs the init and destroy calls of the spawn actions, so every return from runHelper after
// their construction releases them.
class SpawnActions {
public:
    SpawnActions() { posix_spawn_file_actions_init(&actions_); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
    SpawnActions(const SpawnActions &) = delete;
    SpawnActions &operator=(const SpawnActions &) = delete;
    posix_spawn_file_actions_t *get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

int runHelper(const std::filesystem::path &helper, const std::filesystem::path &output, PictureSize size,
              const unsigned char (&snapshot)[kRampFileSize])
{
    int ends[2];
    // Close-on-exec keeps both pipe ends out of the helper; the duplicate made on its standard
    // input does not carry the flag and stays open.
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return fail(ExitCode::FileError, "cannot draw the picture: " + lastSystemErrorText());
    Descriptor readEnd(ends[0]), writeEnd(ends[1]);
    // The snapshot fits in the pipe: written before the helper starts, it
    // never waits for a reader and cannot meet a closed pipe.
    std::size_t written = 0;
    while (written < sizeof snapshot) {
        // A write may take part of the data or be interrupted by a signal, so the loop resumes at
        // `written` until the whole snapshot is in the pipe.
        const ssize_t n = ::write(writeEnd.get(), snapshot + written, sizeof snapshot - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return fail(ExitCode::FileError, "cannot draw the picture: " + lastSystemErrorText());
        written += static_cast<std::size_t>(n);
    }
    writeEnd.reset();

    SpawnActions actions;
    posix_spawn_file_actions_adddup2(actions.get(), readEnd.get(), STDIN_FILENO);
    // The argument array wants pointers to mutable characters, so the texts live in local strings
    // that outlast the spawn call.
    std::string program = helper.native(), picture = output.native();
    std::string width = std::to_string(size.width), height = std::to_string(size.height);
    char *arguments[] = {program.data(), picture.data(), width.data(), height.data(), nullptr};
    pid_t child = 0;
    // posix_spawn returns its error number instead of setting errno, which is why the message
    // below uses `error`.
    const int error = posix_spawn(&child, program.c_str(), actions.get(), nullptr, arguments, environ);
    readEnd.reset();
    if (error != 0)
        return fail(ExitCode::FileError,
                    "cannot draw the picture: cannot run " + pathInText(helper) + ": " + systemErrorText(error));
    int status = 0;
    // A signal can interrupt the wait; giving up then would lose the helper's status and leave it
    // unreaped.
    while (::waitpid(child, &status, 0) < 0)
        if (errno != EINTR)
            return fail(ExitCode::FileError, "cannot draw the picture: " + lastSystemErrorText());
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    // A helper killed by a signal has no exit status to pass on, and may have had no chance to
    // print a message, so one is printed here.
    return fail(ExitCode::FileError, pathInText(output) + ": cannot write: the picture helper was stopped by signal " +
                                         std::to_string(WTERMSIG(status)));
}

#endif

}  // namespace

std::optional<PictureSize> parsePictureSize(std::string_view text)
{
    // Splits at the first "x". In "640x480x2" the height would be "480x2", which parseSide
    // refuses, as it does the empty width of "x480".
    const std::size_t x = text.find_first_of("xX");
    if (x == std::string_view::npos)
        return std::nullopt;
    const std::optional<int> width = parseSide(text.substr(0, x));
    const std::optional<int> height = parseSide(text.substr(x + 1));
    if (!width || !height)
        return std::nullopt;
    return PictureSize{*width, *height};
}

std::optional<PictureSize> pictureSizeOption(const char *command, const Options &options, int &exitCode)
{
    // Without --size the defaults of PictureSize apply, 640x480. `exitCode` is left alone unless
    // the size is bad.
    if (!options.size)
        return PictureSize{};
    std::optional<PictureSize> size = parsePictureSize(*options.size);
    if (!size)
        exitCode = usageError(command, "bad size '" + *options.size + "' (expected WxH, each " +
                                           std::to_string(kMinSide) + " to " + std::to_string(kMaxSide) + ")");
    return size;
}

int drawPicture(const GammaRamp &ramp, const std::filesystem::path &output, PictureSize size)
{
    std::string why;
    const std::filesystem::path helper = findHelper(why);
    if (helper.empty())
        return fail(ExitCode::FileError, "cannot draw the picture: " + why);
    unsigned char snapshot[kRampFileSize];
    encodeRampFile(ramp, snapshot);
    return runHelper(helper, output, size, snapshot);
}
