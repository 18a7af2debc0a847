// gas-verifica: tries programs that implement the gas dialogue on the cases that the dialogue
// fixes, and says, program by program, whether each conforms.

#include "cases.h"
#include "handins.h"
#include "html.h"
#include "judge.h"
#include "model.h"
#include "paths.h"
#include "report.h"
#include "runner.h"
#include "shrink.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#ifndef GAS_VERSION
// A build that defines GAS_VERSION must give it as a quoted string, since --version appends it to
// a std::string.
#define GAS_VERSION "unknown"
#endif

namespace {

using namespace verifica;
namespace fs = std::filesystem;

// Exit status 1 is kept for a program that does not conform, so a script can tell that from a run
// that judged nothing.
constexpr int usageError = 2;
constexpr int internalError = 2;  // a fault of gas-verifica itself: no program is judged
constexpr std::size_t shrinkAttempts = 200;
constexpr std::chrono::milliseconds afterAHang{1000};  // a program's later cases, once one hung
constexpr int memcheckSlowdown = 4;   // valgrind's runs get this many times the time limit
constexpr int processesPerJob = 64;   // a program may start this many, with its account's others
constexpr double defaultTimeout = 5;  // seconds
constexpr double millisecondsPerSecond = 1000;
constexpr unsigned mebibyteShift = 20U;  // a MiB is 1 << 20 bytes

#ifdef _WIN32
constexpr const char* referenceName = "gas.exe";
constexpr char pathSeparator = ';';
// The colon makes a name with a drive, such as C:gas.exe, count as a path, so it is not sought on
// PATH.
constexpr const char* folderSeparators = "/\\:";
constexpr const char* programSuffix = ".exe";  // which a command may leave out
constexpr bool expandsWildcards = true;        // no shell expands them, nor the C runtime
#else
constexpr const char* referenceName = "gas";
constexpr char pathSeparator = ':';
constexpr const char* folderSeparators = "/";
constexpr const char* programSuffix = "";
constexpr bool expandsWildcards = false;  // the shell has
#endif

struct Settings {
    std::vector<std::string> programs;
    std::string reference;
    double timeout = defaultTimeout;
    unsigned jobs = 0;
    std::size_t random = 0;
    std::optional<std::uint64_t> seed;
    bool list = false;
    std::vector<std::string> only;
    std::string json;
    std::string csv;
    std::string html;
    std::optional<GradeRange> vpl;  // with --vpl: VPL's evaluation on standard output
    Options judging;
    std::string user;
    std::string launcher;
    // The default is the byte limit of Limits in whole MiB; Checker::run shifts it back to bytes.
    std::uint64_t memoryMiB = Limits{}.memory >> mebibyteShift;
};

// A program found as a shell would: a path as it is, a bare name on PATH.
std::optional<fs::path> onPath(const std::string& name)
{
    if (name.find_first_of(folderSeparators) != std::string::npos) {
        return pathOf(name);
    }
    const fs::path suffix(programSuffix);
    const fs::path file =
        pathOf(name).extension() == suffix ? pathOf(name) : pathOf(name + programSuffix);
    const char* path = std::getenv("PATH");
    std::string_view rest = path != nullptr ? path : "";
    while (!rest.empty()) {
        const std::size_t end = rest.find(pathSeparator);
        const fs::path candidate = fs::path(std::string(rest.substr(0, end))) / file;
        std::error_code error;
        if (fs::is_regular_file(candidate, error)) {
            return candidate;
        }
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    }
    return std::nullopt;
}

// The reference beside this program, as it was started.
std::string defaultReference(const std::string& self)
{
    const std::optional<fs::path> found = onPath(self);
    const fs::path folder = found ? found->parent_path() : fs::path();
    return textOf(folder.empty() ? fs::path(referenceName) : folder / referenceName);
}

// One unit of work, as two indexes: `program` into the hand-ins, sandboxes and outcomes, which run
// parallel, and `trial` into the cases.
struct Trial {
    std::size_t program;
    std::size_t trial;
};

// Runs `work(i)` for i from 0 to count - 1 on `jobs` threads.
void inParallel(std::size_t count, unsigned jobs, const std::function<void(std::size_t)>& work)
{
    // With no work, the subtraction below would wrap from 0 to the largest unsigned and start
    // threads without end.
    if (count == 0) {
        return;
    }
    // Each increment hands an index to exactly one thread, so a slow item holds up only the thread
    // that took it.
    std::atomic<std::size_t> next{0};
    const auto worker = [&] {
        for (std::size_t i = next++; i < count; i = next++) {
            work(i);
        }
    };
    std::vector<std::thread> threads;
    // The calling thread works too, so one thread fewer is started: 8 jobs for 3 items start 2.
    // `jobs` must be at least 1, or this wraps.
    const unsigned extra = static_cast<unsigned>(std::min<std::size_t>(jobs, count)) - 1;
    for (unsigned started = 0; started < extra; ++started) {
        threads.emplace_back(worker);
    }
    worker();
    // After the joins the caller may read whatever the work wrote, without locks, and what `work`
    // refers to is no longer in use.
    for (std::thread& thread : threads) {
        thread.join();
    }
}

// The result is kept beside its verdict because the reference's runs are compared again later,
// when the programs are judged.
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
        // --launcher's words, split on blanks, run each program; the reference runs without.
        std::istringstream words(settings.launcher);
        // The empty braces stand for the end-of-stream iterator. Blanks alone separate words:
        // quotes in the option do not hold a word together.
        handInLauncher.assign(std::istream_iterator<std::string>(words), {});
        // The user's launcher comes first and valgrind's words follow, nearest the program.
        // `this->` is needed: the parameter of the same name has been moved from.
        handInLauncher.insert(handInLauncher.end(), this->launcher.begin(), this->launcher.end());
    }

    [[nodiscard]] Result run(Sandbox& sandbox, const std::string& input,
                             std::chrono::milliseconds timeout, bool handIn = false) const
    {
        Request request;
        request.launcher = handIn ? handInLauncher : launcher;
        request.lines = linesOf(input);
        request.lineAtEnd = !expect(input, false).blocked;
        request.limits.timeout = timeout;
        request.limits.memory = settings.memoryMiB << mebibyteShift;
        // The account's processes are counted together: room for each job's.
        request.limits.processes = processesPerJob * static_cast<int>(jobs);
        return sandbox.run(request);
    }

    // The default 5 seconds give 5000 ms, or 20000 with --memcheck, for the reference as for the
    // hand-ins. The product is taken before the cast, so a fraction counts: 0.25 gives 250 ms, and
    // what is below a millisecond is cut off.
    [[nodiscard]] std::chrono::milliseconds timeout() const
    {
        const double seconds =
            settings.timeout * (settings.judging.memcheck ? memcheckSlowdown : 1);
        return std::chrono::milliseconds(
            static_cast<std::int64_t>(seconds * millisecondsPerSecond));
    }

