// The built gas run as a child process: its input fed through a pipe as fast as it reads, its
// standard output, standard error, status and peak memory collected, for the end-to-end tests.

#ifndef GAS_PROCESS_H
#define GAS_PROCESS_H

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace gas_process {

using namespace std::chrono_literals;

// A file descriptor, closed when it goes out of scope.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd)
        : fd(fd)
    {
    }
    ~Fd() { reset(); }
    Fd(Fd&& other) noexcept
        : fd(std::exchange(other.fd, -1))
    {
    }
    Fd& operator=(Fd&& other) noexcept
    {
        if (this != &other) {
            reset();
            fd = std::exchange(other.fd, -1);
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    [[nodiscard]] int get() const { return fd; }
    [[nodiscard]] bool open() const { return fd >= 0; }
    void reset()
    {
        if (fd >= 0) {
            close(fd);
        }
        fd = -1;
    }

private:
    int fd = -1;
};

// The two ends of a pipe, or of a socket pair that keeps each write as one packet.
struct Channel {
    Fd readEnd;
    Fd writeEnd;

    [[nodiscard]] static bool pipeInto(Channel& channel)
    {
        int ends[2];
        if (pipe(ends) != 0) {
            return false;
        }
        channel = {Fd(ends[0]), Fd(ends[1])};
        return true;
    }

    [[nodiscard]] static bool packetsInto(Channel& channel)
    {
        int ends[2];
        if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, ends) != 0) {
            return false;
        }
        shutdown(ends[0], SHUT_WR);
        channel = {Fd(ends[0]), Fd(ends[1])};
        return true;
    }
};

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
        const pid_t pid = fork();
        if (pid < 0) {
            return failedRun("fork failed");
        }
        if (pid == 0) {
            start(setup, in, out, err);
        }
        in.readEnd.reset();
        out.writeEnd.reset();
        err.writeEnd.reset();

        Outcome outcome;
        if (input.empty() || setup.stdinPath != nullptr) {
            in.writeEnd.reset();
        }
        exchange(input, in.writeEnd, out.readEnd, err.readEnd, keepsWrites, outcome);
        const bool ended = !out.readEnd.open() && !err.readEnd.open();
        int status = 0;
        rusage usage{};
        if (!ended) {
            kill(pid, SIGKILL);
        }
        wait4(pid, &status, 0, &usage);
        if (!ended) {
            outcome.failure = "gas did not end in time";
            return outcome;
        }
        outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        outcome.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
#ifdef __APPLE__
        outcome.peakMemoryKiB = usage.ru_maxrss / 1024;  // bytes there
#else
        // NOLINTNEXTLINE(cppcoreguidelines-pro-type-union-access): glibc declares it in a union
        outcome.peakMemoryKiB = usage.ru_maxrss;
#endif
        return outcome;
    }

private:
    // Sets up gas's side of the channels and limits, then starts it; never returns.
    [[noreturn]] void start(const RunSetup& setup, const Channel& in, const Channel& out,
                            const Channel& err) const
    {
        // gas ends as any program does when its reader is gone.
        if (signal(SIGPIPE, SIG_DFL) == SIG_ERR) {
            _exit(126);
        }
        const int input =
            setup.stdinPath != nullptr ? open(setup.stdinPath, O_RDONLY) : in.readEnd.get();
        int output = out.writeEnd.get();
        if (const auto* file = std::get_if<output::ToFile>(&setup.output)) {
            output = open(file->path, O_WRONLY);
        } else if (std::holds_alternative<output::Unread>(setup.output)) {
            int unread[2];
            if (pipe(unread) != 0) {
                _exit(126);
            }
            close(unread[0]);
            output = unread[1];
        }
        if (input < 0 || output < 0 || dup2(input, STDIN_FILENO) < 0 ||
            dup2(output, STDOUT_FILENO) < 0 || dup2(err.writeEnd.get(), STDERR_FILENO) < 0) {
            _exit(126);
        }
        for (const Channel* channel : {&in, &out, &err}) {
            close(channel->readEnd.get());
            close(channel->writeEnd.get());
        }
        if (setup.addressSpace != 0) {
            const rlimit limit{setup.addressSpace, setup.addressSpace};
            if (setrlimit(RLIMIT_AS, &limit) != 0) {
                _exit(126);
            }
        }
        if (!setup.simulatedMemory.empty()) {
            // gas reads no environment; the preloaded library does, and answers its memory query.
            setenv("LD_PRELOAD", memoryShim.c_str(), 1);
            setenv("GAS_SIMULATED_MEMORY", setup.simulatedMemory.c_str(), 1);
        }
        execl(path.c_str(), "gas", static_cast<char*>(nullptr));
        _exit(127);
    }

    // Writes `input` to gas as fast as it reads while collecting what it writes, until it has
    // closed both of its outputs or the time is up.
    static void exchange(const std::string& input, Fd& toGas, Fd& fromOut, Fd& fromErr,
                         bool keepsWrites, Outcome& outcome)
    {
        std::size_t sent = 0;
        if (toGas.open()) {
            fcntl(toGas.get(), F_SETFL,
                  fcntl(toGas.get(), F_GETFL) | O_NONBLOCK);  // write what fits
        }
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while ((fromOut.open() || fromErr.open()) && std::chrono::steady_clock::now() < deadline) {
            pollfd fds[3] = {
                {fromOut.get(), POLLIN, 0}, {fromErr.get(), POLLIN, 0}, {toGas.get(), POLLOUT, 0}};
            if (poll(fds, 3, 100) < 0 && errno != EINTR) {
                break;
            }
            if (fds[2].revents != 0) {
                const ssize_t n = write(toGas.get(), input.data() + sent, input.size() - sent);
                sent += n > 0 ? static_cast<std::size_t>(n) : 0;
                if ((n < 0 && errno != EAGAIN && errno != EINTR) || sent == input.size()) {
                    toGas.reset();  // all sent, or gas has stopped reading
                }
            }
            drain(fds[0], fromOut, outcome.out, keepsWrites ? &outcome.writes : nullptr);
            drain(fds[1], fromErr, outcome.err, nullptr);
        }
    }

    // Reads what gas wrote on one of its streams, if poll found any, onto `text` (and, for a
    // stream that keeps writes, onto `writes`); closes it once gas has closed it.
    static void drain(const pollfd& polled, Fd& from, std::string& text,
                      std::vector<std::string>* writes)
    {
        if (polled.revents == 0) {
            return;
        }
        static char buffer[1 << 20];  // more than any one write of gas's
        const ssize_t n = read(from.get(), buffer, sizeof buffer);
        if (n > 0) {
            text.append(buffer, static_cast<std::size_t>(n));
            if (writes != nullptr) {
                writes->emplace_back(buffer, static_cast<std::size_t>(n));
            }
        } else if (n == 0 || errno != EINTR) {
            from.reset();
        }
    }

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
