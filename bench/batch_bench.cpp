// The whole program fed from a file, as graders and scripts run it: speed, user CPU,
// write system calls and peak memory, each set against its target.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

constexpr int gases = 118;
constexpr int questions = 100'000;  // the last one is the 0 that ends the run
constexpr int lookUps = questions - 1;
constexpr int runs = 101;  // user CPU is sampled at clock ticks: many runs steady the median
constexpr int bigTable = 1'000'000;

struct Run {
    double wallSeconds;
    double userSeconds;
    long peakKiB;
};

// The answers to every prompt: the gases, then each question, then 0.
void writeInput(const std::string& path, int gasCount, const std::vector<int>& asked)
{
    std::ofstream file(path);
    file << gasCount << '\n';
    for (int code = 1; code <= gasCount; ++code) {
        // Names cycle through Gas0 to Gas999 (code 1000 gives Gas0 again), so none exceeds six
        // characters. Common std::string implementations hold that inside the object, which lets
        // the memory check count a name as sizeof(std::string).
        file << code << " Gas" << code % 1000 << '\n';
    }
    for (const int code : asked) {
        file << code << '\n';
    }
    file << "0\n";
    // A failed open leaves the stream failed and the writes above do nothing, so this one check
    // covers opening, writing and a full disk.
    if (!file.flush()) {
        throw std::runtime_error("cannot write " + path);
    }
}

// Starts `program` reading `inputPath`, its output going to /dev/null.
pid_t start(const std::string& program, const std::string& inputPath, bool traced)
{
    const pid_t pid = fork();
    if (pid == 0) {
        const int in = open(inputPath.c_str(), O_RDONLY);
        const int out = open("/dev/null", O_WRONLY);
        if (in < 0 || out < 0 || dup2(in, STDIN_FILENO) < 0 || dup2(out, STDOUT_FILENO) < 0) {
            // _exit leaves without flushing the stdio buffers copied from the parent, which could
            // print their text twice. The parent sees the failure as a non-zero status or, when
            // tracing, as a missing stop.
            _exit(126);
        }
        // With this set, a successful exec stops the child with SIGTRAP before the new program
        // runs, so the parent can set its options without missing a system call.
        if (traced && ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) {
            _exit(126);
        }
        execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    return pid;
}

void checkExit(int status, const std::string& program)
{
    // WEXITSTATUS has a meaning only after a normal exit, so WIFEXITED is tested first; a child
    // ended by a signal is refused too.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error(program + " did not end with status 0");
    }
}

Run runOnce(const std::string& program, const std::string& inputPath)
{
    timespec begin{}, end{};
    clock_gettime(CLOCK_MONOTONIC, &begin);
    const pid_t pid = start(program, inputPath, false);
    int status = 0;
    rusage usage{};
    // wait4 reaps this one child and gives its own resource use, where getrusage with
    // RUSAGE_CHILDREN would add in the CPU time of earlier runs.
    wait4(pid, &status, 0, &usage);
    clock_gettime(CLOCK_MONOTONIC, &end);
    checkExit(status, program);
    // The nanosecond difference may be negative and still comes out right: from 1.9 s to 2.1 s
    // gives 1 - 800,000,000 * 1e-9 = 0.2 s.
    return {static_cast<double>(end.tv_sec - begin.tv_sec) + (end.tv_nsec - begin.tv_nsec) * 1e-9,
            static_cast<double>(usage.ru_utime.tv_sec) + usage.ru_utime.tv_usec * 1e-6,
            usage.ru_maxrss};
}

// Counts the write system calls (write and writev) of one run, by tracing it.
long countWrites(const std::string& program, const std::string& inputPath)
{
    const pid_t pid = start(program, inputPath, true);
    int status = 0;
    waitpid(pid, &status, 0);  // stopped at its exec
    // PTRACE_O_TRACESYSGOOD marks system call stops with bit 0x80, which sets them apart from a
    // real SIGTRAP; PTRACE_O_EXITKILL kills the child if this process ends first.
    if (!WIFSTOPPED(status) ||
        ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL) != 0) {
        throw std::runtime_error("cannot trace " + program);
    }
    long writes = 0;
    int signal = 0;
    while (true) {
        // Runs the child to its next system call entry or exit, or to a signal; `signal` is
        // delivered on resuming, and 0 delivers none.
        ptrace(PTRACE_SYSCALL, pid, nullptr, signal);
        waitpid(pid, &status, 0);
        signal = 0;
        if (WIFEXITED(status) || WIFSIGNALED(status)) {
            break;
        }
        if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
            signal = WSTOPSIG(status);  // a real signal: deliver it
            continue;
        }
        __ptrace_syscall_info info{};
        ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info);
        // A system call stops the child twice, on entry and on exit. Counting entries alone takes
        // each write once, and info.entry is filled in for those stops only.
        if (info.op == PTRACE_SYSCALL_INFO_ENTRY &&
            (info.entry.nr == SYS_write || info.entry.nr == SYS_writev)) {
            ++writes;
        }
    }
    checkExit(status, program);
    return writes;
}

struct Summary {
    double wallSeconds;
    double userSeconds;
};