private:
    const Settings& settings;
    std::vector<std::string> launcher;
    std::vector<std::string> handInLauncher;
    unsigned jobs;
};

// What each program runs under: valgrind with --memcheck, else nothing; none, after saying
// so, when valgrind is missing.
std::optional<std::vector<std::string>> launcherFor(const Settings& settings)
{
    if (!settings.judging.memcheck) {
        return std::vector<std::string>{};
    }
    const std::optional<fs::path> valgrind = onPath("valgrind");
    if (!valgrind) {
        std::cerr << "gas-verifica: --memcheck richiede valgrind, che non è installato "
                     "(Debian e Ubuntu: apt install valgrind)\n";
        return std::nullopt;
    }
    return std::vector<std::string>{textOf(*valgrind), "--leak-check=full",
                                    "--errors-for-leak-kinds=definite,indirect",
                                    "--show-leak-kinds=definite,indirect"};
}

// Whether the reference passed every case; if not, says the first it failed.
bool referencePasses(const Settings& settings, const std::vector<Case>& trials,
                     const std::vector<Judged>& referenceRuns)
{
    for (std::size_t i = 0; i < trials.size(); ++i) {
        if (!referenceRuns[i].verdict.passed) {
            std::cerr << "gas-verifica: il riferimento " << settings.reference
                      << " non supera il caso " << trials[i].name << "; nessun programma è "
                      << "giudicato\n"
                      << caseReport(CaseOutcome{trials[i], referenceRuns[i].verdict});
            return false;
        }
    }
    return true;
}

