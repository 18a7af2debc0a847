// The process runner on Windows, on runner_programs/windows.cpp: all input written at once, each
// way a program ends, its whole process tree ended, its caps, a fresh folder for each run and
// nothing left behind.

#include "runner.h"

#include <gtest/gtest.h>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using verifica::Ending;
using verifica::Request;
using verifica::Result;
using verifica::Sandbox;
using Clock = std::chrono::steady_clock;

// Initialised before the tests in this file are registered, because objects at namespace scope in
// one file are set up in the order they are defined. So prepareProcess() has run before any test
// creates a Sandbox. Nothing reads the value, hence maybe_unused.
[[maybe_unused]] const bool prepared = [] {
    verifica::prepareProcess();
    return true;
}();

// Returns null when creation fails, after recording the reason. ASSERT_NE cannot stand here, since
// it returns void from the function it is in, so each caller has to assert the pointer before
// using it.
std::unique_ptr<Sandbox> sandbox()
{
    std::string error;
    auto made = Sandbox::create(RUNNER_WINDOWS_PROGRAM, std::nullopt, error);
    EXPECT_NE(made, nullptr) << error;
    return made;
}

// Sets only the timeout and leaves the other limits at their defaults; a test that needs tighter
// ones changes the returned request before running it.
Request requestOf(std::vector<std::string> arguments, std::vector<std::string> lines = {})
{
    Request request;
    request.arguments = std::move(arguments);
    request.lines = std::move(lines);
    request.limits.timeout = 10s;  // a fault fails the test soon
    return request;
}

// Standard output without the CR of Windows' text mode.
std::string text(const Result& run)
{
    std::string out = run.out;
    // std::remove only moves the kept characters forward and returns their new end; erase then
    // cuts off the tail, so "a\r\nb" becomes "a\nb".
    out.erase(std::remove(out.begin(), out.end(), '\r'), out.end());
    return out;
}

// An empty line in the middle is kept, but the final newline adds none: "a\n\nb\n" gives "a", ""
// and "b". The arguments test needs this to see its empty argument.
std::vector<std::string> linesOf(const std::string& out)
{
    std::vector<std::string> lines;
    std::istringstream stream(out);
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    return lines;
}

