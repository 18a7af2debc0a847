// The class's page on made-up outcomes: the cases most failed first, the grid's cells, and
// nothing that a program wrote, or its name, turning into markup.

#include "html.h"
#include "judge.h"
#include "report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace verifica;

// The tests refer to these by index, while the page numbers them from 1: cases[1] is "due" and its
// anchor is #caso-2. Their number and order are built into the expected texts ("su 4", colspan 4,
// "4 casi con nome"), so a case added or moved here changes those too.
const std::vector<Case> cases = {
    {"uno", "0\n0\n"}, {"due", "1\n2 Elio\n2\n0\n"}, {"tre", "0\n5\n0\n"}, {"quattro", "-1\n"}};

// A verdict filled in by hand, so these tests depend on how the page shows a verdict and not on
// how judge reaches one. The notes come out in the cell's title, after "nota: ".
CaseOutcome passed(const Case& trial, std::vector<std::string> notes = {})
{
    CaseOutcome outcome{trial, {}};
    outcome.verdict.passed = true;
    outcome.verdict.notes = std::move(notes);
    return outcome;
}

// verdict.passed is left as Verdict starts it. The words carry the extra text and the key does
// not: dario's crash reads "si interrompe (crash) (SIGSEGV)" in his own cell but is counted under
// the bare description.
CaseOutcome failed(const Case& trial, Diagnosis diagnosis, const std::string& more = "")
{
    CaseOutcome outcome{trial, {}};
    outcome.verdict.diagnosis = diagnosis;
    outcome.verdict.words = std::string(describe(diagnosis)) + more;
    outcome.verdict.key = describe(diagnosis);
    return outcome;
}

// error and detail stay empty, which is how a hand-in that ran differs here from one that did not.
ProgramOutcome program(std::string name, std::vector<CaseOutcome> outcomes)
{
    ProgramOutcome outcome;
    outcome.program = std::move(name);
    outcome.cases = std::move(outcomes);
    return outcome;
}

// Four hand-ins that ran, one that did not: "due" fails three times, "uno" and "tre" once each.
std::vector<ProgramOutcome> someClass()
{
    // An error and no cases: this hand-in is listed on the page but left out of the "su 4" counts.
    ProgramOutcome missing;
    missing.program = "ettore";
    missing.error = "file non trovato";
    // The order gives the section numbers that the tests look for: anna is consegna-1, bruno
    // consegna-2, carla consegna-3, dario consegna-4 and ettore consegna-5.
    return {program("anna", {passed(cases[0]), passed(cases[1], {"fine riga di Windows (CR LF)"}),
                             passed(cases[2]), passed(cases[3])}),
            program("bruno", {passed(cases[0]), failed(cases[1], Diagnosis::missingBlank),
                              failed(cases[2], Diagnosis::lastWins), passed(cases[3])}),
            program("carla", {passed(cases[0]), failed(cases[1], Diagnosis::missingBlank),
                              passed(cases[2]), passed(cases[3])}),
            program("dario", {failed(cases[0], Diagnosis::stopsEarly),
                              failed(cases[1], Diagnosis::crash, " (SIGSEGV)"), passed(cases[2]),
                              passed(cases[3])}),
            missing};
}

// Reads cases.size() while the globals are being initialised, which follows their order in the
// file, so it has to stay below cases. The 4 becomes "4 casi con nome"; there are no generated
// cases and no seed.
const Session session{cases.size(), 0, std::nullopt, ""};

// The page's part from `from` up to the next `to`.
std::string between(const std::string& page, const std::string& from, const std::string& to)
{
    // The result begins with `from` itself and stops just before `to`. The search for `to` starts
    // at the same place, so `to` must not occur inside `from`. When `to` is missing, the count
    // becomes huge and substr returns the rest of the page.
    const std::size_t start = page.find(from);
    if (start == std::string::npos) {
        // ADD_FAILURE records the failure and goes on; an ASSERT would not compile in a function
        // that returns a value. The caller then works on an empty string.
        ADD_FAILURE() << from << " not in the page";
        return "";
    }
    return page.substr(start, page.find(to, start) - start);
}

