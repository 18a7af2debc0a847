// Windows programs built with MinGW-w64 and judged by gas-verifica under wine, in the wine prefix
// that it makes and keeps; skipped without the cross compiler and wine.

#include "checker.h"

#include "child_process.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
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

const std::string lastWaitNote =
    "nota: finito il dialogo, il programma attende ancora un tasto o una riga";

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
        // Each habit that keeps the console window open at the end.
        {folder + "keeps_open_get.exe", true, lastWaitNote, ""},
        {folder + "keeps_open_getchar.exe", true, lastWaitNote, ""},
        // Under wine, _getch() reads no key from a pipe: it does not wait, and nothing is told.
        {folder + "keeps_open_getch.exe", true,
         "nota: righe terminate da CR LF (modo testo di Windows), tollerate", ""},
        {folder + "keeps_open_pause.exe", true, lastWaitNote, ""},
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
#ifdef WINE_PATH
struct Ran {
    int status = -1;
    std::string out;
};

// `words` run in `folder`, with `settings` and no input, to their end (or the deadline).
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the command, then its environment
Ran ranIn(const fs::path& folder, std::vector<std::string> words,
          const std::vector<std::string>& settings)
{
    const std::string program = words.front();
    child_process::Command command(program, std::move(words));
    command.settings = settings;
    command.folder = folder.string();
    command.ownGroup = true;
    child_process::Channel out;
    child_process::Channel err;
    const child_process::Fd input = child_process::openFile("/dev/null", O_RDONLY);
    Ran ran;
    if (!child_process::Channel::pipeInto(out) || !child_process::Channel::pipeInto(err) ||
        !input.open()) {
        ADD_FAILURE() << std::strerror(errno);
        return ran;
    }
    command.streams = {input.get(), out.writeEnd.get(), err.writeEnd.get()};
    child_process::Child child = child_process::Child::start(command);
    out.writeEnd.reset();
    err.writeEnd.reset();
    const child_process::Written written = child_process::exchange(
        {child_process::Fd(), std::move(out.readEnd), std::move(err.readEnd), false}, "",
        Clock::now() + deadline);
    ran.out = written.out;
    if (written.closed) {
        ran.status = child.wait().status;
    } else {
        child.end();
        ADD_FAILURE() << "still running after " << deadline.count() << " s: " << ran.out;
    }
    return ran;
}

bool validUtf8(const std::string& text)
{
    std::size_t follow = 0;
    for (const char byte : text) {
        const auto value = static_cast<unsigned char>(byte);
        if (follow > 0) {
            if ((value & 0xC0U) != 0x80U) {
                return false;
            }
            --follow;
        } else if (value >= 0xF0U && value < 0xF8U) {
            follow = 3;
        } else if (value >= 0xE0U) {
            follow = value < 0xF0U ? 2 : 4;
        } else if (value >= 0xC2U) {
            follow = 1;
        } else if (value >= 0x80U) {
            return false;
        }
        if (follow == 4) {
            return false;
        }
    }
    return follow == 0;
}

// The first rerun line in the report of `program`, without its CR.
std::string rerunLine(const std::string& report, const std::string& program)
{
    const std::string said = "    per ripetere: ";
    const std::size_t begin = report.find(said, report.find('\n' + program + ": "));
    if (begin == std::string::npos) {
        return {};
    }
    std::string line =
        report.substr(begin + said.size(), report.find('\n', begin) - begin - said.size());
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return line;
}

