#ifndef VERIFICA_BOX_POSIX_H
#define VERIFICA_BOX_POSIX_H

// The box of a run: a keeper process, the program its child, in new namespaces where it can.

#include "spawn_posix.h"

#include <sys/types.h>

#include <array>

namespace verifica::posix {

// Starts the keeper of a run, which starts the plan's program and reports on `fds[3]` (stepStarted
// and its pid, then stepEnded and its wait status), with the program's streams `fds[0..2]`: in
// new namespaces when the plan wants them and the system allows, `namespaced` then set. Fails as
// fork.
pid_t startKeeper(const Plan& plan, std::array<int, 4> fds, bool& namespaced);

// Starts the plan's program as the calling thread's own child, with no keeper (a trusted
// program's run): it reports on `fds[3]` only a step that failed, and its end is its own exit.
// Fails as fork.
pid_t startDirect(const Plan& plan, std::array<int, 4> fds);

// Ends a keeper, and with it its box; it is reaped by a later reapRetired.
void retireKeeper(pid_t keeper);

// Reaps the retired keepers that have ended; with `wait`, all of them, once they end.
void reapRetired(bool wait);

// Whether the system refused new namespaces to a run so far: the boxes are then keepers alone.
bool refusedNamespaces();

}  // namespace verifica::posix

#endif
