#include "judge.h"

#include "model.h"

#include <algorithm>
#include <array>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <iomanip>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace verifica {

namespace {

// What system("pause") writes: cmd.exe in English and Italian, and wine's.
constexpr std::array<std::string_view, 3> pauseTexts = {
    "Press any key to continue . . . ",
    "Premere un tasto per continuare . . . ",
    "Press any key to continue... ",
};

constexpr std::size_t contextLines = 2;    // shown on each side of a difference
constexpr std::size_t shownWidth = 64;     // bytes of a line shown around a difference
constexpr std::size_t quotedWidth = 40;    // bytes of unexpected output quoted in a diagnosis
constexpr std::size_t comparedWidth = 12;  // bytes that must agree past a blank out of place
constexpr int shortBits = 16;              // a short, which some programs read numbers into

// What a program may write where the fixed dialogue is over and its own choices begin.
constexpr std::string_view openTailText = "(da qui in poi a scelta del programma)";

// A program's output as judged: CR LF folded to LF, a final pause's text taken off.
struct Output {
    std::string text;
    bool crLf = false;
    bool pause = false;
};

Output normalised(std::string_view raw)
{
    Output output;
    output.text.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') {
            output.crLf = true;
            continue;
        }
        output.text += raw[i];
    }
    for (const std::string_view pause : pauseTexts) {
        for (const std::string_view end : {"", "\n"}) {
            const std::string tail = std::string(pause) + std::string(end);
            if (output.text.size() >= tail.size() &&
                output.text.compare(output.text.size() - tail.size(), tail.size(), tail) == 0) {
                output.text.resize(output.text.size() - tail.size());
                output.pause = true;
                return output;
            }
        }
    }
    return output;
}

std::size_t commonPrefix(std::string_view left, std::string_view right)
{
    const auto [leftEnd, rightEnd] =
        std::mismatch(left.begin(), left.end(), right.begin(), right.end());
    return static_cast<std::size_t>(leftEnd - left.begin());
}

