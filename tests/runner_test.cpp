// The process runner, on the small programs of runner_programs/: input fed as a person answers,
// each way a program ends, its whole process tree ended, nothing left behind, the account.

#include "runner.h"

#include "box_posix.h"
#include "processes_posix.h"

#include "leftovers.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#ifdef __linux__
#include <grp.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <pwd.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace verifica {

bool operator==(const Wait& left, const Wait& right)
{
    return left.linesFed == right.linesFed && left.outputSize == right.outputSize;
}

void PrintTo(const Wait& wait, std::ostream* os)
{
    *os << "{linesFed " << wait.linesFed << ", outputSize " << wait.outputSize << "}";
}

}  // namespace verifica

namespace {

using namespace std::chrono_literals;
using verifica::Account;
using verifica::Ending;
using verifica::Request;
using verifica::Result;
using verifica::Sandbox;
using verifica::Wait;
using Clock = std::chrono::steady_clock;

// As gas-verifica's main does.
[[maybe_unused]] const bool prepared = [] {
    verifica::prepareProcess();
    return true;
}();

std::string programPath(const std::string& name)
{
    return std::string(RUNNER_PROGRAMS_DIR) + "/" + name;
}

std::unique_ptr<Sandbox> sandboxOf(const std::string& name,
                                   const std::optional<Account>& account = std::nullopt)
{
    std::string error;
    auto sandbox = Sandbox::create(programPath(name), account, error);
    EXPECT_NE(sandbox, nullptr) << error;
    EXPECT_EQ(sandbox == nullptr, !error.empty()) << error;
    return sandbox;
}

Request requestOf(std::vector<std::string> arguments, std::vector<std::string> lines = {})
{
    Request request;
    request.arguments = std::move(arguments);
    request.lines = std::move(lines);
    request.limits.timeout = 3s;  // a fault fails the test soon
    return request;
}

std::chrono::milliseconds since(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

// The value of the report program's line "key=VALUE", or empty.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): each call reads as output, then key
std::string reported(const std::string& out, const std::string& key)
{
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(key + "=", 0) == 0) {
            return line.substr(key.size() + 1);
        }
    }
    return {};
}

// The number that a program's output starts with, or 0.
int numberIn(const std::string& out)
{
    return static_cast<int>(std::strtol(out.c_str(), nullptr, 10));
}

bool exists(const std::string& path)
{
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

std::vector<std::string> entriesOf(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* listing = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(listing)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") {
                names.push_back(name);
            }
        }
        ::closedir(listing);
    }
    return names;
}

// What `body` says, run in a child process of its own (one that may drop to another account or
// refuse namespaces for good), and the child's wait status (-1 where it did not start).
struct Said {
    std::string text;
    int status = -1;
};
Said sayInChild(const std::function<std::string()>& body)
{
    Said said;
    std::array<int, 2> told{};
    if (::pipe(told.data()) != 0) {
        return said;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(told[0]);
        const std::string text = body();
        static_cast<void>(::write(told[1], text.data(), text.size()));
        ::_exit(0);
    }
    ::close(told[1]);
    std::array<char, 4096> buffer{};
    for (ssize_t got = 0; child > 0 && (got = ::read(told[0], buffer.data(), buffer.size())) > 0;) {
        said.text.append(buffer.data(), static_cast<std::size_t>(got));
    }
    ::close(told[0]);
    if (child < 0 || ::waitpid(child, &said.status, 0) != child) {
        said.status = -1;
    }
    return said;
}

// Copies of test programs in a folder of /tmp that every account reaches (the build tree may be
// out of nobody's), removed with the object.
class ProgramsForAll {
public:
    explicit ProgramsForAll(std::initializer_list<const char*> programs)
    {
        namespace fs = std::filesystem;
        std::string pattern = "/tmp/runner-programs-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            return;
        }
        folder_ = pattern;
        std::error_code failed;
        fs::permissions(
            folder_, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec, failed);
        for (const char* const program : programs) {
            if (!failed) {
                fs::copy_file(programPath(program), folder_ / program, failed);
            }
        }
        ready_ = !failed;
    }
    ~ProgramsForAll()
    {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    ProgramsForAll(const ProgramsForAll&) = delete;
    ProgramsForAll& operator=(const ProgramsForAll&) = delete;
    ProgramsForAll(ProgramsForAll&&) = delete;
    ProgramsForAll& operator=(ProgramsForAll&&) = delete;

    [[nodiscard]] bool ready() const { return ready_; }
    [[nodiscard]] std::string path(const char* program) const
    {
        return (folder_ / program).string();
    }

private:
    std::filesystem::path folder_;
    bool ready_ = false;
};

// The dialogue program's output for these lines, and the waits it shows: one after each prompt,
// or, with its prompts unflushed, all before any output.
std::string dialogueOutput(const std::vector<std::string>& lines)
{
    std::string out;
    for (const std::string& line : lines) {
        out += "? letto: " + line;
    }
    return out + "? fine\n";
}

std::vector<Wait> dialogueWaits(const std::string& out, std::size_t lines, bool flushed)
{
    std::vector<Wait> waits;
    std::size_t prompt = 0;
    for (std::size_t fed = 0; fed <= lines; ++fed) {
        prompt = out.find("? ", prompt) + 2;
        waits.push_back({fed, flushed ? prompt : 0});
    }
    return waits;
}

