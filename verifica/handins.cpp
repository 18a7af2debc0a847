/*
 * Turns the arguments of a run into the programs to check, and makes each of them ready to start.
 * Wildcards are expanded by expandWildcards, and handinsOf then sorts files, single students'
 * folders and whole classes into hand-ins; what goes wrong with one is kept in its error text, so
 * the others go on. Prepared takes one hand-in and, when it has sources, copies them to a
 * temporary folder of its own and compiles them there with the compiler that findCompiler chose.
 * That folder lives as long as the Prepared object, and so does the program built in it. Progress
 * redraws one terminal line under a lock as the work advances.
 */
#include "handins.h"

#include "paths.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <system_error>

namespace verifica {

namespace {

namespace fs = std::filesystem;

// In lower case, as is the list of headers: extensionOf lowers a file's extension before the
// comparison, so "MAIN.CPP" is a source too.
constexpr std::array<std::string_view, 3> sourceExtensions{".cpp", ".cc", ".cxx"};
constexpr std::array<std::string_view, 9> headerExtensions{".h",   ".hh",  ".hpp", ".hxx", ".h++",
                                                           ".inl", ".ipp", ".tpp", ".tcc"};
constexpr std::string_view moodleMark = "_assignsubmission_";
constexpr std::string_view moodleText = "_assignsubmission_onlinetext_";  // a text, not files
constexpr std::size_t mainScanned = std::size_t{1} << 20;  // bytes of a source searched for main
constexpr std::size_t shownWidth = 200;  // characters of a compiler's line in the report
constexpr std::size_t outputKept = std::size_t{256} << 10;  // bytes of the compiler's output
constexpr std::size_t lineWidth = 79;                       // of the progress line
constexpr int folderAttempts = 100;
constexpr std::chrono::milliseconds redrawn{100};  // at most this often for a new name alone

char lowered(char character)
{
    // The cast comes first because tolower is undefined for a negative char, which a byte of an
    // accented letter can be.
    return static_cast<char>(std::tolower(static_cast<unsigned char>(character)));
}

std::string extensionOf(const fs::path& file)
{
    std::string extension = textOf(file.extension());
    std::transform(extension.begin(), extension.end(), extension.begin(), lowered);
    return extension;
}

template <std::size_t N>
bool oneOf(const std::string& extension, const std::array<std::string_view, N>& extensions)
{
    return std::find(extensions.begin(), extensions.end(), extension) != extensions.end();
}

bool isSource(const fs::path& file)
{
    return oneOf(extensionOf(file), sourceExtensions);
}

bool isHeader(const fs::path& file)
{
    return oneOf(extensionOf(file), headerExtensions);
}

bool endsWith(std::string_view text, std::string_view end)
{
    // The size is compared first: with a shorter text the subtraction would wrap around and substr
    // would throw.
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// What a folder's listing passes over: hidden files, macOS's archive folders, Moodle's texts.
bool passedOver(const std::string& name)
{
    return name.empty() || name.front() == '.' || name == "__MACOSX" || endsWith(name, moodleText);
}

// At most the first `size` bytes of a file. A shorter file gives a shorter text, and one that
// can't be opened or read gives an empty one, so callers need no error path of their own.
std::string fileStart(const fs::path& file, std::size_t size)
{
    std::ifstream input(file, std::ios::binary);
    std::string text(size, '\0');
    input.read(text.data(), static_cast<std::streamsize>(size));
    text.resize(static_cast<std::size_t>(input.gcount()));
    return text;
}

// Executable by its mode, or by its first bytes (ELF, or a Windows program), as an archive that
// lost the mode leaves it.
bool looksExecutable(const fs::path& file)
{
    std::error_code error;
    const fs::perms mode = fs::status(file, error).permissions();
    constexpr fs::perms anyExec =
        fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
    // The error is tested as well as the mode, since a failed status carries perms::unknown, whose
    // bits include the execute ones.
    if (!error && (mode & anyExec) != fs::perms::none) {
        return true;
    }
    const std::string start = fileStart(file, 4);
    // The literal is in two pieces because the escape \x7f would otherwise take the E after it as
    // one more hex digit. The ELF mark must equal all four bytes read, while "MZ" need only begin
    // them.
    return start == "\x7f"
                    "ELF" ||
           start.rfind("MZ", 0) == 0;
}

bool identifierCharacter(char character)
{
    return std::isalnum(static_cast<unsigned char>(character)) != 0 || character == '_';
}

bool blank(char character)
{
    return std::isspace(static_cast<unsigned char>(character)) != 0;
}

// Whether the source defines main: "int main (" as words.
bool definesMain(const fs::path& file)
{
    const std::string text = fileStart(file, mainScanned);
    // Tries each "main" in turn and goes on after one that does not fit, so an earlier mention, as
    // in "domain(" or "main_loop(", does not hide the real definition further on.
    for (std::size_t at = text.find("main"); at != std::string::npos;
         at = text.find("main", at + 1)) {
        std::size_t after = at + 4;
        while (after < text.size() && blank(text[after])) {
            ++after;
        }
        // A parenthesis must follow, after blanks if any, and no identifier character may come
        // just before: the "main" of "domain(" stops here.
        if (after == text.size() || text[after] != '(' ||
            (at > 0 && identifierCharacter(text[at - 1]))) {
            continue;
        }
        std::size_t before = at;
        while (before > 0 && blank(text[before - 1])) {
            --before;
        }
        // At least one blank must part the two words, and "int" must be a whole word. In "int
        // main()" `at` is 4 and `before` goes back to 3, so "int" begins the text and there is
        // nothing before it to test; in "print main()" the 'r' before "int" rejects it.
        if (before != at && before >= 3 && text.compare(before - 3, 3, "int") == 0 &&
            (before == 3 || !identifierCharacter(text[before - 4]))) {
            return true;
        }
    }
    return false;
}

// What listingOf found directly in one folder, each kind in name order; callers that want deeper
// levels walk `folders` themselves.
struct Listing {
    std::vector<fs::path> folders;
    std::vector<fs::path> sources;
    std::vector<fs::path> headers;
    std::vector<fs::path> executables;
};

// A folder's entries by kind, in name order; links and what passedOver names are left out.
Listing listingOf(const fs::path& folder)
{
    std::vector<fs::path> entries;
    std::error_code error;
    // The error_code forms don't throw: a folder that can't be read gives an empty listing, and an
    // error midway ends the loop with the entries read so far.
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        if (!passedOver(textOf(entry->path().filename()))) {
            entries.push_back(entry->path());
        }
    }
    // Directory order is unspecified, so sorting is what keeps the report and the compiler's
    // command the same from run to run.
    std::sort(entries.begin(), entries.end(), [](const fs::path& left, const fs::path& right) {
        return textOf(left.filename()) < textOf(right.filename());
    });
    Listing listing;
    for (const fs::path& entry : entries) {
        // symlink_status does not follow links, so a link is neither a folder nor a regular file
        // here and is dropped. This also keeps the walks in studentHandin and holdsProgram from
        // circling through a link to a parent folder.
        const fs::file_status status = fs::symlink_status(entry, error);
        if (fs::is_directory(status)) {
            listing.folders.push_back(entry);
        } else if (!fs::is_regular_file(status) || extensionOf(entry) == ".dll") {
            continue;  // not a file, or a DLL, which goes with its program into the run folder
        } else if (isSource(entry)) {
            listing.sources.push_back(entry);
        } else if (isHeader(entry)) {
            listing.headers.push_back(entry);
        } else if (looksExecutable(entry)) {
            // Asked last, after the extensions: a source or header whose mode has an execute bit,
            // as some file systems and archives give to every file, has already been filed as what
            // it is.
            listing.executables.push_back(entry);
        }
    }
    return listing;
}

std::string relativeName(const fs::path& file, const fs::path& folder)
{
    // generic_u8string separates with '/' on every platform. It returns std::string in C++17 and
    // std::u8string from C++20 on; copying the units one by one suits both.
    const auto units = file.lexically_relative(folder).generic_u8string();
    return {units.begin(), units.end()};
}

// The name of a folder as a course platform names a student's: the student's name; else none.
std::string studentName(const std::string& folder)
{
    // The expected shape is name, '_', digits, then moodleMark. In "Nome
    // Cognome_4821_assignsubmission_file" the mark is at 17 and the '_' before the digits at 12,
    // so the result is the first 12 characters, "Nome Cognome". Searching from the right lets the
    // name itself contain underscores.
    const std::size_t mark = folder.rfind(moodleMark);
    if (mark == std::string::npos || mark == 0) {
        return {};
    }
    const std::size_t number = folder.rfind('_', mark - 1);
    // Refuses a folder with an empty name part, with no digits between the two underscores, or
    // with anything but digits there; the caller then uses the folder's plain name.
    if (number == std::string::npos || number == 0 || number + 1 == mark ||
        !std::all_of(folder.begin() + static_cast<std::ptrdiff_t>(number) + 1,
                     folder.begin() + static_cast<std::ptrdiff_t>(mark), [](char digit) {
                         return std::isdigit(static_cast<unsigned char>(digit)) != 0;
                     })) {
        return {};
    }
    return folder.substr(0, number);
}

// A hand-in of one source file. Other sources beside it are not compiled with it, but the headers
// of its folder go along, as it may include them; headers in deeper folders do not.
Handin sourceHandin(std::string name, const fs::path& source)
{
    Handin handin;
    handin.name = std::move(name);
    handin.path = textOf(source);
    // A bare file name has an empty parent path, which can't be listed, so "." stands for the
    // current folder.
    handin.folder = source.parent_path().empty() ? "." : textOf(source.parent_path());
    handin.sources = {textOf(source.filename())};
    for (const fs::path& header : listingOf(pathOf(handin.folder)).headers) {
        handin.headers.push_back(textOf(header.filename()));
    }
    return handin;
}

Handin executableHandin(std::string name, const fs::path& executable)
{
    Handin handin;
    handin.name = std::move(name);
    handin.path = textOf(executable);
    handin.executable = textOf(executable);
    return handin;
}

// One student's folder: its sources and headers, however deep, compiled together; or its one
// executable.
Handin studentHandin(std::string name, const fs::path& folder)
{
    Handin handin;
    handin.name = std::move(name);
    handin.path = textOf(folder);
    std::vector<fs::path> executables;
    std::vector<fs::path> pending{folder};
    while (!pending.empty()) {
        // A copy, not a reference: pop_back destroys the element, and the insert below may move
        // the rest.
        const fs::path current = pending.back();
        pending.pop_back();
        const Listing listing = listingOf(current);
        // Pushed in reverse because the next folder is taken from the back: with folders a and b,
        // b goes in first and a is visited first, so the sources stay in name order.
        pending.insert(pending.end(), listing.folders.rbegin(), listing.folders.rend());
        for (const fs::path& source : listing.sources) {
            handin.sources.push_back(relativeName(source, folder));
        }
        for (const fs::path& header : listing.headers) {
            handin.headers.push_back(relativeName(header, folder));
        }
        executables.insert(executables.end(), listing.executables.begin(),
                           listing.executables.end());
    }
    // Sources win over executables: a program built earlier and left in the folder is ignored and
    // the sources are compiled anew. Only this case sets handin.folder, which compile needs to
    // find the files.
    if (!handin.sources.empty()) {
        handin.folder = textOf(folder);
        return handin;
    }
    // With no source to include them the headers serve nothing. From here exactly one executable
    // is accepted; none or several become an error, the latter with their names so that the user
    // can pick one.
    handin.headers.clear();
    if (executables.size() == 1) {
        handin.executable = textOf(executables.front());
    } else if (executables.empty()) {
        handin.error = "nessun sorgente C++ né eseguibile in " + textOf(folder);
    } else {
        handin.error = "più eseguibili in " + textOf(folder) + ":";
        for (const fs::path& executable : executables) {
            handin.error += " " + relativeName(executable, folder);
        }
    }
    return handin;
}

bool separator(char character)
{
    // On Windows the second entry is the backslash; on POSIX both are '/', so a backslash there
    // remains an ordinary character of a name.
    constexpr std::array<char, 2> separators{'/', fs::path::preferred_separator};
    return std::find(separators.begin(), separators.end(), character) != separators.end();
}

// The last part of a path, however many separators end it.
std::string lastPart(std::string path)
{
    // Without this "classe/" would have an empty file name. A lone "/" is kept as it is.
    while (path.size() > 1 && separator(path.back())) {
        path.pop_back();
    }
    return textOf(pathOf(path).filename());
}

// Whether a folder holds a program: a source that defines main, or, with no sources, an
// executable; however deep.
bool holdsProgram(const fs::path& folder)
{
    bool sources = false;
    bool executables = false;
    std::vector<fs::path> pending{folder};
    while (!pending.empty()) {
        const Listing listing = listingOf(pending.back());
        pending.pop_back();
        pending.insert(pending.end(), listing.folders.begin(), listing.folders.end());
        if (std::any_of(listing.sources.begin(), listing.sources.end(), definesMain)) {
            return true;
        }
        sources = sources || !listing.sources.empty();
        executables = executables || !listing.executables.empty();
    }
    // Sources without a main make the folder no program, even beside an executable: it is taken
    // for a part of a larger program, as a folder of helper sources is.
    return !sources && executables;
}

// The name of a folder given as an argument: as given, or the student's.
std::string folderName(const std::string& argument)
{
    const std::string student = studentName(lastPart(argument));
    return student.empty() ? argument : student;
}

void addFolder(const std::string& argument, std::vector<Handin>& handins)
{
    const fs::path folder = pathOf(argument);
    const Listing listing = listingOf(folder);
    // Decides whether the folder is one hand-in or a class, by counting the programs directly in
    // it and those of its subfolders. A main.cpp beside a folder of helper sources without main
    // counts 1 and is one hand-in; two subfolders with a main each count 2 and are a class.
    auto programs = std::count_if(listing.sources.begin(), listing.sources.end(), definesMain) +
                    std::count_if(listing.folders.begin(), listing.folders.end(), holdsProgram);
    if (listing.sources.empty()) {
        programs += static_cast<std::ptrdiff_t>(listing.executables.size());
    }
    // None counts as one hand-in too, so that studentHandin can say in its error what the folder
    // lacks.
    if (programs <= 1) {
        handins.push_back(studentHandin(folderName(argument), folder));
        return;
    }
    // The key is the entry's own name, unique within its folder, and not the student's name that
    // is shown: two students with the same name would otherwise collapse into one, as emplace
    // drops a key already there.
    std::map<std::string, Handin> byName;  // the class in name order
    for (const fs::path& student : listing.folders) {
        const std::string name = textOf(student.filename());
        const std::string shown = studentName(name);
        byName.emplace(name, studentHandin(shown.empty() ? name : shown, student));
    }
    for (const fs::path& source : listing.sources) {
        byName.emplace(textOf(source.filename()), sourceHandin(textOf(source.filename()), source));
    }
    for (const fs::path& executable : listing.executables) {
        byName.emplace(textOf(executable.filename()),
                       executableHandin(textOf(executable.filename()), executable));
    }
    for (auto& [name, handin] : byName) {
        handins.push_back(std::move(handin));
    }
}

// Students who share a name are told apart by their folders' names.
void distinguish(std::vector<Handin>& handins)
{
    // All names are counted before any is changed; renaming while counting would leave the last of
    // a group looking unique. Names that don't come from a course platform's folder stay as they
    // are.
    std::map<std::string, std::size_t> uses;
    for (const Handin& handin : handins) {
        ++uses[handin.name];
    }
    for (Handin& handin : handins) {
        if (uses[handin.name] > 1) {
            const std::string folder = lastPart(handin.path);
            if (!studentName(folder).empty()) {
                handin.name = folder;
            }
        }
    }
}

bool hasWildcard(std::string_view text)
{
    return text.find_first_of("*?") != std::string_view::npos;
}

// The names in the folder `base` (a path's start, as given) that match `part`, sorted; only
// folders' when `folders`.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): where, then what, as a path reads
std::vector<std::string> namesMatching(const std::string& base, const std::string& part,
                                       bool folders, bool foldCase)
{
    std::vector<std::string> names;
    std::error_code error;
    // `base` is empty for a relative pattern's first part, which means the current folder.
    for (fs::directory_iterator entry(pathOf(base.empty() ? "." : base), error), stop;
         !error && entry != stop; entry.increment(error)) {
        const std::string name = textOf(entry->path().filename());
        // A separate error_code, since the loop ends when `error` is set: one entry that can't be
        // examined must not hide those after it.
        std::error_code notFolder;
        // As in a shell, hidden names match only when the pattern itself begins with a dot.
        // is_directory follows links, so a link to a folder can stand in the middle of a pattern.
        if ((name.front() != '.' || part.front() == '.') && matchesWildcard(part, name, foldCase) &&
            (!folders || fs::is_directory(entry->path(), notFolder))) {
            names.push_back(name);
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The paths that match `pattern`, a part at a time.
std::vector<std::string> matches(const std::string& pattern, bool foldCase)
{
    std::vector<std::string> found{""};
    std::size_t begin = 0;
    while (begin <= pattern.size() && !found.empty()) {
        std::size_t end = begin;
        while (end < pattern.size() && !separator(pattern[end])) {
            ++end;
        }
        std::size_t next = end;
        while (next < pattern.size() && separator(pattern[next])) {
            ++next;
        }
        const std::string part = pattern.substr(begin, end - begin);
        // The separators are kept as typed, repeated ones included, so the paths look like the
        // argument they came from.
        const std::string separators = pattern.substr(end, next - end);
        const bool last = next == pattern.size();
        std::vector<std::string> extended;
        for (const std::string& base : found) {
            const std::vector<std::string> names = hasWildcard(part)
                                                       ? namesMatching(base, part, !last, foldCase)
                                                       : std::vector<std::string>{part};
            for (const std::string& name : names) {
                extended.push_back(base);
                extended.back().append(name).append(separators);
            }
        }
        found = std::move(extended);
        if (last) {
            break;
        }
        begin = next;
    }
    std::error_code error;
    // Parts without wildcards were appended unchecked, so here the paths that don't exist go: the
    // folders without a main.cpp in the example above. A link counts even if its target is
    // missing; handinsOf then reports it by name.
    found.erase(std::remove_if(found.begin(), found.end(),
                               [&](const std::string& path) {
                                   return !fs::exists(fs::symlink_status(pathOf(path), error));
                               }),
                found.end());
    return found;
}

std::string temporaryFolder(std::string& error)
{
    std::error_code failure;
    const fs::path base = fs::temp_directory_path(failure);
    if (failure) {
        error = "cartella temporanea non trovata";
        return {};
    }
    std::random_device seed;
    std::mt19937_64 random(seed());
    for (int attempt = 0; attempt < folderAttempts; ++attempt) {
        const fs::path folder = base / ("gas-verifica-compila-" + std::to_string(random() >> 16U));
        // create_directory returns false, with no error, for a folder that already exists; another
        // name is then tried. A true result means that this call made the folder, which ~Prepared
        // relies on when it removes everything in it. If the base can't be written to, the
        // attempts run out and the error below is given.
        if (fs::create_directory(folder, failure)) {
            return textOf(folder);
        }
    }
    error = "cartella temporanea non creata in " + textOf(base);
    return {};
}

// Whether a byte of UTF-8 text begins a character (is no continuation byte).
bool beginsCharacter(char byte)
{
    constexpr unsigned continuation = 0xC0U;
    constexpr unsigned continuationMark = 0x80U;
    // Continuation bytes have 10 as their top two bits. An accented e, C3 A8, counts once: C3
    // masked gives C0 and begins the character, A8 masked gives 80 and does not.
    return (static_cast<unsigned char>(byte) & continuation) != continuationMark;
}

// The columns that UTF-8 text takes, one a character.
std::size_t columns(std::string_view text)
{
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), beginsCharacter));
}

// The text cut to `width` columns, between characters.
std::string cut(std::string text, std::size_t width)
{
    std::size_t seen = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
        // `seen` grows only at a byte that begins a character, so the cut falls at the start of
        // character width + 1. "perché" cut to 5 becomes "perch"; cut to 6 it stays whole, in 7
        // bytes.
        if (beginsCharacter(text[at]) && seen++ == width) {
            text.resize(at);
            break;
        }
    }
    return text;
}

// The first `count` lines of `text`, each cut to shownWidth, and how many there were.
std::vector<std::string> firstLines(const std::string& text, std::size_t count)
{
    std::vector<std::string> lines;
    std::size_t total = 0;
    for (std::size_t begin = 0; begin < text.size();) {
        std::size_t end = text.find('\n', begin);
        end = end == std::string::npos ? text.size() : end;
        // Counting goes on past `count` for the closing note, so the result can be one line longer
        // than `count`. With npos as the count all lines are returned, without a note.
        ++total;
        if (lines.size() < count) {
            std::string line = cut(text.substr(begin, end - begin), shownWidth);
            // Removed before control characters become blanks, or a CR LF line would end in a
            // stray blank.
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            // Control characters as blanks; the rest as the compiler wrote it, names included.
            std::replace_if(
                line.begin(), line.end(),
                [](char byte) { return static_cast<unsigned char>(byte) < ' ' || byte == '\x7f'; },
                ' ');
            lines.push_back(line);
        }
        begin = end + 1;
    }
    if (total > lines.size()) {
        lines.push_back("... (" + std::to_string(total) + " righe in tutto)");
    }
    return lines;
}

}  // namespace