// "due" fails for bruno, carla and dario, "uno" for dario, "tre" for bruno. The order is checked
// first on failuresByCase, then in the HTML, so a failure tells whether the sorting or the page is
// at fault.
TEST(Html, CasesMostFailedFirstTiesInTheirOrder)
{
    const std::vector<CaseFailures> sorted = failuresByCase(someClass());
    std::vector<std::pair<std::string, std::size_t>> order;
    order.reserve(sorted.size());
    for (const CaseFailures& c : sorted) {
        order.emplace_back(c.name, c.failed);
    }
    EXPECT_EQ(order, (std::vector<std::pair<std::string, std::size_t>>{
                         {"due", 3}, {"uno", 1}, {"tre", 1}, {"quattro", 0}}));
    // The comparison above does not stop the test when it fails, so this one must, before
    // sorted[0] is read.
    ASSERT_FALSE(sorted.empty());
    // The commonest diagnosis comes first: the missing blank of bruno and carla, then dario's
    // crash.
    EXPECT_EQ(sorted[0].diagnoses, (std::vector<std::pair<std::string, std::size_t>>{
                                       {std::string(describe(Diagnosis::missingBlank)), 2},
                                       {std::string(describe(Diagnosis::crash)), 1}}));

    // The page lists them so, each with its count among the hand-ins that ran.
    const std::string page = htmlReport(session, someClass());
    const std::string table = between(page, "<table id=\"casi-ordinati\">", "</table>");
    // The groups are the case's number, its name, the bar's percentage, the failures and the
    // hand-ins that ran. A row of another shape is skipped without a word, and then shows up as an
    // entry missing from `shown`.
    const std::regex row(
        R"re(<tr><th><a href="#caso-(\d)">(\w+)</a></th><td class="conto">)re"
        R"re(<span class="fondo"><span class="barra" style="width: (\d+)%"></span></span>)re"
        R"re((\d) su (\d)</td>)re");
    std::vector<std::string> shown;
    for (auto match = std::sregex_iterator(table.begin(), table.end(), row);
         match != std::sregex_iterator(); ++match) {
        shown.push_back((*match)[2].str() + " #" + (*match)[1].str() + ": " + (*match)[4].str() +
                        "/" + (*match)[5].str() + " " + (*match)[3].str() + "%");
    }
    // 3 failures among 4 hand-ins give 75%, 1 gives 25%. ettore would make the 4 a 5 if he were
    // counted, and "quattro", with no failures, has no row here.
    EXPECT_EQ(shown,
              (std::vector<std::string>{"due #2: 3/4 75%", "uno #1: 1/4 25%", "tre #3: 1/4 25%"}))
        << table;
    // The title lists both diagnoses with their counts, one to a line; the cell's text gives the
    // first and says that there is one more.
    EXPECT_NE(
        table.find("<td class=\"diagnosi\" title=\"manca uno spazio (2)\nsi interrompe (crash) "
                   "(1)\">manca uno spazio (2) e un&#39;altra</td>"),
        std::string::npos)
        << table;
    // What every hand-in passes goes on one line after them.
    EXPECT_NE(page.find("</table>\n<p id=\"superati-da-tutte\">Superati da tutte le consegne "
                        "eseguite (0 su 4): <a href=\"#caso-4\">quattro</a>.</p>"),
              std::string::npos);
}