void expectDialogue(const Result& result, const std::vector<std::string>& lines, bool flushed)
{
    EXPECT_EQ(result.ending, Ending::exited) << result.error;
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, dialogueOutput(lines));
#ifdef __linux__
    ASSERT_TRUE(result.waitsSeen);
#endif
    if (result.waitsSeen) {
        EXPECT_EQ(result.waits, dialogueWaits(result.out, lines.size(), flushed));
    } else {
        EXPECT_TRUE(result.waits.empty());
    }
}

struct DialogueCase {
    const char* name;
    std::vector<std::string> launcher;
    std::vector<std::string> arguments;
    bool flushed;
};

void PrintTo(const DialogueCase& dialogue, std::ostream* os)
{
    *os << dialogue.name;
}

class Dialogue : public testing::TestWithParam<DialogueCase> {};

// Each line is given once the program waits for it, and each wait is where its prompt ended.
TEST_P(Dialogue, FeedsALineAtEachWait)
{
    const auto sandbox = sandboxOf("dialogue");
    ASSERT_NE(sandbox, nullptr);
    const std::vector<std::string> lines{"uno\n", "due\n", "tre\n"};
    Request request = requestOf(GetParam().arguments, lines);
    request.launcher = GetParam().launcher;
    expectDialogue(sandbox->run(request), lines, GetParam().flushed);
}

INSTANTIATE_TEST_SUITE_P(
    Runner, Dialogue,
    testing::Values(DialogueCase{"flushed", {}, {}, true},
                    DialogueCase{"unflushed", {}, {"unflushed"}, false},
                    DialogueCase{"throughAnotherDescriptor", {}, {"fd", "7"}, true},
                    DialogueCase{
                        "byAChildOfTheLauncher", {"sh", "-c", R"("$0" "$@"; exit $?)"}, {}, true}),
    [](const testing::TestParamInfo<DialogueCase>& info) { return info.param.name; });

// A long dialogue is judged in a fraction of a second: each answer follows its wait closely.
TEST(Runner, LongDialogueIsQuick)
{
    const auto sandbox = sandboxOf("dialogue");
    ASSERT_NE(sandbox, nullptr);
    std::vector<std::string> lines;
    lines.reserve(200);
    for (int i = 0; i < 200; ++i) {
        lines.push_back(std::to_string(i) + "\n");
    }
    const Clock::time_point start = Clock::now();
    const Result result = sandbox->run(requestOf({}, lines));
    const auto elapsed = since(start);
    RecordProperty("milliseconds", static_cast<int>(elapsed.count()));
    expectDialogue(result, lines, true);
    EXPECT_LT(elapsed, 2s);
}

// A line longer than the pipe holds is fed whole, in parts as the program reads them, and the
// next line only once it waits again.
TEST(Runner, FeedsALineLongerThanThePipe)
{
    const auto sandbox = sandboxOf("dialogue");
    ASSERT_NE(sandbox, nullptr);
    const std::size_t length = std::size_t{256} << 10U;
    const std::vector<std::string> lines{std::string(length, 'x') + "\n", "fine\n"};
    const Result result = sandbox->run(requestOf({}, lines));
    EXPECT_EQ(result.ending, Ending::exited) << result.error;
    EXPECT_EQ(static_cast<std::size_t>(std::count(result.out.begin(), result.out.end(), 'x')),
              length);
    EXPECT_NE(result.out.find("letto: fine\n"), std::string::npos);
    ASSERT_TRUE(result.waitsSeen);
    EXPECT_EQ(result.waits.front(), (Wait{0, 2}));
    EXPECT_EQ(result.waits.back().linesFed, 2U);
}

