// gas-verifica's command line: its usage errors, what it refuses for want of a tool or a file,
// its help, version and list of cases, and how it reads counts.

#include "checker.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace students {
namespace {

// Must stay above `usages`, whose entries copy it: objects at namespace scope in one source file
// are initialized in the order of their definitions.
const std::string hint = "Prova 'gas-verifica --help' per l'uso.";

// One wrong command line and its two lines of error: `says` may stand anywhere in the first,
// `hint` must be the whole second line.
struct UsageCase {
    const char* name;
    std::vector<std::string> arguments;
    std::string says;  // in the first line
    std::string hint;

    // GoogleTest finds this by argument-dependent lookup and shows the case's name in its messages
    // instead of the object's bytes.
    friend void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }
};

// Checker supplies the fresh folders and check(), the interface supplies GetParam(). Each entry of
// the table runs as a test of its own, with its own folders.
class CheckerUsage : public Checker, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(CheckerUsage, ExitsWithOneLineAndTheHint)
{
    const UsageCase& c = GetParam();
    // No file is listed as written, so a wrong command line that leaves anything behind fails too.
    const Outcome run = check(c.arguments);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    const std::vector<std::string> lines = linesOf(run.err);
    // An ASSERT, because the lines are indexed below.
    ASSERT_EQ(lines.size(), 2U) << run.err;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(lines[0].rfind("gas-verifica: ", 0), 0U) << lines[0];
    EXPECT_NE(lines[0].find(c.says), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1], c.hint);
}

// CLI11's failures are said in Italian, each with the option it is about.
const UsageCase usages[] = {
    {"UnknownOption", {"--sconosciuta", GAS_PATH}, "opzione sconosciuta: --sconosciuta", hint},
    {"UnknownOptions",
     {"--sconosciuta", "-x", GAS_PATH},
     "opzioni sconosciute: --sconosciuta -x",
     hint},
    {"NoValue", {GAS_PATH, "--timeout"}, "l'opzione --timeout richiede un valore", hint},
    {"GivenTwice",
     {"--timeout", "1", "--timeout", "2", GAS_PATH},
     "l'opzione --timeout va data una volta sola",
     hint},
    {"NotSeconds",
     {"--timeout", "presto", GAS_PATH},
     "--timeout vuole un numero di secondi maggiore di zero, non presto",
     hint},
    {"NoJobs", {"--jobs", "0", GAS_PATH}, "--jobs vuole un intero da 1 a 4294967295, non 0", hint},
    // CLI11 alone takes a negative count for a huge one, and an overflow for the largest.
    {"NegativeCount",
     {"--random", "-3", GAS_PATH},
     "--random vuole un intero da 0 a 18446744073709551615, non -3",
     hint},
    {"SeedTooLarge",
     {"--seed", "18446744073709551616", GAS_PATH},
     "--seed vuole un intero da 0 a 18446744073709551615, non 18446744073709551616",
     hint},
    {"FlagValue", {"--list=forse"}, "valore non valido per --list: forse", hint},
    {"NoProgram", {"--reference", GAS_PATH}, "manca il programma", hint},
    {"UnknownCase",
     {"--case", "nessuno", GAS_PATH},
     "nessuno",
     "Prova 'gas-verifica --list' per i casi."},
};

// The entry's name becomes the end of the test's name, as in
// Errors/CheckerUsage.ExitsWithOneLineAndTheHint/NoValue. Names must therefore be unique and made
// of letters and digits.
INSTANTIATE_TEST_SUITE_P(Errors, CheckerUsage, ::testing::ValuesIn(usages),
                         [](const ::testing::TestParamInfo<UsageCase>& info) {
                             return std::string(info.param.name);
                         });

// `settings` are environment variables for the child alone, and `says` is the start of the message
// after "gas-verifica: ".
struct RefusalCase {
    const char* name;
    std::vector<std::string> arguments;
    std::vector<std::string> settings;
    std::string says;

    friend void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }
};

class CheckerRefusal : public Checker, public ::testing::WithParamInterface<RefusalCase> {};

// What the machine lacks, or a file it cannot write: one line saying so, and status 2.
TEST_P(CheckerRefusal, SaysWhatIsMissingInOneLine)
{
    const RefusalCase& c = GetParam();
    const Outcome run = check(c.arguments, {}, c.settings);
    EXPECT_EQ(run.status, 2);
    const std::vector<std::string> lines = linesOf(run.err);
    // Exactly one line: unlike a usage error, a refusal carries no hint to read the help.
    ASSERT_EQ(lines.size(), 1U) << run.err;
    // Only the start is compared, so the message may go on, for instance with a reason.
    EXPECT_EQ(lines[0].rfind("gas-verifica: " + c.says, 0), 0U) << lines[0];
}

