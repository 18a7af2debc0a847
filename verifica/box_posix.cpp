// The box a run's processes live in: its keeper, started in new namespaces where the system
// allows them (PID, network, IPC, host name; users too when not root), else as a subreaper.

#include "box_posix.h"

#include "posix_files.h"

#include <fcntl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#endif

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace verifica::posix {
namespace {

#ifdef __linux__
// AddressSanitizer warns, on the program's standard error, of a stack it did not make.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool addressSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool addressSanitized = true;
#else
constexpr bool addressSanitized = false;
#endif
#else
constexpr bool addressSanitized = false;
#endif
#endif

#ifdef __linux__

constexpr std::size_t stackAlignment = 16;  // as the x86-64 and AArch64 calls want it
constexpr std::size_t stackSize = std::size_t{64} << 10U;

// A stack for a child that runs in its parent's memory until its exec.
struct alignas(stackAlignment) ChildStack {
    std::array<char, stackSize> bytes;
};

// Starts the plan's program as posix_spawn does: in the caller's memory, on `stack`, while the
// calling thread waits for its exec; no copy of the caller's memory. (Under AddressSanitizer,
// which cannot follow a stack of the process's own, in a copy.) Fails as fork.
pid_t spawnChild(const Plan& plan, std::array<int, 4> fds, bool signalsReset,
                 ChildStack& stack) noexcept
{
    if constexpr (addressSanitized) {
        const pid_t pid = cloneProcess(CLONE_VFORK);
        if (pid == 0) {
            startChild(plan, fds, signalsReset);
        }
        return pid;
    }
    struct Start {
        const Plan* plan;
        std::array<int, 4> fds;
        bool signalsReset;
    } start{&plan, fds, signalsReset};
    const auto run = [](void* what) -> int {
        const auto* start = static_cast<const Start*>(what);
        startChild(*start->plan, start->fds, start->signalsReset);
    };
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg)
    return ::clone(run, stack.bytes.data() + stack.bytes.size(), CLONE_VM | CLONE_VFORK | SIGCHLD,
                   &start);
}
#endif

// The box's first process, its keeper: the program is its child, and adopts what the program
// leaves (as a PID namespace's first process, or as a subreaper), so that ending the keeper's
// tree ends the run. It reports the program's start and end, then reaps until it is killed.
// `ownIds`: it is in a user namespace of its own, whose ids it maps to the caller's, so that a
// program sees its own. `network`: a network namespace to join first, or -1.
[[noreturn]] void keep(const Plan& plan, std::array<int, 4> fds, bool ownIds, int network) noexcept
{
#ifdef __linux__
    if (network >= 0 && ::setns(network, CLONE_NEWNET) != 0) {
        failChild(fds[3], stepBox);
    }
#else
    static_cast<void>(network);
#endif
    ownGroupAndSignals();  // out of the terminal's group: no Ctrl-C reaches the box
    placeStreams(fds, plan.openFiles);
    const int report = 3;
#ifdef __linux__
    // NOLINTBEGIN(cppcoreguidelines-pro-type-vararg)
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // its run's thread gone, the box goes too
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    // NOLINTEND(cppcoreguidelines-pro-type-vararg)
    // Unmapped where the process may not write them (it changed its ids without an exec), the
    // ids show as the overflow ones, and files are still reached as the caller's.
    if (ownIds && writeWhole("/proc/self/setgroups", "deny") &&
        writeWhole("/proc/self/uid_map", plan.uidMap)) {
        writeWhole("/proc/self/gid_map", plan.gidMap);
    }
    // A user's run: its cap on processes, itself among them, counted in its namespace alone.
    if (ownIds && plan.boxProcesses != 0) {
        const rlimit processes{plan.boxProcesses + 1, plan.boxProcesses + 1};
        if (::setrlimit(RLIMIT_NPROC, &processes) != 0) {
            failChild(report, stepLimits);
        }
    }
    static ChildStack stack;  // the keeper's own: it starts one program
    const pid_t program = spawnChild(plan, {0, 1, 2, report}, true, stack);
#else
    static_cast<void>(ownIds);
    // With no clone that waits for the exec, a pipe of the child's own tells: its end at the
    // exec, or the step that failed, which reaches the run's report before stepStarted would.
    std::array<int, 2> started{};
    if (::pipe(started.data()) != 0) {
        failChild(report, stepBox);
    }
    closeOnExec(started[0]);
    closeOnExec(started[1]);
    const pid_t program = ::fork();
    if (program == 0) {
        startChild(plan, {0, 1, 2, started[1]}, true);
    }
    ::close(started[1]);
    std::array<int, 2> failure{};
    ssize_t size = 0;
    do {
        size = ::read(started[0], failure.data(), sizeof failure);
    } while (size < 0 && errno == EINTR);
    if (program > 0 && size == sizeof failure) {
        tell(report, static_cast<Step>(failure[0]), failure[1]);
        ::_exit(1);
    }
    ::close(started[0]);
#endif
    if (program < 0) {
        failChild(report, stepBox);
    }
    for (int stream = 0; stream < report; ++stream) {
        ::close(stream);
    }
    tell(report, stepStarted, program);
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(-1, &status, 0);
        if (done == program) {
            tell(report, stepEnded, status);
        } else if (done < 0 && errno == ECHILD) {
            ::pause();
        }
    }
}