// Runs at once from several threads, on one sandbox and on sandboxes being made meanwhile.
TEST(Runner, RunsFromSeveralThreadsAtOnce)
{
    const auto shared = sandboxOf("dialogue");
    ASSERT_NE(shared, nullptr);
    std::atomic<int> failures{0};
    constexpr int threadCount = 8;
    std::vector<std::thread> threads;
    threads.reserve(threadCount);
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([&shared, &failures, t] {
            std::string error;
            const auto own = Sandbox::create(programPath("dialogue"), std::nullopt, error);
            const std::vector<std::string> lines{"filo " + std::to_string(t) + "\n", "due\n"};
            for (Sandbox* sandbox : {shared.get(), own.get(), shared.get()}) {
                const Result result =
                    sandbox != nullptr ? sandbox->run(requestOf({}, lines)) : Result{};
                if (result.ending != Ending::exited || result.out != dialogueOutput(lines) ||
                    (result.waitsSeen && result.waits.size() != 3)) {
                    ++failures;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures, 0);
}

struct EndCase {
    const char* name;
    std::vector<std::string> arguments;
    std::uint64_t memory;
    Ending ending;
    int status;
    int signal;
    const char* out;
};

void PrintTo(const EndCase& end, std::ostream* os)
{
    *os << end.name;
}

class Ends : public testing::TestWithParam<EndCase> {};

TEST_P(Ends, AsTheProgramEnded)
{
    const auto sandbox = sandboxOf("ends");
    ASSERT_NE(sandbox, nullptr);
    Request request = requestOf(GetParam().arguments, {"letta da nessuno\n"});
    request.limits.memory = GetParam().memory;
    const Result result = sandbox->run(request);
    EXPECT_EQ(result.ending, GetParam().ending) << result.error;
    EXPECT_EQ(result.status, GetParam().status);
    EXPECT_EQ(result.signal, GetParam().signal);
    EXPECT_EQ(result.out, GetParam().out);
    EXPECT_TRUE(result.waits.empty());  // it never read
}

INSTANTIATE_TEST_SUITE_P(
    Runner, Ends,
    testing::Values(
        EndCase{"status", {"exit", "3"}, 0, Ending::exited, 3, 0, ""},
        EndCase{"segmentationFault", {"segv"}, 0, Ending::signalled, 0, SIGSEGV, ""},
        EndCase{"abort", {"abort"}, 0, Ending::signalled, 0, SIGABRT, ""},
        EndCase{"withinMemory", {"alloc", "16"}, 64U << 20U, Ending::exited, 0, 0, "ok\n"},
        EndCase{"beyondMemory", {"alloc", "256"}, 64U << 20U, Ending::exited, 1, 0, ""}),
    [](const testing::TestParamInfo<EndCase>& info) { return info.param.name; });

TEST(Runner, EndsAProgramAtItsDeadline)
{
    const auto sandbox = sandboxOf("hang");
    ASSERT_NE(sandbox, nullptr);
    Request request = requestOf({});
    request.limits.timeout = 300ms;
    const Clock::time_point start = Clock::now();
    const Result result = sandbox->run(request);
    const auto elapsed = since(start);
    EXPECT_EQ(result.ending, Ending::timedOut);
    EXPECT_GE(elapsed, 300ms);
    EXPECT_LT(elapsed, 3s);  // room for a loaded machine: a missed deadline never ends
}

class Flood : public testing::TestWithParam<const char*> {};

// A program that writes without end is ended as its output reaches the cap, not at its deadline.
TEST_P(Flood, EndsAtTheOutputCap)
{
    const auto sandbox = sandboxOf("flood");
    ASSERT_NE(sandbox, nullptr);
    Request request = requestOf({GetParam()}, {"a\n"});
    request.limits.outputCap = std::size_t{64} << 10U;
    request.limits.timeout = 10s;
    const Clock::time_point start = Clock::now();
    const Result result = sandbox->run(request);
    const auto elapsed = since(start);
    RecordProperty("milliseconds", static_cast<int>(elapsed.count()));
    EXPECT_EQ(result.ending, Ending::outputCapped);
    const std::string& flooded = std::string(GetParam()) == "err" ? result.err : result.out;
    EXPECT_EQ(flooded, std::string(request.limits.outputCap, 'x'));
    // Ended at the cap, not at the deadline: alone it takes milliseconds (bench/verifica reports
    // it), with room here for a loaded machine running the whole suite.
    EXPECT_LT(elapsed, 3s);
}

// The parameter as the test's name.
std::string named(const testing::TestParamInfo<const char*>& info)
{
    return info.param;
}

INSTANTIATE_TEST_SUITE_P(Runner, Flood, testing::Values("out", "err"), named);

// A number of seconds that names the sleepers of one test: no other process sleeps so long.
std::string sleeperSeconds()
{
    static int made = 0;
    return "3000." + std::to_string(::getpid()) + std::to_string(++made);
}

using leftovers::sleepersOf;

class Grandchild : public testing::TestWithParam<const char*> {};

// A process left behind, with standard output open or with no descriptor, in the program's
// process group or in a session of its own, orphaned, with an empty environment, neither holds
// the run up nor outlives it.
TEST_P(Grandchild, EndsWithTheProgram)
{
#ifndef __linux__
    if (std::string(GetParam()) != "group") {
        GTEST_SKIP() << "only a PID namespace or /proc finds a process that left the group";
    }
#endif
    const auto sandbox = sandboxOf("grandchild");
    ASSERT_NE(sandbox, nullptr);
    const std::string seconds = sleeperSeconds();
    const Clock::time_point start = Clock::now();
    const Result result = sandbox->run(requestOf({GetParam(), seconds}, {"letta da nessuno\n"}));
    EXPECT_LT(since(start), 1s);
    EXPECT_EQ(result.ending, Ending::exited) << result.error;
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "ready\n");
    EXPECT_TRUE(result.waits.empty());  // it waits on a pipe of its own, not on its input
    EXPECT_EQ(sleepersOf(seconds), 0);
}

INSTANTIATE_TEST_SUITE_P(Runner, Grandchild, testing::Values("group", "session", "escape"), named);

#ifdef __linux__
// Where the caller adopts orphans itself (a service manager, a container's first process), the
// one that left in a session of its own is still ended with its run.
TEST(Runner, EndsTheGrandchildWhenTheCallerAdoptsOrphans)
{
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    const auto sandbox = sandboxOf("grandchild");
    ASSERT_NE(sandbox, nullptr);
    const std::string seconds = sleeperSeconds();
    const Result result = sandbox->run(requestOf({"escape", seconds}, {"letta da nessuno\n"}));
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 0), 0);
    EXPECT_EQ(result.ending, Ending::exited) << result.error;
    EXPECT_EQ(result.out, "ready\n");
    EXPECT_EQ(sleepersOf(seconds), 0);
}

// Refuses new namespaces to this process and its children, as a container's seccomp profile
// does: unshare, setns and a clone with any CLONE_NEW* flag fail with EPERM; clone3 is missing,
// so that the library falls back to clone.
bool refuseNamespaces()
{
    constexpr std::uint32_t newFlags = CLONE_NEWNS | CLONE_NEWCGROUP | CLONE_NEWUTS | CLONE_NEWIPC |
                                       CLONE_NEWUSER | CLONE_NEWPID | CLONE_NEWNET;
    const auto refuse = [](std::uint32_t error) { return SECCOMP_RET_ERRNO | error; };
    std::array<sock_filter, 12> program{{
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 0, 9),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_unshare, 5, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_setns, 4, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone3, 5, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone, 0, 4),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, newFlags, 0, 2),
        BPF_STMT(BPF_RET | BPF_K, refuse(EPERM)),
        BPF_STMT(BPF_RET | BPF_K, refuse(ENOSYS)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    }};
    const sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

