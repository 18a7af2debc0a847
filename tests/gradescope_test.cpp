// The Gradescope autograder of packaging/gradescope: run_autograder on hand-ins laid out as
// Gradescope lays them out (submission/ and results/ under its root), with the gas-verifica of
// this build first on PATH; and the READMEs, which show both scripts whole, showing them as
// they are.

#include "child_process.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Longer than compiling a hand-in and judging it take on a slow, busy machine.
constexpr auto deadline = 120s;

const fs::path scripts = fs::path(SOURCE_DIR) / "packaging" / "gradescope";

std::string fileText(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const fs::path& file, const std::string& text)
{
    std::ofstream(file, std::ios::binary) << text;
}

// The fenced code blocks of a Markdown text, each without its fences.
std::vector<std::string> codeBlocks(const std::string& markdown)
{
    std::vector<std::string> blocks;
    std::string block;
    bool inside = false;
    std::size_t start = 0;
    while (start < markdown.size()) {
        std::size_t end = markdown.find('\n', start);
        end = end == std::string::npos ? markdown.size() : end + 1;
        const std::string line = markdown.substr(start, end - start);
        if (line.rfind("```", 0) == 0) {
            if (inside) {
                blocks.push_back(block);
                block.clear();
            }
            inside = !inside;
        } else if (inside) {
            block += line;
        }
        start = end;
    }
    return blocks;
}

TEST(GradescopeReadme, ShowsEachScriptWhole)
{
    for (const char* readme : {"README.md", "README.it.md"}) {
        const std::vector<std::string> blocks = codeBlocks(fileText(fs::path(SOURCE_DIR) / readme));
        for (const char* script : {"setup.sh", "run_autograder"}) {
            const std::string text = fileText(scripts / script);
            ASSERT_FALSE(text.empty()) << script;
            EXPECT_EQ(std::count(blocks.begin(), blocks.end(), text), 1)
                << readme << " does not show packaging/gradescope/" << script
                << " once, as it is:\n"
                << text;
        }
    }
}

struct AutograderRun {
    int status = -1;  // -1: it did not exit before the deadline
    std::string log;  // what it printed, for the teacher
};

// A folder `folder` holding a gas-verifica that runs this build's with `options` first.
std::string verificaWith(const fs::path& folder, const std::string& options)
{
    fs::create_directory(folder);
    writeFile(folder / "gas-verifica",
              "#!/bin/sh\nexec '" VERIFICA_DIR "/gas-verifica' " + options + " \"$@\"\n");
    fs::permissions(folder / "gas-verifica", fs::perms::owner_all);
    return folder.string();
}

// run_autograder with AUTOGRADER=root, and the gas-verifica in `verifica` first on PATH.
AutograderRun runAutograder(const fs::path& root, const std::string& verifica)
{
    const fs::path log = root / "log";
    const std::string program = (scripts / "run_autograder").string();
    const char* const inherited = std::getenv("PATH");
    const std::string path = verifica + ":" + (inherited != nullptr ? inherited : "/usr/bin:/bin");
    child_process::Command command(program, {program});
    command.settings = {"AUTOGRADER=" + root.string(), "PATH=" + path};
    command.ownGroup = true;
    const child_process::Fd input = child_process::openFile("/dev/null", O_RDONLY);
    const child_process::Fd output =
        child_process::openFile(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC);
    command.streams = {input.get(), output.get(), output.get()};
    AutograderRun run;
    if (!input.open() || !output.open()) {
        ADD_FAILURE() << "open: " << std::strerror(errno);
        return run;
    }
    child_process::Child autograder = child_process::Child::start(command);
    if (!autograder.started()) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        return run;
    }
    const std::optional<child_process::Exit> ended =
        autograder.waitUntil(child_process::Clock::now() + deadline);
    if (!ended) {
        autograder.end();
        ADD_FAILURE() << "run_autograder still ran after " << deadline.count() << " s";
    } else {
        run.status = ended->status;
    }
    run.log = fileText(log);
    return run;
}

// A hand-in: its files (name, then the source file to copy or, with an empty one, text).
struct File {
    const char* name;
    const char* source;  // under the source folder
    const char* text;
};

enum class Passed { every, some, none };

struct HandIn {
    const char* name;
    std::vector<File> files;
    Passed passed;  // of its tests
    bool compiles;
    std::string phrase;  // in a failed test's output: the diagnosis, or the compiler's error

    friend void PrintTo(const HandIn& h, std::ostream* os) { *os << h.name; }
};

class Autograder : public ::testing::TestWithParam<HandIn> {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "gradescope-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr) << std::strerror(errno);
        root = pattern;
        fs::create_directory(root / "submission");
    }

    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    fs::path root;
};

