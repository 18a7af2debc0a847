// gas-verifica end to end, on the small student programs beside this file: the verdict, the
// exit status and the diagnosis of each, what it must not leave behind, and its other outputs.

#include "cases.h"
#include "judge.h"
#include "model.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>
#if __has_include(<pty.h>)
#include <pty.h>  // Linux
#else
#include <util.h>  // macOS and the BSDs
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// POSIX has a program declare it itself. NOLINTNEXTLINE(readability-redundant-declaration)
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Longer than any run here takes; reached, gas-verifica hangs and is ended.
constexpr auto deadline = 60s;
// What a run, hangs of the program included, may take at most on a slow, busy machine.
constexpr auto quickEnough = 15s;

// A relative name, so the CSV lands in the run's working folder, since runChecker changes to it
// before starting gas-verifica. Tests read it back as work / csvName and must list it among the
// written files of check, or it counts as left behind.
const char* const csvName = "verdetti.csv";
// The whole second line of most usage errors. CheckerUsage compares it for equality, so a change
// of wording in the program has to be made here too.
const std::string hint = "Prova 'gas-verifica --help' per l'uso.";

// STUDENTS_DIR comes from the build and is absolute or not as the build gives it; the same string
// is looked for at the start of report lines and CSV rows, so tests keep the returned path
// unchanged.
std::string student(const std::string& name)
{
    return std::string(STUDENTS_DIR) + "/" + name;
}

// What one run of gas-verifica gave. The defaults describe a run that could not be started, so a
// failed pipe or fork returns an Outcome whose status matches none of the expected 0, 1 or 2.
struct Outcome {
    int status = -1;  // the exit status; -1 when gas-verifica did not exit
    bool hung = false;
    std::string out;
    std::string err;
    Clock::duration took{};
};

// Reads both pipes until they close or the deadline passes.
void collect(int outFd, int errFd, Outcome& run, Clock::time_point end)
{
    // Both descriptors are polled together. Reading one to its end before the other could block
    // for good: gas-verifica would stall on the full second pipe while this side waits on the
    // first.
    std::array<pollfd, 2> fds{{{outFd, POLLIN, 0}, {errFd, POLLIN, 0}}};
    std::array<std::string*, 2> into{&run.out, &run.err};
    int open = 2;
    while (open > 0) {
        // The time left is worked out anew in each round, so a steady trickle of output cannot
        // push the deadline back. The cast drops fractions, so less than a millisecond left
        // already counts as a hang.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        if (left <= 0ms) {
            run.hung = true;
            return;
        }
        // A timeout gives 0 with no revents set: the loop below then skips both descriptors, and
        // the next round finds no time left and marks the run as hung.
        const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(left.count()));
        if (ready < 0 && errno != EINTR) {
            return;
        }
        for (std::size_t i = 0; i < fds.size(); ++i) {
            pollfd& fd = fds.at(i);
            // A closed stream keeps its slot with descriptor -1, which poll ignores. The slots
            // must not move, because the index i also picks the string in into.
            if (fd.fd < 0 || fd.revents == 0) {
                continue;
            }
            std::array<char, 65536> buffer{};
            const ssize_t size = ::read(fd.fd, buffer.data(), buffer.size());
            // One read takes at most 64 KiB; a longer output stays ready and is taken in the next
            // rounds. Bytes are appended by count, so a NUL in the output is kept.
            if (size > 0) {
                into.at(i)->append(buffer.data(), static_cast<std::size_t>(size));
            } else if (size == 0 || errno != EINTR) {
                // Reached at end of file and on a read error alike. The error matters for a
                // pseudo-terminal: on Linux, reading the master after the last slave descriptor is
                // closed fails with EIO instead of returning 0.
                fd.fd = -1;
                --open;
            }
        }
    }
}

#ifdef GAS_SANITIZED
// The leading blank lets tests insert this straight after other words of an expected rerun line,
// as in "gas-verifica" + harnessRerun + " --case ". In a build without sanitizers the string is
// empty and the same expression still fits.
const std::string harnessRerun = " --memory 0";  // runChecker's option, in every rerun line
#else
// Empty here, so tests that search for it or loop over its occurrences must check that first: an
// empty string is found at every position.
const std::string harnessRerun;
#endif

// gas-verifica run with `arguments`, in working folder `work` and with TMPDIR `temporary`, and
// with the variables `settings` ("NAME=value") in place of the caller's of the same names; its
// standard error a pseudo-terminal when `errorOnTerminal`, else a pipe.
Outcome runChecker(const std::vector<std::string>& arguments, const fs::path& work,
                   const fs::path& temporary, std::vector<std::string> settings,
                   bool errorOnTerminal)
{
    // argv and envp will hold pointers into words and variables, so both vectors are filled
    // completely before the first pointer is taken. A later push_back could move the strings and
    // leave the pointers dangling.
    std::vector<std::string> words{VERIFICA_PATH};
#ifdef GAS_SANITIZED
    // The reference is built with AddressSanitizer, which needs more address space than the cap.
    words.insert(words.end(), {"--memory", "0"});
#endif
    // The test's arguments come after the harness's own, so a test that gives --memory itself
    // would pass the option twice in a sanitized build. RunsEachProgramThroughTheLauncher avoids
    // this by looking at harnessRerun.
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    // execve finds the end of the arguments by this null pointer; envp gets one too.
    argv.push_back(nullptr);
    // Added to settings before the environment is copied, so the caller's own TMPDIR is filtered
    // out by the same rule as the other variables.
    settings.push_back("TMPDIR=" + temporary.string());
    std::vector<std::string> variables;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        const std::string_view entry(*variable);
        // The name is compared together with its '=': "PATH=/nonexistent" drops "PATH=/usr/bin"
        // but keeps "PATHEXT=x". Each setting must therefore contain an '='. Dropping the old
        // entry matters, since with two entries of one name the program could read either.
        if (std::none_of(settings.begin(), settings.end(), [&](const std::string& setting) {
                return entry.rfind(setting.substr(0, setting.find('=') + 1), 0) == 0;
            })) {
            variables.emplace_back(entry);
        }
    }
    variables.insert(variables.end(), settings.begin(), settings.end());
    std::vector<char*> envp;
    envp.reserve(variables.size() + 1);
    for (std::string& variable : variables) {
        envp.push_back(variable.data());
    }
    envp.push_back(nullptr);
    // Built before the fork because it allocates. Between fork and execve the child keeps to plain
    // system calls on memory prepared here.
    const std::string folder = work.string();

    Outcome run;
    std::array<int, 2> out{};
    std::array<int, 2> err{};
    // Both ways leave the end to read in err[0] and the end to write in err[1]: openpty puts the
    // master first and the slave second, as pipe puts its read end before its write end. The code
    // below need not know which was made.
    const bool made = errorOnTerminal
                          ? ::openpty(err.data(), &err[1], nullptr, nullptr, nullptr) == 0
                          : ::pipe(err.data()) == 0;
    if (::pipe(out.data()) != 0 || !made) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return run;
    }
    // Taken before the fork, so the deadline and the measured time include the start of the
    // process.
    const Clock::time_point start = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        // With /dev/null as standard input, gas-verifica cannot wait on the terminal or pipe that
        // the tests were started from. If a step of this set-up fails, the child ends with 127,
        // which no test expects, and _exit keeps it from flushing the parent's buffered output a
        // second time.
        const int input = ::open("/dev/null", O_RDONLY);
        if (input < 0 || ::dup2(input, STDIN_FILENO) < 0 || ::dup2(out[1], STDOUT_FILENO) < 0 ||
            ::dup2(err[1], STDERR_FILENO) < 0 || ::chdir(folder.c_str()) != 0) {
            ::_exit(127);
        }
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    // The parent's copies of the write ends are closed by now. While one stayed open here, neither
    // stream could reach its end and collect would run to the deadline.
    if (pid < 0) {
        ::close(out[0]);
        ::close(err[0]);
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        return run;
    }
    ::setpgid(pid, pid);
    // Parent and child both call setpgid, so the group exists by this point whichever ran first,
    // and the kill below can address it. collect returns when the last process holding the write
    // ends has closed them, so a leftover process with gas-verifica's output open shows up as a
    // hang.
    collect(out[0], err[0], run, start + deadline);
    ::close(out[0]);
    ::close(err[0]);
    // The negative pid signals the whole process group, so children of gas-verifica that stayed in
    // its group end with it.
    if (run.hung) {
        ::kill(-pid, SIGKILL);
    }
    // The wait is needed after a kill too: it reaps the child, which would otherwise remain as a
    // zombie of the test program. A signal that interrupts the wait just starts it again.
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    run.took = Clock::now() - start;
    // A run ended by a signal, whether its own crash or the kill above, keeps status -1.
    if (!run.hung && WIFEXITED(status)) {
        run.status = WEXITSTATUS(status);
    }
    return run;
}