// How a run's box is made: by root, by a user (in a user namespace), or where no namespace can
// be made (a keeper process alone).
enum class BoxMode { root, user, refused };

std::string boxModeName(const testing::TestParamInfo<BoxMode>& info)
{
    constexpr std::array<const char*, 3> names{"root", "user", "refused"};
    return names.at(static_cast<std::size_t>(info.param));
}

class Box : public testing::TestWithParam<BoxMode> {};

// In each mode, a program that leaves an orphan in a session of its own, with no descriptor and
// an empty environment, leaves nothing once its run has ended; with namespaces, a program reaches
// no server on the machine's loopback, and the report has no note; without, it says so. Run in a
// child process, which drops to nobody or refuses namespaces for good.
TEST_P(Box, LeavesNothingAndReachesNoNetwork)
{
    const BoxMode mode = GetParam();
    const bool root = ::geteuid() == 0;
    if (mode == BoxMode::root && !root) {
        GTEST_SKIP() << "needs root";
    }
#ifndef __x86_64__
    if (mode == BoxMode::refused) {
        GTEST_SKIP() << "the filter that refuses namespaces knows x86-64's system calls only";
    }
#endif
    const leftovers::LoopbackServer server;
    ASSERT_NE(server.port(), 0);
    const std::string port = std::to_string(server.port());
    const std::string seconds = sleeperSeconds();
    const ProgramsForAll programs{"grandchild", "network"};
    ASSERT_TRUE(programs.ready());
    const auto [said, status] = sayInChild([&] {
        const passwd* const nobody = ::getpwnam("nobody");
        const bool ready = (mode != BoxMode::refused || refuseNamespaces()) &&
                           (mode != BoxMode::user || !root ||
                            (nobody != nullptr && ::setgroups(0, nullptr) == 0 &&
                             ::setgid(nobody->pw_gid) == 0 && ::setuid(nobody->pw_uid) == 0)) &&
                           ::setenv("TMPDIR", "/tmp", 1) == 0;
        std::string text = ready ? "" : "not ready\n";
        std::string error;
        for (const auto& [program, arguments] :
             {std::pair<const char*, std::vector<std::string>>{"grandchild", {"escape", seconds}},
              {"network", {port}}}) {
            const auto sandbox = Sandbox::create(programs.path(program), std::nullopt, error);
            const Result result =
                sandbox != nullptr ? sandbox->run(requestOf(arguments)) : Result{};
            text += program + std::string(": ") + result.out + result.error + error;
        }
        return text + "note: " + verifica::boxNote() + "\n";
    });

    EXPECT_EQ(status, 0);
    EXPECT_EQ(said.find("not ready"), std::string::npos) << said;
    EXPECT_NE(said.find("grandchild: ready\n"), std::string::npos) << said;
    EXPECT_EQ(sleepersOf(seconds), 0) << said;
    if (mode == BoxMode::refused) {
        EXPECT_NE(said.find("note: il sistema non permette namespace"), std::string::npos) << said;
    } else {
        EXPECT_NE(said.find("network: unreachable\n"), std::string::npos) << said;
        EXPECT_NE(said.find("note: \n"), std::string::npos) << said;
        EXPECT_FALSE(server.knocked());
    }
}

INSTANTIATE_TEST_SUITE_P(Runner, Box,
                         testing::Values(BoxMode::root, BoxMode::user, BoxMode::refused),
                         boxModeName);
#endif

// A trusted reference runs with no box of its own: it ends, is timed out and capped as a
// hand-in is, and what it leaves in its process group ends with its run.
TEST(Runner, RunsATrustedProgramAsAHandInWithoutItsBox)
{
    struct Row {
        const char* program;
        std::vector<std::string> arguments;
        std::size_t outputCap;
    };
    const std::string seconds = sleeperSeconds();
    const Row rows[] = {
        {"ends", {"exit", "3"}, 1U << 20U},
        {"ends", {"segv"}, 1U << 20U},
        {"hang", {}, 1U << 20U},
        {"flood", {}, 1U << 12U},
        {"grandchild", {"group", seconds}, 1U << 20U},
        {"dialogue", {}, 1U << 20U},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.program);
        std::string error;
        const auto boxed = Sandbox::create(programPath(row.program), std::nullopt, error);
        const auto trusted = Sandbox::create(programPath(row.program), std::nullopt, error,
                                             verifica::Trust::reference);
        ASSERT_NE(boxed, nullptr) << error;
        ASSERT_NE(trusted, nullptr) << error;
        Request request = requestOf(row.arguments, {"2\n", "Elio\n"});
        request.limits.timeout = 300ms;
        request.limits.outputCap = row.outputCap;
        const Result inBox = boxed->run(request);
        const Clock::time_point start = Clock::now();
        const Result alone = trusted->run(request);
        EXPECT_LT(since(start), 3s);
        EXPECT_EQ(alone.ending, inBox.ending) << alone.error;
        EXPECT_EQ(alone.status, inBox.status);
        EXPECT_EQ(alone.signal, inBox.signal);
        EXPECT_EQ(alone.out, inBox.out);
        EXPECT_EQ(alone.error, inBox.error);
    }
    EXPECT_EQ(sleepersOf(seconds), 0);
}

