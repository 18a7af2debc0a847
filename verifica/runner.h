#ifndef VERIFICA_RUNNER_H
#define VERIFICA_RUNNER_H

// Runs an untrusted program: a private copy of it, a fresh empty working folder for each run,
// its answers fed one line at a time once it waits for them, capped output, a deadline, its
// whole process tree ended. One implementation per platform (runner_posix.cpp, ...).

#include "run_result.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace verifica {

// NOLINTBEGIN(readability-magic-numbers, cppcoreguidelines-avoid-magic-numbers): the defaults
struct Limits {
    std::chrono::milliseconds timeout{5000};       // from the program's start to its end
    std::size_t outputCap = std::size_t{1} << 20;  // bytes a stream; reached, the program is ended
    // Address space, bytes (Windows: the memory committed by the whole run); 0: no cap.
    std::uint64_t memory = std::uint64_t{2} << 30;
    // Processes of one run at once. As another Account, on Linux, where a run's user namespace
    // cannot count them (and under wine), the system counts all the account's processes
    // instead (runs at the same time included), beyond what it ran when the Sandbox was made
    // (wine's services, say). As the caller, held only in a Linux box's user namespace that
    // counts them. On Windows, always held. 0: no cap.
    int processes = 32;
};
// NOLINTEND(readability-magic-numbers, cppcoreguidelines-avoid-magic-numbers)

// The account a program runs as; empty: the account gas-verifica runs as.
struct Account {
    std::string name;
    unsigned uid = 0;
    unsigned gid = 0;
};

struct Request {
    // Run before the program, e.g. {"valgrind", "-q"}, in place of what the system would run it
    // with (see Sandbox::create).
    std::vector<std::string> launcher;
    std::vector<std::string> arguments;  // after the program's path
    // The input, fed a line at a time; each is written as it is, so it carries its line end (the
    // last may have none).
    std::vector<std::string> lines;
    // The dialogue has ended by the input's end: a program that then waits once more (for a key
    // that keeps its window open) is given a line end, then the end of input.
    bool lineAtEnd = false;
    Limits limits;
};

// Whose program a Sandbox runs: a hand-in, boxed (see Sandbox::run), or the teacher's reference,
// which is trusted and spared the box's cost.
enum class Trust { handIn, reference };

// One program under test: a copy of it in a private folder, removed with the object.
class Sandbox {
public:
    // Copies the program; nullptr with `error` set when it cannot (missing, unreadable, ...).
    // A Windows program (a .exe, or a PE file by its first bytes) on Linux runs under wine,
    // unless a run names a launcher: wine is made ready here for `account`, once a process (its
    // prefix made once, in gas-verifica's own cache, and kept), and a run's time limit counts
    // from the program's start, not wine's. No wine: nullptr, `error` naming the package.
    [[nodiscard]] static std::unique_ptr<Sandbox> create(const std::string& program,
                                                         const std::optional<Account>& account,
                                                         std::string& error,
                                                         Trust trust = Trust::handIn);
    virtual ~Sandbox() = default;
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;
    Sandbox(Sandbox&&) = delete;
    Sandbox& operator=(Sandbox&&) = delete;

    // Runs the copy in a fresh empty working folder, removed before it returns, with
    // everything the program started ended. On Linux a hand-in's run is a box: new PID,
    // network, IPC and host-name namespaces (and a user namespace when not root), whose first
    // process ends every other with it; where the system refuses them, or for a Windows program
    // under wine, a keeper process that adopts whatever the program leaves (a subreaper), whose
    // tree is ended. Safe to call from several threads at once. SIGPIPE is held in the calling
    // thread while it runs.
    [[nodiscard]] virtual Result run(const Request& request) = 0;

protected:
    Sandbox() = default;
};

// The program's arguments, argv[0] first, in UTF-8, the encoding of every path gas-verifica
// keeps as text. On Windows they are read again from the wide command line: argv holds them in
// the ANSI code page, which loses the names it cannot show (an accent outside it, say).
[[nodiscard]] std::vector<std::string> argumentsOf(int argc, char** argv);

// Call once at the start of main, before any thread. On Windows, a program's crash shows no
// dialogue box that waits for a click, and a console that this process writes on shows UTF-8
// until it ends (its code page then given back). Elsewhere it does nothing.
void prepareProcess();

// A note for the report when the runs so far had a weaker box than new namespaces give (the
// system refused them); empty otherwise.
[[nodiscard]] std::string boxNote();

// The unprivileged account to run programs as when gas-verifica runs as an administrator
// (root): `name`, or nobody when it is empty. Empty when not root: programs run as the caller.
// Empty with `error` set when the account does not exist, is root itself, or `name` is given
// but gas-verifica is not root (only root can run a program as another account).
[[nodiscard]] std::optional<Account> accountFor(const std::string& name, std::string& error);

// The number of processors, for the default number of jobs.
[[nodiscard]] unsigned processors();

// A tool of this system (the compiler), run on files in `folder`, given with all it holds to
// `account` first when there is one: its own process group, no input (end of file at once),
// gas-verifica's environment with its temporary folder set to `folder` (HOME and TMPDIR, and
// LC_ALL=C; on Windows TEMP and TMP), its streams captured up to limits.outputCap, everything it
// started ended at limits.timeout. `command`'s first word is found as findOnPath finds it.
[[nodiscard]] Result runTool(const std::vector<std::string>& command, const std::string& folder,
                             const std::optional<Account>& account, const Limits& limits);

// A program as the system finds it: a path as it is, a bare name on PATH; empty when none.
[[nodiscard]] std::string findOnPath(const std::string& name);

// What this system's executables' names end with ("", ".exe").
[[nodiscard]] std::string executableSuffix();

// Whether standard error is a terminal, where a progress line may be rewritten in place.
[[nodiscard]] bool errorIsTerminal();

}  // namespace verifica

#endif
