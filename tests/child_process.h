// A test's child process, started with fork (or forkpty) and exec: its standard streams on
// descriptors that the test holds, read as it writes until a deadline, then waited for or ended.

#ifndef CHILD_PROCESS_H
#define CHILD_PROCESS_H

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#if __has_include(<pty.h>)
#include <pty.h>  // Linux
#else
#include <util.h>  // macOS and the BSDs
#endif

// POSIX has a program declare it itself. NOLINTNEXTLINE(readability-redundant-declaration)
extern char** environ;

namespace child_process {

using Clock = std::chrono::steady_clock;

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

// `path` opened with `flags` (made, with O_CREAT, for its owner alone); a child has it only as
// one of its standard streams.
inline Fd openFile(const char* path, int flags)
{
    return Fd(open(path, flags | O_CLOEXEC, 0600));
}

// The two ends of a pipe, of a socket pair that keeps each write as one packet, or of a
// pseudo-terminal (the child's side the write end). A child has them only as its standard streams.
struct Channel {
    Fd readEnd;
    Fd writeEnd;

    [[nodiscard]] static bool pipeInto(Channel& channel)
    {
        std::array<int, 2> ends{};
        return pipe(ends.data()) == 0 && adopt(channel, ends);
    }

    [[nodiscard]] static bool packetsInto(Channel& channel)
    {
        std::array<int, 2> ends{};
        if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, ends.data()) != 0) {
            return false;
        }
        shutdown(ends[0], SHUT_WR);
        return adopt(channel, ends);
    }

    // The terminal is no controlling one: the child's process group stays the test's, or its own.
    [[nodiscard]] static bool terminalInto(Channel& channel)
    {
        std::array<int, 2> ends{};
        return openpty(ends.data(), &ends[1], nullptr, nullptr, nullptr) == 0 &&
               adopt(channel, ends);
    }

private:
    static bool adopt(Channel& channel, const std::array<int, 2>& ends)
    {
        channel = {Fd(ends[0]), Fd(ends[1])};
        return fcntl(ends[0], F_SETFD, FD_CLOEXEC) == 0 && fcntl(ends[1], F_SETFD, FD_CLOEXEC) == 0;
    }
};

// A program to start, and what it starts with.
struct Command {
    Command(std::string path, std::vector<std::string> arguments)
        : path(std::move(path)),
          arguments(std::move(arguments))
    {
    }

    std::string path;                    // the program's file
    std::vector<std::string> arguments;  // its argv, from its own name on
    // "NAME=value" each, in place of the inherited variable of that name; and names to drop.
    std::vector<std::string> settings;
    std::vector<std::string> unset;
    std::string folder;                      // its working folder; empty: the test's
    bool ownGroup = false;                   // a process group of its own, ended whole
    std::array<int, 3> streams{-1, -1, -1};  // its standard input, output and error; -1: the test's
    std::function<bool()> prepare;  // in the child, last before exec (limits, another user)
};

// The test's environment with a command's settings in it.
inline std::vector<std::string> environmentOf(const Command& command)
{
    std::vector<std::string> variables;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        const std::string_view entry(*variable);
        const std::string_view name = entry.substr(0, entry.find('='));
        const bool replaced =
            std::any_of(command.settings.begin(), command.settings.end(),
                        [&](const std::string& setting) {
                            return std::string_view(setting).substr(0, setting.find('=')) == name;
                        }) ||
            std::find(command.unset.begin(), command.unset.end(), name) != command.unset.end();
        if (!replaced) {
            variables.emplace_back(entry);
        }
    }
    variables.insert(variables.end(), command.settings.begin(), command.settings.end());
    return variables;
}

// How a child ended.
struct Exit {
    int status = -1;         // its exit status; -1 if it did not exit by itself
    int signal = 0;          // the signal that ended it, if one did
    long peakMemoryKiB = 0;  // the most it ever had resident
};

// A started child; one that the test has not waited for is killed and reaped with it.
class Child {
public:
    // Starts `command`; !started() if fork failed. A child that cannot set itself up exits
    // with 126, one that cannot exec with 127.
    static Child start(const Command& command)
    {
        return launch(command, [] { return fork(); });
    }