TEST(Html, EachCellPassedOrFailedWithItsDiagnosisAndTheReportAClickAway)
{
    // A title runs to the next double quote, which works because quotes inside it are written as
    // &quot;. Titles may span lines: the negated class matches line ends too.
    const std::string page = htmlReport(session, someClass());
    const std::regex cell(R"re(<td class="(ok|ko)" title="([^"]*)"><a href="#([^"]*)">)re");
    // Gives a hand-in's cells as "ok|ko, link target, title". Its row is found by the name
    // followed by the end of a link and of a header cell, and it must be in the page, or between
    // reports a failure.
    const auto cells = [&](const std::string& who) {
        const std::string row = between(page, "\">" + who + "</a></th>", "</tr>");
        std::vector<std::string> found;
        for (auto match = std::sregex_iterator(row.begin(), row.end(), cell);
             match != std::sregex_iterator(); ++match) {
            found.push_back((*match)[1].str() + " " + (*match)[3].str() + " " + (*match)[2].str());
        }
        return found;
    };
    EXPECT_EQ(cells("anna"),
              (std::vector<std::string>{
                  "ok consegna-1 uno: superato",
                  "ok consegna-1 due: superato\nnota: fine riga di Windows (CR LF)",
                  "ok consegna-1 tre: superato", "ok consegna-1 quattro: superato"}));
    EXPECT_EQ(cells("dario"),
              (std::vector<std::string>{
                  "ko consegna-4 uno: non superato\ndiagnosi: l&#39;output si "
                  "ferma prima del previsto",
                  "ko consegna-4 due: non superato\ndiagnosi: si interrompe "
                  "(crash) (SIGSEGV)",
                  "ok consegna-4 tre: superato", "ok consegna-4 quattro: superato"}));

    // A hand-in that did not run: one cell across the cases, with the reason.
    EXPECT_EQ(cells("ettore"), std::vector<std::string>{});
    // The pattern in cells takes the classes ok and ko, so this "errore" cell gave an empty list
    // there and is looked for by itself.
    EXPECT_NE(between(page, "\">ettore</a></th>", "</tr>")
                  .find("<td class=\"errore\" colspan=\"4\" title=\"file non trovato\">"),
              std::string::npos)
        << page;

    // Each row's link leads to its text report.
    const std::string report = between(page, "<section id=\"consegna-2\">", "</section>");
    // bruno passes "uno" and "quattro", so his report opens with "due". The input is escaped
    // twice: its line ends become \n as text, then its quotes become &quot; for HTML.
    EXPECT_NE(
        report.find("<pre>gas-verifica: 4 casi con nome\n\nbruno: non conforme (2 casi "
                    "superati su 4)\n\n  caso due\n    input: &quot;1\\n2 Elio\\n2\\n0\\n&quot;\n"
                    "    diagnosi: manca uno spazio\n    per ripetere: gas-verifica --case "
                    "due bruno\n"),
        std::string::npos)
        << report;
    EXPECT_NE(page.find("<section id=\"consegna-5\">\n<h3>ettore</h3>"), std::string::npos);
}

