#include "judge.h"

#include "model.h"

#include <algorithm>
#include <array>
#include <csignal>
#include <cstddef>
#include <optional>
#include <regex>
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

constexpr std::size_t contextLines = 2;  // shown on each side of a difference
constexpr std::size_t shownWidth = 64;   // bytes of a line shown around a difference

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

std::size_t commonPrefix(std::string_view a, std::string_view b)
{
    const auto [ita, itb] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    return static_cast<std::size_t>(ita - a.begin());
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
                 [](char c) { return c != ' ' && c != '\t'; });
    return kept;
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

// The lines of `text` around byte `at`, numbered from 1, the one holding `at` marked.
std::string context(std::string_view text, std::size_t at, std::string_view label,
                    std::string_view openTail)
{
    std::vector<std::string_view> lines;
    for (std::string_view rest = text; !rest.empty();) {
        const std::size_t end = rest.find('\n');
        const std::size_t size = end == std::string_view::npos ? rest.size() : end + 1;
        lines.push_back(rest.substr(0, size));
        rest.remove_prefix(size);
    }
    const auto line = static_cast<std::size_t>(std::count(
        text.begin(), text.begin() + static_cast<std::ptrdiff_t>(std::min(at, text.size())), '\n'));
    std::string shown = "    " + std::string(label) + ":\n";
    const std::size_t first = line > contextLines ? line - contextLines : 0;
    const std::size_t last = std::min(lines.size(), line + contextLines + 1);
    for (std::size_t i = first; i < last; ++i) {
        std::string_view part = lines[i];
        std::string before;
        std::string after;
        std::size_t start = 0;
        if (i == line) {
            const std::size_t column = at - static_cast<std::size_t>(part.data() - text.data());
            start = column > shownWidth / 2 ? column - shownWidth / 2 : 0;
        }
        if (start > 0) {
            before = "...";
        }
        if (part.size() - start > shownWidth) {
            after = "...";
        }
        part = part.substr(start, shownWidth);
        shown += (i == line ? "    > " : "      ") + std::to_string(i + 1) + " " + before +
                 quoted(part) + after + '\n';
    }
    if (line >= lines.size()) {
        shown += "    > " + std::to_string(line + 1) + " (niente)\n";
    }
    if (!openTail.empty() && last >= lines.size()) {
        shown += "      " + std::string(openTail) + '\n';
    }
    return shown;
}

std::string difference(std::string_view expected, std::string_view actual, std::size_t at,
                       bool open)
{
    return context(expected, at, "atteso", open ? "(da qui in poi a scelta del programma)" : "") +
           context(actual, at, "ottenuto", "");
}

struct Finding {
    Diagnosis diagnosis = Diagnosis::none;
    std::string words;  // the diagnosis made specific to the case
};

