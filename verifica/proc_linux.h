#ifndef VERIFICA_PROC_LINUX_H
#define VERIFICA_PROC_LINUX_H

// What Linux shows of a run in /proc: whether the program waits for input on its pipe, what its
// keeper adopted, the tasks of an account. Elsewhere none of it is seen.

#include "posix_files.h"

#include <sys/types.h>

#include <string>

namespace verifica::posix {

enum class Reading { yes, no, unseen };

// The /proc files of the task that last read a run's input pipe, kept open for the next look.
struct LastReader {
    Descriptor syscall;      // its /proc/PID/task/TID/syscall
    Descriptor descriptors;  // its process's /proc/PID/fd
};

#ifdef __linux__
// The bytes a pipe holds, or -1.
int queuedBytes(int descriptor);

// Whether a thread of a process that the keeper `keeper` holds is blocked reading the pipe whose
// /proc link is `link`, through any of its descriptors; unseen when /proc does not show it.
// The thread found is kept in `last`, and looked at first next time.
Reading readsPipe(pid_t keeper, const std::string& link, LastReader& last);

// Whether the keeper `keeper` has no child: the box it holds is empty (what a process of the box
// leaves, the keeper adopts).
bool holdsNothing(pid_t keeper);

// Kills what the keeper `keeper`, a subreaper, holds, until none is left alive: what a killed
// process forked meanwhile is adopted by the keeper, and found in the next round.
void killKept(pid_t keeper);

// Whether /proc shows what a thread waits in (it does not without CONFIG_HAVE_ARCH_TRACEHOOK).
bool waitsVisible();

// A descriptor of the child `pid` that polls readable once it has ended (a pidfd), or -1.
int openProcess(pid_t pid);
#else
// No waits seen (all input is written at once), no adopted process found.
inline int queuedBytes(int /*descriptor*/)
{
    return -1;
}
inline Reading readsPipe(pid_t /*keeper*/, const std::string& /*link*/, LastReader& /*last*/)
{
    return Reading::unseen;
}
inline bool holdsNothing(pid_t /*keeper*/)
{
    return false;
}
inline void killKept(pid_t /*keeper*/) {}
inline bool waitsVisible()
{
    return false;
}
inline int openProcess(pid_t /*pid*/)
{
    return -1;
}
#endif

}  // namespace verifica::posix

#endif