// A program's run of a case, judged; `theirs` is the reference's run of it, or null.
using JudgeRun =
    std::function<Judged(std::size_t program, const Case& trial, const Result* theirs)>;

// A failing generated case at a smallest input that still fails with the same diagnosis; null
// if none is smaller.
std::optional<CaseOutcome> smallestFailure(const Settings& settings, const Checker& checker,
                                           Sandbox& reference, const JudgeRun& judged,
                                           std::size_t program, const CaseOutcome& failure)
{
    const Case& trial = failure.trial;
    const std::string& key = failure.verdict.key;
    const auto same = [&](const Verdict& verdict) {
        return !verdict.passed && (verdict.key == key || verdict.plain.key == key);
    };
    const auto fails = [&](const std::string& input) {
        const Case candidate{trial.name, input};
        if (!settings.judging.all) {
            return same(judged(program, candidate, nullptr).verdict);
        }
        const Result theirs = checker.run(reference, input, checker.timeout());
        return same(judged(program, candidate, &theirs).verdict);
    };
    const std::string input = shrunk(trial.input, fails, shrinkAttempts);
    if (input == trial.input) {
        return std::nullopt;
    }
    const Case smallest{trial.name, input};
    const Result theirs = checker.run(reference, input, checker.timeout());
    const Judged again = judged(program, smallest, &theirs);
    if (!same(again.verdict)) {
        return std::nullopt;
    }
    return CaseOutcome{smallest, again.verdict};
}

// The generated cases to shrink: of each program, the first to fail with a diagnosis that no
// case before it has, less those that hung (shrinking them would take too long).
std::vector<Trial> failedGenerated(const std::vector<ProgramOutcome>& outcomes,
                                   const std::vector<Trial>& work, std::size_t named)
{
    std::vector<Trial> failed;
    std::vector<std::pair<std::size_t, std::string>> seen;
    for (const Trial& trial : work) {
        const Verdict& verdict = outcomes[trial.program].cases[trial.trial].verdict;
        if (verdict.passed) {
            continue;
        }
        const std::pair<std::size_t, std::string> diagnosis{trial.program, verdict.key};
        if (std::find(seen.begin(), seen.end(), diagnosis) != seen.end()) {
            continue;
        }
        seen.push_back(diagnosis);
        if (trial.trial >= named && verdict.diagnosis != Diagnosis::noEnd &&
            verdict.diagnosis != Diagnosis::noEndAtEndOfInput &&
            verdict.diagnosis != Diagnosis::asksCountForever) {
            failed.push_back(trial);
        }
    }
    return failed;
}

// What the report says of the cases, and the options that reproduce them.
Session sessionOf(const Settings& settings, std::size_t named, std::size_t total)
{
    Session session;
    session.namedCases = named;
    session.generatedCases = total - named;
    // Without generated cases the seed has no effect, so the report does not mention it. This
    // block assigns `rerun` while those below append to it, so it must come first.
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
    // Options left at their default are not repeated.
    if (settings.timeout != defaultTimeout) {
        // A stream writes 2.5 as "2.5", where std::to_string would give "2.500000".
        std::ostringstream seconds;
        seconds << settings.timeout;
        session.rerun += " --timeout " + seconds.str();
    }
    if (settings.memoryMiB != Settings{}.memoryMiB) {
        session.rerun += " --memory " + std::to_string(settings.memoryMiB);
    }
    if (!settings.launcher.empty()) {
        // A launcher of several words must reach --launcher as a single argument when the line is
        // pasted into a shell.
        session.rerun += " --launcher " + shellWord(settings.launcher);
    }
    return session;
}