    // Starts `command` on a new pseudo-terminal, its controlling one and its three standard
    // streams; `screen` becomes the terminal's other side.
    static Child startOnTerminal(const Command& command, Fd& screen)
    {
        int terminal = -1;
        Child child =
            launch(command, [&terminal] { return forkpty(&terminal, nullptr, nullptr, nullptr); });
        screen = Fd(terminal);
        if (screen.open()) {
            fcntl(terminal, F_SETFD, FD_CLOEXEC);  // no later child's
        }
        return child;
    }

    ~Child() { end(); }
    Child(Child&& other) noexcept
        : pid(std::exchange(other.pid, -1)),
          ownGroup(other.ownGroup)
    {
    }
    Child& operator=(Child&& other) noexcept
    {
        if (this != &other) {
            end();
            pid = std::exchange(other.pid, -1);
            ownGroup = other.ownGroup;
        }
        return *this;
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    [[nodiscard]] bool started() const { return pid > 0; }

    // Waits for it to end, however long it takes.
    Exit wait()
    {
        if (pid <= 0) {
            return {};
        }
        int status = 0;
        rusage usage{};
        pid_t ended = -1;
        while ((ended = wait4(pid, &status, 0, &usage)) < 0 && errno == EINTR) {
        }
        pid = -1;
        return ended > 0 ? exitOf(status, usage) : Exit{};
    }

    // Waits for it to end until `deadline`: nothing if it still runs then.
    std::optional<Exit> waitUntil(Clock::time_point deadline)
    {
        while (pid > 0) {
            int status = 0;
            rusage usage{};
            const pid_t ended = wait4(pid, &status, WNOHANG, &usage);
            if (ended > 0 || (ended < 0 && errno != EINTR)) {
                pid = -1;
                return ended > 0 ? exitOf(status, usage) : Exit{};
            }
            if (Clock::now() >= deadline) {
                return std::nullopt;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return Exit{};
    }

    // Kills it, with its process group if it has its own, and reaps it.
    void end()
    {
        if (pid > 0) {
            kill(ownGroup ? -pid : pid, SIGKILL);
            wait();
        }
    }

private:
    Child() = default;

    // Forks with `split` (fork, or forkpty: only a test that uses a terminal links it).
    template <typename Split>
    static Child launch(const Command& command, const Split& split)
    {
        // All that exec takes is made before fork.
        std::vector<std::string> arguments = command.arguments;
        std::vector<std::string> variables = environmentOf(command);
        const std::vector<char*> argv = pointersTo(arguments);
        const std::vector<char*> envp = pointersTo(variables);
        Child child;
        child.ownGroup = command.ownGroup;
        child.pid = split();
        if (child.pid == 0) {
            become(command, argv.data(), envp.data());
        }
        if (child.pid > 0 && command.ownGroup) {
            setpgid(child.pid, child.pid);  // as the child does: either may run first
        }
        return child;
    }

    static std::vector<char*> pointersTo(std::vector<std::string>& words)
    {
        std::vector<char*> pointers;
        pointers.reserve(words.size() + 1);
        for (std::string& word : words) {
            pointers.push_back(word.data());
        }
        pointers.push_back(nullptr);
        return pointers;
    }

    // The child's side: its group, streams, folder and the command's own preparation, then exec.
    [[noreturn]] static void become(const Command& command, char* const* argv, char* const* envp)
    {
        if (command.ownGroup) {
            setpgid(0, 0);
        }
        // It starts as any program does, ended when its reader is gone, whatever the test ignores.
        bool ready = signal(SIGPIPE, SIG_DFL) != SIG_ERR;
        for (int target = 0; ready && target < 3; ++target) {
            const int fd = command.streams.at(static_cast<std::size_t>(target));
            if (fd >= 0) {
                ready = fd == target ? fcntl(fd, F_SETFD, 0) == 0 : dup2(fd, target) >= 0;
            }
        }
        ready = ready && (command.folder.empty() || chdir(command.folder.c_str()) == 0) &&
                (!command.prepare || command.prepare());
        if (!ready) {
            _exit(126);
        }
        execve(command.path.c_str(), argv, envp);
        _exit(127);
    }

    static Exit exitOf(int status, const rusage& usage)
    {
        Exit ended;
        ended.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        ended.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
#ifdef __APPLE__
        ended.peakMemoryKiB = usage.ru_maxrss / 1024;  // bytes there
#else
        // NOLINTNEXTLINE(cppcoreguidelines-pro-type-union-access): glibc declares it in a union
        ended.peakMemoryKiB = usage.ru_maxrss;
#endif
        return ended;
    }

    pid_t pid = -1;
    bool ownGroup = false;
};

// The test's ends of a child's standard streams.
struct Ends {
    Fd in;  // closed: nothing to write
    Fd out;
    Fd err;
    bool keepsWrites = false;  // `out` keeps each write as a packet
};

// What a child wrote on its standard output and error.
struct Written {
    std::string out;
    std::string err;
    std::vector<std::string> writes;  // its standard output write by write, where it kept them
    bool closed = false;              // it closed both before the deadline
};

// Reads what one of a child's streams has, if poll found anything, onto `text` (and onto
// `writes`, for a stream that keeps them); closes it once the child has.
inline void drain(short events, Fd& from, std::string& text, std::vector<std::string>* writes)
{
    if (events == 0) {
        return;
    }
    static std::array<char, std::size_t{1} << 20>
        buffer{};  // more than any one write: a packet whole
    const ssize_t n = read(from.get(), buffer.data(), buffer.size());
    if (n > 0) {
        text.append(buffer.data(), static_cast<std::size_t>(n));
        if (writes != nullptr) {
            writes->emplace_back(buffer.data(), static_cast<std::size_t>(n));
        }
    } else if (n == 0 || errno != EINTR) {
        from.reset();
    }
}

// Writes `input` to the child as fast as it reads while collecting what it writes, so that
// neither side waits on the other whatever the sizes, until it has closed both of its outputs or
// `deadline` has passed. The test ignores SIGPIPE if the child may end before it has read all.
inline Written exchange(Ends ends, const std::string& input, Clock::time_point deadline)
{
    Written written;
    std::size_t sent = 0;
    if (input.empty()) {
        ends.in.reset();
    }
    if (ends.in.open()) {
        fcntl(ends.in.get(), F_SETFL, fcntl(ends.in.get(), F_GETFL) | O_NONBLOCK);  // what fits
    }
    while (ends.out.open() || ends.err.open()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return written;
        }
        std::array<pollfd, 3> fds{{{ends.out.get(), POLLIN, 0},
                                   {ends.err.get(), POLLIN, 0},
                                   {ends.in.get(), POLLOUT, 0}}};
        if (poll(fds.data(), fds.size(), static_cast<int>(left.count())) < 0 && errno != EINTR) {
            return written;
        }
        if (fds[2].revents != 0) {
            const ssize_t n = write(ends.in.get(), input.data() + sent, input.size() - sent);
            sent += n > 0 ? static_cast<std::size_t>(n) : 0;
            if ((n < 0 && errno != EAGAIN && errno != EINTR) || sent == input.size()) {
                ends.in.reset();  // all sent, or the child has stopped reading
            }
        }
        drain(fds[0].revents, ends.out, written.out, ends.keepsWrites ? &written.writes : nullptr);
        drain(fds[1].revents, ends.err, written.err, nullptr);
    }
    written.closed = true;
    return written;
}

// Reads what `from` has onto `text`, waiting for it until `deadline`; false once the deadline
// has passed or the other side has closed.
inline bool readSome(const Fd& from, Clock::time_point deadline, std::string& text)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
        return false;
    }
    pollfd fd{from.get(), POLLIN, 0};
    if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) {
        return false;
    }
    std::array<char, 1024> buffer{};
    const ssize_t n = read(from.get(), buffer.data(), buffer.size());
    if (n <= 0) {
        return false;
    }
    text.append(buffer.data(), static_cast<std::size_t>(n));
    return true;
}

}  // namespace child_process

#endif
