// The whole program run with piped input: its standard output, standard error and status.
// The dialogues are gas-verifica's named cases, judged as gas-verifica judges them; where a
// dialogue leaves the program a choice, gas's own is pinned here. Then what no dialogue shows:
// input and output that fail, machines of other sizes, large dialogues, a reader that stops.

#include "gas_process.h"

#include "cases.h"
#include "judge.h"
#include "model.h"
#include "runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using namespace gas_process;

const GasProgram gas(GAS_PATH, GAS_MEMORY_SHIM);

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
    return nullptr;
#endif
}

// Why this setup cannot be made here, or nullptr if it can.
const char* cannotRun(const RunSetup& setup)
{
    if (setup.addressSpace != 0 && noAddressSpaceLimit() != nullptr) {
        return noAddressSpaceLimit();
    }
    if (!setup.simulatedMemory.empty() && !gas.simulatesMemory()) {
        return "no library to simulate the machine's memory is built on this system";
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

// The named cases run on a machine of a known size, so that a count is refused the same way on
// any machine: a small one where gas's memory query can be simulated, else a limited address space.
const RunSetup namedCaseSetup = gas.simulatesMemory() ? RunSetup{}.onAMachineWith(smallMachine)
                                                      : RunSetup{}.limitAddressSpace(oneGiB);

// What gas chose where the dialogue left it free: what it writes after the fixed output, on
// standard error, and its status. A named case not listed here: nothing, nothing, 0.
struct OwnChoice {
    std::string afterFixed;
    std::string err{};
    int status = 0;
};

const std::map<std::string, OwnChoice> ownChoices = {
    // Input that ends: the dialogue ends on a fresh line.
    {"fine-input-al-numero-gas", {"\n"}},
    {"fine-input-dopo-spazi-al-numero-gas", {"\n"}},
    {"fine-input-al-codice", {"\n"}},
    {"fine-input-al-dato", {"\n"}},
    {"fine-input-alla-prima-domanda", {"\n"}},
    {"fine-input-alle-altre-domande", {"\n"}},
    {"risposta-senza-a-capo-finale", {"\n"}},
    // An answer that cannot be read as a number fails every later read: the remaining prompts,
    // then a fresh line at the first question, and a word on standard error.
    {"numero-gas-non-numerico", {"\n", unreadable}},
    {"nome-con-spazio", {"\n", unreadable}},
    {"codice-fuori-intervallo", {"\n", unreadable}},
    {"codice-sotto-intervallo", {"\n", unreadable}},
    // A code that fails just as the input ends: an unreadable answer, not a plain end.
    {"codice-fuori-intervallo-a-fine-input", {"\n", unreadable}},
    {"segno-da-solo-a-fine-input", {"\n", unreadable}},
    // An out-of-range question is looked up once, at its limit; then the next read fails.
    {"domanda-fuori-intervallo", {next + "\n", unreadable}},
    {"domanda-sotto-intervallo", {next + "\n", unreadable}},
    // Counts that make no table: refused, with the reason.
    {"numero-gas-negativo", {"", negativeCount, 1}},
    {"numero-gas-negativo-a-fine-input", {"", negativeCount, 1}},
    {"numero-gas-sotto-intervallo", {"", negativeCount, 1}},
    {"numero-gas-enorme", {"", noMemory, 1}},
    {"numero-gas-oltre-intervallo", {"", noMemory, 1}},
};

// gas's run as gas-verifica's judge takes it.
verifica::Result resultOf(const Outcome& run)
{
    verifica::Result result;
    result.ending = run.signal != 0  ? verifica::Ending::signalled
                    : run.status < 0 ? verifica::Ending::timedOut
                                     : verifica::Ending::exited;
    result.status = run.status;
    result.signal = run.signal;
    result.out = run.out;
    result.err = run.err;
    return result;
}

class NamedCase : public ::testing::TestWithParam<std::size_t> {};

TEST_P(NamedCase, PassesAndEndsAsGasChooses)
{
    const verifica::Case& trial = verifica::namedCases().at(GetParam());
    if (const char* reason = cannotRun(namedCaseSetup); reason != nullptr) {
        GTEST_SKIP() << reason;
    }
    const Outcome run = runGas(trial.input, namedCaseSetup);
    const verifica::Verdict verdict = verifica::judge(trial, resultOf(run), nullptr, {});
    EXPECT_TRUE(verdict.passed) << verifica::describe(verdict.diagnosis) << '\n' << verdict.detail;
    EXPECT_TRUE(verdict.notes.empty()) << verdict.notes.front();  // nothing forgiven

    const auto own = ownChoices.find(trial.name);
    const OwnChoice choice = own != ownChoices.end() ? own->second : OwnChoice{};
    EXPECT_EQ(run.out, verifica::expect(trial.input).output + choice.afterFixed);
    EXPECT_EQ(run.err, choice.err);
    EXPECT_EQ(run.status, choice.status);
}

INSTANTIATE_TEST_SUITE_P(Cases, NamedCase,
                         ::testing::Range<std::size_t>(0, verifica::namedCases().size()),
                         [](const auto& info) {
                             std::string name = verifica::namedCases().at(info.param).name;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

TEST(OwnChoices, EachIsANamedCase)
{
    for (const auto& choice : ownChoices) {
        const std::string& name = choice.first;
        EXPECT_TRUE(std::any_of(verifica::namedCases().begin(), verifica::namedCases().end(),
                                [&](const verifica::Case& trial) { return trial.name == name; }))
            << name;
    }
}

// Runs gas and compares everything it wrote, and its status, with what the case expects.
void expectDialogue(const std::string& input, const RunSetup& setup, const std::string& out,
                    const std::string& err, int status)
{
    const Outcome run = runGas(input, setup);
    EXPECT_EQ(run.out, out);
    EXPECT_EQ(run.err, err);
    EXPECT_EQ(run.status, status);
}

// Runs under conditions that no dialogue shows: a standard stream that fails, a machine of
// another size, an address space that cannot hold the table.
struct ConditionCase {
    const char* name;
    std::string input;
    std::string out;
    int status = 0;
    std::string err{};
    RunSetup setup{};

    friend void PrintTo(const ConditionCase& c, std::ostream* os) { *os << c.name; }
};

class Condition : public ::testing::TestWithParam<ConditionCase> {};

TEST_P(Condition, WritesExactlyTheExpectedTextsAndStatus)
{
    const ConditionCase& c = GetParam();
    if (const char* reason = cannotRun(c.setup); reason != nullptr) {
        GTEST_SKIP() << reason;
    }
    expectDialogue(c.input, c.setup, c.out, c.err, c.status);
}

const std::string typical = "2\n2\nElio\n10\nNeon\n10\n7\n0\n";

const ConditionCase conditions[] = {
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

INSTANTIATE_TEST_SUITE_P(Runs, Condition, ::testing::ValuesIn(conditions),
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
    const Outcome run = runGas(typical, RunSetup{}.stdoutTo(output::Unread{}));
    EXPECT_EQ(run.signal, SIGPIPE);
    EXPECT_EQ(run.err, "");
}

}  // namespace
