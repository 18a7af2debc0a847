// The whole program run with piped input: its standard output, standard error and status.
// By default it runs the build's own gas; GAS_UNDER_TEST names another build of it, and
// GAS_LAUNCHER a program that starts it (wine, for a Windows build).

#include "gas_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using namespace gas_process;

std::string fromEnvironment(const char* name, std::string fallback)
{
    const char* const value = std::getenv(name);
    if (value != nullptr && *value != '\0') {
        return value;
    }
    return fallback;
}

const GasProgram gas(fromEnvironment("GAS_UNDER_TEST", GAS_PATH),
                     fromEnvironment("GAS_LAUNCHER", ""), GAS_MEMORY_SHIM);

// Runs gas; a failure to run it fails the test.
Outcome runGas(const std::string& input, const RunSetup& setup = {})
{
    Outcome outcome = gas.run(input, setup);
    if (!outcome.failure.empty()) {
        ADD_FAILURE() << outcome.failure;
    }
    return outcome;
}

// Why a run under an address-space limit cannot be made here, or nullptr if it can.
const char* noAddressSpaceLimit()
{
#ifdef GAS_SANITIZED
    return "the sanitizer runtime needs a large address space of its own";
#else
    if (gas.launched()) {
        return "the launcher (wine) needs a large address space of its own";
    }
    return nullptr;
#endif
}

