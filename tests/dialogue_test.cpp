// The whole program run with piped input: its standard output, standard error and status.
// By default it runs the build's own gas; GAS_UNDER_TEST names another build of it, and
// GAS_LAUNCHER a program that starts it (wine, for a Windows build).

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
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

// A file descriptor, closed when it goes out of scope.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
    Fd& operator=(Fd&& other) noexcept
    {
        if (this != &other) {
            reset();
            fd = std::exchange(other.fd, -1);
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    [[nodiscard]] int get() const { return fd; }
    [[nodiscard]] bool open() const { return fd >= 0; }
    void reset()
    {
        if (fd >= 0) {
            close(fd);
        }
        fd = -1;
    }

private:
    int fd = -1;
};

// The two ends of a pipe, or of a socket pair that keeps each write as one packet.
struct Channel {
    Fd readEnd;
    Fd writeEnd;

    [[nodiscard]] static bool pipeInto(Channel& channel)
    {
        int ends[2];
        if (pipe(ends) != 0) {
            return false;
        }
        channel = {Fd(ends[0]), Fd(ends[1])};
        return true;
    }

    [[nodiscard]] static bool packetsInto(Channel& channel)
    {
        int ends[2];
        if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, ends) != 0) {
            return false;
        }
        shutdown(ends[0], SHUT_WR);
        channel = {Fd(ends[0]), Fd(ends[1])};
        return true;
    }
};

// Where gas's standard streams come from and go to, and the machine it runs on.
struct RunSetup {
    const char* stdinPath = nullptr;   // a file in place of the input pipe
    const char* stdoutPath = nullptr;  // a file in place of the output pipe
    rlim_t addressSpace = 0;           // RLIMIT_AS in bytes; 0 for none
    std::uint64_t physicalMemory = 0;  // the machine's memory as gas sees it; 0: the real one
    bool outputReaderGone = false;     // standard output is a pipe nobody reads
    bool outputKeepsWrites = false;    // standard output keeps each write as its own packet

    [[nodiscard]] RunSetup stdinFrom(const char* path) const { return with(&RunSetup::stdinPath, path); }
    [[nodiscard]] RunSetup stdoutTo(const char* path) const { return with(&RunSetup::stdoutPath, path); }
    [[nodiscard]] RunSetup limitAddressSpace(rlim_t bytes) const
    {
        return with(&RunSetup::addressSpace, bytes);
    }
    [[nodiscard]] RunSetup onAMachineWith(std::uint64_t bytes) const
    {
        return with(&RunSetup::physicalMemory, bytes);
    }

private:
    template <typename T>
    [[nodiscard]] RunSetup with(T RunSetup::*field, T value) const
    {
        RunSetup setup = *this;
        setup.*field = value;
        return setup;
    }
};

RunSetup stdinFrom(const char* path) { return RunSetup{}.stdinFrom(path); }
RunSetup stdoutTo(const char* path) { return RunSetup{}.stdoutTo(path); }
RunSetup limitAddressSpace(rlim_t bytes) { return RunSetup{}.limitAddressSpace(bytes); }
RunSetup onAMachineWith(std::uint64_t bytes) { return RunSetup{}.onAMachineWith(bytes); }

// Why this setup cannot be made here, or nullptr if it can.
const char* cannotRun(const RunSetup& setup)
{
    if (setup.addressSpace != 0 && noAddressSpaceLimit() != nullptr) {
        return noAddressSpaceLimit();
    }
    if (setup.physicalMemory != 0) {
        if (!launcher.empty()) {
            return "a launched (Windows) build asks Windows for the machine's memory";
        }
        if (std::string(GAS_MEMORY_SHIM).empty()) {
            return "no library to simulate the machine's memory is built on this system";
        }
    }
    return nullptr;
}

struct Outcome {
    std::string out;
    std::string err;
    int status = -1;                  // exit status; -1 if gas did not exit by itself
    int signal = 0;                   // the signal that ended gas, if one did
    long peakMemoryKiB = 0;           // the most gas ever had resident
    std::vector<std::string> writes;  // standard output, write by write, if it kept them
};

