// What gas-verifica's end-to-end tests share: the Checker fixture, which runs it in fresh folders,
// and the readers of its report and CSV.

#ifndef CHECKER_H
#define CHECKER_H

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace students {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Longer than any run here takes; reached, gas-verifica hangs and is ended.
constexpr auto deadline = 60s;
// What a run, hangs of the program included, may take at most on a slow, busy machine.
constexpr auto quickEnough = 15s;

const char* const csvName = "verdetti.csv";

#ifdef GAS_SANITIZED
const std::string harnessRerun = " --memory 0";  // runChecker's option, in every rerun line
#else
const std::string harnessRerun;
#endif

// The student program `name`, in the students' folder.
std::string student(const std::string& name);

struct Outcome {
    int status = -1;  // the exit status; -1 when gas-verifica did not exit
    bool hung = false;
    std::string out;
    std::string err;
    Clock::duration took{};
};

std::vector<std::string> linesOf(const std::string& text);
std::vector<std::string> entries(const fs::path& folder);
std::string fileText(const fs::path& file);

// Each run in a fresh empty working folder, with a fresh empty TMPDIR: both must stay empty
// but for the files that the run was asked to write.
class Checker : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    Outcome check(const std::vector<std::string>& arguments,
                  const std::vector<std::string>& written = {},
                  const std::vector<std::string>& settings = {},
                  Clock::duration within = quickEnough);

    fs::path work;
    fs::path temporary;
    bool errorOnTerminal = false;  // gas-verifica's standard error a pseudo-terminal, else a pipe
};

// The verdict line of `program` in a report: whether it conforms, cases passed, cases run.
struct VerdictLine {
    bool found = false;
    bool conforms = false;
    int passed = 0;
    int total = 0;
};

VerdictLine verdictOf(const std::string& report, const std::string& program);

void expectVerdict(const std::string& report, const std::string& program, bool conforms);

// The CSV's fields of the row for `program`, or none.
std::vector<std::string> csvRow(const std::string& csv, const std::string& program);

}  // namespace students

#endif