bool startsWith(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

// Whether `actual` is what `expected` fixes: all of it, or its beginning where the rest is open.
bool agrees(std::string_view actual, const Expected& expected)
{
    return expected.open == Open::no ? actual == expected.output
                                     : startsWith(actual, expected.output);
}

std::string withoutBlanks(std::string_view text)
{
    std::string kept;
    std::copy_if(text.begin(), text.end(), std::back_inserter(kept),
                 [](char byte) { return byte != ' ' && byte != '\t'; });
    return kept;
}

// The offset in `text` just after its first `kept` bytes that are not blanks.
std::size_t offsetKeeping(std::string_view text, std::size_t kept)
{
    std::size_t offset = 0;
    for (; offset < text.size() && kept > 0; ++offset) {
        if (text[offset] != ' ' && text[offset] != '\t') {
            --kept;
        }
    }
    return offset;
}

const Segment* segmentAt(const Expected& expected, std::size_t offset)
{
    for (const Segment& segment : expected.segments) {
        if (offset >= segment.offset && offset < segment.offset + segment.size) {
            return &segment;
        }
    }
    return nullptr;
}

bool isPrompt(Piece piece)
{
    return piece == Piece::countPrompt || piece == Piece::codePrompt ||
           piece == Piece::namePrompt || piece == Piece::firstQuestion ||
           piece == Piece::nextQuestion;
}

std::string quoted(std::string_view text)
{
    return '"' + escaped(text) + '"';
}

// The expected text of `segment`, quoted.
std::string quotedPiece(const Expected& expected, const Segment& segment)
{
    return quoted(std::string_view(expected.output).substr(segment.offset, segment.size));
}

// The expected text of the segment holding byte `offset`, quoted; empty if none holds it.
std::string quotedPieceAt(const Expected& expected, std::size_t offset)
{
    const Segment* segment = segmentAt(expected, offset);
    return segment != nullptr ? quotedPiece(expected, *segment) : "";
}

// The lines of `text` around byte `offset`, numbered from 1, the one holding `offset` marked;
// with `open`, a last line saying that the program's own choices follow.
std::string context(std::string_view text, std::size_t offset, std::string_view label,
                    bool open = false)
{
    std::vector<std::string_view> lines;
    for (std::string_view rest = text; !rest.empty();) {
        const std::size_t end = rest.find('\n');
        const std::size_t size = end == std::string_view::npos ? rest.size() : end + 1;
        lines.push_back(rest.substr(0, size));
        rest.remove_prefix(size);
    }
    const auto line = static_cast<std::size_t>(std::count(
        text.begin(), text.begin() + static_cast<std::ptrdiff_t>(std::min(offset, text.size())),
        '\n'));
    std::string shown = "    " + std::string(label) + ":\n";
    const std::size_t first = line > contextLines ? line - contextLines : 0;
    const std::size_t last = std::min(lines.size(), line + contextLines + 1);
    for (std::size_t i = first; i < last; ++i) {
        const std::string_view part = lines[i];
        std::size_t start = 0;
        if (i == line) {
            const std::size_t column = offset - static_cast<std::size_t>(part.data() - text.data());
            start = column > shownWidth / 2 ? column - shownWidth / 2 : 0;
        }
        shown += i == line ? "    > " : "      ";
        shown += std::to_string(i + 1);
        shown += start > 0 ? " ..." : " ";
        shown += quoted(part.substr(start, shownWidth));
        shown += part.size() - start > shownWidth ? "...\n" : "\n";
    }
    if (line >= lines.size()) {
        shown += "    > " + std::to_string(line + 1) + " (niente)\n";
    }
    if (open && last >= lines.size()) {
        shown += "      " + std::string(openTailText) + '\n';
    }
    return shown;
}

std::string difference(std::string_view expected, std::string_view actual, std::size_t offset,
                       bool open)
{
    return context(expected, offset, "atteso", open) + context(actual, offset, "ottenuto");
}

// The faults that students make, modelled as whole dialogues.
constexpr std::array<std::pair<Variant, Diagnosis>, 3> modelledFaults = {{
    {Variant{shortBits, false, false}, Diagnosis::narrowNumbers},
    {Variant{intBits, true, false}, Diagnosis::lastWins},
    {Variant{intBits, false, true}, Diagnosis::wholeLineName},
}};

struct Finding {
    Diagnosis diagnosis = Diagnosis::none;
    std::string words;  // the diagnosis made specific to the case
};

// A fault modelled as a whole dialogue: the actual output agrees with the fault's dialogue past
// the line where it parts from the right one.
std::optional<Finding> modelledFault(const Case& trial, const Expected& expected,
                                     std::string_view actual, std::size_t offset)
{
    const std::size_t lineEnd = std::min(actual.find('\n', offset), actual.size());
    for (const auto& [variant, diagnosis] : modelledFaults) {
        const Expected faulty = expect(trial.input, true, variant);
        const std::size_t agreed = commonPrefix(actual, faulty.output);
        if (faulty.output != expected.output &&
            (agrees(actual, faulty) || (agreed > offset && agreed >= lineEnd))) {
            return Finding{diagnosis, std::string(describe(diagnosis))};
        }
    }
    return std::nullopt;
}

// A prompt written again: after Enter alone, or for an answer already typed.
std::optional<Finding> repeatedPrompt(const Case& trial, const Expected& expected,
                                      std::string_view actual, std::size_t offset)
{
    const Segment* previous = offset > 0 ? segmentAt(expected, offset - 1) : nullptr;
    if (previous == nullptr || !isPrompt(previous->piece) ||
        previous->offset + previous->size != offset ||
        !startsWith(actual.substr(offset),
                    std::string_view(expected.output).substr(previous->offset, previous->size))) {
        return std::nullopt;
    }
    const bool emptyLine = trial.input.find("\n\n") != std::string::npos ||
                           trial.input.find("\n\r\n") != std::string::npos ||
                           trial.input.rfind('\n', 0) == 0;
    const std::string prompt = quotedPiece(expected, *previous);
    return emptyLine
               ? Finding{Diagnosis::repromptOnEmpty,
                         std::string(describe(Diagnosis::repromptOnEmpty)) + ": " + prompt}
               : Finding{Diagnosis::differentText, "il prompt " + prompt + " è scritto due volte"};
}

// Whether `text` begins as `wanted` does, over the bytes that tell a blank out of place.
bool continuesAs(std::string_view text, std::string_view wanted)
{
    const auto compared = std::min<std::size_t>({text.size(), wanted.size(), comparedWidth});
    return text.substr(0, compared) == wanted.substr(0, compared);
}

// A blank missing or added, or a line end where a prompt wants a blank or after a prompt.
std::optional<Finding> blankFault(const Expected& expected, std::string_view actual,
                                  std::size_t offset)
{
    const std::string_view want = expected.output;
    const Segment* segment = segmentAt(expected, offset);
    const std::string piece = quotedPieceAt(expected, offset);
    const bool blankWanted = offset < want.size() && want[offset] == ' ';
    const bool blankGot = offset < actual.size() && actual[offset] == ' ';
    const bool lineEndGot = offset < actual.size() && actual[offset] == '\n';
    if (blankWanted && lineEndGot && segment != nullptr && isPrompt(segment->piece)) {
        return Finding{Diagnosis::lineEndAfterPrompt,
                       "il prompt " + piece + " finisce con un a capo invece che con lo spazio"};
    }
    if (blankWanted && continuesAs(actual.substr(offset), want.substr(offset + 1))) {
        return Finding{Diagnosis::missingBlank, "manca uno spazio in " + piece};
    }
    if (blankGot && continuesAs(actual.substr(offset + 1), want.substr(offset))) {
        return Finding{Diagnosis::extraBlank, segment != nullptr ? "uno spazio in più in " + piece
                                                                 : "uno spazio in più"};
    }
    if (lineEndGot && offset > 0 && continuesAs(actual.substr(offset + 1), want.substr(offset))) {
        const Segment* previous = segmentAt(expected, offset - 1);
        if (previous != nullptr && isPrompt(previous->piece)) {
            return Finding{Diagnosis::lineEndAfterPrompt, "un a capo dopo il prompt " +
                                                              quotedPiece(expected, *previous) +
                                                              ", che va scritto senza fine riga"};
        }
    }
    return std::nullopt;
}

// Why `actual` parts from `expected` at `offset`: a fault that students make, if it is one.
Finding explain(const Case& trial, const Expected& expected, std::string_view actual,
                std::size_t offset)
{
    if (auto finding = modelledFault(trial, expected, actual, offset)) {
        return *finding;
    }
    const std::string_view want = expected.output;
    if (offset == want.size()) {
        return {Diagnosis::extraOutput, "dopo la fine del dialogo scrive ancora " +
                                            quoted(actual.substr(offset, quotedWidth))};
    }
    if (auto finding = repeatedPrompt(trial, expected, actual, offset)) {
        return *finding;
    }
    if (auto finding = blankFault(expected, actual, offset)) {
        return *finding;
    }
    const bool known = segmentAt(expected, offset) != nullptr;
    const std::string piece = quotedPieceAt(expected, offset);
    if (offset == actual.size() && offset < want.size()) {
        return {Diagnosis::stopsEarly,
                "l'output si ferma prima di " +
                    (known ? piece : quoted(want.substr(offset, quotedWidth)))};
    }
    return {Diagnosis::differentText,
            known ? "un testo diverso dove va " + piece : "un testo diverso"};
}

std::string signalName(int number)
{
    switch (number) {
    case SIGSEGV:
        return "SIGSEGV, accesso non valido alla memoria";
    case SIGABRT:
        return "SIGABRT, abort: per esempio un'eccezione non gestita";
    case SIGFPE:
        return "SIGFPE, errore aritmetico";
    case SIGILL:
        return "SIGILL, istruzione non valida";
    default:
        return "segnale " + std::to_string(number);
    }
}

// A Windows exception by its code, as Windows' documents write it.
std::string exceptionName(std::uint32_t code)
{
    constexpr int codeWidth = 8;
    std::ostringstream hex;
    hex << "0x" << std::uppercase << std::hex << std::setw(codeWidth) << std::setfill('0') << code;
    switch (code) {
    case exceptionCode::accessViolation:
        return hex.str() + ", accesso non valido alla memoria";
    case exceptionCode::stackOverflow:
        return hex.str() + ", stack overflow: per esempio una ricorsione senza fine";
    case exceptionCode::fastFail:
        return hex.str() + ", abort o buffer sullo stack sovrascritto";
    case exceptionCode::divideByZero:
        return hex.str() + ", divisione intera per zero";
    case exceptionCode::illegalInstruction:
        return hex.str() + ", istruzione non valida";
    default:
        return "eccezione " + hex.str();
    }
}

// valgrind's own lines ("==PID== ...") in a run's standard error.
bool isValgrindLine(std::string_view line)
{
    if (line.size() < 4 || line.substr(0, 2) != "==") {
        return false;
    }
    const std::size_t end = line.find("==", 2);
    return end != std::string_view::npos && end > 2 &&
           std::all_of(line.begin() + 2, line.begin() + static_cast<std::ptrdiff_t>(end),
                       [](char byte) { return byte >= '0' && byte <= '9'; });
}

std::pair<std::string, std::string> splitValgrind(std::string_view err)
{
    std::string own;
    std::string valgrind;
    while (!err.empty()) {
        const std::size_t end = err.find('\n');
        const std::size_t size = end == std::string_view::npos ? err.size() : end + 1;
        const std::string_view line = err.substr(0, size);
        (isValgrindLine(line) ? valgrind : own) += line;
        err.remove_prefix(size);
    }
    return {own, valgrind};
}

Verdict failed(Diagnosis diagnosis, std::string detail)
{
    Verdict verdict;
    verdict.diagnosis = diagnosis;
    verdict.detail = std::move(detail);
    return verdict;
}

std::string diagnosisLine(std::string_view words)
{
    return "    diagnosi: " + std::string(words) + '\n';
}

std::string tail(std::string_view text)
{
    const std::size_t shown = std::min<std::size_t>(text.size(), shownWidth);
    return "    ultimi byte scritti: " + quoted(text.substr(text.size() - shown)) + '\n';
}

// One wait of a program: the input fed to it so far, and what it shows while it waits.
struct WaitSeen {
    std::string fed;
    std::string visible;
    std::string where;            // the wait in the report's words
    bool afterEmptyLine = false;  // the last line fed was blank
    bool pause = false;           // what is visible ends in system("pause")'s text
};

// The modelled fault whose dialogue, on the input given so far, waits showing what the program
// shows.
std::optional<Diagnosis> faultWaitingAs(const WaitSeen& seen)
{
    for (const auto& [variant, diagnosis] : modelledFaults) {
        const Expected faulty = expect(seen.fed, false, variant);
        if (faulty.blocked && faulty.output == seen.visible) {
            return diagnosis;
        }
    }
    return std::nullopt;
}

// A wait: the prompt of the read that waits is visible, and nothing more; and the program waits
// only where the dialogue reads.
std::optional<Verdict> judgeWait(const WaitSeen& seen, bool lenient)
{
    const Expected expected = expect(seen.fed, false);
    const std::string& visible = seen.visible;
    const std::string& where = seen.where;
    const std::string shown = lenient ? withoutBlanks(visible) : visible;
    const std::string want = lenient ? withoutBlanks(expected.output) : expected.output;
    const bool ended = !expected.blocked && expected.open == Open::no;
    const bool early = shown.size() < want.size() && startsWith(want, shown);
    if (ended || early) {
        if (const std::optional<Diagnosis> fault = faultWaitingAs(seen)) {
            return failed(*fault, diagnosisLine(describe(*fault)) + where);
        }
    }
    if (ended && seen.pause) {
        return std::nullopt;  // system("pause") waits for a key, as it does on Windows
    }
    if (ended) {
        return failed(Diagnosis::waitsAfterEnd,
                      diagnosisLine(describe(Diagnosis::waitsAfterEnd)) + where);
    }
    if (early && !expected.blocked && expected.open != Open::countRefused) {
        return failed(Diagnosis::readsDifferently,
                      diagnosisLine(describe(Diagnosis::readsDifferently)) + where +
                          context(visible, visible.size(), "visibile"));
    }
    if (early) {
        std::string words(describe(Diagnosis::notFlushed));
        const std::size_t reached =
            lenient ? offsetKeeping(expected.output, shown.size()) : visible.size();
        if (const std::string what = quotedPieceAt(expected, reached); !what.empty()) {
            words += ": manca ancora " + what;
        }
        return failed(Diagnosis::notFlushed,
                      diagnosisLine(words) + where + context(visible, visible.size(), "visibile"));
    }
    if (expected.blocked && shown.size() > want.size() && startsWith(shown, want)) {
        const Diagnosis diagnosis =
            seen.afterEmptyLine ? Diagnosis::repromptOnEmpty : Diagnosis::extraOutput;
        return failed(diagnosis, diagnosisLine(describe(diagnosis)) + where +
                                     context(visible,
                                             lenient ? offsetKeeping(visible, want.size())
                                                     : expected.output.size(),
                                             "visibile"));
    }
    return std::nullopt;
}

// The waits of a run, each judged with the input fed to it so far.
std::optional<Verdict> judgeWaits(const Case& trial, const Result& run, bool lenient)
{
    const std::vector<std::string> lines = linesOf(trial.input);
    WaitSeen seen;
    std::size_t linesInFed = 0;
    for (const Wait& wait : run.waits) {
        while (linesInFed < wait.linesFed && linesInFed < lines.size()) {
            seen.fed += lines[linesInFed++];
        }
        const Output shown = normalised(std::string_view(run.out).substr(0, wait.outputSize));
        seen.visible = shown.text;
        seen.pause = shown.pause;
        seen.where = "    quando il programma attende la riga " +
                     std::to_string(wait.linesFed + 1) + " dell'input\n";
        seen.afterEmptyLine = linesInFed > 0 && lines[linesInFed - 1].find_first_not_of(
                                                    " \t\r\n") == std::string::npos;
        if (auto fault = judgeWait(seen, lenient)) {
            return fault;
        }
    }
    return std::nullopt;
}

constexpr std::size_t shownErrorWidth = 120;  // bytes of a crash's standard error shown

// The first line the program wrote on standard error, which often names what crashed it.
std::string firstErrorLine(std::string_view err)
{
    const std::string_view line = err.substr(0, std::min(err.find('\n'), shownErrorWidth));
    return line.empty() ? std::string() : "    standard error: " + quoted(line) + '\n';
}

// A run stopped by the time limit.
Verdict timedOut(const Expected& expected, const Output& output)
{
    const bool atEnd = expected.open == Open::countMissing || expected.open == Open::noNumber;
    const Diagnosis diagnosis = atEnd ? Diagnosis::noEndAtEndOfInput : Diagnosis::noEnd;
    return failed(diagnosis, diagnosisLine(describe(diagnosis)) + tail(output.text));
}

// A run killed by a signal (on Windows, ended by an exception).
Verdict crashed(const Result& run, const Expected& expected, const Output& output)
{
    const std::size_t offset = commonPrefix(output.text, expected.output);
    const Segment* segment = segmentAt(expected, offset);
    Diagnosis diagnosis = Diagnosis::crash;
    if (expected.open == Open::countRefused &&
        startsWith(output.text, textOf(Piece::countPrompt))) {
        diagnosis = Diagnosis::crashOnRefusal;
    } else if (segment != nullptr && segment->piece == Piece::notFound &&
               offset == output.text.size()) {
        diagnosis = Diagnosis::crashOnMiss;
    }
    return failed(
        diagnosis,
        diagnosisLine(std::string(describe(diagnosis)) + " (" +
                      (run.exception != 0 ? exceptionName(run.exception) : signalName(run.signal)) +
                      ")") +
            firstErrorLine(splitValgrind(run.err).first) +
            difference(expected.output, output.text, offset, expected.open != Open::no));
}

// A run that did not exit: it did not start, was stopped, or was killed by a signal.
std::optional<Verdict> judgeEnding(const Result& run, const Expected& expected,
                                   const Output& output)
{
    switch (run.ending) {
    case Ending::notStarted:
        return failed(
            Diagnosis::notStarted,
            diagnosisLine(std::string(describe(Diagnosis::notStarted)) + ": " + run.error));
    case Ending::timedOut:
        return timedOut(expected, output);
    case Ending::outputCapped:
        return failed(Diagnosis::runawayOutput,
                      diagnosisLine(describe(Diagnosis::runawayOutput)) + tail(output.text));
    case Ending::signalled:
        return crashed(run, expected, output);
    case Ending::exited:
        break;
    }
    return std::nullopt;
}

// valgrind's findings, without its banner and with the program's copy named bare.
Verdict memoryFault(const std::string& valgrindErr)
{
    constexpr std::size_t linesShown = 12;  // of valgrind's findings
    constexpr std::size_t lineWidth = 100;  // bytes shown of each
    static const std::regex copyFolder("/[^ ()]*gas-verifica-[A-Za-z0-9]+/");
    std::string first;
    std::size_t shown = 0;
    bool banner = true;
    for (const std::string& line : linesOf(valgrindErr)) {
        const std::string text = line.substr(line.find("==", 2) + 2);
        banner = banner && text.find("Command:") == std::string::npos;
        if (banner || text.find_first_not_of(" \n") == std::string::npos ||
            text.find("Command:") != std::string::npos) {
            continue;
        }
        if (shown++ == linesShown) {
            break;
        }
        const std::string bare = std::regex_replace(text, copyFolder, "");
        first += "     " + escaped(bare.substr(0, bare.find('\n')).substr(0, lineWidth)) + '\n';
    }
    return failed(Diagnosis::memoryError,
                  diagnosisLine(describe(Diagnosis::memoryError)) + "    valgrind:\n" + first);
}

// With Options::all: the first of standard output, standard error and the exit status that is
// not the reference's.
std::optional<Verdict> judgeAgainstReference(const Result& run, const Output& output,
                                             const std::string& ownErr, const Result& reference)
{
    const Output theirs = normalised(reference.out);
    const std::string theirErr = normalised(splitValgrind(reference.err).first).text;
    const std::string ownErrText = normalised(ownErr).text;
    std::string what;
    if (output.text != theirs.text) {
        const std::size_t offset = commonPrefix(output.text, theirs.text);
        what = "    standard output:\n" + context(theirs.text, offset, "riferimento") +
               context(output.text, offset, "ottenuto");
    } else if (ownErrText != theirErr) {
        const std::size_t offset = commonPrefix(ownErrText, theirErr);
        what = "    standard error:\n" + context(theirErr, offset, "riferimento") +
               context(ownErrText, offset, "ottenuto");
    } else if (run.status != reference.status || reference.ending != Ending::exited) {
        what = "    stato di uscita " + std::to_string(run.status) + ", il riferimento " +
               std::to_string(reference.status) + '\n';
    }
    if (what.empty()) {
        return std::nullopt;
    }
    return failed(Diagnosis::differsFromReference,
                  diagnosisLine(describe(Diagnosis::differsFromReference)) + what);
}

}  // namespace

