// A run's cap on processes: whether the kernel counts a run's own apart, in a user namespace of
// its own, and else what the account runs besides, as the kernel's own check counts it.

#include "processes_posix.h"

#include "spawn_posix.h"

#include <fcntl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>

namespace verifica::posix {

#ifdef __linux__
namespace {

// Whether this process, at a soft cap of `soft` on processes, may start one more: the kernel's
// own check, against its count of the real user's tasks. The one started ends at once.
bool mayStartAt(rlim_t soft, rlim_t hard) noexcept
{
    const rlimit cap{soft, hard};
    if (::setrlimit(RLIMIT_NPROC, &cap) != 0) {
        return false;
    }
    const pid_t probe = cloneProcess(CLONE_VFORK);  // a copy of this small one, ended at once
    if (probe == 0) {
        ::_exit(0);
    }
    while (probe > 0 && ::waitpid(probe, nullptr, 0) < 0 && errno == EINTR) {
    }
    return probe > 0;
}

// Whether the child `child` exited with status 0, once it has.
bool endedWell(pid_t child) noexcept
{
    int status = 1;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The count of this process's real user's tasks, itself among them: the least cap at which it
// may start one more, less one. Found in twice the count's bits of probes, from the first cap up.
rlim_t tasksCounted() noexcept
{
    rlimit current{};
    if (::getrlimit(RLIMIT_NPROC, &current) != 0) {
        return 1;  // itself, as no other is known
    }
    constexpr rlim_t unbounded = rlim_t{1} << 22U;  // beyond any system's count of tasks
    const rlim_t hard = std::min(current.rlim_max, unbounded);
    rlim_t refused = 1;  // this process is one of them
    rlim_t allowed = refused * 2;
    while (allowed < hard && !mayStartAt(allowed, hard)) {
        refused = allowed;
        allowed = std::min(allowed * 2, hard);
    }
    if (allowed >= hard && !mayStartAt(hard, hard)) {
        return hard;
    }
    while (allowed - refused > 1) {
        const rlim_t middle = refused + (allowed - refused) / 2;
        (mayStartAt(middle, hard) ? allowed : refused) = middle;
    }
    return allowed - 1;
}

}  // namespace
#endif

bool ownProcessesCounted(const std::optional<Account>& account)
{
#ifdef __linux__
    // A child of the account's (or the caller's) makes the namespace while the account runs
    // another process (its parent): at a cap of 2, it may start one more only if the namespace's
    // count is its own (as from Linux 5.14), not the account's on the machine.
    static const bool counted = [&account] {
        const pid_t child = cloneProcess(0);
        if (child == 0) {
            const bool ready = !account || becomeAccount(account->uid, account->gid);
            const pid_t inside = ready ? cloneProcess(0) : -1;
            if (inside == 0) {
                // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg)
                const bool made = ::syscall(SYS_unshare, CLONE_NEWUSER) == 0;
                ::_exit(made && mayStartAt(2, 2) ? 0 : 1);
            }
            ::_exit(inside > 0 && endedWell(inside) ? 0 : 1);
        }
        return child > 0 && endedWell(child);
    }();
    return counted;
#else
    static_cast<void>(account);
    return false;
#endif
}

int tasksOf(const Account& account)
{
#ifdef __linux__
    std::array<int, 2> result{};
    if (::pipe2(result.data(), O_CLOEXEC) != 0) {
        return 0;
    }
    const pid_t child = cloneProcess(0);
    if (child == 0) {
        const rlim_t counted = becomeAccount(account.uid, account.gid) ? tasksCounted() : 1;
        const int others = static_cast<int>(std::min<rlim_t>(counted - 1, INT_MAX));
        [[maybe_unused]] const ssize_t written = ::write(result[1], &others, sizeof others);
        ::_exit(0);
    }
    ::close(result[1]);
    int others = 0;
    ssize_t size = 0;
    do {
        size = child > 0 ? ::read(result[0], &others, sizeof others) : 0;
    } while (size < 0 && errno == EINTR);
    ::close(result[0]);
    while (child > 0 && ::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    return size == sizeof others ? others : 0;
#else
    static_cast<void>(account);
    return 0;
#endif
}

}  // namespace verifica::posix
