// Moodle VPL's evaluation, as its jail runs it: a fresh folder holding a submission beside the
// execution files (packaging/vpl/vpl_evaluate.sh and the static gas and gas-verifica that this
// build made), vpl_evaluate.sh then vpl_execution, each in a bare environment, as nobody when the
// tests run as root; the output read by VPL's rules.

#include "child_process.h"
#include "vpl_output.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto deadline = 120s;  // compiling and judging, on a slow and busy machine
constexpr double least = 2;      // the activity's grade range: not VPL's default, so that the
constexpr double greatest = 8;   // grade is seen to come from its variables

std::string fileText(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines) {
        text += line + '\n';
    }
    return text;
}

// The jail's account: nobody when the tests run as root, else the tests' own.
struct Jailed {
    bool switches = false;
    uid_t uid = 0;
    gid_t gid = 0;
};

Jailed jailed()
{
    Jailed account;
    if (::geteuid() == 0) {
        const passwd* const nobody = ::getpwnam("nobody");
        account.switches = true;
        account.uid = nobody != nullptr ? nobody->pw_uid : 65534;
        account.gid = nobody != nullptr ? nobody->pw_gid : 65534;
    }
    return account;
}

struct JailRun {
    int status = -1;  // -1: still running at the deadline
    std::string out;
    std::string err;
};

// A submission: its files (name, then the source file to copy or, with an empty one, text).
struct File {
    const char* name;
    const char* source;  // under the source folder
    const char* text;
};

enum class Expect { greatest, share, least };

struct Submission {
    const char* name;
    std::vector<File> files;
    bool listed;  // VPL_SUBFILES names its files; else the script finds them
    Expect grade;
    std::string title;   // a block's title begins so
    std::string phrase;  // among that block's preformatted lines

    friend void PrintTo(const Submission& s, std::ostream* os) { *os << s.name; }
};

class Jail : public ::testing::TestWithParam<Submission> {
protected:
    void SetUp() override
    {
        for (fs::path* made : {&folder, &logs}) {
            std::string pattern = (fs::temp_directory_path() / "vpl-test-XXXXXX").string();
            ASSERT_NE(::mkdtemp(pattern.data()), nullptr) << std::strerror(errno);
            *made = pattern;
        }
        fs::copy_file(fs::path(SOURCE_DIR) / "packaging/vpl/vpl_evaluate.sh",
                      folder / "vpl_evaluate.sh");
        for (const char* program : {"gas", "gas-verifica"}) {
            fs::copy_file(fs::path(STATIC_DIR) / program, folder / program);
        }
    }

    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
        fs::remove_all(logs, ignored);
    }

    // The folder and everything in it handed to the jail's account, as VPL lays it out.
    void handOver() const
    {
        fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
        const Jailed account = jailed();
        if (!account.switches) {
            return;
        }
        ASSERT_EQ(::chown(folder.c_str(), account.uid, account.gid), 0) << std::strerror(errno);
        for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
            ASSERT_EQ(::chown(entry.path().c_str(), account.uid, account.gid), 0)
                << entry.path() << ": " << std::strerror(errno);
        }
    }

    // `command` in the folder, in a bare environment (`env -i`, then PATH and VPL's variables),
    // as the jail's account.
    [[nodiscard]] JailRun run(const std::vector<std::string>& command,
                              const std::string& subfiles) const
    {
        std::vector<std::string> arguments = {"/usr/bin/env",       "-i",
                                              "PATH=/usr/bin:/bin", "VPL_GRADEMIN=2",
                                              "VPL_GRADEMAX=8",     "VPL_MAXTIME=60"};
        if (!subfiles.empty()) {
            arguments.push_back("VPL_SUBFILES=" + subfiles);
        }
        arguments.insert(arguments.end(), command.begin(), command.end());
        child_process::Command child(arguments.front(), arguments);
        child.folder = folder.string();
        child.ownGroup = true;
        const Jailed account = jailed();
        child.prepare = [account] {
            return !account.switches || (::setgroups(0, nullptr) == 0 &&
                                         ::setgid(account.gid) == 0 && ::setuid(account.uid) == 0);
        };
        const fs::path out = logs / "out";
        const fs::path err = logs / "err";
        const child_process::Fd input = child_process::openFile("/dev/null", O_RDONLY);
        const child_process::Fd output =
            child_process::openFile(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC);
        const child_process::Fd error =
            child_process::openFile(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC);
        child.streams = {input.get(), output.get(), error.get()};
        JailRun result;
        if (!input.open() || !output.open() || !error.open()) {
            ADD_FAILURE() << "open: " << std::strerror(errno);
            return result;
        }
        child_process::Child started = child_process::Child::start(child);
        if (!started.started()) {
            ADD_FAILURE() << "fork: " << std::strerror(errno);
            return result;
        }
        const std::optional<child_process::Exit> ended =
            started.waitUntil(child_process::Clock::now() + deadline);
        if (!ended) {
            started.end();
            ADD_FAILURE() << command.front() << " still ran after " << deadline.count() << " s";
        } else {
            result.status = ended->status;
        }
        result.out = fileText(out);
        result.err = fileText(err);
        return result;
    }

    fs::path folder;
    fs::path logs;  // the runs' output, where the jail's account does not reach
};

