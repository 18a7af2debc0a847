// The verdict, exit status and diagnosis that gas-verifica gives each student program of a known
// fault, and what a program must not leave behind: a grandchild still running, a leak (--memcheck).

#include "checker.h"
#include "leftovers.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace students {
namespace {

// Runs gas-verifica on one student program per table row and compares what comes back with what
// the row expects. The table is the data and a single parameterized test is the logic: it builds
// the command line from the row, runs it once, then checks the exit status, the report on standard
// output and the program's row in the CSV. Two separate tests cover what a table row cannot
// express: a process that outlives its parent, and a leak that shows only with --memcheck. The
// string constants and the vector operator stand above the table because its initializers use
// them.
struct StudentCase {
    const char* name;
    const char* program;  // in the students' folder; "gas" for the reference itself
    // Inserted between the fixed arguments and the program's path, so an option that takes a value
    // must have that value right after it here. An empty list adds no option.
    std::vector<std::string> options;
    // The exit status of gas-verifica, not of the student's program: the NonZeroStatus row expects
    // 1 because the program was judged non-conforming. In this table a conforming row has 0 and a
    // non-conforming one 1.
    int status;
    bool conforms;
    // Each is searched for as a substring of the whole report, in no particular order, so a row
    // can give just the start of a long diagnosis.
    std::vector<std::string> phrases;  // in the report: the diagnosis's words, or notes
    // Compared for equality with the whole CSV field, unlike the phrases, so a change to a single
    // word of a diagnosis in the checker must be repeated here.
    std::string diagnosis;             // the CSV's: the cause, else the first failure's; or empty
    // The default lets a row stop after its diagnosis. The search covers the whole report, the
    // right diagnosis included, so a row must not list words that its own diagnosis contains.
    std::vector<std::string> absent = {};  // causes the program does not have, never named

