// What the lock's check for listed programs costs with many processes
// running. The bench starts those processes itself (copies of sleep, which
// end with it), so the figure does not depend on how busy the machine is.
// None of the listed names runs, so no check ends early. Two figures: the
// lock's check as it runs when a pass is about to write (a watch that reads
// again only part of the table; a pass with nothing to write makes none),
// and one look at the whole table (the first check, or the most a check
// ever does).
//
//   gamvex_pausebench [--processes=N] [Google Benchmark's flags]
//
// Run by scripts/bench.sh, which prints the figure in its table.

#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "lock/runningprograms.h"

namespace {

namespace fs = std::filesystem;

// A user's list: short names, Wine programs, one longer than the kernel
// keeps of a command name.
const std::vector<std::string> kListed = {"mpv", "vlc", "game.exe", "HorizonZeroDawn.exe",
                                          "retroarch-nightly"};

long processesInTable()
{
    long count = 0;
    std::error_code error;
    for (auto it = fs::directory_iterator("/proc", error); !error && it != fs::directory_iterator();
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        count += name.find_first_not_of("0123456789") == std::string::npos;
    }
    return count;
}

// Sleeping children that die with this process, however it ends.
class Sleepers {
public:
    explicit Sleepers(int count)
    {
        const pid_t parent = ::getpid();
        for (int i = 0; i < count; ++i) {
            const pid_t child = ::fork();
            if (child < 0) {
                std::perror("gamvex_pausebench: fork");
                break;
            }
            if (child == 0) {
                ::prctl(PR_SET_PDEATHSIG, SIGKILL);
                if (::getppid() != parent)
                    ::_exit(0);
                ::execlp("sleep", "sleep", "86400", static_cast<char *>(nullptr));
                ::_exit(127);
            }
            children_.push_back(child);
        }
        // Every child has become sleep before anything is measured.
        for (const pid_t child : children_) {
            const std::string comm = "/proc/" + std::to_string(child) + "/comm";
            for (int tries = 0; tries < 2000; ++tries) {
                std::ifstream file(comm);
                std::string name;
                file >> name;
                if (name == "sleep")
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    }
    ~Sleepers()
    {
        for (const pid_t child : children_)
            ::kill(child, SIGKILL);
        for (const pid_t child : children_)
            ::waitpid(child, nullptr, 0);
    }
    Sleepers(const Sleepers &) = delete;
    Sleepers &operator=(const Sleepers &) = delete;

    long started() const { return static_cast<long>(children_.size()); }

private:
    std::vector<pid_t> children_;
};

// `check` is one check; the table is the same at every one.
template <typename Check>
void pauseCheck(benchmark::State &state, long started, Check check)
{
    for (auto _ : state) {
        std::vector<std::string> running = check();
        benchmark::DoNotOptimize(running);
        if (!running.empty()) {
            state.SkipWithError(("a listed program runs here: " + running.front()).c_str());
            break;
        }
    }
    state.counters["processes"] = static_cast<double>(processesInTable());
    state.counters["started"] = static_cast<double>(started);
}

}  // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    int processes = 500;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument.rfind("--processes=", 0) == 0) {
            processes = std::atoi(argument.c_str() + 12);
        } else {
            std::fprintf(stderr,
                         "gamvex_pausebench: unknown argument %s\n"
                         "  besides Google Benchmark's own: --processes=N (sleeping processes to start)\n",
                         argv[i]);
            return 64;
        }
    }
    const Sleepers sleepers(processes);
    if (sleepers.started() < processes)
        return 1;
    // The lock's check: one watch asked again and again, measured once every
    // process is past the checks that follow a start.
    RunningProgramsWatch watch;
    for (std::uint64_t i = 0; i < RunningProgramsWatch::kYoungChecks + RunningProgramsWatch::kLookAgainEvery; ++i)
        watch.running(kListed);
    benchmark::RegisterBenchmark("pause_check/watch", [&](benchmark::State &state) {
        pauseCheck(state, sleepers.started(), [&] { return watch.running(kListed); });
    })->Unit(benchmark::kMicrosecond);
    // A first check, or one over a table that is all new: every process read.
    benchmark::RegisterBenchmark("pause_check/whole_table", [&](benchmark::State &state) {
        pauseCheck(state, sleepers.started(), [] { return runningListedPrograms(kListed); });
    })->Unit(benchmark::kMicrosecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
