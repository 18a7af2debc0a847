// The Checker fixture and the readers of gas-verifica's report and CSV; gas-verifica is started
// as a child of the test, its standard error a pipe or a pseudo-terminal.

#include "checker.h"

#include "child_process.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace students {

namespace {

// gas-verifica run with `arguments`, in working folder `work` and with TMPDIR `temporary`, and
// with the variables `settings` ("NAME=value") in place of the caller's of the same names; its
// standard error a pseudo-terminal when `errorOnTerminal`, else a pipe.
Outcome runChecker(const std::vector<std::string>& arguments, const fs::path& work,
                   const fs::path& temporary, std::vector<std::string> settings,
                   bool errorOnTerminal)
{
    // The argument list starts with the program's own name; the caller's arguments are appended
    // after it.
    std::vector<std::string> words{VERIFICA_PATH};
#ifdef GAS_SANITIZED
    // The reference is built with AddressSanitizer, which needs more address space than the cap.
    words.insert(words.end(), {"--memory", "0"});
#endif
    words.insert(words.end(), arguments.begin(), arguments.end());
    child_process::Command command(VERIFICA_PATH, std::move(words));
    settings.push_back("TMPDIR=" + temporary.string());
    command.settings = std::move(settings);
    command.folder = work.string();
    command.ownGroup = true;

    Outcome run;
    child_process::Channel out;
    child_process::Channel err;
    const bool made = errorOnTerminal ? child_process::Channel::terminalInto(err)
                                      : child_process::Channel::pipeInto(err);
    // The result for the error stream is kept in `made` and tested here with the output pipe, so
    // one failure branch covers both. The Outcome returned then still has status -1.
    if (!child_process::Channel::pipeInto(out) || !made) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return run;
    }
    const child_process::Fd input = child_process::openFile("/dev/null", O_RDONLY);
    if (!input.open()) {
        ADD_FAILURE() << "/dev/null: " << std::strerror(errno);
        return run;
    }
    // In the order of descriptors 0, 1 and 2. Standard input is /dev/null, so a read from it meets
    // end of file at once instead of waiting on the terminal of whoever runs the tests.
    command.streams = {input.get(), out.writeEnd.get(), err.writeEnd.get()};
    const Clock::time_point start = Clock::now();
    child_process::Child checker = child_process::Child::start(command);
    // The parent must drop its copies of the write ends once the child has its own: while one
    // stays open here, the read ends never report end of file, and even a quick run would last
    // until the deadline.
    out.writeEnd.reset();
    err.writeEnd.reset();
    if (!checker.started()) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        return run;
    }
    // There is nothing to send, hence the empty descriptor and text. The limit is a point in time
    // counted from before the start, so the time spent starting the child is part of the 60 s.
    child_process::Written written = child_process::exchange(
        {child_process::Fd(), std::move(out.readEnd), std::move(err.readEnd), false}, "",
        start + deadline);
    run.out = std::move(written.out);
    run.err = std::move(written.err);
    // Streams not closed by the deadline count as a hang. The child is then ended and `status`
    // keeps its -1, so a test that expects an exit status fails as well.
    run.hung = !written.closed;
    if (run.hung) {
        checker.end();
    } else {
        run.status = checker.wait().status;
    }
    run.took = Clock::now() - start;
    return run;
}

}  // namespace

// Only joins the path; whether the program exists is not checked here.
std::string student(const std::string& name)
{
    return std::string(STUDENTS_DIR) + "/" + name;
}