    // GoogleTest finds this through the argument's type and uses it to show the parameter. Without
    // it a failure would print the struct as raw bytes.
    friend void PrintTo(const StudentCase& c, std::ostream* os) { *os << c.name; }
};

// The parameter interface is added to the existing fixture rather than built into it, so that the
// plain TEST_F tests below can use Checker without a parameter. The body is empty because the row
// is all that differs between instances.
class CheckerOnStudents : public Checker, public ::testing::WithParamInterface<StudentCase> {};

// The checks after the run are mostly EXPECT, so one failing row shows its wrong status, missing
// phrases and wrong verdict together instead of just the first of them.
TEST_P(CheckerOnStudents, GivesTheVerdictStatusAndDiagnosis)
{
    const StudentCase& c = GetParam();
    // The name is made a std::string before the comparison, since == between two char pointers
    // would compare addresses, not text. The result is kept because the report and the CSV are
    // both searched by this same path.
    const std::string program =
        std::string(c.program) == "gas" ? std::string(GAS_PATH) : student(c.program);
    std::vector<std::string> arguments{"--reference", GAS_PATH, "--csv", csvName};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    // The program comes last, after the row's options. For SleepsForever the full list is
    // --reference, the reference's path, --csv, the CSV's name, --timeout, 0.5, --case,
    // sessione-tipica, then the program's path.
    arguments.push_back(program);
    const Outcome run = check(arguments, {csvName});

    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    // This holds for rows that fail too: a program that crashes or floods its output is a finding
    // for the report on standard output, not an error of the checker.
    EXPECT_EQ(run.err, "");
    expectVerdict(run.out, program, c.conforms);
    for (const std::string& phrase : c.phrases) {
        // In an ordinary literal \n is a real line end, so a phrase that closes with it also
        // requires the report's line to stop there. In a raw literal R"(...)" the same two
        // characters are a backslash and an n, which is how the report quotes a line end inside a
        // program's text.
        EXPECT_NE(run.out.find(phrase), std::string::npos) << phrase << "\nnot in\n" << run.out;
    }
    for (const std::string& phrase : c.absent) {
        EXPECT_EQ(run.out.find(phrase), std::string::npos) << phrase << "\nin\n" << run.out;
    }
    const std::vector<std::string> row = csvRow(fileText(work / csvName), program);
    // ASSERT, not EXPECT: the lines below index fields 1 and 5, which would read past the end of a
    // shorter row, such as an empty one.
    ASSERT_EQ(row.size(), 6U) << fileText(work / csvName);
    // The verdict is checked a second time here because the report and the CSV are separate
    // outputs and both must agree with the row.
    EXPECT_EQ(row[1], c.conforms ? "conforme" : "non conforme");
    EXPECT_EQ(row[5], c.diagnosis);
}

// For programs that do not end by themselves: such a case lasts as long as the limit, so a short
// one keeps the test quick. Rows add their own options after these with the operator below.
const std::vector<std::string> hangs = {"--timeout", "0.5"};

// Lets a table row extend a shared option list inside its initializer. The right operand has to be
// written as std::vector<std::string>{...}, because a bare braced list cannot be an operand of +.
std::vector<std::string> operator+(std::vector<std::string> left,
                                   const std::vector<std::string>& right)
{
    // The left list was taken by value, so appending changes a copy and the shared constant stays
    // as it is. For example, hangs plus {"--case", "sessione-tipica"} gives --timeout, 0.5,
    // --case, sessione-tipica.
    left.insert(left.end(), right.begin(), right.end());
    return left;
}

// The words of causes that students' programs are often wrongly given.
const std::string shortCause = "letti in un intero di 16 bit (short)";
// The bare word is enough to catch both diagnoses that mention it: the name read as a whole line,
// and the name taken from the rest of the code's line.
const std::string getlineCause = "getline";
// A fragment from the middle of the diagnosis about invisible prompts, which goes on to suggest
// both cin.tie and a missing fflush, so it matches whichever of the two is at fault.
const std::string untiedCause = "non è svuotato prima della lettura";
// For rows whose fault is none of the three. A row whose fault is one of them lists only the other
// two: ShortNumbers, for instance, leaves out shortCause, which its own report must contain.
const std::vector<std::string> otherCauses = {shortCause, getlineCause, untiedCause};
const std::string lastWaitNote =
    "nota: finito il dialogo, il programma attende ancora un tasto o una riga";

// Fields are given by position, in the order of the struct. When --case is present only the named
// cases matter to the row, which is why one program can appear twice with different diagnoses:
// refuses_over_thousand is faulted for refusing 1001 in one row, and for asking without end once
// the input is over in another.
const StudentCase students[] = {
    // Conforming, each with its own choices where the dialogue leaves them free.
    {"Reference", "gas", {}, 0, true, {}, ""},
    {"ReferenceComparedWithItself", "gas", {"--all"}, 0, true, {}, ""},
    {"RefusesWithAMessage", "refuses_with_message", {}, 0, true, {}, ""},
    {"AsksTheCountAgain", "asks_count_again", {}, 0, true, {}, ""},
    {"WindowsStyle",
     "windows_style",
     {},
     0,
     true,
     {"nota: righe terminate da CR LF (modo testo di Windows), tollerate",
      "nota: testo di system(\"pause\") dopo l'ultima lettura, tollerato"},
     ""},
    {"WritesAFile", "writes_file", {}, 0, true, {}, ""},
    {"LeaksWithoutMemcheck", "leaks", {}, 0, true, {}, ""},
    // No named case has a name past 300 bytes: only generated ones show the cut (below).
    {"TruncatesLongNamesOnTheNamedCases", "truncates_long_names", {}, 0, true, {}, "", {}},
    {"MissingBlankWhenLenient",
     "missing_blank",
     {"--lenient"},
     0,
     true,
     {"differenze solo negli spazi, tollerate da --lenient: manca uno spazio in \"Codice: \""},
     ""},

    // The faults that students make, each named where its own dialogue is what the program wrote
    // and said once for all the cases it explains; the other causes never.
    {"MissingBlank",
     "missing_blank",
     {},
     1,
     false,
     {"causa di ogni caso non superato: manca uno spazio in \"Codice: \"",
      "altri casi non superati, per diagnosi:\n  con la stessa causa: zero-alla-prima-domanda, "},
     "manca uno spazio in \"Codice: \"",
     otherCauses},
    {"LineEndAfterPrompt",
     "line_end_after_prompt",
     {},
     1,
     false,
     {"diagnosi: un a capo dopo il prompt \"Quale numero atomico (0=fine)? \""},
     "un a capo dopo il prompt \"Quale numero atomico (0=fine)? \", che va scritto senza fine "
     "riga",
     otherCauses},
    {"DifferentText",
     "different_text",
     {},
     1,
     false,
     {R"(causa di ogni caso non superato: scrive "Gas non trovato\n" dove va "Numero atomico non trovato\n")"},
     R"(scrive "Gas non trovato\n" dove va "Numero atomico non trovato\n")",
     otherCauses},
    {"Capitals",
     "capitals",
     {},
     1,
     false,
     {R"(diagnosi: scrive "INSERIMENTO NUMERI ATOMICI E NOMI\n" dove va "Inserimento numeri atomici e nomi\n" (maiuscole diverse))"},
     R"(scrive "INSERIMENTO NUMERI ATOMICI E NOMI\n" dove va "Inserimento numeri atomici e nomi\n" (maiuscole diverse))",
     otherCauses},
    {"LabelBeforeName",
     "label_before_name",
     {},
     1,
     false,
     {"causa di ogni caso non superato: scrive \"Nome: \" prima del nome trovato"},
     "scrive \"Nome: \" prima del nome trovato",
     otherCauses},
    {"BlankLine",
     "blank_line",
     {},
     1,
     false,
     {"causa di ogni caso non superato: una riga vuota in più dopo il nome trovato"},
     "una riga vuota in più dopo il nome trovato",
     otherCauses},
    {"PressEnter",
     "press_enter",
     {},
     1,
     false,
     {R"(causa di ogni caso non superato: dopo la fine del dialogo scrive ancora "Premi INVIO per uscire\n")"},
     R"(dopo la fine del dialogo scrive ancora "Premi INVIO per uscire\n")",
     otherCauses},
    {"LastWins",
     "last_wins",
     {},
     1,
     false,
     {"diagnosi: con più gas dello stesso numero atomico risponde l'ultimo inserito"},
     "con più gas dello stesso numero atomico risponde l'ultimo inserito, non il primo",
     otherCauses},
    {"AllMatches",
     "all_matches",
     {},
     1,
     false,
     {"causa di ogni caso non superato: con più gas dello stesso numero atomico li scrive tutti"},
     "con più gas dello stesso numero atomico li scrive tutti, non solo il primo inserito",
     otherCauses},
    {"WholeLineName",
     "whole_line_name",
     {},
     1,
     false,
     {"causa di ogni caso non superato: il nome è letto come riga intera (getline)"},
     "il nome è letto come riga intera (getline), non come una parola",
     {shortCause, untiedCause}},
    // Its prompts are all written in time: it waits for a name's line that a word would not.
    {"WholeLineNameWaitingForMore",
     "whole_line_name",
     {"--case", "nome-con-spazio"},
     1,
     false,
     {"diagnosi: il nome è letto come riga intera (getline)"},
     "il nome è letto come riga intera (getline), non come una parola"},
    {"GetlineAfterNumber",
     "getline_after_number",
     {},
     1,
     false,
     {"causa di ogni caso non superato: il nome è il resto della riga del codice (getline dopo "
      "cin >>"},
     "il nome è il resto della riga del codice (getline dopo cin >>, senza cin.ignore o "
     "std::ws), non la parola dopo",
     {shortCause, untiedCause}},
    {"NotFlushed",
     "not_flushed",
     {},
     1,
     false,
     {"diagnosi: un prompt non è visibile quando il programma attende la risposta",
      "manca ancora \"Numero dei gas: \"",
      "atteso visibile:\n    > 1 \"Numero dei gas: \"\n    visibile:\n    > 1 (niente)"},
     "un prompt non è visibile quando il programma attende la risposta: l'output non è "
     "svuotato prima della lettura (cin slegato da cout con cin.tie? printf senza "
     "fflush(stdout) prima di scanf?): manca ancora \"Numero dei gas: \"",
     {shortCause, getlineCause}},
    // printf without fflush(stdout): the same words name it beside cin.tie.
    {"PrintfWithoutFflush",
     "printf_scanf",
     {"--case", "sessione-tipica"},
     1,
     false,
     {"printf senza fflush(stdout) prima di scanf"},
     "un prompt non è visibile quando il programma attende la risposta: l'output non è "
     "svuotato prima della lettura (cin slegato da cout con cin.tie? printf senza "
     "fflush(stdout) prima di scanf?): manca ancora \"Numero dei gas: \"",
     {shortCause, getlineCause}},
    {"RepromptOnEmpty",
     "reprompt_on_empty",
     {"--case", "invio-vuoto-a-ogni-prompt"},
     1,
     false,
     {"diagnosi: un Invio a vuoto fa riscrivere il prompt: \"Numero dei gas: \""},
     "un Invio a vuoto fa riscrivere il prompt: \"Numero dei gas: \""},
    {"NoEndAtEndOfInput",
     "no_end_at_eof",
     {"--case", "fine-input-alle-altre-domande"},
     1,
     false,
     {"diagnosi: output senza fine: fermato a 1 MiB"},
     "output senza fine: fermato a 1 MiB (ripete i prompt?)"},
    {"BusyLoopAtEndOfInput",
     "busy_loop_at_eof",
     hangs + std::vector<std::string>{"--case", "fine-input-alle-altre-domande", "--case",
                                      "fine-input-al-numero-gas"},
     1,
     false,
     {"diagnosi: quando l'input finisce o non può più dare un numero, il programma non "
      "termina"},
     "quando l'input finisce o non può più dare un numero, il programma non termina entro il "
     "limite di tempo"},
    {"RefusesOverAThousand",
     "refuses_over_thousand",
     {"--case", "mille-e-un-gas", "--case", "migliaia-di-gas"},
     1,
     false,
     {"causa di ogni caso non superato: rifiuta un numero di gas che va accettato\n",
      "diagnosi: rifiuta il numero di gas letto, 1001, che va accettato (fino a 1000000): "
      "scrive \"Numero dei gas: Inserimento numeri atomi\"... dove va \"Inserimento numeri "
      "atomici e nomi\\n\"",
      "con la stessa causa: migliaia-di-gas"},
     "rifiuta un numero di gas che va accettato",
     otherCauses},
    {"AsksTheCountForeverAtEndOfInput",
     "refuses_over_thousand",
     {"--case", "numero-gas-negativo-a-fine-input"},
     1,
     false,
     {"diagnosi: a input finito dopo un numero di gas rifiutato, chiede di nuovo il numero "
      "senza fine"},
     "a input finito dopo un numero di gas rifiutato, chiede di nuovo il numero senza fine"},
    {"SkipsTheLimit",
     "skips_limit",
     {"--case", "domanda-fuori-intervallo", "--case", "domanda-sotto-intervallo"},
     1,
     false,
     {"causa di ogni caso non superato: a una domanda fuori intervallo non cerca una volta il "
      "limite\n",
      "diagnosi: a una domanda fuori intervallo non cerca una volta il limite 2147483647: non "
      "scrive più nulla dove va \"Massimo\\n\""},
     "a una domanda fuori intervallo non cerca una volta il limite",
     otherCauses},
    {"CrashOnRefusal",
     "crash_on_refusal",
     {},
     1,
     false,
     {"diagnosi: si interrompe (crash) su un numero di gas da rifiutare, invece di rifiutarlo "
      "(SIGABRT"},
     "si interrompe (crash) su un numero di gas da rifiutare, invece di rifiutarlo (SIGABRT, "
     "abort: per esempio un'eccezione non gestita)"},
    {"CrashOnMiss",
     "crash_on_miss",
     {},
     1,
     false,
     {"diagnosi: si interrompe (crash) su un numero atomico non trovato (SIGSEGV"},
     "si interrompe (crash) su un numero atomico non trovato (SIGSEGV, accesso non valido alla "
     "memoria)"},
    {"ShortNumbers",
     "short_numbers",
     {},
     1,
     false,
     {"causa di ogni caso non superato: i numeri atomici sono " + shortCause},
     "i numeri atomici sono letti in un intero di 16 bit (short), non di 32",
     {getlineCause, untiedCause}},
    {"NonZeroStatus",
     "exit_status",
     {},
     1,
     false,
     {"diagnosi: alla fine normale del dialogo lo stato di uscita non è 0: 1"},
     "alla fine normale del dialogo lo stato di uscita non è 0: 1"},
    // One more key or line once the dialogue has ended keeps a console window open: forgiven.
    {"WaitsAfterZero", "waits_after_zero", {}, 0, true, {lastWaitNote}, ""},
    {"KeepsOpenWithCinGet", "keeps_open_get", {}, 0, true, {lastWaitNote}, ""},
    {"KeepsOpenWithGetchar", "keeps_open_getchar", {}, 0, true, {lastWaitNote}, ""},

    // What a program must not do to the checker: each run ends in time, nothing is left.
    {"SleepsForever",
     "sleeps_forever",
     hangs + std::vector<std::string>{"--case", "sessione-tipica"},
     1,
     false,
     {"diagnosi: il programma non termina entro il limite di tempo",
      "ultimi byte scritti: \"Numero dei gas: \""},
     "il programma non termina entro il limite di tempo"},
    {"FloodsOutput",
     "floods_output",
     {"--case", "sessione-tipica"},
     1,
     false,
     {"diagnosi: output senza fine: fermato a 1 MiB"},
     "output senza fine: fermato a 1 MiB (ripete i prompt?)"},
    {"CrashesAtStart",
     "crashes_at_start",
     {"--case", "sessione-tipica"},
     1,
     false,
     {"diagnosi: si interrompe (crash) (SIGSEGV"},
     "si interrompe (crash) (SIGSEGV, accesso non valido alla memoria)"},
    // It never read the count: crashing is not its answer to a count to refuse.
    {"CrashesAtStartBeforeACountToRefuse",
     "crashes_at_start",
     {"--case", "numero-gas-negativo"},
     1,
     false,
     {"diagnosi: si interrompe (crash) (SIGSEGV"},
     "si interrompe (crash) (SIGSEGV, accesso non valido alla memoria)"},
};

// The lambda makes the row's name the last part of the test's name, as in
// Programs/CheckerOnStudents.GivesTheVerdictStatusAndDiagnosis/MissingBlank, where the default
// would be an index that shifts when rows are added. GoogleTest accepts only letters, digits and
// underscores here, and each name must be unique in the table.
INSTANTIATE_TEST_SUITE_P(Programs, CheckerOnStudents, ::testing::ValuesIn(students),
                         [](const ::testing::TestParamInfo<StudentCase>& info) {
                             return std::string(info.param.name);
                         });

// The program is judged first, then the machine's processes are searched. The order matters: only
// after check has returned must nothing of the run be left.
TEST_F(Checker, EndsAGrandchildThatKeepsOutputOpen)
{
    // --all shows the standard error that differs from the reference's: the child's pid.
    const std::string program = student("leaves_grandchild");
    const Outcome run =
        check({"--reference", GAS_PATH, "--all", "--case", "sessione-tipica", program});
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    expectVerdict(run.out, program, false);
    // Status 1 alone could come from some other fault; these words show that the program failed
    // just for differing from the reference under --all.
    EXPECT_NE(run.out.find("diagnosi: diverso dal programma di riferimento (--all)"),
              std::string::npos)
        << run.out;
    // The regex takes \n as a line end and \\n as the backslash and n that the report prints, so
    // it wants a line holding digits alone, the pid. This also proves that the child was started:
    // without it, finding no sleeper afterwards would say nothing.
    EXPECT_TRUE(std::regex_search(run.out, std::regex(R"(ottenuto:\n    > 1 "\d+\\n")")))
        << run.out;
    // By its command line: in the run's own PID namespace its pid is not this one's.
    EXPECT_EQ(leftovers::sleepersOf("3599.75"), 0) << "the grandchild still runs";
}

// Looks for an executable called valgrind in each folder of PATH, in order, without running it.
// With PATH as /usr/local/bin:/usr/bin it tries /usr/local/bin/valgrind, then /usr/bin/valgrind,
// and stops at the first that the user may execute.
bool valgrindInstalled()
{
    const char* const path = std::getenv("PATH");
    // getenv gives null when PATH is not set, and a string stream cannot be built from null. The
    // empty text makes the loop run zero times, so the answer is false.
    std::istringstream folders(path != nullptr ? path : "");
    for (std::string folder; std::getline(folders, folder, ':');) {
        // An empty entry, as between two colons, is passed over; joined with the name it would
        // become /valgrind, a file in the root folder.
        if (!folder.empty() && ::access((folder + "/valgrind").c_str(), X_OK) == 0) {
            return true;
        }
    }
    return false;
}

// The same program passes in the table's LeaksWithoutMemcheck row, since its dialogue is right, so
// the failure expected here comes from --memcheck.
TEST_F(Checker, FailsALeakUnderMemcheck)
{
#ifdef GAS_SANITIZED
    // GTEST_SKIP returns from the test, so in a sanitized build nothing after it runs, though it
    // is still compiled.
    GTEST_SKIP() << "the reference is built with sanitizers, which valgrind cannot run";
#endif
    if (!valgrindInstalled()) {
        GTEST_SKIP() << "valgrind is not installed";
    }
    const std::string program = student("leaks");
    // Only two cases are run, as valgrind slows a program down many times over.
    const Outcome run = check({"--reference", GAS_PATH, "--memcheck", "--case", "sessione-tipica",
                               "--case", "zero-gas", program});
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    expectVerdict(run.out, program, false);
    // valgrind's first lines: the summary of the heap, then the first leak.
    static const std::regex findings("diagnosi: errore di memoria trovato da valgrind\n"
                                     "    valgrind:\n"
                                     "      HEAP SUMMARY:\n"
                                     "(.*\n)*.*are definitely lost");
    // A dot does not match a line end in this regex syntax, so (.*\n)* is what steps over the
    // lines between the heap summary and the first leak, however many there are.
    EXPECT_TRUE(std::regex_search(run.out, findings)) << run.out;
    // The hyphen at the end sets a temporary name apart from the bare command name, which may
    // rightly appear in the report, as in the lines that tell how to rerun a case.
    EXPECT_EQ(run.out.find("gas-verifica-"), std::string::npos) << "a temporary path:\n" << run.out;
}

}  // namespace
}  // namespace students
