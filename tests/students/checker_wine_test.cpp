// Windows programs built with MinGW-w64 and judged by gas-verifica under wine, in the wine prefix
// that it makes and keeps; skipped without the cross compiler and wine.

#include "checker.h"

#include "child_process.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <grp.h>
#include <pwd.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace students {
namespace {

#ifdef WINDOWS_DIR
// The part of a report about `program`: from its verdict line to the next line that starts with
// `others`, where the next program's verdict is.
std::string reportOf(const std::string& report, const std::string& program,
                     const std::string& others)
{
    const std::size_t begin = report.find('\n' + program + ": ");
    if (begin == std::string::npos) {
        return {};
    }
    return report.substr(begin, report.find('\n' + others, begin + 1) - begin);
}

// The account that gas-verifica runs programs as: nobody when it runs as root.
std::string programsAccount()
{
    const passwd* const entry = ::geteuid() == 0 ? ::getpwnam("nobody") : ::getpwuid(::geteuid());
    return entry != nullptr ? entry->pw_name : "";
}

// Ends the wine server that gas-verifica kept for the prefix, as the account that owns it.
void stopWineServer(const std::string& prefix)
{
    child_process::Command command(WINESERVER_PATH, {WINESERVER_PATH, "-k"});
    command.settings = {"WINEPREFIX=" + prefix};
    command.unset = {"TMPDIR"};
    const passwd* const nobody = ::geteuid() == 0 ? ::getpwnam("nobody") : nullptr;
    if (nobody != nullptr) {
        const uid_t uid = nobody->pw_uid;
        const gid_t gid = nobody->pw_gid;
        command.prepare = [uid, gid] {
            return ::setgroups(0, nullptr) == 0 && ::setgid(gid) == 0 && ::setuid(uid) == 0;
        };
    }
    child_process::Child::start(command).wait();
}

// Windows programs, built with MinGW-w64, judged under wine: in a prefix that gas-verifica makes
// in its own cache before any timed run (so that no first run times out), keeps, and finds again.
class CheckerUnderWine : public Checker {
protected:
    static constexpr auto prefixMade = 45s;  // a new prefix, then the runs, on a busy machine

    void SetUp() override
    {
        Checker::SetUp();
        for (fs::path* folder : {&cache, &home}) {
            std::string pattern = (fs::temp_directory_path() / "checker-wine-XXXXXX").string();
            ASSERT_NE(::mkdtemp(pattern.data()), nullptr) << std::strerror(errno);
            *folder = pattern;
            fs::permissions(*folder, fs::perms::owner_all | fs::perms::group_read |
                                         fs::perms::group_exec | fs::perms::others_read |
                                         fs::perms::others_exec);
        }
        settings = {"GAS_VERIFICA_CACHE=" + cache.string(), "HOME=" + home.string()};
    }

    void TearDown() override
    {
        stopWineServer((cache / ("wine-" + programsAccount())).string());
        std::error_code ignored;
        fs::remove_all(cache, ignored);
        fs::remove_all(home, ignored);
        Checker::TearDown();
    }