// Splits on line feeds only and drops them: "a\n\nb\n" gives "a", "" and "b", with no empty line
// after the last. A CR before the line feed stays in the line, which csvRow allows for.
std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Names directly inside the folder, hidden ones included, in whatever order the system lists them;
// a subfolder counts as one entry. Comparisons with more than one expected name would need sorting
// first. A folder that does not exist throws.
std::vector<std::string> entries(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

// Reads in binary, so CR LF and the byte order mark reach the tests unchanged. A file that cannot
// be opened gives an empty string, not an error; runs relies on this for a process that is gone.
std::string fileText(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Each run in a fresh empty working folder, with a fresh empty TMPDIR: both must stay empty
// but for the files that the run was asked to write.
class Checker : public ::testing::Test {
protected:
    // Sets up both folders before each test. mkdtemp replaces the XXXXXX in place, so the path is
    // stored after the call and not before. It makes a folder that its owner alone can enter,
    // which is why the permissions are widened below.
    void SetUp() override
    {
        for (fs::path* folder : {&work, &temporary}) {
            std::string pattern = (fs::temp_directory_path() / "checker-test-XXXXXX").string();
            ASSERT_NE(::mkdtemp(pattern.data()), nullptr) << std::strerror(errno);
            *folder = pattern;
        }
        // Run as root, gas-verifica runs the programs as nobody, who must reach its folders.
        fs::permissions(temporary,
                        fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    }

    // The overloads that take an error code do not throw, so a folder that cannot be removed does
    // not turn a finished test into a failure.
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(work, ignored);
        fs::remove_all(temporary, ignored);
    }

    // NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the files come second, and rarely
    Outcome check(const std::vector<std::string>& arguments,
                  const std::vector<std::string>& written = {},
                  const std::vector<std::string>& settings = {},
                  Clock::duration within = quickEnough)
    {
        // Every expectation below is non-fatal, so the Outcome is returned even when one fails and
        // the caller's own messages still appear. The TMPDIR given to the run is the folder
        // examined afterwards.
        Outcome run = runChecker(arguments, work, temporary, settings, errorOnTerminal);
        EXPECT_FALSE(run.hung) << "gas-verifica still ran after " << deadline.count() << " s";
        EXPECT_LT(run.took, within);
        std::vector<std::string> left = entries(work);
        left.erase(std::remove_if(left.begin(), left.end(),
                                  [&](const std::string& name) {
                                      // The names in written are allowed, not required: a file
                                      // listed there that is missing passes here. They must also
                                      // cover what the test itself put into the working folder,
                                      // such as a copied program, because entries cannot tell who
                                      // made a file.
                                      return std::find(written.begin(), written.end(), name) !=
                                             written.end();
                                  }),
                   left.end());
        // Comparing with an empty vector, not testing empty(), makes GoogleTest print the names
        // that were left.
        EXPECT_EQ(left, std::vector<std::string>{}) << "left in the working folder";
        EXPECT_EQ(entries(temporary), std::vector<std::string>{}) << "left in TMPDIR";
        return run;
    }

    // The current folder of the run. It is also where tests place their inputs and read reports,
    // so relative paths given to gas-verifica are resolved from here.
    fs::path work;
    fs::path temporary;
    bool errorOnTerminal = false;  // gas-verifica's standard error a pseudo-terminal, else a pipe
};

// The verdict line of `program` in a report: whether it conforms, cases passed, cases run.
struct VerdictLine {
    // Stays false when the report has no line for the program; the other fields mean nothing then,
    // so callers check it first.
    bool found = false;
    bool conforms = false;
    int passed = 0;
    int total = 0;
};

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): each call reads as report, then program
VerdictLine verdictOf(const std::string& report, const std::string& program)
{
    // The name must open the line and be followed by ": ", so a mention of the program inside a
    // diagnosis or a rerun line is not taken for its verdict. The first such line decides.
    for (const std::string& line : linesOf(report)) {
        if (line.rfind(program + ": ", 0) != 0) {
            continue;
        }
        static const std::regex shape(R"((non )?conforme \((\d+) cas[oi] superat[oi] su (\d+)\))");
        std::smatch parts;
        const std::string rest = line.substr(program.size() + 2);
        // The whole rest of the line must fit. "non conforme (3 casi superati su 10)" gives
        // conforms false, passed 3 and total 10; "conforme (1 caso superato su 1)" fits through
        // the singular forms. A verdict without counts, as for a failed compilation, is reported
        // as a test failure, so tests of those read the report directly.
        if (!std::regex_match(rest, parts, shape)) {
            ADD_FAILURE() << "verdict line of another shape: " << line;
            return {};
        }
        // The group for "non " takes part in the match only when the verdict is negative, so its
        // absence means that the program conforms.
        return {true, !parts[1].matched, std::stoi(parts[2]), std::stoi(parts[3])};
    }
    return {};
}

// The ASSERT ends this helper and not the test that called it: the caller goes on to its own
// checks after a missing verdict line.
void expectVerdict(const std::string& report, const std::string& program, bool conforms)
{
    const VerdictLine verdict = verdictOf(report, program);
    ASSERT_TRUE(verdict.found) << "no verdict line for " << program << " in\n" << report;
    EXPECT_EQ(verdict.conforms, conforms) << report;
    // Without this a report that ran no case would pass as conforming, since 0 passed equals 0 in
    // total.
    EXPECT_GT(verdict.total, 0);
    if (conforms) {
        EXPECT_EQ(verdict.passed, verdict.total);
    } else {
        EXPECT_LT(verdict.passed, verdict.total);
    }
}

// The CSV's fields of the row for `program`, or none.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): each call reads as CSV, then program
std::vector<std::string> csvRow(const std::string& csv, const std::string& program)
{
    // A row has to stand on one line, since linesOf splits before quotes are looked at, and the
    // program's name has to be written without quotes, since it is compared with the raw start of
    // the line.
    for (std::string line : linesOf(csv)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.rfind(program + ";", 0) == 0) {
            // Fields split on ';' outside quotes, a quoted field's "" read as one quote.
            std::vector<std::string> fields(1);
            bool quoted = false;
            for (std::size_t i = 0; i < line.size(); ++i) {
                // Inside quotes a doubled quote is one character of the field, and the extra step
                // skips its second half. For the line a;"x ""y""; z";3 the fields are a, then x
                // "y"; z, then 3: the ';' inside the quotes splits nothing. This test must come
                // before the next one, which would take the pair for a closing and an opening
                // quote.
                if (line[i] == '"' && quoted && i + 1 < line.size() && line[i + 1] == '"') {
                    fields.back() += '"';
                    ++i;
                } else if (line[i] == '"') {
                    quoted = !quoted;
                } else if (line[i] == ';' && !quoted) {
                    // Opens a new field even if nothing follows, so a row that ends in ';' still
                    // has its empty last field. Conforming programs depend on it: their last two
                    // fields are empty and the row must still count six.
                    fields.emplace_back();
                } else {
                    fields.back() += line[i];
                }
            }
            // Callers check that the size is 6 before they index, because a program without a row
            // gives an empty vector.
            return fields;
        }
    }
    return {};
}

