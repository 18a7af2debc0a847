// The runner on Linux and macOS: the Sandbox, each run's folder and plan, and the other entry
// points of runner.h; what they are built on is in posix_files, spawn_posix, box_posix,
// session_posix, proc_linux and wine.

#include "runner.h"

#include "box_posix.h"
#include "posix_files.h"
#include "proc_linux.h"
#include "processes_posix.h"
#include "spawn_posix.h"
#include "wine.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

// POSIX has a program declare it itself, as it is.
// NOLINTBEGIN(readability-redundant-declaration)
// NOLINTBEGIN(cppcoreguidelines-avoid-non-const-global-variables)
extern char** environ;
// NOLINTEND(cppcoreguidelines-avoid-non-const-global-variables)
// NOLINTEND(readability-redundant-declaration)

namespace verifica {
namespace posix {
namespace {

// Holds SIGPIPE in the calling thread, so that a program that stops reading does not end the
// caller; a SIGPIPE raised meanwhile is taken before the mask is restored.
class SigpipeHeld {
public:
    SigpipeHeld()
    {
        sigemptyset(&pipeSignal_);
        sigaddset(&pipeSignal_, SIGPIPE);
        ::pthread_sigmask(SIG_BLOCK, &pipeSignal_, &previous_);
    }
    ~SigpipeHeld()
    {
        sigset_t pending;
        sigemptyset(&pending);
        if (::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1 &&
            sigismember(&previous_, SIGPIPE) == 0) {
            int taken = 0;
            ::sigwait(&pipeSignal_, &taken);
        }
        ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    SigpipeHeld(const SigpipeHeld&) = delete;
    SigpipeHeld& operator=(const SigpipeHeld&) = delete;
    SigpipeHeld(SigpipeHeld&&) = delete;
    SigpipeHeld& operator=(SigpipeHeld&&) = delete;

private:
    sigset_t pipeSignal_{};
    sigset_t previous_{};
};

class PosixSandbox final : public Sandbox {
public:
    PosixSandbox(std::string folder, std::string copy, std::optional<Account> account, bool trusted)
        : folder_(std::move(folder)),
          copy_(std::move(copy)),
          account_(std::move(account)),
          trusted_(trusted)
    {
    }
    // Runs the program under wine, unless a request names a launcher.
    void hostWith(const Wine& wine) { wine_ = &wine; }
    // What the account runs besides this process's runs.
    void allowFor(int tasks) { otherTasks_ = tasks; }
    // Each run's cap on processes counts its own alone (a user namespace each).
    void capEachRun() { eachRun_ = true; }
    ~PosixSandbox() override
    {
        reapRetired(true);
        removeTree(AT_FDCWD, folder_.c_str());
    }
    PosixSandbox(const PosixSandbox&) = delete;
    PosixSandbox& operator=(const PosixSandbox&) = delete;
    PosixSandbox(PosixSandbox&&) = delete;
    PosixSandbox& operator=(PosixSandbox&&) = delete;

    Result run(const Request& request) override;

private:
    // One attempt; `busy` when the account had no process to spare at that moment.
    Result runOnce(const Request& request, bool& busy);

    // A fresh working folder for one run, owned by the account; empty with `error` set.
    std::string makeFolder(std::string& error) const;
    bool plan(const Request& request, const std::string& folder, Plan& plan,
              std::string& error) const;

