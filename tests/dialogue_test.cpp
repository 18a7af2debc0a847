// The whole program run with piped input: its standard output, standard error and status.
// By default it runs the build's own gas; GAS_UNDER_TEST names another build of it, and
// GAS_LAUNCHER a program that starts it (wine, for a Windows build).

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

std::string fromEnvironment(const char* name, const char* fallback)
{
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : fallback;
}

const std::string program = fromEnvironment("GAS_UNDER_TEST", GAS_PATH);
const std::string launcher = fromEnvironment("GAS_LAUNCHER", "");

// A Windows build writes CR LF line ends; they are folded to LF, and nothing else may differ.
bool writesCrLf()
{
    const std::string suffix = ".exe";
    return program.size() >= suffix.size() &&
           program.compare(program.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Every CR LF becomes LF; a bare LF, which a Windows build should not write, is a failure.
std::string foldCrLf(const std::string& text)
{
    std::string folded;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) {
            ADD_FAILURE() << "a line end without CR at byte " << i;
        }
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
            folded += text[i];
        }
    }
    return folded;
}

// Why a run under an address-space limit cannot be made here, or nullptr if it can.
const char* noAddressSpaceLimit()
{
#ifdef GAS_SANITIZED
    return "the sanitizer runtime needs a large address space of its own";
#else
    if (!launcher.empty()) {
        return "the launcher (wine) needs a large address space of its own";
    }
    return nullptr;
#endif
}

// Where gas's standard streams come from and go to, and the limits it runs under.
struct RunSetup {
    const char* stdinPath = nullptr;   // a file in place of the input pipe
    const char* stdoutPath = nullptr;  // a file in place of the output pipe
    rlim_t addressSpace = 0;           // RLIMIT_AS in bytes; 0 for none
    bool outputReaderGone = false;     // standard output is a pipe nobody reads
};

struct Outcome {
    std::string out;
    std::string err;
    int status = -1;  // exit status; -1 if gas did not exit by itself
    int signal = 0;   // the signal that ended gas, if one did
};

// Sets up gas's side of the pipes and limits, then starts it; never returns.
[[noreturn]] void startGas(const RunSetup& setup, const int (&in)[2], const int (&out)[2],
                           const int (&err)[2])
{
    signal(SIGPIPE, SIG_DFL);  // gas ends as any program does when its reader is gone
    const int input = setup.stdinPath != nullptr ? open(setup.stdinPath, O_RDONLY) : in[0];
    int output = out[1];
    if (setup.stdoutPath != nullptr) {
        output = open(setup.stdoutPath, O_WRONLY);
    } else if (setup.outputReaderGone) {
        int unread[2];
        if (pipe(unread) != 0) {
            _exit(126);
        }
        close(unread[0]);
        output = unread[1];
    }
    if (input < 0 || output < 0 || dup2(input, STDIN_FILENO) < 0 ||
        dup2(output, STDOUT_FILENO) < 0 || dup2(err[1], STDERR_FILENO) < 0) {
        _exit(126);
    }
    for (const int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) {
        close(fd);
    }
    if (setup.addressSpace != 0) {
        const rlimit limit{setup.addressSpace, setup.addressSpace};
        if (setrlimit(RLIMIT_AS, &limit) != 0) {
            _exit(126);
        }
    }
    if (launcher.empty()) {
        execl(program.c_str(), "gas", static_cast<char*>(nullptr));
    } else {
        execl(launcher.c_str(), launcher.c_str(), program.c_str(), static_cast<char*>(nullptr));
    }
    _exit(127);
}