// One row of the students table. phrases and absent are looked for anywhere in the report, while
// diagnosis must equal the CSV field exactly, so a reworded diagnosis usually has to be changed in
// both places.
struct StudentCase {
    const char* name;
    const char* program;  // in the students' folder; "gas" for the reference itself
    std::vector<std::string> options;
    int status;
    bool conforms;
    std::vector<std::string> phrases;  // in the report: the diagnosis's words, or notes
    std::string diagnosis;             // the CSV's: the cause, else the first failure's; or empty
    std::vector<std::string> absent = {};  // causes the program does not have, never named

    // GoogleTest finds this by the argument's type and prints the short name for a failed
    // parameter; without it the message would show the struct's raw bytes.
    friend void PrintTo(const StudentCase& c, std::ostream* os) { *os << c.name; }
};

// Joins the folders and the check method of Checker with a parameter, so that each row of the
// table runs as a separate test in fresh folders.
class CheckerOnStudents : public Checker, public ::testing::WithParamInterface<StudentCase> {};

// Runs one program with the row's options and compares three views of the verdict: the exit
// status, the text report and the CSV row. They come from a single run, so a disagreement between
// them is gas-verifica's own.
TEST_P(CheckerOnStudents, GivesTheVerdictStatusAndDiagnosis)
{
    // The reference binds to the parameter that GoogleTest holds for the test, so the row is not
    // copied.
    const StudentCase& c = GetParam();
    const std::string program =
        std::string(c.program) == "gas" ? std::string(GAS_PATH) : student(c.program);
    // The program goes last, after the row's options, and the reference is given explicitly so
    // that the result does not depend on where gas-verifica would look for one.
    std::vector<std::string> arguments{"--reference", GAS_PATH, "--csv", csvName};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    arguments.push_back(program);
    const Outcome run = check(arguments, {csvName});

    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    // Standard error is a pipe here, so even a progress line would fail this.
    EXPECT_EQ(run.err, "");
    expectVerdict(run.out, program, c.conforms);
    for (const std::string& phrase : c.phrases) {
        EXPECT_NE(run.out.find(phrase), std::string::npos) << phrase << "\nnot in\n" << run.out;
    }
    for (const std::string& phrase : c.absent) {
        EXPECT_EQ(run.out.find(phrase), std::string::npos) << phrase << "\nin\n" << run.out;
    }
    const std::vector<std::string> row = csvRow(fileText(work / csvName), program);
    // Fatal, because the next lines index the row. The file's text is printed because an empty row
    // says nothing of what was written instead.
    ASSERT_EQ(row.size(), 6U) << fileText(work / csvName);
    EXPECT_EQ(row[1], c.conforms ? "conforme" : "non conforme");
    EXPECT_EQ(row[5], c.diagnosis);
}

// Shortens the program's time limit to half a second for rows that are expected to run into it, so
// that they stay well within quickEnough. It is defined above the table since objects of one
// source file are initialised in the order in which they stand.
const std::vector<std::string> hangs = {"--timeout", "0.5"};

// The standard library has no + for vectors. The left operand is taken by value, so appending to
// it leaves the shared list in hangs unchanged.
std::vector<std::string> operator+(std::vector<std::string> left,
                                   const std::vector<std::string>& right)
{
    left.insert(left.end(), right.begin(), right.end());
    return left;
}

// The words of causes that students' programs are often wrongly given.
const std::string shortCause = "letti in un intero di 16 bit (short)";
// Just the one word, so it matches every diagnosis that mentions getline, whichever of the two
// getline faults it describes.
const std::string getlineCause = "getline";
const std::string untiedCause = "non è svuotato prima della lettura";
// For rows where none of the three is the fault. A program that has one of them lists the other
// two by hand, since its own cause does appear in the report and would fail the check for absent
// words.
const std::vector<std::string> otherCauses = {shortCause, getlineCause, untiedCause};

// Rows that conform expect status 0 and an empty diagnosis; the others expect status 1 and the
// exact words of the CSV. Options with --case narrow a run to the cases that show the fault, and
// the counts and the first failure then refer to those cases alone. The first field becomes part
// of the test's name, so it must be unique and made of letters, digits or underscores.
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
    {"WaitsAfterZero",
     "waits_after_zero",
     {},
     1,
     false,
     {"diagnosi: finito il dialogo, il programma attende ancora input"},
     "finito il dialogo, il programma attende ancora input"},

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

// The generator names the tests after the rows, such as
// Programs/CheckerOnStudents.GivesTheVerdictStatusAndDiagnosis/MissingBlank, so one can be picked
// with a filter. Without it they would be numbered, and a new row would shift the numbers after
// it.
INSTANTIATE_TEST_SUITE_P(Programs, CheckerOnStudents, ::testing::ValuesIn(students),
                         [](const ::testing::TestParamInfo<StudentCase>& info) {
                             return std::string(info.param.name);
                         });

// /proc's state of a process: gone, or a zombie, means it no longer runs.
bool runs(pid_t pid)
{
    // The state letter follows the program's name, which stands in parentheses and may itself hold
    // blanks or a ')'. Searching for the last ')' skips it: in "1234 (a) b) S 1" the state is the
    // S two places after the second parenthesis. A process that is gone gives an empty text and so
    // false.
    const std::string stat = fileText("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t name = stat.rfind(')');
    return name != std::string::npos && name + 2 < stat.size() && stat[name + 2] != 'Z' &&
           stat[name + 2] != 'X';
}

// The student program's child holds the output open, so a checker that waited for the end of the
// output alone would not finish in time; check would then report a hang or a run that took too
// long.
TEST_F(Checker, EndsAGrandchildThatKeepsOutputOpen)
{
    // --all shows the standard error that differs from the reference's: the child's pid.
    const std::string program = student("leaves_grandchild");
    const Outcome run =
        check({"--reference", GAS_PATH, "--all", "--case", "sessione-tipica", program});
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    expectVerdict(run.out, program, false);
    EXPECT_NE(run.out.find("diagnosi: diverso dal programma di riferimento (--all)"),
              std::string::npos)
        << run.out;
    std::smatch pid;
    // The report shows the text escaped, so the pattern ends in a backslash and an n, not in a
    // real line end. The match points into run.out, which has to outlive pid.
    ASSERT_TRUE(std::regex_search(run.out, pid, std::regex(R"(ottenuto:\n    > 1 "(\d+)\\n")")))
        << run.out;
    const pid_t child = std::stoi(pid[1]);
    const Clock::time_point start = Clock::now();
    // The signal that ends a process and its disappearance from /proc are not one step, so the
    // check allows it up to one second, looking every 10 ms, and stops as soon as it no longer
    // runs.
    while (runs(child) && Clock::now() - start < 1s) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_FALSE(runs(child)) << "the grandchild " << child << " still runs";
}

// Looks through PATH as a shell would, but skips its empty entries. With PATH unset the stream is
// empty and the answer is no.
bool valgrindInstalled()
{
    const char* const path = std::getenv("PATH");
    std::istringstream folders(path != nullptr ? path : "");
    for (std::string folder; std::getline(folders, folder, ':');) {
        if (!folder.empty() && ::access((folder + "/valgrind").c_str(), X_OK) == 0) {
            return true;
        }
    }
    return false;
}

// The program leaks but answers correctly: the LeaksWithoutMemcheck row of the table expects it to
// conform. The failure here therefore comes from --memcheck alone.
TEST_F(Checker, FailsALeakUnderMemcheck)
{
#ifdef GAS_SANITIZED
    GTEST_SKIP() << "the reference is built with sanitizers, which valgrind cannot run";
#endif
    // Skipped and not failed, since the machine may lack the tool; CheckerRefusal covers what
    // gas-verifica says in that case.
    if (!valgrindInstalled()) {
        GTEST_SKIP() << "valgrind is not installed";
    }
    const std::string program = student("leaks");
    const Outcome run = check({"--reference", GAS_PATH, "--memcheck", "--case", "sessione-tipica",
                               "--case", "zero-gas", program});
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    expectVerdict(run.out, program, false);
    // valgrind's first lines: the summary of the heap, then the first leak.
    static const std::regex findings("diagnosi: errore di memoria trovato da valgrind\n"
                                     "    valgrind:\n"
                                     "      HEAP SUMMARY:\n"
                                     "(.*\n)*.*are definitely lost");
    // In this regex grammar a dot does not match a line end, so the group of whole lines in the
    // pattern is what lets the search pass from the heap summary to the later line with the leak.
    EXPECT_TRUE(std::regex_search(run.out, findings)) << run.out;
    EXPECT_EQ(run.out.find("gas-verifica-"), std::string::npos) << "a temporary path:\n" << run.out;
}

// The roles are swapped: a faulty student program is the reference, and the good one is the
// program to judge.
TEST_F(Checker, RefusesAFaultyReferenceNamingTheCase)
{
    const Outcome run = check({"--reference", student("missing_blank"), GAS_PATH});
    // Status 2 and an empty report set this apart from a program that does not conform, which
    // gives 1: with a reference that fails its own cases no verdict is written.
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("non supera il caso sessione-tipica"), std::string::npos) << run.err;
}

