// The runner on Linux and macOS: fork and exec, pipes and resource limits. On Linux, /proc also
// shows when the program waits for input, and finds the processes that left its process group.

#include "runner.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pthread.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/personality.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>

// POSIX has a program declare it itself, as it is.
// NOLINTBEGIN(readability-redundant-declaration)
// NOLINTBEGIN(cppcoreguidelines-avoid-non-const-global-variables)
extern char** environ;
// NOLINTEND(cppcoreguidelines-avoid-non-const-global-variables)
// NOLINTEND(readability-redundant-declaration)

namespace verifica {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;
using std::chrono::milliseconds;

constexpr rlim_t fileSizeCap = rlim_t{16} << 20;
constexpr rlim_t openFilesCap = 256;
constexpr microseconds shortestTick{50};     // right after the program did something
constexpr microseconds longestTick{2000};    // while it computes or sleeps
constexpr milliseconds drainGrace{100};      // for the pipes to reach their end once all is killed
constexpr int execAttempts = 50;             // while another thread's child still holds a copy open
constexpr long execRetryPause = 10'000'000;  // nanoseconds
constexpr const char* markerName = "GAS_VERIFICA_RUN";
constexpr std::size_t copyBuffer = std::size_t{1} << 16;  // bytes read from a file or pipe at once
constexpr int firstMoved = 10;    // where the child moves its pipes before putting them in place
constexpr int failedStart = 127;  // the child's status when it cannot start the program
#ifdef __linux__
constexpr unsigned long queryPersona = 0xffffffff;  // personality() then only reports it
#endif
constexpr int hexadecimal = 16;

// A file descriptor, closed with its owner.
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int descriptor)
        : fd_(descriptor)
    {
    }
    ~Descriptor() { reset(); }
    Descriptor(Descriptor&& other) noexcept
        : fd_(std::exchange(other.fd_, -1))
    {
    }
    Descriptor& operator=(Descriptor&& other) noexcept
    {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    [[nodiscard]] int get() const { return fd_; }
    [[nodiscard]] bool valid() const { return fd_ >= 0; }
    // Gives up the descriptor, closed already by its user.
    void forget() { fd_ = -1; }
    void reset()
    {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

private:
    int fd_ = -1;
};

struct Pipe {
    Descriptor read;
    Descriptor write;
};

// The C varargs calls of POSIX, each behind a typed function. All are async-signal-safe.
// NOLINTBEGIN(cppcoreguidelines-pro-type-vararg)
int openAt(int folder, const char* path, int flags, mode_t mode = 0)
{
    return ::openat(folder, path, flags, mode);
}

int duplicateAbove(int descriptor, int lowest)
{
    return ::fcntl(descriptor, F_DUPFD_CLOEXEC, lowest);
}

void closeOnExec(int descriptor)
{
    ::fcntl(descriptor, F_SETFD, FD_CLOEXEC);
}

void setNonBlocking(int descriptor)
{
    ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) | O_NONBLOCK);
}

#ifdef __linux__
// The bytes a pipe holds, or -1.
int queuedBytes(int descriptor)
{
    int queued = 0;
    return ::ioctl(descriptor, FIONREAD, &queued) == 0 ? queued : -1;
}

// Whether this process adopts its descendants' orphans, and so can reap them.
bool adoptsOrphans()
{
    int adopts = 0;
    return ::prctl(PR_GET_CHILD_SUBREAPER, &adopts) == 0 && adopts != 0;
}

void adoptOrphans()
{
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
}

// A descriptor that polls readable once the process has ended, or -1 where there is none.
int openPidfd(pid_t pid)
{
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    static_cast<void>(pid);
    return -1;
#endif
}
#endif

// Closes every descriptor from `first` on; false where the system cannot do it in one call.
bool closeRange(int first)
{
#if defined(__linux__) && defined(SYS_close_range)
    return ::syscall(SYS_close_range, static_cast<unsigned>(first), ~0U, 0U) == 0;
#else
    static_cast<void>(first);
    return false;
#endif
}
// NOLINTEND(cppcoreguidelines-pro-type-vararg)

#ifndef __linux__
// Without pipe2, a pipe is made and marked close-on-exec under this lock, which fork takes too,
// so that no other thread's child inherits it.
std::mutex forkLock;
#endif

bool makePipe(Pipe& pipe)
{
    std::array<int, 2> fds{};
#ifdef __linux__
    if (::pipe2(fds.data(), O_CLOEXEC) != 0) {
        return false;
    }
#else
    const std::lock_guard<std::mutex> lock(forkLock);
    if (::pipe(fds.data()) != 0) {
        return false;
    }
    closeOnExec(fds[0]);
    closeOnExec(fds[1]);
#endif
    pipe.read = Descriptor(fds[0]);
    pipe.write = Descriptor(fds[1]);
    return true;
}

// A system error in the words of the report.
std::string reason(int error)
{
    switch (error) {
    case ENOENT:
        return "file non trovato";
    case EACCES:
    case EPERM:
        return "permesso negato";
    case ENOEXEC:
        return "formato non eseguibile";
    case ETXTBSY:
        return "file in uso";
    case ENOMEM:
        return "memoria insufficiente";
    case EAGAIN:
        return "troppi processi";
    case E2BIG:
        return "argomenti troppo lunghi";
    case EMFILE:
    case ENFILE:
        return "troppi file aperti";
    case ENOSPC:
        return "disco pieno";
    default:
        return "errore di sistema " + std::to_string(error);
    }
}