// Greedy matching that goes back only to the last '*'. For "*ab" and "aab" the star first takes
// nothing; 'a' matches, 'b' fails against the second 'a', so the star takes one character and "ab"
// matches the rest. Earlier stars need no second try: a longer match for them could only leave
// less of the name to the last one.
bool matchesWildcard(std::string_view pattern, std::string_view name, bool foldCase)
{
    const auto same = [&](char wanted, char found) {
        return wanted == '?' || wanted == found || (foldCase && lowered(wanted) == lowered(found));
    };
    std::size_t inPattern = 0;                  // in the pattern
    std::size_t inName = 0;                     // in the name
    std::size_t star = std::string_view::npos;  // the last '*', and where its match ends
    std::size_t starMatch = 0;
    while (inName < name.size()) {
        // The star is tested before equality, since on POSIX a name may contain a '*' itself and
        // would then use up the wildcard as a plain character.
        if (inPattern < pattern.size() && pattern[inPattern] == '*') {
            star = inPattern++;
            starMatch = inName;
        } else if (inPattern < pattern.size() && same(pattern[inPattern], name[inName])) {
            ++inPattern;
            ++inName;
        } else if (star != std::string_view::npos) {
            inPattern = star + 1;
            inName = ++starMatch;
        } else {
            return false;
        }
    }
    // The name is used up, so what remains of the pattern can match only if it is all stars, each
    // taking nothing.
    while (inPattern < pattern.size() && pattern[inPattern] == '*') {
        ++inPattern;
    }
    return inPattern == pattern.size();
}