// Writes `text` to `file`; false, after saying so, if it cannot.
bool written(const std::string& file, const std::string& text)
{
    std::ofstream out(pathOf(file), std::ios::binary);
    out << text;
    if (!out.flush()) {
        std::cerr << "gas-verifica: impossibile scrivere " << file << '\n';
        return false;
    }
    return true;
}

// The report on standard output (or VPL's evaluation), and the files the options ask for; false,
// after saying so, when one cannot be written.
bool reported(const Settings& settings, const Session& session,
              const std::vector<ProgramOutcome>& outcomes)
{
    std::cout << (settings.vpl ? vplReport(outcomes.front(), *settings.vpl)
                               : textReport(session, outcomes))
              << std::flush;
    return (settings.json.empty() || written(settings.json, gradescopeJson(outcomes))) &&
           (settings.csv.empty() || written(settings.csv, csvReport(outcomes))) &&
           (settings.html.empty() || written(settings.html, htmlReport(session, outcomes)));
}

// The hand-ins that the arguments name, and the compiler when one is a source (else empty);
// none, after saying why, when that compiler is missing.
std::optional<std::vector<Handin>> handinsFor(const Settings& settings, std::string& compiler)
{
    std::vector<Handin> handins =
        handinsOf(expandsWildcards ? expandWildcards(settings.programs, true) : settings.programs);
    // The compiler is sought only when some hand-in is a source, so a folder of executables can be
    // checked on a machine that has none.
    if (std::any_of(handins.begin(), handins.end(),
                    [](const Handin& handin) { return handin.compiled(); })) {
        std::string error;
        compiler = findCompiler(error);
        if (compiler.empty()) {
            std::cerr << "gas-verifica: " << error << '\n';
            return std::nullopt;
        }
    }
    return handins;
}

// Each hand-in made ready to run (compiled first when a source) and its sandbox, side by side;
// one that cannot run has none, and its outcome says why. A hand-in is done for `progress` here
// when it cannot run or has no `trials` to run.
std::vector<std::unique_ptr<Sandbox>>
sandboxesOf(const std::vector<Handin>& handins, const std::string& compiler,
            const std::optional<Account>& account, const std::vector<Case>& trials, unsigned jobs,
            Progress& progress, std::vector<ProgramOutcome>& outcomes)
{
    // Sized before the threads start: each writes only the elements at its own index, here and in
    // `outcomes`, so no lock is needed.
    std::vector<std::unique_ptr<Sandbox>> sandboxes(handins.size());
    inParallel(handins.size(), jobs, [&](std::size_t program) {
        progress.working(handins[program].name);
        ProgramOutcome& outcome = outcomes[program];
        outcome.program = handins[program].name;
        outcome.path = handins[program].path;
        const Prepared prepared(handins[program], compiler, account);
        outcome.error = prepared.error();
        outcome.detail = prepared.detail();
        if (outcome.error.empty()) {
            // A failure to create the sandbox writes its reason into the same field as a failed
            // preparation, and the pointer stays null.
            sandboxes[program] = Sandbox::create(prepared.executable(), account, outcome.error);
        }
        if (!sandboxes[program] || trials.empty()) {
            progress.done();
        }
    });
    return sandboxes;
}

// Every case of every program that runs, with room made for its outcome.
std::vector<Trial> workOf(const std::vector<std::unique_ptr<Sandbox>>& sandboxes, std::size_t cases,
                          std::vector<ProgramOutcome>& outcomes)
{
    // Two programs and three cases give (0,0), (0,1), (0,2), (1,0) and so on. A program without a
    // sandbox adds no work and keeps an empty list of cases. The resize must happen here, before
    // threads write into those lists.
    std::vector<Trial> work;
    for (std::size_t program = 0; program < sandboxes.size(); ++program) {
        if (sandboxes[program]) {
            outcomes[program].cases.resize(cases);
            for (std::size_t trial = 0; trial < cases; ++trial) {
                work.push_back({program, trial});
            }
        }
    }
    return work;
}

