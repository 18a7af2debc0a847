/*
 * Turns the outcomes of judged programs into finished strings in four forms: console text, JSON
 * for Gradescope, VPL blocks with a grade, and CSV rows. Nothing is written out or kept between
 * calls; each function reads the outcomes it is given and returns a new string. The text, JSON and
 * VPL forms share two pieces, the verdict line of a program and the block that describes one case,
 * so a change of wording in either shows in all three. The console report also groups failures by
 * the key of their diagnosis, and passes program names through the shell quoting to make rerun
 * lines that can be pasted.
 */
#include "report.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <iomanip>
#include <iterator>
#include <locale>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace verifica {

namespace {

constexpr std::size_t detailedFailures = 6;  // a program's diagnoses shown in full
constexpr std::size_t shownInput = 240;      // bytes of a case's input shown
constexpr unsigned firstNonAscii = 0x80;     // a byte of a UTF-8 letter, from here on

// Only exactly one takes the singular: 1 gives "1 caso ", while 0 and 2 give "0 casi " and "2 casi
// ". The caller makes `what` agree.
std::string cases(std::size_t count, std::string_view what)
{
    return std::to_string(count) + (count == 1 ? " caso " : " casi ") + std::string(what);
}

std::string shownInputOf(std::string_view input)
{
    // The cut is made before escaping, so the limit counts bytes of the input itself and the text
    // shown may be longer. The total added below counts the input's bytes too.
    std::string shown = '"' + escaped(input.substr(0, shownInput)) + '"';
    if (input.size() > shownInput) {
        shown += " ... (" + std::to_string(input.size()) + " byte in tutto)";
    }
    return shown;
}

std::string verdictLine(const ProgramOutcome& program)
{
    // An error comes first: the counts are then left out, whatever `cases` holds.
    if (!program.error.empty()) {
        return program.program + ": non conforme (" + program.error + ")\n";
    }
    const std::size_t passed = program.passed();
    return program.program + ": " + (program.conforms() ? "conforme" : "non conforme") + " (" +
           cases(passed, passed == 1 ? "superato" : "superati") + " su " +
           std::to_string(program.cases.size()) + ")\n";
}

// The pointer is into `program.cases`, good only while that vector lives unchanged; null when no
// case failed, as with no cases at all.
const CaseOutcome* firstFailure(const ProgramOutcome& program)
{
    const auto failure =
        std::find_if(program.cases.begin(), program.cases.end(),
                     [](const CaseOutcome& outcome) { return !outcome.verdict.passed; });
    return failure == program.cases.end() ? nullptr : &*failure;
}

// A program's forgiven differences, once each, with the number of cases.
std::string notesReport(const ProgramOutcome& program)
{
    // An ordered map, so the notes come out sorted by their text and the same outcomes give the
    // same report. Only passed cases are read: the notes of a failed one are told by caseReport.
    std::map<std::string, std::size_t> notes;
    for (const CaseOutcome& outcome : program.cases) {
        if (outcome.verdict.passed) {
            for (const std::string& note : outcome.verdict.notes) {
                ++notes[note];
            }
        }
    }
    std::string report;
    for (const auto& [note, count] : notes) {
        report += "  nota: " + note + " (" + std::to_string(count) +
                  (count == 1 ? " caso" : " casi") + ")\n";
    }
    return report;
}

// What follows a program's verdict line: its detail, the one cause of all its failures (when
// one explains more than one), and its notes.
std::string verdictDetail(const ProgramOutcome& program)
{
    std::string detail;
    for (const std::string& line : program.detail) {
        detail += "    " + line + '\n';
    }
    // With 5 cases and 4 passed the difference is 1 and the line is left out, since the single
    // failure's own diagnosis is enough; with 3 passed it is shown. The difference cannot wrap, as
    // passed() counts among these same cases.
    if (!program.cause.words.empty() && program.cases.size() - program.passed() > 1) {
        detail += "  causa di ogni caso non superato: " + program.cause.words + '\n';
    }
    return detail + notesReport(program);
}

// A diagnosis's line: its words and its cases.
std::string briefLine(const std::string& words, const std::vector<std::string>& cases)
{
    std::string line = "  " + words + ": ";
    for (std::size_t i = 0; i < cases.size(); ++i) {
        line += (i == 0 ? "" : ", ") + cases[i];
    }
    return line + '\n';
}

// A program's failures: each diagnosis in full once, with its case and how to rerun it; then a
// line per diagnosis with its other cases.
std::string failuresReport(const Session& session, const ProgramOutcome& program)
{
    // The failures that share a verdict key. `words` are those of the first one met, and
    // `sameWords` stays true while the later ones say the same.
    struct Group {
        std::string key;
        std::string words;
        bool sameWords = true;
        std::vector<std::string> others;  // the cases not shown in full
    };
    // A vector searched in order, not a map, so the diagnoses keep the order in which the cases
    // first met them.
    std::vector<Group> groups;
    std::string report;
    std::size_t shown = 0;
    for (const CaseOutcome& outcome : program.cases) {
        const Verdict& verdict = outcome.verdict;
        if (verdict.passed) {
            continue;
        }
        auto group = std::find_if(groups.begin(), groups.end(),
                                  [&](const Group& known) { return known.key == verdict.key; });
        if (group == groups.end()) {
            groups.push_back({verdict.key, verdict.words, true, {}});
            // The first six diagnoses get a full block. The first case of a seventh finds `shown`
            // at 6, so it falls through and is listed by name among its group's `others`.
            if (shown < detailedFailures) {
                ++shown;
                // `session.rerun` follows the command's name with nothing between, so it has to
                // bring its own leading blank when it is not empty.
                report += '\n' + caseReport(outcome) + "    per ripetere: gas-verifica" +
                          session.rerun + " --case " + outcome.trial.name + ' ' +
                          shellWord(program.path.empty() ? program.program : program.path) + '\n';
                // A case shown in full must not reach `others`, or it would be listed twice.
                continue;
            }
            // The push_back above may have moved the vector's storage, which leaves `group`
            // invalid; it is taken again, at the new last element.
            group = std::prev(groups.end());
        }
        group->sameWords = group->sameWords && group->words == verdict.words;
        group->others.push_back(outcome.trial.name);
    }
    std::string briefly;
    for (const Group& group : groups) {
        if (!group.others.empty()) {
            // The label is the first that is true of the whole group: the program's common cause,
            // else the words if all its cases share them, else the key, which they share by
            // construction.
            briefly += briefLine(group.key == program.cause.key ? std::string("con la stessa causa")
                                 : group.sameWords              ? group.words
                                                                : group.key,
                                 group.others);
        }
    }
    if (!briefly.empty()) {
        report += "\n  altri casi non superati, per diagnosi:\n" + briefly;
    }
    return report;
}

// A word in cmd's double quotes, which keep its blanks and & | < > ^ ( ) ! from cmd. The C
// runtime then reads a backslash as itself but before a quote, so those are doubled, and a
// quote in the word is escaped by one; a % is expanded even in quotes, so it goes outside them,
// escaped by a caret.
std::string cmdQuoted(std::string_view word)
{
    std::string quoted = "\"";
    // Backslashes are held back and only counted, because how many to write depends on the byte
    // that ends their run. For a\"b the count is 1 at the quote, so 3 are written before it:
    // "a\\\"b".
    std::size_t backslashes = 0;
    for (const char byte : word) {
        if (byte == '\\') {
            ++backslashes;
            continue;
        }
        // Before a quote (the word's own, or the one that closes the run before a %), doubled.
        quoted.append(byte == '"'   ? backslashes * 2 + 1
                      : byte == '%' ? backslashes * 2
                                    : backslashes,
                      '\\');
        backslashes = 0;
        // For a % this closes the quotes, writes ^% and opens them again: 50% off becomes "50"^%"
        // off".
        quoted += byte == '%' ? std::string("\"^%\"") : std::string(1, byte);
    }
    quoted.append(backslashes * 2, '\\');
    return quoted + '"';
}

// VPL's comment lines: a title, and text shown as it is. A title is kept to one line; each line
// of a text becomes a preformatted one, whatever it begins with.
std::string vplTitle(std::string_view text)
{
    // A verdict line brings its own line end, which would otherwise become a blank at the end of
    // the title.
    while (!text.empty() && text.back() == '\n') {
        text.remove_suffix(1);
    }
    std::string line = "-";
    for (const char byte : text) {
        line += byte == '\n' || byte == '\r' ? ' ' : byte;
    }
    return line + '\n';
}

std::string vplPreformatted(std::string_view text)
{
    std::string lines;
    while (!text.empty()) {
        // Without a further line end, find gives npos and the rest of the text is the last line.
        // An empty line still gives a ">" of its own, while an empty text gives nothing.
        const std::size_t end = std::min(text.find('\n'), text.size());
        lines += '>' + std::string(text.substr(0, end)) + '\n';
        // After a last line with no line end, `end + 1` is one past the size, which remove_prefix
        // does not allow.
        text.remove_prefix(std::min(end + 1, text.size()));
    }
    return lines;
}

// `lines` must be empty or end with a line end, so that the closing marker starts a line; vplTitle
// and vplPreformatted both see to it.
std::string vplBlock(const std::string& lines)
{
    return "<|--\n" + lines + "--|>\n";
}

// A grade as VPL reads it: a decimal number with a point, at most two decimals.
std::string vplGrade(double grade)
{
    std::ostringstream text;
    // The classic locale keeps the decimal point, and adds no grouping of digits, whatever the
    // global locale is.
    text.imbue(std::locale::classic());
    text << std::fixed << std::setprecision(2) << grade;
    std::string number = text.str();
    // The two fixed decimals mean there is a point to stop at, so a whole number keeps its zeros:
    // 10.00 becomes "10." and then "10", and 7.50 becomes "7.5".
    number.erase(number.find_last_not_of('0') + 1);
    if (number.back() == '.') {
        number.pop_back();
    }
    // A tiny negative grade rounds to "-0.00", which the steps above leave as "-0".
    return number == "-0" ? "0" : number;
}

}  // namespace

