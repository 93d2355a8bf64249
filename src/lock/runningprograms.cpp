#include "lock/runningprograms.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <string_view>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#include <tlhelp32.h>
#else
#include <cerrno>
#include <climits>
#include <cstring>
#include <unordered_map>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#endif

#include "base/text.h"

namespace {

// The names worth looking for: trimmed, without blanks and repeats, in the
// list's order.
std::vector<std::string> wantedNames(std::span<const std::string> listed)
{
    std::vector<std::string> names;
    for (const std::string &entry : listed) {
        const std::string_view name = trimmed(entry);
        if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end())
            names.emplace_back(name);
    }
    return names;
}

// What a walk over the process table has found so far.
class Findings {
public:
    explicit Findings(std::vector<std::string> wanted)
        : wanted_(std::move(wanted)), found_(wanted_.size(), false), left_(wanted_.size())
    {
    }

    bool complete() const { return left_ == 0; }
    std::size_t size() const { return wanted_.size(); }
    bool found(std::size_t index) const { return found_[index]; }
    const std::string &name(std::size_t index) const { return wanted_[index]; }

    void markFound(std::size_t index)
    {
        if (!found_[index]) {
            found_[index] = true;
            --left_;
        }
    }

    std::vector<std::string> running() const
    {
        std::vector<std::string> names;
        for (std::size_t index = 0; index < wanted_.size(); ++index)
            if (found_[index])
                names.push_back(wanted_[index]);
        return names;
    }

private:
    std::vector<std::string> wanted_;
    std::vector<bool> found_;
    std::size_t left_;
};

#ifdef _WIN32

class SnapshotHandle {
public:
    explicit SnapshotHandle(HANDLE handle) : handle_(handle) {}
    ~SnapshotHandle()
    {
        if (valid())
            CloseHandle(handle_);
    }
    SnapshotHandle(const SnapshotHandle &) = delete;
    SnapshotHandle &operator=(const SnapshotHandle &) = delete;

    bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

std::wstring widened(const std::string &text)
{
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (size <= 0)
        return {};
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    return wide;
}

// Ordinal comparison with case folded, as the file system compares names.
bool sameIgnoringCase(std::wstring_view a, std::wstring_view b)
{
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()),
                                TRUE) == CSTR_EQUAL;
}

bool namesExecutable(std::wstring_view listed, std::wstring_view executable)
{
    if (sameIgnoringCase(listed, executable))
        return true;
    constexpr std::wstring_view kExe = L".exe";
    return executable.size() > kExe.size() &&
           sameIgnoringCase(executable.substr(executable.size() - kExe.size()), kExe) &&
           sameIgnoringCase(listed, executable.substr(0, executable.size() - kExe.size()));
}

#else

// The kernel keeps this many bytes of a command name (TASK_COMM_LEN - 1).
constexpr std::size_t kCommandNameBytes = 15;

class FileDescriptor {
public:
    explicit FileDescriptor(int descriptor) : descriptor_(descriptor) {}
    ~FileDescriptor()
    {
        if (descriptor_ >= 0)
            ::close(descriptor_);
    }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;

    int get() const { return descriptor_; }

private:
    int descriptor_;
};

class DirectoryStream {
public:
    // Takes the descriptor over, also when it cannot be made a stream.
    explicit DirectoryStream(int descriptor) : stream_(descriptor >= 0 ? ::fdopendir(descriptor) : nullptr)
    {
        if (!stream_ && descriptor >= 0)
            ::close(descriptor);
    }
    ~DirectoryStream()
    {
        if (stream_)
            ::closedir(stream_);
    }
    DirectoryStream(const DirectoryStream &) = delete;
    DirectoryStream &operator=(const DirectoryStream &) = delete;

    DIR *get() const { return stream_; }

private:
    DIR *stream_;
};

