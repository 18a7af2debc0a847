// gas-verifica: tries programs that implement the gas dialogue on the cases that the dialogue
// fixes, and says, program by program, whether each conforms.

#include "cases.h"
#include "handins.h"
#include "judge.h"
#include "report.h"
#include "runner.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#ifndef GAS_VERSION
#define GAS_VERSION "unknown"
#endif

namespace {

using namespace verifica;
namespace fs = std::filesystem;

constexpr int usageError = 2;
constexpr std::size_t shrinkAttempts = 200;
constexpr std::chrono::milliseconds afterAHang{1000};  // a program's later cases, once one hung
constexpr int memcheckSlowdown = 4;  // valgrind's runs get this many times the time limit
constexpr int processesPerJob = 16;  // a program may start this many, with its account's others

#ifdef _WIN32
constexpr const char* referenceName = "gas.exe";
constexpr char pathSeparator = ';';
constexpr bool expandsWildcards = true;  // no shell expands them, nor the C runtime
#else
constexpr const char* referenceName = "gas";
constexpr char pathSeparator = ':';
constexpr bool expandsWildcards = false;  // the shell has
#endif

struct Settings {
    std::vector<std::string> programs;
    std::string reference;
    double timeout = 5;
    unsigned jobs = 0;
    std::size_t random = 0;
    std::optional<std::uint64_t> seed;
    bool list = false;
    std::vector<std::string> only;
    std::string json;
    std::string csv;
    Options judging;
    std::string user;
    std::uint64_t memoryMiB = Limits{}.memory >> 20U;
};

// A program found as a shell would: a path as it is, a bare name on PATH.
std::optional<fs::path> onPath(const std::string& name)
{
    if (name.find('/') != std::string::npos) {
        return fs::path(name);
    }
    const char* path = std::getenv("PATH");
    std::string_view rest = path != nullptr ? path : "";
    while (!rest.empty()) {
        const std::size_t end = rest.find(pathSeparator);
        const fs::path candidate = fs::path(std::string(rest.substr(0, end))) / name;
        std::error_code error;
        if (fs::is_regular_file(candidate, error)) {
            return candidate;
        }
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    }
    return std::nullopt;
}

// The reference beside this program, as it was started.
std::string defaultReference(const char* self)
{
    const std::optional<fs::path> found = onPath(self);
    const fs::path folder = found ? found->parent_path() : fs::path();
    return (folder.empty() ? fs::path(referenceName) : folder / referenceName).string();
}

struct Trial {
    std::size_t program;
    std::size_t trial;
};

// Runs `work(i)` for i from 0 to count - 1 on `jobs` threads.
void inParallel(std::size_t count, unsigned jobs, const std::function<void(std::size_t)>& work)
{
    if (count == 0) {
        return;
    }
    std::atomic<std::size_t> next{0};
    const auto worker = [&] {
        for (std::size_t i = next++; i < count; i = next++) {
            work(i);
        }
    };
    std::vector<std::thread> threads;
    const unsigned extra = static_cast<unsigned>(std::min<std::size_t>(jobs, count)) - 1;
    for (unsigned t = 0; t < extra; ++t) {
        threads.emplace_back(worker);
    }
    worker();
    for (std::thread& thread : threads) {
        thread.join();
    }
}

struct Judged {
    Result result;
    Verdict verdict;
};

class Checker {
public:
    Checker(const Settings& settings, std::vector<std::string> launcher, unsigned jobs)
        : settings(settings),
          launcher(std::move(launcher)),
          jobs(jobs)
    {
    }

    [[nodiscard]] Result run(Sandbox& sandbox, const std::string& input,
                             std::chrono::milliseconds timeout) const
    {
        Request request;
        request.launcher = launcher;
        request.lines = linesOf(input);
        request.limits.timeout = timeout;
        request.limits.memory = settings.memoryMiB << 20U;
        // The account's processes are counted together: room for each job's.
        request.limits.processes = processesPerJob * static_cast<int>(jobs);
        return sandbox.run(request);
    }

