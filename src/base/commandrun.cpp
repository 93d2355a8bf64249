/*
 * Runs another program without a shell and collects what it prints, under a deadline. runCommand
 * makes two pipes, spawns the command in a process group of its own and closes its own copies of
 * the write ends. It then loops: wait briefly, drain what the pipes hold, ask whether the command
 * has ended. A command that ends is drained once more and its wait status decoded; one still
 * running at the deadline is killed with its group and then reaped. findInPath stands apart and
 * turns a bare name into a full path.
 */
#include "base/commandrun.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/systemerror.h"

extern char **environ;

namespace {

constexpr std::size_t kMaxKept = 1u << 20;
// How often a command that has closed neither stream is asked whether it
// ended: a helper it started may hold them open after it is gone.
constexpr int kExitCheckMs = 20;

// Owns one file descriptor, with -1 for none. It cannot be copied, since two owners would close
// the same number twice, and the second close could hit a descriptor opened in between.
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return fd_; }
    void reset(int fd = -1)
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

// Both ends are close-on-exec, so the command inherits neither under its original number; it sees
// only the copies made by dup2.
struct Pipe {
    Descriptor read, write;
    bool open(std::string &error)
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            error = lastSystemErrorText();
            return false;
        }
        read.reset(fds[0]);
        write.reset(fds[1]);
        // Read without waiting once the command has ended.
        ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK);
        return true;
    }
};

// Destroyed only when the init call succeeded, so ok() has to be asked before get() is used.
// SpawnAttributes follows the same pattern.
class SpawnActions {
public:
    SpawnActions() { ok_ = posix_spawn_file_actions_init(&actions_) == 0; }
    ~SpawnActions()
    {
        if (ok_)
            posix_spawn_file_actions_destroy(&actions_);
    }
    SpawnActions(const SpawnActions &) = delete;
    SpawnActions &operator=(const SpawnActions &) = delete;
    bool ok() const { return ok_; }
    posix_spawn_file_actions_t *get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
    bool ok_ = false;
};

class SpawnAttributes {
public:
    SpawnAttributes() { ok_ = posix_spawnattr_init(&attributes_) == 0; }
    ~SpawnAttributes()
    {
        if (ok_)
            posix_spawnattr_destroy(&attributes_);
    }
    SpawnAttributes(const SpawnAttributes &) = delete;
    SpawnAttributes &operator=(const SpawnAttributes &) = delete;
    bool ok() const { return ok_; }
    posix_spawnattr_t *get() { return &attributes_; }

private:
    posix_spawnattr_t attributes_;
    bool ok_ = false;
};

// Reads what is there; false once the stream has ended (or failed).
bool drain(int fd, std::string &kept)
{
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            // Bytes past the limit are still read but dropped, because a full pipe would block the
            // command. With 1,048,000 bytes kept, room is 576, so a read of 8192 appends 576 and
            // later reads append nothing.
            const std::size_t room = kMaxKept - std::min(kMaxKept, kept.size());
            kept.append(buffer, std::min(room, static_cast<std::size_t>(n)));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        // A read of 0 means that no process holds the write end any more; other errors end the
        // stream the same way.
        return false;
    }
}

void setStatus(CommandRun &run, int status)
{
    if (WIFEXITED(status)) {
        run.status = CommandRun::Status::Exited;
        run.exitCode = WEXITSTATUS(status);
    } else {
        run.status = CommandRun::Status::Signalled;
        run.exitCode = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }
}

// With WNOHANG, waitpid gives 0 while the command still runs and this returns false at once; with
// options 0 it blocks until the command has ended.
bool reaped(pid_t pid, int &status, int options)
{
    for (;;) {
        const pid_t result = ::waitpid(pid, &status, options);
        if (result == pid)
            return true;
        if (result < 0 && errno == EINTR)
            continue;
        // Reaped by someone else (SIGCHLD ignored): it has ended, how is
        // not known; the caller reads back what it did anyway.
        if (result < 0 && errno == ECHILD) {
            // A status of 0 decodes as a normal exit, so setStatus reports Exited with code 0.
            status = 0;
            return true;
        }
        return false;
    }
}

}  // namespace

