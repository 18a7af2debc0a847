// The built gas run as a child process: its input fed through a pipe as fast as it reads, its
// standard output, standard error, status and peak memory collected, for the end-to-end tests.

#ifndef GAS_PROCESS_H
#define GAS_PROCESS_H

#include "child_process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>

namespace gas_process {

using namespace std::chrono_literals;
using child_process::Channel;
using child_process::Fd;

// Where gas's standard output goes: exactly one of these.
namespace output {
struct Collected {};         // a pipe, read as gas writes
struct KeptWriteByWrite {};  // a socket pair that keeps each write a packet: Outcome::writes too
struct Unread {};            // a pipe whose reader is already gone
struct ToFile {
    const char* path = nullptr;  // opened for writing; it must exist
};
}  // namespace output
using Output =
    std::variant<output::Collected, output::KeptWriteByWrite, output::Unread, output::ToFile>;

// Which of gas's two memory queries (sysconf) a simulated machine cannot answer.
enum class UnknownMemory { Pages, PageSize };

// Where gas's standard streams come from and go to, and the machine it runs on.
struct RunSetup {
    const char* stdinPath = nullptr;  // a file in place of the input pipe
    Output output;
    rlim_t addressSpace = 0;  // RLIMIT_AS in bytes; 0 for none
    // What the preloaded library makes gas's memory queries answer (GAS_SIMULATED_MEMORY):
    // a size in bytes, "unknown-pages" or "unknown-page-size"; empty: the real machine's.
    std::string simulatedMemory;

    [[nodiscard]] RunSetup stdinFrom(const char* path) const
    {
        return with(&RunSetup::stdinPath, path);
    }
    [[nodiscard]] RunSetup stdoutTo(Output to) const { return with(&RunSetup::output, to); }
    [[nodiscard]] RunSetup limitAddressSpace(rlim_t bytes) const
    {
        return with(&RunSetup::addressSpace, bytes);
    }
    [[nodiscard]] RunSetup onAMachineWith(std::uint64_t bytes) const
    {
        return with(&RunSetup::simulatedMemory, std::to_string(bytes));
    }
    [[nodiscard]] RunSetup onAMachineWithUnknown(UnknownMemory query) const
    {
        return with(
            &RunSetup::simulatedMemory,
            std::string(query == UnknownMemory::Pages ? "unknown-pages" : "unknown-page-size"));
    }

private:
    template <typename T>
    [[nodiscard]] RunSetup with(T RunSetup::*field, T value) const
    {
        RunSetup setup = *this;
        setup.*field = std::move(value);
        return setup;
    }
};

// What a run of gas did.
struct Outcome {
    std::string out;
    std::string err;
    int status = -1;                  // exit status; -1 if gas did not exit by itself
    int signal = 0;                   // the signal that ended gas, if one did
    long peakMemoryKiB = 0;           // the most gas ever had resident
    std::vector<std::string> writes;  // standard output, write by write, if it kept them
    std::string failure;              // what went wrong in running it, if anything did
};

// The built gas, and the library that simulates its machine's memory (empty where none is built).
class GasProgram {
public:
    GasProgram(std::string path, std::string memoryShim)
        : path(std::move(path)),
          memoryShim(std::move(memoryShim))
    {
    }

    [[nodiscard]] bool simulatesMemory() const { return !memoryShim.empty(); }

    // Runs gas once: `input` goes in as fast as gas reads it while its output is collected, so
    // neither side waits on the other, whatever the sizes.
    [[nodiscard]] Outcome run(const std::string& input, const RunSetup& setup = {}) const
    {
        if (signal(SIGPIPE, SIG_IGN) == SIG_ERR) {  // gas may end before it has read its input
            return failedRun("cannot ignore SIGPIPE");
        }
        const bool keepsWrites = std::holds_alternative<output::KeptWriteByWrite>(setup.output);
        Channel in;
        Channel out;
        Channel err;
        if (!Channel::pipeInto(in) || !Channel::pipeInto(err) ||
            !(keepsWrites ? Channel::packetsInto(out) : Channel::pipeInto(out))) {
            return failedRun("cannot make gas's channels");
        }
        // A file in place of a channel, or a pipe whose reader is gone before gas starts.
        Fd inputFile;
        Fd outputFile;
        bool opened = true;
        if (setup.stdinPath != nullptr) {
            inputFile = child_process::openFile(setup.stdinPath, O_RDONLY);
            opened = inputFile.open();
        }
        if (const auto* file = std::get_if<output::ToFile>(&setup.output)) {
            outputFile = child_process::openFile(file->path, O_WRONLY);
            opened = opened && outputFile.open();
        } else if (std::holds_alternative<output::Unread>(setup.output)) {
            Channel unread;
            opened = opened && Channel::pipeInto(unread);
            outputFile = std::move(unread.writeEnd);
        }
        if (!opened) {
            return failedRun("cannot open gas's input or output");
        }

        child_process::Command command(path, {"gas"});
        command.streams = {inputFile.open() ? inputFile.get() : in.readEnd.get(),
                           outputFile.open() ? outputFile.get() : out.writeEnd.get(),
                           err.writeEnd.get()};
        if (!setup.simulatedMemory.empty()) {
            // gas reads no environment; the preloaded library does, and answers its memory query.
            command.settings = {"LD_PRELOAD=" + memoryShim,
                                "GAS_SIMULATED_MEMORY=" + setup.simulatedMemory};
        }
        if (const rlim_t bytes = setup.addressSpace; bytes != 0) {
            command.prepare = [bytes] {
                const rlimit limit{bytes, bytes};
                return setrlimit(RLIMIT_AS, &limit) == 0;
            };
        }
        child_process::Child gas = child_process::Child::start(command);
        if (!gas.started()) {
            return failedRun("fork failed");
        }
        in.readEnd.reset();
        out.writeEnd.reset();
        err.writeEnd.reset();
        inputFile.reset();
        outputFile.reset();
        if (setup.stdinPath != nullptr) {
            in.writeEnd.reset();
        }

        child_process::Written written = child_process::exchange(
            {std::move(in.writeEnd), std::move(out.readEnd), std::move(err.readEnd), keepsWrites},
            input, child_process::Clock::now() + 10s);
        Outcome outcome;
        outcome.out = std::move(written.out);
        outcome.err = std::move(written.err);
        outcome.writes = std::move(written.writes);
        if (!written.closed) {
            gas.end();
            outcome.failure = "gas did not end in time";
            return outcome;
        }
        const child_process::Exit ended = gas.wait();
        outcome.status = ended.status;
        outcome.signal = ended.signal;
        outcome.peakMemoryKiB = ended.peakMemoryKiB;
        return outcome;
    }

private:
    static Outcome failedRun(const char* what)
    {
        Outcome failed;
        failed.failure = std::string(what) + ": " + std::strerror(errno);
        return failed;
    }

    std::string path;
    std::string memoryShim;
};

}  // namespace gas_process

#endif