    [[nodiscard]] std::chrono::milliseconds timeout() const
    {
        const double seconds =
            settings.timeout * (settings.judging.memcheck ? memcheckSlowdown : 1);
        return std::chrono::milliseconds(static_cast<std::int64_t>(seconds * 1000));
    }

private:
    const Settings& settings;
    std::vector<std::string> launcher;
    unsigned jobs;
};

int check(const Settings& settings, std::vector<Case> trials, std::size_t named)
{
    std::string error;
    const std::optional<Account> account = accountFor(settings.user, error);
    if (!error.empty()) {
        std::cerr << "gas-verifica: " << error << '\n';
        return usageError;
    }
    std::vector<std::string> launcher;
    if (settings.judging.memcheck) {
        const std::optional<fs::path> valgrind = onPath("valgrind");
        if (!valgrind) {
            std::cerr << "gas-verifica: --memcheck richiede valgrind, che non e' installato "
                         "(Debian e Ubuntu: apt install valgrind)\n";
            return usageError;
        }
        launcher = {valgrind->string(), "--leak-check=full",
                    "--errors-for-leak-kinds=definite,indirect",
                    "--show-leak-kinds=definite,indirect"};
    }
    const unsigned jobs = settings.jobs > 0 ? settings.jobs : processors();
    const Checker checker(settings, launcher, jobs);
    const std::vector<Handin> handins =
        handinsOf(expandsWildcards ? expandWildcards(settings.programs, true) : settings.programs);
    std::string compiler;
    if (std::any_of(handins.begin(), handins.end(), [](const Handin& h) { return h.compiled(); })) {
        compiler = findCompiler(error);
        if (compiler.empty()) {
            std::cerr << "gas-verifica: " << error << '\n';
            return usageError;
        }
    }

    // The reference first: it must pass every case, and --all compares with its runs.
    const std::unique_ptr<Sandbox> reference = Sandbox::create(settings.reference, account, error);
    if (!reference) {
        std::cerr << "gas-verifica: impossibile eseguire il riferimento " << settings.reference
                  << ": " << error << '\n';
        return usageError;
    }
    std::vector<Judged> referenceRuns(trials.size());
    inParallel(trials.size(), jobs, [&](std::size_t i) {
        referenceRuns[i].result = checker.run(*reference, trials[i].input, checker.timeout());
        referenceRuns[i].verdict = judge(trials[i], referenceRuns[i].result, nullptr, {});
    });
    for (std::size_t i = 0; i < trials.size(); ++i) {
        if (!referenceRuns[i].verdict.passed) {
            std::cerr << "gas-verifica: il riferimento " << settings.reference
                      << " non supera il caso " << trials[i].name << "; nessun programma e' "
                      << "giudicato\n"
                      << caseReport({trials[i], referenceRuns[i].verdict});
            return usageError;
        }
    }

    std::vector<ProgramOutcome> outcomes(handins.size());
    std::vector<std::unique_ptr<Sandbox>> sandboxes(handins.size());
    Progress progress(std::cerr, handins.size() > 1 && errorIsTerminal(), handins.size());
    inParallel(handins.size(), jobs, [&](std::size_t p) {
        progress.working(handins[p].name);
        outcomes[p].program = handins[p].name;
        outcomes[p].path = handins[p].path;
        const Prepared prepared(handins[p], compiler, account);
        outcomes[p].error = prepared.error();
        outcomes[p].detail = prepared.detail();
        if (outcomes[p].error.empty()) {
            sandboxes[p] = Sandbox::create(prepared.executable(), account, outcomes[p].error);
        }
        if (!sandboxes[p] || trials.empty()) {
            progress.done();
        }
    });
    std::vector<Trial> work;
    for (std::size_t p = 0; p < handins.size(); ++p) {
        if (sandboxes[p]) {
            outcomes[p].cases.resize(trials.size());
            for (std::size_t t = 0; t < trials.size(); ++t) {
                work.push_back({p, t});
            }
        }
    }
    const std::unique_ptr<std::atomic<bool>[]> hung =
        std::make_unique<std::atomic<bool>[]>(handins.size());
    const std::unique_ptr<std::atomic<std::size_t>[]> judgedCases =
        std::make_unique<std::atomic<std::size_t>[]>(handins.size());
    const auto judged = [&](std::size_t p, const Case& trial, const Result* theirs) {
        const std::chrono::milliseconds limit =
            hung[p] ? std::min(checker.timeout(), afterAHang) : checker.timeout();
        Judged outcome;
        outcome.result = checker.run(*sandboxes[p], trial.input, limit);
        if (outcome.result.ending == Ending::timedOut) {
            hung[p] = true;
        }
        outcome.verdict = judge(trial, outcome.result, theirs, settings.judging);
        return outcome;
    };
    inParallel(work.size(), jobs, [&](std::size_t i) {
        const auto [p, t] = work[i];
        progress.working(handins[p].name);
        outcomes[p].cases[t] = {trials[t], judged(p, trials[t], &referenceRuns[t].result).verdict};
        if (++judgedCases[p] == trials.size()) {
            progress.done();
        }
    });

    // A failing generated case is shown at its smallest.
    std::vector<Trial> failedGenerated;
    for (const Trial& trial : work) {
        const CaseOutcome& outcome = outcomes[trial.program].cases[trial.trial];
        if (trial.trial >= named && !outcome.verdict.passed &&
            outcome.verdict.diagnosis != Diagnosis::noEnd &&
            outcome.verdict.diagnosis != Diagnosis::noEndAtEndOfInput) {
            failedGenerated.push_back(trial);
        }
    }
    inParallel(failedGenerated.size(), jobs, [&](std::size_t i) {
        const std::size_t p = failedGenerated[i].program;
        const std::size_t t = failedGenerated[i].trial;
        CaseOutcome& outcome = outcomes[p].cases[t];
        const auto fails = [&](const std::string& input) {
            const Case candidate{trials[t].name, input};
            if (!settings.judging.all) {
                return !judged(p, candidate, nullptr).verdict.passed;
            }
            const Result theirs = checker.run(*reference, input, checker.timeout());
            return !judged(p, candidate, &theirs).verdict.passed;
        };
        const std::string input = shrunk(trials[t].input, fails, shrinkAttempts);
        if (input != trials[t].input) {
            const Case smallest{trials[t].name, input};
            const Result theirs = checker.run(*reference, input, checker.timeout());
            const Judged again = judged(p, smallest, &theirs);
            if (!again.verdict.passed) {
                outcome = {smallest, again.verdict};
            }
        }
    });

    Session session;
    session.namedCases = named;
    session.generatedCases = trials.size() - named;
    if (settings.random > 0) {
        session.seed = settings.seed;
        session.rerun = " --random " + std::to_string(settings.random) + " --seed " +
                        std::to_string(*settings.seed);
    }
    if (settings.judging.all) {
        session.rerun += " --all";
    }
    if (settings.judging.lenient) {
        session.rerun += " --lenient";
    }
    if (settings.judging.memcheck) {
        session.rerun += " --memcheck";
    }
    progress.clear();
    std::cout << textReport(session, outcomes) << std::flush;

    const auto write = [](const std::string& file, const std::string& text) {
        std::ofstream out(file, std::ios::binary);
        out << text;
        if (!out.flush()) {
            std::cerr << "gas-verifica: impossibile scrivere " << file << '\n';
            return false;
        }
        return true;
    };
    if ((!settings.json.empty() && !write(settings.json, gradescopeJson(outcomes))) ||
        (!settings.csv.empty() && !write(settings.csv, csvReport(outcomes)))) {
        return usageError;
    }
    const bool all = std::all_of(outcomes.begin(), outcomes.end(),
                                 [](const ProgramOutcome& p) { return p.conforms(); });
    return all ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    prepareProcess();
    Settings settings;
    settings.reference = defaultReference(argc > 0 ? argv[0] : "gas-verifica");

    CLI::App app{"Tries programs that implement the gas dialogue on the cases that its "
                 "description fixes, and says whether each conforms.",
                 "gas-verifica"};
    app.add_option("PROGRAM", settings.programs,
                   "The programs to check (executables, C++ sources, folders)");
    app.add_option("--reference", settings.reference,
                   "The reference program (default: the gas beside gas-verifica)");
    app.add_option("--timeout", settings.timeout, "Time limit of each case, in seconds")
        ->capture_default_str()
        ->check(CLI::PositiveNumber);
    app.add_option("--jobs", settings.jobs, "Runs side by side (default: the processors)")
        ->check(CLI::PositiveNumber);
    app.add_option("--random", settings.random, "Add N generated dialogues");
    app.add_option("--seed", settings.seed, "The seed of the generated dialogues");
    app.add_flag("--list", settings.list, "Print the cases and their inputs");
    app.add_option("--case", settings.only, "Only this case (repeatable)")->allow_extra_args(false);
    app.add_option("--json", settings.json, "Write Gradescope's results.json to FILE");
    app.add_option("--csv", settings.csv, "Write a row per program to FILE (Italian CSV)");
    app.add_flag("--all", settings.judging.all,
                 "Compare what is open and standard error with the reference too");
    app.add_flag("--lenient", settings.judging.lenient,
                 "Differences made only of blanks are warnings");
    app.add_flag("--memcheck", settings.judging.memcheck,
                 "Run each case under valgrind; fail leaks and invalid accesses");
    app.add_option("--memory", settings.memoryMiB,
                   "Address space each program may use, in MiB; 0: no cap")
        ->capture_default_str();
    app.add_option("--user", settings.user,
                   "Run programs as this account when run as root (default: nobody)");
    app.set_version_flag("--version", std::string("gas-verifica ") + GAS_VERSION);
    app.footer("Examples:\n"
               "  gas-verifica ./gas-mio                  a student checks their program\n"
               "  gas-verifica --csv classe.csv consegne     a teacher checks a class folder\n"
               "Exit status: 0 every program conforms, 1 one does not, 2 usage or reference "
               "error.");
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& help) {
        return app.exit(help);
    } catch (const CLI::CallForVersion& version) {
        return app.exit(version);
    } catch (const CLI::ParseError& wrong) {
        std::cerr << "gas-verifica: " << wrong.what()
                  << "\nProva 'gas-verifica --help' per l'uso.\n";
        return usageError;
    }