std::vector<std::string> expandWildcards(const std::vector<std::string>& arguments, bool foldCase)
{
    std::vector<std::string> expanded;
    for (const std::string& argument : arguments) {
        std::vector<std::string> found;
        if (hasWildcard(argument)) {
            found = matches(argument, foldCase);
        }
        // A pattern that matches nothing stays as typed, so handinsOf reports it as a missing file
        // instead of dropping it silently.
        if (found.empty()) {
            expanded.push_back(argument);
        } else {
            expanded.insert(expanded.end(), found.begin(), found.end());
        }
    }
    return expanded;
}

std::vector<Handin> handinsOf(const std::vector<std::string>& arguments)
{
    std::vector<Handin> handins;
    for (const std::string& argument : arguments) {
        std::error_code error;
        // Unlike listingOf, this follows links: a link named by the user is taken for what it
        // points to.
        const fs::file_status status = fs::status(pathOf(argument), error);
        if (!fs::exists(status)) {
            Handin missing;
            missing.name = argument;
            missing.path = argument;
            missing.error = "file non trovato: " + argument;
            handins.push_back(missing);
        } else if (fs::is_directory(status)) {
            addFolder(argument, handins);
        } else if (isSource(pathOf(argument))) {
            handins.push_back(sourceHandin(argument, pathOf(argument)));
        } else {
            // Any other file named explicitly is taken as a program, without looksExecutable's
            // test.
            handins.push_back(executableHandin(argument, pathOf(argument)));
        }
    }
    // Done once all the arguments are read, as students of the same name may come from different
    // folders.
    distinguish(handins);
    return handins;
}