// --launcher runs each program through its words, split on blanks, and not the reference: here
// a shell script, which the system cannot start by itself, that runs gas.
TEST_F(Checker, RunsEachProgramThroughTheLauncher)
{
    const char* const scriptName = "consegna";
    const fs::path script = work / scriptName;
    // The script runs a copy in the working folder: as nobody, the build tree may be out of reach.
    const char* const copyName = "programma";
    const fs::path copy = work / copyName;
    // SetUp opens just the TMPDIR folder to other accounts. The working folder is still private to
    // its owner, so without this another account could not reach the script by its path. Execute
    // permission alone lets it pass through without listing the folder.
    fs::permissions(work, fs::perms::others_exec, fs::perm_options::add);
    struct Launched {
        std::string program;
        std::vector<std::string> options;
        int status;
        std::string phrase;
    };
    // A failure's rerun line keeps the options that change how its cases run.
    std::vector<std::string> rerunOptions{"--launcher", "/bin/sh -e", "--timeout", "2.5"};
    std::string memoryRerun = harnessRerun;
    // In a sanitized build runChecker already passes --memory 0 and the rerun line repeats that;
    // here the test adds a limit of its own. Either way exactly one --memory is given and
    // memoryRerun holds what the line must show.
    if (harnessRerun.empty()) {
        rerunOptions.insert(rerunOptions.end(), {"--memory", "512"});
        memoryRerun = " --memory 512";
    }
    // The script has no interpreter line, so execve refuses it in the first launch. The expected
    // rerun line of the third has its own order of options, not the order in which they were
    // given, and puts quotes around the launcher since it holds a blank.
    const Launched launches[] = {
        {GAS_PATH, {}, 1, "il programma non si avvia: non avviato: "},
        {GAS_PATH, {"--launcher", "/bin/sh -e"}, 0, "conforme (1 caso superato su 1)"},
        {student("missing_blank"), rerunOptions, 1,
         "per ripetere: gas-verifica --timeout 2.5" + memoryRerun +
             " --launcher '/bin/sh -e' --case sessione-tipica " + script.string() + '\n'},
    };
    for (const Launched& launched : launches) {
        // The copy from the round before is still there, so it must be overwritten; without the
        // option copy_file would fail from the second round on.
        fs::copy_file(launched.program, copy, fs::copy_options::overwrite_existing);
        // The unnamed stream is closed at the end of this statement, so the script is complete on
        // disk before it is run. Its exec replaces the shell by the program, so the exit status
        // and signals seen through the launcher are the program's own.
        std::ofstream(script) << "exec " << copy.string() << '\n';
        // The shell has to read the script and not just execute it, so other accounts get both
        // permissions.
        fs::permissions(script, fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
        std::vector<std::string> arguments{"--reference", GAS_PATH, "--case", "sessione-tipica"};
        arguments.insert(arguments.end(), launched.options.begin(), launched.options.end());
        arguments.push_back(script.string());
        // The test made both files itself, so both are listed; otherwise check would report them
        // as left behind.
        const Outcome run = check(arguments, {scriptName, copyName});
        EXPECT_EQ(run.status, launched.status) << run.out << run.err;
        EXPECT_NE(run.out.find(launched.phrase), std::string::npos) << run.out << run.err;
    }
}

#ifdef WINDOWS_DIR
// The part of a report about `program`: from its verdict line to the next line that starts with
// `others`, where the next program's verdict is.
std::string reportOf(const std::string& report, const std::string& program,
                     const std::string& others)
{
    // The line end before the name ties the match to the start of a line. The part is thus found
    // only when some line precedes it in the report; an empty result makes the caller's search for
    // a phrase fail.
    const std::size_t begin = report.find('\n' + program + ": ");
    if (begin == std::string::npos) {
        return {};
    }
    // The search for the next program starts one byte further on, or it would find this program's
    // own line, which begins with the same folder. For the last program there is no next line:
    // npos minus begin is still longer than the rest, so substr stops at the end.
    return report.substr(begin, report.find('\n' + others, begin + 1) - begin);
}

// The account that gas-verifica runs programs as: nobody when it runs as root.
std::string programsAccount()
{
    // Both calls return a pointer to storage that the library reuses, so the name is copied into
    // the returned string at once. An account with no entry gives an empty name.
    const passwd* const entry = ::geteuid() == 0 ? ::getpwnam("nobody") : ::getpwuid(::geteuid());
    return entry != nullptr ? entry->pw_name : "";
}

// Ends the wine server that gas-verifica kept for the prefix, as the account that owns it.
void stopWineServer(const std::string& prefix)
{
    // Looked up before the fork, which keeps the account database out of the child. A null pointer
    // means that the account need not be changed.
    const passwd* const nobody = ::geteuid() == 0 ? ::getpwnam("nobody") : nullptr;
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The order matters: the supplementary groups and the group go first, because after setuid
        // the process no longer has the right to change them. If one of the three fails, the child
        // ends without running the server command as root.
        if (nobody != nullptr && (::setgroups(0, nullptr) != 0 || ::setgid(nobody->pw_gid) != 0 ||
                                  ::setuid(nobody->pw_uid) != 0)) {
            ::_exit(127);
        }
        ::setenv("WINEPREFIX", prefix.c_str(), 1);
        ::unsetenv("TMPDIR");
        ::execl(WINESERVER_PATH, WINESERVER_PATH, "-k", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    // The wait keeps the caller from going on while the command still runs. A failed fork skips
    // it, and the status is not looked at: this is tidying up, not a check.
    while (pid > 0 && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}
#endif

#ifdef WINDOWS_DIR
// Windows programs, built with MinGW-w64, judged under wine: in a prefix that gas-verifica makes
// in its own cache before any timed run (so that no first run times out), keeps, and finds again.
class CheckerUnderWine : public Checker {
protected:
    // Passed to check in place of quickEnough by the runs that have to make the prefix first.
    static constexpr auto prefixMade = 45s;  // a new prefix, then the runs, on a busy machine

    void SetUp() override
    {
        // Called by hand, since this override replaces the one of Checker: without it work and
        // temporary would be empty paths. Its failure does not stop the lines below.
        Checker::SetUp();
        for (fs::path* folder : {&cache, &home}) {
            std::string pattern = (fs::temp_directory_path() / "checker-wine-XXXXXX").string();
            ASSERT_NE(::mkdtemp(pattern.data()), nullptr) << std::strerror(errno);
            *folder = pattern;
            // mkdtemp makes folders that the owner alone can enter. These permissions let another
            // account read and pass through them, while writing stays with the owner.
            fs::permissions(*folder, fs::perms::owner_all | fs::perms::group_read |
                                         fs::perms::group_exec | fs::perms::others_read |
                                         fs::perms::others_exec);
        }
        // These go to runChecker as environment settings. They keep the developer's own cache and
        // home out of the run, so each test starts without a prefix.
        settings = {"GAS_VERIFICA_CACHE=" + cache.string(), "HOME=" + home.string()};
    }

    void TearDown() override
    {
        // The server is stopped before the prefix is removed, because it works in that folder and
        // could still write there. The folder's name must match the one gas-verifica makes,
        // "wine-" and the account; JudgesWindowsPrograms checks that name.
        stopWineServer((cache / ("wine-" + programsAccount())).string());
        std::error_code ignored;
        fs::remove_all(cache, ignored);
        fs::remove_all(home, ignored);
        Checker::TearDown();
    }

    // Ends in a slash because it serves twice: as the prefix of each program's path, and as the
    // text by which reportOf finds where the next program's part begins.
    const std::string folder = std::string(WINDOWS_DIR) + "/";
    fs::path cache;
    fs::path home;  // where no ~/.wine may appear
    std::vector<std::string> settings;
};

// Judges five programs in one run, so they share a single new prefix, and then one more in a
// second run that should find it.
TEST_F(CheckerUnderWine, JudgesWindowsPrograms)
{
    struct Windows {
        std::string program;
        bool conforms;
        std::string phrase;     // in its part of the report
        std::string diagnosis;  // the CSV's
    };
    const Windows programs[] = {
        {folder + "gas.exe", true,
         "nota: righe terminate da CR LF (modo testo di Windows), tollerate", ""},
        {folder + "windows_style.exe", true,
         "nota: testo di system(\"pause\") dopo l'ultima lettura, tollerato", ""},
        {folder + "crash_on_miss.exe", false,
         "diagnosi: si interrompe (crash) su un numero atomico non trovato (0xC0000005, accesso "
         "non valido alla memoria)",
         "si interrompe (crash) su un numero atomico non trovato (0xC0000005, accesso non valido "
         "alla memoria)"},
        {folder + "crash_on_refusal.exe", false,
         "diagnosi: si interrompe (crash) su un numero di gas da rifiutare, invece di rifiutarlo "
         "(SIGABRT, abort",
         "si interrompe (crash) su un numero di gas da rifiutare, invece di rifiutarlo (SIGABRT, "
         "abort: per esempio un'eccezione non gestita)"},
        {folder + "not_flushed.exe", false,
         "diagnosi: un prompt non è visibile quando il programma attende la risposta",
         "un prompt non è visibile quando il programma attende la risposta: l'output non è "
         "svuotato prima della lettura (cin slegato da cout con cin.tie? printf senza "
         "fflush(stdout) prima di scanf?): manca ancora \"Numero dei gas: \""},
    };
    // Three cases are enough to show the faults listed: an ordinary session, one with no gas and
    // one with a count to refuse.
    std::vector<std::string> arguments{
        "--reference",     GAS_PATH, "--csv",    csvName,  "--case",
        "sessione-tipica", "--case", "zero-gas", "--case", "numero-gas-negativo"};
    for (const Windows& windows : programs) {
        arguments.push_back(windows.program);
    }
    // A limit of 45 seconds, since this run also makes the prefix. The faulty programs among the
    // five give status 1 for the whole run.
    const Outcome run = check(arguments, {csvName}, settings, prefixMade);
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_EQ(run.err, "");
    const std::string csv = fileText(work / csvName);
    for (const Windows& windows : programs) {
        expectVerdict(run.out, windows.program, windows.conforms);
        // Searched in the program's own part of the report, so a note or diagnosis of another
        // program cannot satisfy it.
        EXPECT_NE(reportOf(run.out, windows.program, folder).find(windows.phrase),
                  std::string::npos)
            << windows.phrase << "\nnot in\n"
            << run.out;
        const std::vector<std::string> row = csvRow(csv, windows.program);
        ASSERT_EQ(row.size(), 6U) << csv;
        EXPECT_EQ(row[5], windows.diagnosis);
    }

    const std::string prefix = "wine-" + programsAccount();
    // The prefix must be the sole entry: a second one, or some stray file, would mean that the
    // cache is not keyed by account alone.
    EXPECT_EQ(entries(cache), std::vector<std::string>{prefix});
    EXPECT_EQ(entries(home), std::vector<std::string>{});
    // This run gets the default limit instead of prefixMade. The CSV is listed although this run
    // writes none, because the one from the first run is still in the folder.
    const Outcome again =
        check({"--reference", GAS_PATH, "--case", "sessione-tipica", programs[0].program},
              {csvName}, settings);
    EXPECT_EQ(again.status, 0) << again.out << again.err;
    EXPECT_EQ(entries(cache), std::vector<std::string>{prefix});
}

// Each case's verdict and diagnosis, by "program: case", from gas-verifica's JSON for Gradescope;
// a program's name without its folder and ".exe".
std::map<std::string, std::string> caseVerdicts(const std::string& json)
{
    std::map<std::string, std::string> verdicts;
    const nlohmann::json results = nlohmann::json::parse(json);
    for (const nlohmann::json& test : results.at("tests")) {
        std::string name = test.at("name").get<std::string>();
        // With no '/' in the name, npos plus 1 wraps to 0 and nothing is erased.
        const std::size_t program = name.rfind('/') + 1;
        name.erase(0, program);
        // The search includes ": " to find the end of the program's name, but four characters are
        // erased, just ".exe", so the separator stays.
        if (const std::size_t exe = name.find(".exe: "); exe != std::string::npos) {
            name.erase(exe, 4);
        }
        const std::string output = test.at("output").get<std::string>();
        const std::size_t diagnosis = output.find("diagnosi: ");
        // Only the line of the diagnosis is kept, as in "failed diagnosi: ...". The rest of the
        // output may differ between builds, for example by the note about CR LF. A passed case has
        // no such line and gives the bare status.
        verdicts[name] = test.at("status").get<std::string>() +
                         (diagnosis == std::string::npos
                              ? ""
                              : " " + output.substr(diagnosis, output.find('\n', diagnosis) -
                                                                   diagnosis));
    }
    return verdicts;
}

// A program that behaves the same built for Windows, whose text mode writes CR LF and where
// some keep the console open with system("pause"), is judged case by case as its Linux build.
// (Not printf_scanf: its scanf("%d") of a number past int differs between C libraries.)
TEST_F(CheckerUnderWine, JudgesWindowsBuildsCaseByCaseAsTheirLinuxBuilds)
{
    std::vector<std::string> native{"--reference", GAS_PATH, "--json", "linux.json"};
    std::vector<std::string> built{"--reference", GAS_PATH, "--json", "windows.json"};
    // The build passes the names as one string, separated by blanks. Each is added to both lists,
    // so the two runs judge the same programs in the same order.
    std::istringstream compared(WINDOWS_COMPARED);
    for (std::string program; compared >> program;) {
        native.push_back(std::string(STUDENTS_DIR) + "/" + program);
        built.push_back(folder + program + ".exe");
    }
    const Outcome onLinux = check(native, {"linux.json"});
    // The first report is still in the working folder, so it is listed here as well.
    const Outcome onWindows = check(built, {"linux.json", "windows.json"}, settings, prefixMade);
    EXPECT_EQ(onLinux.status, 1) << onLinux.out << onLinux.err;
    EXPECT_EQ(onWindows.status, 1) << onWindows.out << onWindows.err;
    const std::map<std::string, std::string> expected = caseVerdicts(fileText(work / "linux.json"));
    const std::map<std::string, std::string> judged = caseVerdicts(fileText(work / "windows.json"));
    // Equal sizes together with the search for every expected name below show that the two maps
    // have the same keys; the search alone would miss an extra case on the Windows side.
    ASSERT_EQ(judged.size(), expected.size());
    ASSERT_FALSE(expected.empty());
    for (const auto& [name, verdict] : expected) {
        const auto found = judged.find(name);
        ASSERT_NE(found, judged.end()) << name;
        EXPECT_EQ(found->second, verdict) << name;
    }
    // Their pauses are there, and forgiven.
    for (const char* const program : {"windows_style", "label_before_name", "skips_limit"}) {
        // The equality above cannot show that a pause was seen, since a tolerated one is a note
        // and not part of the verdict. Without this the comparison would also hold for builds that
        // do not pause.
        EXPECT_NE(reportOf(onWindows.out, folder + program + ".exe", folder)
                      .find("nota: testo di system(\"pause\") dopo l'ultima lettura, tollerato"),
                  std::string::npos)
            << onWindows.out;
    }
}
#else
// Takes the place of the wine tests in a build without them, so that the test run lists a skipped
// test and not silence.
TEST_F(Checker, JudgesWindowsProgramsUnderWine)
{
    GTEST_SKIP() << "needs the MinGW-w64 cross compiler and wine";
}
#endif

TEST_F(Checker, JudgesTheOthersWhenAProgramIsMissing)
{
    // A path in the working folder that is not created, so it is certain not to exist and nothing
    // has to be listed as written.
    const std::string missing = (work / "consegna-mancante").string();
    const Outcome run = check({"--reference", GAS_PATH, missing, GAS_PATH});
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    const std::vector<std::string> lines = linesOf(run.out);
    // The line is counted here and not read with expectVerdict, since a program that cannot start
    // has a reason in the parentheses and no case counts, a shape that verdictOf rejects. Exactly
    // one line is wanted.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const std::string& line) {
                                return line.rfind(missing + ": non conforme (", 0) == 0;
                            }),
              1)
        << run.out;
    expectVerdict(run.out, GAS_PATH, true);
}