// The program runs in an empty folder of its own with a small environment; what it leaves there
// is removed with the run, and the sandbox's folder with the sandbox.
TEST(Runner, LeavesNothingBehind)
{
    ASSERT_EQ(::setenv("RUNNER_TEST_CALLERS", "1", 1), 0);
    auto sandbox = sandboxOf("report");
    ASSERT_NE(sandbox, nullptr);
    const Result first = sandbox->run(requestOf({}));
    const Result second = sandbox->run(requestOf({}));
    EXPECT_EQ(first.ending, Ending::exited) << first.error;
    EXPECT_EQ(first.status, 0);
    const std::string folder = reported(first.out, "cwd");
    ASSERT_FALSE(folder.empty()) << first.out;
    EXPECT_NE(folder, reported(second.out, "cwd"));
    EXPECT_FALSE(exists(folder));
    EXPECT_FALSE(exists("made.txt"));
    const std::string sandboxFolder = folder.substr(0, folder.rfind('/'));
    EXPECT_EQ(entriesOf(sandboxFolder), std::vector<std::string>{"report"});

    EXPECT_NE(first.out.find("env=HOME=" + folder + "\n"), std::string::npos) << first.out;
    EXPECT_NE(first.out.find("env=TMPDIR=" + folder + "\n"), std::string::npos) << first.out;
    EXPECT_NE(first.out.find("env=LC_ALL=C\n"), std::string::npos) << first.out;
    EXPECT_EQ(first.out.find("RUNNER_TEST_CALLERS"), std::string::npos) << first.out;

    sandbox.reset();
    EXPECT_FALSE(exists(sandboxFolder));
}

// Files that are no program for the runner, in a folder of the test's own.
class NotAProgram : public testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = testing::TempDir() + "runner-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        text = write("text", 0644);
        textWithExecute = write("text-with-execute", 0755);
        // An MZ header whose PE offset (0) points to no PE signature: not a Windows program.
        mzWithoutPe = write("mz-without-pe", 0755, std::string("MZ") + std::string(126, '\0'));
    }
    void TearDown() override
    {
        ::unlink(text.c_str());
        ::unlink(textWithExecute.c_str());
        ::unlink(mzWithoutPe.c_str());
        ::rmdir(folder.c_str());
    }
    [[nodiscard]] std::string write(const std::string& name, mode_t mode,
                                    const std::string& content = "not a program\n") const
    {
        std::string path = folder + "/" + name;
        std::ofstream(path, std::ios::binary) << content;
        ::chmod(path.c_str(), mode);
        return path;
    }

    std::string folder;
    std::string text;
    std::string textWithExecute;
    std::string mzWithoutPe;
};

TEST_F(NotAProgram, IsRefusedWhenTheSandboxIsMade)
{
    const std::vector<std::pair<std::string, std::string>> cases{
        {folder + "/missing", "file non trovato: " + folder + "/missing"},
        {text, "non eseguibile: " + text},
        {folder, "non è un file: " + folder},
    };
    for (const auto& [path, message] : cases) {
        std::string error;
        EXPECT_EQ(Sandbox::create(path, std::nullopt, error), nullptr) << path;
        EXPECT_EQ(error, message);
    }
    EXPECT_EQ(entriesOf(folder).size(), 3U);  // nothing made beside them
}

TEST_F(NotAProgram, IsNotStarted)
{
    for (const std::string& path : {textWithExecute, mzWithoutPe}) {
        std::string error;
        const auto sandbox = Sandbox::create(path, std::nullopt, error);
        ASSERT_NE(sandbox, nullptr) << path << ": " << error;
        const Result result = sandbox->run(requestOf({}, {"uno\n"}));
        EXPECT_EQ(result.ending, Ending::notStarted) << path;
        EXPECT_NE(result.error.find("formato non eseguibile"), std::string::npos) << result.error;
    }
}

// TMPDIR names where the sandbox is made, its trailing slashes dropped.
TEST_F(NotAProgram, IsRefusedWithoutATemporaryFolder)
{
    const char* const previous = std::getenv("TMPDIR");
    const std::string kept = previous != nullptr ? previous : "";
    ASSERT_EQ(::setenv("TMPDIR", (folder + "/missing//").c_str(), 1), 0);
    std::string error;
    const auto sandbox = Sandbox::create(textWithExecute, std::nullopt, error);
    if (previous != nullptr) {
        ::setenv("TMPDIR", kept.c_str(), 1);
    } else {
        ::unsetenv("TMPDIR");
    }
    EXPECT_EQ(sandbox, nullptr);
    EXPECT_EQ(error, "cartella temporanea non creata in " + folder + "/missing (file non trovato)");
}

