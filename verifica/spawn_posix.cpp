// Starting a program: the Plan's caps and account, the forked child before its exec, and
// launch() in the parent.

#include "spawn_posix.h"

#include "box_posix.h"
#include "posix_files.h"
#include "session_posix.h"
#include "wine.h"

#include <grp.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sched.h>
#include <sys/personality.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <ctime>
#include <utility>

namespace verifica::posix {
namespace {

constexpr rlim_t fileSizeCap = rlim_t{16} << 20;
constexpr rlim_t openFilesCap = 256;
constexpr int execAttempts = 50;             // while another thread's child still holds a copy open
constexpr long execRetryPause = 10'000'000;  // nanoseconds
constexpr int firstMoved = 10;    // where the child moves its pipes before putting them in place
constexpr int failedStart = 127;  // the child's status when it cannot start the program
#ifdef __linux__
constexpr unsigned long queryPersona = 0xffffffff;  // personality() then only reports it
#endif

}  // namespace

void Plan::cap(int resource, rlim_t soft, rlim_t hard)
{
    rlimit current{};
    if (::getrlimit(resource, &current) == 0 && current.rlim_max != RLIM_INFINITY) {
        soft = std::min(soft, current.rlim_max);
        hard = std::min(hard, current.rlim_max);
    }
    caps.at(capCount++) = {resource, {soft, hard}};
}

void Plan::runAs(const std::optional<Account>& account)
{
    if (account) {
        switchAccount = true;
        uid = account->uid;
        gid = account->gid;
    }
}

void Plan::limit(const Limits& limits, const std::optional<Account>& account, Kind kind,
                 int otherTasks, bool ownUsers)
{
    runAs(account);
    if (limits.memory != 0) {
        cap(RLIMIT_AS, limits.memory, limits.memory);
    }
    cap(RLIMIT_CORE, 0, 0);
    if (kind == Kind::program) {
        cap(RLIMIT_FSIZE, fileSizeCap, fileSizeCap);
        cap(RLIMIT_NOFILE, openFilesCap, openFilesCap);
    }
    const auto seconds =
        static_cast<rlim_t>(std::chrono::ceil<std::chrono::seconds>(limits.timeout).count() + 1);
    cap(RLIMIT_CPU, seconds, seconds + 1);
    if (kind == Kind::program && !account && ownUsers && limits.processes > 0) {
        boxProcesses = static_cast<rlim_t>(limits.processes);
    } else if (kind == Kind::program && account && limits.processes > 0) {
        if (ownUsers) {
            ownProcesses = static_cast<rlim_t>(limits.processes);
        } else {
            const auto processes =
                static_cast<rlim_t>(limits.processes) + static_cast<rlim_t>(otherTasks);
            cap(RLIMIT_NPROC, processes, processes);
        }
    }
}

void Plan::seal()
{
    uidMap = std::to_string(::geteuid()) + " " + std::to_string(::geteuid()) + " 1";
    gidMap = std::to_string(::getegid()) + " " + std::to_string(::getegid()) + " 1";
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    for (std::string& entry : environment) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
}

// One message on the report pipe: a step and a number. Atomic, being shorter than PIPE_BUF.
void tell(int report, Step step, int number) noexcept
{
    const std::array<int, 2> message{step, number};
    // Nothing is left to do if the report cannot be written: the parent sees the exit status.
    [[maybe_unused]] const ssize_t written = ::write(report, message.data(), sizeof message);
}

[[noreturn]] void failChild(int report, Step step) noexcept
{
    tell(report, step, errno);
    ::_exit(failedStart);
}

namespace {

void closeFrom(int first, int openFiles) noexcept
{
    if (closeRange(first)) {
        return;
    }
    for (int descriptor = first; descriptor < openFiles; ++descriptor) {
        ::close(descriptor);
    }
}

}  // namespace

// A new process in its own process group with every signal as by default.
void ownGroupAndSignals() noexcept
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
}

// The streams and the report pipe as descriptors 0 to 3, the report closed on exec, and no
// other descriptor open.
void placeStreams(std::array<int, 4> fds, int openFiles) noexcept
{
    // Out of the way of 0 to 3 first (a pipe may be one of them), then into place.
    const int report = fds[3];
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
    closeOnExec(3);
    closeFrom(4, openFiles);
}