// Removes `name` in the folder `parent` (or a path, with AT_FDCWD) and all it holds, without
// following links; a folder the program made unreadable or unwritable is opened up first.
// NOLINTNEXTLINE(misc-no-recursion): a folder is removed after what it holds
bool removeTree(int parent, const char* name)
{
    struct stat status {};
    if (::fstatat(parent, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT;
    }
    if (!S_ISDIR(status.st_mode)) {
        return ::unlinkat(parent, name, 0) == 0 || errno == ENOENT;
    }
    constexpr int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    Descriptor folder(openAt(parent, name, flags));
    if (!folder.valid() && errno == EACCES && ::fchmodat(parent, name, S_IRWXU, 0) == 0) {
        folder = Descriptor(openAt(parent, name, flags));
    }
    if (!folder.valid()) {
        return false;
    }
    ::fchmod(folder.get(), S_IRWXU);
    std::vector<std::string> names;
    if (DIR* listing = ::fdopendir(duplicateAbove(folder.get(), 0))) {
        while (const dirent* entry = ::readdir(listing)) {
            const std::string_view entryName = static_cast<const char*>(entry->d_name);
            if (entryName != "." && entryName != "..") {
                names.emplace_back(entryName);
            }
        }
        ::closedir(listing);
    }
    bool removed = true;
    for (const std::string& inner : names) {
        removed = removeTree(folder.get(), inner.c_str()) && removed;
    }
    folder.reset();
    return ::unlinkat(parent, name, AT_REMOVEDIR) == 0 && removed;
}

std::string baseName(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return name.empty() ? "programma" : name;
}

bool writeAll(int descriptor, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(descriptor, data, size);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// Copies `program` to `copy`, executable by `account`; the error, or empty.
std::string copyProgram(const std::string& program, const std::string& copy,
                        const std::optional<Account>& account)
{
    const Descriptor source(openAt(AT_FDCWD, program.c_str(), O_RDONLY | O_CLOEXEC));
    if (!source.valid()) {
        if (errno == ENOENT || errno == ENOTDIR) {
            return "file non trovato: " + program;
        }
        return "file non leggibile: " + program + " (" + reason(errno) + ")";
    }
    struct stat status {};
    if (::fstat(source.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return "non è un file: " + program;
    }
    if ((status.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) == 0) {
        return "non eseguibile: " + program;
    }
    // Close-on-exec: a child another thread forks now must not hold the copy open for writing.
    Descriptor target(openAt(AT_FDCWD, copy.c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRWXU));
    if (!target.valid()) {
        return "copia non riuscita: " + copy + " (" + reason(errno) + ")";
    }
    std::vector<char> buffer(copyBuffer);
    for (;;) {
        const ssize_t size = ::read(source.get(), buffer.data(), buffer.size());
        if (size < 0 && errno == EINTR) {
            continue;
        }
        if (size < 0) {
            return "file non leggibile: " + program + " (" + reason(errno) + ")";
        }
        if (size == 0) {
            break;
        }
        if (!writeAll(target.get(), buffer.data(), static_cast<std::size_t>(size))) {
            return "copia non riuscita: " + copy + " (" + reason(errno) + ")";
        }
    }
    if (account && ::fchown(target.get(), account->uid, account->gid) != 0) {
        return "copia non riuscita: " + copy + " (" + reason(errno) + ")";
    }
    if (::fchmod(target.get(), S_IRUSR | S_IXUSR) != 0) {
        return "copia non riuscita: " + copy + " (" + reason(errno) + ")";
    }
    const int closed = ::close(target.get());
    target.forget();
    if (closed != 0) {
        return "copia non riuscita: " + copy + " (" + reason(errno) + ")";
    }
    return {};
}

// The PATH that the programs run with.
std::string defaultPath()
{
    return "/usr/local/bin:/usr/bin:/bin";
}

// A program by its name: a path as it is, else found in the caller's PATH, then in
// `programsPath`.
std::string findProgram(const std::string& name, const std::string& programsPath)
{
    if (name.find('/') != std::string::npos) {
        return name;
    }
    const char* const callers = std::getenv("PATH");
    std::string path = callers != nullptr ? std::string(callers) + ":" : "";
    path += programsPath;
    std::size_t begin = 0;
    while (begin <= path.size()) {
        const std::size_t end = std::min(path.find(':', begin), path.size());
        const std::string folder = end == begin ? "." : path.substr(begin, end - begin);
        std::string candidate = folder;
        candidate += "/";
        candidate += name;
        struct stat status {};
        if (::stat(candidate.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        begin = end + 1;
    }
    return {};
}

constexpr std::size_t mostCaps = 6;

// What the child needs, made before fork: after it, the child only makes async-signal-safe calls.
struct Plan {
    std::string executable;
    std::vector<std::string> words;  // argv
    std::vector<std::string> environment;
    std::vector<char*> argv;
    std::vector<char*> envp;
    std::string folder;
    struct Cap {
        int resource = 0;
        rlimit value{};
    };
    std::array<Cap, mostCaps> caps{};
    std::size_t capCount = 0;
    bool switchAccount = false;
    uid_t uid = 0;
    gid_t gid = 0;
    int openFiles = 0;  // descriptors to close when close_range is missing
    // No address-space randomisation: wine's loader sits at fixed addresses, with no preloader
    // to keep the next ones free (Debian's), and a randomised heap takes them once in a few
    // thousand starts, when wine ends at once with status 1 and writes nothing.
    bool fixedLayout = false;

    void cap(int resource, rlim_t soft, rlim_t hard)
    {
        rlimit current{};
        if (::getrlimit(resource, &current) == 0 && current.rlim_max != RLIM_INFINITY) {
            soft = std::min(soft, current.rlim_max);
            hard = std::min(hard, current.rlim_max);
        }
        caps.at(capCount++) = {resource, {soft, hard}};
    }
    void seal()
    {
        for (std::string& word : words) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        for (std::string& entry : environment) {
            envp.push_back(entry.data());
        }
        envp.push_back(nullptr);
    }
};

// The step of the child's preparation that failed, as the error pipe reports it.
enum Step : int { stepDescriptors = 1, stepFolder, stepLimits, stepAccount, stepExec };

[[noreturn]] void failChild(int report, Step step) noexcept
{
    const std::array<int, 2> message{step, errno};
    // Nothing is left to do if the report cannot be written: the parent sees the exit status.
    [[maybe_unused]] const ssize_t written = ::write(report, message.data(), sizeof message);
    ::_exit(failedStart);
}

void closeFrom(int first, int openFiles) noexcept
{
    if (closeRange(first)) {
        return;
    }
    for (int descriptor = first; descriptor < openFiles; ++descriptor) {
        ::close(descriptor);
    }
}

// The child: its own process group, the pipes as its standard streams, the working folder, the
// limits and the account; then the program. Only async-signal-safe calls.
[[noreturn]] void startChild(const Plan& plan, std::array<int, 4> fds) noexcept
{
    ::setpgid(0, 0);
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;  // NOLINT(cppcoreguidelines-pro-type-union-access)
    sigemptyset(&byDefault.sa_mask);
    for (int signal = 1; signal < NSIG; ++signal) {
        ::sigaction(signal, &byDefault, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    // Out of the way of 0 to 3 first (a pipe may be one of them), then into place.
    int report = fds[3];
    for (int& descriptor : fds) {
        descriptor = duplicateAbove(descriptor, firstMoved);
        if (descriptor < 0) {
            failChild(report, stepDescriptors);
        }
    }
    for (int target = 0; target < 4; ++target) {
        if (::dup2(fds.at(static_cast<std::size_t>(target)), target) < 0) {
            failChild(fds[3], stepDescriptors);
        }
    }
    report = 3;
    closeOnExec(report);
    closeFrom(report + 1, plan.openFiles);

    if (::chdir(plan.folder.c_str()) != 0) {
        failChild(report, stepFolder);
    }
    for (std::size_t i = 0; i < plan.capCount; ++i) {
        const Plan::Cap& cap = plan.caps.at(i);
        if (::setrlimit(cap.resource, &cap.value) != 0) {
            failChild(report, stepLimits);
        }
    }
    if (plan.switchAccount &&
        (::setgroups(0, nullptr) != 0 || ::setgid(plan.gid) != 0 || ::setuid(plan.uid) != 0)) {
        failChild(report, stepAccount);
    }
#ifdef __linux__
    // Where it is refused (a container's filter), the program still runs, as randomised.
    if (plan.fixedLayout) {
        const int persona = ::personality(queryPersona);
        if (persona != -1) {
            ::personality(static_cast<unsigned long>(persona) | ADDR_NO_RANDOMIZE);
        }
    }
#endif
    for (int attempt = 1;; ++attempt) {
        ::execve(plan.executable.c_str(), plan.argv.data(), plan.envp.data());
        if (errno != ETXTBSY || attempt == execAttempts) {
            break;
        }
        const timespec pause{0, execRetryPause};
        ::nanosleep(&pause, nullptr);
    }
    failChild(report, stepExec);
}

// Holds SIGPIPE in the calling thread, so that a program that stops reading does not end the
// caller; a SIGPIPE raised meanwhile is taken before the mask is restored.
class SigpipeHeld {
public:
    SigpipeHeld()
    {
        sigemptyset(&pipeSignal_);
        sigaddset(&pipeSignal_, SIGPIPE);
        ::pthread_sigmask(SIG_BLOCK, &pipeSignal_, &previous_);
    }
    ~SigpipeHeld()
    {
        sigset_t pending;
        sigemptyset(&pending);
        if (::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1 &&
            sigismember(&previous_, SIGPIPE) == 0) {
            int taken = 0;
            ::sigwait(&pipeSignal_, &taken);
        }
        ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    SigpipeHeld(const SigpipeHeld&) = delete;
    SigpipeHeld& operator=(const SigpipeHeld&) = delete;
    SigpipeHeld(SigpipeHeld&&) = delete;
    SigpipeHeld& operator=(SigpipeHeld&&) = delete;

private:
    sigset_t pipeSignal_{};
    sigset_t previous_{};
};

#ifdef __linux__
constexpr std::size_t procBuffer = 4096;
constexpr std::size_t callText = 256;  // of /proc/PID/task/TID/syscall
constexpr std::size_t childrenText = std::size_t{1} << 16;
constexpr std::size_t statText = 1024;
constexpr std::size_t linkText = 64;
constexpr milliseconds reapPatience{200};  // for killed processes to end

// The file's first `limit` bytes; false with errno set when it cannot be read.
bool readFile(const std::string& path, std::string& text, std::size_t limit)
{
    const Descriptor file(openAt(AT_FDCWD, path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid()) {
        return false;
    }
    text.clear();
    std::array<char, procBuffer> buffer{};
    while (text.size() < limit) {
        const ssize_t size = ::read(file.get(), buffer.data(), buffer.size());
        if (size < 0 && errno == EINTR) {
            continue;
        }
        if (size < 0) {
            return false;
        }
        if (size == 0) {
            break;
        }
        text.append(buffer.data(), static_cast<std::size_t>(size));
    }
    return true;
}

// The numeric names in a folder of /proc.
std::vector<pid_t> numbersIn(const std::string& folder)
{
    std::vector<pid_t> numbers;
    if (DIR* listing = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(listing)) {
            char* end = nullptr;
            const char* const name = static_cast<const char*>(entry->d_name);
            const long number = std::strtol(name, &end, 10);
            if (end != name && *end == '\0' && number > 0) {
                numbers.push_back(static_cast<pid_t>(number));
            }
        }
        ::closedir(listing);
    }
    return numbers;
}

enum class Reading { yes, no, unseen };

// The descriptor that a task blocked in a read call reads, from its syscall file ("NUMBER ARG1
// ...", or "running", or "-1 ..." outside a call); -1 when it is in no read.
long readDescriptor(const std::string& call)
{
    char* end = nullptr;
    const long number = std::strtol(call.c_str(), &end, 10);
    if (end == call.c_str() ||
        (number != SYS_read && number != SYS_readv && number != SYS_pread64)) {
        return -1;
    }
    return static_cast<long>(std::strtoul(end, nullptr, hexadecimal));
}

// What a descriptor of the process (its /proc folder) is, as /proc/PID/fd shows it.
std::string linkOf(const std::string& process, long descriptor)
{
    const std::string path = process + "/fd/" + std::to_string(descriptor);
    std::array<char, linkText> target{};
    const ssize_t size = ::readlink(path.c_str(), target.data(), target.size());
    return size > 0 ? std::string(target.data(), static_cast<std::size_t>(size)) : std::string();
}

void addNumbers(const std::string& text, std::vector<pid_t>& numbers)
{
    const char* cursor = text.c_str();
    for (;;) {
        char* end = nullptr;
        const long number = std::strtol(cursor, &end, 10);
        if (end == cursor) {
            return;
        }
        numbers.push_back(static_cast<pid_t>(number));
        cursor = end;
    }
}

// The processes of group `group` that this process adopted (see prepareProcess), added to
// `pending`: a program's descendants whose parents ended, as wine starts each Windows process.
void addAdopted(pid_t group, std::vector<pid_t>& pending)
{
    std::string text;
    std::vector<pid_t> children;
    for (const pid_t task : numbersIn("/proc/self/task")) {
        if (readFile("/proc/self/task/" + std::to_string(task) + "/children", text, childrenText)) {
            addNumbers(text, children);
        }
    }
    for (const pid_t child : children) {
        if (child != group && ::getpgid(child) == group) {
            pending.push_back(child);
        }
    }
}

// Whether a thread of process `root` or of a descendant (with `adopted`, of one adopted from
// its group too) is blocked reading the pipe whose /proc link is `link`, through any of its
// descriptors; unseen when /proc does not show it.
Reading readsPipe(pid_t root, const std::string& link, bool adopted)
{
    constexpr std::size_t mostProcesses = 4096;
    std::vector<pid_t> pending{root};
    if (adopted) {
        addAdopted(root, pending);
    }
    std::size_t visited = 0;
    std::string text;
    while (!pending.empty() && visited++ < mostProcesses) {
        const std::string process = "/proc/" + std::to_string(pending.back());
        pending.pop_back();
        for (const pid_t task : numbersIn(process + "/task")) {
            const std::string taskPath = process + "/task/" + std::to_string(task);
            if (!readFile(taskPath + "/syscall", text, callText)) {
                if (errno == EACCES || errno == EPERM) {
                    return Reading::unseen;
                }
                continue;  // ended meanwhile
            }
            const long descriptor = readDescriptor(text);
            if (descriptor >= 0 && linkOf(process, descriptor) == link) {
                return Reading::yes;
            }
            if (readFile(taskPath + "/children", text, childrenText)) {
                addNumbers(text, pending);
            }
        }
    }
    return Reading::no;
}

// The processes whose environment holds `entry` ("NAME=value").
std::vector<pid_t> markedProcesses(const std::string& entry)
{
    constexpr std::size_t largestEnvironment = std::size_t{1} << 20;
    std::vector<pid_t> marked;
    const std::string inner = '\0' + entry + '\0';
    std::string text;
    const pid_t self = ::getpid();
    for (const pid_t pid : numbersIn("/proc")) {
        if (pid == self ||
            !readFile("/proc/" + std::to_string(pid) + "/environ", text, largestEnvironment)) {
            continue;
        }
        text.insert(text.begin(), '\0');
        text.push_back('\0');
        if (text.find(inner) != std::string::npos) {
            marked.push_back(pid);
        }
    }
    return marked;
}

bool exists(pid_t pid)
{
    struct stat status {};
    return ::stat(("/proc/" + std::to_string(pid)).c_str(), &status) == 0;
}

// Whether the process is gone or a zombie.
bool ended(pid_t pid)
{
    std::string text;
    const bool gone = !readFile("/proc/" + std::to_string(pid) + "/stat", text, statText);
    const std::size_t close = text.rfind(')');
    return gone || close == std::string::npos || close + 2 >= text.size() ||
           text[close + 2] == 'Z' || text[close + 2] == 'X';
}

// Waits until the killed process is gone; one adopted from a descendant is reaped here. Without
// adoption, only until it is a zombie: whoever has it reaps it.
void awaitEnd(pid_t pid, Clock::time_point giveUp)
{
    const bool adopts = adoptsOrphans();
    while (Clock::now() < giveUp) {
        while (::waitpid(pid, nullptr, WNOHANG) < 0 && errno == EINTR) {
        }
        if (adopts ? !exists(pid) : ended(pid)) {
            return;
        }
        std::this_thread::sleep_for(shortestTick);
    }
}

// Reaps the killed members of a process group that have become this process's children.
void reapGroup(pid_t group)
{
    if (!adoptsOrphans()) {
        return;
    }
    const Clock::time_point giveUp = Clock::now() + reapPatience;
    while (::kill(-group, 0) == 0 && Clock::now() < giveUp) {
        while (::waitpid(-group, nullptr, WNOHANG) > 0) {
        }
        std::this_thread::sleep_for(shortestTick);
    }
}

// Kills every process carrying the marker, until none is left, and waits for them to end; all
// but `main`, which its run reaps.
void killMarked(const std::string& marker, pid_t main)
{
    constexpr int rounds = 50;
    std::vector<pid_t> killed;
    for (int round = 0; round < rounds; ++round) {
        const std::vector<pid_t> marked = markedProcesses(marker);
        if (marked.empty()) {
            break;
        }
        for (const pid_t pid : marked) {
            ::kill(pid, SIGKILL);
            killed.push_back(pid);
        }
        std::this_thread::sleep_for(shortestTick);
    }
    const Clock::time_point giveUp = Clock::now() + reapPatience;
    for (const pid_t pid : killed) {
        if (pid != main) {
            awaitEnd(pid, giveUp);
        }
    }
}

// Whether /proc shows what a thread waits in (it does not without CONFIG_HAVE_ARCH_TRACEHOOK).
bool waitsVisible()
{
    static const bool visible = ::access("/proc/self/syscall", R_OK) == 0;
    return visible;
}
#endif

// A new run's marker ("NAME=value"), which its processes carry in their environment.
std::string nextMarker()
{
    static std::atomic<unsigned long> runs{0};
    return std::string(markerName) + "=" + std::to_string(::getpid()) + "-" +
           std::to_string(++runs);
}

// Wine, ready to run the programs of an account.
struct Wine {
    std::string loader;
    std::string prefix;
    milliseconds startUp{0};  // of a program, before its own code runs
    std::string error;        // why wine cannot run the account's programs
};

// One run of a started program: feeds it, reads it, ends it.
class Session {
public:
    // Our ends of the program's standard streams.
    struct Ends {
        Descriptor input;
        Descriptor output;
        Descriptor errors;
    };

    // `wine`: the program runs under it; its start-up is added to the program's time.
    Session(const Request& request, pid_t pid, Ends ends, std::string marker, const Wine* wine)
        : request_(request),
          wine_(wine),
          pid_(pid),
          in_(std::move(ends.input)),
          out_{std::move(ends.output), &result_.out},
          err_{std::move(ends.errors), &result_.err},
          marker_(std::move(marker))
    {
        if (in_.valid()) {
            setNonBlocking(in_.get());
        }
        setNonBlocking(out_.fd.get());
        setNonBlocking(err_.fd.get());
#ifdef __linux__
        exit_ = Descriptor(openPidfd(pid));
        struct stat status {};
        result_.waitsSeen = waitsVisible() && ::fstat(in_.get(), &status) == 0;
        pipeLink_ = "pipe:[" + std::to_string(status.st_ino) + "]";
#endif
        if (!result_.waitsSeen) {
            writeAllLines();
        }
    }

    Result run()
    {
        const Clock::time_point deadline = Clock::now() + request_.limits.timeout +
                                           (wine_ != nullptr ? wine_->startUp : milliseconds{0});
        microseconds tick = shortestTick;
        for (;;) {
            awaitEvent(tick);
            bool active = readStreams();
            if (capped_) {
                result_.ending = Ending::outputCapped;
                break;
            }
            if (reap(false)) {
                break;
            }
            if (Clock::now() >= deadline) {
                result_.ending = Ending::timedOut;
                break;
            }
            active = feed() || active;
            tick = active ? shortestTick : std::min(tick * 2, longestTick);
        }
        finish();
        return std::move(result_);
    }

private:
    struct Stream {
        Descriptor fd;
        std::string* text = nullptr;
    };

    void awaitEvent(microseconds tick)
    {
        std::array<pollfd, 4> fds{};
        nfds_t count = 0;
        for (const Stream* stream : {&out_, &err_}) {
            if (stream->fd.valid()) {
                fds.at(count++) = {stream->fd.get(), POLLIN, 0};
            }
        }
        if (exit_.valid() && !reaped_) {
            fds.at(count++) = {exit_.get(), POLLIN, 0};
        }
        if (in_.valid() && pendingAt_ < pending_.size()) {
            fds.at(count++) = {in_.get(), POLLOUT, 0};
        }
#ifdef __linux__
        const timespec wait{0, static_cast<long>(std::chrono::nanoseconds(tick).count())};
        ::ppoll(fds.data(), count, &wait, nullptr);
#else
        const auto ms = std::chrono::ceil<milliseconds>(tick);
        ::poll(fds.data(), count, static_cast<int>(ms.count()));
#endif
    }

    // Reads what the streams hold; whether anything was read.
    bool readStreams()
    {
        bool read = false;
        for (Stream* stream : {&out_, &err_}) {
            while (stream->fd.valid()) {
                const ssize_t size = ::read(stream->fd.get(), buffer_.data(), buffer_.size());
                if (size < 0 && errno == EINTR) {
                    continue;
                }
                if (size <= 0) {
                    if (size == 0 || errno != EAGAIN) {
                        stream->fd.reset();
                    }
                    break;
                }
                read = true;
                const std::size_t room = request_.limits.outputCap - stream->text->size();
                const auto taken = std::min(room, static_cast<std::size_t>(size));
                stream->text->append(buffer_.data(), taken);
                if (taken < static_cast<std::size_t>(size)) {
                    capped_ = true;
                    break;
                }
            }
        }
        return read;
    }

    // Whether the program has ended; with `block`, waits for it.
    bool reap(bool block)
    {
        if (reaped_) {
            return true;
        }
        int status = 0;
        pid_t done = 0;
        do {
            done = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
        } while (done < 0 && errno == EINTR);
        if (done == 0) {
            return false;
        }
        reaped_ = true;
        if (done > 0 && result_.ending == Ending::notStarted) {
            if (WIFSIGNALED(status)) {
                result_.ending = Ending::signalled;
                result_.signal = WTERMSIG(status);
            } else {
                result_.ending = Ending::exited;
                result_.status = WEXITSTATUS(status);
            }
        }
        return true;
    }

    void writeAllLines()
    {
        result_.waits.clear();
        result_.waitsSeen = false;
        for (std::size_t i = fed_; i < request_.lines.size(); ++i) {
            pending_ += request_.lines[i];
        }
        fed_ = request_.lines.size();
        closeAfterPending_ = true;
        writePending();
    }

    // Writes what it can of the pending input; whether it wrote anything.
    bool writePending()
    {
        bool wrote = false;
        while (in_.valid() && pendingAt_ < pending_.size()) {
            const ssize_t size =
                ::write(in_.get(), pending_.data() + pendingAt_, pending_.size() - pendingAt_);
            if (size < 0 && errno == EINTR) {
                continue;
            }
            if (size < 0) {
                if (errno != EAGAIN) {
                    in_.reset();  // EPIPE: the program reads no more
                }
                return wrote;
            }
            wrote = true;
            pendingAt_ += static_cast<std::size_t>(size);
        }
        if (pendingAt_ == pending_.size()) {
            pending_.clear();
            pendingAt_ = 0;
            if (closeAfterPending_) {
                in_.reset();
            }
        }
        return wrote;
    }

    // Gives the next line when the program waits for it; whether anything happened.
    bool feed()
    {
        if (!in_.valid()) {
            return false;
        }
        if (!pending_.empty()) {
            return writePending();
        }
#ifdef __linux__
        if (queuedBytes(in_.get()) != 0) {
            return false;
        }
        const Reading reading = readsPipe(pid_, pipeLink_, wine_ != nullptr);
        if (reading == Reading::unseen) {
            writeAllLines();
            return true;
        }
        if (reading == Reading::no) {
            return false;
        }
        readStreams();
        result_.waits.push_back({fed_, result_.out.size()});
        if (fed_ == request_.lines.size()) {
            in_.reset();
        } else {
            pending_ = request_.lines[fed_++];
            writePending();
        }
        return true;
#else
        return false;
#endif
    }

    void killAll()
    {
        ::kill(-pid_, SIGKILL);
#ifdef __linux__
        killMarked(marker_, pid_);
#endif
    }

    // Ends everything the program started, reaps it, and takes what the pipes still hold.
    void finish()
    {
        killAll();
        reap(true);
        in_.reset();
        const Clock::time_point giveUp = Clock::now() + drainGrace;
        while ((out_.fd.valid() || err_.fd.valid()) && Clock::now() < giveUp) {
            awaitEvent(longestTick);
            readStreams();
        }
        out_.fd.reset();
        err_.fd.reset();
        ::kill(-pid_, SIGKILL);  // a process forked while the group was being killed
#ifdef __linux__
        reapGroup(pid_);
#endif
    }

    const Request& request_;
    const Wine* wine_;
    pid_t pid_;
    Result result_;
    Descriptor in_;
    Stream out_;
    Stream err_;
    Descriptor exit_;  // pidfd, readable once the program has ended
    std::string marker_;
    std::string pipeLink_;  // our stdin pipe as /proc/PID/fd shows it
    std::string pending_;   // input not yet written
    std::size_t pendingAt_ = 0;
    bool closeAfterPending_ = false;
    std::size_t fed_ = 0;
    bool capped_ = false;
    bool reaped_ = false;
    std::vector<char> buffer_ = std::vector<char>(copyBuffer);
};

// Windows programs under wine. Its debugger is off, so that a crash ends the program with the
// exception's code; its menus, .NET and HTML engines too, which a console program never needs.
constexpr const char* wineOverrides =
    "WINEDLLOVERRIDES=winedbg.exe,winemenubuilder.exe,mscoree,mshtml=d";
constexpr const char* wineQuiet = "WINEDEBUG=-all";
constexpr const char* wineLinger = "-p60";          // seconds the server outlives its last program
constexpr milliseconds wineSetupPatience{180'000};  // a new prefix, on a slow and busy machine
constexpr milliseconds wineCommandTick{5};
constexpr int wineStartUpSamples = 2;
constexpr int wineTaskSlack = 32;         // tasks that wine's services may add once counted
constexpr std::size_t peOffsetAt = 0x3C;  // where an MZ header keeps the PE header's offset
constexpr unsigned abortStatus = 3;       // a Windows program's status after abort()

bool endsWithExe(const std::string& path)
{
    constexpr std::string_view suffix = ".exe";
    if (path.size() < suffix.size()) {
        return false;
    }
    const std::string_view tail = std::string_view(path).substr(path.size() - suffix.size());
    return std::equal(tail.begin(), tail.end(), suffix.begin(), [](char left, char right) {
        return std::tolower(static_cast<unsigned char>(left)) == right;
    });
}

// A .exe, or a file that starts with an MZ header pointing to a PE header.
bool isWindowsProgram(const std::string& path)
{
    if (endsWithExe(path)) {
        return true;
    }
    const Descriptor file(openAt(AT_FDCWD, path.c_str(), O_RDONLY | O_CLOEXEC));
    std::array<unsigned char, peOffsetAt + 4> header{};
    if (!file.valid() || ::pread(file.get(), header.data(), header.size(), 0) !=
                             static_cast<ssize_t>(header.size())) {
        return false;
    }
    if (header[0] != 'M' || header[1] != 'Z') {
        return false;
    }
    std::uint32_t offset = 0;  // little-endian
    for (std::size_t i = 4; i-- > 0;) {
        offset = (offset << static_cast<unsigned>(CHAR_BIT)) | header.at(peOffsetAt + i);
    }
    std::array<char, 4> signature{};
    return ::pread(file.get(), signature.data(), signature.size(), static_cast<off_t>(offset)) ==
               static_cast<ssize_t>(signature.size()) &&
           std::string_view(signature.data(), signature.size()) == std::string_view("PE\0\0", 4);
}

int openFilesToClose()
{
    rlimit files{};
    constexpr rlim_t mostToClose = 1U << 16;
    return static_cast<int>(::getrlimit(RLIMIT_NOFILE, &files) == 0
                                ? std::min(files.rlim_cur, mostToClose)
                                : mostToClose);
}

std::string userName(uid_t uid)
{
    const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    constexpr std::size_t fallback = 16384;
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : fallback);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
        return std::to_string(uid);
    }
    return found->pw_name;
}

// Makes each missing folder of `path`; the caller checks the last.
void makeFolders(const std::string& path, mode_t mode)
{
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        ::mkdir(path.substr(0, slash).c_str(), mode);
        if (slash == std::string::npos) {
            return;
        }
    }
}

// gas-verifica's folder of what it keeps between runs; empty with `error` set. As root it is
// shared, so it must be root's own and writable by no one else.
std::string cacheFolder(bool shared, std::string& error)
{
    std::string folder;
    const char* const chosen = std::getenv("GAS_VERIFICA_CACHE");
    const char* const cache = std::getenv("XDG_CACHE_HOME");
    const char* const home = std::getenv("HOME");
    if (chosen != nullptr && *chosen != '\0') {
        folder = chosen;
    } else if (shared) {
        folder = "/var/tmp/gas-verifica";
    } else if (cache != nullptr && *cache == '/') {
        folder = std::string(cache) + "/gas-verifica";
    } else if (home != nullptr && *home == '/') {
        folder = std::string(home) + "/.cache/gas-verifica";
    } else {
        error = "nessuna cartella per il prefisso di wine: HOME non impostata";
        return {};
    }
    makeFolders(folder, shared ? S_IRWXU | S_IRGRP | S_IXGRP | S_IROTH | S_IXOTH : S_IRWXU);
    struct stat status {};
    if (::lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        error = "cartella per il prefisso di wine non creata: " + folder;
        return {};
    }
    if (shared && (status.st_uid != ::geteuid() || (status.st_mode & (S_IWGRP | S_IWOTH)) != 0)) {
        error = "la cartella " + folder + " non è riservata a root";
        return {};
    }
    return folder;
}

// Runs a wine command with the prefix, as the account, with no input and no output, and waits
// for it; whether it ended with status 0.
bool runWineCommand(const Wine& wine, const std::optional<Account>& account,
                    std::vector<std::string> words, std::string& error)
{
    Plan plan;
    plan.executable = words.front();
    plan.words = std::move(words);
    plan.environment = {"PATH=" + defaultPath(), "HOME=" + wine.prefix, "WINEPREFIX=" + wine.prefix,
                        wineOverrides, wineQuiet};
    plan.folder = wine.prefix;
    plan.fixedLayout = true;
    if (account) {
        plan.switchAccount = true;
        plan.uid = account->uid;
        plan.gid = account->gid;
    }
    plan.openFiles = openFilesToClose();
    plan.seal();
    const Descriptor nothing(openAt(AT_FDCWD, "/dev/null", O_RDWR | O_CLOEXEC));
    Pipe report;
    if (!nothing.valid() || !makePipe(report)) {
        error = "wine non avviato (" + reason(errno) + ")";
        return false;
    }
    pid_t pid = 0;
    {
#ifndef __linux__
        const std::lock_guard<std::mutex> lock(forkLock);
#endif
        pid = ::fork();
        if (pid == 0) {
            startChild(plan, {nothing.get(), nothing.get(), nothing.get(), report.write.get()});
        }
    }
    if (pid < 0) {
        error = "fork non riuscito (" + reason(errno) + ")";
        return false;
    }
    report.write.reset();
    std::array<int, 2> failure{};
    ssize_t size = 0;
    do {
        size = ::read(report.read.get(), failure.data(), sizeof failure);
    } while (size < 0 && errno == EINTR);
    const Clock::time_point giveUp = Clock::now() + wineSetupPatience;
    int status = 0;
    pid_t done = 0;
    while ((done = ::waitpid(pid, &status, WNOHANG)) == 0 && Clock::now() < giveUp) {
        std::this_thread::sleep_for(wineCommandTick);
    }
    if (done == 0) {
        ::kill(-pid, SIGKILL);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    const std::string what = plan.words.at(1);
    if (size > 0) {
        error = "wine non avviato: " + plan.executable + ": " + reason(failure[1]);
    } else if (done == 0) {
        error = "wine non ha finito " + what + " entro " +
                std::to_string(std::chrono::ceil<std::chrono::seconds>(wineSetupPatience).count()) +
                " secondi";
    } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        error = "wine non riesce a eseguire " + what + " nel prefisso " + wine.prefix;
    }
    return error.empty();
}

#ifdef __linux__
// The tasks (threads) of the account's processes, which its cap on processes counts.
int tasksOf(uid_t uid)
{
    int tasks = 0;
    for (const pid_t pid : numbersIn("/proc")) {
        const std::string process = "/proc/" + std::to_string(pid);
        struct stat status {};
        if (::stat(process.c_str(), &status) == 0 && status.st_uid == uid) {
            tasks += static_cast<int>(numbersIn(process + "/task").size());
        }
    }
    return tasks;
}
#endif

// Wine, made ready for the account: its prefix (made when missing), its server and services
// started outside any run, so that they hold no run's pipes, and its start-up time measured.
Wine prepareWine(const std::optional<Account>& account)
{
    Wine wine;
    const std::string programsPath = defaultPath() + ":/usr/lib/wine";
    for (const char* name : {"wine", "wine64"}) {
        if (wine.loader.empty()) {
            wine.loader = findProgram(name, programsPath);
        }
    }
    if (wine.loader.empty()) {
        wine.error = "un programma Windows richiede wine, che non è installato (Debian e "
                     "Ubuntu: apt install wine64)";
        return wine;
    }
    const std::string loaderFolder = wine.loader.substr(0, wine.loader.find_last_of('/'));
    std::string server = findProgram("wineserver", loaderFolder + ":" + programsPath);
    const std::string folder = cacheFolder(account.has_value(), wine.error);
    if (folder.empty()) {
        return wine;
    }
    const uid_t uid = account ? account->uid : ::geteuid();
    wine.prefix = folder + "/wine-" + (account ? account->name : userName(uid));
    if (::mkdir(wine.prefix.c_str(), S_IRWXU) == 0 && account &&
        ::chown(wine.prefix.c_str(), account->uid, account->gid) != 0) {
        wine.error = "prefisso di wine non assegnato a " + account->name + ": " + wine.prefix;
        return wine;
    }
    struct stat status {};
    if (::lstat(wine.prefix.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) ||
        status.st_uid != uid) {
        wine.error = "il prefisso di wine " + wine.prefix + " non è una cartella di " +
                     (account ? account->name : userName(uid));
        return wine;
    }
    // The server first, kept for later runs (it fails when one runs already, which serves as
    // well); then wine's services start from it, with wineboot making a new prefix, or with the
    // first command that measures wine's start-up.
    if (!server.empty()) {
        std::string running;
        static_cast<void>(runWineCommand(wine, account, {server, wineLinger}, running));
    }
    struct stat made {};
    if (::stat((wine.prefix + "/system.reg").c_str(), &made) != 0 &&
        !runWineCommand(wine, account, {wine.loader, "wineboot", "--init"}, wine.error)) {
        return wine;
    }
    for (int sample = 0; sample < wineStartUpSamples; ++sample) {
        const Clock::time_point start = Clock::now();
        if (!runWineCommand(wine, account, {wine.loader, "cmd.exe", "/c", "exit"}, wine.error)) {
            return wine;
        }
        const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
        wine.startUp = sample == 0 ? took : std::min(wine.startUp, took);
    }
    return wine;
}

// Wine for the account, made ready on its first use in this process.
const Wine& wineFor(const std::optional<Account>& account)
{
    static std::mutex lock;
    static std::map<uid_t, Wine> prepared;
    const std::lock_guard<std::mutex> held(lock);
    const uid_t uid = account ? account->uid : ::geteuid();
    auto found = prepared.find(uid);
    if (found == prepared.end()) {
        found = prepared.emplace(uid, prepareWine(account)).first;
    }
    return found->second;
}

// A crash as wine reports it: the status is the exception code's low byte, or abort's 3, and
// standard error tells which (wine's own line, or the C++ runtime's before abort).
void readWineCrash(Result& result)
{
    if (result.ending != Ending::exited || result.status == 0) {
        return;
    }
    struct Message {
        std::string_view words;
        std::uint32_t code;
    };
    constexpr std::array<Message, 8> messages{{
        {"page fault", exceptionCode::accessViolation},
        {"stack overflow", exceptionCode::stackOverflow},
        {"division by zero", exceptionCode::divideByZero},
        {"illegal instruction", exceptionCode::illegalInstruction},
        {"privileged instruction", exceptionCode::privilegedInstruction},
        {"overflow", exceptionCode::integerOverflow},
        {"alignment", exceptionCode::misalignment},
        {"breakpoint", exceptionCode::breakpoint},
    }};
    constexpr std::string_view unhandled = "wine: Unhandled ";
    constexpr std::string_view exception = "exception 0x";
    const std::size_t line = result.err.find(unhandled);
    if (line != std::string::npos) {
        const std::size_t words = line + unhandled.size();
        const std::string_view what = std::string_view(result.err).substr(words);
        std::uint32_t code = 0;
        if (what.substr(0, exception.size()) == exception) {
            code = static_cast<std::uint32_t>(std::strtoul(
                result.err.substr(words + exception.size()).c_str(), nullptr, hexadecimal));
        }
        for (const Message& message : messages) {
            if (code == 0 && what.substr(0, message.words.size()) == message.words) {
                code = message.code;
            }
        }
        if (code != 0) {
            result.ending = Ending::signalled;
            result.exception = code;
            return;
        }
    }
    if (static_cast<unsigned>(result.status) == abortStatus &&
        (result.err.find("terminate called") != std::string::npos ||
         result.err.find("Assertion failed") != std::string::npos)) {
        result.ending = Ending::signalled;
        result.signal = SIGABRT;
    }
}

// How launch starts a program: `account` names its account in an error; under `wine` when
// given; without input, its standard input is a pipe already closed.
struct Launch {
    std::string account;
    const Wine* wine = nullptr;
    bool withInput = true;
};

// Starts the planned program and runs it to its end; `busy` when the account had no process to
// spare at that moment.
Result launch(const Request& request, const Plan& childPlan, const std::string& marker,
              const Launch& how, bool& busy)
{
    Result result;
    Pipe input;
    Pipe out;
    Pipe err;
    Pipe report;
    if (!makePipe(input) || !makePipe(out) || !makePipe(err) || !makePipe(report)) {
        result.error = "pipe non create (" + reason(errno) + ")";
        return result;
    }

    pid_t pid = 0;
    {
#ifndef __linux__
        const std::lock_guard<std::mutex> lock(forkLock);
#endif
        pid = ::fork();
        if (pid == 0) {
            startChild(childPlan,
                       {input.read.get(), out.write.get(), err.write.get(), report.write.get()});
        }
    }
    if (pid < 0) {
        result.error = "fork non riuscito (" + reason(errno) + ")";
        return result;
    }
    ::setpgid(pid, pid);  // before any kill of the group, whichever of the two runs first
    input.read.reset();
    out.write.reset();
    err.write.reset();
    report.write.reset();

    std::array<int, 2> failure{};
    ssize_t size = 0;
    do {
        size = ::read(report.read.get(), failure.data(), sizeof failure);
    } while (size < 0 && errno == EINTR);
    if (size > 0) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        const std::string why = reason(failure[1]);
        busy = failure[1] == EAGAIN;
        switch (failure[0]) {
        case stepExec:
            result.error = "non avviato: " + childPlan.executable + ": " + why;
            break;
        case stepFolder:
            result.error = "cartella di lavoro non raggiungibile: " + childPlan.folder + ": " + why;
            break;
        case stepLimits:
            result.error = "limiti non impostati: " + why;
            break;
        case stepAccount:
            result.error = "non eseguibile come " + how.account + ": " + why;
            break;
        default:
            result.error = "descrittori non preparati: " + why;
            break;
        }
        return result;
    }
    if (!how.withInput) {
        input.write.reset();  // the Session gives none: the program reads the end at once
    }
    Session session(request, pid,
                    {std::move(input.write), std::move(out.read), std::move(err.read)}, marker,
                    how.wine);
    Result ran = session.run();
    if (how.wine != nullptr) {
        readWineCrash(ran);
    }
    return ran;
}

// Removes a folder when it goes out of scope.
class FolderRemoval {
public:
    explicit FolderRemoval(std::string folder)
        : folder_(std::move(folder))
    {
    }
    ~FolderRemoval() { removeTree(AT_FDCWD, folder_.c_str()); }
    FolderRemoval(const FolderRemoval&) = delete;
    FolderRemoval& operator=(const FolderRemoval&) = delete;
    FolderRemoval(FolderRemoval&&) = delete;
    FolderRemoval& operator=(FolderRemoval&&) = delete;

private:
    std::string folder_;
};

class PosixSandbox final : public Sandbox {
public:
    PosixSandbox(std::string folder, std::string copy, std::optional<Account> account)
        : folder_(std::move(folder)),
          copy_(std::move(copy)),
          account_(std::move(account))
    {
    }
    // Runs the program under wine, unless a request names a launcher.
    void hostWith(const Wine& wine) { wine_ = &wine; }
    // What the account runs besides this process's runs.
    void allowFor(int tasks) { otherTasks_ = tasks; }
    ~PosixSandbox() override { removeTree(AT_FDCWD, folder_.c_str()); }
    PosixSandbox(const PosixSandbox&) = delete;
    PosixSandbox& operator=(const PosixSandbox&) = delete;
    PosixSandbox(PosixSandbox&&) = delete;
    PosixSandbox& operator=(PosixSandbox&&) = delete;

    Result run(const Request& request) override;

private:
    // One attempt; `busy` when the account had no process to spare at that moment.
    Result runOnce(const Request& request, bool& busy);

    // A fresh working folder for one run, owned by the account; empty with `error` set.
    std::string makeFolder(std::string& error) const;
    bool plan(const Request& request, const std::string& folder, const std::string& marker,
              Plan& plan, std::string& error) const;

    std::string folder_;
    std::string copy_;
    std::optional<Account> account_;
    const Wine* wine_ = nullptr;
    int otherTasks_ = 0;
};

std::string PosixSandbox::makeFolder(std::string& error) const
{
    std::string pattern = folder_ + "/run-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        error = "cartella di lavoro non creata in " + folder_ + " (" + reason(errno) + ")";
        return {};
    }
    if (account_ && ::chown(pattern.c_str(), account_->uid, account_->gid) != 0) {
        error = "cartella di lavoro non assegnata a " + account_->name + " (" + reason(errno) + ")";
        removeTree(AT_FDCWD, pattern.c_str());
        return {};
    }
    return pattern;
}

bool PosixSandbox::plan(const Request& request, const std::string& folder,
                        const std::string& marker, Plan& plan, std::string& error) const
{
    const std::string programsPath = defaultPath();
    plan.executable = copy_;
    if (!request.launcher.empty()) {
        plan.executable = findProgram(request.launcher.front(), programsPath);
        if (plan.executable.empty()) {
            error = "programma di avvio non trovato: " + request.launcher.front();
            return false;
        }
        plan.words = request.launcher;
    } else if (wine_ != nullptr) {
        plan.executable = wine_->loader;
        plan.words = {wine_->loader};
    }
    plan.words.push_back(copy_);
    plan.words.insert(plan.words.end(), request.arguments.begin(), request.arguments.end());
    plan.environment = {"PATH=" + programsPath, "HOME=" + folder, "LC_ALL=C", marker};
    const bool underWine = wine_ != nullptr && request.launcher.empty();
    if (underWine) {
        // Wine finds its server through TMPDIR: left as the server was started with.
        plan.environment.insert(plan.environment.end(),
                                {"WINEPREFIX=" + wine_->prefix, wineOverrides, wineQuiet});
    } else {
        plan.environment.push_back("TMPDIR=" + folder);
    }
    plan.folder = folder;
    plan.fixedLayout = underWine;

    const Limits& limits = request.limits;
    if (limits.memory != 0) {
        plan.cap(RLIMIT_AS, limits.memory, limits.memory);
    }
    plan.cap(RLIMIT_CORE, 0, 0);
    plan.cap(RLIMIT_FSIZE, fileSizeCap, fileSizeCap);
    plan.cap(RLIMIT_NOFILE, openFilesCap, openFilesCap);
    const auto seconds =
        static_cast<rlim_t>(std::chrono::ceil<std::chrono::seconds>(limits.timeout).count() + 1);
    plan.cap(RLIMIT_CPU, seconds, seconds + 1);
    if (account_) {
        plan.switchAccount = true;
        plan.uid = account_->uid;
        plan.gid = account_->gid;
        if (limits.processes > 0) {
            // The account's other tasks (wine's services, say) count against the cap too.
            const int others = otherTasks_ + (underWine ? wineTaskSlack : 0);
            const auto processes =
                static_cast<rlim_t>(limits.processes) + static_cast<rlim_t>(others);
            plan.cap(RLIMIT_NPROC, processes, processes);
        }
    }
    plan.openFiles = openFilesToClose();
    plan.seal();
    return true;
}

Result PosixSandbox::run(const Request& request)
{
    // The process cap counts the account's other runs too, and the ones ending now: a start
    // refused for it is tried again, a little later each time.
    constexpr int attempts = 20;
    constexpr std::chrono::milliseconds pause{10};
    Result result;
    bool busy = true;
    for (int attempt = 0; busy && attempt < attempts; ++attempt) {
        std::this_thread::sleep_for(pause * attempt);  // none before the first
        busy = false;
        result = runOnce(request, busy);
    }
    return result;
}

Result PosixSandbox::runOnce(const Request& request, bool& busy)
{
    const SigpipeHeld sigpipeHeld;
    Result result;
    const std::string folder = makeFolder(result.error);
    if (folder.empty()) {
        return result;
    }
    const FolderRemoval removal(folder);

    const std::string marker = nextMarker();
    Plan childPlan;
    if (!plan(request, folder, marker, childPlan, result.error)) {
        return result;
    }
    const bool underWine = wine_ != nullptr && request.launcher.empty();
    return launch(request, childPlan, marker,
                  {account_ ? account_->name : std::string(), underWine ? wine_ : nullptr, true},
                  busy);
}

}  // namespace

void prepareProcess()
{
#ifdef __linux__
    adoptOrphans();
#endif
}

std::unique_ptr<Sandbox> Sandbox::create(const std::string& program,
                                         const std::optional<Account>& account, std::string& error)
{
    const char* const temporary = std::getenv("TMPDIR");
    std::string base = temporary != nullptr && *temporary != '\0' ? temporary : "/tmp";
    while (base.size() > 1 && base.back() == '/') {
        base.pop_back();
    }
    std::string folder = base + "/gas-verifica-XXXXXX";
    if (::mkdtemp(folder.data()) == nullptr) {
        error = "cartella temporanea non creata in " + base + " (" + reason(errno) + ")";
        return nullptr;
    }
    const std::string copy = folder + "/" + baseName(program);
    auto sandbox = std::make_unique<PosixSandbox>(folder, copy, account);  // removes it on failure
    if (account && ::chown(folder.c_str(), account->uid, account->gid) != 0) {
        error = "cartella temporanea non assegnata a " + account->name + " (" + reason(errno) + ")";
        return nullptr;
    }
    error = copyProgram(program, copy, account);
    if (!error.empty()) {
        return nullptr;
    }
    if (isWindowsProgram(copy)) {
        const Wine& wine = wineFor(account);
        if (!wine.error.empty()) {
            error = wine.error;
            return nullptr;
        }
        sandbox->hostWith(wine);
    }
#ifdef __linux__
    // What the account runs besides; a run under way now only makes the cap looser.
    if (account) {
        sandbox->allowFor(tasksOf(account->uid));
    }
#endif
    return sandbox;
}

std::optional<Account> accountFor(const std::string& name, std::string& error)
{
    error.clear();
    if (::geteuid() != 0) {
        if (!name.empty()) {
            error =
                "eseguire i programmi come " + name + " richiede di avviare gas-verifica come root";
        }
        return std::nullopt;
    }
    const std::string wanted = name.empty() ? "nobody" : name;
    const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    constexpr std::size_t fallback = 16384;
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : fallback);
    passwd entry{};
    passwd* found = nullptr;
    int code = 0;
    while ((code = ::getpwnam_r(wanted.c_str(), &entry, buffer.data(), buffer.size(), &found)) ==
           ERANGE) {
        buffer.resize(buffer.size() * 2);
    }
    if (code != 0 || found == nullptr) {
        error = "utente non trovato: " + wanted;
        return std::nullopt;
    }
    if (found->pw_uid == 0) {
        error = "l'utente " + wanted + " è root: i programmi vanno eseguiti senza privilegi";
        return std::nullopt;
    }
    return Account{wanted, found->pw_uid, found->pw_gid};
}

unsigned processors()
{
    return std::max(1U, std::thread::hardware_concurrency());
}

Result runTool(const std::vector<std::string>& command, const std::string& folder,
               const std::optional<Account>& account, const Limits& limits)
{
    const SigpipeHeld sigpipeHeld;
    Result result;
    if (command.empty()) {
        result.error = "comando vuoto";
        return result;
    }
    if (account) {
        namespace fs = std::filesystem;
        std::error_code error;
        bool given = ::lchown(folder.c_str(), account->uid, account->gid) == 0;
        for (fs::recursive_directory_iterator entry(folder, error), end; given && entry != end;
             entry.increment(error)) {
            given = ::lchown(entry->path().c_str(), account->uid, account->gid) == 0;
        }
        if (!given || error) {
            result.error = "cartella non assegnata a " + account->name + ": " + folder;
            return result;
        }
    }
    Plan plan;
    plan.executable = findProgram(command.front(), defaultPath());
    if (plan.executable.empty()) {
        result.error = "programma non trovato: " + command.front();
        return result;
    }
    plan.words = command;
    const std::string marker = nextMarker();
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view variable(*entry);
        const std::string_view name = variable.substr(0, variable.find('='));
        if (name != "HOME" && name != "TMPDIR" && name != "LC_ALL" && name != markerName) {
            plan.environment.emplace_back(variable);
        }
    }
    plan.environment.insert(plan.environment.end(),
                            {"HOME=" + folder, "TMPDIR=" + folder, "LC_ALL=C", marker});
    plan.folder = folder;
    if (limits.memory != 0) {
        plan.cap(RLIMIT_AS, limits.memory, limits.memory);
    }
    plan.cap(RLIMIT_CORE, 0, 0);
    const auto seconds =
        static_cast<rlim_t>(std::chrono::ceil<std::chrono::seconds>(limits.timeout).count() + 1);
    plan.cap(RLIMIT_CPU, seconds, seconds + 1);
    if (account) {
        plan.switchAccount = true;
        plan.uid = account->uid;
        plan.gid = account->gid;
    }
    plan.openFiles = openFilesToClose();
    plan.seal();
    Request request;
    request.limits = limits;
    bool busy = false;
    return launch(request, plan, marker, {account ? account->name : std::string(), nullptr, false},
                  busy);
}

std::string findOnPath(const std::string& name)
{
    return findProgram(name, defaultPath());
}

std::string executableSuffix()
{
    return {};
}

bool errorIsTerminal()
{
    return ::isatty(STDERR_FILENO) == 1;
}

}  // namespace verifica