std::string findCompiler(std::string& error)
{
    const char* const named = std::getenv("CXX");
    // When CXX is set it is the only candidate: if it isn't found that is an error, not a reason
    // to use another compiler unasked. An empty CXX counts as unset.
    if (named != nullptr && *named != '\0') {
        std::string found = findOnPath(named);
        if (found.empty()) {
            error = std::string("compilatore non trovato: CXX=") + named;
        }
        return found;
    }
    for (const char* const name : {"c++", "g++", "clang++"}) {
        std::string found = findOnPath(name);
        if (!found.empty()) {
            return found;
        }
    }
    error = "per compilare i sorgenti serve un compilatore C++ (CXX, o c++, g++ o clang++ nel "
            "PATH; Debian e Ubuntu: apt install g++)";
    return {};
}

// Doesn't throw for a hand-in that can't be used: the reason is left in error_, taken from the
// hand-in or set by compile.
Prepared::Prepared(const Handin& handin, const std::string& compiler,
                   const std::optional<Account>& account, const CompileLimits& limits)
    : executable_(handin.executable),
      error_(handin.error)
{
    if (handin.compiled()) {
        compile(handin, compiler, account, limits);
    }
}

Prepared::~Prepared()
{
    // folder_ is empty when nothing was compiled. A compiled executable lies inside this folder,
    // so the object must outlive every run of it. The error_code form is used as a destructor must
    // not throw.
    if (!folder_.empty()) {
        std::error_code ignored;
        fs::remove_all(pathOf(folder_), ignored);
    }
}