// Line ends are dropped and a final one adds no empty element: "a\n\nb\n" gives "a", "" and "b". A
// '\r' before the line end stays, which is why csvRow strips it.
std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Names only, of the top level, in whatever order the file system yields them: sort them before
// comparing with a list of several names. A folder that does not exist throws.
std::vector<std::string> entries(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

// Binary mode keeps every byte, so the tests can check CR LF and the UTF-8 mark. A file that
// cannot be opened reads as empty text, without a failure here.
std::string fileText(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// mkdtemp writes the name it chose over the X's, so `pattern` must be a writable string and is
// copied to the member only afterwards. A fixture that overrides this must call it before using
// `work`.
void Checker::SetUp()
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

// GoogleTest calls this even after a failed SetUp. The error_code overloads keep a failed removal
// from throwing.
void Checker::TearDown()
{
    std::error_code ignored;
    fs::remove_all(work, ignored);
    fs::remove_all(temporary, ignored);
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the files come second, and rarely
Outcome Checker::check(const std::vector<std::string>& arguments,
                       const std::vector<std::string>& written,
                       const std::vector<std::string>& settings, Clock::duration within)
{
    // The expectations below do not stop the test, so one bad run reports its hang, its time and
    // its leftovers together, and the caller still gets the Outcome.
    Outcome run = runChecker(arguments, work, temporary, settings, errorOnTerminal);
    EXPECT_FALSE(run.hung) << "gas-verifica still ran after " << deadline.count() << " s";
    EXPECT_LT(run.took, within);
    std::vector<std::string> left = entries(work);
    // Names in `written` are allowed, not required: a file that was never created goes unnoticed
    // here. A folder's name covers all it contains. Files that the test itself put in `work` must
    // be listed too.
    left.erase(std::remove_if(left.begin(), left.end(),
                              [&](const std::string& name) {
                                  return std::find(written.begin(), written.end(), name) !=
                                         written.end();
                              }),
               left.end());
    EXPECT_EQ(left, std::vector<std::string>{}) << "left in the working folder";
    EXPECT_EQ(entries(temporary), std::vector<std::string>{}) << "left in TMPDIR";
    return run;
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): each call reads as report, then program
VerdictLine verdictOf(const std::string& report, const std::string& program)
{
    // The first line that starts with the program's name and ": " decides; later ones are not
    // read.
    for (const std::string& line : linesOf(report)) {
        if (line.rfind(program + ": ", 0) != 0) {
            continue;
        }
        // "non conforme (3 casi superati su 12)" gives found, not conforming, 3 and 12; "caso
        // superato" is accepted for one. A verdict without counts, such as a failed compilation,
        // has another shape and fails the test.
        static const std::regex shape(R"((non )?conforme \((\d+) cas[oi] superat[oi] su (\d+)\))");
        std::smatch parts;
        // The 2 skips ": ". The text needs a variable of its own because `parts` points into it.
        const std::string rest = line.substr(program.size() + 2);
        if (!std::regex_match(rest, parts, shape)) {
            ADD_FAILURE() << "verdict line of another shape: " << line;
            return {};
        }
        return {true, !parts[1].matched, std::stoi(parts[2]), std::stoi(parts[3])};
    }
    // No such line is not a failure here: the caller must look at `found`.
    return {};
}

// The ASSERT leaves only this function, so the calling test goes on after it. A verdict must agree
// with its counts: all cases passed when conforming, at least one failed when not.
void expectVerdict(const std::string& report, const std::string& program, bool conforms)
{
    const VerdictLine verdict = verdictOf(report, program);
    ASSERT_TRUE(verdict.found) << "no verdict line for " << program << " in\n" << report;
    EXPECT_EQ(verdict.conforms, conforms) << report;
    EXPECT_GT(verdict.total, 0);
    if (conforms) {
        EXPECT_EQ(verdict.passed, verdict.total);
    } else {
        EXPECT_LT(verdict.passed, verdict.total);
    }
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): each call reads as CSV, then program
std::vector<std::string> csvRow(const std::string& csv, const std::string& program)
{
    // A copy, since the '\r' is cut from it. Splitting into lines first means that a field must
    // not contain a line break.
    for (std::string line : linesOf(csv)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        // Compared with the raw line, so a program whose name the CSV puts in quotes is not found.
        if (line.rfind(program + ";", 0) == 0) {
            // Fields split on ';' outside quotes, a quoted field's "" read as one quote.
            std::vector<std::string> fields(1);
            bool quoted = false;
            for (std::size_t i = 0; i < line.size(); ++i) {
                // The doubled quote must be tested before the single one, which would otherwise
                // close the field. x;"a;""b""" gives the two fields x and a;"b".
                if (line[i] == '"' && quoted && i + 1 < line.size() && line[i + 1] == '"') {
                    fields.back() += '"';
                    ++i;
                } else if (line[i] == '"') {
                    quoted = !quoted;
                } else if (line[i] == ';' && !quoted) {
                    // Starts the next field at once, so a row ending in ';' keeps its empty last
                    // field and its number of columns.
                    fields.emplace_back();
                } else {
                    fields.back() += line[i];
                }
            }
            return fields;
        }
    }
    return {};
}

}  // namespace students