// A class folder as Moodle unpacks it, with a source that compiles and conforms, one that does
// not compile and a faulty executable: a row each, named after its student, file or folder.
class CheckerOnAClass : public Checker {
protected:
    // Lays out three submissions under classe: a folder with sources, a lone source file and an
    // executable.
    void SetUp() override
    {
        Checker::SetUp();
        // The part from the first underscore is what Moodle adds to the student's name. The tests
        // expect the name alone in the report, with its blank and apostrophe unchanged.
        const fs::path folder = work / "classe" / (anna + "_101_assignsubmission_file_");
        fs::create_directories(folder);
        for (const char* file : {"main.cpp", "Abbinati.h"}) {
            fs::copy_file(fs::path(GAS_SOURCES) / file, folder / file);
        }
        std::ofstream(work / "classe" / "rotto.cpp") << "int main()\n{\n    return x;\n}\n";
        fs::copy_file(student("missing_blank"), work / "classe" / "gas-bianchi");
    }

    const std::string anna = "Anna D'Angelo";
};

TEST_F(CheckerOnAClass, GivesARowEachAndTheCompilersFirstLines)
{
    // The folder is given relative to the working folder, so the rerun line shows
    // classe/gas-bianchi and not a temporary path that changes with each run.
    const Outcome run =
        check({"--reference", GAS_PATH, "--csv", csvName, "classe"}, {csvName, "classe"});
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_EQ(run.err, "") << "a progress line where no terminal is";
    expectVerdict(run.out, anna, true);
    expectVerdict(run.out, "gas-bianchi", false);
    EXPECT_NE(run.out.find("per ripetere: gas-verifica" + harnessRerun +
                           " --case sessione-tipica classe/gas-bianchi\n"),
              std::string::npos)
        << run.out;
    static const std::regex compiler("\nrotto.cpp: non conforme \\(compilazione non riuscita: "
                                     "rotto.cpp:3:12: error: [^\n]*\\)\n"
                                     "    rotto.cpp: In function 'int main\\(\\)':\n"
                                     "    rotto.cpp:3:12: error: ");
    // The wording after "error: " is left open because it belongs to the compiler, as are the
    // lines that may follow. The fixed part shows that paths are cut to the file's own name.
    EXPECT_TRUE(std::regex_search(run.out, compiler)) << run.out;

    const std::string csv = fileText(work / csvName);
    // A header and three rows, one for each submission.
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 4) << csv;
    const std::vector<std::string> conforming = csvRow(csv, anna);
    ASSERT_EQ(conforming.size(), 6U) << csv;
    EXPECT_EQ(conforming[1], "conforme");
    // at throws if the row is missing or short, which fails the test without an assertion of its
    // own before it.
    EXPECT_EQ(csvRow(csv, "gas-bianchi").at(5), "manca uno spazio in \"Codice: \"") << csv;
    const std::vector<std::string> broken = csvRow(csv, "rotto.cpp");
    ASSERT_EQ(broken.size(), 6U) << csv;
    EXPECT_EQ(broken[1], "non conforme");
    EXPECT_EQ(broken[5].rfind("compilazione non riuscita: rotto.cpp:3:12: error: ", 0), 0U)
        << broken[5];
}

