// How gas-verifica runs the programs and picks their cases: against its reference, through a
// launcher, and on generated cases (--random, --seed), shrunk or shown as generated.

#include "checker.h"
#include "leftovers.h"

#include "cases.h"
#include "judge.h"
#include "model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace students {
namespace {

TEST_F(Checker, RefusesAFaultyReferenceNamingTheCase)
{
    const Outcome run = check({"--reference", student("missing_blank"), GAS_PATH});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("non supera il caso sessione-tipica"), std::string::npos) << run.err;
}

// A hand-in that leaves an orphan in a session of its own, with no descriptor and an empty
// environment, and knocks at a server on the loopback, still conforms: nothing of it outlives
// gas-verifica, and it reaches nobody. Its name tells it the port.
TEST_F(Checker, LeavesNothingOfAHandInAndKeepsItOffTheNetwork)
{
    const leftovers::LoopbackServer server;
    ASSERT_NE(server.port(), 0);
    const std::string name = "escapes_and_calls-" + std::to_string(server.port());
    fs::copy_file(student("escapes_and_calls"), work / name);

    const Outcome run = check({"--reference", GAS_PATH, "--case", "sessione-tipica", "--case",
                               "zero-gas", (work / name).string()},
                              {name});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    expectVerdict(run.out, (work / name).string(), true);
    EXPECT_FALSE(server.knocked());
    EXPECT_EQ(leftovers::sleepersOf("3599.5"), 0) << "its sleeper still runs";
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
    if (harnessRerun.empty()) {
        rerunOptions.insert(rerunOptions.end(), {"--memory", "512"});
        memoryRerun = " --memory 512";
    }
    const Launched launches[] = {
        {GAS_PATH, {}, 1, "il programma non si avvia: non avviato: "},
        {GAS_PATH, {"--launcher", "/bin/sh -e"}, 0, "conforme (1 caso superato su 1)"},
        {student("missing_blank"), rerunOptions, 1,
         "per ripetere: gas-verifica --timeout 2.5" + memoryRerun +
             " --launcher '/bin/sh -e' --case sessione-tipica " + script.string() + '\n'},
    };
    for (const Launched& launched : launches) {
        fs::copy_file(launched.program, copy, fs::copy_options::overwrite_existing);
        std::ofstream(script) << "exec " << copy.string() << '\n';
        fs::permissions(script, fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
        std::vector<std::string> arguments{"--reference", GAS_PATH, "--case", "sessione-tipica"};
        arguments.insert(arguments.end(), launched.options.begin(), launched.options.end());
        arguments.push_back(script.string());
        const Outcome run = check(arguments, {scriptName, copyName});
        EXPECT_EQ(run.status, launched.status) << run.out << run.err;
        EXPECT_NE(run.out.find(launched.phrase), std::string::npos) << run.out << run.err;
    }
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
    const std::string generated = verifica::generatedCases(5, 1).front().input;
    EXPECT_EQ(run.out.find("input: \"" + verifica::escaped(generated) + "\""), std::string::npos)
        << "not shrunk:\n"
        << run.out;
}

TEST_F(Checker, ReportsGeneratedCasesAlikeForTheSameSeed)
{
    // A program that fails generated cases, so that their shrinking is part of the report.
    const std::string program = student("whole_line_name");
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
    EXPECT_EQ(first.out, second.out);
}

// A generated case that no smaller input fails is shown as it was generated.
TEST_F(Checker, ShowsAFailureThatCannotShrinkAsGenerated)
{
    const std::uint64_t seed = 31;
    const std::string input = verifica::generatedCases(seed, 1).front().input;
    ASSERT_EQ(input.substr(input.size() - 3), "\n0\n") << "a dialogue that reads it all";
    const Outcome run =
        check({"--reference", GAS_PATH, "--random", "1", "--seed", std::to_string(seed), "--case",
               "casuale-1", "--launcher", "env GAS_FAIL_AT=" + std::to_string(input.size()),
               student("fails_at_one_size")});
    EXPECT_EQ(run.status, 1);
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
    ASSERT_TRUE(std::any_of(generated.begin(), generated.end(), [](const verifica::Case& c) {
        const verifica::Expected expected = verifica::expect(c.input);
        return std::any_of(expected.segments.begin(), expected.segments.end(),
                           [](const verifica::Segment& segment) {
                               // the name and its line end
                               return segment.piece == verifica::Piece::found && segment.size > 301;
                           });
    })) << "no name past 300 bytes shown";
    const std::string program = student("truncates_long_names");
    const Outcome run = check({"--reference", GAS_PATH, "--random", std::to_string(count), "--seed",
                               std::to_string(seed), program});
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    expectVerdict(run.out, program, false);
    EXPECT_NE(run.out.find("  caso casuale-"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("diagnosi: scrive il nome trovato troncato ai primi 300 byte, su "),
              std::string::npos)
        << run.out;
}

}  // namespace
}  // namespace students