// Why this setup cannot be made here, or nullptr if it can.
const char* cannotRun(const RunSetup& setup)
{
    if (setup.addressSpace != 0 && noAddressSpaceLimit() != nullptr) {
        return noAddressSpaceLimit();
    }
    if (!setup.simulatedMemory.empty()) {
        if (gas.launched()) {
            return "a launched (Windows) build asks Windows for the machine's memory";
        }
        if (!gas.simulatesMemory()) {
            return "no library to simulate the machine's memory is built on this system";
        }
    }
    return nullptr;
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
// The dialogue ended because an earlier answer could not be read as a number.
const std::string unreadable =
    "Attenzione: impossibile leggere una risposta come numero; il dialogo termina qui\n";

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

// Runs gas and compares everything it wrote, and its status, with what the case expects.
void expectDialogue(const std::string& input, const RunSetup& setup, const std::string& out,
                    const std::string& err, int status)
{
    const Outcome run = runGas(input, setup);
    EXPECT_EQ(run.out, out);
    EXPECT_EQ(run.err, err);
    EXPECT_EQ(run.status, status);
}

struct DialogueCase {
    const char* name;
    std::string input;
    std::string out;
    int status = 0;
    std::string err{};
    RunSetup setup{};

    friend void PrintTo(const DialogueCase& c, std::ostream* os) { *os << c.name; }
};

class Dialogue : public ::testing::TestWithParam<DialogueCase> {};

TEST_P(Dialogue, WritesExactlyTheExpectedTextsAndStatus)
{
    const DialogueCase& c = GetParam();
    if (const char* reason = cannotRun(c.setup); reason != nullptr) {
        GTEST_SKIP() << reason;
    }
    expectDialogue(c.input, c.setup, c.out, c.err, c.status);
}

const std::string typical = "2\n2\nElio\n10\nNeon\n10\n7\n0\n";
const std::string typicalOutput = table(2) + "Neon\n" + next + notFound + next;

const DialogueCase dialogues[] = {
    // Main paths.
    {"TypicalSession", typical, typicalOutput},
    {"AllAnswersOnOneLine", "2 2 Elio 10 Neon 10 7 0\n", typicalOutput},
    {"EmptyAnswersAndCrLf",
     "\r\n2\r\n\r\n  2\r\nElio\r\n\r\n10\r\nNeon\r\n\r\n10\r\n7\r\n\r\n0\r\n", typicalOutput},
    {"NoGases", "0\n5\n0\n", table(0) + notFound + next},
    {"ZeroAtOnceEnds", "1\n2 Elio\n0\n5\n", table(1)},
    {"FirstOfDuplicatesWins", "2\n5 Primo\n5 Secondo\n5\n0\n", table(2) + "Primo\n" + next},
    {"NegativeAtomicNumber", "1\n-7 Anti\n-7\n0\n", table(1) + "Anti\n" + next},
    // Reading rules for codes.
    {"SignAndLeadingZeros", "3\n+7 Azoto\n007 Sette\n-0 Zero\n7\n0\n", table(3) + "Azoto\n" + next},
    {"HexPrefixIsNotRead", "2\n0x0A\n10 Neon\n10\n0\n", table(2) + "Neon\n" + next},
    {"DigitGroupingIsNotRead", "1\n1,000\n1\n0\n", table(1) + ",000\n" + next},
    {"LettersAfterDigits", "1\n12abc\n12\n0\n", table(1) + "abc\n" + next},
    {"Int32Limits", "2\n2147483647 Max\n-2147483648 Min\n-2147483648\n2147483647\n0\n",
     table(2) + "Min\n" + next + "Max\n" + next},
    // A word at a question is read as 0 and ends the dialogue as 0 does: with no earlier answer
    // unreadable, nothing goes to standard error.
    {"WordAfterNumberEnds", "1\n10 Neon\n10 xyz\n5\n", table(1) + "Neon\n" + next},
    {"DecimalPointEnds", "1\n2 Elio\n2.5\n2\n", table(1) + "Elio\n" + next},
    {"NotANumberAtQuestionEnds", "1\n2 Elio\nxyz\n2\n", table(1)},
    {"LoneSignAtQuestionEnds", "1\n2 Elio\n- 2\n", table(1)},
    // A name typed with a blank: its second word answers the next prompt.
    {"NameWithBlankFailsNextCode", "2\n8 Ossigeno O2\n7 Azoto\n7\n", table(2) + "\n", 0,
     unreadable},
    {"NameWithBlankBeforeDigits", "2\n2 Elio 4He\n4\n0\n", table(2) + "He\n" + next},
    {"NameWithBlankInLastPair", "1\n8 Ossigeno O2\n8\n", table(1)},
    // Input that ends: the dialogue ends on a fresh line, with nothing on standard error.
    {"EndBeforeGasCount", "", gasPrompt + "\n"},
    {"OnlyBlanksBeforeEnd", " \n\n\t\n", gasPrompt + "\n"},
    {"EndAtCode", "2\n2 Elio\n", table(2) + "\n"},
    {"EndAtQuestion", "1\n2 Elio\n2\n", table(1) + "Elio\n" + next + "\n"},
    {"AnswerEndingAtEndOfInput", "1\n2 Elio\n2", table(1) + "Elio\n" + next + "\n"},
    // An answer that cannot be read as a number fails every later read: the remaining prompts
    // are written, and the dialogue ends at the first question with a word on standard error.
    {"GasCountNotANumber", "tre\n1 Elio\n", table(0) + "\n", 0, unreadable},
    {"CodeOutOfRange", "2\n2147483648 Troppo\n2 Elio\n2\n0\n", table(2) + "\n", 0, unreadable},
    {"CodeBelowRange", "2\n-2147483649 Troppo\n2 Elio\n2\n0\n", table(2) + "\n", 0, unreadable},
    // A code that fails just as the input ends: an unreadable answer, not a plain end.
    {"CodeOutOfRangeEndingTheInput", "1\n2147483648", table(1) + "\n", 0, unreadable},
    {"LoneSignEndingTheInputAtACode", "1\n-", table(1) + "\n", 0, unreadable},
    {"QuestionOutOfRangeIsLookedUpOnce", "1\n2147483647 Max\n99999999999\n5\n",
     table(1) + "Max\n" + next + "\n", 0, unreadable},
    {"QuestionBelowRangeIsLookedUpOnce", "1\n2 Elio\n-99999999999\n2\n",
     table(1) + notFound + next + "\n", 0, unreadable},
    // Input that fails with an error: it ends as at end of input, the run fails, and the read
    // error's message is the only one.
    {"InputIsADirectory", "", gasPrompt + "\n", 1, readError, RunSetup{}.stdinFrom("/")},
    // Output that cannot be written.
    {"OutputUnwritableAtEndBeforeCount", "", "", 1, writeError,
     RunSetup{}.stdoutTo(output::ToFile{"/dev/full"})},
    {"OutputUnwritableInTypicalRun", typical, "", 1, writeError,
     RunSetup{}.stdoutTo(output::ToFile{"/dev/full"})},
    {"InputAndOutputBothFailing", "", "", 1, readError + writeError,
     RunSetup{}.stdinFrom("/").stdoutTo(output::ToFile{"/dev/full"})},
    // Counts that cannot make a table, on any machine: memory is bounded by the limit.
    {"MinusOneGasCount", "-1\n", gasPrompt, 1, negativeCount},
    {"NegativeGasCount", "-3\n", gasPrompt, 1, negativeCount},
    {"GasCountBelowRange", "-99999999999\n", gasPrompt, 1, negativeCount},
    {"GasCountTooLarge", "2147483647\n", gasPrompt, 1, noMemory,
     RunSetup{}.limitAddressSpace(oneGiB)},
    {"GasCountAboveRange", "99999999999\n", gasPrompt, 1, noMemory,
     RunSetup{}.limitAddressSpace(oneGiB)},
    // 3.6 GB of pairs fit in the machine's memory but not under the limit.
    {"GasCountPastThePreCheckCannotBeAllocated", "100000000\n", gasPrompt, 1, noMemory,
     RunSetup{}.limitAddressSpace(oneGiB).onAMachineWith(bigMachine)},
    // A machine that cannot tell its memory leaves the count to the allocator.
    {"UnknownPagesLeaveTheRefusalToTheAllocator", "100000000\n", gasPrompt, 1, noMemory,
     RunSetup{}.limitAddressSpace(oneGiB).onAMachineWithUnknown(UnknownMemory::Pages)},
    {"UnknownPageSizeLeavesTheRefusalToTheAllocator", "100000000\n", gasPrompt, 1, noMemory,
     RunSetup{}.limitAddressSpace(oneGiB).onAMachineWithUnknown(UnknownMemory::PageSize)},
    // The pre-check on a small machine: 56 MB of pairs do not fit there, whatever the limit.
    {"PreCheckRefusesWhatDoesNotFitTheMachine", "2000000\n", gasPrompt, 1, noMemory,
     RunSetup{}.onAMachineWith(smallMachine)},
};

INSTANTIATE_TEST_SUITE_P(Runs, Dialogue, ::testing::ValuesIn(dialogues),
                         [](const auto& info) { return std::string(info.param.name); });

// Cases whose texts run to megabytes. GoogleTest makes every case of a table when the process
// starts, whichever test it runs: these texts are built only by the test that uses them.
struct LargeDialogueCase {
    const char* name;
    std::string (*input)();
    std::string (*out)();
    RunSetup setup{};

    friend void PrintTo(const LargeDialogueCase& c, std::ostream* os) { *os << c.name; }
};

class LargeDialogue : public ::testing::TestWithParam<LargeDialogueCase> {};

TEST_P(LargeDialogue, WritesExactlyTheExpectedTextsAndStatus)
{
    const LargeDialogueCase& c = GetParam();
    if (const char* reason = cannotRun(c.setup); reason != nullptr) {
        GTEST_SKIP() << reason;
    }
    expectDialogue(c.input(), c.setup, c.out(), "", 0);
}

std::string millionGases()
{
    return "1000000\n";
}

std::string millionGasesTable()  // the count read, then input ends at the first code
{
    return table(1000000) + "\n";
}

INSTANTIATE_TEST_SUITE_P(
    Runs, LargeDialogue,
    ::testing::Values(
        // More input and output than a pipe holds, both ways at once.
        LargeDialogueCase{"ManyQuestionsPastThePipeBuffers",
                          [] { return "1\n2 Elio\n" + repeated("7\n", 100000) + "0\n"; },
                          [] { return table(1) + repeated(notFound + next, 100000); }},
        LargeDialogueCase{"MillionGasesFitUnderTheLimit", millionGases, millionGasesTable,
                          RunSetup{}.limitAddressSpace(oneGiB).onAMachineWith(bigMachine)},
        LargeDialogueCase{
            "UnknownPagesLeaveAMillionGasesToTheAllocator", millionGases, millionGasesTable,
            RunSetup{}.limitAddressSpace(oneGiB).onAMachineWithUnknown(UnknownMemory::Pages)},
        LargeDialogueCase{
            "UnknownPageSizeLeavesAMillionGasesToTheAllocator", millionGases, millionGasesTable,
            RunSetup{}.limitAddressSpace(oneGiB).onAMachineWithUnknown(UnknownMemory::PageSize)},
        // The pre-check on a small machine: 36 MB of pairs fit there (28 with libc++'s strings).
        LargeDialogueCase{"PreCheckAcceptsWhatFitsTheMachine", millionGases, millionGasesTable,
                          RunSetup{}.onAMachineWith(smallMachine)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Failures, MemoryRunningOutInsideANameIsAReadError)
{
    if (noAddressSpaceLimit() != nullptr) {
        GTEST_SKIP() << "no address-space limit: " << noAddressSpaceLimit();
    }
    constexpr rlim_t limit = rlim_t{128} << 20;
    const std::string name(limit + limit / 4, 'a');  // longer than the whole address space
    const Outcome run = runGas("1\n1 " + name + "\n1\n0\n", RunSetup{}.limitAddressSpace(limit));
    EXPECT_EQ(run.out, table(1) + "\n");
    EXPECT_EQ(run.err, readError);
    EXPECT_EQ(run.status, 1);
}

TEST(Failures, AHugeCountIsRefusedAtOnce)
{
    const RunSetup setup = RunSetup{}.limitAddressSpace(oneGiB);
    if (const char* reason = cannotRun(setup); reason != nullptr) {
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
        const char* count = nullptr;
        RunSetup setup;
    };
    const Refusal refusals[] = {
        {"100000000\n",
         RunSetup{}.limitAddressSpace(oneGiB).onAMachineWith(bigMachine)},  // by allocation
        {"2000000\n", RunSetup{}.onAMachineWith(smallMachine)},             // by pre-check
    };
    const char* skipped = nullptr;
    for (const Refusal& refusal : refusals) {
        if (const char* reason = cannotRun(refusal.setup); reason != nullptr) {
            skipped = reason;
            continue;
        }
        const Outcome baseline = runGas("0\n0\n", refusal.setup);
        const Outcome refused = runGas(refusal.count, refusal.setup);
        ASSERT_EQ(refused.err, noMemory) << refusal.count;
        EXPECT_LT(refused.peakMemoryKiB - baseline.peakMemoryKiB, 16 * 1024)
            << refusal.count << "peak " << refused.peakMemoryKiB << " KiB against "
            << baseline.peakMemoryKiB << " KiB";
    }
    if (skipped != nullptr) {
        GTEST_SKIP() << "in part: " << skipped;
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
    const Outcome run = runGas(typical, RunSetup{}.stdoutTo(output::KeptWriteByWrite{}));
    const std::vector<std::string> expected = {gasPrompt, "Inserimento numeri atomici e nomi\n",
                                               rule,      "Codice: ",
                                               "Dato: ",  "Codice: ",
                                               "Dato: ",  rule,
                                               first,     "Neon\n",
                                               next,      notFound,
                                               next};
    EXPECT_EQ(run.writes, expected);
    EXPECT_EQ(run.status, 0);
}

TEST(Failures, AReaderThatStopsEndsGasBySigpipe)
{
    if (gas.launched()) {
        GTEST_SKIP() << "a launched (Windows) build has no SIGPIPE";
    }
    const Outcome run = runGas(typical, RunSetup{}.stdoutTo(output::Unread{}));
    EXPECT_EQ(run.signal, SIGPIPE);
    EXPECT_EQ(run.err, "");
}

}  // namespace