// A class as Moodle unpacks it, its folders named with accents, blanks and apostrophes: one
// hand-in faulty, one a gas.exe linked with MinGW-w64's DLLs and they beside it, one the same
// alone. Both checkers, the Linux gas-verifica under wine and gas-verifica.exe, find them, agree
// on each verdict, write a CSV in UTF-8, name the DLL that is missing rather than a crash, and
// print a rerun line that their own shell (sh, cmd) runs.
TEST_F(CheckerUnderWine, BothCheckersJudgeAClassOfUnicodeFoldersAndDlls)
{
    const fs::path classe = work / "classe";
    const fs::path niccolo =
        classe / "Niccol\xC3\xB2 Bianchi_123456_assignsubmission_file_" / "progetto gas";
    const fs::path angelo = classe / "Anna D'Angelo_123457_assignsubmission_file_";
    const fs::path alone = classe / "Luca Senza DLL_123458_assignsubmission_file_";
    for (const fs::path& folder : {niccolo, angelo, alone}) {
        fs::create_directories(folder);
    }
    fs::copy_file(folder + "missing_blank.exe", niccolo / "gas mio.exe");
    for (const fs::directory_entry& file : fs::directory_iterator(folder + "dynamic-dlls")) {
        fs::copy_file(file.path(), angelo / file.path().filename());
    }
    fs::copy_file(folder + "dynamic/gas.exe", alone / "gas.exe");
    const std::string dllWords = "compila con -static, oppure";
    // The habits that keep the window open, and whether each checker sees the wait: under wine,
    // one on the input pipe, not _getch()'s for a key, which returns at once.
    struct Habit {
        std::string name;
        bool toldByLinux;
        bool toldByExe;
    };
    const Habit habits[] = {{"get", true, true},
                            {"getchar", true, true},
                            {"getch", false, false},
                            {"pause", true, true}};
    for (const Habit& habit : habits) {
        const fs::path handIn = classe / ("Abitudine " + habit.name + "_1_assignsubmission_file_");
        fs::create_directories(handIn);
        fs::copy_file(folder + "keeps_open_" + habit.name + ".exe", handIn / "gas.exe");
    }

    const Outcome linux =
        check({"--reference", GAS_PATH, "--case", "sessione-tipica", "--csv", csvName, "classe"},
              {csvName, "classe"}, settings, prefixMade);
    EXPECT_EQ(linux.status, 1) << linux.out << linux.err;
    const std::string linuxCsv = fileText(work / csvName);

    // gas-verifica.exe beside its reference, as the zip has them, in a prefix of its own.
    const fs::path windows = home.parent_path() / (home.filename().string() + "-exe");
    fs::create_directories(windows / "prefix");
    fs::copy_file(folder + "gas-verifica.exe", windows / "gas-verifica.exe");
    fs::copy_file(folder + "gas.exe", windows / "gas.exe");
    const std::vector<std::string> wine{
        "WINEPREFIX=" + (windows / "prefix").string(), "WINEDEBUG=-all",
        "WINEDLLOVERRIDES=winedbg.exe,winemenubuilder.exe,mscoree,mshtml=d", "LANG=C.UTF-8"};
    ranIn(windows, {WINE_PATH, "wineboot", "--init"}, wine);
    Ran exe = ranIn(windows,
                    {WINE_PATH, "gas-verifica.exe", "--case", "sessione-tipica", "--csv",
                     "verdetti.csv", "Z:" + classe.string()},
                    wine);
    EXPECT_EQ(exe.status, 1) << exe.out;
    exe.out.erase(std::remove(exe.out.begin(), exe.out.end(), '\r'), exe.out.end());
    const std::string exeCsv = fileText(windows / "verdetti.csv");

    const std::string names[] = {"Niccol\xC3\xB2 Bianchi", "Anna D'Angelo", "Luca Senza DLL"};
    const bool conforming[] = {false, true, false};
    for (std::size_t i = 0; i < std::size(names); ++i) {
        SCOPED_TRACE(names[i]);
        expectVerdict(linux.out, names[i], conforming[i]);
        expectVerdict(exe.out, names[i], conforming[i]);
        const std::vector<std::string> mine = csvRow(linuxCsv, names[i]);
        const std::vector<std::string> theirs = csvRow(exeCsv, names[i]);
        ASSERT_EQ(mine.size(), 6U) << linuxCsv;
        ASSERT_EQ(theirs.size(), 6U) << exeCsv;
        EXPECT_EQ(mine[1], theirs[1]);
    }
    // A student's part of a report: from their line to the next that is not indented.
    const auto partOf = [](const std::string& report, const std::string& name) {
        const std::size_t begin = report.find('\n' + name);
        std::size_t end = begin;
        while (end != std::string::npos && end + 1 < report.size() &&
               (end == begin || report[end + 1] == ' ')) {
            end = report.find('\n', end + 1);
        }
        return begin == std::string::npos ? std::string() : report.substr(begin, end - begin);
    };
    for (const Habit& habit : habits) {
        SCOPED_TRACE(habit.name);
        const std::string name = "Abitudine " + habit.name;
        expectVerdict(linux.out, name, true);
        expectVerdict(exe.out, name, true);
        EXPECT_EQ(partOf(linux.out, name).find(lastWaitNote) != std::string::npos,
                  habit.toldByLinux)
            << linux.out;
        EXPECT_EQ(partOf(exe.out, name).find(lastWaitNote) != std::string::npos, habit.toldByExe)
            << exe.out;
    }
    for (const std::string* csv : {&linuxCsv, &exeCsv}) {
        EXPECT_TRUE(validUtf8(*csv)) << *csv;
        EXPECT_EQ(csvRow(*csv, names[0]).at(5), "manca uno spazio in \"Codice: \"") << *csv;
        const std::string missing = csvRow(*csv, names[2]).at(5);
        EXPECT_NE(missing.find(dllWords), std::string::npos) << missing;
        EXPECT_NE(missing.find("libstdc++-6.dll"), std::string::npos) << missing;
        EXPECT_EQ(missing.find("crash"), std::string::npos) << missing;
    }

    // Each rerun line, through its shell, reruns the faulty hand-in's case.
    const std::string fault = "diagnosi: manca uno spazio in \"Codice: \"";
    const std::string linuxLine = rerunLine(linux.out, names[0]);
    ASSERT_EQ(linuxLine.rfind("gas-verifica", 0), 0U) << linux.out;
    const Ran bySh =
        ranIn(work, {"/bin/sh", "-c", linuxLine},
              {"PATH=" + fs::path(VERIFICA_PATH).parent_path().string() + ":/usr/bin:/bin",
               settings[0], settings[1], "TMPDIR=" + temporary.string()});
    EXPECT_EQ(bySh.status, 1) << linuxLine;
    EXPECT_NE(bySh.out.find(fault), std::string::npos) << linuxLine << '\n' << bySh.out;
    const std::string exeLine = rerunLine(exe.out, names[0]);
    ASSERT_EQ(exeLine.rfind("gas-verifica", 0), 0U) << exe.out;
    EXPECT_EQ(exeLine.find('\''), std::string::npos) << exeLine;
    // A batch file is read in the console's code page (437 here, where ò is 0x95), as a
    // Command Prompt shows what is typed in it.
    std::string batch = exeLine;
    for (std::size_t at = batch.find("\xC3\xB2"); at != std::string::npos;
         at = batch.find("\xC3\xB2", at)) {
        batch.replace(at, 2, "\x95");
    }
    std::ofstream(windows / "ripeti.bat", std::ios::binary) << batch << "\r\n";
    const Ran byCmd = ranIn(windows, {WINE_PATH, "cmd", "/c", "ripeti.bat"}, wine);
    EXPECT_NE(byCmd.out.find(fault), std::string::npos) << exeLine << '\n' << byCmd.out;

    ranIn(windows, {WINESERVER_PATH, "-k"}, wine);
    std::error_code ignored;
    fs::remove_all(windows, ignored);
}
#endif
#else
TEST_F(Checker, JudgesWindowsProgramsUnderWine)
{
    GTEST_SKIP() << "needs the MinGW-w64 cross compiler and wine";
}
#endif

}  // namespace
}  // namespace students