// Runs gas once: `input` goes in as fast as gas reads it while its output is collected, so
// neither side waits on the other, whatever the sizes.
Outcome runOnce(const std::string& input, const RunSetup& setup)
{
    signal(SIGPIPE, SIG_IGN);  // gas may end before it has read all of its input
    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) {
        ADD_FAILURE() << "pipe failed";
        return {};
    }
    const pid_t pid = fork();
    if (pid == 0) {
        startGas(setup, in, out, err);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);

    Outcome outcome;
    std::size_t sent = 0;
    int toGas = in[1];
    if (input.empty() || setup.stdinPath != nullptr) {
        close(toGas);
        toGas = -1;
    } else {
        fcntl(toGas, F_SETFL, fcntl(toGas, F_GETFL) | O_NONBLOCK);  // write what the pipe takes
    }
    const auto deadline = std::chrono::steady_clock::now() + (launcher.empty() ? 10s : 30s);
    bool outOpen = true, errOpen = true;
    while ((outOpen || errOpen) && std::chrono::steady_clock::now() < deadline) {
        pollfd fds[3] = {{out[0], static_cast<short>(outOpen ? POLLIN : 0), 0},
                         {err[0], static_cast<short>(errOpen ? POLLIN : 0), 0},
                         {toGas, POLLOUT, 0}};
        if (poll(fds, 3, 100) < 0 && errno != EINTR) {
            break;
        }
        if (fds[2].revents != 0) {
            const ssize_t n = write(toGas, input.data() + sent, input.size() - sent);
            sent += n > 0 ? static_cast<std::size_t>(n) : 0;
            if ((n < 0 && errno != EAGAIN && errno != EINTR) || sent == input.size()) {
                close(toGas);  // all sent, or gas has stopped reading
                toGas = -1;
            }
        }
        char buffer[65536];
        for (int i = 0; i < 2; ++i) {
            if (fds[i].revents == 0) {
                continue;
            }
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                (i == 0 ? outcome.out : outcome.err).append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                (i == 0 ? outOpen : errOpen) = false;
            }
        }
    }
    if (toGas >= 0) {
        close(toGas);
    }
    close(out[0]);
    close(err[0]);

    int status = 0;
    if (outOpen || errOpen) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        ADD_FAILURE() << "gas did not end in time";
        return outcome;
    }
    waitpid(pid, &status, 0);
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    outcome.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    if (writesCrLf()) {
        outcome.out = foldCrLf(outcome.out);
        outcome.err = foldCrLf(outcome.err);
    }
    return outcome;
}

// gas always writes its first prompt, so a launched run with no output at all and status 1
// is a launcher that failed to start (wine does, now and then, under load): try again.
Outcome runGas(const std::string& input, const RunSetup& setup = {})
{
    Outcome outcome = runOnce(input, setup);
    for (int retry = 0; retry < 3 && !launcher.empty() && outcome.out.empty() &&
                        outcome.err.empty() && outcome.status == 1;
         ++retry) {
        outcome = runOnce(input, setup);
    }
    return outcome;
}

// The program's own texts.
const std::string gasPrompt = "Numero dei gas: ";
const std::string heading = "Inserimento numeri atomici e nomi\n--------------\n";
const std::string rule = "--------------\n";
const std::string pairPrompts = "Codice: Dato: ";
const std::string first = "Quale numero atomico (0=fine)? ";
const std::string next = "Altro numero atomico (0=fine)? ";
const std::string notFound = "Numero atomico non trovato\n";
const std::string negativeCount = "Errore: il numero dei gas non deve essere negativo\n";
const std::string noMemory = "Errore: memoria insufficiente per questo numero di gas\n";
const std::string readError = "Errore: impossibile leggere lo standard input\n";
const std::string writeError = "Errore: impossibile scrivere sullo standard output\n";

std::string table(int pairs)  // the output up to the first question, for this many pairs
{
    std::string text = gasPrompt + heading;
    for (int i = 0; i < pairs; ++i) {
        text += pairPrompts;
    }
    return text + rule + first;
}

std::string repeated(const std::string& text, int times)
{
    std::string all;
    for (int i = 0; i < times; ++i) {
        all += text;
    }
    return all;
}

// An address space that holds gas and a table of a million pairs, and not much more.
constexpr rlim_t oneGiB = rlim_t{1} << 30;

struct DialogueCase {
    const char* name;
    std::string input;
    std::string out;
    int status = 0;
    std::string err = "";
    RunSetup setup = {};

    friend void PrintTo(const DialogueCase& c, std::ostream* os) { *os << c.name; }
};

class Dialogue : public ::testing::TestWithParam<DialogueCase> {};