int check(const Settings& settings, std::vector<Case> trials, std::size_t named)
{
    std::string error;
    const std::optional<Account> account = accountFor(settings.user, error);
    if (!error.empty()) {
        std::cerr << "gas-verifica: " << error << '\n';
        return usageError;
    }
    const std::optional<std::vector<std::string>> launcher = launcherFor(settings);
    if (!launcher) {
        return usageError;
    }
    const unsigned jobs = settings.jobs > 0 ? settings.jobs : processors();
    const Checker checker(settings, *launcher, jobs);
    std::string compiler;
    const std::optional<std::vector<Handin>> handins = handinsFor(settings, compiler);
    if (!handins) {
        return usageError;
    }
    if (settings.vpl && handins->size() != 1) {
        std::cerr << "gas-verifica: --vpl giudica un programma solo, non " << handins->size()
                  << '\n';
        return usageError;
    }

    // The reference first: it must pass every case, and --all compares with its runs.
    const std::unique_ptr<Sandbox> reference =
        Sandbox::create(settings.reference, account, error, Trust::reference);
    if (!reference) {
        std::cerr << "gas-verifica: impossibile eseguire il riferimento " << settings.reference
                  << ": " << error << '\n';
        return usageError;
    }
    std::vector<Judged> referenceRuns(trials.size());
    inParallel(trials.size(), jobs, [&](std::size_t index) {
        referenceRuns[index].result =
            checker.run(*reference, trials[index].input, checker.timeout());
        referenceRuns[index].verdict =
            judge(trials[index], referenceRuns[index].result, nullptr, {});
    });
    if (!referencePasses(settings, trials, referenceRuns)) {
        return usageError;
    }

    std::vector<ProgramOutcome> outcomes(handins->size());
    Progress progress(std::cerr, handins->size() > 1 && errorIsTerminal(), handins->size());
    const std::vector<std::unique_ptr<Sandbox>> sandboxes =
        sandboxesOf(*handins, compiler, account, trials, jobs, progress, outcomes);
    const std::vector<Trial> work = workOf(sandboxes, trials.size(), outcomes);
    const std::unique_ptr<std::atomic<bool>[]> hung =
        std::make_unique<std::atomic<bool>[]>(handins->size());
    const std::unique_ptr<std::atomic<std::size_t>[]> judgedCases =
        std::make_unique<std::atomic<std::size_t>[]>(handins->size());
    const JudgeRun judged = [&](std::size_t program, const Case& trial, const Result* theirs) {
        const std::chrono::milliseconds limit =
            hung[program] ? std::min(checker.timeout(), afterAHang) : checker.timeout();
        Judged outcome;
        outcome.result = checker.run(*sandboxes[program], trial.input, limit, true);
        if (outcome.result.ending == Ending::timedOut) {
            hung[program] = true;
        }
        outcome.verdict = judge(trial, outcome.result, theirs, settings.judging);
        return outcome;
    };
    inParallel(work.size(), jobs, [&](std::size_t index) {
        const auto [program, trial] = work[index];
        progress.working((*handins)[program].name);
        outcomes[program].cases[trial] = {
            trials[trial], judged(program, trials[trial], &referenceRuns[trial].result).verdict};
        if (++judgedCases[program] == trials.size()) {
            progress.done();
        }
    });

    // Each diagnosis weighed against the program's other cases; a failing generated case of a
    // diagnosis of its own is shown at its smallest, then weighed again.
    for (ProgramOutcome& outcome : outcomes) {
        outcome.cause = settle(outcome.cases);
    }
    const std::vector<Trial> toShrink = failedGenerated(outcomes, work, named);
    inParallel(toShrink.size(), jobs, [&](std::size_t index) {
        const auto [program, trial] = toShrink[index];
        if (auto smallest = smallestFailure(settings, checker, *reference, judged, program,
                                            outcomes[program].cases[trial])) {
            outcomes[program].cases[trial] = std::move(*smallest);
        }
    });
    for (const Trial& shrunkTrial : toShrink) {
        ProgramOutcome& outcome = outcomes[shrunkTrial.program];
        outcome.cause = settle(outcome.cases);
    }

    Session session = sessionOf(settings, named, trials.size());
    session.note = boxNote();
    progress.clear();
    if (!reported(settings, session, outcomes)) {
        return usageError;
    }
    const bool all = std::all_of(outcomes.begin(), outcomes.end(),
                                 [](const ProgramOutcome& outcome) { return outcome.conforms(); });
    return all ? 0 : 1;
}