// Whether the system refused new namespaces: the boxes are then keepers alone.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
std::atomic<bool> namespacesRefused{false};

#ifdef __linux__
// The network namespace of this thread's runs as root, made once and kept: its loopback is down,
// and it holds one run at a time. -1 where none can be made. (A user's runs make theirs with
// their user namespace, which must own it.)
int sharedNetwork()
{
    thread_local const Descriptor network = [] {
        const pid_t holder = cloneProcess(CLONE_NEWNET);
        if (holder == 0) {
            ::pause();
            ::_exit(0);
        }
        if (holder < 0) {
            return Descriptor();
        }
        const std::string path = "/proc/" + std::to_string(holder) + "/ns/net";
        Descriptor made(openAt(AT_FDCWD, path.c_str(), O_RDONLY | O_CLOEXEC));
        ::kill(holder, SIGKILL);
        while (::waitpid(holder, nullptr, 0) < 0 && errno == EINTR) {
        }
        return made;
    }();
    return network.get();
}
#endif

// Keepers killed and not yet reaped: a keeper's exit frees its copy of this process's memory,
// which then overlaps the next run instead of delaying the end of this one.
// NOLINTBEGIN(cppcoreguidelines-avoid-non-const-global-variables)
std::mutex retiredLock;
std::vector<pid_t> retired;
// NOLINTEND(cppcoreguidelines-avoid-non-const-global-variables)

}  // namespace

void retireKeeper(pid_t keeper)
{
    ::kill(keeper, SIGKILL);
    const std::lock_guard<std::mutex> lock(retiredLock);
    retired.push_back(keeper);
}

void reapRetired(bool wait)
{
    std::vector<pid_t> keepers;
    {
        const std::lock_guard<std::mutex> lock(retiredLock);
        keepers.swap(retired);
    }
    std::vector<pid_t> left;
    for (const pid_t keeper : keepers) {
        pid_t done = 0;
        do {
            done = ::waitpid(keeper, nullptr, wait ? 0 : WNOHANG);
        } while (done < 0 && errno == EINTR);
        if (done == 0) {
            left.push_back(keeper);
        }
    }
    const std::lock_guard<std::mutex> lock(retiredLock);
    retired.insert(retired.end(), left.begin(), left.end());
}

// Starts the keeper of a run, in new namespaces when the plan wants them and the system allows:
// PID (the box's processes end with its keeper, whatever they did with sessions or groups),
// network (its own loopback only, down), IPC and host name; a user namespace too when not root.
// `namespaced`: whether it is in them. Fails as fork does.
pid_t startKeeper(const Plan& plan, std::array<int, 4> fds, bool& namespaced)
{
    reapRetired(false);
    namespaced = false;
#ifdef __linux__
    if (plan.namespaced && !namespacesRefused) {
        const bool ownIds = ::geteuid() != 0;
        const int network = ownIds ? -1 : sharedNetwork();
        const unsigned long flags = CLONE_NEWPID | CLONE_NEWIPC | CLONE_NEWUTS |
                                    (network < 0 ? CLONE_NEWNET : 0UL) |
                                    (ownIds ? CLONE_NEWUSER : 0UL);
        const pid_t pid = cloneProcess(flags);
        if (pid == 0) {
            keep(plan, fds, ownIds, network);
        }
        if (pid > 0) {
            namespaced = true;
            return pid;
        }
        if (errno != EAGAIN && errno != ENOMEM) {
            namespacesRefused = true;  // a filter, a policy, a kernel without them, a limit
        }
    }
    const pid_t pid = cloneProcess(0);
#else
    const std::lock_guard<std::mutex> lock(forkLock);
    const pid_t pid = ::fork();
#endif
    if (pid == 0) {
        keep(plan, fds, false, -1);
    }
    return pid;
}

pid_t startDirect(const Plan& plan, std::array<int, 4> fds)
{
#ifdef __linux__
    thread_local ChildStack stack;  // this thread's: it waits while its child uses it
    return spawnChild(plan, fds, false, stack);
#else
    const std::lock_guard<std::mutex> lock(forkLock);
    const pid_t pid = ::fork();
    if (pid == 0) {
        startChild(plan, fds);
    }
    return pid;
#endif
}

bool refusedNamespaces()
{
    return namespacesRefused;
}

}  // namespace verifica::posix