TEST(Html, WhatAProgramWroteNeverBecomesMarkup)
{
    // The name holds the five characters that HTML gives a meaning to: both angle brackets, the
    // ampersand and both kinds of quote.
    ProgramOutcome shouting = program(
        "<b>\"x\" & 'y'</b>",
        {failed(cases[0], Diagnosis::differentText, "\n    output: \"<script>alert(1)</script>\""),
         passed(cases[1]), passed(cases[2]), passed(cases[3])});
    ProgramOutcome broken;
    broken.program = "consegne/rossi";
    // The error has a second line and characters outside ASCII. The cell's text must stop after
    // the first line, while its title holds the whole error and then the detail.
    broken.error = "errore di compilazione: main.cpp:1:10: fatal error: <iostreem>: \xE2\x80\x98"
                   "main\xE2\x80\x99 perch\xC3\xA9\n    2 | }";
    broken.detail = {"main.cpp:1:10: nota: <x>"};
    const std::string page = htmlReport(session, {shouting, broken});

    std::string lower = page;
    // tolower is defined for the values of unsigned char and EOF, hence the parameter's type: a
    // plain char may be negative.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    EXPECT_EQ(lower.find("<script"), std::string::npos);
    // The text must still be there in escaped form; a page that dropped it would pass the check
    // above.
    EXPECT_NE(page.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos) << page;
    EXPECT_NE(page.find("<h3>&lt;b&gt;&quot;x&quot; &amp; &#39;y&#39;&lt;/b&gt;</h3>"),
              std::string::npos);
    EXPECT_NE(page.find("title=\"errore di compilazione: main.cpp:1:10: fatal error: "
                        "&lt;iostreem&gt;: &#8216;main&#8217; perch&#233;\n    2 | }\n"
                        "main.cpp:1:10: nota: &lt;x&gt;\">errore di "
                        "compilazione: main.cpp:1:10: fatal error: &lt;iostreem&gt;: &#8216;"
                        "main&#8217; perch&#233;</td>"),
              std::string::npos)
        << page;

    // Self-contained, plain ASCII; every link within the page.
    EXPECT_TRUE(std::all_of(page.begin(), page.end(),
                            [](char c) { return c == '\n' || (c >= ' ' && c <= '~'); }));
    EXPECT_NE(page.find("<html lang=\"it\">"), std::string::npos);
    // Sought in the lower-cased copy, so capitals do not hide them. "//" covers a link with a
    // scheme as well as one without.
    for (const char* outside : {"src=", "url(", "@import", "<link", "//"}) {
        EXPECT_EQ(lower.find(outside), std::string::npos) << outside;
    }
    // Each target must start with # and name an id that the page really has.
    const std::regex link(R"re(href="([^"]*)")re");
    int links = 0;
    for (auto match = std::sregex_iterator(page.begin(), page.end(), link);
         match != std::sregex_iterator(); ++match, ++links) {
        const std::string target = (*match)[1].str();
        ASSERT_EQ(target.front(), '#');
        EXPECT_NE(page.find("id=\"" + target.substr(1) + "\""), std::string::npos) << target;
    }
    // Without this, a page with no links would pass, as the loop would have nothing to check.
    EXPECT_GT(links, 4);
}

// `name` is the program's name as raw bytes, `shown` the same name as the page must write it, and
// `what` labels the row when it fails.
struct Escape {
    const char* what;
    std::string name;
    std::string shown;
};

// Valid UTF-8 becomes its code point: C3 B2 gives 242. In a malformed sequence, every byte gives
// its own 65533: two for the overlong slash, three for the surrogate. The C1 control is well
// formed, so its two bytes give one. A tab stays as it is.
TEST(Html, NamesInAnyEncodingAreShownAsCharacterReferences)
{
    const std::vector<Escape> table = {
        {"two-byte UTF-8", "Nicol\xC3\xB2", "Nicol&#242;"},
        {"four-byte UTF-8", "a\xF0\x9F\x98\x80", "a&#128512;"},
        {"a Latin-1 byte", "Nicol\xF2.exe", "Nicol&#65533;.exe"},
        {"an overlong slash", "a\xC0\xAF", "a&#65533;&#65533;"},
        {"a surrogate", "\xED\xA0\x80", "&#65533;&#65533;&#65533;"},
        {"cut short at the end", "x\xE2\x80", "x&#65533;&#65533;"},
        {"controls, which HTML forbids", std::string("a\x01\rb\x7F", 5),
         "a&#65533;&#65533;b&#65533;"},
        {"a C1 control", "\xC2\x85", "&#65533;"},
        {"a tab", "a\tb", "a\tb"},
    };
    for (const Escape& c : table) {
        const std::string page = htmlReport(session, {program(c.name, {passed(cases[0])})});
        EXPECT_NE(page.find("<h3>" + c.shown + "</h3>"), std::string::npos) << c.what;
    }
}

TEST(Html, GeneratedCasesAndHandInsOfDifferentCasesStillLineUp)
{
    // A hand-in whose cases come in another order, and one that lacks a case: each cell stays
    // under its own case's column, the missing one empty.
    const std::vector<ProgramOutcome> programs = {
        program("anna", {passed(cases[0]), failed(cases[1], Diagnosis::missingBlank)}),
        program("bruno", {failed(cases[1], Diagnosis::lastWins), passed(cases[0])}),
        program("carla", {failed(cases[1], Diagnosis::stopsEarly)})};
    // One named case and one generated from seed 42, to get both singulars in the heading. All
    // three hand-ins fail "due", hence 0 of 3.
    const Session seeded{1, 1, 42, "--seed 42"};
    const std::string page = htmlReport(seeded, programs);
    EXPECT_NE(page.find("<p>1 caso con nome, 1 caso casuale dal seme 42; 0 consegne conformi su "
                        "3.</p>"),
              std::string::npos)
        << page;
    // The group is optional, so a cell without a verdict matches too and becomes "-". The title is
    // cut at its first line end, which leaves the diagnosis out.
    const std::regex cell(R"re(<td( class="(ok|ko)" title="([^"\n]*))?)re");
    const auto cells = [&](const std::string& who) {
        const std::string row = between(page, "\">" + who + "</a></th>", "</tr>");
        std::vector<std::string> found;
        for (auto match = std::sregex_iterator(row.begin(), row.end(), cell);
             match != std::sregex_iterator(); ++match) {
            found.push_back((*match)[1].matched ? (*match)[3].str() : "-");
        }
        return found;
    };
    // The first cell of each row is its count of passed cases.
    EXPECT_EQ(cells("bruno"),
              (std::vector<std::string>{"-", "uno: superato", "due: non superato"}));
    // The first "-" is the count and the second the empty cell under "uno": carla's single outcome
    // stays in the second column.
    EXPECT_EQ(cells("carla"), (std::vector<std::string>{"-", "-", "due: non superato"}));
}

}  // namespace
