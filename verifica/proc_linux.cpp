// Linux's /proc read for the runner: the read calls that tasks wait in, the descendants of a
// keeper, the tasks of an account; and the bytes that a pipe holds.

#include "proc_linux.h"

#include "posix_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace verifica::posix {
namespace {

constexpr std::size_t mostProcesses = 4096;  // of a run that /proc is walked for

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

// What a descriptor is, as the /proc/PID/fd folder open as `folder` shows it.
std::string linkAt(int folder, long descriptor)
{
    std::array<char, linkText> target{};
    const ssize_t size =
        ::readlinkat(folder, std::to_string(descriptor).c_str(), target.data(), target.size());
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

// The descendants of `root`, by its tasks' children files; none where /proc does not list them.
std::vector<pid_t> descendants(pid_t root)
{
    std::vector<pid_t> found;
    std::vector<pid_t> pending{root};
    std::string text;
    while (!pending.empty() && found.size() < mostProcesses) {
        const std::string process = "/proc/" + std::to_string(pending.back());
        pending.pop_back();
        for (const pid_t task : numbersIn(process + "/task")) {
            if (readFile(process + "/task/" + std::to_string(task) + "/children", text,
                         childrenText)) {
                const std::size_t known = pending.size();
                addNumbers(text, pending);
                found.insert(found.end(), pending.begin() + static_cast<std::ptrdiff_t>(known),
                             pending.end());
            }
        }
    }
    return found;
}

// Whether the process is gone or a zombie.
bool ended(pid_t pid)
{
    std::string text;
    if (!readFile("/proc/" + std::to_string(pid) + "/stat", text, statText)) {
        return true;
    }
    const std::size_t close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() || text[close + 2] == 'Z' ||
           text[close + 2] == 'X';
}

}  // namespace

// NOLINTBEGIN(cppcoreguidelines-pro-type-vararg)
int queuedBytes(int descriptor)
{
    int queued = 0;
    return ::ioctl(descriptor, FIONREAD, &queued) == 0 ? queued : -1;
}
// NOLINTEND(cppcoreguidelines-pro-type-vararg)

namespace {

// Whether the task that last read the pipe reads it again. A task of the box stays in it until
// it ends: then that is the answer, with no walk.
bool readsAgain(const std::string& link, const LastReader& last)
{
    if (!last.syscall.valid()) {
        return false;
    }
    std::array<char, callText> call{};
    const ssize_t size = ::pread(last.syscall.get(), call.data(), call.size() - 1, 0);
    const long descriptor =
        size > 0 ? readDescriptor(std::string(call.data(), static_cast<std::size_t>(size))) : -1;
    return descriptor >= 0 && linkAt(last.descriptors.get(), descriptor) == link;
}

}  // namespace

Reading readsPipe(pid_t keeper, const std::string& link, LastReader& last)
{
    if (readsAgain(link, last)) {
        return Reading::yes;
    }
    std::vector<pid_t> pending;
    std::size_t visited = 0;
    std::string text;
    // The keeper, one thread, reads nothing: its children, or nothing to see without them.
    const std::string keeperTask =
        "/proc/" + std::to_string(keeper) + "/task/" + std::to_string(keeper);
    if (!readFile(keeperTask + "/children", text, childrenText)) {
        return Reading::unseen;
    }
    addNumbers(text, pending);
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
                last.syscall = Descriptor(
                    openAt(AT_FDCWD, (taskPath + "/syscall").c_str(), O_RDONLY | O_CLOEXEC));
                last.descriptors = Descriptor(openAt(AT_FDCWD, (process + "/fd").c_str(),
                                                     O_RDONLY | O_DIRECTORY | O_CLOEXEC));
                return Reading::yes;
            }
            if (readFile(taskPath + "/children", text, childrenText)) {
                addNumbers(text, pending);
            }
        }
    }
    return Reading::no;
}

bool holdsNothing(pid_t keeper)
{
    std::string text;
    const std::string number = std::to_string(keeper);
    return readFile("/proc/" + number + "/task/" + number + "/children", text, childrenText) &&
           text.empty();
}

void killKept(pid_t keeper)
{
    const Clock::time_point giveUp = Clock::now() + reapPatience;
    microseconds tick = shortestTick;
    for (;;) {
        std::vector<pid_t> alive = descendants(keeper);
        alive.erase(std::remove_if(alive.begin(), alive.end(), ended), alive.end());
        if (alive.empty() || Clock::now() >= giveUp) {
            return;
        }
        for (const pid_t pid : alive) {
            ::kill(pid, SIGKILL);
        }
        std::this_thread::sleep_for(tick);
        tick = std::min(tick * 2, longestTick);
    }
}

bool waitsVisible()
{
    static const bool visible = ::access("/proc/self/syscall", R_OK) == 0;
    return visible;
}

int openProcess(pid_t pid)
{
#ifdef SYS_pidfd_open
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg)
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    static_cast<void>(pid);
    return -1;
#endif
}

}  // namespace verifica::posix