// The options' own checks, which say why in Italian, as CLI11's do not: the text of a failing one
// follows the option's name in the message.

// A number of seconds above zero.
std::string checkSeconds(std::string& value)
{
    double seconds = 0;
    if (CLI::detail::lexical_cast(value, seconds) && std::isfinite(seconds) && seconds > 0) {
        return {};
    }
    return "vuole un numero di secondi maggiore di zero, non " + value;
}

// VPL's grade range, from the variables that VPL sets (0 and 10 where they are unset or empty);
// none, after saying why, when one is not a number or they are the wrong way round.
std::optional<GradeRange> vplRange()
{
    GradeRange range;
    for (const auto& [name, bound] :
         {std::pair<const char*, double*>{"VPL_GRADEMIN", &range.least},
          std::pair<const char*, double*>{"VPL_GRADEMAX", &range.greatest}}) {
        const char* const value = std::getenv(name);
        if (value == nullptr || *value == '\0') {
            continue;
        }
        double number = 0;
        if (!CLI::detail::lexical_cast(std::string(value), number) || !std::isfinite(number)) {
            std::cerr << "gas-verifica: --vpl: " << name << " vuole un numero, non '" << value
                      << "'\n";
            return std::nullopt;
        }
        *bound = number;
    }
    if (range.least > range.greatest) {
        std::cerr << "gas-verifica: --vpl: VPL_GRADEMIN (" << range.least
                  << ") è maggiore di VPL_GRADEMAX (" << range.greatest << ")\n";
        return std::nullopt;
    }
    return range;
}

// A whole number in decimal, from `least` up to what T holds, handed on to CLI11 without leading
// zeros. CLI11 alone reads "-1" as a huge unsigned number, "010" as octal and an overflow as the
// largest number.
template <typename T>
CLI::Validator whole(T least)
{
    return {[least](std::string& value) {
                T number{};
                const char* const end = value.data() + value.size();
                const auto [stop, error] = std::from_chars(value.data(), end, number);
                if (error != std::errc() || stop != end || number < least) {
                    return "vuole un intero da " + std::to_string(least) + " a " +
                           std::to_string(std::numeric_limits<T>::max()) + ", non " + value;
                }
                value = std::to_string(number);
                return std::string();
            },
            ""};
}

// The option that `message` names first, as a whole word: the one that CLI11's failure is about.
const CLI::Option* optionNamedIn(const CLI::App& app, const std::string& message)
{
    const auto partOfName = [&](std::size_t place) {
        return place < message.size() &&
               (std::isalnum(static_cast<unsigned char>(message[place])) != 0 ||
                message[place] == '-');
    };
    const CLI::Option* named = nullptr;
    std::size_t first = std::string::npos;
    for (const CLI::Option* option : app.get_options()) {
        const std::string name = option->get_name();  // empty for a hidden option
        for (std::size_t found = name.empty() ? first : message.find(name); found < first;
             found = message.find(name, found + 1)) {
            if ((found == 0 || !partOfName(found - 1)) && !partOfName(found + name.size())) {
                named = option;
                first = found;
            }
        }
    }
    return named;
}

