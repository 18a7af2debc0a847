#ifndef VERIFICA_PROCESSES_POSIX_H
#define VERIFICA_PROCESSES_POSIX_H

// A run's cap on processes: where the kernel counts a run's own, and what else the account runs.

#include "runner.h"

#include <optional>

namespace verifica::posix {

// Whether a run's processes may be counted in a user namespace of its own, for its cap on
// processes (see Plan::ownProcesses, Plan::boxProcesses): the account's (the caller's when none)
// may make one, and the kernel counts a namespace's processes there. Asked once, of the first
// account, by a child that tries, since what decides is the system's policy and its kernel.
bool ownProcessesCounted(const std::optional<Account>& account);

// The tasks (threads) of the account's other processes, which its cap on processes counts
// beside a run's: the kernel's count, asked of its own check by a child of the account's (no
// scan of the machine's processes). 0 off Linux.
int tasksOf(const Account& account);

}  // namespace verifica::posix

#endif