// A stand-in for wine, first on PATH: its setup commands succeed, and a program prints the
// personality flags that it was started with.
class StandInWine : public testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = testing::TempDir() + "runner-wine-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        std::filesystem::create_directory(folder + "/bin");
        const std::pair<const char*, const char*> files[] = {
            {"bin/wine", "#!/bin/sh\ncase \"$1\" in wineboot|cmd.exe) exit 0;; esac\n"
                         "exec cat /proc/self/personality\n"},
            {"bin/wineserver", "#!/bin/sh\n"},
            {"program.exe", "not run: wine stands in for it\n"},
        };
        for (const auto& [name, content] : files) {
            const std::string path = folder + "/" + name;
            std::ofstream(path, std::ios::binary) << content;
            ASSERT_EQ(::chmod(path.c_str(), 0755), 0) << path;
        }
        const char* const path = std::getenv("PATH");
        callersPath = path != nullptr ? path : "/usr/bin:/bin";
        ASSERT_EQ(::setenv("PATH", (folder + "/bin:" + callersPath).c_str(), 1), 0);
        ASSERT_EQ(::setenv("GAS_VERIFICA_CACHE", (folder + "/cache").c_str(), 1), 0);
    }
    void TearDown() override
    {
        ::setenv("PATH", callersPath.c_str(), 1);
        ::unsetenv("GAS_VERIFICA_CACHE");
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    std::string folder;
    std::string callersPath;
};

// Wine's loader needs fixed addresses that a randomised heap takes once in a few thousand starts,
// so a Windows program runs with no address-space randomisation; any other keeps it.
TEST_F(StandInWine, RunsOnlyAWindowsProgramWithAFixedLayout)
{
    constexpr unsigned long noRandomisation = 0x0040000;  // ADDR_NO_RANDOMIZE
    std::string error;
    const auto windows = Sandbox::create(folder + "/program.exe", std::nullopt, error);
    ASSERT_NE(windows, nullptr) << error;
    const Result underWine = windows->run(requestOf({}));
    ASSERT_EQ(underWine.ending, Ending::exited) << underWine.error;
    EXPECT_NE(std::stoul(underWine.out, nullptr, 16) & noRandomisation, 0U) << underWine.out;

    const auto native = sandboxOf("ends");
    ASSERT_NE(native, nullptr);
    Request request = requestOf({});
    request.launcher = {"sh", "-c", "cat /proc/self/personality"};
    const Result plain = native->run(request);
    ASSERT_EQ(plain.ending, Ending::exited) << plain.error;
    EXPECT_EQ(std::stoul(plain.out, nullptr, 16) & noRandomisation, 0U) << plain.out;
}

TEST(Runner, StartsTheProgramThroughItsLauncher)
{
    const auto sandbox = sandboxOf("ends");
    ASSERT_NE(sandbox, nullptr);
    Request request = requestOf({"exit", "3"});
    request.launcher = {"sh", "-c", R"(echo avviato; exec "$0" "$@")"};
    const Result result = sandbox->run(request);
    EXPECT_EQ(result.ending, Ending::exited) << result.error;
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.out, "avviato\n");

    request.launcher = {"gas-verifica-no-such-launcher"};
    const Result missing = sandbox->run(request);
    EXPECT_EQ(missing.ending, Ending::notStarted);
    EXPECT_EQ(missing.error, "programma di avvio non trovato: gas-verifica-no-such-launcher");
}

TEST(Runner, FindsTheAccountOnlyAsRoot)
{
    std::string error;
    if (::geteuid() == 0) {
        const auto nobody = verifica::accountFor("", error);
        ASSERT_TRUE(nobody.has_value()) << error;
        EXPECT_EQ(nobody->name, "nobody");
        EXPECT_NE(nobody->uid, 0U);
        EXPECT_FALSE(verifica::accountFor("root", error).has_value());
        EXPECT_FALSE(error.empty());
        EXPECT_FALSE(verifica::accountFor("gas-verifica-no-such-user", error).has_value());
        EXPECT_EQ(error, "utente non trovato: gas-verifica-no-such-user");
    } else {
        EXPECT_FALSE(verifica::accountFor("", error).has_value());
        EXPECT_EQ(error, "");
        EXPECT_FALSE(verifica::accountFor("nobody", error).has_value());
        EXPECT_FALSE(error.empty());
    }
}

// As root: the unprivileged account that programs run as.
class AsAccount : public testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "only root runs programs as another account";
        }
        std::string error;
        account = verifica::accountFor("", error);
        ASSERT_TRUE(account.has_value()) << error;
    }

    std::optional<Account> account;
};

TEST_F(AsAccount, RunsTheProgramAsTheAccount)
{
    const auto sandbox = sandboxOf("report", account);
    ASSERT_NE(sandbox, nullptr);
    Request request = requestOf({});
    request.limits.processes = 0;  // the account's processes elsewhere do not matter here
    const Result result = sandbox->run(request);
    EXPECT_EQ(result.ending, Ending::exited) << result.error;
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(reported(result.out, "uid"), std::to_string(account->uid)) << result.out;
    EXPECT_FALSE(exists(reported(result.out, "cwd")));
}

// The cap on processes, not the program's own bound of 16, stops a fork loop. The cap counts
// all the account's processes, so the loop runs as an account of its own, which nothing else
// on the machine uses (a uid with no name: the runner needs none).
TEST_F(AsAccount, CapsTheProcesses)
{
    constexpr unsigned unusedId = 61'799;
    const std::optional<Account> alone = Account{"uid-61799", unusedId, unusedId};
    const auto sandbox = sandboxOf("forkloop", alone);
    ASSERT_NE(sandbox, nullptr);
    for (const int cap : {8, 0}) {
        Request request = requestOf({});
        request.limits.processes = cap;
        const Result result = sandbox->run(request);
        EXPECT_EQ(result.ending, Ending::exited) << result.error;
        const int started = numberIn(result.out);
        if (cap == 0) {
            EXPECT_EQ(started, 16) << result.out;
        } else {
            EXPECT_LT(started, cap) << result.out;
        }
    }
}