std::string shellWord(std::string_view word, Shell shell)
{
    // cmd gives no meaning to a backslash, an apostrophe or a byte of a UTF-8 letter.
    const std::string_view safe = shell == Shell::cmd ? "-_./=+:,\\'" : "-_./=+:,";
    // An empty word is not plain: unquoted, it would vanish from the command line. The cast
    // matters where char is signed, since a byte from 0x80 up would there be negative and fail the
    // comparison.
    const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [&](char byte) {
        return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
               (byte >= '0' && byte <= '9') ||
               (shell == Shell::cmd && static_cast<unsigned char>(byte) >= firstNonAscii) ||
               safe.find(byte) != std::string_view::npos;
    });
    if (plain) {
        return std::string(word);
    }
    if (shell == Shell::cmd) {
        return cmdQuoted(word);
    }
    std::string quoted = "'";
    for (const char byte : word) {
        // Nothing can be escaped within single quotes, so an apostrophe closes them, stands
        // escaped outside, and opens them again: it's becomes 'it'\''s'.
        quoted += byte == '\'' ? std::string("'\\''") : std::string(1, byte);
    }
    return quoted + "'";
}

bool ProgramOutcome::conforms() const
{
    // With no error and no cases this is true, 0 being equal to 0.
    return error.empty() && passed() == cases.size();
}