// wine, which the tests run under in CI, neither holds nor shows a job's caps, and does not end
// a stack overflow with its exception code: those tests need Windows itself.
bool underWine()
{
    // GetModuleHandleA takes no reference on the module, so there is nothing to release. The
    // export looked up is one that only wine's ntdll has.
    const HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// True for files and folders alike; any failure to read the attributes counts as absent.
bool exists(const std::string& path)
{
    return ::GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Whether the process is gone or has ended.
bool ended(DWORD pid)
{
    // SYNCHRONIZE is the only right that waiting needs. A process that cannot be opened is taken
    // as gone.
    const HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (process == nullptr) {
        return true;
    }
    // Opening alone proves nothing, because an ended process can still be opened while someone
    // holds a handle to it. Its handle is signalled once it has ended, and a wait of 0 ms asks
    // without blocking.
    const bool done = ::WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
    ::CloseHandle(process);
    return done;
}

TEST(WindowsRunner, WritesAllInputAtOnceAndSaysItCannotSeeTheWaits)
{
    const auto program = sandbox();
    ASSERT_NE(program, nullptr);
    // The last line has no newline on purpose: the program must still get "tre" before the end of
    // input.
    const Result run = program->run(requestOf({"dialogue"}, {"uno\n", "due\n", "tre"}));
    EXPECT_EQ(run.ending, Ending::exited) << run.error;
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(text(run), "? letto: uno\n? letto: due\n? letto: tre\n? fine\n");
    EXPECT_FALSE(run.waitsSeen);
    EXPECT_TRUE(run.waits.empty());
}

TEST(WindowsRunner, PassesArgumentsAsTheyAre)
{
    const auto program = sandbox();
    ASSERT_NE(program, nullptr);
    // These words are hard to carry through a single Windows command line: a space, inner quotes,
    // a trailing backslash, an empty word, and backslashes before a quote. By the usual rules, the
    // two backslashes and quote in the fifth word must be written as five backslashes and a quote
    // to arrive unchanged.
    const std::vector<std::string> words = {"a b", "say \"hi\"",      "C:\\folder\\",
                                            "",    "back\\\\\"slash", "plain"};
    std::vector<std::string> arguments{"args"};
    arguments.insert(arguments.end(), words.begin(), words.end());
    const Result run = program->run(requestOf(arguments));
    EXPECT_EQ(run.ending, Ending::exited) << run.error;
    EXPECT_EQ(linesOf(text(run)), words);
}

// What one run must report. The code is 0 when no exception ended the program, and the status is 0
// unless the program exited with another one.
struct EndingCase {
    std::vector<std::string> arguments;
    Ending ending;
    int status;
    std::uint32_t code;
};

TEST(WindowsRunner, TellsEachEnding)
{
    const auto program = sandbox();
    ASSERT_NE(program, nullptr);
    const std::vector<EndingCase> table = {
        {{"exit", "0"}, Ending::exited, 0, 0},
        {{"exit", "7"}, Ending::exited, 7, 0},
        {{"access"}, Ending::signalled, 0, 0xC0000005},
        {{"fastfail"}, Ending::signalled, 0, 0xC0000409},
        {{"abort"}, Ending::signalled, 0, verifica::exceptionCode::abortExit},
        {{"hang"}, Ending::timedOut, 0, 0},
        {{"flood"}, Ending::outputCapped, 0, 0},
        {{"flood", "err"}, Ending::outputCapped, 0, 0},
    };
    for (const EndingCase& c : table) {
        SCOPED_TRACE(c.arguments.front() + (c.arguments.size() > 1 ? " " + c.arguments[1] : ""));
        Request request = requestOf(c.arguments);
        request.limits.timeout = 2s;
        request.limits.outputCap = std::size_t{1} << 16;
        const Clock::time_point start = Clock::now();
        const Result run = program->run(request);
        EXPECT_LT(Clock::now() - start, 8s);
        EXPECT_EQ(run.ending, c.ending) << run.error;
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.exception, c.code);
        EXPECT_EQ(run.signal, 0);  // Windows' own names: no signals
        EXPECT_LE(run.out.size(), request.limits.outputCap);
        EXPECT_LE(run.err.size(), request.limits.outputCap);
    }
}

// The ways students keep a console window open: with no console of its own, the program finds
// the end of its input at once, whether it reads the console (_getch) or its standard input,
// and so does the cmd that system() starts.
TEST(WindowsRunner, AWaitAtTheEndMeetsTheEndOfInput)
{
    const auto program = sandbox();
    ASSERT_NE(program, nullptr);
    for (const char* const wait : {"getch", "get", "getchar", "pause"}) {
        SCOPED_TRACE(wait);
        Request request = requestOf({"wait", wait}, {"0\n"});
        request.limits.timeout = 5s;
        const Clock::time_point start = Clock::now();
        const Result run = program->run(request);
        EXPECT_LT(Clock::now() - start, 4s);
        EXPECT_EQ(run.ending, Ending::exited) << run.error;
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(text(run), "fine\natteso\n");
        EXPECT_FALSE(run.waitedAtEnd);
    }
    // Where the dialogue has ended, a wait on the input pipe is seen, and given a line end.
    for (const char* const wait : {"get", "getchar"}) {
        SCOPED_TRACE(wait);
        Request request = requestOf({"wait", wait}, {});
        request.lineAtEnd = true;
        const Result run = program->run(request);
        EXPECT_EQ(run.ending, Ending::exited) << run.error;
        EXPECT_EQ(text(run), "fine\natteso\n");
        EXPECT_TRUE(run.waitedAtEnd);
    }
    // A program that ends by itself is not held.
    Request ends = requestOf({"wait", "get"}, {"xy\n"});
    ends.lineAtEnd = true;
    EXPECT_FALSE(program->run(ends).waitedAtEnd);
}

TEST(WindowsRunner, TellsAStackOverflow)
{
    if (underWine()) {
        GTEST_SKIP() << "wine does not end a stack overflow with its exception code";
    }
    const auto program = sandbox();
    ASSERT_NE(program, nullptr);
    const Result run = program->run(requestOf({"stack"}));
    EXPECT_EQ(run.ending, Ending::signalled) << run.error;
    EXPECT_EQ(run.exception, 0xC00000FDU);
}

TEST(WindowsRunner, EndsTheWholeTreeWhenTheProgramEnds)
{
    const auto program = sandbox();
    ASSERT_NE(program, nullptr);
    const Clock::time_point start = Clock::now();
    const Result run = program->run(requestOf({"grandchild"}));
    EXPECT_LT(Clock::now() - start, 5s);  // not held by the grandchild's standard output
    EXPECT_EQ(run.ending, Ending::exited) << run.error;
    // The program prints the other process's id. strtoul stops at the line end, so the CR needs no
    // removal, and it gives 0 when there are no digits.
    const auto pid = static_cast<DWORD>(std::strtoul(run.out.c_str(), nullptr, 10));
    // Must come before the check below: process 0 cannot be opened, so ended(0) would be true and
    // the test would pass without having checked anything.
    ASSERT_NE(pid, 0U) << run.out;
    EXPECT_TRUE(ended(pid));
}

TEST(WindowsRunner, CapsProcessesAndMemory)
{
    if (underWine()) {
        GTEST_SKIP() << "wine neither holds nor shows a job's caps";
    }
    const auto program = sandbox();
    ASSERT_NE(program, nullptr);
    // The program prints its job's limit flags, process cap and memory cap, here "5" and 96 MiB as
    // 100663296.
    Request request = requestOf({"limits"});
    request.limits.processes = 5;
    request.limits.memory = std::uint64_t{96} << 20U;
    const std::uint64_t flags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE |
                                JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION |
                                JOB_OBJECT_LIMIT_ACTIVE_PROCESS | JOB_OBJECT_LIMIT_JOB_MEMORY;
    EXPECT_EQ(text(program->run(request)),
              std::to_string(flags) + " 5 " + std::to_string(request.limits.memory) + "\n");
    // Zero means no cap: the matching flag must be absent too, not just the value zero.
    request.limits.processes = 0;
    request.limits.memory = 0;
    EXPECT_EQ(text(program->run(request)),
              std::to_string(JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE |
                             JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION) +
                  " 0 0\n");

    Request spawn = requestOf({"spawn", "10"});
    spawn.limits.processes = 4;  // the program and three more
    const Result spawned = program->run(spawn);
    EXPECT_EQ(spawned.ending, Ending::exited) << spawned.error;
    EXPECT_EQ(text(spawned), "3\n");

    // The same allocation is run with a 64 MiB cap and then with none, so the failure can only
    // come from the cap. The refusal reaches the program as a failed allocation, and it exits by
    // itself with status 1.
    Request alloc = requestOf({"alloc", "256"});
    alloc.limits.memory = std::uint64_t{64} << 20U;
    const Result refused = program->run(alloc);
    EXPECT_EQ(refused.ending, Ending::exited) << refused.error;
    EXPECT_EQ(refused.status, 1) << refused.out;
    alloc.limits.memory = 0;
    const Result uncapped = program->run(alloc);
    EXPECT_EQ(text(uncapped), "ok\n");
}

TEST(WindowsRunner, EachRunHasAFreshFolderAndNothingIsLeftBehind)
{
    // Not const, unlike in the other tests, because it is reset below to watch the clean-up.
    auto program = sandbox();
    ASSERT_NE(program, nullptr);
    std::vector<std::string> folders;
    for (int run = 0; run < 2; ++run) {
        const Result result = program->run(requestOf({"folder"}));
        EXPECT_EQ(result.status, 0) << result.error;
        // The first line is the number of entries found in the folder, the second the folder's
        // path.
        const std::vector<std::string> lines = linesOf(text(result));
        ASSERT_EQ(lines.size(), 2U) << result.out;
        EXPECT_EQ(lines[0], "0");  // empty at the start: what the last run made is gone
        EXPECT_FALSE(exists(lines[1])) << lines[1];
        folders.push_back(lines[1]);
    }
    EXPECT_NE(folders[0], folders[1]);
    // The parent of the run's folder. It has to outlast the runs and go only when the Sandbox is
    // destroyed.
    const std::string copyFolder = folders[0].substr(0, folders[0].find_last_of('\\'));
    EXPECT_TRUE(exists(copyFolder)) << copyFolder;
    program.reset();
    EXPECT_FALSE(exists(copyFolder)) << copyFolder;
}

TEST(WindowsRunner, RunsSideBySide)
{
    const auto program = sandbox();
    ASSERT_NE(program, nullptr);
    constexpr int runs = 6;
    // Sized before any thread starts, so each thread writes its own element without a lock and the
    // vector never reallocates.
    std::vector<Result> results(runs);
    std::vector<std::thread> threads;
    for (int i = 0; i < runs; ++i) {
        // The index is captured by value because the loop goes on changing it while the threads
        // run.
        threads.emplace_back([&, i] {
            const std::string word = std::to_string(i);
            results[static_cast<std::size_t>(i)] = program->run(requestOf({"dialogue"}, {word}));
        });
    }
    // Joining makes the results safe to read, and a thread destroyed while still joinable would
    // terminate the process.
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (int i = 0; i < runs; ++i) {
        EXPECT_EQ(text(results[static_cast<std::size_t>(i)]),
                  "? letto: " + std::to_string(i) + "\n? fine\n");
    }
}

TEST(WindowsRunner, SaysWhyAProgramCannotRun)
{
    std::string error;
    EXPECT_EQ(Sandbox::create("Z:\\no\\such\\program.exe", std::nullopt, error), nullptr);
    EXPECT_EQ(error.rfind("file non trovato: ", 0), 0U) << error;
    char folder[MAX_PATH + 1] = {};
    ASSERT_NE(::GetTempPathA(MAX_PATH + 1, folder), 0U);
    EXPECT_EQ(Sandbox::create(folder, std::nullopt, error), nullptr);
    EXPECT_EQ(error.rfind("non è un file: ", 0), 0U) << error;
    const verifica::Limits limits;
    EXPECT_EQ(verifica::runTool({}, folder, std::nullopt, limits).error, "comando vuoto");
    EXPECT_EQ(verifica::runTool({"gas-verifica-no-such-tool"}, folder, std::nullopt, limits).error,
              "programma non trovato: gas-verifica-no-such-tool");

    // A file that is no program: it is copied, and its run says why it did not start.
    const std::string notAProgram = std::string(folder) + "gas-verifica-test.txt";
    const HANDLE file = ::CreateFileA(notAProgram.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ::WriteFile(file, "testo\n", 6, &written, nullptr);
    ::CloseHandle(file);
    const auto text = Sandbox::create(notAProgram, std::nullopt, error);
    ::DeleteFileA(notAProgram.c_str());
    ASSERT_NE(text, nullptr) << error;
    const Result run = text->run(requestOf({}));
    EXPECT_EQ(run.ending, Ending::notStarted);
    EXPECT_EQ(run.error.rfind("non avviato: ", 0), 0U) << run.error;
}

// A pseudo console, the terminal that Windows gives programs, 200 columns wide: what it shows
// comes out of it as UTF-8 whatever its code page, between terminal sequences.
class PseudoConsole {
public:
    PseudoConsole()
    {
        // Looked up, not linked: the tests still start on a Windows older than 10 (1809).
        create_ = kernelFunction<Create>("CreatePseudoConsole");
        close_ = kernelFunction<Close>("ClosePseudoConsole");
        HANDLE inputRead = nullptr;
        HANDLE outputWrite = nullptr;
        if (create_ == nullptr || close_ == nullptr ||
            ::CreatePipe(&inputRead, &input_, nullptr, 0) == 0 ||
            ::CreatePipe(&output_, &outputWrite, nullptr, 0) == 0) {
            return;
        }
        if (FAILED(create_({200, 50}, inputRead, outputWrite, 0, &console_))) {
            console_ = nullptr;
        }
        ::CloseHandle(inputRead);
        ::CloseHandle(outputWrite);
        reader_ = std::thread([this] {
            std::vector<char> buffer(4096);
            DWORD size = 0;
            while (::ReadFile(output_, buffer.data(), static_cast<DWORD>(buffer.size()), &size,
                              nullptr) != 0 &&
                   size > 0) {
                shown_.append(buffer.data(), size);
            }
        });
    }
    ~PseudoConsole()
    {
        close();
        ::CloseHandle(input_);
        ::CloseHandle(output_);
    }
    PseudoConsole(const PseudoConsole&) = delete;
    PseudoConsole& operator=(const PseudoConsole&) = delete;
    PseudoConsole(PseudoConsole&&) = delete;
    PseudoConsole& operator=(PseudoConsole&&) = delete;

    [[nodiscard]] bool made() const { return console_ != nullptr; }

    // Runs `commandLine` on the console, to its end; its exit status, or -1 if it did not start.
    long run(std::string commandLine)
    {
        SIZE_T size = 0;
        ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        std::vector<char> storage(size);
        auto* const list =
            static_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(static_cast<void*>(storage.data()));
        if (::InitializeProcThreadAttributeList(list, 1, 0, &size) == 0) {
            return -1;
        }
        STARTUPINFOEXA startup{};
        startup.StartupInfo.cb = sizeof startup;
        startup.lpAttributeList = list;
        PROCESS_INFORMATION process{};
        const bool started = ::UpdateProcThreadAttribute(list, 0, pseudoConsoleAttribute, console_,
                                                         sizeof console_, nullptr, nullptr) != 0 &&
                             ::CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE,
                                              EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                                              &startup.StartupInfo, &process) != 0;
        ::DeleteProcThreadAttributeList(list);
        if (!started) {
            return -1;
        }
        ::WaitForSingleObject(process.hProcess, 60000);
        DWORD status = 0;
        ::GetExitCodeProcess(process.hProcess, &status);
        ::CloseHandle(process.hThread);
        ::CloseHandle(process.hProcess);
        return static_cast<long>(status);
    }

    // Closes the console; all that it showed.
    std::string close()
    {
        if (console_ != nullptr) {
            close_(console_);
            console_ = nullptr;
        }
        if (reader_.joinable()) {
            reader_.join();
        }
        return shown_;
    }

private:
    using Create = HRESULT(WINAPI*)(COORD, HANDLE, HANDLE, DWORD, void**);
    using Close = void(WINAPI*)(void*);

    // Through void (*)(), which stands for any function, as GetProcAddress's own type does not.
    template <typename Function>
    static Function kernelFunction(const char* name)
    {
        // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): GetProcAddress's type
        return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(
            ::GetProcAddress(::GetModuleHandleA("kernel32.dll"), name)));
    }
    // PROC_THREAD_ATTRIBUTE_PSEUDOCONSOLE, which MinGW-w64 declares for Windows 10 (1809) only
    static constexpr DWORD_PTR pseudoConsoleAttribute = 0x00020016;

    Create create_ = nullptr;
    Close close_ = nullptr;
    HANDLE input_ = nullptr;
    HANDLE output_ = nullptr;
    void* console_ = nullptr;
    std::thread reader_;
    std::string shown_;
};