#ifdef __linux__
pid_t cloneProcess(unsigned long flags) noexcept
{
    // NOLINTBEGIN(cppcoreguidelines-pro-type-vararg)
    return static_cast<pid_t>(
        ::syscall(SYS_clone, flags | SIGCHLD, nullptr, nullptr, nullptr, nullptr));
    // NOLINTEND(cppcoreguidelines-pro-type-vararg)
}
#endif

bool becomeAccount(uid_t uid, gid_t gid) noexcept
{
#ifdef __linux__
    // NOLINTBEGIN(cppcoreguidelines-pro-type-vararg)
    return ::syscall(SYS_setgroups, 0, nullptr) == 0 && ::syscall(SYS_setgid, gid) == 0 &&
           ::syscall(SYS_setuid, uid) == 0;
    // NOLINTEND(cppcoreguidelines-pro-type-vararg)
#else
    return ::setgroups(0, nullptr) == 0 && ::setgid(gid) == 0 && ::setuid(uid) == 0;
#endif
}

[[noreturn]] void startChild(const Plan& plan, std::array<int, 4> fds, bool signalsReset) noexcept
{
    if (signalsReset) {
        ::setpgid(0, 0);
    } else {
        ownGroupAndSignals();
    }
    placeStreams(fds, plan.openFiles);
    const int report = 3;

    if (::chdir(plan.folder.c_str()) != 0) {
        failChild(report, stepFolder);
    }
    for (std::size_t i = 0; i < plan.capCount; ++i) {
        const Plan::Cap& cap = plan.caps.at(i);
        if (::setrlimit(cap.resource, &cap.value) != 0) {
            failChild(report, stepLimits);
        }
    }
    if (plan.switchAccount && !becomeAccount(plan.uid, plan.gid)) {
        failChild(report, stepAccount);
    }
#ifdef __linux__
    if (plan.direct) {
        // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg)
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // set once its ids are the account's, which clears it
    }
    // Its ids stay unmapped there (the account's still, though seen as the overflow ones):
    // mapping them would take this process made dumpable, and its memory is its keeper's.
    if (plan.ownProcesses != 0) {
        const rlimit processes{plan.ownProcesses, plan.ownProcesses};
        // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg)
        if (::syscall(SYS_unshare, CLONE_NEWUSER) != 0 ||
            ::setrlimit(RLIMIT_NPROC, &processes) != 0) {
            failChild(report, stepLimits);
        }
    }
#endif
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

Result launch(const Request& request, const Plan& childPlan, const Launch& how, bool& busy)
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

    bool namespaced = false;
    const std::array<int, 4> fds{input.read.get(), out.write.get(), err.write.get(),
                                 report.write.get()};
    const pid_t pid =
        childPlan.direct ? startDirect(childPlan, fds) : startKeeper(childPlan, fds, namespaced);
    if (pid < 0) {
        result.error = "fork non riuscito (" + reason(errno) + ")";
        return result;
    }
    input.read.reset();
    out.write.reset();
    err.write.reset();
    report.write.reset();

    std::array<int, 2> first{};
    ssize_t size = 0;
    do {
        size = ::read(report.read.get(), first.data(), sizeof first);
    } while (size < 0 && errno == EINTR);
    // A keeper tells the start; a program started directly tells only a failure, and its exec
    // closes the report.
    const bool started =
        childPlan.direct ? size == 0 : size == sizeof first && first[0] == stepStarted;
    if (childPlan.direct && started) {
        first = {stepStarted, pid};
    }
    if (!started) {
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        const std::string why = size == sizeof first ? reason(first[1]) : "?";
        busy = first[1] == EAGAIN;
        switch (first[0]) {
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
        case stepBox:
            result.error = "processo custode non avviato: " + why;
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
    Descriptor ends = childPlan.direct ? Descriptor(openProcess(pid)) : std::move(report.read);
    Session session(request, {pid, std::move(ends), first[1], namespaced, childPlan.direct},
                    {std::move(input.write), std::move(out.read), std::move(err.read)}, how.wine,
                    how.watchWaits);
    Result ran = session.run();
    if (how.wine != nullptr) {
        readWineCrash(ran);
    }
    return ran;
}

}  // namespace verifica::posix