// Works on copies, so the build leaves nothing in the student's folder. Every way out sets either
// executable_ or error_; folder_ is set first, so the destructor clears up after a failed build
// too.
void Prepared::compile(const Handin& handin, const std::string& compiler,
                       const std::optional<Account>& account, const CompileLimits& limits)
{
    folder_ = temporaryFolder(error_);
    if (folder_.empty()) {
        return;
    }
    std::vector<std::string> files = handin.sources;
    files.insert(files.end(), handin.headers.begin(), handin.headers.end());
    for (const std::string& file : files) {
        // The relative path is kept, subfolders included, so that an #include that names a file by
        // its relative path still finds it.
        const fs::path copy = pathOf(folder_) / pathOf(file);
        std::error_code error;
        // Its error needs no check here: without the folder copy_file fails too, and that is
        // reported.
        fs::create_directories(copy.parent_path(), error);
        const fs::path source = pathOf(handin.folder) / pathOf(file);
        if (!fs::copy_file(source, copy, error)) {
            error_ = "sorgente non leggibile: " + textOf(source);
            return;
        }
    }
    const std::string output = "programma" + executableSuffix();
    std::vector<std::string> command{compiler, "-std=c++17", "-O2", "-o", output};
    for (const std::string& source : handin.sources) {
        // A file called "-prova.cpp" would be read as an option, so it is passed as
        // "./-prova.cpp". Headers are copied but not named in the command.
        command.push_back(source.front() == '-' ? "./" + source : source);
    }
    Limits toolLimits;
    toolLimits.timeout = limits.timeout;
    toolLimits.memory = limits.memory;
    toolLimits.outputCap = outputKept;
    toolLimits.processes = 0;
    const Result result = runTool(command, folder_, account, toolLimits);
    // Standard error comes first because GCC and Clang write their diagnostics there, and the
    // first lines are the ones shown.
    const std::string said = result.err + result.out;
    const std::string built = textOf(pathOf(folder_) / output);
    std::error_code error;
    if (result.ending == Ending::notStarted) {
        error_ = "compilatore non avviato: " + result.error;
    } else if (result.ending == Ending::timedOut) {
        error_ = "compilazione oltre il limite di " +
                 std::to_string(std::chrono::ceil<std::chrono::seconds>(limits.timeout).count()) +
                 " s";
    } else if (result.ending == Ending::exited && result.status == 0 &&
               fs::is_regular_file(pathOf(built), error)) {
        // Needs both a zero exit status and the file itself. Returning here leaves detail_ empty:
        // the warnings of a successful build are not reported.
        executable_ = built;
        return;
    } else {
        error_ = "compilazione non riuscita";
        // Looks through all the lines, not just those that detail_ will show, as many warnings may
        // come before the first error.
        for (const std::string& line : firstLines(said, std::string::npos)) {
            if (line.find("error") != std::string::npos) {
                error_ += ": " + line;
                break;
            }
        }
    }
    detail_ = firstLines(said, limits.shownLines);
}