// gas-verifica.exe on a console at code page 850, an Italian Command Prompt's: the console is
// UTF-8 while it runs and has its code page back once it ends, and its accents reach the
// console as UTF-8. Not under wine: its C runtime writes on a console through the ANSI code
// page, whatever the console's.
TEST(WindowsConsole, GasVerificaWritesUtf8AndGivesTheCodePageBack)
{
    PseudoConsole console;
    if (!console.made()) {
        GTEST_SKIP() << "no pseudo console on this system";
    }
    const std::string onConsole =
        "\"" RUNNER_WINDOWS_PROGRAM "\" console \"" VERIFICA_PROGRAM "\" ";
    // The hand-in hangs to its time limit: the console's code page is seen while the check runs.
    EXPECT_EQ(console.run(onConsole +
                          "--timeout 1 --case sessione-tipica --reference \"" GAS_PROGRAM
                          "\" --launcher \"" RUNNER_WINDOWS_PROGRAM " hang\" \"" GAS_PROGRAM "\""),
              0);
    EXPECT_EQ(console.run(onConsole + "--help"), 0);
    const std::string shown = console.close();
    EXPECT_NE(shown.find("durante: 65001"), std::string::npos) << shown;
    EXPECT_NE(shown.find("stato: 1"), std::string::npos) << shown;  // the hand-in did not end
    EXPECT_NE(shown.find("stato: 0"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("dopo: 65001"), std::string::npos) << shown;
    EXPECT_NE(shown.find("dopo: 850"), std::string::npos) << shown;
    if (!underWine()) {
        EXPECT_NE(shown.find("\xC3\xA8"), std::string::npos) << shown;  // è, as UTF-8
        EXPECT_EQ(shown.find("\xE2\x94\x9C\xC2\xBF"), std::string::npos)
            << shown;  // what code page 850 makes of è's bytes
    }
}

TEST(WindowsRunner, HasNoOtherAccounts)
{
    std::string error;
    // An empty name is no error: no account comes back and the message stays empty. A given name
    // must fail with a message that mentions the option.
    EXPECT_FALSE(verifica::accountFor("", error).has_value());
    EXPECT_TRUE(error.empty()) << error;
    EXPECT_FALSE(verifica::accountFor("nobody", error).has_value());
    EXPECT_NE(error.find("--user"), std::string::npos) << error;
    EXPECT_GE(verifica::processors(), 1U);
}

}  // namespace
