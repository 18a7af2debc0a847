// Windows programs under wine: recognised by name or header, wine's prefix and server made
// ready for an account once a process, and a crash read from what wine writes.

#include "wine.h"

#include "posix_files.h"
#include "spawn_posix.h"
#include "windows_loader.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace verifica::posix {
namespace {

// Takes a Windows program from recognition to the reading of its crash, and passes failures on as
// Italian text for the user rather than as exceptions of its own. The first wineFor call for a
// user id runs prepareWine, which picks the cache folder, makes or checks the prefix in it, and
// sends each wine command through runWineCommand; later calls get the stored Wine, whose error
// says whether it can be used. The map inside wineFor is the one state that calls share.
// readWineCrash works after a run and rewrites its Result in place, from the exit status and
// standard error alone.
constexpr const char* wineLinger = "-p60";          // seconds the server outlives its last program
// Bounds each command that runWineCommand starts, the short ones too, counted from the moment the
// program has started.
constexpr milliseconds wineSetupPatience{180'000};  // a new prefix, on a slow and busy machine
constexpr milliseconds wineCommandTick{5};
constexpr int wineStartUpSamples = 2;
constexpr std::size_t peOffsetAt = 0x3C;  // where an MZ header keeps the PE header's offset
constexpr unsigned abortStatus = 3;       // a Windows program's status after abort()

// Whether `path` ends with `suffix` (lower case), in either case.
bool endsWith(const std::string& path, std::string_view suffix)
{
    if (path.size() < suffix.size()) {
        return false;
    }
    // The tail has exactly the suffix's length, which the three-iterator std::equal below relies
    // on. Lower-casing one side is why the suffix must come in lower case: "A.DLL" matches ".dll",
    // but nothing matches ".DLL".
    const std::string_view tail = std::string_view(path).substr(path.size() - suffix.size());
    return std::equal(tail.begin(), tail.end(), suffix.begin(), [](char left, char right) {
        // The cast matters where char is signed: a byte of an accented name would be negative,
        // which std::tolower does not accept.
        return std::tolower(static_cast<unsigned char>(left)) == right;
    });
}

bool endsWithExe(const std::string& path)
{
    return endsWith(path, ".exe");
}

// gas-verifica's folder of what it keeps between runs; empty with `error` set. As root it is
// shared, so it must be root's own and writable by no one else.
std::string cacheFolder(bool shared, std::string& error)
{
    std::string folder;
    const char* const chosen = std::getenv("GAS_VERIFICA_CACHE");
    const char* const cache = std::getenv("XDG_CACHE_HOME");
    const char* const home = std::getenv("HOME");
    // The first source that applies wins: the explicit choice, even for a shared folder, then the
    // fixed shared path, then the caller's own cache and home. Relative XDG_CACHE_HOME and HOME
    // values are passed over, so the folder does not depend on the current directory.
    if (chosen != nullptr && *chosen != '\0') {
        folder = chosen;
    } else if (shared) {
        folder = "/var/tmp/gas-verifica";
    } else if (cache != nullptr && *cache == '/') {
        folder = std::string(cache) + "/gas-verifica";
    } else if (home != nullptr && *home == '/') {
        folder = std::string(home) + "/.cache/gas-verifica";
    } else {
        error = "nessuna cartella per il prefisso di wine: HOME non impostata";
        return {};
    }
    // A shared folder gets mode 0755, since the accounts must pass through it to reach their
    // prefixes; a private one gets 0700. The result is judged by the checks that follow, which
    // also cover a folder that was there before.
    makeFolders(folder, shared ? S_IRWXU | S_IRGRP | S_IXGRP | S_IROTH | S_IXOTH : S_IRWXU);
    struct stat status {};
    // lstat does not follow a symbolic link, so a link in the folder's place is refused even when
    // it leads to a directory.
    if (::lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        error = "cartella per il prefisso di wine non creata: " + folder;
        return {};
    }
    // Holds for a folder named by GAS_VERIFICA_CACHE as well. Mode 0755 passes and 0775 does not,
    // because anyone who can write here could replace an account's prefix.
    if (shared && (status.st_uid != ::geteuid() || (status.st_mode & (S_IWGRP | S_IWOTH)) != 0)) {
        error = "la cartella " + folder + " non è riservata a root";
        return {};
    }
    return folder;
}

// Runs a wine command with the prefix, as the account, with no input and no output, and waits
// for it; whether it ended with status 0.
bool runWineCommand(const Wine& wine, const std::optional<Account>& account,
                    std::vector<std::string> words, std::string& error)
{
    // `words` needs at least two entries, the program and one argument, as the messages below name
    // the command by its second word. `error` must come in empty, since the return value is read
    // from it.
    Plan plan;
    // Copied before the move on the next line, which leaves `words` without its contents.
    plan.executable = words.front();
    plan.words = std::move(words);
    plan.environment = {"PATH=" + defaultPath(), "HOME=" + wine.prefix, "WINEPREFIX=" + wine.prefix,
                        wineOverrides, wineQuiet};
    plan.folder = wine.prefix;
    plan.fixedLayout = true;
    // The account is set by runAs and not by limit, so the memory and processor caps of a run are
    // not asked for: a server started here goes on to serve later runs. The wait below bounds the
    // command's time instead.
    plan.runAs(account);
    plan.openFiles = openFilesToClose();
    plan.seal();
    // Open for reading and writing, because this one descriptor serves as the child's input,
    // output and error.
    const Descriptor nothing(openAt(AT_FDCWD, "/dev/null", O_RDWR | O_CLOEXEC));
    Pipe report;
    if (!nothing.valid() || !makePipe(report)) {
        error = "wine non avviato (" + reason(errno) + ")";
        return false;
    }
    pid_t pid = 0;
    {
#ifndef __linux__
        const std::lock_guard<std::mutex> lock(forkLock);
#endif
        pid = ::fork();
        if (pid == 0) {
            startChild(plan, {nothing.get(), nothing.get(), nothing.get(), report.write.get()});
        }
    }
    if (pid < 0) {
        error = "fork non riuscito (" + reason(errno) + ")";
        return false;
    }
    // The parent's copy of the write end must go before the read: while it stays open, the read
    // would never see the end of the pipe.
    report.write.reset();
    std::array<int, 2> failure{};
    ssize_t size = 0;
    do {
        // Waits until the child has either started its program, which closes the pipe and gives 0
        // bytes, or failed a step, which gives two numbers: the step and its errno. A signal that
        // interrupts the read just repeats it.
        size = ::read(report.read.get(), failure.data(), sizeof failure);
    } while (size < 0 && errno == EINTR);
    const Clock::time_point giveUp = Clock::now() + wineSetupPatience;
    int status = 0;
    pid_t done = 0;
    // Polls, since waitpid has no time limit of its own: 0 means that the child still runs.
    while ((done = ::waitpid(pid, &status, WNOHANG)) == 0 && Clock::now() < giveUp) {
        std::this_thread::sleep_for(wineCommandTick);
    }
    // The negative pid kills the child's whole process group, with whatever the command started
    // and left in it. The blocking waitpid then collects the child, so that no zombie stays
    // behind.
    if (done == 0) {
        ::kill(-pid, SIGKILL);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    const std::string what = plan.words.at(1);
    // The order matters: a child that failed before its program also exits with a bad status, and
    // a killed one was ended by a signal, so the last and vaguest message is for what the first
    // two do not explain.
    if (size > 0) {
        error = "wine non avviato: " + plan.executable + ": " + reason(failure[1]);
    } else if (done == 0) {
        error = "wine non ha finito " + what + " entro " +
                std::to_string(std::chrono::ceil<std::chrono::seconds>(wineSetupPatience).count()) +
                " secondi";
    } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        error = "wine non riesce a eseguire " + what + " nel prefisso " + wine.prefix;
    }
    return error.empty();
}

// Wine, made ready for the account: its prefix (made when missing), its server and services
// started outside any run, so that they hold no run's pipes, and its start-up time measured.
Wine prepareWine(const std::optional<Account>& account)
{
    Wine wine;
    const std::string programsPath = defaultPath() + ":/usr/lib/wine";
    // "wine64" is looked for only when "wine" is not found.
    for (const char* name : {"wine", "wine64"}) {
        if (wine.loader.empty()) {
            wine.loader = findProgram(name, programsPath);
        }
    }
    if (wine.loader.empty()) {
        wine.error = "un programma Windows richiede wine, che non è installato (Debian e "
                     "Ubuntu: apt install wine64)";
        return wine;
    }
    const std::string loaderFolder = wine.loader.substr(0, wine.loader.find_last_of('/'));
    // The loader's own folder is searched first, so that a wineserver installed beside it is
    // preferred to another one on the path. An empty result is no error: the step that starts the
    // server is then skipped.
    std::string server = findProgram("wineserver", loaderFolder + ":" + programsPath);
    const std::string folder = cacheFolder(account.has_value(), wine.error);
    if (folder.empty()) {
        return wine;
    }
    const uid_t uid = account ? account->uid : ::geteuid();
    wine.prefix = folder + "/wine-" + (account ? account->name : userName(uid));
    // Ownership is handed over only for a folder that this call has just made. One that exists
    // already makes mkdir fail and is left as it is, for the next check to accept or refuse.
    if (::mkdir(wine.prefix.c_str(), S_IRWXU) == 0 && account &&
        ::chown(wine.prefix.c_str(), account->uid, account->gid) != 0) {
        wine.error = "prefisso di wine non assegnato a " + account->name + ": " + wine.prefix;
        return wine;
    }
    struct stat status {};
    // The prefix must be a real directory, not a link, owned by the user that wine will run as,
    // whether it was just made or found.
    if (::lstat(wine.prefix.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) ||
        status.st_uid != uid) {
        wine.error = "il prefisso di wine " + wine.prefix + " non è una cartella di " +
                     (account ? account->name : userName(uid));
        return wine;
    }
    // The server first, kept for later runs (it fails when one runs already, which serves as
    // well); then wine's services start from it, with wineboot making a new prefix, or with the
    // first command that measures wine's start-up.
    if (!server.empty()) {
        // A separate string takes this command's failure, so that wine.error stays empty: a server
        // already running is no reason to give up, and the later commands need an empty error to
        // succeed.
        std::string running;
        static_cast<void>(runWineCommand(wine, account, {server, wineLinger}, running));
    }
    struct stat made {};
    // system.reg stands for a finished prefix: when it is there, wineboot is not run at all.
    if (::stat((wine.prefix + "/system.reg").c_str(), &made) != 0 &&
        !runWineCommand(wine, account, {wine.loader, "wineboot", "--init"}, wine.error)) {
        return wine;
    }
    for (int sample = 0; sample < wineStartUpSamples; ++sample) {
        const Clock::time_point start = Clock::now();
        if (!runWineCommand(wine, account, {wine.loader, "cmd.exe", "/c", "exit"}, wine.error)) {
            return wine;
        }
        const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
        // Keeps the shorter sample, as the first may also pay for starting wine's services: with
        // 900 ms and then 300 ms, startUp is 300 ms.
        wine.startUp = sample == 0 ? took : std::min(wine.startUp, took);
    }
    return wine;
}

}  // namespace

bool isWindowsProgram(const std::string& path)
{
    if (endsWithExe(path)) {
        return true;
    }
    const Descriptor file(openAt(AT_FDCWD, path.c_str(), O_RDONLY | O_CLOEXEC));
    // 0x3C + 4 makes 64 bytes, just enough to include the PE offset. A shorter file gives a short
    // read and is no Windows program, unless its name said so already.
    std::array<unsigned char, peOffsetAt + 4> header{};
    if (!file.valid() || ::pread(file.get(), header.data(), header.size(), 0) !=
                             static_cast<ssize_t>(header.size())) {
        return false;
    }
    if (header[0] != 'M' || header[1] != 'Z') {
        return false;
    }
    std::uint32_t offset = 0;  // little-endian
    for (std::size_t i = 4; i-- > 0;) {
        // Goes from the last byte to the first: 80 00 00 00 gives 0x80, so the signature is read
        // at byte 128. An offset past the end of the file reads 0 bytes and the answer is false.
        offset = (offset << static_cast<unsigned>(CHAR_BIT)) | header.at(peOffsetAt + i);
    }
    std::array<char, 4> signature{};
    return ::pread(file.get(), signature.data(), signature.size(), static_cast<off_t>(offset)) ==
               static_cast<ssize_t>(signature.size()) &&
           std::string_view(signature.data(), signature.size()) == std::string_view("PE\0\0", 4);
}

const Wine& wineFor(const std::optional<Account>& account)
{
    static std::mutex lock;
    static std::map<uid_t, Wine> prepared;
    // Held through the whole preparation, so a second thread waits for the first instead of
    // preparing the same prefix; threads with other accounts wait too.
    const std::lock_guard<std::mutex> held(lock);
    const uid_t uid = account ? account->uid : ::geteuid();
    auto found = prepared.find(uid);
    if (found == prepared.end()) {
        // A Wine that failed is stored as well, so its error is returned for the rest of the
        // process without a new attempt. References into a std::map stay valid as others are
        // added, which lets callers keep the result after the lock is released.
        found = prepared.emplace(uid, prepareWine(account)).first;
    }
    return found->second;
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): from the program, into the folder
std::string copyLibraries(const std::string& program, const std::string& folder,
                          const std::optional<Account>& account)
{
    const std::size_t slash = program.rfind('/');
    // A program named without a slash lies in the current directory.
    const std::string from = slash == std::string::npos ? "." : program.substr(0, slash);
    DIR* const listing = ::opendir(from.c_str());
    if (listing == nullptr) {
        return {};  // the program was copied from there: nothing beside it to read
    }
    std::string error;
    while (const dirent* const entry = ::readdir(listing)) {
        const std::string name = static_cast<const char*>(entry->d_name);
        struct stat status {};
        std::string path = from;
        path += '/';
        path += name;
        // stat follows links, so a link to a regular file is copied as a DLL, while a directory
        // named like one is passed over.
        if (endsWith(name, ".dll") && ::stat(path.c_str(), &status) == 0 &&
            S_ISREG(status.st_mode)) {
            std::string copy = folder;
            copy += '/';
            copy += name;
            error = copyProgram(path, copy, account);
            if (!error.empty()) {
                // The first failed copy ends the loop but not the function, so that the listing is
                // still closed; the DLLs already copied stay in the folder.
                break;
            }
        }
    }
    ::closedir(listing);
    return error;
}

void readWineCrash(Result& result)
{
    if (result.ending != Ending::exited || result.status == 0) {
        return;
    }
    struct Message {
        std::string_view words;
        std::uint32_t code;
    };
    // Matched against the start of wine's words, not anywhere in them, so "stack overflow" is not
    // taken for the "overflow" entry.
    constexpr std::array<Message, 8> messages{{
        {"page fault", exceptionCode::accessViolation},
        {"stack overflow", exceptionCode::stackOverflow},
        {"division by zero", exceptionCode::divideByZero},
        {"illegal instruction", exceptionCode::illegalInstruction},
        {"privileged instruction", exceptionCode::privilegedInstruction},
        {"overflow", exceptionCode::integerOverflow},
        {"alignment", exceptionCode::misalignment},
        {"breakpoint", exceptionCode::breakpoint},
    }};
    constexpr std::string_view unhandled = "wine: Unhandled ";
    constexpr std::string_view exception = "exception 0x";
    const std::size_t line = result.err.find(unhandled);
    if (line != std::string::npos) {
        const std::size_t words = line + unhandled.size();
        const std::string_view what = std::string_view(result.err).substr(words);
        std::uint32_t code = 0;
        if (what.substr(0, exception.size()) == exception) {
            // The number is read after its 0x and stops at the first character that is no
            // hexadecimal digit: "exception 0xc0000094 in" gives 0xC0000094. The substring is
            // copied into a string because strtoul needs a terminating zero.
            code = static_cast<std::uint32_t>(std::strtoul(
                result.err.substr(words + exception.size()).c_str(), nullptr, hexadecimal));
        }
        for (const Message& message : messages) {
            // The table is for wordings without a number; a code already found is kept. Words that
            // match no entry leave 0, and the checks below still get their turn.
            if (code == 0 && what.substr(0, message.words.size()) == message.words) {
                code = message.code;
            }
        }
        if (code != 0) {
            result.ending = Ending::signalled;
            result.exception = code;
            return;
        }
    }
    // Status 3 alone could be a program's own choice, so the runtime's message is required as
    // well.
    if (static_cast<unsigned>(result.status) == abortStatus &&
        (result.err.find("terminate called") != std::string::npos ||
         result.err.find("Assertion failed") != std::string::npos)) {
        result.ending = Ending::signalled;
        result.exception = exceptionCode::abortExit;
        return;
    }
    // The loader's status, cut to its low byte, after its own lines on standard error.
    if (static_cast<unsigned>(result.status) == (dllNotFound & UCHAR_MAX) &&
        !missingDlls(result.err).empty()) {
        result.ending = Ending::notStarted;
        result.error = missingDllWords(missingDlls(result.err));
    }
}

}  // namespace verifica::posix