// The settings hide valgrind and name a compiler that does not exist, so these cases hold on
// machines that have both. /proc refuses new files even to root. For the unknown user the expected
// text depends on who runs the tests: root gets as far as looking the name up, others are told
// what running as another user requires.
const RefusalCase refusals[] = {
    {"NoValgrind",
     {"--memcheck", "--reference", GAS_PATH, GAS_PATH},
     {"PATH=/nonexistent"},
     "--memcheck richiede valgrind"},
    {"NoCompiler",
     {"--reference", GAS_PATH, GAS_SOURCES "/main.cpp"},
     {"CXX=gas-verifica-no-such-compiler"},
     "compilatore non trovato: CXX=gas-verifica-no-such-compiler"},
    {"UnknownUser",
     {"--user", "gas-verifica-nessuno", "--reference", GAS_PATH, GAS_PATH},
     {},
     ::geteuid() == 0 ? "utente non trovato: gas-verifica-nessuno"
                      : "eseguire i programmi come gas-verifica-nessuno richiede"},
    {"UnwritableReport",
     {"--reference", GAS_PATH, "--case", "sessione-tipica", "--json", "/proc/no/risultati.json",
      GAS_PATH},
     {},
     "impossibile scrivere /proc/no/risultati.json"},
};

INSTANTIATE_TEST_SUITE_P(Machine, CheckerRefusal, ::testing::ValuesIn(refusals),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) {
                             return std::string(info.param.name);
                         });

// Three runs in one test, each of which must leave both folders empty, since check() looks at them
// after every run.
TEST_F(Checker, GivesItsHelpVersionAndCases)
{
    const Outcome help = check({"--help"});
    EXPECT_EQ(help.status, 0);
    for (const char* const italian :
         {"Uso: gas-verifica [OPZIONI] [PROGRAMMA...]\n", "\nArgomenti:\n", "\nOpzioni:\n",
          "  -h,--help ", "Stampa questo aiuto ed esce", "  --timeout SECONDI=5 ",
          "  --case NOME ... ", "Stampa la versione ed esce",
          "Stato di uscita: 0 ogni programma è conforme"}) {
        EXPECT_NE(help.out.find(italian), std::string::npos) << italian << " not in " << help.out;
    }
    // None of CLI11's own English: its labels, its type names, its help and version flags'.
    for (const char* const english : {"Usage", "OPTIONS", "Options", "Positionals", "TEXT", "UINT",
                                      "FLOAT", "POSITIVE", "Print this", "Display"}) {
        // The search is case-sensitive and covers the whole help, so a new Italian text containing
        // one of these words would fail as well.
        EXPECT_EQ(help.out.find(english), std::string::npos) << english << " in " << help.out;
    }
    const Outcome version = check({"--version"});
    EXPECT_EQ(version.status, 0);
    // Only the prefix is fixed, so a new version number needs no change here.
    EXPECT_EQ(version.out.rfind("gas-verifica ", 0), 0U) << version.out;
    const Outcome list = check({"--list", "--case", "sessione-tipica"});
    EXPECT_EQ(list.status, 0);
    const std::vector<std::string> lines = linesOf(list.out);
    // --case narrows the list to one case, so a second line would mean an ignored filter or an
    // input printed with its line ends unescaped.
    ASSERT_EQ(lines.size(), 1U) << list.out;
    EXPECT_EQ(lines[0].rfind("sessione-tipica: \"", 0), 0U) << lines[0];
    EXPECT_NE(lines[0].find("\\n"), std::string::npos) << lines[0];  // escaped, on one line
}

// A count with a leading zero is decimal, as a user means it; CLI11 alone reads it as octal.
TEST_F(Checker, ReadsCountsInDecimal)
{
    // "010" tells the two readings apart: 10 in decimal, 8 in octal. Only names starting with
    // "casuale-" are counted, so other cases in the list do not matter.
    const Outcome list = check({"--list", "--random", "010", "--seed", "1"});
    EXPECT_EQ(list.status, 0) << list.err;
    const std::vector<std::string> lines = linesOf(list.out);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.rfind("casuale-", 0) == 0; }),
              10)
        << list.out;
}

}  // namespace
}  // namespace students