// The start of a small file of the process table, or empty when it cannot be
// opened or read: the process has ended, or is not ours to look at. Nothing
// here waits: a table in a test folder may hold a pipe where a file belongs.
std::string_view readStart(int table, const char *relative, char *buffer, std::size_t size)
{
    const FileDescriptor file(::openat(table, relative, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (file.get() < 0)
        return {};
    ssize_t count;
    do
        count = ::read(file.get(), buffer, size);
    while (count < 0 && errno == EINTR);
    return count > 0 ? std::string_view(buffer, static_cast<std::size_t>(count)) : std::string_view();
}

std::string_view fileName(std::string_view path, std::string_view separators)
{
    const std::size_t separator = path.find_last_of(separators);
    return separator == std::string_view::npos ? path : path.substr(separator + 1);
}

// The file name of the process's executable, or empty when it cannot be read
// (a kernel thread has none; another user's process refuses it).
std::string_view executableName(int table, const char *relative, char (&buffer)[PATH_MAX])
{
    const ssize_t count = ::readlinkat(table, relative, buffer, sizeof buffer);
    if (count <= 0 || static_cast<std::size_t>(count) == sizeof buffer)
        return {};
    std::string_view target(buffer, static_cast<std::size_t>(count));
    // An executable replaced while it runs (an upgrade) reads "… (deleted)".
    constexpr std::string_view kDeleted = " (deleted)";
    if (target.ends_with(kDeleted))
        target.remove_suffix(kDeleted.size());
    return fileName(target, "/");
}

// The file name in the process's first argument. Wine programs show their
// Windows path there ("C:\Games\Long Game Name.exe").
std::string_view firstArgumentName(int table, const char *relative, char (&buffer)[PATH_MAX])
{
    const std::string_view arguments = readStart(table, relative, buffer, sizeof buffer);
    const std::size_t end = arguments.find('\0');
    if (end == std::string_view::npos)
        return {};  // a program that rewrote its arguments, or one longer than we read
    return fileName(arguments.substr(0, end), "/\\");
}

// The kernel cut `listed` down to `command` when starting the process.
bool cutDownTo(std::string_view command, std::string_view listed)
{
    return command.size() == kCommandNameBytes && listed.size() > kCommandNameBytes &&
           listed.starts_with(command);
}

bool isProcessNumber(const char *name)
{
    if (*name == '\0')
        return false;
    for (; *name; ++name)
        if (*name < '0' || *name > '9')
            return false;
    return true;
}

// "<number>/<file>" for one process, relative to the table.
class ProcessPath {
public:
    explicit ProcessPath(const char *number)
    {
        const std::size_t digits = std::strlen(number);
        valid_ = digits + sizeof "/cmdline" <= sizeof path_;
        if (!valid_)
            return;
        std::memcpy(path_, number, digits);
        path_[digits] = '/';
        leaf_ = path_ + digits + 1;
    }

    bool valid() const { return valid_; }

    const char *to(const char *file)
    {
        std::memcpy(leaf_, file, std::strlen(file) + 1);
        return path_;
    }

private:
    // Room for any process number a table can hold.
    char path_[64];
    char *leaf_ = path_;
    bool valid_ = false;
};

// What was last read of one process.
struct ProcessFacts {
    ino_t inode = 0;  // a new process under a reused number has a new one
    std::uint64_t firstSeen = 0;
    std::uint64_t lastSeen = 0;
    bool listed = false;  // it was a listed program at the last check
    bool argumentRead = false;
    std::string command;     // empty until it could be read
    std::string executable;  // empty when it cannot be read
    std::string argument;    // read only for a command name the kernel cut
};

// Reads the command name, and the executable's name when the command name is
// new: running another program renames the process, so an unchanged name
// means an unchanged executable.
void look(int table, ProcessPath &path, ProcessFacts &facts)
{
    char buffer[64];
    std::string_view command = readStart(table, path.to("comm"), buffer, sizeof buffer);
    if (command.ends_with('\n'))
        command.remove_suffix(1);
    if (command.empty() || command == facts.command)
        return;
    facts.command = command;
    char link[PATH_MAX];
    facts.executable = executableName(table, path.to("exe"), link);
    facts.argument.clear();
    facts.argumentRead = false;
}

// Marks the listed names this process is; true when it is one.
bool matchListed(int table, ProcessPath &path, ProcessFacts &facts, Findings &findings)
{
    bool listed = false;
    for (std::size_t index = 0; index < findings.size(); ++index) {
        const std::string &name = findings.name(index);
        bool match = name == facts.command || (!facts.executable.empty() && name == facts.executable);
        // Reading a process's arguments waits for its memory map, which a
        // process stuck in the kernel may hold: only a command name the
        // kernel cut is confirmed that way.
        if (!match && cutDownTo(facts.command, name)) {
            if (!facts.argumentRead) {
                char buffer[PATH_MAX];
                facts.argument = firstArgumentName(table, path.to("cmdline"), buffer);
                facts.argumentRead = true;
            }
            match = name == facts.argument;
        }
        if (match) {
            findings.markFound(index);
            listed = true;
        }
    }
    return listed;
}

#endif

}  // namespace

#ifdef _WIN32

struct RunningProgramsWatch::State {};

RunningProgramsWatch::RunningProgramsWatch() : state_(std::make_unique<State>()) {}

std::vector<std::string> RunningProgramsWatch::running(std::span<const std::string> listed)
{
    Findings findings(wantedNames(listed));
    if (findings.size() == 0)
        return {};
    std::vector<std::wstring> wideNames;
    wideNames.reserve(findings.size());
    for (std::size_t index = 0; index < findings.size(); ++index)
        wideNames.push_back(widened(findings.name(index)));

    const SnapshotHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot.valid())
        return {};
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more && !findings.complete();
         more = Process32NextW(snapshot.get(), &entry)) {
        const std::wstring_view executable(entry.szExeFile);
        for (std::size_t index = 0; index < findings.size(); ++index)
            if (!findings.found(index) && !wideNames[index].empty() && namesExecutable(wideNames[index], executable))
                findings.markFound(index);
    }
    return findings.running();
}