TEST_F(CheckerOnAClass, ShowsItsProgressOnATerminal)
{
    // Leaves two submissions, the folder and the executable, which is where the counts 0/2 to 2/2
    // below come from.
    fs::remove(work / "classe" / "rotto.cpp");
    // Read by check at the next run, so it has to be set before the call. runChecker then gives
    // gas-verifica a pseudo-terminal as standard error.
    errorOnTerminal = true;
    const Outcome run =
        check({"--reference", GAS_PATH, "--case", "sessione-tipica", "classe"}, {"classe"});
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    expectVerdict(run.out, "gas-bianchi", false);
    // Rewritten in place, each count in turn, and cleared: no line end, ending at the start.
    for (const char* const count : {"0/2", "1/2", "2/2"}) {
        // Each count must come after a carriage return, which takes the cursor back to the start
        // of the line so that the new text covers the old.
        EXPECT_NE(run.err.find(std::string("\rgas-verifica: ") + count + " consegne verificate"),
                  std::string::npos)
            << count << " not in " << run.err;
    }
    EXPECT_NE(run.err.find(", ora: " + anna), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find('\n'), std::string::npos) << run.err;
    ASSERT_FALSE(run.err.empty());
    // The search starts at the last byte but one, to skip the final carriage return and find the
    // one before it. Between the two there may be blanks alone: for an ending like "\r     \r" the
    // first character that is not a blank is the last byte.
    const std::size_t lastLine = run.err.rfind('\r', run.err.size() - 2);
    EXPECT_EQ(run.err.back(), '\r');
    EXPECT_EQ(run.err.find_first_not_of(' ', lastLine + 1), run.err.size() - 1) << run.err;
}

// One wrong command line. says must appear in the first line of standard error, while hint must be
// the whole second line.
struct UsageCase {
    const char* name;
    std::vector<std::string> arguments;
    std::string says;  // in the first line
    std::string hint;

    friend void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }
};

class CheckerUsage : public Checker, public ::testing::WithParamInterface<UsageCase> {};