TEST_P(Autograder, WritesGradescopesResults)
{
    const HandIn& h = GetParam();
    for (const File& file : h.files) {
        writeFile(root / "submission" / file.name,
                  *file.source != '\0' ? fileText(fs::path(SOURCE_DIR) / file.source) : file.text);
    }
#ifdef GAS_SANITIZED
    // The reference is built with sanitizers, which need more address space than the cap.
    const std::string verifica = verificaWith(root / "bin", "--memory 0");
#else
    const std::string verifica = VERIFICA_DIR;
#endif
    const AutograderRun run = runAutograder(root, verifica);
    ASSERT_EQ(run.status, 0) << run.log;

    const std::string text = fileText(root / "results" / "results.json");
    nlohmann::json results;
    ASSERT_NO_THROW(results = nlohmann::json::parse(text)) << text;
    ASSERT_TRUE(results.is_object()) << text;
    ASSERT_TRUE(results.contains("tests") && results["tests"].is_array()) << text;
    const nlohmann::json& tests = results["tests"];
    ASSERT_FALSE(tests.empty());

    int passed = 0;
    double score = 0;
    std::string failures;
    for (const nlohmann::json& test : tests) {
        for (const char* field : {"name", "status", "output"}) {
            ASSERT_TRUE(test.contains(field) && test[field].is_string()) << field << ": " << test;
        }
        for (const char* field : {"score", "max_score"}) {
            ASSERT_TRUE(test.contains(field) && test[field].is_number()) << field << ": " << test;
        }
        const std::string status = test["status"];
        ASSERT_TRUE(status == "passed" || status == "failed") << test;
        EXPECT_EQ(test["score"].get<double>(),
                  status == "passed" ? test["max_score"].get<double>() : 0)
            << test;
        passed += status == "passed" ? 1 : 0;
        score += test["score"].get<double>();
        if (status == "failed") {
            failures += test["output"].get<std::string>();
        }
    }
    ASSERT_TRUE(results.contains("score") && results["score"].is_number()) << text;
    EXPECT_EQ(results["score"].get<double>(), score);

    if (!h.compiles) {
        ASSERT_EQ(tests.size(), 1U) << text;
        EXPECT_EQ(tests[0]["name"], "compilazione");
    } else {
        EXPECT_GT(tests.size(), 1U) << "a test for each case";
    }
    switch (h.passed) {
    case Passed::every:
        EXPECT_EQ(passed, static_cast<int>(tests.size())) << text;
        break;
    case Passed::some:
        EXPECT_GT(passed, 0) << text;
        EXPECT_LT(passed, static_cast<int>(tests.size())) << text;
        break;
    case Passed::none:
        EXPECT_EQ(passed, 0) << text;
        break;
    }
    EXPECT_NE(failures.find(h.phrase), std::string::npos) << h.phrase << "\nnot in\n" << failures;
    // What it built, it removed; the hand-in itself is left as it was handed in.
    EXPECT_EQ(std::distance(fs::directory_iterator(root / "submission"), fs::directory_iterator()),
              static_cast<std::ptrdiff_t>(h.files.size()));
}

// A gas-verifica that judges nothing (its reference cannot run) is the autograder's failure,
// not a score for the student.
TEST_F(Autograder, FailsWhenNothingIsJudged)
{
    writeFile(root / "submission" / "main.cpp", fileText(fs::path(SOURCE_DIR) / "src/main.cpp"));
    writeFile(root / "submission" / "Abbinati.h",
              fileText(fs::path(SOURCE_DIR) / "src/Abbinati.h"));
    const std::string broken = verificaWith(root / "broken", "--reference /nonexistent/gas");
    const AutograderRun run = runAutograder(root, broken);
    EXPECT_GT(run.status, 0) << run.log;
    EXPECT_NE(run.log.find("riferimento"), std::string::npos) << run.log;
    EXPECT_FALSE(fs::exists(root / "results" / "results.json"));
}

// Run as root, as on Gradescope, the program is built in a folder that only root may enter,
// and conforms only if gas-verifica runs its own copy as nobody.
INSTANTIATE_TEST_SUITE_P(
    HandIns, Autograder,
    ::testing::Values(HandIn{"Conforming",
                             {{"main.cpp", "src/main.cpp", ""},
                              {"Abbinati.h", "src/Abbinati.h", ""}},
                             Passed::every,
                             true,
                             ""},
                      HandIn{"Faulty",
                             {{"mio gas.cpp", "tests/students/missing_blank.cpp", ""}},
                             Passed::some,
                             true,
                             "diagnosi: manca uno spazio in \"Codice: \""},
                      HandIn{"NotCompiling",
                             {{"mio-gas.cpp", "", "int main()\n{\n    return quanti;\n}\n"}},
                             Passed::none,
                             false,
                             "mio-gas.cpp:3:12: error: 'quanti' was not declared in this scope"}),
    [](const ::testing::TestParamInfo<HandIn>& info) { return std::string(info.param.name); });

}  // namespace