std::vector<std::string> runningListedPrograms(std::span<const std::string> listed)
{
    return RunningProgramsWatch().running(listed);
}

#else

struct RunningProgramsWatch::State {
    std::filesystem::path root;
    std::uint64_t checks = 0;
    std::unordered_map<unsigned long, ProcessFacts> processes;
};

RunningProgramsWatch::RunningProgramsWatch(std::filesystem::path procRoot) : state_(std::make_unique<State>())
{
    state_->root = std::move(procRoot);
}

std::vector<std::string> RunningProgramsWatch::running(std::span<const std::string> listed)
{
    Findings findings(wantedNames(listed));
    std::unordered_map<unsigned long, ProcessFacts> &processes = state_->processes;
    if (findings.size() == 0) {
        processes.clear();
        return {};
    }
    const DirectoryStream table(::open(state_->root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!table.get()) {
        processes.clear();
        return {};
    }
    const int tableDescriptor = ::dirfd(table.get());
    const std::uint64_t check = ++state_->checks;
    while (const dirent *entry = ::readdir(table.get())) {
        if (!isProcessNumber(entry->d_name))
            continue;
        unsigned long number = 0;
        const char *end = entry->d_name + std::strlen(entry->d_name);
        ProcessPath path(entry->d_name);
        if (std::from_chars(entry->d_name, end, number).ptr != end || !path.valid())
            continue;
        ProcessFacts &facts = processes[number];
        if (facts.lastSeen == 0 || facts.inode != entry->d_ino) {
            facts = ProcessFacts();
            facts.inode = entry->d_ino;
            facts.firstSeen = check;
        }
        facts.lastSeen = check;
        const bool due = facts.command.empty() || check - facts.firstSeen < kYoungChecks || facts.listed ||
                         (check + number) % kLookAgainEvery == 0;
        if (due)
            look(tableDescriptor, path, facts);
        facts.listed = matchListed(tableDescriptor, path, facts, findings);
    }
    std::erase_if(processes, [check](const auto &item) { return item.second.lastSeen != check; });
    return findings.running();
}

std::vector<std::string> runningListedPrograms(std::span<const std::string> listed)
{
    return RunningProgramsWatch().running(listed);
}

std::vector<std::string> runningListedPrograms(std::span<const std::string> listed,
                                               const std::filesystem::path &procRoot)
{
    return RunningProgramsWatch(procRoot).running(listed);
}

#endif

RunningProgramsWatch::~RunningProgramsWatch() = default;
RunningProgramsWatch::RunningProgramsWatch(RunningProgramsWatch &&) noexcept = default;
RunningProgramsWatch &RunningProgramsWatch::operator=(RunningProgramsWatch &&) noexcept = default;