// Standard output must stay empty, so that a script reading the report does not take an error for
// one.
TEST_P(CheckerUsage, ExitsWithOneLineAndTheHint)
{
    const UsageCase& c = GetParam();
    const Outcome run = check(c.arguments);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    const std::vector<std::string> lines = linesOf(run.err);
    // Fatal because both lines are indexed below, and exact: a third line would mean that the
    // parser's own message or help text came through as well.
    ASSERT_EQ(lines.size(), 2U) << run.err;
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

// As with the students, the row's name ends the test's name and must be unique.
INSTANTIATE_TEST_SUITE_P(Errors, CheckerUsage, ::testing::ValuesIn(usages),
                         [](const ::testing::TestParamInfo<UsageCase>& info) {
                             return std::string(info.param.name);
                         });

// Like UsageCase, but with environment settings and without a hint: the command line is well
// formed and the machine is at fault.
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
    // The empty list says that a refused run may write nothing into the working folder. The
    // settings replace variables such as PATH and CXX for gas-verifica alone, not for the tests.
    const Outcome run = check(c.arguments, {}, c.settings);
    EXPECT_EQ(run.status, 2);
    const std::vector<std::string> lines = linesOf(run.err);
    ASSERT_EQ(lines.size(), 1U) << run.err;
    // Compared as a prefix, so a row can leave out the end of a message that depends on the
    // system, such as the reason for a failed write.
    EXPECT_EQ(lines[0].rfind("gas-verifica: " + c.says, 0), 0U) << lines[0];
}

// The expected words for an unknown user depend on who runs the tests: root gets as far as looking
// up the account, others are told first what changing accounts requires. The report goes under
// /proc because not even root can create a folder there, while in an ordinary folder root could
// write.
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

// Each refusal is a test of its own, so one that fails on some machine does not hide the others.
INSTANTIATE_TEST_SUITE_P(Machine, CheckerRefusal, ::testing::ValuesIn(refusals),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(Checker, GivesItsHelpVersionAndCases)
{
    const Outcome help = check({"--help"});
    EXPECT_EQ(help.status, 0);
    // Fragments with their line ends and blanks, not the whole help, so that descriptions can
    // change while the layout and the translated labels are held.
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
        EXPECT_EQ(help.out.find(english), std::string::npos) << english << " in " << help.out;
    }
    const Outcome version = check({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("gas-verifica ", 0), 0U) << version.out;
    // --list together with --case prints the chosen case and runs nothing, so no reference or
    // program is needed.
    const Outcome list = check({"--list", "--case", "sessione-tipica"});
    EXPECT_EQ(list.status, 0);
    const std::vector<std::string> lines = linesOf(list.out);
    ASSERT_EQ(lines.size(), 1U) << list.out;
    EXPECT_EQ(lines[0].rfind("sessione-tipica: \"", 0), 0U) << lines[0];
    EXPECT_NE(lines[0].find("\\n"), std::string::npos) << lines[0];  // escaped, on one line
}

// A count with a leading zero is decimal, as a user means it; CLI11 alone reads it as octal.
TEST_F(Checker, ReadsCountsInDecimal)
{
    // Read as octal, 010 would give 8 cases; the test wants 10. The seed is fixed so that the list
    // is the same from run to run.
    const Outcome list = check({"--list", "--random", "010", "--seed", "1"});
    EXPECT_EQ(list.status, 0) << list.err;
    const std::vector<std::string> lines = linesOf(list.out);
    // Counts only the lines of generated cases, since the named cases are listed as well.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.rfind("casuale-", 0) == 0; }),
              10)
        << list.out;
}

// With --all a generated case shrinks against the reference's run of each smaller input.
TEST_F(Checker, ShrinksAgainstTheReferenceWithAll)
{
    // The generated cases alone: a named one of the same diagnosis would be shown instead.
    const Outcome run =
        check({"--all", "--reference", GAS_PATH, "--random", "5", "--seed", "5", "--case",
               "casuale-1", "--case", "casuale-2", "--case", "casuale-3", "--case", "casuale-4",
               "--case", "casuale-5", student("whole_line_name")});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("  caso casuale-"), std::string::npos) << run.out;
    // Takes the first case of seed 5 as casuale-1 of the run, so it relies on generatedCases
    // giving the same first case whether 1 or 5 are asked for.
    const std::string generated = verifica::generatedCases(5, 1).front().input;
    EXPECT_EQ(run.out.find("input: \"" + verifica::escaped(generated) + "\""), std::string::npos)
        << "not shrunk:\n"
        << run.out;
}

TEST_F(Checker, ReportsGeneratedCasesAlikeForTheSameSeed)
{
    // A program that fails generated cases, so that their shrinking is part of the report.
    const std::string program = student("whole_line_name");
    // The seed is fixed, and so is everything else on the command line, which is used unchanged
    // for both runs.
    const std::vector<std::string> arguments{"--reference", GAS_PATH, "--random", "20",
                                             "--seed",      "5",      program};
    const Outcome first = check(arguments);
    const Outcome second = check(arguments);
    EXPECT_EQ(first.status, 1);
    EXPECT_NE(first.out.find("20 casi casuali dal seme 5"), std::string::npos) << first.out;
    EXPECT_NE(first.out.find(", casuale-"), std::string::npos) << first.out;
    EXPECT_NE(first.out.find("per ripetere: gas-verifica --random 20 --seed 5" + harnessRerun +
                             " --case "),
              std::string::npos)
        << first.out;
    // Compares the reports byte for byte, so nothing that varies between runs, such as a time, a
    // process number or a temporary path, may appear in them.
    EXPECT_EQ(first.out, second.out);
}

// A generated case that no smaller input fails is shown as it was generated.
TEST_F(Checker, ShowsAFailureThatCannotShrinkAsGenerated)
{
    const std::uint64_t seed = 31;
    const std::string input = verifica::generatedCases(seed, 1).front().input;
    // Guards the choice of seed: if the generator changes and seed 31 no longer ends by asking for
    // 0, the test stops here with a clear reason and another seed is needed.
    ASSERT_EQ(input.substr(input.size() - 3), "\n0\n") << "a dialogue that reads it all";
    // The launcher's words are split on blanks, so env runs the program with GAS_FAIL_AT set to
    // the input's size in bytes. The number is taken from the generated input and not written out,
    // so it follows the generator.
    const Outcome run =
        check({"--reference", GAS_PATH, "--random", "1", "--seed", std::to_string(seed), "--case",
               "casuale-1", "--launcher", "env GAS_FAIL_AT=" + std::to_string(input.size()),
               student("fails_at_one_size")});
    EXPECT_EQ(run.status, 1);
    // The match runs from the case's name to the closing quote and line end, so an input shortened
    // by even one byte would not fit.
    EXPECT_NE(run.out.find("  caso casuale-1\n    input: \"" + verifica::escaped(input) + "\"\n"),
              std::string::npos)
        << run.out;
}