Progress::Progress(std::ostream& out, bool shown, std::size_t total)
    : out_(out),
      shown_(shown),
      total_(total)
{
}

Progress::~Progress()
{
    // The destructor still writes to the stream, which must therefore outlive this object.
    clear();
}

void Progress::working(const std::string& name)
{
    const std::lock_guard<std::mutex> hold(lock_);
    const auto now = std::chrono::steady_clock::now();
    // The first name is drawn at once; a later one only when `redrawn` has passed since the last
    // name drawn. A name that comes too soon is not stored either, so the line may go on showing
    // an earlier hand-in.
    if (name != current_ && (current_.empty() || now - drawn_ >= redrawn)) {
        current_ = name;
        draw();
        drawn_ = now;
    }
}

void Progress::done()
{
    const std::lock_guard<std::mutex> hold(lock_);
    ++done_;
    // Drawn without regard to the interval, so the count on the line is up to date.
    draw();
}

void Progress::clear()
{
    const std::lock_guard<std::mutex> hold(lock_);
    if (shown_ && width_ > 0) {
        out_ << '\r' << std::string(width_, ' ') << '\r' << std::flush;
    }
    // With the width at 0 a second clear writes nothing, and the next draw starts on an empty
    // line.
    width_ = 0;
}

// Called with lock_ already held, by working and done; it must not take the lock itself, as
// std::mutex can't be locked twice by one thread.
void Progress::draw()
{
    if (!shown_) {
        return;
    }
    std::string line = "gas-verifica: " + std::to_string(done_) + "/" + std::to_string(total_) +
                       " consegne verificate";
    if (!current_.empty() && done_ < total_) {
        line += ", ora: " + current_;
    }
    // Kept under 80 columns: on a terminal of that width a longer line would wrap, and '\r' would
    // return only to the start of its last row.
    line = cut(line, lineWidth);
    const std::size_t width = columns(line);
    out_ << '\r' << line;
    // Blanks cover what a longer line left behind: after 60 columns a line of 45 is followed by 15
    // blanks.
    if (width < width_) {
        out_ << std::string(width_ - width, ' ');
    }
    out_ << std::flush;
    // The widest line since the last clear, in columns and not bytes, so that clear wipes all that
    // was written.
    width_ = std::max(width, width_);
}

}  // namespace verifica