TEST_P(Dialogue, WritesExactlyTheExpectedTextsAndStatus)
{
    const DialogueCase& c = GetParam();
    if (c.setup.addressSpace != 0 && noAddressSpaceLimit() != nullptr) {
        GTEST_SKIP() << "no address-space limit: " << noAddressSpaceLimit();
    }
    const Outcome run = runGas(c.input, c.setup);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.status, c.status);
}

const std::string typical = "2\n2\nElio\n10\nNeon\n10\n7\n0\n";
const std::string typicalOutput = table(2) + "Neon\n" + next + notFound + next;

INSTANTIATE_TEST_SUITE_P(
    Runs, Dialogue,
    ::testing::Values(
        // Main paths.
        DialogueCase{"TypicalSession", typical, typicalOutput},
        DialogueCase{"AllAnswersOnOneLine", "2 2 Elio 10 Neon 10 7 0\n", typicalOutput},
        DialogueCase{"EmptyAnswersAndCrLf",
                     "\r\n2\r\n\r\n  2\r\nElio\r\n\r\n10\r\nNeon\r\n\r\n10\r\n7\r\n\r\n0\r\n",
                     typicalOutput},
        DialogueCase{"NoGases", "0\n5\n0\n", table(0) + notFound + next},
        DialogueCase{"ZeroAtOnceEnds", "1\n2 Elio\n0\n5\n", table(1)},
        DialogueCase{"FirstOfDuplicatesWins", "2\n5 Primo\n5 Secondo\n5\n0\n",
                     table(2) + "Primo\n" + next},
        DialogueCase{"NegativeAtomicNumber", "1\n-7 Anti\n-7\n0\n", table(1) + "Anti\n" + next},
        // More input and output than a pipe holds, both ways at once.
        DialogueCase{"ManyQuestionsPastThePipeBuffers",
                     "1\n2 Elio\n" + repeated("7\n", 100000) + "0\n",
                     table(1) + repeated(notFound + next, 100000)},
        // Reading rules for codes.
        DialogueCase{"SignAndLeadingZeros", "3\n+7 Azoto\n007 Sette\n-0 Zero\n7\n0\n",
                     table(3) + "Azoto\n" + next},
        DialogueCase{"HexPrefixIsNotRead", "2\n0x1F\n31 Gallio\n31\n0\n",
                     table(2) + "Gallio\n" + next},
        DialogueCase{"DigitGroupingIsNotRead", "1\n1,000\n1\n0\n", table(1) + ",000\n" + next},
        DialogueCase{"LettersAfterDigits", "1\n12abc\n12\n0\n", table(1) + "abc\n" + next},
        DialogueCase{"Int32Limits",
                     "2\n2147483647 Max\n-2147483648 Min\n-2147483648\n2147483647\n0\n",
                     table(2) + "Min\n" + next + "Max\n" + next},
        // A word after the number answers the next question.
        DialogueCase{"WordAfterNumberEnds", "1\n10 Neon\n10 xyz\n5\n", table(1) + "Neon\n" + next},
        DialogueCase{"DecimalPointEnds", "1\n3 Litio\n3.5\n3\n", table(1) + "Litio\n" + next},
        DialogueCase{"NotANumberAtQuestionEnds", "1\n2 Elio\nxyz\n2\n", table(1)},
        DialogueCase{"LoneSignAtQuestionEnds", "1\n2 Elio\n- 2\n", table(1)},
        // A name typed with a blank.
        DialogueCase{"NameWithBlankFailsNextCode", "2\n7 Acqua ossigenata\n8 Ossigeno\n8\n",
                     table(2) + "\n"},
        DialogueCase{"NameWithBlankBeforeDigits", "2\n1 Gas 9nove\n9\n0\n",
                     table(2) + "nove\n" + next},
        DialogueCase{"NameWithBlankInLastPair", "1\n10 Neon gassoso\n10\n", table(1)},
        // Input that can no longer deliver an answer ends the dialogue.
        DialogueCase{"EndBeforeGasCount", "", gasPrompt + "\n"},
        DialogueCase{"OnlyBlanksBeforeEnd", " \n\n\t\n", gasPrompt + "\n"},
        DialogueCase{"EndAtCode", "2\n2 Elio\n", table(2) + "\n"},
        DialogueCase{"EndAtQuestion", "1\n2 Elio\n2\n", table(1) + "Elio\n" + next + "\n"},
        DialogueCase{"AnswerEndingAtEndOfInput", "1\n2 Elio\n2", table(1) + "Elio\n" + next + "\n"},
        DialogueCase{"GasCountNotANumber", "tre\n1 Elio\n", table(0) + "\n"},
        DialogueCase{"CodeOutOfRange", "2\n2147483648 Troppo\n5 Elio\n5\n0\n", table(2) + "\n"},
        DialogueCase{"QuestionOutOfRangeIsLookedUpOnce", "1\n2147483647 Max\n99999999999\n5\n",
                     table(1) + "Max\n" + next + "\n"},
        DialogueCase{"QuestionBelowRangeIsLookedUpOnce", "1\n2 Elio\n-99999999999\n2\n",
                     table(1) + notFound + next + "\n"},
        // Input that fails with an error: it ends as at end of input, and the run fails.
        DialogueCase{"InputIsADirectory", "", gasPrompt + "\n", 1, readError, RunSetup{"/"}},
        // Output that cannot be written.
        DialogueCase{"OutputUnwritableAtEndBeforeCount", "", "", 1, writeError,
                     RunSetup{nullptr, "/dev/full"}},
        DialogueCase{"OutputUnwritableInTypicalRun", typical, "", 1, writeError,
                     RunSetup{nullptr, "/dev/full"}},
        // Counts that cannot make a table, on any machine: memory is bounded by the limit.
        DialogueCase{"NegativeGasCount", "-3\n", gasPrompt, 1, negativeCount},
        DialogueCase{"GasCountBelowRange", "-99999999999\n", gasPrompt, 1, negativeCount},
        DialogueCase{"GasCountTooLarge", "2147483647\n", gasPrompt, 1, noMemory,
                     RunSetup{nullptr, nullptr, oneGiB}},
        DialogueCase{"GasCountAboveRange", "99999999999\n", gasPrompt, 1, noMemory,
                     RunSetup{nullptr, nullptr, oneGiB}},
        // 3.6 GB of pairs fit in the machine's memory but not under the limit.
        DialogueCase{"GasCountPastThePreCheckCannotBeAllocated", "100000000\n", gasPrompt, 1,
                     noMemory, RunSetup{nullptr, nullptr, oneGiB}},
        DialogueCase{"MillionGasesFitUnderTheLimit", "1000000\n", table(1000000) + "\n", 0, "",
                     RunSetup{nullptr, nullptr, oneGiB}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Failures, MemoryRunningOutInsideANameIsAReadError)
{
    if (noAddressSpaceLimit() != nullptr) {
        GTEST_SKIP() << "no address-space limit: " << noAddressSpaceLimit();
    }
    constexpr rlim_t limit = rlim_t{128} << 20;
    const std::string name(limit + limit / 4, 'a');  // longer than the whole address space
    const Outcome run = runGas("1\n1 " + name + "\n1\n0\n", RunSetup{nullptr, nullptr, limit});
    EXPECT_EQ(run.out, table(1) + "\n");
    EXPECT_EQ(run.err, readError);
    EXPECT_EQ(run.status, 1);
}

TEST(Failures, AHugeCountIsRefusedAtOnce)
{
    if (noAddressSpaceLimit() != nullptr) {
        GTEST_SKIP() << "no address-space limit: " << noAddressSpaceLimit();
    }
    const auto start = std::chrono::steady_clock::now();
    const Outcome run = runGas("2147483647\n", RunSetup{nullptr, nullptr, oneGiB});
    EXPECT_EQ(run.status, 1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

TEST(Failures, AReaderThatStopsEndsGasBySigpipe)
{
    if (!launcher.empty()) {
        GTEST_SKIP() << "a launched (Windows) build has no SIGPIPE";
    }
    RunSetup setup;
    setup.outputReaderGone = true;
    const Outcome run = runGas(typical, setup);
    EXPECT_EQ(run.signal, SIGPIPE);
    EXPECT_EQ(run.err, "");
}

}  // namespace