// Sets up gas's side of the channels and limits, then starts it; never returns.
[[noreturn]] void startGas(const RunSetup& setup, const Channel& in, const Channel& out,
                           const Channel& err)
{
    signal(SIGPIPE, SIG_DFL);  // gas ends as any program does when its reader is gone
    const int input = setup.stdinPath != nullptr ? open(setup.stdinPath, O_RDONLY) : in.readEnd.get();
    int output = out.writeEnd.get();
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
        dup2(output, STDOUT_FILENO) < 0 || dup2(err.writeEnd.get(), STDERR_FILENO) < 0) {
        _exit(126);
    }
    for (const Channel* channel : {&in, &out, &err}) {
        close(channel->readEnd.get());
        close(channel->writeEnd.get());
    }
    if (setup.addressSpace != 0) {
        const rlimit limit{setup.addressSpace, setup.addressSpace};
        if (setrlimit(RLIMIT_AS, &limit) != 0) {
            _exit(126);
        }
    }
    if (setup.physicalMemory != 0) {
        // gas reads no environment; the preloaded library does, and answers its memory query.
        setenv("LD_PRELOAD", GAS_MEMORY_SHIM, 1);
        setenv("GAS_SIMULATED_MEMORY", std::to_string(setup.physicalMemory).c_str(), 1);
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
    Channel in, out, err;
    if (!Channel::pipeInto(in) || !Channel::pipeInto(err) ||
        !(setup.outputKeepsWrites ? Channel::packetsInto(out) : Channel::pipeInto(out))) {
        ADD_FAILURE() << "cannot make gas's channels: " << std::strerror(errno);
        return {};
    }
    const pid_t pid = fork();
    if (pid < 0) {
        ADD_FAILURE() << "fork failed: " << std::strerror(errno);
        return {};
    }
    if (pid == 0) {
        startGas(setup, in, out, err);
    }
    in.readEnd.reset();
    out.writeEnd.reset();
    err.writeEnd.reset();

    Outcome outcome;
    std::size_t sent = 0;
    Fd& toGas = in.writeEnd;
    if (input.empty() || setup.stdinPath != nullptr) {
        toGas.reset();
    } else {
        fcntl(toGas.get(), F_SETFL, fcntl(toGas.get(), F_GETFL) | O_NONBLOCK);  // write what fits
    }
    const auto deadline = std::chrono::steady_clock::now() + (launcher.empty() ? 10s : 30s);
    while ((out.readEnd.open() || err.readEnd.open()) && std::chrono::steady_clock::now() < deadline) {
        pollfd fds[3] = {{out.readEnd.get(), POLLIN, 0}, {err.readEnd.get(), POLLIN, 0}, {toGas.get(), POLLOUT, 0}};
        if (poll(fds, 3, 100) < 0 && errno != EINTR) {
            break;
        }
        if (fds[2].revents != 0) {
            const ssize_t n = write(toGas.get(), input.data() + sent, input.size() - sent);
            sent += n > 0 ? static_cast<std::size_t>(n) : 0;
            if ((n < 0 && errno != EAGAIN && errno != EINTR) || sent == input.size()) {
                toGas.reset();  // all sent, or gas has stopped reading
            }
        }
        static char buffer[1 << 20];  // more than any one write of gas's
        for (int i = 0; i < 2; ++i) {
            if (fds[i].revents == 0) {
                continue;
            }
            Fd& from = i == 0 ? out.readEnd : err.readEnd;
            const ssize_t n = read(from.get(), buffer, sizeof buffer);
            if (n > 0) {
                (i == 0 ? outcome.out : outcome.err).append(buffer, static_cast<std::size_t>(n));
                if (i == 0 && setup.outputKeepsWrites) {
                    outcome.writes.emplace_back(buffer, static_cast<std::size_t>(n));
                }
            } else if (n == 0 || errno != EINTR) {
                from.reset();
            }
        }
    }
    const bool ended = !out.readEnd.open() && !err.readEnd.open();
    int status = 0;
    rusage usage{};
    if (!ended) {
        kill(pid, SIGKILL);
    }
    wait4(pid, &status, 0, &usage);
    if (!ended) {
        ADD_FAILURE() << "gas did not end in time";
        return outcome;
    }
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    outcome.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
#ifdef __APPLE__
    outcome.peakMemoryKiB = usage.ru_maxrss / 1024;  // bytes there
#else
    outcome.peakMemoryKiB = usage.ru_maxrss;
#endif
    if (writesCrLf()) {
        outcome.out = foldCrLf(outcome.out);
        outcome.err = foldCrLf(outcome.err);
    }
    return outcome;
}

// gas always writes its first prompt, so a launched run with no output at all and status 1
// is a launcher that failed to start (wine does, now and then, under load): try again. This
// is the one retry there is for wine.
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
// Machines as gas's memory query sees them: one for any table a limit allows, and one where
// a million pairs fit and two million do not.
constexpr std::uint64_t bigMachine = std::uint64_t{64} << 30;
constexpr std::uint64_t smallMachine = std::uint64_t{48} << 20;