// Processes of an account that only pause, as a lab server's other users of it: started at
// once, ended with the object.
class Crowd {
public:
    Crowd(const Account& account, int size)
    {
        std::array<int, 2> ready{};
        if (::pipe(ready.data()) != 0) {
            return;
        }
        leader_ = ::fork();
        if (leader_ == 0) {
            ::setpgid(0, 0);
            if (::setgroups(0, nullptr) != 0 || ::setgid(account.gid) != 0 ||
                ::setuid(account.uid) != 0) {
                ::_exit(1);
            }
            for (int i = 1; i < size; ++i) {
                if (::fork() == 0) {
                    ::pause();
                    ::_exit(0);
                }
            }
            static_cast<void>(::write(ready[1], "x", 1));
            ::pause();
            ::_exit(0);
        }
        ::close(ready[1]);
        char started = 0;
        ready_ = leader_ > 0 && ::read(ready[0], &started, 1) == 1;
        ::close(ready[0]);
    }
    ~Crowd()
    {
        if (leader_ > 0) {
            ::kill(-leader_, SIGKILL);
            ::waitpid(leader_, nullptr, 0);
        }
    }
    Crowd(const Crowd&) = delete;
    Crowd& operator=(const Crowd&) = delete;
    Crowd(Crowd&&) = delete;
    Crowd& operator=(Crowd&&) = delete;

    [[nodiscard]] bool ready() const { return ready_; }

private:
    pid_t leader_ = -1;
    bool ready_ = false;
};

constexpr int crowdSize = 40;

// A run's own user namespace serves its cap where the account may make one and the kernel counts
// its processes there (Linux 5.14 and later); elsewhere the sandbox counts the account's others.
TEST_F(AsAccount, AsksWhetherARunsUserNamespaceCountsItsOwnProcesses)
{
    utsname system{};
    ASSERT_EQ(::uname(&system), 0);
    int major = 0;
    int minor = 0;
    std::istringstream release(system.release);
    char dot = 0;
    release >> major >> dot >> minor;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const bool made = ::setgroups(0, nullptr) == 0 && ::setgid(account->gid) == 0 &&
                          ::setuid(account->uid) == 0 && ::unshare(CLONE_NEWUSER) == 0;
        ::_exit(made ? 0 : 1);
    }
    int status = 1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    const bool counted = major > 5 || (major == 5 && minor >= 14);
    EXPECT_EQ(verifica::posix::ownProcessesCounted(account), counted && status == 0)
        << system.release;
}

// Where the system allows each run a user namespace, the cap counts the run's own processes,
// not the account's others on the machine, started after the sandbox was made (another
// hand-in's runs, a lab server's other users of nobody).
TEST_F(AsAccount, CapsEachRunsOwnProcesses)
{
    if (!verifica::posix::ownProcessesCounted(account)) {
        GTEST_SKIP() << "the system allows the account no user namespace";
    }
    const auto sandbox = sandboxOf("forkloop", account);
    ASSERT_NE(sandbox, nullptr);
    const Crowd crowd(*account, crowdSize);
    ASSERT_TRUE(crowd.ready());
    Request request = requestOf({});
    request.limits.processes = 8;
    const Result result = sandbox->run(request);
    EXPECT_EQ(result.ending, Ending::exited) << result.error;
    EXPECT_EQ(numberIn(result.out), 7) << result.out;  // the loop itself is the eighth
}

// A user's run has its cap on processes in its box's user namespace, where the kernel counts
// its processes alone: beside 40 other processes of the same user, the fork loop still starts
// all that a cap of 8 leaves it. Run in a child that drops to nobody, with the loop in a folder
// of its reach.
TEST_F(AsAccount, CapsAUsersRunInItsBox)
{
    if (!verifica::posix::ownProcessesCounted(account)) {
        GTEST_SKIP() << "the system counts no user namespace's processes apart";
    }
    const ProgramsForAll programs{"forkloop"};
    ASSERT_TRUE(programs.ready());
    const Crowd crowd(*account, crowdSize);
    ASSERT_TRUE(crowd.ready());
    const std::string said =
        sayInChild([&] {
            if (::setgroups(0, nullptr) != 0 || ::setgid(account->gid) != 0 ||
                ::setuid(account->uid) != 0 || ::setenv("TMPDIR", "/tmp", 1) != 0) {
                return std::string("not ready");
            }
            std::string error;
            const auto sandbox = Sandbox::create(programs.path("forkloop"), std::nullopt, error);
            Request request = requestOf({});
            request.limits.processes = 8;
            const Result result = sandbox != nullptr ? sandbox->run(request) : Result{};
            return result.out + result.error + error;
        }).text;
    EXPECT_EQ(said, "7\n");
}

#ifdef __x86_64__
// Where no namespace can be made, the cap is set beyond the account's other tasks, as the
// kernel counts them when the sandbox is made: the loop still starts all it may. Run in a child
// that refuses namespaces for good, as an account of its own with a crowd of known size.
TEST_F(AsAccount, CapsTheProcessesBeyondTheAccountsOthersWithoutNamespaces)
{
    constexpr unsigned unusedId = 61'798;
    const Account alone{"uid-61798", unusedId, unusedId};
    const Crowd crowd(alone, crowdSize);
    ASSERT_TRUE(crowd.ready());
    const std::string said = sayInChild([&] {
                                 if (!refuseNamespaces()) {
                                     return std::string("not ready");
                                 }
                                 if (verifica::posix::ownProcessesCounted(alone)) {
                                     // the answer this process inherited, before the filter
                                     return std::string("asked before");
                                 }
                                 const auto sandbox = sandboxOf("forkloop", alone);
                                 Request request = requestOf({});
                                 request.limits.processes = 8;
                                 const Result result =
                                     sandbox != nullptr ? sandbox->run(request) : Result{};
                                 return result.out + result.error;
                             }).text;
    if (said == "asked before") {
        GTEST_SKIP() << "this process asked the system before the filter was set";
    }
    EXPECT_EQ(said, "7\n");
}
#endif

