// The hand-ins that gas-verifica's arguments name: a missing one among others, and a class folder
// as Moodle unpacks it, with the rows of its CSV and its progress line on a terminal.

#include "checker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace students {
namespace {

TEST_F(Checker, JudgesTheOthersWhenAProgramIsMissing)
{
    const std::string missing = (work / "consegna-mancante").string();
    const Outcome run = check({"--reference", GAS_PATH, missing, GAS_PATH});
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    const std::vector<std::string> lines = linesOf(run.out);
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
    void SetUp() override
    {
        Checker::SetUp();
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
    EXPECT_TRUE(std::regex_search(run.out, compiler)) << run.out;

    const std::string csv = fileText(work / csvName);
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 4) << csv;
    const std::vector<std::string> conforming = csvRow(csv, anna);
    ASSERT_EQ(conforming.size(), 6U) << csv;
    EXPECT_EQ(conforming[1], "conforme");
    EXPECT_EQ(csvRow(csv, "gas-bianchi").at(5), "manca uno spazio in \"Codice: \"") << csv;
    const std::vector<std::string> broken = csvRow(csv, "rotto.cpp");
    ASSERT_EQ(broken.size(), 6U) << csv;
    EXPECT_EQ(broken[1], "non conforme");
    EXPECT_EQ(broken[5].rfind("compilazione non riuscita: rotto.cpp:3:12: error: ", 0), 0U)
        << broken[5];
}

TEST_F(CheckerOnAClass, ShowsItsProgressOnATerminal)
{
    fs::remove(work / "classe" / "rotto.cpp");
    errorOnTerminal = true;
    const Outcome run =
        check({"--reference", GAS_PATH, "--case", "sessione-tipica", "classe"}, {"classe"});
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    expectVerdict(run.out, "gas-bianchi", false);
    // Rewritten in place, each count in turn, and cleared: no line end, ending at the start.
    for (const char* const count : {"0/2", "1/2", "2/2"}) {
        EXPECT_NE(run.err.find(std::string("\rgas-verifica: ") + count + " consegne verificate"),
                  std::string::npos)
            << count << " not in " << run.err;
    }
    EXPECT_NE(run.err.find(", ora: " + anna), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find('\n'), std::string::npos) << run.err;
    ASSERT_FALSE(run.err.empty());
    const std::size_t lastLine = run.err.rfind('\r', run.err.size() - 2);
    EXPECT_EQ(run.err.back(), '\r');
    EXPECT_EQ(run.err.find_first_not_of(' ', lastLine + 1), run.err.size() - 1) << run.err;
}

}  // namespace
}  // namespace students