    std::string folder_;
    std::string copy_;
    std::optional<Account> account_;
    bool trusted_;
    const Wine* wine_ = nullptr;
    int otherTasks_ = 0;
    bool eachRun_ = false;
};

std::string PosixSandbox::makeFolder(std::string& error) const
{
    std::string pattern = folder_ + "/run-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        error = "cartella di lavoro non creata in " + folder_ + " (" + reason(errno) + ")";
        return {};
    }
    if (account_ && ::chown(pattern.c_str(), account_->uid, account_->gid) != 0) {
        error = "cartella di lavoro non assegnata a " + account_->name + " (" + reason(errno) + ")";
        removeTree(AT_FDCWD, pattern.c_str());
        return {};
    }
    return pattern;
}

bool PosixSandbox::plan(const Request& request, const std::string& folder, Plan& plan,
                        std::string& error) const
{
    const std::string programsPath = defaultPath();
    plan.executable = copy_;
    if (!request.launcher.empty()) {
        plan.executable = findProgram(request.launcher.front(), programsPath);
        if (plan.executable.empty()) {
            error = "programma di avvio non trovato: " + request.launcher.front();
            return false;
        }
        plan.words = request.launcher;
    } else if (wine_ != nullptr) {
        plan.executable = wine_->loader;
        plan.words = {wine_->loader};
    }
    plan.words.push_back(copy_);
    plan.words.insert(plan.words.end(), request.arguments.begin(), request.arguments.end());
    plan.environment = {"PATH=" + programsPath, "HOME=" + folder, "LC_ALL=C"};
    const bool underWine = wine_ != nullptr && request.launcher.empty();
    if (underWine) {
        // Wine finds its server through TMPDIR: left as the server was started with.
        plan.environment.insert(plan.environment.end(),
                                {"WINEPREFIX=" + wine_->prefix, wineOverrides, wineQuiet});
    } else {
        plan.environment.push_back("TMPDIR=" + folder);
    }
    plan.folder = folder;
    plan.fixedLayout = underWine;
    plan.namespaced = !trusted_ && !underWine;
    plan.direct = trusted_ && !underWine;  // no box for what the teacher trusts

    // The account's other tasks (wine's services, say) count against the cap on processes too.
    plan.limit(request.limits, account_, Plan::Kind::program,
               otherTasks_ + (underWine ? wineTaskSlack : 0), eachRun_ && !underWine);
    plan.openFiles = openFilesToClose();
    plan.seal();
    return true;
}

Result PosixSandbox::run(const Request& request)
{
    // The process cap counts the account's other runs too, and the ones ending now: a start
    // refused for it is tried again, a little later each time.
    constexpr int attempts = 20;
    constexpr std::chrono::milliseconds pause{10};
    for (int attempt = 1;; ++attempt) {
        bool busy = false;
        Result result = runOnce(request, busy);
        if (!busy || attempt == attempts) {
            return result;
        }
        std::this_thread::sleep_for(pause * attempt);
    }
}

Result PosixSandbox::runOnce(const Request& request, bool& busy)
{
    const SigpipeHeld sigpipeHeld;
    Result result;
    // The trusted reference runs where its copy is: a folder a run costs about as much as the
    // rest of its box.
    const std::string folder = trusted_ ? folder_ : makeFolder(result.error);
    if (folder.empty()) {
        return result;
    }
    std::optional<FolderRemoval> removal;
    if (!trusted_) {
        removal.emplace(folder);
    }

    Plan childPlan;
    if (!plan(request, folder, childPlan, result.error)) {
        return result;
    }
    const bool underWine = wine_ != nullptr && request.launcher.empty();
    return launch(
        request, childPlan,
        {account_ ? account_->name : std::string(), underWine ? wine_ : nullptr, true, !trusted_},
        busy);
}

}  // namespace
}  // namespace posix

void prepareProcess() {}

std::string boxNote()
{
    return posix::refusedNamespaces()
               ? "il sistema non permette namespace: ogni esecuzione è chiusa da un "
                 "processo custode (subreaper), che termina quanto il programma "
                 "lascia, ma la rete resta raggiungibile"
               : "";
}

std::unique_ptr<Sandbox> Sandbox::create(const std::string& program,
                                         const std::optional<Account>& account, std::string& error,
                                         Trust trust)
{
    const char* const temporary = std::getenv("TMPDIR");
    std::string base = temporary != nullptr && *temporary != '\0' ? temporary : "/tmp";
    while (base.size() > 1 && base.back() == '/') {
        base.pop_back();
    }
    std::string folder = base + "/gas-verifica-XXXXXX";
    if (::mkdtemp(folder.data()) == nullptr) {
        error = "cartella temporanea non creata in " + base + " (" + posix::reason(errno) + ")";
        return nullptr;
    }
    const std::string copy = folder + "/" + posix::baseName(program);
    // It removes the folder on failure.
    auto sandbox =
        std::make_unique<posix::PosixSandbox>(folder, copy, account, trust == Trust::reference);
    if (account && ::chown(folder.c_str(), account->uid, account->gid) != 0) {
        error = "cartella temporanea non assegnata a " + account->name + " (" +
                posix::reason(errno) + ")";
        return nullptr;
    }
    error = posix::copyProgram(program, copy, account);
    if (!error.empty()) {
        return nullptr;
    }
    if (posix::isWindowsProgram(copy)) {
        const posix::Wine& wine = posix::wineFor(account);
        if (!wine.error.empty()) {
            error = wine.error;
            return nullptr;
        }
        sandbox->hostWith(wine);
        error = posix::copyLibraries(program, folder, account);
        if (!error.empty()) {
            return nullptr;
        }
    }
    // Each run's processes alone where the system allows it; else beyond what the account runs
    // besides, where a run under way now only makes the cap looser.
    if (!posix::isWindowsProgram(copy) && posix::ownProcessesCounted(account)) {
        sandbox->capEachRun();
    } else if (account) {
        sandbox->allowFor(posix::tasksOf(*account));
    }
    return sandbox;
}

std::optional<Account> accountFor(const std::string& name, std::string& error)
{
    error.clear();
    if (::geteuid() != 0) {
        if (!name.empty()) {
            error =
                "eseguire i programmi come " + name + " richiede di avviare gas-verifica come root";
        }
        return std::nullopt;
    }
    const std::string wanted = name.empty() ? "nobody" : name;
    const std::optional<posix::AccountEntry> found = posix::accountNamed(wanted);
    if (!found) {
        error = "utente non trovato: " + wanted;
        return std::nullopt;
    }
    if (found->uid == 0) {
        error = "l'utente " + wanted + " è root: i programmi vanno eseguiti senza privilegi";
        return std::nullopt;
    }
    return Account{wanted, found->uid, found->gid};
}

unsigned processors()
{
    return std::max(1U, std::thread::hardware_concurrency());
}

Result runTool(const std::vector<std::string>& command, const std::string& folder,
               const std::optional<Account>& account, const Limits& limits)
{
    const posix::SigpipeHeld sigpipeHeld;
    Result result;
    if (command.empty()) {
        result.error = "comando vuoto";
        return result;
    }
    if (account) {
        namespace fs = std::filesystem;
        std::error_code error;
        bool given = ::lchown(folder.c_str(), account->uid, account->gid) == 0;
        for (fs::recursive_directory_iterator entry(folder, error), end; given && entry != end;
             entry.increment(error)) {
            given = ::lchown(entry->path().c_str(), account->uid, account->gid) == 0;
        }
        if (!given || error) {
            result.error = "cartella non assegnata a " + account->name + ": " + folder;
            return result;
        }
    }
    posix::Plan plan;
    plan.executable = posix::findProgram(command.front(), posix::defaultPath());
    if (plan.executable.empty()) {
        result.error = "programma non trovato: " + command.front();
        return result;
    }
    plan.words = command;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view variable(*entry);
        const std::string_view name = variable.substr(0, variable.find('='));
        if (name != "HOME" && name != "TMPDIR" && name != "LC_ALL") {
            plan.environment.emplace_back(variable);
        }
    }
    plan.environment.insert(plan.environment.end(),
                            {"HOME=" + folder, "TMPDIR=" + folder, "LC_ALL=C"});
    plan.folder = folder;
    plan.namespaced = true;
    plan.limit(limits, account, posix::Plan::Kind::tool);
    plan.openFiles = posix::openFilesToClose();
    plan.seal();
    Request request;
    request.limits = limits;
    bool busy = false;
    result = posix::launch(request, plan,
                           {account ? account->name : std::string(), nullptr, false, false}, busy);
    posix::reapRetired(true);  // a tool's run ends with its box
    return result;
}

std::vector<std::string> argumentsOf(int argc, char** argv)
{
    return {argv, argv + argc};
}

std::string findOnPath(const std::string& name)
{
    return posix::findProgram(name, posix::defaultPath());
}

std::string executableSuffix()
{
    return {};
}

bool errorIsTerminal()
{
    return ::isatty(STDERR_FILENO) == 1;
}

}  // namespace verifica