std::size_t ProgramOutcome::passed() const
{
    return static_cast<std::size_t>(
        std::count_if(cases.begin(), cases.end(),
                      [](const CaseOutcome& outcome) { return outcome.verdict.passed; }));
}

std::string caseReport(const CaseOutcome& outcome)
{
    std::string text =
        "  caso " + outcome.trial.name + "\n    input: " + shownInputOf(outcome.trial.input) + '\n';
    if (!outcome.verdict.passed) {
        text += "    diagnosi: " + outcome.verdict.words + '\n';
    }
    // Added as it stands: the detail has to bring its own indentation and line ends, as a note may
    // follow directly.
    text += outcome.verdict.detail;
    for (const std::string& note : outcome.verdict.notes) {
        text += "    nota: " + note + '\n';
    }
    return text;
}

std::string textReport(const Session& session, const std::vector<ProgramOutcome>& programs)
{
    std::string report = "gas-verifica: " + cases(session.namedCases, "con nome");
    // The generated cases are told only when there is a seed, whatever their count says.
    if (session.seed) {
        report += ", " +
                  cases(session.generatedCases,
                        session.generatedCases == 1 ? "casuale dal seme " : "casuali dal seme ") +
                  std::to_string(*session.seed);
    }
    report += '\n';
    if (!session.note.empty()) {
        report += "nota: " + session.note + '\n';
    }
    report += '\n';
    for (const ProgramOutcome& program : programs) {
        report += verdictLine(program) + verdictDetail(program);
        report += failuresReport(session, program);
        report += '\n';
    }
    const auto conforming = static_cast<std::size_t>(
        std::count_if(programs.begin(), programs.end(),
                      [](const ProgramOutcome& program) { return program.conforms(); }));
    if (programs.size() > 1) {
        report += std::to_string(conforming) +
                  (conforming == 1 ? " programma conforme su " : " programmi conformi su ") +
                  std::to_string(programs.size()) + '\n';
    }
    return report;
}

