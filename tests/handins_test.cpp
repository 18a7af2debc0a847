// The hand-ins that gas-verifica's arguments name, on folders made as a course platform unpacks
// them; the wildcards it expands where no shell does; the compiling; the progress line.

#include "handins.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using verifica::Handin;

// Each test lays out real files under a temporary root, or scripts that stand in for a compiler,
// passes their paths to the functions of `verifica`, and compares what comes back with exact text.
// `handinsOf` turns paths into `Handin` values, which `shown` flattens to one line each, so a
// wrong kind, name, file or order shows up in a plain comparison. `Prepared` compiles a hand-in
// while it is constructed and keeps the built program for its own lifetime, which is why several
// tests put it in a block. `Setting` changes the process environment, which the tests share, and
// must go out of scope before anything relies on the former value.
const char* const withMain = "#include <iostream>\nint main()\n{\n    std::cout << 1;\n}\n";
// Valid C++ that defines no `main`: beside `withMain` it makes a folder one program of two sources
// rather than two hand-ins.
const char* const withoutMain = "int twice(int x) { return 2 * x; }\n";

// A fresh folder of the test's own, removed after it.
class Files : public testing::Test {
protected:
    void SetUp() override
    {
        // The random number keeps apart runs that share the temporary folder, since the name has
        // nothing else that varies.
        root =
            fs::temp_directory_path() / ("handins-test-" + std::to_string(std::random_device{}()));
        // `create_directories` returns false when the folder is already there, so a name that
        // collides stops the test here instead of mixing its files with another run's.
        ASSERT_TRUE(fs::create_directories(root));
    }
    void TearDown() override
    {
        // With an error code `remove_all` reports a failure instead of throwing, and the code is
        // dropped: a folder that cannot be removed does not fail the test. Symbolic links are
        // removed themselves and not followed, so the link to /bin/sh made below costs only the
        // link.
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    // Writes `text` at `relative`, with its folders; executable when `executable`.
    // NOLINTNEXTLINE(bugprone-easily-swappable-parameters): where, then what, as a file reads
    [[nodiscard]] std::string write(const std::string& relative, const std::string& text,
                                    bool executable = false) const
    {
        const fs::path file = root / relative;
        fs::create_directories(file.parent_path());
        // The stream is a temporary, closed at the end of this statement, so the text is on disk
        // before the mode changes and before a caller runs the file.
        std::ofstream(file, std::ios::binary) << text;
        if (executable) {
            // Adds the owner's execute bit to the mode the file was created with. Without
            // `executable` the bit stays off, which tests use for a program whose mode was lost
            // and for a compiler that cannot start.
            fs::permissions(file, fs::perms::owner_exec, fs::perm_options::add);
        }
        return file.string();
    }
    [[nodiscard]] std::string folder(const std::string& relative) const
    {
        // The result is ignored because the folder may exist already: callers use this both to
        // make an empty folder and to get the path of one that `write` made.
        fs::create_directories(root / relative);
        return (root / relative).string();
    }
    // Only composes the path and creates nothing, so it can also name what must be missing, such
    // as "mancante".
    [[nodiscard]] std::string at(const std::string& relative) const
    {
        return (root / relative).string();
    }

    fs::path root;
};

// What a hand-in is, in one line for comparing: kind, name, then what it runs or compiles.
std::string shown(const Handin& handin)
{
    std::string text = handin.name + " <- " + handin.path + ": ";
    // An error hides the rest: a hand-in with both an error and an executable would show the error
    // alone. The executable comes next, and sources are listed when neither is set.
    if (!handin.error.empty()) {
        return text + "error " + handin.error;
    }
    if (!handin.executable.empty()) {
        return text + "run " + handin.executable;
    }
    text += "compile in " + handin.folder + ":";
    for (const std::string& source : handin.sources) {
        text += " " + source;
    }
    // Added even when there are no headers, so the expected line of a lone source ends in
    // "main.cpp with".
    text += " with";
    for (const std::string& header : handin.headers) {
        text += " " + header;
    }
    return text;
}

// Keeps the order of the hand-ins, so comparing the whole vector also catches one that is extra,
// missing or out of place.
std::vector<std::string> shown(const std::vector<Handin>& handins)
{
    std::vector<std::string> lines;
    lines.reserve(handins.size());
    for (const Handin& handin : handins) {
        lines.push_back(shown(handin));
    }
    return lines;
}

// Moodle's download: a folder per student, names with blanks, apostrophes and accents; beside
// them what a class folder may also hold, and what it passes over.
TEST_F(Files, AClassFolderGivesAHandinEach)
{
    const std::string anna = "Anna Maria Rossi_101_assignsubmission_file_";
    const std::string luca = "Luca D'Amico_102_assignsubmission_file_";
    const std::string zoe = "Zo\xC3\xAB N\xC3\xA8ri_103_assignsubmission_file_";
    const std::string marco = "Marco Bianchi_104_assignsubmission_file_";
    // `main.cpp` is expected before `lib/twice.cpp`, although "lib" sorts before "main": a
    // folder's own files come before those of its subfolders, and the headers follow the same
    // order.
    static_cast<void>(write("classe/" + anna + "/main.cpp", withMain));
    static_cast<void>(write("classe/" + anna + "/Abbinati.h", "#pragma once\n"));
    static_cast<void>(write("classe/" + anna + "/lib/twice.cpp", withoutMain));
    static_cast<void>(write("classe/" + anna + "/lib/twice.h", "int twice(int);\n"));
    // The literal is split after `\x7f` because a hexadecimal escape takes as many hex digits as
    // follow, and the E of "ELF" is one.
    static_cast<void>(write("classe/" + luca + "/gas-luca",
                            "\x7f"
                            "ELF",
                            true));
    // A folder with just the text typed online gives no hand-in at all, whereas Zoë's empty file
    // folder, made next, must give one with an error, so that the student is not silently left
    // out.
    static_cast<void>(write("classe/Luca D'Amico_102_assignsubmission_onlinetext_/onlinetext.html",
                            "<p>fatto</p>\n"));
    static_cast<void>(folder("classe/" + zoe));
    // Neither this file nor `gas.exe` has the execute bit, yet both count as programs. With two
    // candidates none is chosen: the hand-in becomes an error that names both.
    static_cast<void>(write("classe/" + marco + "/a.out", "\x7f"
                                                          "ELF"));  // the mode lost
    static_cast<void>(write("classe/" + marco + "/gas.exe", "MZ"));
    static_cast<void>(write("classe/sola.cpp", withMain));
    // Moodle's mark, but no student number before it: the folder's whole name.
    const std::string group = "gruppo_A_assignsubmission_file_";
    static_cast<void>(write("classe/" + group + "/main.cpp", withMain));
    static_cast<void>(write("classe/comune.hpp", "#pragma once\n"));
    static_cast<void>(write("classe/binario", "#!/bin/sh\n", true));
    static_cast<void>(write("classe/note.txt", "voti\n"));
    // Hidden folders, `__MACOSX` and symbolic links must leave no trace in the result, though the
    // first two hold a source that would otherwise compile and the link leads to a runnable
    // program.
    static_cast<void>(write("classe/.nascosto/main.cpp", withMain));
    static_cast<void>(write("classe/__MACOSX/main.cpp", withMain));
    fs::create_symlink("/bin/sh", root / "classe" / "collegamento");

    const std::string classe = at("classe");
    // The expected order is by name with capitals before small letters, so "Zoë" comes before
    // "binario". `sola.cpp`, lying directly in the class folder, is a hand-in of its own and gets
    // the header beside it, `comune.hpp`.
    EXPECT_EQ(shown(verifica::handinsOf({classe})),
              (std::vector<std::string>{
                  "Anna Maria Rossi <- " + at("classe/" + anna) + ": compile in " +
                      at("classe/" + anna) + ": main.cpp lib/twice.cpp with Abbinati.h lib/twice.h",
                  "Luca D'Amico <- " + at("classe/" + luca) + ": run " +
                      at("classe/" + luca + "/gas-luca"),
                  "Marco Bianchi <- " + at("classe/" + marco) + ": error più eseguibili in " +
                      at("classe/" + marco) + ": a.out gas.exe",
                  "Zo\xC3\xAB N\xC3\xA8ri <- " + at("classe/" + zoe) +
                      ": error nessun sorgente C++ né eseguibile in " + at("classe/" + zoe),
                  "binario <- " + at("classe/binario") + ": run " + at("classe/binario"),
                  group + " <- " + at("classe/" + group) + ": compile in " + at("classe/" + group) +
                      ": main.cpp with",
                  "sola.cpp <- " + at("classe/sola.cpp") + ": compile in " + classe +
                      ": sola.cpp with comune.hpp",
              }));
}

// Hand-ins named by arguments keep the argument as typed for their name, except a Moodle folder,
// which gives the student's. An empty folder or a missing path still yields a hand-in, with its
// error, so the results match the arguments one for one.
TEST_F(Files, ArgumentsGiveAHandinEachInTheirOrder)
{
    // Named by itself, this source compiles alone: `twice.cpp` beside it is not added, nor is the
    // header in `include`. Naming the folder `progetto` takes in all three.
    const std::string source = write("progetto/main.cpp", withMain);
    static_cast<void>(write("progetto/twice.cpp", withoutMain));
    static_cast<void>(write("progetto/include/twice.h", "int twice(int);\n"));
    // Where a folder has both sources and a program, the sources win: `progetto` is expected to
    // compile, not to run this file.
    static_cast<void>(write("progetto/main",
                            "\x7f"
                            "ELF",
                            true));  // its build, beside it
    const std::string program = write("gas-mio",
                                      "\x7f"
                                      "ELF",
                                      true);
    const std::string student = folder("Giulia Verdi_7_assignsubmission_file_");
    static_cast<void>(write("Giulia Verdi_7_assignsubmission_file_/gas.exe", "MZ"));
    const std::string empty = folder("vuota");
    const std::string missing = at("mancante");

    // The slash after the student's folder must neither hide the name "Giulia Verdi" nor be
    // doubled in the path of `gas.exe`.
    EXPECT_EQ(shown(verifica::handinsOf(
                  {at("progetto"), source, program, student + "/", empty, missing})),
              (std::vector<std::string>{
                  at("progetto") + " <- " + at("progetto") + ": compile in " + at("progetto") +
                      ": main.cpp twice.cpp with include/twice.h",
                  source + " <- " + source + ": compile in " + at("progetto") + ": main.cpp with",
                  program + " <- " + program + ": run " + program,
                  "Giulia Verdi <- " + student + "/: run " + student + "/gas.exe",
                  empty + " <- " + empty + ": error nessun sorgente C++ né eseguibile in " + empty,
                  missing + " <- " + missing + ": error file non trovato: " + missing,
              }));
}

// Shortening both folders to "Anna Rossi" would make their results indistinguishable, so each of
// the two keeps its full folder name. Bruno Neri, whose name is unique, is still shortened.
TEST_F(Files, StudentsOfTheSameNameKeepTheirFolders)
{
    const std::string first = "Anna Rossi_101_assignsubmission_file_";
    const std::string second = "Anna Rossi_202_assignsubmission_file_";
    static_cast<void>(write("classe/" + first + "/a.cpp", withMain));
    static_cast<void>(write("classe/" + second + "/b.cpp", withMain));
    static_cast<void>(write("classe/Bruno Neri_303_assignsubmission_file_/c.cpp", withMain));
    std::vector<std::string> names;
    for (const Handin& handin : verifica::handinsOf({at("classe")})) {
        names.push_back(handin.name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{first, second, "Bruno Neri"}));
}

// A folder of two sources is one program unless each defines main.
TEST_F(Files, AFolderOfSourcesIsAClassWhenEachDefinesMain)
{
    // Each row is the text of a second source beside one that defines `main`, and whether it
    // defines `main` too. The name must be a whole word, so `domain` and `main_loop` do not count;
    // blanks or a line break may surround it; and `print main(3);` is not a definition.
    const struct {
        const char* other;
        bool defines;
    } cases[] = {
        {"int main() {}", true},
        {"int main(int argc, char** argv) { return argc; }", true},
        {"static int\nmain (void) {}", true},
        {"int domain(int x) { return x; }", false},
        {"int main_loop() { return 0; }", false},
        {"print main(3);", false},
        {withoutMain, false},
    };
    for (const auto& c : cases) {
        const std::string sources = folder("sorgenti");
        static_cast<void>(write("sorgenti/a.cpp", withMain));
        static_cast<void>(write("sorgenti/b.cc", c.other));
        // Two definitions give two hand-ins, one per source; otherwise the folder is a single
        // program. The second file ends in `.cc`, so that extension has to be recognised as well.
        EXPECT_EQ(verifica::handinsOf({sources}).size(), c.defines ? 2U : 1U) << c.other;
        fs::remove_all(sources);
    }
}

TEST(Wildcards, MatchAsCommandPromptsDo)
{
    // A pattern must cover the whole name: `*.exe` rejects "gas.exe.txt", and `*a*a*b` rejects
    // "banana", which ends in a. `*` may stand for nothing, while `?` takes exactly one character,
    // so `g?s` rejects "gs". Letter case is ignored only when `foldCase` is true.
    const struct {
        const char* pattern;
        const char* name;
        bool foldCase;
        bool matches;
    } cases[] = {
        {"*", "gas.exe", false, true},
        {"*.exe", "gas.exe", false, true},
        {"*.exe", "gas.exe.txt", false, false},
        {"g?s*", "gas-mio.exe", false, true},
        {"g?s", "gs", false, false},
        {"*mio*", "gas-mio.exe", false, true},
        {"*a*a*", "banana", false, true},
        {"*a*a*b", "banana", false, false},
        {"", "", false, true},
        {"*", "", false, true},
        {"?", "", false, false},
        {"*.EXE", "gas.exe", false, false},
        {"*.EXE", "gas.exe", true, true},
        {"Consegne*", "consegne 2024", true, true},
        {"*[1]*", "Rossi [1].cpp", false, true},  // brackets are characters of names
    };
    for (const auto& c : cases) {
        EXPECT_EQ(verifica::matchesWildcard(c.pattern, c.name, c.foldCase), c.matches)
            << c.pattern << " against " << c.name;
    }
}

TEST_F(Files, WildcardsExpandToWhatMatchesInNameOrder)
{
    // Created in reverse of name order, so that a result in order of creation would fail.
    static_cast<void>(write("consegne/rossi.exe", "MZ"));
    static_cast<void>(write("consegne/bianchi.exe", "MZ"));
    static_cast<void>(write("consegne/bianchi.txt", "x"));
    static_cast<void>(write("consegne/.nascosto.exe", "MZ"));
    static_cast<void>(write("classe 1/Anna/main.cpp", withMain));
    static_cast<void>(write("classe 2/Bruno/main.cpp", withMain));
    static_cast<void>(write("classe 2/Carla/note.txt", "x"));
    const std::string base = root.string() + "/";
    // Wildcards may stand in several components, and the fixed part after them must exist: "classe
    // 2/Carla" has no `main.cpp` and drops out. A name with a leading dot is matched when the
    // pattern has the dot too. A pattern that matches nothing is passed on unchanged.
    const struct {
        std::string pattern;
        bool foldCase;
        std::vector<std::string> expanded;
    } cases[] = {
        {base + "consegne/*.exe",
         false,
         {base + "consegne/bianchi.exe", base + "consegne/rossi.exe"}},
        {base + "consegne/b*",
         false,
         {base + "consegne/bianchi.exe", base + "consegne/bianchi.txt"}},
        {base + "consegne/*.EXE",
         true,
         {base + "consegne/bianchi.exe", base + "consegne/rossi.exe"}},
        {base + "consegne/.*.exe", false, {base + "consegne/.nascosto.exe"}},
        {base + "classe ?/*/main.cpp",
         false,
         {base + "classe 1/Anna/main.cpp", base + "classe 2/Bruno/main.cpp"}},
        {base + "classe*//B*", false, {base + "classe 2//Bruno"}},
        {base + "consegne/*.zip", false, {base + "consegne/*.zip"}},  // kept as it is
        {base + "consegne/rossi.exe", false, {base + "consegne/rossi.exe"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(verifica::expandWildcards({c.pattern}, c.foldCase), c.expanded) << c.pattern;
    }
    // Names are sorted within one argument, not across them: rossi, from the first pattern, stays
    // ahead of bianchi, from the third, and "gas", which has no wildcard, keeps its place between
    // them.
    EXPECT_EQ(
        verifica::expandWildcards({base + "consegne/r*", "gas", base + "consegne/b*.exe"}, false),
        (std::vector<std::string>{base + "consegne/rossi.exe", "gas",
                                  base + "consegne/bianchi.exe"}));
}

// The compiler as gas-verifica finds it; empty when there is none.
std::string foundCompiler()
{
    // The reason is dropped: callers only need to know whether to skip the test.
    std::string error;
    return verifica::findCompiler(error);
}

TEST_F(Files, CompilesASourceWithItsHeadersInAFolderThatGoesWithIt)
{
    const std::string compiler = foundCompiler();
    if (compiler.empty()) {
        GTEST_SKIP() << "no C++ compiler";
    }
    static_cast<void>(write("classe/mario/twice.h", "inline int twice(int x) { return 2 * x; }\n"));
    static_cast<void>(write("classe/mario/main.cpp",
                            "#include \"twice.h\"\n#include <cstdio>\n"
                            "int main() { std::printf(\"%d\\n\", twice(21)); }\n"));
    // The tab before `return` is deliberate: compilers commonly quote the faulty line, and the
    // loop below requires that no tab reach the details.
    static_cast<void>(write("classe/rotto.cpp", "int main()\n{\n\treturn x;\n}\n"));
    const std::vector<Handin> handins = verifica::handinsOf({at("classe")});
    ASSERT_EQ(handins.size(), 2U);

    std::string built;
    {
        // The block ends the life of `good`. The program must exist inside it and its folder must
        // be gone after it, so `built` is copied out to check both.
        const verifica::Prepared good(handins[0], compiler, std::nullopt);
        EXPECT_EQ(good.error(), "");
        built = good.executable();
        ASSERT_TRUE(fs::is_regular_file(built));
        EXPECT_NE(built.find("gas-verifica-compila-"), std::string::npos) << built;
        EXPECT_EQ(built.rfind(fs::temp_directory_path().string(), 0), 0U) << built;
    }
    EXPECT_FALSE(fs::exists(fs::path(built).parent_path()));

    const verifica::Prepared bad(handins[1], compiler, std::nullopt);
    EXPECT_EQ(bad.executable(), "");
    EXPECT_EQ(bad.error().rfind("compilazione non riuscita: rotto.cpp:3:", 0), 0U) << bad.error();
    ASSERT_FALSE(bad.detail().empty());
    // The compiler's messages must name the file relative to the hand-in's folder; the loop below
    // also rejects the path of the test's root in them.
    EXPECT_EQ(bad.detail().front().rfind("rotto.cpp:", 0), 0U) << bad.detail().front();
    for (const std::string& line : bad.detail()) {
        EXPECT_EQ(line.find('\t'), std::string::npos) << line;
        EXPECT_EQ(line.find(root.string()), std::string::npos) << line;
    }
}

TEST_F(Files, EndsACompilerAtItsTimeLimit)
{
    // A script that sleeps for 30 s takes the compiler's place, so the test needs no real one and
    // the 2 s bound below can be met only if the script is cut short.
    const std::string slow = write("lento", "#!/bin/sh\nsleep 30\n", true);
    Handin handin;
    handin.name = "lento.cpp";
    handin.folder = folder("sorgente");
    handin.sources = {"lento.cpp"};
    static_cast<void>(write("sorgente/lento.cpp", withMain));
    verifica::CompileLimits limits;
    limits.timeout = 300ms;
    const auto start = std::chrono::steady_clock::now();
    const verifica::Prepared prepared(handin, slow, std::nullopt, limits);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    // The limit is reported in whole seconds, rounded up: 300 ms reads as 1 s rather than 0 s.
    EXPECT_EQ(prepared.error(), "compilazione oltre il limite di 1 s");
    EXPECT_EQ(prepared.executable(), "");
}

// A variable of the environment set for one scope, then put back.
class Setting {
public:
    // A null `value` removes the variable for the scope. `setenv` copies the value, so a caller
    // may pass the text of a temporary; `name` is kept as a pointer and must outlive the object,
    // as string literals do.
    Setting(const char* name, const char* value)
        : name_(name)
    {
        const char* const before = std::getenv(name);
        // Kept apart from the text, because a variable that was unset must be unset again, not
        // left set to an empty string.
        had_ = before != nullptr;
        // Copied before the change below, since the pointer from `getenv` may no longer be valid
        // after `setenv` or `unsetenv`.
        before_ = had_ ? before : "";
        EXPECT_EQ(value != nullptr ? ::setenv(name, value, 1) : ::unsetenv(name), 0);
    }
    // Neither copied nor moved: a second object would restore the old value a second time, perhaps
    // over a newer setting.
    Setting(const Setting&) = delete;
    Setting& operator=(const Setting&) = delete;
    Setting(Setting&&) = delete;
    Setting& operator=(Setting&&) = delete;
    ~Setting() { had_ ? ::setenv(name_, before_.c_str(), 1) : ::unsetenv(name_); }

private:
    const char* name_;
    bool had_ = false;
    std::string before_;
};

TEST_F(Files, ACompilingThatCannotBeginOrEndSaysWhy)
{
    static_cast<void>(write("sorgente/main.cpp", withMain));
    Handin handin;
    handin.name = "main.cpp";
    handin.folder = folder("sorgente");
    handin.sources = {"main.cpp"};

    // A compiler's many lines, as a Windows one ends them: the first few, and how many in all.
    const std::string chatty =
        write("chiacchierone",
              "#!/bin/sh\ni=0\nwhile [ $i -lt 30 ]; do printf 'main.cpp:%d: errore\\r\\n' $i >&2; "
              "i=$((i+1)); done\nexit 1\n",
              true);
    {
        const verifica::Prepared failed(handin, chatty, std::nullopt);
        EXPECT_EQ(failed.error().rfind("compilazione non riuscita: main.cpp:0: errore", 0), 0U)
            << failed.error();
        ASSERT_GE(failed.detail().size(), 2U);
        EXPECT_LT(failed.detail().size(), 30U);
        // The carriage return that the script prints before each line feed must be gone, or this
        // comparison would fail.
        EXPECT_EQ(failed.detail().front(), "main.cpp:0: errore");
        EXPECT_EQ(failed.detail().back(), "... (30 righe in tutto)");
    }

    // A long line is cut between characters, at as many as any other line.
    const std::string verbose = write(
        "prolisso",
        "#!/bin/sh\ns=''; i=0\nwhile [ $i -lt 250 ]; do s=\"${s}\xc3\xa8\"; i=$((i+1)); done\n"
        "printf 'main.cpp:1: errore %s\\n' \"$s\" >&2\nexit 1\n",
        true);
    {
        const verifica::Prepared failed(handin, verbose, std::nullopt);
        const std::string head = "main.cpp:1: errore ";
        std::string shown = head;
        // Counts characters, not bytes. The head has 19, so 181 of the 250 two-byte letters fit in
        // 200 characters, 381 bytes in all. A cut at 200 bytes would be shorter and could split a
        // letter.
        for (std::size_t shownCharacters = head.size(); shownCharacters < 200; ++shownCharacters) {
            shown += "\xc3\xa8";
        }
        ASSERT_EQ(failed.detail().size(), 1U);
        EXPECT_EQ(failed.detail().front(), shown);
    }

    const std::string notRunnable = write("non-eseguibile", "#!/bin/sh\n");
    EXPECT_EQ(verifica::Prepared(handin, notRunnable, std::nullopt)
                  .error()
                  .rfind("compilatore non avviato: ", 0),
              0U);

    // The compiler given here would report its own errors if it ran, so the expected message shows
    // that sources are checked before the compiler's output counts.
    Handin gone = handin;
    gone.sources = {"sparito.cpp"};
    EXPECT_EQ(verifica::Prepared(gone, chatty, std::nullopt).error(),
              "sorgente non leggibile: " + at("sorgente/sparito.cpp"));

    {
        // The block puts `TMPDIR` back before the next case, which needs a folder that exists but
        // refuses new ones, not one that is missing.
        const Setting nowhere("TMPDIR", at("nessuna").c_str());
        EXPECT_EQ(verifica::Prepared(handin, chatty, std::nullopt).error(),
                  "cartella temporanea non trovata");
    }
    {
        const Setting unwritable("TMPDIR", "/proc");  // not even root makes folders there
        EXPECT_EQ(verifica::Prepared(handin, chatty, std::nullopt).error(),
                  "cartella temporanea non creata in /proc");
    }
}

TEST(Compiler, IsCxxWhenSetElseTheFirstOnPath)
{
    std::string error;
    {
        // A `CXX` that cannot be found is an error, with no fallback to the compilers on the path:
        // the user's choice is not replaced silently.
        const Setting missing("CXX", "gas-verifica-no-such-compiler");
        EXPECT_EQ(verifica::findCompiler(error), "");
        EXPECT_EQ(error, "compilatore non trovato: CXX=gas-verifica-no-such-compiler");
    }
    {
        // Any program will do, because the search only locates it; `sh` is practically sure to be
        // on the path.
        const Setting shell("CXX", "sh");
        EXPECT_EQ(verifica::findCompiler(error), verifica::findOnPath("sh"));
    }
    const Setting unset("CXX", nullptr);
    const std::string found = verifica::findCompiler(error);
    std::string first;
    // The order of names decides, not the order of folders on the path: a `c++` in a later folder
    // goes before a `g++` in an earlier one. With none of the three, both results are empty and
    // still agree.
    for (const char* name : {"c++", "g++", "clang++"}) {
        if (first.empty()) {
            first = verifica::findOnPath(name);
        }
    }
    EXPECT_EQ(found, first);
}

TEST(Progress, RewritesOneLineInPlaceAndClearsIt)
{
    std::ostringstream out;
    {
        // The block destroys `progress` before the output is read, since its destructor writes the
        // final clearing.
        verifica::Progress progress(out, true, 2);
        progress.working("Anna Maria Rossi");
        progress.done();
        progress.working("Bruno");  // too soon after the last: drawn with the next count
        progress.done();
    }
    const std::string first = "gas-verifica: 0/2 consegne verificate, ora: Anna Maria Rossi";
    const std::string second = "gas-verifica: 1/2 consegne verificate, ora: Anna Maria Rossi";
    const std::string last = "gas-verifica: 2/2 consegne verificate";
    // Each drawing starts with a carriage return and must cover the one before. The first line has
    // 60 characters and the last 37, so 23 blanks wipe the rest; the destructor then writes 60
    // blanks and returns to the start of the line.
    EXPECT_EQ(out.str(), "\r" + first + "\r" + second + "\r" + last +
                             std::string(first.size() - last.size(), ' ') + "\r" +
                             std::string(first.size(), ' ') + "\r");

    std::ostringstream hidden;
    {
        // With false as its second argument, neither the calls nor the destructor may write
        // anything.
        verifica::Progress progress(hidden, false, 2);
        progress.working("Anna");
        progress.done();
    }
    EXPECT_EQ(hidden.str(), "");
}

TEST(Progress, FitsALongNameInALineBetweenCharacters)
{
    std::ostringstream out;
    std::string name;
    for (int i = 0; i < 40; ++i) {
        name += "\xC3\xA8";  // two bytes, one column
    }
    verifica::Progress progress(out, true, 30);
    progress.working(name);
    // Drops the leading carriage return. `progress` is still alive, so its clearing is not in the
    // output yet.
    const std::string line = out.str().substr(1);
    const std::string start = "gas-verifica: 0/30 consegne verificate, ora: ";
    ASSERT_EQ(line.rfind(start, 0), 0U) << line;
    // The line may take 79 columns. The start uses 45, which leaves 34 of the 40 letters, or 68
    // bytes; a limit counted in bytes would stop at half as many.
    EXPECT_EQ(line.size() - start.size(), 2 * (79 - start.size())) << line;
}

}  // namespace
