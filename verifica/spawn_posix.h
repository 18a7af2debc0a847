#ifndef VERIFICA_SPAWN_POSIX_H
#define VERIFICA_SPAWN_POSIX_H

// Starting a program: its plan, made before fork; the child that runs it; and launch(), which
// starts it in its box and runs its Session to the end.

#include "runner.h"

#include <sys/resource.h>
#include <sys/types.h>

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace verifica::posix {

struct Wine;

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
    // When not 0, the account's program runs in a user namespace of its own, made once it is
    // the account, where the system's count of its processes for this cap is its run's alone.
    rlim_t ownProcesses = 0;
    // When not 0, a user's program (no account) has this cap on processes in its box's user
    // namespace, where the keeper sets it (see keep); with no namespace, none.
    rlim_t boxProcesses = 0;
    int openFiles = 0;  // descriptors to close when close_range is missing
    // No address-space randomisation: wine's loader sits at fixed addresses, with no preloader
    // to keep the next ones free (Debian's), and a randomised heap takes them once in a few
    // thousand starts, when wine ends at once with status 1 and writes nothing.
    bool fixedLayout = false;
    // New namespaces for the run's box (see keep): a hand-in's or a tool's run, not the trusted
    // reference's, nor a Windows program's, whose wine server lives outside them.
    bool namespaced = false;
    // A trusted program's run, in no box: the child of the calling thread (startDirect), ended
    // with its process group or with that thread.
    bool direct = false;
    std::string uidMap;  // a user namespace's own map of the caller's ids, when not root
    std::string gidMap;

    // Whose run the caps are for: a tool's (the compiler) is held to its memory and time alone.
    enum class Kind { tool, program };

    void cap(int resource, rlim_t soft, rlim_t hard);
    // The program runs as `account`, when there is one.
    void runAs(const std::optional<Account>& account);
    // The one place of a run's caps, which sets its account too (runAs): `limits`' memory and
    // processor time, and no core file; a program (not a tool) also files of at most
    // fileSizeCap bytes, openFilesCap descriptors and limits.processes: as an account, of its
    // run alone with `ownUsers` (see ownProcesses), else beyond the `otherTasks` that the
    // account runs already; as the caller, with `ownUsers` only (see boxProcesses).
    void limit(const Limits& limits, const std::optional<Account>& account, Kind kind,
               int otherTasks = 0, bool ownUsers = false);
    void seal();
};

#ifdef __linux__
// A fork that runs no handlers of the library, as a threaded process's child must; with
// `flags`, into new namespaces, or waiting until the child has started its program or ended
// (vfork).
pid_t cloneProcess(unsigned long flags) noexcept;
#endif

// The step of the child's preparation that failed, as the report pipe tells it.
// The keeper's own messages follow: the box is up with the program started (and its pid), and
// the program ended (and its wait status).
enum Step : int {
    stepDescriptors = 1,
    stepFolder,
    stepLimits,
    stepAccount,
    stepExec,
    stepBox,
    stepStarted,
    stepEnded
};

// One message on the report pipe: a step and a number. Atomic, being shorter than PIPE_BUF.
void tell(int report, Step step, int number) noexcept;
// Reports the step that failed, with errno, and ends the child.
[[noreturn]] void failChild(int report, Step step) noexcept;
// A new process in its own process group with every signal as by default.
void ownGroupAndSignals() noexcept;
// The streams and the report pipe as descriptors 0 to 3, the report closed on exec, and no
// other descriptor open.
void placeStreams(std::array<int, 4> fds, int openFiles) noexcept;

// Drops to the account, by the system calls themselves: the library's own would wait for the
// other threads of a process that cloned this child, which the child does not have.
bool becomeAccount(uid_t uid, gid_t gid) noexcept;

// The child: its own process group, the pipes as its standard streams, the working folder, the
// limits and the account; then the program. Only async-signal-safe calls. `signalsReset`: its
// signals are the defaults already, as a keeper set them for its own.
[[noreturn]] void startChild(const Plan& plan, std::array<int, 4> fds,
                             bool signalsReset = false) noexcept;

// How launch starts a program: `account` names its account in an error; under `wine` when
// given; without input, its standard input is a pipe already closed.
struct Launch {
    std::string account;
    const Wine* wine = nullptr;
    bool withInput = true;
    // Feeds a line at a time as the program waits; else all at once (a trusted program's run,
    // whose waits nobody judges).
    bool watchWaits = true;
};

// Starts the planned program and runs it to its end; `busy` when the account had no process to
// spare at that moment.
Result launch(const Request& request, const Plan& childPlan, const Launch& how, bool& busy);

}  // namespace verifica::posix

#endif