// CLI11's failure in Italian, from its kind and the option that it names.
std::string italianFailure(const CLI::App& app, const CLI::ParseError& wrong)
{
    if (dynamic_cast<const CLI::ExtrasError*>(&wrong) != nullptr) {
        const std::vector<std::string> extra = app.remaining();
        return (extra.size() > 1 ? "opzioni sconosciute: " : "opzione sconosciuta: ") +
               CLI::detail::join(extra, " ");
    }
    const std::string message = wrong.what();
    const CLI::Option* option = optionNamedIn(app, message);
    const std::string name = option != nullptr ? option->get_name() : std::string();
    std::string said = "riga di comando non valida";  // a kind that these options do not meet
    if (option != nullptr && dynamic_cast<const CLI::ArgumentMismatch*>(&wrong) != nullptr) {
        said = "l'opzione " + name +
               (option->count() > 1 ? " va data una volta sola" : " richiede un valore");
    } else if (option != nullptr && dynamic_cast<const CLI::ValidationError*>(&wrong) != nullptr) {
        // "NAME: REASON", REASON one of the checks above
        said = name + " " + message.substr(message.find(": ", message.find(name)) + 2);
    } else if (option != nullptr && dynamic_cast<const CLI::ConversionError*>(&wrong) != nullptr) {
        const std::vector<std::string>& values = option->results();
        said = "valore non valido per " + name + ": " + (values.empty() ? "" : values.back());
    }
    return said;
}