std::string gradescopeJson(const std::vector<ProgramOutcome>& programs)
{
    nlohmann::json tests = nlohmann::json::array();
    double score = 0;
    std::string output;
    for (const ProgramOutcome& program : programs) {
        output += verdictLine(program);
        // Keeps apart the tests of different programs, which may have cases of the same name.
        const std::string prefix = programs.size() > 1 ? program.program + ": " : "";
        if (!program.error.empty()) {
            // A program that could not be tried becomes one failed test worth 1 point, with the
            // error and its detail as output, so that it still shows among the tests; its cases
            // are skipped.
            std::string explained = program.error;
            for (const std::string& line : program.detail) {
                explained += '\n' + line;
            }
            tests.push_back({{"name", prefix + "avvio"},
                             {"score", 0},
                             {"max_score", 1},
                             {"status", "failed"},
                             {"output", explained},
                             {"visibility", "visible"}});
            continue;
        }
        for (const CaseOutcome& outcome : program.cases) {
            const bool passed = outcome.verdict.passed;
            score += passed ? 1 : 0;
            tests.push_back({{"name", prefix + outcome.trial.name},
                             {"score", passed ? 1 : 0},
                             {"max_score", 1},
                             {"status", passed ? "passed" : "failed"},
                             {"output", caseReport(outcome)},
                             {"output_format", "text"},
                             {"visibility", "visible"}});
        }
    }
    const nlohmann::json results = {
        {"score", score}, {"output", output}, {"visibility", "visible"}, {"tests", tests}};
    // By default dump throws on a string that is not valid UTF-8, so every name, error and detail
    // put in above must be valid.
    return results.dump(2) + '\n';
}

std::string vplReport(const ProgramOutcome& program, GradeRange range)
{
    std::string report =
        vplBlock(vplTitle(verdictLine(program)) + vplPreformatted(verdictDetail(program)));
    for (const CaseOutcome& outcome : program.cases) {
        if (!outcome.verdict.passed) {
            report +=
                vplBlock(vplTitle("caso " + outcome.trial.name + ": " + outcome.verdict.words) +
                         vplPreformatted(caseReport(outcome)));
        }
    }
    // An error or an empty list gives 0, which also avoids dividing by zero, and so the least
    // grade. With 3 of 4 passed the share is 0.75: a range from 0 to 10 gives 7.5, one from 18 to
    // 30 gives 27.
    const double share =
        program.error.empty() && !program.cases.empty()
            ? static_cast<double>(program.passed()) / static_cast<double>(program.cases.size())
            : 0;
    return report + "Grade :=>> " + vplGrade(range.least + (range.greatest - range.least) * share) +
           '\n';
}

std::string csvReport(const std::vector<ProgramOutcome>& programs)
{
    // Quotes a field only if it holds the separator, a quote or a line end, and doubles the quotes
    // inside: a"b becomes "a""b".
    const auto field = [](std::string_view text) {
        if (text.find_first_of(";\"\r\n") == std::string_view::npos) {
            return std::string(text);
        }
        std::string quoted = "\"";
        for (const char byte : text) {
            quoted += byte == '"' ? std::string("\"\"") : std::string(1, byte);
        }
        return quoted + '"';
    };
    // The UTF-8 byte order mark, by which a spreadsheet knows the encoding. The literal is split
    // after it because a hex escape takes every hex digit that follows, and the f of "file" is
    // one.
    std::string csv = "\xEF\xBB\xBF"
                      "file;verdetto;casi superati;totale;primo caso non superato;diagnosi\r\n";
    for (const ProgramOutcome& program : programs) {
        const CaseOutcome* failure = firstFailure(program);
        // The error stands unless some case failed; then the common cause is preferred to the
        // first failure's own words. A program that conforms leaves both of the last two fields
        // empty.
        std::string diagnosis = program.error;
        if (failure != nullptr) {
            diagnosis = program.cause.words.empty() ? failure->verdict.words : program.cause.words;
        }
        csv += field(program.program) + ';' + (program.conforms() ? "conforme" : "non conforme") +
               ';' + std::to_string(program.passed()) + ';' + std::to_string(program.cases.size()) +
               ';' + field(failure != nullptr ? failure->trial.name : "") + ';' + field(diagnosis) +
               "\r\n";
    }
    return csv;
}

}  // namespace verifica
