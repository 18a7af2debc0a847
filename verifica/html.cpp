/*
 * Turns the outcomes of a class into one HTML page: a ranking of the cases by failures, a grid of
 * hand-ins against cases, and each hand-in's text report. htmlReport fixes the column order once
 * with caseNames and gives the same list to summary and grid, so the numbered anchors of the cases
 * agree. Rows are numbered by position in the programs vector, which ties grid links to report
 * sections. failuresByCase works out the ranking on its own and can be called without building a
 * page. Text taken from the outcomes goes through html(), which decodes UTF-8 strictly and writes
 * ASCII alone.
 */
#include "html.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace verifica {

namespace {

constexpr char32_t replacement = 0xFFFD;  // what stands for a byte that is not UTF-8
constexpr std::size_t percent = 100;

// The ids and classes here are the ones written by cell, summary and grid (ok, ko, errore, caso,
// fondo, barra and so on), so a rename must be made in both places. Cells drop their padding in
// the grid because the link inside carries it, which makes the whole square clickable.
const char* const style = R"(
body { font-family: sans-serif; margin: 1.5em; color: #222; background: #fff; }
h1 { font-size: 1.5em; }
h2 { font-size: 1.2em; margin-top: 1.6em; }
table { border-collapse: collapse; }
th, td { border: 1px solid #bbb; padding: 0.2em 0.5em; }
thead th { background: #eee; vertical-align: bottom; }
tbody th { text-align: left; white-space: nowrap; font-weight: normal; }
td { white-space: nowrap; }
td.diagnosi { white-space: normal; }
.scorre { overflow-x: auto; }
#consegne tbody th { position: sticky; left: 0; background: #fff; }
#consegne th.caso { vertical-align: bottom; padding: 0.4em 0.1em; }
#consegne th.caso span { writing-mode: vertical-rl; transform: rotate(180deg); white-space: nowrap; }
#consegne td.ok, #consegne td.ko { padding: 0; text-align: center; min-width: 1.6em; }
td a { display: block; padding: 0.2em 0.3em; text-decoration: none; }
td.ok { background: #d8f0d8; }
td.ok a { color: #1d6b1d; }
td.ko { background: #f6c6c6; }
td.ko a { color: #9c1111; font-weight: bold; }
td.errore { background: #eee; color: #555; font-style: italic; }
.fondo { display: inline-block; width: 8em; height: 0.8em; background: #eee; margin-right: 0.5em; }
.barra { display: block; height: 100%; background: #c33; }
pre { background: #f6f6f6; padding: 0.6em; overflow-x: auto; }
)";

// UTF-8: a character's first byte tells its length and holds its first bits; each byte after
// it holds six more.
struct Form {
    // Two-byte forms start from 0xC2, since 0xC0 and 0xC1 could only begin overlong forms.
    unsigned char first;  // the lowest first byte of this length
    unsigned char bits;   // the first byte's bits of the character
    std::size_t length;
    char32_t least;  // the smallest character of this length (less is an overlong form)
};
// Kept in rising order of first byte: nextCharacter searches from the end and takes the first
// entry that is not above the lead byte.
constexpr std::array<Form, 3> forms{
    {{0xC2, 0x1F, 2, 0x80}, {0xE0, 0x0F, 3, 0x800}, {0xF0, 0x07, 4, 0x10000}}};
constexpr unsigned char ascii = 0x80;        // bytes below are characters alone
constexpr unsigned char beyondForms = 0xF5;  // first bytes from here start nothing
constexpr unsigned char followMask = 0xC0;
constexpr unsigned char follow = 0x80;  // a following byte's top bits, under followMask
constexpr unsigned char followBits = 0x3F;
constexpr unsigned followShift = 6;
constexpr char32_t lastCharacter = 0x10FFFF;
constexpr char32_t firstSurrogate = 0xD800;
constexpr char32_t afterSurrogates = 0xE000;
constexpr char32_t firstPrintable = 0x20;
constexpr char32_t firstControl = 0x7F;  // DEL, then the C1 controls
constexpr char32_t afterControls = 0xA0;

// The next character of UTF-8 text, or `replacement` for one byte that does not start one.
char32_t nextCharacter(std::string_view text, std::size_t& offset)
{
    // Plain char may be signed, and then bytes from 0x80 up would compare as negative numbers, so
    // every byte is read as unsigned.
    const auto byte = [&](std::size_t index) { return static_cast<unsigned char>(text[index]); };
    // Only one byte is consumed, whatever length the lead byte announced, so the bytes after it
    // are read afresh. 0xC3 followed by 'A' gives the replacement and then 'A', and no valid
    // character is swallowed.
    const auto invalid = [&] {
        ++offset;
        return replacement;
    };
    // The caller must pass an offset inside the text, as nothing checks it here.
    const unsigned char lead = byte(offset);
    if (lead < ascii) {
        ++offset;
        return lead;
    }
    // For 0xE8 the search passes over 0xF0 and stops at 0xE0, a length of 3. Following bytes met
    // alone (0x80 to 0xBF) match no entry and end at rend().
    const auto form = std::find_if(forms.rbegin(), forms.rend(),
                                   [&](const Form& candidate) { return lead >= candidate.first; });
    // The rend() test must come first, as the last one dereferences form. Bytes from 0xF5 would
    // otherwise be taken for four-byte leads, and the length test keeps a sequence cut off by the
    // end of the text from being read past it.
    if (form == forms.rend() || lead >= beyondForms || offset + form->length > text.size()) {
        return invalid();
    }
    // For the bytes 0xC3 0xA8 the lead leaves 3, then 3 shifted by six bits is 192, and the low
    // bits of 0xA8 add 40: character 232.
    char32_t code = lead & form->bits;
    for (std::size_t index = 1; index < form->length; ++index) {
        const unsigned char next = byte(offset + index);
        if ((next & followMask) != follow) {
            return invalid();
        }
        code = (code << followShift) | (next & followBits);
    }
    // Well-formed bytes can still spell a value that UTF-8 forbids: 0xE0 0x80 0x80 decodes to 0,
    // below the 0x800 its length requires, and 0xED 0xA0 0x80 decodes to the surrogate 0xD800.
    // Each byte of such a sequence ends up as its own replacement.
    if (code < form->least || code > lastCharacter ||
        (code >= firstSurrogate && code < afterSurrogates)) {
        return invalid();
    }
    offset += form->length;
    return code;
}

// Text as HTML text or attribute value, in ASCII: markup characters, controls and everything
// beyond ASCII as character references (controls, which HTML does not allow, as U+FFFD).
std::string html(std::string_view text)
{
    std::string out;
    // A lower guess only: references make the result longer than the input.
    out.reserve(text.size());
    // The loop has no step of its own because nextCharacter moves the offset forward by at least
    // one byte on every path.
    for (std::size_t offset = 0; offset < text.size();) {
        char32_t character = nextCharacter(text, offset);
        // Newline and tab stay because reports and multi-line titles need them; a carriage return
        // is replaced like the other controls.
        if ((character < firstPrintable && character != '\n' && character != '\t') ||
            (character >= firstControl && character < afterControls)) {
            character = replacement;
        }
        // Both kinds of quote are escaped, so the result fits an attribute value whichever quote
        // encloses it.
        switch (character) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            // The replacement character lands in the other branch, so it too is written as a
            // decimal reference, &#65533;.
            if (character < ascii) {
                out += static_cast<char>(character);
            } else {
                out += "&#" + std::to_string(static_cast<std::uint32_t>(character)) + ';';
            }
        }
    }
    return out;
}

// The case names of every hand-in, in the order they were tried.
std::vector<std::string> caseNames(const std::vector<ProgramOutcome>& programs)
{
    std::vector<std::string> names;
    for (const ProgramOutcome& program : programs) {
        for (const CaseOutcome& outcome : program.cases) {
            // Names are unique in the result and keep the place where they were first met:
            // hand-ins with cases x, y and then y, z give x, y, z. A name repeated within one
            // hand-in gets a single column.
            if (std::find(names.begin(), names.end(), outcome.trial.name) == names.end()) {
                names.push_back(outcome.trial.name);
            }
        }
    }
    return names;
}

// The hand-in's outcome of the case named `name`, the `column`th of the grid; null if none.
const CaseOutcome* outcomeOf(const ProgramOutcome& program, const std::string& name,
                             std::size_t column)
{
    // When the hand-in ran the same cases in the same order, its outcome sits at the column's own
    // index and no search is needed. The name is still compared, since a hand-in with fewer or
    // other cases is shifted against the grid.
    if (column < program.cases.size() && program.cases[column].trial.name == name) {
        return &program.cases[column];
    }
    const auto found =
        std::find_if(program.cases.begin(), program.cases.end(),
                     [&](const CaseOutcome& outcome) { return outcome.trial.name == name; });
    // The pointer refers into program.cases and holds only while that vector is left unchanged.
    return found == program.cases.end() ? nullptr : &*found;
}

// Zero takes the plural, as in "0 casi con nome".
std::string count(std::size_t n, std::string_view one, std::string_view many)
{
    return std::to_string(n) + ' ' + std::string(n == 1 ? one : many);
}

// One square of the grid. A null outcome gives an empty cell, which keeps the columns aligned and
// differs from a failure. The anchor goes into the link unescaped, so it must be plain markup-free
// text, as the one grid builds is.
std::string cell(const CaseOutcome* outcome, const std::string& anchor)
{
    if (outcome == nullptr) {
        return "<td></td>";
    }
    // Built as plain text with newlines and escaped once, at the end; escaping the parts earlier
    // would escape their ampersands twice.
    std::string title = outcome->trial.name;
    if (outcome->verdict.passed) {
        title += ": superato";
        for (const std::string& note : outcome->verdict.notes) {
            title += "\nnota: " + note;
        }
    } else {
        title += ": non superato\ndiagnosi: " + outcome->verdict.words;
    }
    const bool passed = outcome->verdict.passed;
    return std::string("<td class=\"") + (passed ? "ok" : "ko") + "\" title=\"" + html(title) +
           "\"><a href=\"#" + anchor + "\">" + (passed ? "&#10003;" : "&#10007;") + "</a></td>";
}

// The ranking table, with the cases nobody failed gathered in a paragraph below it. The names must
// be the caseNames of the same programs, since the links to the grid's columns are worked out from
// positions in that list.
std::string summary(const std::vector<ProgramOutcome>& programs,
                    const std::vector<std::string>& names)
{
    // The denominator of the shares: hand-ins with an error are left out of it.
    const auto ran = static_cast<std::size_t>(
        std::count_if(programs.begin(), programs.end(),
                      [](const ProgramOutcome& program) { return program.error.empty(); }));
    std::string page = "<h2 id=\"casi\">I casi, dal meno superato</h2>\n"
                       "<p>Per ogni caso, quante consegne eseguite non lo superano e la diagnosi "
                       "pi&ugrave; frequente (il puntatore mostra le altre).</p>\n"
                       "<table id=\"casi-ordinati\">\n<thead><tr><th>caso</th>"
                       "<th>consegne che non lo superano</th><th>diagnosi</th></tr></thead>\n"
                       "<tbody>\n";
    std::string passedByAll;
    for (const CaseFailures& failures : failuresByCase(programs)) {
        // failuresByCase returns the cases sorted by failures, so the grid column has to be looked
        // up again by name. Anchors count from 1, so index 0 becomes caso-1.
        const std::size_t column = static_cast<std::size_t>(
            std::find(names.begin(), names.end(), failures.name) - names.begin());
        const std::string name =
            "<a href=\"#caso-" + std::to_string(column + 1) + "\">" + html(failures.name) + "</a>";
        // Past this point at least one hand-in failed the case, so diagnoses has an entry and the
        // subtraction of 1 below cannot wrap around.
        if (failures.failed == 0) {
            passedByAll += (passedByAll.empty() ? "" : ", ") + name;
            continue;
        }
        // Whole percent rounded down: 7 failures out of 30 give 700 / 30 = 23. The exact figures
        // stand beside the bar. The test for zero avoids a division by zero.
        const std::size_t width = ran == 0 ? 0 : failures.failed * percent / ran;
        // The most frequent diagnosis on the line, all of them on hover.
        std::string all;
        for (const auto& [words, n] : failures.diagnoses) {
            all += (all.empty() ? "" : "\n") + words + " (" + std::to_string(n) + ')';
        }
        const std::size_t others = failures.diagnoses.size() - 1;
        // The list is already sorted by count, so the text up to the first newline is the leading
        // diagnosis. With no newline, find returns npos and substr keeps the whole string.
        std::string diagnoses = R"(<td class="diagnosi" title=")" + html(all) + "\">" +
                                html(all.substr(0, all.find('\n')));
        // These words are added as ready markup, after the escaping, hence the apostrophe written
        // as a reference.
        if (others > 0) {
            diagnoses += others == 1 ? " e un&#39;altra" : " e altre " + std::to_string(others);
        }
        diagnoses += "</td>";
        page += "<tr><th>" + name;
        page += R"(</th><td class="conto"><span class="fondo"><span class="barra" style="width: )";
        page += std::to_string(width) + "%\"></span></span>" + std::to_string(failures.failed) +
                " su " + std::to_string(ran) + "</td>" + diagnoses + "</tr>\n";
    }
    page += "</tbody>\n</table>\n";
    if (!passedByAll.empty()) {
        page += "<p id=\"superati-da-tutte\">Superati da tutte le consegne eseguite (0 su " +
                std::to_string(ran) + "): " + passedByAll + ".</p>\n";
    }
    return page;
}

// One row for each hand-in and one column for each name. The ids caso-N set here are the targets
// of summary's links, and the consegna-N links lead to the sections that htmlReport writes.
std::string grid(const std::vector<ProgramOutcome>& programs, const std::vector<std::string>& names)
{
    std::string page = R"(<h2 id="griglia">Le consegne, caso per caso</h2>
<p>&#10003; superato, &#10007; non superato. Il puntatore su una casella ne mostra la diagnosi;
un clic porta al resoconto della consegna.</p>
<div class="scorre">
<table id="consegne">
<thead><tr><th>consegna</th><th>superati</th>)";
    for (std::size_t column = 0; column < names.size(); ++column) {
        page += R"(<th class="caso" id="caso-)" + std::to_string(column + 1) + "\"><span>" +
                html(names[column]) + "</span></th>";
    }
    page += "</tr></thead>\n<tbody>\n";
    for (std::size_t row = 0; row < programs.size(); ++row) {
        const ProgramOutcome& program = programs[row];
        const std::string anchor = "consegna-" + std::to_string(row + 1);
        page += "<tr><th><a href=\"#" + anchor + "\">" + html(program.program) + "</a></th>";
        // A hand-in with an error gets one wide cell in place of its case cells: the first line of
        // the error is visible, the full error and its detail lines are in the title.
        if (!program.error.empty()) {
            std::string title = program.error;
            for (const std::string& line : program.detail) {
                title += "\n" + line;
            }
            page += R"(<td>non eseguita</td><td class="errore" colspan=")" +
                    std::to_string(std::max<std::size_t>(names.size(), 1)) + "\" title=\"" +
                    html(title) + "\">" + html(program.error.substr(0, program.error.find('\n'))) +
                    "</td></tr>\n";
            continue;
        }
        page += "<td>" + std::to_string(program.passed()) + " su " +
                std::to_string(program.cases.size()) + "</td>";
        // Walks the names and not the hand-in's own cases, so each such row has the same number of
        // cells in the header's order.
        for (std::size_t column = 0; column < names.size(); ++column) {
            page += cell(outcomeOf(program, names[column], column), anchor);
        }
        page += "</tr>\n";
    }
    return page + "</tbody>\n</table>\n</div>\n";
}

}  // namespace

// Failures are grouped by the verdict's key, compared exactly, while cell shows the verdict's
// words. Cases that nobody failed are returned too, with a count of 0 and no diagnoses; summary
// relies on this to list them.
std::vector<CaseFailures> failuresByCase(const std::vector<ProgramOutcome>& programs)
{
    const std::vector<std::string> names = caseNames(programs);
    std::vector<CaseFailures> cases;
    for (std::size_t column = 0; column < names.size(); ++column) {
        CaseFailures failures{names[column], 0, {}};
        for (const ProgramOutcome& program : programs) {
            const CaseOutcome* outcome = outcomeOf(program, names[column], column);
            // A hand-in without this case counts neither as a pass nor as a failure.
            if (outcome == nullptr || outcome->verdict.passed) {
                continue;
            }
            ++failures.failed;
            const std::string& key = outcome->verdict.key;
            const auto known = std::find_if(failures.diagnoses.begin(), failures.diagnoses.end(),
                                            [&](const auto& seen) { return seen.first == key; });
            if (known == failures.diagnoses.end()) {
                failures.diagnoses.emplace_back(key, 1);
            } else {
                ++known->second;
            }
        }
        // Stable, so diagnoses with equal counts stay in the order first met and the page comes
        // out the same each time: keys a, b, b, c give b 2, a 1, c 1.
        std::stable_sort(
            failures.diagnoses.begin(), failures.diagnoses.end(),
            [](const auto& left, const auto& right) { return left.second > right.second; });
        cases.push_back(std::move(failures));
    }
    // The cases enter in the order tried, and a stable sort is what keeps that order among ties.
    std::stable_sort(cases.begin(), cases.end(),
                     [](const CaseFailures& left, const CaseFailures& right) {
                         return left.failed > right.failed;
                     });
    return cases;
}

// Puts the page together in order: totals, ranking, grid, then one report section for each
// hand-in.
std::string htmlReport(const Session& session, const std::vector<ProgramOutcome>& programs)
{
    const std::vector<std::string> names = caseNames(programs);
    const auto conforming = static_cast<std::size_t>(
        std::count_if(programs.begin(), programs.end(),
                      [](const ProgramOutcome& program) { return program.conforms(); }));
    std::string tried = count(session.namedCases, "caso con nome", "casi con nome");
    // Tests whether a seed is present, not its value, so a seed of 0 is still reported; without
    // one the generated cases are not mentioned.
    if (session.seed) {
        tried += ", " + count(session.generatedCases, "caso casuale", "casi casuali") +
                 " dal seme " + std::to_string(*session.seed);
    }
    std::string page = std::string("<!DOCTYPE html>\n<html lang=\"it\">\n<head>\n"
                                   "<meta charset=\"utf-8\">\n"
                                   "<title>gas-verifica: la classe</title>\n<style>") +
                       style + "</style>\n</head>\n<body>\n<h1>gas-verifica: la classe</h1>\n" +
                       "<p>" + tried + "; " +
                       count(conforming, "consegna conforme", "consegne conformi") + " su " +
                       std::to_string(programs.size()) + ".</p>\n";
    page += summary(programs, names) + grid(programs, names);
    page += "<h2 id=\"resoconti\">I resoconti</h2>\n";
    for (std::size_t row = 0; row < programs.size(); ++row) {
        // The id must be numbered exactly as grid numbers its anchors, from 1 in the order of
        // programs.
        page += "<section id=\"consegna-" + std::to_string(row + 1) + "\">\n<h3>" +
                html(programs[row].program) + "</h3>\n<pre>" +
                html(textReport(session, {programs[row]})) +
                "</pre>\n<p><a href=\"#griglia\">torna alla griglia</a></p>\n</section>\n";
    }
    return page + "</body>\n</html>\n";
}

}  // namespace verifica