// Median wall and user times of each program, their runs interleaved.
std::vector<Summary> medians(const std::vector<std::string>& programs, const std::string& input)
{
    std::vector<std::vector<Run>> all(programs.size());
    // Alternating the programs spreads slow changes in the machine's speed or load over both of
    // them.
    for (int run = 0; run < runs; ++run) {
        for (std::size_t p = 0; p < programs.size(); ++p) {
            all[p].push_back(runOnce(programs[p], input));
        }
    }
    std::vector<Summary> result;
    for (auto& rs : all) {
        auto median = [&rs](auto field) {
            std::vector<double> values;
            for (const Run& r : rs) {
                values.push_back(r.*field);
            }
            // nth_element puts just the middle value in its sorted place, without a full sort.
            // With 101 runs that is index 50, with 50 values on either side, so no averaging is
            // needed.
            std::nth_element(values.begin(), values.begin() + runs / 2, values.end());
            return values[runs / 2];
        };
        result.push_back({median(&Run::wallSeconds), median(&Run::userSeconds)});
    }
    return result;
}

std::string cpuModel()
{
    std::ifstream cpuinfo("/proc/cpuinfo");
    for (std::string line; std::getline(cpuinfo, line);) {
        if (line.rfind("model name", 0) == 0) {
            return line.substr(line.find(':') + 2);
        }
    }
    return "unknown processor";
}

const char* verdict(bool met)
{
    return met ? "met" : "MISSED";
}

}  // namespace

int main()
{
    char dirTemplate[] = "/tmp/gas-bench-XXXXXX";
    if (mkdtemp(dirTemplate) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string dir = dirTemplate;
    const std::string batch = dir + "/batch.txt";
    const std::string gasesOnly = dir + "/gases-only.txt";
    const std::string big = dir + "/big.txt";
    const std::string empty = dir + "/empty.txt";

    bool allMet = true;
    try {
        std::vector<int> asked;
        for (int i = 0; i < lookUps; ++i) {
            // Even i cycles through odd codes of the table: 0 gives 1, 116 gives 117, 118 gives 1
            // again. Odd i gives codes above the table: 1 gives 120, 999 gives 1118.
            asked.push_back(i % 2 == 0 ? 1 + i % gases : gases + 1 + i % 1000);  // found, missed
        }
        writeInput(batch, gases, asked);
        writeInput(gasesOnly, gases, {});
        writeInput(big, bigTable, {-1});  // an absent code: one scan of every pair
        writeInput(empty, 0, {-1});

        // The order matters: index 0 is the build held to the targets and index 1 the one it is
        // compared with, both in `names` and in the ratio.
        const std::vector<std::string> programs = {GAS_PATH, GAS_STDIO_SYNC_PATH};
        const std::vector<Summary> times = medians(programs, batch);
        std::vector<double> writesPerQuestion;
        for (const std::string& program : programs) {
            // The gases-only run has the same start and end, so subtracting it leaves the writes
            // the questions add. With one flush for each answer and one for the next prompt, that
            // is 2 * 99,999 = 199,998, or exactly 2 a question.
            const long extra = countWrites(program, batch) - countWrites(program, gasesOnly);
            writesPerQuestion.push_back(static_cast<double>(extra) / lookUps);
        }

        std::printf("Machine: %s, %ld cores\n", cpuModel().c_str(), sysconf(_SC_NPROCESSORS_ONLN));
        std::printf("Batch run: %d gases, %d questions (half found, the last one 0), output to "
                    "/dev/null; median of %d runs\n\n",
                    gases, questions, runs);
        std::printf("%-32s %14s %20s %17s\n", "build", "questions/s", "user CPU/question",
                    "writes/question");
        const char* names[] = {"gas", "gas, stdio sync kept"};
        for (std::size_t p = 0; p < programs.size(); ++p) {
            std::printf("%-32s %14.0f %17.1f ns %17.3f\n", names[p],
                        questions / times[p].wallSeconds, times[p].userSeconds / questions * 1e9,
                        writesPerQuestion[p]);
        }

        const double ratio = times[0].userSeconds / times[1].userSeconds;
        const bool writesMet = writesPerQuestion[0] == 2.0;
        const bool cpuMet = ratio <= 0.8;
        std::printf("\nwrite calls per question: %.3f (target: exactly 2): %s\n",
                    writesPerQuestion[0], verdict(writesMet));
        std::printf("user CPU against the stdio-sync build: %.2f (target: at most 0.80): %s\n",
                    ratio, verdict(cpuMet));

        const Run bigRun = runOnce(GAS_PATH, big);
        const Run baseline = runOnce(GAS_PATH, empty);
        // With a 4-byte code and a 32-byte std::string this is 36,000,000 / 1024 = 35,156.25 KiB,
        // so the limit is about 38,672 KiB. The sizes are this program's own, so gas must be built
        // with the same standard library.
        const double pairsKiB =
            bigTable * double(sizeof(std::int32_t) + sizeof(std::string)) / 1024;
        const double grownKiB = static_cast<double>(bigRun.peakKiB - baseline.peakKiB);
        const bool memoryMet = grownKiB <= 1.1 * pairsKiB;
        std::printf(
            "peak memory reading and scanning %d pairs: %.1f MiB over a baseline of "
            "%.1f MiB; the pairs' own size %.1f MiB; ratio %.3f (target: at most 1.10): %s\n",
            bigTable, grownKiB / 1024, baseline.peakKiB / 1024.0, pairsKiB / 1024,
            grownKiB / pairsKiB, verdict(memoryMet));
        allMet = writesMet && cpuMet && memoryMet;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "batch benchmark: %s\n", e.what());
        allMet = false;
    }
    // Reached after success and after an exception alike, so some files may not exist. They go
    // first because rmdir removes only an empty directory.
    for (const std::string& file : {batch, gasesOnly, big, empty}) {
        std::remove(file.c_str());
    }
    rmdir(dir.c_str());
    return allMet ? 0 : 1;
}