// Why `actual` parts from `expected` at `at`: a fault that students make, if it is one.
Finding explain(const Case& trial, const Expected& expected, std::string_view actual,
                std::size_t at)
{
    // The faults modelled as whole dialogues: the actual output agrees with the fault's
    // dialogue past the line where it parts from the right one.
    const std::size_t lineEnd = std::min(actual.find('\n', at), actual.size());
    const std::array<std::pair<Variant, Diagnosis>, 3> variants = {{
        {Variant{16, false, false}, Diagnosis::narrowNumbers},
        {Variant{32, true, false}, Diagnosis::lastWins},
        {Variant{32, false, true}, Diagnosis::wholeLineName},
    }};
    for (const auto& [variant, diagnosis] : variants) {
        const Expected faulty = expect(trial.input, true, variant);
        const std::size_t agreed = commonPrefix(actual, faulty.output);
        if (faulty.output != expected.output &&
            (agrees(actual, faulty) || (agreed > at && agreed >= lineEnd))) {
            return {diagnosis, std::string(describe(diagnosis))};
        }
    }

    const std::string_view want = expected.output;
    const auto continuesAs = [](std::string_view a, std::string_view b) {
        const std::size_t n = std::min<std::size_t>({a.size(), b.size(), 12});
        return a.substr(0, n) == b.substr(0, n);
    };
    const Segment* segment = segmentAt(expected, at);
    const std::string piece =
        segment != nullptr ? quoted(want.substr(segment->offset, segment->size)) : "";
    if (at == want.size()) {
        return {Diagnosis::extraOutput,
                "dopo la fine del dialogo scrive ancora " + quoted(actual.substr(at, 40))};
    }
    // A prompt written again: after Enter alone, or for an answer already typed.
    if (const Segment* previous = at > 0 ? segmentAt(expected, at - 1) : nullptr;
        previous != nullptr && isPrompt(previous->piece) &&
        previous->offset + previous->size == at &&
        startsWith(actual.substr(at), want.substr(previous->offset, previous->size))) {
        const bool emptyLine = trial.input.find("\n\n") != std::string::npos ||
                               trial.input.find("\n\r\n") != std::string::npos ||
                               trial.input.rfind('\n', 0) == 0;
        const std::string prompt = quoted(want.substr(previous->offset, previous->size));
        return emptyLine
                   ? Finding{Diagnosis::repromptOnEmpty,
                             std::string(describe(Diagnosis::repromptOnEmpty)) + ": " + prompt}
                   : Finding{Diagnosis::differentText,
                             "il prompt " + prompt + " e' scritto due volte"};
    }
    if (at < want.size() && want[at] == ' ' && at < actual.size() && actual[at] == '\n' &&
        segment != nullptr && isPrompt(segment->piece)) {
        return {Diagnosis::lineEndAfterPrompt,
                "il prompt " + piece + " finisce con un a capo invece che con lo spazio"};
    }
    if (at < want.size() && want[at] == ' ' &&
        continuesAs(actual.substr(at), want.substr(at + 1))) {
        return {Diagnosis::missingBlank, "manca uno spazio in " + piece};
    }
    if (at < actual.size() && actual[at] == ' ' &&
        continuesAs(actual.substr(at + 1), want.substr(at))) {
        return {Diagnosis::extraBlank,
                segment != nullptr ? "uno spazio in piu' in " + piece : "uno spazio in piu'"};
    }
    if (at < actual.size() && actual[at] == '\n' && at > 0 &&
        continuesAs(actual.substr(at + 1), want.substr(at))) {
        const Segment* previous = segmentAt(expected, at - 1);
        if (previous != nullptr && isPrompt(previous->piece)) {
            return {Diagnosis::lineEndAfterPrompt,
                    "un a capo dopo il prompt " +
                        quoted(want.substr(previous->offset, previous->size)) +
                        ", che va scritto senza fine riga"};
        }
    }
    if (at == actual.size() && at < want.size()) {
        return {Diagnosis::stopsEarly,
                "l'output si ferma prima di " +
                    (segment != nullptr ? piece : quoted(want.substr(at, 40)))};
    }
    return {Diagnosis::differentText,
            segment != nullptr ? "un testo diverso dove va " + piece : "un testo diverso"};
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

// valgrind's own lines ("==PID== ...") in a run's standard error.
bool isValgrindLine(std::string_view line)
{
    if (line.size() < 4 || line.substr(0, 2) != "==") {
        return false;
    }
    const std::size_t end = line.find("==", 2);
    return end != std::string_view::npos && end > 2 &&
           std::all_of(line.begin() + 2, line.begin() + static_cast<std::ptrdiff_t>(end),
                       [](char c) { return c >= '0' && c <= '9'; });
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

// The waits: at each, the prompt of the read that waits is visible, and nothing more.
std::optional<Verdict> judgeWaits(const Case& trial, const Result& run)
{
    const std::vector<std::string> lines = linesOf(trial.input);
    std::string fed;
    std::size_t linesInFed = 0;
    for (const Wait& wait : run.waits) {
        while (linesInFed < wait.linesFed && linesInFed < lines.size()) {
            fed += lines[linesInFed++];
        }
        const Expected expected = expect(fed, false);
        const std::string visible =
            normalised(std::string_view(run.out).substr(0, wait.outputSize)).text;
        const std::string_view want = expected.output;
        const std::string where = "    quando il programma attende la riga " +
                                  std::to_string(wait.linesFed + 1) + " dell'input\n";
        if (!expected.blocked && expected.open == Open::no) {
            return failed(Diagnosis::waitsAfterEnd,
                          diagnosisLine(describe(Diagnosis::waitsAfterEnd)) + where);
        }
        if (visible.size() < want.size() && startsWith(want, visible)) {
            const Segment* segment = segmentAt(expected, visible.size());
            const std::string what =
                segment != nullptr ? quoted(want.substr(segment->offset, segment->size)) : "";
            return failed(Diagnosis::notFlushed,
                          diagnosisLine(std::string(describe(Diagnosis::notFlushed)) +
                                        (what.empty() ? "" : ": manca ancora " + what)) +
                              where + context(visible, visible.size(), "visibile", ""));
        }
        if (expected.blocked && visible.size() > want.size() && startsWith(visible, want)) {
            const bool empty = linesInFed > 0 && lines[linesInFed - 1].find_first_not_of(
                                                     " \t\r\n") == std::string::npos;
            const Diagnosis diagnosis = empty ? Diagnosis::repromptOnEmpty : Diagnosis::extraOutput;
            return failed(diagnosis, diagnosisLine(describe(diagnosis)) + where +
                                         context(visible, want.size(), "visibile", ""));
        }
    }
    return std::nullopt;
}

}  // namespace

Verdict judge(const Case& trial, const Result& run, const Result* reference, const Options& options)
{
    const Expected expected = expect(trial.input);
    const Output output = normalised(run.out);

    switch (run.ending) {
    case Ending::notStarted:
        return failed(
            Diagnosis::notStarted,
            diagnosisLine(std::string(describe(Diagnosis::notStarted)) + ": " + run.error));
    case Ending::timedOut: {
        const bool atEnd = expected.open == Open::countMissing || expected.open == Open::noNumber;
        const Diagnosis diagnosis = atEnd ? Diagnosis::noEndAtEndOfInput : Diagnosis::noEnd;
        return failed(diagnosis, diagnosisLine(describe(diagnosis)) + tail(output.text));
    }
    case Ending::outputCapped:
        return failed(Diagnosis::runawayOutput,
                      diagnosisLine(describe(Diagnosis::runawayOutput)) + tail(output.text));
    case Ending::signalled: {
        const std::size_t at = commonPrefix(output.text, expected.output);
        const Segment* segment = segmentAt(expected, at);
        Diagnosis diagnosis = Diagnosis::crash;
        if (expected.open == Open::countRefused) {
            diagnosis = Diagnosis::crashOnRefusal;
        } else if (segment != nullptr && segment->piece == Piece::notFound &&
                   at == output.text.size()) {
            diagnosis = Diagnosis::crashOnMiss;
        }
        return failed(
            diagnosis,
            diagnosisLine(std::string(describe(diagnosis)) + " (" + signalName(run.signal) + ")") +
                difference(expected.output, output.text, at, expected.open != Open::no));
    }
    case Ending::exited:
        break;
    }

    auto [ownErr, valgrindErr] = splitValgrind(run.err);
    if (options.memcheck && valgrindErr.find("ERROR SUMMARY: 0 errors") == std::string::npos &&
        !valgrindErr.empty()) {
        // valgrind's findings, without its banner and with the program's copy named bare.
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
            if (shown++ == 12) {
                break;
            }
            const std::string bare = std::regex_replace(text, copyFolder, "");
            first += "     " + escaped(bare.substr(0, bare.find('\n')).substr(0, 100)) + '\n';
        }
        return failed(Diagnosis::memoryError,
                      diagnosisLine(describe(Diagnosis::memoryError)) + "    valgrind:\n" + first);
    }

    Verdict verdict;
    if (!agrees(output.text, expected)) {
        const std::size_t at = commonPrefix(output.text, expected.output);
        const Finding finding = explain(trial, expected, output.text, at);
        const std::string detail =
            diagnosisLine(finding.words) +
            difference(expected.output, output.text, at, expected.open != Open::no);
        Expected blankless = expected;
        blankless.output = withoutBlanks(expected.output);
        if (!options.lenient || !agrees(withoutBlanks(output.text), blankless)) {
            return failed(finding.diagnosis, detail);
        }
        verdict.notes.push_back("differenze solo negli spazi, tollerate da --lenient: " +
                                finding.words);
    }
    if (run.waitsSeen) {
        if (auto waitFault = judgeWaits(trial, run)) {
            return *waitFault;
        }
    }
    if (expected.open == Open::no && run.status != 0) {
        return failed(Diagnosis::wrongStatus,
                      diagnosisLine(std::string(describe(Diagnosis::wrongStatus)) + ": " +
                                    std::to_string(run.status)));
    }

    if (options.all && reference != nullptr) {
        const Output theirs = normalised(reference->out);
        const std::string theirErr = normalised(splitValgrind(reference->err).first).text;
        const std::string ownErrText = normalised(ownErr).text;
        std::string what;
        if (output.text != theirs.text) {
            const std::size_t at = commonPrefix(output.text, theirs.text);
            what = "    standard output:\n" + context(theirs.text, at, "riferimento", "") +
                   context(output.text, at, "ottenuto", "");
        } else if (ownErrText != theirErr) {
            const std::size_t at = commonPrefix(ownErrText, theirErr);
            what = "    standard error:\n" + context(theirErr, at, "riferimento", "") +
                   context(ownErrText, at, "ottenuto", "");
        } else if (run.status != reference->status || reference->ending != Ending::exited) {
            what = "    stato di uscita " + std::to_string(run.status) + ", il riferimento " +
                   std::to_string(reference->status) + '\n';
        }
        if (!what.empty()) {
            return failed(Diagnosis::differsFromReference,
                          diagnosisLine(describe(Diagnosis::differsFromReference)) + what);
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
        return "";
    case Diagnosis::notStarted:
        return "il programma non si avvia";
    case Diagnosis::missingBlank:
        return "manca uno spazio";
    case Diagnosis::extraBlank:
        return "uno spazio in piu'";
    case Diagnosis::lineEndAfterPrompt:
        return "un a capo dopo un prompt, che va scritto senza fine riga";
    case Diagnosis::stopsEarly:
        return "l'output si ferma prima del previsto";
    case Diagnosis::extraOutput:
        return "testo in piu' rispetto al previsto";
    case Diagnosis::differentText:
        return "un testo diverso da quello previsto";
    case Diagnosis::lastWins:
        return "con piu' gas dello stesso numero atomico risponde l'ultimo inserito, non il "
               "primo";
    case Diagnosis::wholeLineName:
        return "il nome e' letto come riga intera (getline), non come una parola";
    case Diagnosis::narrowNumbers:
        return "i numeri atomici sono letti in un tipo piu' stretto di 32 bit (short?)";
    case Diagnosis::notFlushed:
        return "un prompt non e' visibile quando il programma attende la risposta (output non "
               "svuotato prima della lettura: cin slegato da cout?)";
    case Diagnosis::repromptOnEmpty:
        return "un Invio a vuoto fa riscrivere il prompt";
    case Diagnosis::waitsAfterEnd:
        return "finito il dialogo, il programma attende ancora input";
    case Diagnosis::noEndAtEndOfInput:
        return "quando l'input finisce o non puo' piu' dare un numero, il programma non "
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
        return "alla fine normale del dialogo lo stato di uscita non e' 0";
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
    for (const char c : text) {
        switch (c) {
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
            if (c >= ' ' && c <= '~') {
                out += c;
            } else {
                const auto byte = static_cast<unsigned char>(c);
                out += "\\x";
                out += hex[byte >> 4U];
                out += hex[byte & 0xFU];
            }
        }
    }
    return out;
}

}  // namespace verifica