// A name cut to its first 300 bytes, as a standard library could cut it, fails a generated
// case: the first five from seed 1 hold a large dialogue whose long name a question shows.
TEST_F(Checker, FindsANameCutTo300BytesInTheGeneratedCases)
{
    const std::uint64_t seed = 1;
    const std::size_t count = 5;
    const std::vector<verifica::Case> generated = verifica::generatedCases(seed, count);
    // Checks the premise before the program is run. A segment holds the name and its line end, so
    // a name of 300 bytes has size 301 and loses nothing by the cut; from 302 on the cut shows. If
    // the generator stops giving such a name, this fails and not the diagnosis.
    ASSERT_TRUE(std::any_of(generated.begin(), generated.end(), [](const verifica::Case& c) {
        const verifica::Expected expected = verifica::expect(c.input);
        return std::any_of(expected.segments.begin(), expected.segments.end(),
                           [](const verifica::Segment& segment) {
                               // the name and its line end
                               return segment.piece == verifica::Piece::found && segment.size > 301;
                           });
    })) << "no name past 300 bytes shown";
    const std::string program = student("truncates_long_names");
    // Uses the same count and seed as the call above, so the run judges the cases that were just
    // examined.
    const Outcome run = check({"--reference", GAS_PATH, "--random", std::to_string(count), "--seed",
                               std::to_string(seed), program});
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    expectVerdict(run.out, program, false);
    EXPECT_NE(run.out.find("  caso casuale-"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("diagnosi: scrive il nome trovato troncato ai primi 300 byte, su "),
              std::string::npos)
        << run.out;
}

TEST_F(Checker, WritesGradescopeJsonAndAnItalianCsv)
{
    const std::string missing = (work / "consegna-mancante").string();
    const std::string faulty = student("last_wins");
    // Three programs: one that fails some cases, one that passes them all and one that does not
    // exist. Together they give each kind of entry in both reports.
    const Outcome run = check({"--reference", GAS_PATH, "--json", "results.json", "--csv",
                               "classe.csv", faulty, GAS_PATH, missing},
                              {"results.json", "classe.csv"});
    EXPECT_EQ(run.status, 1);
    const VerdictLine verdict = verdictOf(run.out, faulty);
    ASSERT_TRUE(verdict.found) << run.out;

    // A test per program and case, and one for the program that could not start.
    const std::string json = fileText(work / "results.json");
    // Counts occurrences in the raw text instead of parsing it, so the spacing of the JSON is held
    // as well.
    const auto count = [&](const std::string& what) {
        std::size_t n = 0;
        for (std::size_t at = json.find(what); at != std::string::npos;
             at = json.find(what, at + 1)) {
            ++n;
        }
        return static_cast<int>(n);
    };
    EXPECT_EQ(json.front(), '{');
    // Two programs run every case and the missing one has a single entry. With 40 cases of which
    // the faulty program passes 38, that makes 81 entries: 3 failed, that is 40 - 38 + 1, and 78
    // passed, that is 38 + 40.
    EXPECT_EQ(count("\"max_score\": 1"), 2 * verdict.total + 1) << json;
    EXPECT_EQ(count("\"status\": \"failed\""), verdict.total - verdict.passed + 1);
    EXPECT_EQ(count("\"status\": \"passed\""), verdict.passed + verdict.total);
    EXPECT_EQ(count("\"name\": \"" + faulty + ": numeri-atomici-ripetuti\""), 1);
    EXPECT_EQ(count("\"name\": \"" + missing + ": avvio\""), 1);
    const std::size_t tests = json.find("\"tests\": [");
    ASSERT_NE(tests, std::string::npos);
    // Searching backwards from the start of the tests finds the total score and not the score of a
    // single test, which would stand after that point.
    EXPECT_NE(json.rfind("\"score\": " + std::to_string(verdict.passed + verdict.total), tests),
              std::string::npos)
        << "no total score before the tests";

    // UTF-8 with its mark, ';' between fields, CR LF after every line: a row per program.
    const std::string csv = fileText(work / "classe.csv");
    ASSERT_EQ(csv.rfind("\xEF\xBB\xBF", 0), 0U);
    // The mark takes three bytes, so the header starts at byte 3 and ends before the first CR.
    EXPECT_EQ(csv.substr(3, csv.find('\r') - 3),
              "file;verdetto;casi superati;totale;primo caso non superato;diagnosi");
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 4) << csv;
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\r'), 4) << csv;
    EXPECT_EQ(csv.substr(csv.size() - 2), "\r\n");
    // Looking at the byte before each line end is valid since the file starts with the mark, as
    // asserted above, so no line end is at byte 0. With equal counts of CR and LF this shows that
    // they occur in pairs alone.
    for (std::size_t at = csv.find('\n'); at != std::string::npos; at = csv.find('\n', at + 1)) {
        EXPECT_EQ(csv[at - 1], '\r') << "a bare line end at byte " << at;
    }
    const std::string total = std::to_string(verdict.total);
    const std::string lastWins =
        "con più gas dello stesso numero atomico risponde l'ultimo inserito, non il primo";
    EXPECT_EQ(csvRow(csv, faulty),
              (std::vector<std::string>{faulty, "non conforme", std::to_string(verdict.passed),
                                        total, "numeri-atomici-ripetuti", lastWins}));
    // A conforming program passes as many cases as it ran, and its last two fields are empty but
    // present.
    EXPECT_EQ(csvRow(csv, GAS_PATH),
              (std::vector<std::string>{GAS_PATH, "conforme", total, total, "", ""}));
    const std::vector<std::string> missingRow = csvRow(csv, missing);
    ASSERT_EQ(missingRow.size(), 6U) << csv;
    EXPECT_EQ(missingRow[1], "non conforme");
    // The reason's exact words may come from the system, so only the file's name is looked for.
    EXPECT_NE(missingRow[5].find("consegna-mancante"), std::string::npos) << missingRow[5];
}

}  // namespace

// The READMEs' example report is what gas-verifica writes, and their counts what it counts.
TEST_F(Checker, TheReadmesShowItsOwnReport)
{
    // Copied under the name that the READMEs use, and run as ./mio-gas, so that the verdict and
    // rerun lines match theirs without any rewriting.
    fs::copy_file(student("missing_blank"), work / "mio-gas");
    const std::string command = "$ gas-verifica --case sessione-tipica ./mio-gas\n";
    Outcome shown =
        check({"--reference", GAS_PATH, "--case", "sessione-tipica", "./mio-gas"}, {"mio-gas"});
    // Removes the option that a sanitized build adds to the rerun line, which the READMEs do not
    // show. The test for an empty string must come first: an empty string is found again after
    // each erase, so the loop would not end.
    for (std::size_t at = shown.out.find(harnessRerun);
         !harnessRerun.empty() && at != std::string::npos; at = shown.out.find(harnessRerun)) {
        shown.out.erase(at, harnessRerun.size());
    }
    // A second run with all the named cases: the READMEs show the report of one case, but the
    // counts they quote are for all of them.
    const Outcome all = check({"--reference", GAS_PATH, "./mio-gas"}, {"mio-gas"});
    const VerdictLine verdict = verdictOf(all.out, "./mio-gas");
    std::smatch others;
    ASSERT_TRUE(std::regex_search(all.out, others, std::regex("con la stessa causa: ([^\n]*)\n")))
        << all.out;
    // The names stand in a list such as "a, b, c", so two commas mean three cases.
    const auto otherCount =
        std::count(others[1].first, others[1].second, ',') + 1;  // names, comma-separated
    const std::string counts = "non conforme (" + std::to_string(verdict.passed) +
                               " casi superati su " + std::to_string(verdict.total) + ")";
    for (const std::string readme : {"README.md", "README.it.md"}) {
        SCOPED_TRACE(readme);
        const std::string text = fileText(fs::path(GAS_SOURCES) / ".." / readme);
        // The shown report begins right after this command line, so the command in both READMEs
        // must match it to the letter, with the dollar sign and the line end.
        const std::size_t start = text.find(command);
        ASSERT_NE(start, std::string::npos);
        // The closing fence of the code block. What lies between it and the command is the report
        // without its last blank line, which is why one line end is added before comparing.
        const std::size_t end = text.find("```", start);
        // The report ends with a blank line, which the READMEs leave out.
        EXPECT_EQ(text.substr(start + command.size(), end - start - command.size()) + '\n',
                  shown.out);
        const std::size_t summary = text.find("`gas-verifica ./mio-gas`", end);
        ASSERT_NE(summary, std::string::npos);
        // Takes the paragraph up to the next blank line, or to the end of the text if it is the
        // last. The search begins after the code block, so an earlier mention of the command is
        // passed over.
        const std::string sentence = text.substr(summary, text.find("\n\n", summary) - summary);
        EXPECT_NE(sentence.find(counts), std::string::npos) << sentence << "\n" << counts;
        std::smatch number;
        // One pattern serves both languages: the count stands before "others" in the English text
        // and before "sotto" in the Italian one. The match points into sentence, which has to live
        // as long as number.
        ASSERT_TRUE(std::regex_search(sentence, number, std::regex(R"((\d+) (others|sotto))")))
            << sentence;
        EXPECT_EQ(std::stol(number[1]), otherCount) << sentence;
    }
}