    if (!settings.seed) {
        settings.seed = std::random_device{}();
    }
    std::vector<Case> trials = namedCases();
    std::vector<Case> generated = generatedCases(*settings.seed, settings.random);
    trials.insert(trials.end(), generated.begin(), generated.end());
    if (!settings.only.empty()) {
        for (const std::string& name : settings.only) {
            if (std::none_of(trials.begin(), trials.end(),
                             [&](const Case& c) { return c.name == name; })) {
                std::cerr << "gas-verifica: caso sconosciuto: " << name
                          << "\nProva 'gas-verifica --list' per i casi.\n";
                return usageError;
            }
        }
        trials.erase(std::remove_if(trials.begin(), trials.end(),
                                    [&](const Case& c) {
                                        return std::find(settings.only.begin(), settings.only.end(),
                                                         c.name) == settings.only.end();
                                    }),
                     trials.end());
    }
    if (settings.list) {
        for (const Case& trial : trials) {
            std::cout << trial.name << ": \"" << escaped(trial.input) << "\"\n";
        }
        return 0;
    }
    if (settings.programs.empty()) {
        std::cerr << "gas-verifica: manca il programma da verificare\n"
                     "Prova 'gas-verifica --help' per l'uso.\n";
        return usageError;
    }
    const auto named =
        static_cast<std::size_t>(std::count_if(trials.begin(), trials.end(), [](const Case& c) {
            return c.name.rfind("casuale-", 0) != 0;
        }));
    return check(settings, std::move(trials), named);
}
