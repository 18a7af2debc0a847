#ifndef VERIFICA_PROC_LINUX_H
#define VERIFICA_PROC_LINUX_H

// What Linux shows of a run in /proc: whether the program waits for input on its pipe, what its
// keeper adopted, the tasks of an account. Elsewhere none of it is seen.

#include <sys/types.h>

#include <string>

namespace verifica::posix {

enum class Reading { yes, no, unseen };

#ifdef __linux__
// The bytes a pipe holds, or -1.
int queuedBytes(int descriptor);

// Whether a thread of a process that the keeper `keeper` holds is blocked reading the pipe whose
// /proc link is `link`, through any of its descriptors; unseen when /proc does not show it.
Reading readsPipe(pid_t keeper, const std::string& link);

// Kills what the keeper `keeper`, a subreaper, holds, until none is left alive: what a killed
// process forked meanwhile is adopted by the keeper, and found in the next round.
void killKept(pid_t keeper);

// Whether /proc shows what a thread waits in (it does not without CONFIG_HAVE_ARCH_TRACEHOOK).
bool waitsVisible();

// The tasks (threads) of the account's processes, which its cap on processes counts.
int tasksOf(uid_t uid);
#else
// No waits seen (all input is written at once), no adopted process found, no other task counted.
inline int queuedBytes(int /*descriptor*/)
{
    return -1;
}
inline Reading readsPipe(pid_t /*keeper*/, const std::string& /*link*/)
{
    return Reading::unseen;
}
inline void killKept(pid_t /*keeper*/) {}
inline bool waitsVisible()
{
    return false;
}
inline int tasksOf(uid_t /*uid*/)
{
    return 0;
}
#endif

}  // namespace verifica::posix

#endif
