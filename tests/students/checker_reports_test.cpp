// gas-verifica's outputs besides its report: Gradescope's JSON and the CSV; and the READMEs'
// example report, which must be what it writes.

#include "checker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <regex>
#include <string>
#include <vector>

namespace students {
namespace {

// One run judges a faulty, a conforming and a missing program. The expected numbers come from the
// faulty program's own verdict line, so adding a case to gas-verifica does not break them.
TEST_F(Checker, WritesGradescopeJsonAndAnItalianCsv)
{
    // The path is in `work` but is never created, so it need not be listed among the written
    // files.
    const std::string missing = (work / "consegna-mancante").string();
    const std::string faulty = student("last_wins");
    const Outcome run = check({"--reference", GAS_PATH, "--json", "results.json", "--csv",
                               "classe.csv", faulty, GAS_PATH, missing},
                              {"results.json", "classe.csv"});
    EXPECT_EQ(run.status, 1);
    const VerdictLine verdict = verdictOf(run.out, faulty);
    ASSERT_TRUE(verdict.found) << run.out;

    // A test per program and case, and one for the program that could not start.
    const std::string json = fileText(work / "results.json");
    // Counts occurrences, restarting one character after each hit. The cast lets the result be
    // compared with the verdict's int counts without a signed and unsigned mix.
    const auto count = [&](const std::string& what) {
        std::size_t n = 0;
        for (std::size_t at = json.find(what); at != std::string::npos;
             at = json.find(what, at + 1)) {
            ++n;
        }
        return static_cast<int>(n);
    };
    EXPECT_EQ(json.front(), '{');
    // With 20 cases of which the faulty program passes 18, there are 2 * 20 + 1 = 41 tests: 2 + 1
    // = 3 failed and 18 + 20 = 38 passed.
    EXPECT_EQ(count("\"max_score\": 1"), 2 * verdict.total + 1) << json;
    EXPECT_EQ(count("\"status\": \"failed\""), verdict.total - verdict.passed + 1);
    EXPECT_EQ(count("\"status\": \"passed\""), verdict.passed + verdict.total);
    EXPECT_EQ(count("\"name\": \"" + faulty + ": numeri-atomici-ripetuti\""), 1);
    EXPECT_EQ(count("\"name\": \"" + missing + ": avvio\""), 1);
    const std::size_t tests = json.find("\"tests\": [");
    ASSERT_NE(tests, std::string::npos);
    // Searches backwards from the list of tests, so that a score belonging to a single test cannot
    // stand in for the total.
    EXPECT_NE(json.rfind("\"score\": " + std::to_string(verdict.passed + verdict.total), tests),
              std::string::npos)
        << "no total score before the tests";

    // UTF-8 with its mark, ';' between fields, CR LF after every line: a row per program.
    const std::string csv = fileText(work / "classe.csv");
    // The mark takes three bytes, hence the 3 that the header's start and length are reckoned from
    // below.
    ASSERT_EQ(csv.rfind("\xEF\xBB\xBF", 0), 0U);
    EXPECT_EQ(csv.substr(3, csv.find('\r') - 3),
              "file;verdetto;casi superati;totale;primo caso non superato;diagnosi");
    // The header and three rows.
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 4) << csv;
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\r'), 4) << csv;
    EXPECT_EQ(csv.substr(csv.size() - 2), "\r\n");
    // The mark asserted above fills the first bytes, so no line end is at 0 and at - 1 stays in
    // range.
    for (std::size_t at = csv.find('\n'); at != std::string::npos; at = csv.find('\n', at + 1)) {
        EXPECT_EQ(csv[at - 1], '\r') << "a bare line end at byte " << at;
    }
    const std::string total = std::to_string(verdict.total);
    const std::string lastWins =
        "con più gas dello stesso numero atomico risponde l'ultimo inserito, non il primo";
    // The extra parentheses are needed: the preprocessor would take the commas inside the braces
    // as separating the macro's arguments.
    EXPECT_EQ(csvRow(csv, faulty),
              (std::vector<std::string>{faulty, "non conforme", std::to_string(verdict.passed),
                                        total, "numeri-atomici-ripetuti", lastWins}));
    EXPECT_EQ(csvRow(csv, GAS_PATH),
              (std::vector<std::string>{GAS_PATH, "conforme", total, total, "", ""}));
    const std::vector<std::string> missingRow = csvRow(csv, missing);
    // Checked before indexing, since csvRow returns an empty vector when there is no such row.
    ASSERT_EQ(missingRow.size(), 6U) << csv;
    EXPECT_EQ(missingRow[1], "non conforme");
    EXPECT_NE(missingRow[5].find("consegna-mancante"), std::string::npos) << missingRow[5];
}

// The READMEs' example report is what gas-verifica writes, and their counts what it counts.
TEST_F(Checker, TheReadmesShowItsOwnReport)
{
    // Copied into the working folder so that the program can be named ./mio-gas, exactly as in the
    // READMEs' command.
    fs::copy_file(student("missing_blank"), work / "mio-gas");
    const std::string command = "$ gas-verifica --case sessione-tipica ./mio-gas\n";
    Outcome shown =
        check({"--reference", GAS_PATH, "--case", "sessione-tipica", "./mio-gas"}, {"mio-gas"});
    // Removes the option that a sanitized build adds to the rerun lines, which the READMEs do not
    // show. The test for an empty string is essential: it would be found at 0 every time, and
    // erasing nothing would never end the loop.
    for (std::size_t at = shown.out.find(harnessRerun);
         !harnessRerun.empty() && at != std::string::npos; at = shown.out.find(harnessRerun)) {
        shown.out.erase(at, harnessRerun.size());
    }
    // A second run without --case, because the counts in the READMEs' text cover every case while
    // their example shows only one.
    const Outcome all = check({"--reference", GAS_PATH, "./mio-gas"}, {"mio-gas"});
    const VerdictLine verdict = verdictOf(all.out, "./mio-gas");
    std::smatch others;
    ASSERT_TRUE(std::regex_search(all.out, others, std::regex("con la stessa causa: ([^\n]*)\n")))
        << all.out;
    // Two commas mean three names. The matches point into all.out, which must stay unchanged until
    // here.
    const auto otherCount =
        std::count(others[1].first, others[1].second, ',') + 1;  // names, comma-separated
    const std::string counts = "non conforme (" + std::to_string(verdict.passed) +
                               " casi superati su " + std::to_string(verdict.total) + ")";
    for (const std::string readme : {"README.md", "README.it.md"}) {
        SCOPED_TRACE(readme);
        const std::string text = fileText(fs::path(GAS_SOURCES) / ".." / readme);
        const std::size_t start = text.find(command);
        ASSERT_NE(start, std::string::npos);
        // The closing fence of the code block, so the text compared is what lies between the
        // command and the fence.
        const std::size_t end = text.find("```", start);
        // The report ends with a blank line, which the READMEs leave out.
        EXPECT_EQ(text.substr(start + command.size(), end - start - command.size()) + '\n',
                  shown.out);
        // Searched from the end of the example, to find the sentence that explains it and not an
        // earlier mention.
        const std::size_t summary = text.find("`gas-verifica ./mio-gas`", end);
        ASSERT_NE(summary, std::string::npos);
        // Up to the next blank line, so the counts may stand anywhere in that paragraph.
        const std::string sentence = text.substr(summary, text.find("\n\n", summary) - summary);
        EXPECT_NE(sentence.find(counts), std::string::npos) << sentence << "\n" << counts;
        std::smatch number;
        // One pattern serves both languages: the number is followed by "others" in one README and
        // by "sotto" in the other.
        ASSERT_TRUE(std::regex_search(sentence, number, std::regex(R"((\d+) (others|sotto))")))
            << sentence;
        EXPECT_EQ(std::stol(number[1]), otherCount) << sentence;
    }
}

}  // namespace
}  // namespace students