Verdict judge(const Case& trial, const Result& run, const Result* reference, const Options& options)
{
    const Expected expected = expect(trial.input);
    const Output output = normalised(run.out);
    if (auto endingFault = judgeEnding(run, expected, output)) {
        return *endingFault;
    }

    auto [ownErr, valgrindErr] = splitValgrind(run.err);
    if (options.memcheck && valgrindErr.find("ERROR SUMMARY: 0 errors") == std::string::npos &&
        !valgrindErr.empty()) {
        return memoryFault(valgrindErr);
    }

    Verdict verdict;
    if (!agrees(output.text, expected)) {
        const std::size_t offset = commonPrefix(output.text, expected.output);
        const Finding finding = explain(trial, expected, output.text, offset);
        const std::string detail =
            diagnosisLine(finding.words) +
            difference(expected.output, output.text, offset, expected.open != Open::no);
        Expected blankless = expected;
        blankless.output = withoutBlanks(expected.output);
        if (!options.lenient || !agrees(withoutBlanks(output.text), blankless)) {
            return failed(finding.diagnosis, detail);
        }
        verdict.notes.push_back("differenze solo negli spazi, tollerate da --lenient: " +
                                finding.words);
    }
    if (run.waitsSeen) {
        if (auto waitFault = judgeWaits(trial, run, options.lenient)) {
            return *waitFault;
        }
    }
    if (expected.open == Open::no && run.status != 0) {
        return failed(Diagnosis::wrongStatus,
                      diagnosisLine(std::string(describe(Diagnosis::wrongStatus)) + ": " +
                                    std::to_string(run.status)));
    }
    if (options.all && reference != nullptr) {
        if (auto referenceFault = judgeAgainstReference(run, output, ownErr, *reference)) {
            return *referenceFault;
        }
    }

    verdict.passed = true;
    if (output.crLf) {
        verdict.notes.emplace_back("righe terminate da CR LF (modo testo di Windows), tollerate");
    }
    if (output.pause) {
        verdict.notes.emplace_back("testo di system(\"pause\") alla fine, tollerato");
    }
    return verdict;
}