// A tool of the system (the compiler) runs in a folder of the caller's, with the caller's
// environment, no input, and the same deadline, cap and end of its whole process tree.
class Tool : public testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = testing::TempDir() + "runner-tool-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder = pattern;
    }
    void TearDown() override
    {
        ::chmod((folder + "/locked").c_str(), 0700);  // as the report program leaves it
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    [[nodiscard]] Result run(std::vector<std::string> command, std::chrono::milliseconds timeout,
                             const std::optional<Account>& account = std::nullopt) const
    {
        if (command.front().find('/') == std::string::npos) {
            command.front() = programPath(command.front());
        }
        verifica::Limits limits;
        limits.timeout = timeout;
        limits.outputCap = std::size_t{64} << 10U;
        return verifica::runTool(command, folder, account, limits);
    }

    std::string folder;
};

TEST_F(Tool, RunsInTheFolderWithTheCallersEnvironment)
{
    ASSERT_EQ(::setenv("RUNNER_TEST_CALLERS", "1", 1), 0);
    const Result result = run({"report"}, 3s);
    EXPECT_EQ(result.ending, Ending::exited) << result.error;
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(reported(result.out, "cwd"), folder);
    EXPECT_TRUE(exists(folder + "/made.txt"));
    for (const std::string& entry : {"HOME=" + folder, "TMPDIR=" + folder, std::string("LC_ALL=C"),
                                     std::string("RUNNER_TEST_CALLERS=1")}) {
        EXPECT_NE(result.out.find("env=" + entry + "\n"), std::string::npos) << entry << " not in\n"
                                                                             << result.out;
    }
}

struct ToolEnd {
    const char* name;
    std::vector<std::string> command;
    Ending ending;

    friend void PrintTo(const ToolEnd& end, std::ostream* os) { *os << end.name; }
};

class ToolEnds : public Tool, public testing::WithParamInterface<ToolEnd> {};

TEST_P(ToolEnds, AsItShould)
{
    const Clock::time_point start = Clock::now();
    const Result result = run(GetParam().command, 300ms);
    EXPECT_LT(since(start), 1s);
    EXPECT_EQ(result.ending, GetParam().ending) << result.error;
    if (GetParam().command.front() == "grandchild") {
        EXPECT_EQ(result.out, "ready\n");
        EXPECT_EQ(sleepersOf(GetParam().command.back()), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Runner, ToolEnds,
    testing::Values(ToolEnd{"readsTheEndOfItsInputAtOnce", {"dialogue"}, Ending::exited},
                    ToolEnd{"atItsDeadline", {"hang"}, Ending::timedOut},
                    ToolEnd{"atTheOutputCap", {"flood", "out"}, Ending::outputCapped},
                    ToolEnd{
                        "withItsChildren", {"grandchild", "escape", "3001.75"}, Ending::exited}),
    [](const testing::TestParamInfo<ToolEnd>& info) { return info.param.name; });

TEST_F(Tool, IsNotStartedWhenMissing)
{
    verifica::Limits limits;
    const Result result =
        verifica::runTool({"gas-verifica-no-such-tool"}, folder, std::nullopt, limits);
    EXPECT_EQ(result.ending, Ending::notStarted);
    EXPECT_EQ(result.error, "programma non trovato: gas-verifica-no-such-tool");
    EXPECT_EQ(verifica::findOnPath("gas-verifica-no-such-tool"), "");
    EXPECT_EQ(verifica::findOnPath("sh").substr(0, 1), "/");
}

TEST_F(Tool, IsNotStartedWithoutACommandOrItsFolder)
{
    const verifica::Limits limits;
    const Result empty = verifica::runTool({}, folder, std::nullopt, limits);
    EXPECT_EQ(empty.ending, Ending::notStarted);
    EXPECT_EQ(empty.error, "comando vuoto");

    const std::string missing = folder + "/missing";
    const Result away = verifica::runTool({"sh", "-c", "exit 0"}, missing, std::nullopt, limits);
    EXPECT_EQ(away.ending, Ending::notStarted);
    EXPECT_EQ(away.error,
              "cartella di lavoro non raggiungibile: " + missing + ": file non trovato");
}

// As root, the tool runs as the account, in the folder given to it.
TEST_F(Tool, RunsAsTheAccountInTheFolderGivenToIt)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root runs programs as another account";
    }
    std::string error;
    const std::optional<Account> account = verifica::accountFor("", error);
    ASSERT_TRUE(account.has_value()) << error;
    ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
    // Run from the folder, which is given to the account: the build tree may be out of its reach.
    const std::string copy = folder + "/report";
    std::filesystem::copy_file(programPath("report"), copy);
    const Result result = run({copy}, 3s, account);
    EXPECT_EQ(result.ending, Ending::exited) << result.error;
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(reported(result.out, "uid"), std::to_string(account->uid)) << result.out;
}

}  // namespace