// With GAS_SEED_DIR set, each case's input is also written there, to seed the fuzzer.
void writeSeed(const char* name, const std::string& input)
{
    const char* directory = std::getenv("GAS_SEED_DIR");
    if (directory == nullptr || input.empty() || input.size() > 4096) {
        return;
    }
    std::ofstream(std::string(directory) + "/" + name, std::ios::binary) << input;
}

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
    writeSeed(c.name, c.input);
    if (const char* reason = cannotRun(c.setup)) {
        GTEST_SKIP() << reason;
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
        DialogueCase{"InputIsADirectory", "", gasPrompt + "\n", 1, readError, stdinFrom("/")},
        // Output that cannot be written.
        DialogueCase{"OutputUnwritableAtEndBeforeCount", "", "", 1, writeError,
                     stdoutTo("/dev/full")},
        DialogueCase{"OutputUnwritableInTypicalRun", typical, "", 1, writeError,
                     stdoutTo("/dev/full")},
        DialogueCase{"InputAndOutputBothFailing", "", "", 1, readError + writeError,
                     stdinFrom("/").stdoutTo("/dev/full")},
        // Counts that cannot make a table, on any machine: memory is bounded by the limit.
        DialogueCase{"MinusOneGasCount", "-1\n", gasPrompt, 1, negativeCount},
        DialogueCase{"NegativeGasCount", "-3\n", gasPrompt, 1, negativeCount},
        DialogueCase{"GasCountBelowRange", "-99999999999\n", gasPrompt, 1, negativeCount},
        DialogueCase{"GasCountTooLarge", "2147483647\n", gasPrompt, 1, noMemory,
                     limitAddressSpace(oneGiB)},
        DialogueCase{"GasCountAboveRange", "99999999999\n", gasPrompt, 1, noMemory,
                     limitAddressSpace(oneGiB)},
        // 3.6 GB of pairs fit in the machine's memory but not under the limit.
        DialogueCase{"GasCountPastThePreCheckCannotBeAllocated", "100000000\n", gasPrompt, 1,
                     noMemory, limitAddressSpace(oneGiB).onAMachineWith(bigMachine)},
        DialogueCase{"MillionGasesFitUnderTheLimit", "1000000\n", table(1000000) + "\n", 0, "",
                     limitAddressSpace(oneGiB)},
        // The pre-check on a small machine: 36 MB of pairs fit there (28 with libc++'s
        // strings), 56 MB do not, whatever the limit.
        DialogueCase{"PreCheckAcceptsWhatFitsTheMachine", "1000000\n", table(1000000) + "\n", 0,
                     "", onAMachineWith(smallMachine)},
        DialogueCase{"PreCheckRefusesWhatDoesNotFitTheMachine", "2000000\n", gasPrompt, 1,
                     noMemory, onAMachineWith(smallMachine)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Failures, MemoryRunningOutInsideANameIsAReadError)
{
    if (noAddressSpaceLimit() != nullptr) {
        GTEST_SKIP() << "no address-space limit: " << noAddressSpaceLimit();
    }
    constexpr rlim_t limit = rlim_t{128} << 20;
    const std::string name(limit + limit / 4, 'a');  // longer than the whole address space
    const Outcome run = runGas("1\n1 " + name + "\n1\n0\n", limitAddressSpace(limit));
    EXPECT_EQ(run.out, table(1) + "\n");
    EXPECT_EQ(run.err, readError);
    EXPECT_EQ(run.status, 1);
}

TEST(Failures, AHugeCountIsRefusedAtOnce)
{
    const RunSetup setup = limitAddressSpace(oneGiB);
    if (const char* reason = cannotRun(setup)) {
        GTEST_SKIP() << reason;
    }
    const auto start = std::chrono::steady_clock::now();
    const Outcome run = runGas("2147483647\n", setup);
    EXPECT_EQ(run.status, 1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

// A refused count leaves gas about as small as a run that makes no table: the codes of a
// table that is then refused were never touched, and the pre-check allocates nothing.
TEST(Failures, ARefusedCountTouchesNoMemory)
{
    struct Refusal {
        const char* count;
        RunSetup setup;
    };
    const Refusal refusals[] = {
        {"100000000\n", limitAddressSpace(oneGiB).onAMachineWith(bigMachine)},  // by allocation
        {"2000000\n", onAMachineWith(smallMachine)},                            // by pre-check
    };
    for (const Refusal& refusal : refusals) {
        if (const char* reason = cannotRun(refusal.setup)) {
            GTEST_SKIP() << reason;
        }
        const Outcome baseline = runGas("0\n0\n", refusal.setup);
        const Outcome refused = runGas(refusal.count, refusal.setup);
        ASSERT_EQ(refused.err, noMemory) << refusal.count;
        EXPECT_LT(refused.peakMemoryKiB - baseline.peakMemoryKiB, 16 * 1024)
            << refusal.count << "peak " << refused.peakMemoryKiB << " KiB against "
            << baseline.peakMemoryKiB << " KiB";
    }
}

// Each line reaches the reader, flushed, before the next prompt: on an output that keeps
// write boundaries, every line and every prompt is a write of its own.
TEST(Output, EveryLineAndPromptIsAWriteOfItsOwn)
{
    Channel probe;
    if (!Channel::packetsInto(probe)) {
        GTEST_SKIP() << "no socket pair that keeps write boundaries here";
    }
    RunSetup setup;
    setup.outputKeepsWrites = true;
    const Outcome run = runGas(typical, setup);
    const std::vector<std::string> expected = {
        gasPrompt,   "Inserimento numeri atomici e nomi\n", rule, "Codice: ", "Dato: ",
        "Codice: ",  "Dato: ", rule, first, "Neon\n", next, notFound, next};
    std::vector<std::string> writes = run.writes;
    if (writesCrLf()) {
        for (std::string& text : writes) {
            text = foldCrLf(text);
        }
    }
    EXPECT_EQ(writes, expected);
    EXPECT_EQ(run.status, 0);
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