int run(const std::vector<std::string>& arguments)
{
    Settings settings;
    settings.reference = defaultReference(arguments.empty() ? "gas-verifica" : arguments.front());

    CLI::App app{"Prova i programmi che realizzano il dialogo di gas sui casi che la sua "
                 "descrizione fissa, e dice se ciascuno è conforme.",
                 "gas-verifica"};
    const std::shared_ptr<CLI::FormatterBase> formatter = app.get_formatter();
    for (const auto& [english, italian] :
         std::initializer_list<std::pair<const char*, const char*>>{
             {"Usage", "Uso"},
             {"OPTIONS", "OPZIONI"},
             {"Positionals", "Argomenti"},
             {"REQUIRED", "OBBLIGATORIO"},
             {"Env", "Variabile d'ambiente"},
             {"Needs", "Richiede"},
             {"Excludes", "Esclude"},
             {"SUBCOMMAND", "SOTTOCOMANDO"},
             {"SUBCOMMANDS", "SOTTOCOMANDI"},
             {"TEXT", "TESTO"},
             {"INT", "INTERO"},
             {"UINT", "NATURALE"},
             {"FLOAT", "NUMERO"},
         }) {
        formatter->label(english, italian);
    }
    app.option_defaults()->group("Opzioni");  // before the help flag, which CLI11 made already
    app.set_help_flag("-h,--help", "Stampa questo aiuto ed esce");
    app.allow_windows_style_options(false);  // GNU style everywhere: a path may begin with '/'
    app.add_option("PROGRAMMA", settings.programs,
                   "I programmi da verificare (eseguibili, sorgenti C++, cartelle)")
        ->type_name("");
    app.add_option("--reference", settings.reference,
                   "Il programma di riferimento (predefinito: il gas accanto a gas-verifica)")
        ->type_name("PROGRAMMA");
    app.add_option("--timeout", settings.timeout, "Il limite di tempo di ogni caso")
        ->capture_default_str()
        ->type_name("SECONDI")
        ->check(CLI::Validator(checkSeconds, ""));
    app.add_option("--jobs", settings.jobs,
                   "Quante esecuzioni in parallelo (predefinito: i processori)")
        ->type_name("N")
        ->transform(whole(1U));
    app.add_option("--random", settings.random, "Aggiunge N dialoghi generati")
        ->type_name("N")
        ->transform(whole(std::size_t{0}));
    app.add_option("--seed", settings.seed, "Il seme dei dialoghi generati")
        ->type_name("SEME")
        ->transform(whole(std::uint64_t{0}));
    app.add_flag("--list", settings.list, "Stampa i casi e i loro input, ed esce");
    app.add_option("--case", settings.only, "Solo questo caso (ripetibile)")
        ->type_name("NOME")
        ->allow_extra_args(false);
    app.add_option("--json", settings.json, "Scrive in FILE i risultati per Gradescope")
        ->type_name("FILE");
    bool vpl = false;
    app.add_flag("--vpl", vpl,
                 "Scrive sullo standard output la valutazione per Moodle VPL, al posto del "
                 "resoconto (voto tra VPL_GRADEMIN e VPL_GRADEMAX)");
    app.add_option("--csv", settings.csv,
                   "Scrive in FILE una riga per programma (CSV per Excel in italiano)")
        ->type_name("FILE");
    app.add_option("--html", settings.html,
                   "Scrive in FILE la pagina di ogni programma su ogni caso (HTML)")
        ->type_name("FILE");
    app.add_flag("--all", settings.judging.all,
                 "Confronta col riferimento anche ciò che è a scelta e lo standard error");
    app.add_flag("--lenient", settings.judging.lenient,
                 "Le differenze fatte solo di spazi sono note, non fallimenti");
    app.add_flag("--memcheck", settings.judging.memcheck,
                 "Esegue ogni caso sotto valgrind; perdite e accessi non validi falliscono");
    app.add_option("--memory", settings.memoryMiB,
                   "Lo spazio di indirizzi di ogni programma, in MiB; 0: nessun limite")
        ->capture_default_str()
        ->type_name("MIB")
        ->transform(whole(std::uint64_t{0}));
    app.add_option("--launcher", settings.launcher,
                   "Esegue ogni programma attraverso COMANDO, diviso agli spazi (un emulatore)")
        ->type_name("COMANDO");
    app.add_option("--user", settings.user,
                   "Da root, l'utente con cui girano i programmi (predefinito: nobody)")
        ->type_name("UTENTE");
    app.set_version_flag("--version", std::string("gas-verifica ") + GAS_VERSION,
                         "Stampa la versione ed esce");
    app.footer("Esempi:\n"
               "  gas-verifica ./gas-mio                  uno studente verifica il suo programma\n"
               "  gas-verifica --csv classe.csv consegne  un insegnante verifica una classe\n"
               "Stato di uscita: 0 ogni programma è conforme, 1 almeno uno non lo è, 2 errore "
               "d'uso o del riferimento.");
    try {
        std::vector<const char*> words;
        words.reserve(arguments.size());
        for (const std::string& argument : arguments) {
            words.push_back(argument.c_str());
        }
        app.parse(static_cast<int>(words.size()), words.data());
    } catch (const CLI::CallForHelp& help) {
        return app.exit(help);
    } catch (const CLI::CallForVersion& version) {
        return app.exit(version);
    } catch (const CLI::ParseError& wrong) {
        std::cerr << "gas-verifica: " << italianFailure(app, wrong)
                  << "\nProva 'gas-verifica --help' per l'uso.\n";
        return usageError;
    }

    if (vpl) {
        settings.vpl = vplRange();
        if (!settings.vpl) {
            return usageError;
        }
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
                             [&](const Case& trial) { return trial.name == name; })) {
                std::cerr << "gas-verifica: caso sconosciuto: " << name
                          << "\nProva 'gas-verifica --list' per i casi.\n";
                return usageError;
            }
        }
        trials.erase(std::remove_if(trials.begin(), trials.end(),
                                    [&](const Case& trial) {
                                        return std::find(settings.only.begin(), settings.only.end(),
                                                         trial.name) == settings.only.end();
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
        static_cast<std::size_t>(std::count_if(trials.begin(), trials.end(), [](const Case& trial) {
            return trial.name.rfind("casuale-", 0) != 0;
        }));
    return check(settings, std::move(trials), named);
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        prepareProcess();
        return run(argumentsOf(argc, argv));
    } catch (const std::exception& failure) {
        std::cerr << "gas-verifica: errore interno: " << failure.what() << '\n';
        return internalError;
    }
}