    const std::string folder = std::string(WINDOWS_DIR) + "/";
    fs::path cache;
    fs::path home;  // where no ~/.wine may appear
    std::vector<std::string> settings;
};

TEST_F(CheckerUnderWine, JudgesWindowsPrograms)
{
    struct Windows {
        std::string program;
        bool conforms;
        std::string phrase;     // in its part of the report
        std::string diagnosis;  // the CSV's
    };
    const Windows programs[] = {
        {folder + "gas.exe", true,
         "nota: righe terminate da CR LF (modo testo di Windows), tollerate", ""},
        {folder + "windows_style.exe", true,
         "nota: testo di system(\"pause\") dopo l'ultima lettura, tollerato", ""},
        {folder + "crash_on_miss.exe", false,
         "diagnosi: si interrompe (crash) su un numero atomico non trovato (0xC0000005, accesso "
         "non valido alla memoria)",
         "si interrompe (crash) su un numero atomico non trovato (0xC0000005, accesso non valido "
         "alla memoria)"},
        {folder + "crash_on_refusal.exe", false,
         "diagnosi: si interrompe (crash) su un numero di gas da rifiutare, invece di rifiutarlo "
         "(stato di uscita 3, abort()",
         "si interrompe (crash) su un numero di gas da rifiutare, invece di rifiutarlo (stato di "
         "uscita 3, abort(): per esempio un'eccezione non gestita)"},
        {folder + "not_flushed.exe", false,
         "diagnosi: un prompt non è visibile quando il programma attende la risposta",
         "un prompt non è visibile quando il programma attende la risposta: l'output non è "
         "svuotato prima della lettura (cin slegato da cout con cin.tie? printf senza "
         "fflush(stdout) prima di scanf?): manca ancora \"Numero dei gas: \""},
    };
    std::vector<std::string> arguments{
        "--reference",     GAS_PATH, "--csv",    csvName,  "--case",
        "sessione-tipica", "--case", "zero-gas", "--case", "numero-gas-negativo"};
    for (const Windows& windows : programs) {
        arguments.push_back(windows.program);
    }
    const Outcome run = check(arguments, {csvName}, settings, prefixMade);
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_EQ(run.err, "");
    const std::string csv = fileText(work / csvName);
    for (const Windows& windows : programs) {
        expectVerdict(run.out, windows.program, windows.conforms);
        EXPECT_NE(reportOf(run.out, windows.program, folder).find(windows.phrase),
                  std::string::npos)
            << windows.phrase << "\nnot in\n"
            << run.out;
        const std::vector<std::string> row = csvRow(csv, windows.program);
        ASSERT_EQ(row.size(), 6U) << csv;
        EXPECT_EQ(row[5], windows.diagnosis);
    }

    const std::string prefix = "wine-" + programsAccount();
    EXPECT_EQ(entries(cache), std::vector<std::string>{prefix});
    EXPECT_EQ(entries(home), std::vector<std::string>{});
    const Outcome again =
        check({"--reference", GAS_PATH, "--case", "sessione-tipica", programs[0].program},
              {csvName}, settings);
    EXPECT_EQ(again.status, 0) << again.out << again.err;
    EXPECT_EQ(entries(cache), std::vector<std::string>{prefix});
}

// Each case's verdict and diagnosis, by "program: case", from gas-verifica's JSON for Gradescope;
// a program's name without its folder and ".exe".
std::map<std::string, std::string> caseVerdicts(const std::string& json)
{
    std::map<std::string, std::string> verdicts;
    const nlohmann::json results = nlohmann::json::parse(json);
    for (const nlohmann::json& test : results.at("tests")) {
        std::string name = test.at("name").get<std::string>();
        const std::size_t program = name.rfind('/') + 1;
        name.erase(0, program);
        if (const std::size_t exe = name.find(".exe: "); exe != std::string::npos) {
            name.erase(exe, 4);
        }
        const std::string output = test.at("output").get<std::string>();
        const std::size_t diagnosis = output.find("diagnosi: ");
        verdicts[name] =
            test.at("status").get<std::string>() +
            (diagnosis == std::string::npos
                 ? ""
                 : " " + output.substr(diagnosis, output.find('\n', diagnosis) - diagnosis));
    }
    return verdicts;
}

// A program that behaves the same built for Windows, whose text mode writes CR LF and where
// some keep the console open with system("pause"), is judged case by case as its Linux build.
// (Not printf_scanf: its scanf("%d") of a number past int differs between C libraries.)
TEST_F(CheckerUnderWine, JudgesWindowsBuildsCaseByCaseAsTheirLinuxBuilds)
{
    std::vector<std::string> native{"--reference", GAS_PATH, "--json", "linux.json"};
    std::vector<std::string> built{"--reference", GAS_PATH, "--json", "windows.json"};
    std::istringstream compared(WINDOWS_COMPARED);
    for (std::string program; compared >> program;) {
        native.push_back(std::string(STUDENTS_DIR) + "/" + program);
        built.push_back(folder + program + ".exe");
    }
    const Outcome onLinux = check(native, {"linux.json"});
    const Outcome onWindows = check(built, {"linux.json", "windows.json"}, settings, prefixMade);
    EXPECT_EQ(onLinux.status, 1) << onLinux.out << onLinux.err;
    EXPECT_EQ(onWindows.status, 1) << onWindows.out << onWindows.err;
    const std::map<std::string, std::string> expected = caseVerdicts(fileText(work / "linux.json"));
    const std::map<std::string, std::string> judged = caseVerdicts(fileText(work / "windows.json"));
    ASSERT_EQ(judged.size(), expected.size());
    ASSERT_FALSE(expected.empty());
    for (const auto& [name, verdict] : expected) {
        const auto found = judged.find(name);
        ASSERT_NE(found, judged.end()) << name;
        EXPECT_EQ(found->second, verdict) << name;
    }
    // Their pauses are there, and forgiven.
    for (const char* const program : {"windows_style", "label_before_name", "skips_limit"}) {
        EXPECT_NE(reportOf(onWindows.out, folder + program + ".exe", folder)
                      .find("nota: testo di system(\"pause\") dopo l'ultima lettura, tollerato"),
                  std::string::npos)
            << onWindows.out;
    }
}
#else
TEST_F(Checker, JudgesWindowsProgramsUnderWine)
{
    GTEST_SKIP() << "needs the MinGW-w64 cross compiler and wine";
}
#endif

}  // namespace
}  // namespace students