CommandRun runCommand(const std::filesystem::path &program, const std::vector<std::string> &arguments,
                      std::chrono::milliseconds timeout)
{
    using Clock = std::chrono::steady_clock;
    // Taken before anything else, so the time spent on checks and on spawning counts too. The
    // steady clock does not jump when the system time is set.
    const Clock::time_point deadline = Clock::now() + timeout;
    CommandRun run;
    // posix_spawn tells a missing program only where it can wait for the
    // exec (not where it is a plain fork): asked first, it is told alike.
    if (::access(program.c_str(), X_OK) != 0) {
        run.error = lastSystemErrorText();
        return run;
    }

    Pipe output, errors;
    if (!output.open(run.error) || !errors.open(run.error))
        return run;
    SpawnActions actions;
    SpawnAttributes attributes;
    if (!actions.ok() || !attributes.ok()) {
        run.error = "out of memory";
        return run;
    }
    // A command that reads its standard input meets the end of file at once instead of waiting on
    // the caller's terminal.
    posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // The copies made by dup2 do not carry close-on-exec, so they survive the exec while the
    // pipe's own descriptors close.
    posix_spawn_file_actions_adddup2(actions.get(), output.write.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(actions.get(), errors.write.get(), STDERR_FILENO);

    // A group of its own, so that the deadline ends whatever it started;
    // the signals the caller blocks or handles are not the command's.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int signal : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD, SIGALRM, SIGUSR1, SIGUSR2})
        sigaddset(&defaults, signal);
    posix_spawnattr_setflags(attributes.get(),
                             POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // Group 0 means a new group whose number is the command's own pid; the kill(-pid) at the
    // deadline relies on it.
    posix_spawnattr_setpgroup(attributes.get(), 0);
    posix_spawnattr_setsigmask(attributes.get(), &none);
    posix_spawnattr_setsigdefault(attributes.get(), &defaults);

    std::string name = program.filename().string();
    // argv needs writable char pointers, so the arguments are copied. The copy is complete before
    // any pointer into it is taken, and it outlives the spawn call.
    std::vector<std::string> owned = arguments;
    std::vector<char *> argv;
    argv.push_back(name.data());
    for (std::string &argument : owned)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, program.c_str(), actions.get(), attributes.get(), argv.data(), environ);
    if (spawned != 0) {
        run.error = systemErrorText(static_cast<unsigned long>(spawned));
        return run;
    }
    // While this process holds a write end, the read end never reports the end of the stream, so
    // both go as soon as the command has its copies.
    output.write.reset();
    errors.write.reset();

    int status = 0;
    bool ended = false;
    bool outputOpen = true, errorsOpen = true;
    while (!ended) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            break;
        pollfd fds[2];
        nfds_t count = 0;
        if (outputOpen)
            fds[count++] = {output.read.get(), POLLIN, 0};
        if (errorsOpen)
            fds[count++] = {errors.read.get(), POLLIN, 0};
        // The shorter of the time left and the check interval: 3000 ms left gives a wait of 20,
        // and 7 ms left gives 7.
        const int wait = static_cast<int>(std::min<long long>(left.count(), kExitCheckMs));
        if (count > 0) {
            if (::poll(fds, count, wait) < 0 && errno != EINTR)
                break;
        } else {
            // With both streams closed there is nothing to poll, and the command is probably about
            // to end, so the sleep is at most 2 ms.
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min(wait, 2)));
        }
        if (outputOpen)
            outputOpen = drain(output.read.get(), run.output);
        if (errorsOpen)
            errorsOpen = drain(errors.read.get(), run.errors);
        ended = reaped(pid, status, WNOHANG);
    }
    if (!ended) {
        // A negative pid signals the whole group; if that fails, the command alone is signalled.
        if (::kill(-pid, SIGKILL) != 0)
            ::kill(pid, SIGKILL);
        // Waits without WNOHANG, so that the killed command does not stay behind as a zombie.
        reaped(pid, status, 0);
        run.status = CommandRun::Status::TimedOut;
        return run;
    }
    // What it wrote before it ended is all in the pipes now.
    if (outputOpen)
        drain(output.read.get(), run.output);
    if (errorsOpen)
        drain(errors.read.get(), run.errors);
    setStatus(run, status);
    return run;
}

std::filesystem::path findInPath(const std::string &name)
{
    const char *variable = std::getenv("PATH");
    const std::string path = variable ? variable : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    // For "/usr/bin:/bin", 13 characters long, start goes 0, 9, 14: the last entry has no colon,
    // so its end is the string's length and the next start lies past it.
    while (start <= path.size()) {
        std::size_t end = path.find(':', start);
        if (end == std::string::npos)
            end = path.size();
        const std::string folder = path.substr(start, end - start);
        start = end + 1;
        if (folder.empty() || folder[0] != '/')
            continue;
        const std::filesystem::path candidate = std::filesystem::path(folder) / name;
        struct stat status;
        // Folders usually carry execute permission as well, so access alone would accept a folder
        // of that name. stat follows links, so a link to a program counts.
        if (::stat(candidate.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}