// The share of cases that gas-verifica's own CSV gives the program, and its first failed case.
struct Share {
    double passed = 0;
    std::string firstFailure;
};

std::optional<Share> shareOf(const std::string& csv)
{
    std::istringstream lines(csv);
    std::string header;
    std::string row;
    if (!std::getline(lines, header) || !std::getline(lines, row)) {
        return std::nullopt;
    }
    std::vector<std::string> fields;
    std::istringstream cells(row);
    for (std::string field; std::getline(cells, field, ';');) {
        fields.push_back(field);
    }
    if (fields.size() < 5) {
        return std::nullopt;
    }
    return Share{std::stod(fields[2]) / std::stod(fields[3]), fields[4]};
}

TEST_P(Jail, GradesAsVplShowsIt)
{
    const Submission& s = GetParam();
    std::string subfiles;
    for (const File& file : s.files) {
        std::ofstream(folder / file.name, std::ios::binary)
            << (*file.source != '\0' ? fileText(fs::path(SOURCE_DIR) / file.source) : file.text);
        subfiles += (subfiles.empty() ? "" : " ") + std::string(file.name);
    }
    handOver();
    const std::string listed = s.listed ? subfiles : "";

    const JailRun evaluate = run({"sh", "vpl_evaluate.sh"}, listed);
    ASSERT_EQ(evaluate.status, 0) << evaluate.out << evaluate.err;
    ASSERT_TRUE(fs::is_regular_file(folder / "vpl_execution"));
    struct stat made {};
    ASSERT_EQ(::stat((folder / "vpl_execution").c_str(), &made), 0) << std::strerror(errno);
    EXPECT_EQ(made.st_uid, jailed().switches ? jailed().uid : ::geteuid()) << "not the jail's";
    const JailRun execution = run({"./vpl_execution"}, listed);
    ASSERT_EQ(execution.status, 0) << execution.out << execution.err;

    const vpl_output::Evaluation evaluation = vpl_output::parse(execution.out);
    ASSERT_TRUE(evaluation.grade.has_value()) << execution.out;
    EXPECT_EQ(evaluation.gradeLines.size(), 1U) << execution.out;
    EXPECT_FALSE(evaluation.unclosedBlock) << execution.out;
    ASSERT_FALSE(evaluation.blocks.empty()) << execution.out;
    for (const vpl_output::Block& block : evaluation.blocks) {
        EXPECT_EQ(block.titles.size(), 1U) << execution.out;
        EXPECT_TRUE(block.text.empty()) << execution.out;
    }

    std::string title = s.title;
    switch (s.grade) {
    case Expect::greatest:
        EXPECT_EQ(*evaluation.grade, greatest) << execution.out;
        break;
    case Expect::least:
        EXPECT_EQ(*evaluation.grade, least) << execution.out;
        break;
    case Expect::share: {
        // gas-verifica's own count of the same program, in its CSV.
        const JailRun counted = run(
            {"./gas-verifica", "--reference", "./gas", "--csv", "classe.csv", "./consegna"}, "");
        ASSERT_EQ(counted.status, 1) << counted.out << counted.err;
        const std::optional<Share> share = shareOf(fileText(folder / "classe.csv"));
        ASSERT_TRUE(share.has_value()) << fileText(folder / "classe.csv");
        EXPECT_GT(share->passed, 0);
        EXPECT_LT(share->passed, 1);
        EXPECT_NEAR(*evaluation.grade, least + (greatest - least) * share->passed, 0.01)
            << execution.out;
        title += share->firstFailure + ":";
        break;
    }
    }
    // The block that the submission calls for, with the phrase among its lines.
    const auto sought = std::find_if(
        evaluation.blocks.begin(), evaluation.blocks.end(), [&](const vpl_output::Block& block) {
            return !block.titles.empty() && block.titles.front().rfind(title, 0) == 0;
        });
    ASSERT_NE(sought, evaluation.blocks.end()) << title << "\nno such block in\n" << execution.out;
    const std::string lines = joined(sought->preformatted);
    EXPECT_NE(lines.find(s.phrase), std::string::npos) << s.phrase << "\nnot in\n" << lines;
}

INSTANTIATE_TEST_SUITE_P(
    Submissions, Jail,
    ::testing::Values(
        Submission{"Conforming",
                   {{"main.cpp", "src/main.cpp", ""}, {"Abbinati.h", "src/Abbinati.h", ""}},
                   true,
                   Expect::greatest,
                   "./consegna: conforme (",
                   ""},
        Submission{"Faulty",
                   {{"mio gas.cpp", "tests/students/missing_blank.cpp", ""}},
                   false,
                   Expect::share,
                   "caso ",
                   "diagnosi: manca uno spazio in \"Codice: \""},
        Submission{"NotCompiling",
                   {{"mio-gas.cpp", "", "int main()\n{\n    return quanti;\n}\n"}},
                   true,
                   Expect::least,
                   "La consegna non compila",
                   "mio-gas.cpp:3:12: error: 'quanti' was not declared in this scope"},
        Submission{"NoSource",
                   {{"leggimi.txt", "", "il programma\n"}},
                   true,
                   Expect::least,
                   "La consegna non contiene file .cpp",
                   "leggimi.txt"}),
    [](const ::testing::TestParamInfo<Submission>& info) { return std::string(info.param.name); });

}  // namespace
