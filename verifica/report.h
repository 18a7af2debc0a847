#ifndef VERIFICA_REPORT_H
#define VERIFICA_REPORT_H

// What gas-verifica tells: the report on the console, Gradescope's results.json, a CSV, and
// what Moodle's VPL reads of an evaluation.

#include "cases.h"
#include "judge.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace verifica {

struct ProgramOutcome {
    std::string program;              // as the user named it, or a class's hand-in by its name
    std::string path;                 // what names it alone on the command line, when not `program`
    std::string error;                // set when it could not be tried at all (a missing file, ...)
    std::vector<std::string> detail;  // lines that explain the error (a compiler's first ones)
    std::vector<CaseOutcome> cases;
    Finding cause;  // what explains every failed case, when one thing does

    [[nodiscard]] bool conforms() const;
    [[nodiscard]] std::size_t passed() const;
};

struct Session {
    std::size_t namedCases = 0;
    std::size_t generatedCases = 0;
    std::optional<std::uint64_t> seed;  // when cases were generated
    std::string rerun;   // the options that reproduce these cases, for the rerun hints
    std::string note{};  // on the whole run (how its programs were closed in), when any
};

// The report, in UTF-8 with the programs' bytes escaped; the same outcomes give the same bytes.
[[nodiscard]] std::string textReport(const Session& session,
                                     const std::vector<ProgramOutcome>& programs);

// One case's part of the report.
[[nodiscard]] std::string caseReport(const CaseOutcome& outcome);

// Gradescope's results.json: a test per case (per program and case, for several programs).
[[nodiscard]] std::string gradescopeJson(const std::vector<ProgramOutcome>& programs);

// The grades of a VPL activity, from its least to its greatest: 0 to 10 unless it says otherwise.
constexpr double defaultGreatestGrade = 10;
struct GradeRange {
    double least = 0;
    double greatest = defaultGreatestGrade;
};

// What VPL reads of an evaluation of one program: a comment block with its verdict, a block per
// failed case (titled with the case and its diagnosis, the report's lines preformatted), and its
// grade, `range` scaled by the share of cases passed. Every line that comes from the program or its
// report starts with VPL's mark of a preformatted line, so that none can be read as a marker.
[[nodiscard]] std::string vplReport(const ProgramOutcome& program, GradeRange range);

// The shell that runs a rerun line where gas-verifica runs: cmd on Windows, sh elsewhere.
enum class Shell { posix, cmd };
#ifdef _WIN32
constexpr Shell hostShell = Shell::cmd;
#else
constexpr Shell hostShell = Shell::posix;
#endif

// `word` as `shell` reads it back: quoted unless plainly safe (POSIX: in single quotes; cmd: in
// double quotes, as cmd and then the C runtime read them).
[[nodiscard]] std::string shellWord(std::string_view word, Shell shell = hostShell);

// A row per program, as a spreadsheet in an Italian locale opens it.
[[nodiscard]] std::string csvReport(const std::vector<ProgramOutcome>& programs);

}  // namespace verifica

#endif