std::string_view describe(Diagnosis diagnosis)
{
    switch (diagnosis) {
    case Diagnosis::none:
        break;
    case Diagnosis::notStarted:
        return "il programma non si avvia";
    case Diagnosis::missingBlank:
        return "manca uno spazio";
    case Diagnosis::extraBlank:
        return "uno spazio in più";
    case Diagnosis::lineEndAfterPrompt:
        return "un a capo dopo un prompt, che va scritto senza fine riga";
    case Diagnosis::stopsEarly:
        return "l'output si ferma prima del previsto";
    case Diagnosis::extraOutput:
        return "testo in più rispetto al previsto";
    case Diagnosis::differentText:
        return "un testo diverso da quello previsto";
    case Diagnosis::lastWins:
        return "con più gas dello stesso numero atomico risponde l'ultimo inserito, non il "
               "primo";
    case Diagnosis::wholeLineName:
        return "il nome è letto come riga intera (getline), non come una parola";
    case Diagnosis::narrowNumbers:
        return "i numeri atomici sono letti in un tipo più stretto di 32 bit (short?)";
    case Diagnosis::notFlushed:
        return "un prompt non è visibile quando il programma attende la risposta (output non "
               "svuotato prima della lettura: cin slegato da cout?)";
    case Diagnosis::repromptOnEmpty:
        return "un Invio a vuoto fa riscrivere il prompt";
    case Diagnosis::readsDifferently:
        return "il programma attende una risposta dove il dialogo non ne legge: legge le "
               "risposte in modo diverso dalle regole";
    case Diagnosis::waitsAfterEnd:
        return "finito il dialogo, il programma attende ancora input";
    case Diagnosis::noEndAtEndOfInput:
        return "quando l'input finisce o non può più dare un numero, il programma non "
               "termina entro il limite di tempo";
    case Diagnosis::noEnd:
        return "il programma non termina entro il limite di tempo";
    case Diagnosis::runawayOutput:
        return "output senza fine: fermato a 1 MiB (ripete i prompt?)";
    case Diagnosis::crashOnRefusal:
        return "si interrompe (crash) su un numero di gas da rifiutare, invece di rifiutarlo";
    case Diagnosis::crashOnMiss:
        return "si interrompe (crash) su un numero atomico non trovato";
    case Diagnosis::crash:
        return "si interrompe (crash)";
    case Diagnosis::wrongStatus:
        return "alla fine normale del dialogo lo stato di uscita non è 0";
    case Diagnosis::memoryError:
        return "errore di memoria trovato da valgrind";
    case Diagnosis::differsFromReference:
        return "diverso dal programma di riferimento (--all)";
    }
    return "";
}

std::string escaped(std::string_view text)
{
    static constexpr std::string_view hex = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    constexpr unsigned nibbleBits = 4U;    // a hex digit's worth of a byte
    constexpr unsigned nibbleMask = 0xFU;  // the low hex digit
    for (const char character : text) {
        switch (character) {
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        default:
            if (character >= ' ' && character <= '~') {
                out += character;
            } else {
                const auto byte = static_cast<unsigned char>(character);
                out += "\\x";
                out += hex[byte >> nibbleBits];
                out += hex[byte & nibbleMask];
            }
        }
    }
    return out;
}

}  // namespace verifica
