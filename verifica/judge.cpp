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
    // Every offset used in judging counts bytes of this text, not of the raw output.
    std::string text;
    // One folded pair is enough to set it; it leads to a note on a passing verdict, never to a
    // failure.
    bool crLf = false;
    bool pause = false;
};

// A program's output as judged: CR LF folded to LF, and the text of system("pause") taken off
// wherever it falls from `settled` on, past the program's last read: what the program still
// held then comes out after it when the program ends.
Output normalised(std::string_view raw, std::size_t settled = 0)
{
    Output output;
    output.text.reserve(raw.size());
    std::size_t from = 0;
    for (std::size_t crLf = raw.find("\r\n"); crLf != std::string_view::npos;
         crLf = raw.find("\r\n", from)) {
        output.text.append(raw.substr(from, crLf - from));
        output.crLf = true;
        from = crLf + 1;
    }
    output.text.append(raw.substr(from));
    const std::string_view late =
        std::string_view(output.text).substr(std::min(settled, output.text.size()));
    for (const std::string_view pause : pauseTexts) {
        std::size_t place = late.rfind(pause);
        if (place != std::string_view::npos) {
            place += output.text.size() - late.size();
            const std::size_t end = place + pause.size();
            const bool lineEnd = end < output.text.size() && output.text[end] == '\n';
            output.text.erase(place, pause.size() + (lineEnd ? 1 : 0));
            output.pause = true;
            return output;
        }
    }
    return output;
}

std::size_t commonPrefix(std::string_view left, std::string_view right)
{
    // The form of std::mismatch with both ends stops at the shorter text, so the result is at most
    // either size and callers may pass it to substr on both. For "abcd" and "abx" it is 2; for
    // equal texts it is their size.
    const auto [leftEnd, rightEnd] =
        std::mismatch(left.begin(), left.end(), right.begin(), right.end());
    return static_cast<std::size_t>(leftEnd - left.begin());
}

bool startsWith(std::string_view text, std::string_view prefix)
{
    // substr clamps, so a text shorter than the prefix compares unequal rather than reading past
    // its end.
    return text.substr(0, prefix.size()) == prefix;
}

// Whether `actual` is what `expected` fixes: all of it, or its beginning where the rest is open.
bool agrees(std::string_view actual, const Expected& expected)
{
    return expected.open == Open::no ? actual == expected.output
                                     : startsWith(actual, expected.output);
}

// Spaces and tabs go but line ends stay, so even a lenient comparison still requires the same
// lines.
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
    // Leads from a count in blankless text back to the original. In "a b c", keeping 2 bytes gives
    // offset 3, just after the b and before the blank that follows. If there are fewer such bytes
    // than asked for, the result is the size of the text.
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
        // The end is exclusive: the offset just past a segment belongs to the next one, or to none
        // at the end of the text. Callers that want the piece just written ask for offset - 1.
        if (offset >= segment.offset && offset < segment.offset + segment.size) {
            return &segment;
        }
    }
    return nullptr;
}

bool isPrompt(Piece piece)
{
    // These are the pieces after which the dialogue expects an answer on the same line; blankFault
    // and repeatedPrompt treat a fault next to one of them specially.
    return piece == Piece::countPrompt || piece == Piece::codePrompt ||
           piece == Piece::namePrompt || piece == Piece::firstQuestion ||
           piece == Piece::nextQuestion;
}

std::string inQuotes(std::string_view text)
{
    return '"' + escaped(text) + '"';
}

// `text` quoted, cut to quotedWidth bytes with "..." when longer.
std::string quotedShort(std::string_view text)
{
    return inQuotes(text.substr(0, quotedWidth)) + (text.size() > quotedWidth ? "..." : "");
}

// The expected text of `segment`, quoted.
std::string quotedPiece(const Expected& expected, const Segment& segment)
{
    return inQuotes(std::string_view(expected.output).substr(segment.offset, segment.size));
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
        shown += inQuotes(part.substr(start, shownWidth));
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
    // One offset serves both texts because it is the length of their common beginning, so the
    // marks fall on the same line number.
    return context(expected, offset, "atteso", open) + context(actual, offset, "ottenuto");
}

// The faults that students make that need nothing of the case to model.
std::vector<Variant> plainFaults()
{
    Variant narrow;
    narrow.codeBits = shortBits;
    Variant last;
    last.lastWins = true;
    Variant every;
    every.allMatches = true;
    Variant line;
    line.wholeLineNames = true;
    Variant codeLine;
    codeLine.restOfCodeLine = true;
    return {narrow, last, every, line, codeLine};
}

// A fault's dialogue as a program's output is judged: a name that holds a line's CR (read by
// getline) ends in CR LF, which is folded as the program's own line ends are.
Expected faultDialogue(std::string_view input, bool complete, const Variant& fault)
{
    Expected dialogue = expect(input, complete, fault);
    std::string& text = dialogue.output;
    for (std::size_t place = text.find("\r\n"); place != std::string::npos;
         place = text.find("\r\n", place)) {
        text.erase(place, 1);
    }
    return dialogue;
}

Diagnosis diagnosisOf(const Variant& fault)
{
    if (fault.codeBits != intBits) {
        return Diagnosis::narrowNumbers;
    }
    if (fault.lastWins) {
        return Diagnosis::lastWins;
    }
    if (fault.allMatches) {
        return Diagnosis::allMatches;
    }
    if (fault.wholeLineNames) {
        return Diagnosis::wholeLineName;
    }
    if (fault.restOfCodeLine) {
        return Diagnosis::nameFromCodeLine;
    }
    if (fault.blankLineAfter >= 0) {
        return Diagnosis::blankLine;
    }
    if (fault.replaced >= 0) {
        return Diagnosis::otherText;
    }
    return Diagnosis::textAroundName;
}

Finding findingOf(const Variant& fault)
{
    const std::string words = describe(fault);
    return {diagnosisOf(fault), words, words};
}

std::size_t lineEndAfter(std::string_view text, std::size_t offset)
{
    const std::size_t end = text.find('\n', offset);
    return end == std::string_view::npos ? text.size() : end + 1;
}

// Whether `faulty`, a fault's dialogue, is what the program wrote, and fixes what it wrote where
// it parts from the right dialogue (at `offset`) to that line's end: evidence of the fault.
bool reproduces(const Expected& faulty, std::string_view actual, std::size_t offset)
{
    if (faulty.open == Open::no) {
        return actual == faulty.output && faulty.output.size() > offset;
    }
    return startsWith(actual, faulty.output) &&
           faulty.output.size() >= std::max(offset + 1, lineEndAfter(actual, offset));
}

// The faults that the difference at `offset` suggests: a text around the found name, an empty
// line after a piece, a piece's text in other words. Each is still only a guess.
std::vector<Variant> suggestedFaults(const Expected& expected, std::string_view actual,
                                     std::size_t offset)
{
    std::vector<Variant> faults;
    const Segment* segment = segmentAt(expected, offset);
    if (segment != nullptr && segment->piece == Piece::found) {
        const std::string_view want = expected.output;
        const std::string_view name = want.substr(segment->offset, segment->size - 1);
        const std::string_view line =
            actual.substr(segment->offset, lineEndAfter(actual, segment->offset) - segment->offset);
        const std::size_t place = line.find(name);
        if (place != std::string_view::npos && !line.empty() && line.back() == '\n') {
            Variant fault;
            fault.foundBefore = line.substr(0, place);
            fault.foundAfter =
                line.substr(place + name.size(), line.size() - 1 - place - name.size());
            faults.push_back(fault);
        }
    }
    if (offset < actual.size() && actual[offset] == '\n' && offset > 0) {
        if (const Segment* previous = segmentAt(expected, offset - 1);
            previous != nullptr && !isPrompt(previous->piece)) {
            Variant fault;
            fault.blankLineAfter = static_cast<int>(previous->piece);
            faults.push_back(fault);
        }
    }
    if (segment != nullptr && segment->piece != Piece::found) {
        // Its text ends with its line, or where the next piece's text begins.
        const auto next = std::find_if(
            expected.segments.begin(), expected.segments.end(),
            [&](const Segment& after) { return after.offset == segment->offset + segment->size; });
        std::size_t end = lineEndAfter(actual, segment->offset);
        if (isPrompt(segment->piece)) {
            end = next == expected.segments.end()
                      ? actual.size()
                      : actual.find(
                            std::string_view(expected.output).substr(next->offset, next->size),
                            segment->offset);
        }
        if (end != std::string_view::npos && end > segment->offset) {
            Variant fault;
            fault.replaced = static_cast<int>(segment->piece);
            fault.replacement = actual.substr(segment->offset, end - segment->offset);
            faults.push_back(fault);
        }
    }
    return faults;
}

// A fault that students make, when its whole dialogue is what the program wrote.
std::optional<Variant> modelledFault(const Case& trial, const Expected& expected,
                                     std::string_view actual, std::size_t offset, bool suggest)
{
    std::vector<Variant> faults = plainFaults();
    if (suggest) {
        const std::vector<Variant> suggested = suggestedFaults(expected, actual, offset);
        faults.insert(faults.end(), suggested.begin(), suggested.end());
    }
    for (const Variant& fault : faults) {
        if (reproduces(faultDialogue(trial.input, true, fault), actual, offset)) {
            return fault;
        }
    }
    return std::nullopt;
}

// A pause that the right dialogue's last read does not explain may come after a faulty
// program's own last read: the output without it, when it is then a fault's whole dialogue.
std::optional<Output> pausedAfterFault(const Case& trial, std::string_view raw)
{
    if (std::none_of(pauseTexts.begin(), pauseTexts.end(), [&](std::string_view pause) {
            return raw.find(pause) != std::string_view::npos;
        })) {
        return std::nullopt;
    }
    for (const Variant& fault : plainFaults()) {
        const Expected faulty = faultDialogue(trial.input, true, fault);
        Output output = normalised(raw, faulty.settled);
        if (output.pause && agrees(output.text, faulty)) {
            return output;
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
    return emptyLine ? Finding{Diagnosis::repromptOnEmpty,
                               std::string(describe(Diagnosis::repromptOnEmpty)) + ": " + prompt,
                               {}}
                     : Finding{Diagnosis::differentText,
                               "il prompt " + prompt + " è scritto due volte",
                               {}};
}

// Whether `text` begins as `wanted` does, over the bytes that tell a blank out of place.
bool continuesAs(std::string_view text, std::string_view wanted)
{
    // Stops at the shorter text or after 12 bytes, so a second fault further on does not hide a
    // misplaced blank. An empty side agrees with anything, which matters at the end of the output.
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
                       "il prompt " + piece + " finisce con un a capo invece che con lo spazio",
                       {}};
    }
    if (blankWanted && continuesAs(actual.substr(offset), want.substr(offset + 1))) {
        return Finding{Diagnosis::missingBlank, "manca uno spazio in " + piece, {}};
    }
    if (blankGot && continuesAs(actual.substr(offset + 1), want.substr(offset))) {
        return Finding{Diagnosis::extraBlank,
                       segment != nullptr ? "uno spazio in più in " + piece : "uno spazio in più",
                       {}};
    }
    if (lineEndGot && offset > 0 && continuesAs(actual.substr(offset + 1), want.substr(offset))) {
        const Segment* previous = segmentAt(expected, offset - 1);
        if (previous != nullptr && isPrompt(previous->piece)) {
            return Finding{Diagnosis::lineEndAfterPrompt,
                           "un a capo dopo il prompt " + quotedPiece(expected, *previous) +
                               ", che va scritto senza fine riga",
                           {}};
        }
    }
    return std::nullopt;
}

// What the program wrote from `offset` to its line's end, quoted, or that it wrote nothing.
std::string writtenAt(std::string_view actual, std::size_t offset)
{
    if (offset >= actual.size()) {
        return "non scrive più nulla";
    }
    const std::string_view line = actual.substr(offset, lineEndAfter(actual, offset) - offset);
    return "scrive " + quotedShort(line);
}

// A number of gases refused, or an out-of-range question's limit not looked up: the program
// wrote something else where the dialogue goes on.
std::optional<Finding> skippedStep(const Expected& expected, std::string_view actual,
                                   std::size_t offset)
{
    const Segment* segment = segmentAt(expected, offset);
    if (segment == nullptr || offset != segment->offset) {
        return std::nullopt;
    }
    const std::string_view rest = actual.substr(std::min(offset, actual.size()));
    const std::string_view piece =
        std::string_view(expected.output).substr(segment->offset, segment->size - 1);
    if (segment->piece == Piece::heading && !startsWith(rest, piece)) {
        return Finding{
            Diagnosis::countRefused,
            "rifiuta il numero di gas letto, " + std::to_string(expected.segments.front().number) +
                ", che va accettato (fino a " + std::to_string(largestSureCount) +
                "): " + writtenAt(actual, offset) + " dove va " + quotedPiece(expected, *segment),
            std::string(describe(Diagnosis::countRefused))};
    }
    const bool lastLookUp = &*expected.segments.rbegin() == segment &&
                            (segment->piece == Piece::found || segment->piece == Piece::notFound);
    if (expected.open == Open::limitLookedUp && lastLookUp &&
        rest.find(piece) == std::string_view::npos) {
        return Finding{Diagnosis::limitNotLookedUp,
                       "a una domanda fuori intervallo non cerca una volta il limite " +
                           std::to_string(segment->number) + ": " + writtenAt(actual, offset) +
                           " dove va " + quotedPiece(expected, *segment),
                       std::string(describe(Diagnosis::limitNotLookedUp))};
    }
    return std::nullopt;
}

// The difference itself: what the program wrote where the case fixes another text.
Finding plainDifference(const Case& trial, const Expected& expected, std::string_view actual,
                        std::size_t offset)
{
    const std::string_view want = expected.output;
    if (offset == want.size()) {
        return {Diagnosis::extraOutput,
                "dopo la fine del dialogo scrive ancora " +
                    inQuotes(actual.substr(offset, quotedWidth)),
                std::string(describe(Diagnosis::extraOutput))};
    }
    const std::optional<Finding> repeated = repeatedPrompt(trial, expected, actual, offset);
    if (repeated && repeated->diagnosis == Diagnosis::repromptOnEmpty) {
        return *repeated;
    }
    if (auto finding = blankFault(expected, actual, offset)) {
        return *finding;
    }
    if (auto finding = skippedStep(expected, actual, offset)) {
        return *finding;
    }
    if (repeated) {
        return *repeated;
    }
    const Segment* segment = segmentAt(expected, offset);
    const std::string piece = quotedPieceAt(expected, offset);
    if (offset == actual.size()) {
        return {Diagnosis::stopsEarly,
                "l'output si ferma prima di " +
                    (segment != nullptr ? piece : inQuotes(want.substr(offset, quotedWidth))),
                {}};
    }
    // From the start of the piece that differs, so that the quote reads whole.
    const std::size_t from = segment != nullptr ? segment->offset : offset;
    const std::string_view wanted =
        segment != nullptr ? want.substr(segment->offset, segment->size) : want.substr(offset);
    std::string words = writtenAt(actual, from) + " dove va " + quotedShort(wanted);
    std::string key = words;
    if (segment != nullptr && segment->piece == Piece::found && segment->size > 1) {
        const std::string_view name = wanted.substr(0, wanted.size() - 1);
        const std::string_view line = actual.substr(from, lineEndAfter(actual, from) - from);
        if (!line.empty() && line.back() == '\n' && line.size() - 1 < name.size() &&
            startsWith(name, line.substr(0, line.size() - 1))) {
            key = "scrive il nome trovato troncato ai primi " + std::to_string(line.size() - 1) +
                  " byte";
            words = key + ", su " + std::to_string(name.size());
            return {Diagnosis::differentText, std::move(words), std::move(key)};
        }
        // The same fault quotes another name in each case: they share the words less the name.
        const std::string quotedName = escaped(name);
        key = writtenAt(actual, from);
        for (std::size_t at = key.find(quotedName); at != std::string::npos;
             at = key.find(quotedName, at)) {
            key.replace(at, quotedName.size(), "*");
        }
        key += " dove va il nome";
    }
    return {Diagnosis::differentText, std::move(words), std::move(key)};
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
    case exceptionCode::abortExit:
        return "stato di uscita 3, abort(): per esempio un'eccezione non gestita";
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
    // The search starts after the opening "==" and digits must stand between the two marks, so
    // "==123== text" is valgrind's, while "== title ==" and "====" remain the program's own.
    const std::size_t end = line.find("==", 2);
    return end != std::string_view::npos && end > 2 &&
           std::all_of(line.begin() + 2, line.begin() + static_cast<std::ptrdiff_t>(end),
                       [](char byte) { return byte >= '0' && byte <= '9'; });
}

// Sorts whole lines, line ends included, and keeps their order within each half: first the
// program's own text, then valgrind's. The own half can thus be compared with the reference's or
// quoted for a crash without any process numbers in it.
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

Verdict failed(Finding finding, std::string detail)
{
    Verdict verdict;
    if (finding.key.empty()) {
        finding.key = finding.words;
    }
    verdict.diagnosis = finding.diagnosis;
    verdict.words = finding.words;
    verdict.key = finding.key;
    verdict.plain = std::move(finding);
    verdict.detail = std::move(detail);
    return verdict;
}

Verdict failed(Diagnosis diagnosis, std::string detail)
{
    return failed(Finding{diagnosis, std::string(describe(diagnosis)), {}}, std::move(detail));
}

// A verdict that names a modelled fault, with what it would say without it.
Verdict blamed(Verdict verdict, const Variant& fault)
{
    const Finding finding = findingOf(fault);
    verdict.diagnosis = finding.diagnosis;
    verdict.words = finding.words;
    verdict.key = finding.key;
    verdict.fault = fault;
    return verdict;
}

std::string tail(std::string_view text)
{
    const std::size_t shown = std::min<std::size_t>(text.size(), shownWidth);
    return "    ultimi byte scritti: " + inQuotes(text.substr(text.size() - shown)) + '\n';
}

// One wait of a program: the input fed to it so far, and what it shows while it waits.
struct WaitSeen {
    // Grows from one wait to the next and is never reset, so it holds all the input from the first
    // line on.
    std::string fed;
    // Normalised like the whole output, so the offsets in it are comparable with those in the
    // expected text.
    std::string visible;
    std::string where;            // the wait in the report's words
    bool afterEmptyLine = false;  // the last line fed was blank
    bool pause = false;           // what is visible ends in system("pause")'s text
};

// The modelled fault whose dialogue, on the input given so far, waits showing what the program
// shows.
std::optional<Variant> faultWaitingAs(const WaitSeen& seen)
{
    for (const Variant& fault : plainFaults()) {
        const Expected faulty = faultDialogue(seen.fed, false, fault);
        if (faulty.blocked && faulty.output == seen.visible) {
            return fault;
        }
    }
    return std::nullopt;
}

// What should be visible at a wait, beside what is.
std::string visibleBoth(const Expected& expected, std::string_view visible)
{
    return context(expected.output, visible.size(), "atteso visibile") +
           context(visible, visible.size(), "visibile");
}

// A wait against the right dialogue: the prompt of the read that waits is visible, and nothing
// more; and the program waits only where the dialogue reads.
std::optional<Verdict> judgePlainWait(const WaitSeen& seen, const Expected& expected, bool lenient)
{
    const std::string& visible = seen.visible;
    const std::string& where = seen.where;
    const std::string shownBlankless = lenient ? withoutBlanks(visible) : std::string();
    const std::string wantBlankless = lenient ? withoutBlanks(expected.output) : std::string();
    const std::string& shown = lenient ? shownBlankless : visible;
    const std::string& want = lenient ? wantBlankless : expected.output;
    const bool ended = !expected.blocked && expected.open == Open::no;
    const bool early = shown.size() < want.size() && startsWith(want, shown);
    if (ended) {
        return failed(Diagnosis::waitsAfterEnd, where + visibleBoth(expected, visible));
    }
    if (early && !expected.blocked && expected.open != Open::countRefused) {
        return failed(Diagnosis::readsDifferently, where + visibleBoth(expected, visible));
    }
    if (early) {
        std::string words(describe(Diagnosis::notFlushed));
        const std::size_t reached =
            lenient ? offsetKeeping(expected.output, shown.size()) : visible.size();
        if (const std::string what = quotedPieceAt(expected, reached); !what.empty()) {
            words += ": manca ancora " + what;
        }
        return failed(
            Finding{Diagnosis::notFlushed, words, std::string(describe(Diagnosis::notFlushed))},
            where + visibleBoth(expected, visible));
    }
    if (expected.blocked && shown.size() > want.size() && startsWith(shown, want)) {
        const Diagnosis diagnosis =
            seen.afterEmptyLine ? Diagnosis::repromptOnEmpty : Diagnosis::extraOutput;
        return failed(
            diagnosis,
            where + context(expected.output, expected.output.size(), "atteso visibile") +
                context(visible,
                        lenient ? offsetKeeping(visible, want.size()) : expected.output.size(),
                        "visibile"));
    }
    return std::nullopt;
}

// A wait, and the modelled fault whose own dialogue waits there showing what the program shows.
std::optional<Verdict> judgeWait(const WaitSeen& seen, const Expected& expected, bool lenient)
{
    if (seen.pause && !expected.blocked) {
        return std::nullopt;  // system("pause") waits for a key, as it does on Windows
    }
    std::optional<Verdict> verdict = judgePlainWait(seen, expected, lenient);
    if (verdict) {
        if (const std::optional<Variant> fault = faultWaitingAs(seen)) {
            return blamed(*std::move(verdict), *fault);
        }
    }
    return verdict;
}

// Whether a wait shows exactly the dialogue that waits there: most waits of most runs, settled
// by one pass of the model instead of one a wait. That dialogue holds no CR and no pause text
// (its names are words), so normalising what agrees with it would change nothing.
class ShownAsWaiting {
public:
    // NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the run's input, then its output
    ShownAsWaiting(std::string_view input, std::string_view out)
        : waits_(waitsAfterLines(input)),
          agreed_(commonPrefix(out, waits_.whole.output))
    {
    }

    bool operator()(const Wait& wait) const
    {
        const std::optional<Waiting>& waiting = waits_.afterLines.at(wait.linesFed);
        return waiting && wait.outputSize == waiting->output && waiting->output <= agreed_;
    }

private:
    LineWaits waits_;
    std::size_t agreed_;
};

// The waits of a run, each judged with the input fed to it so far. One wait once the dialogue
// has ended, or left the rest to the program, showing what must be shown by then, is a habit
// that keeps a console window open: forgiven, and told by `waitedAfterEnd`.
std::optional<Verdict> judgeWaits(const Case& trial, const Result& run, bool lenient,
                                  bool* waitedAfterEnd = nullptr)
{
    bool forgiven = false;
    const std::vector<std::string> lines = linesOf(trial.input);
    const ShownAsWaiting shownAsWaiting(trial.input, run.out);
    WaitSeen seen;
    std::size_t linesInFed = 0;
    for (const Wait& wait : run.waits) {
        while (linesInFed < wait.linesFed && linesInFed < lines.size()) {
            seen.fed += lines[linesInFed++];
        }
        if (shownAsWaiting(wait)) {
            continue;
        }
        const Expected expected = expect(seen.fed, false);
        const Output shown =
            normalised(std::string_view(run.out).substr(0, wait.outputSize), expected.settled);
        seen.visible = shown.text;
        seen.pause = shown.pause;
        seen.where = "    quando il programma attende la riga " +
                     std::to_string(wait.linesFed + 1) + " dell'input\n";
        seen.afterEmptyLine = linesInFed > 0 && lines[linesInFed - 1].find_first_not_of(
                                                    " \t\r\n") == std::string::npos;
        // Past the fixed dialogue, a program may hold what it wrote after its last read on a
        // good stream; where that dialogue ends normally, it writes nothing of its own.
        const std::size_t settled = expected.settled;
        const bool settledShown =
            seen.visible.size() >= settled &&
            seen.visible.compare(0, settled, expected.output, 0, settled) == 0 &&
            (expected.open != Open::no || startsWith(expected.output, seen.visible));
        if (!expected.blocked && !forgiven && !seen.pause && settledShown) {
            forgiven = true;
            continue;
        }
        if (auto fault = judgeWait(seen, expected, lenient)) {
            return fault;
        }
    }
    if (waitedAfterEnd != nullptr) {
        *waitedAfterEnd = forgiven;
    }
    return std::nullopt;
}

constexpr std::string_view lastWaitNote =
    "finito il dialogo, il programma attende ancora un tasto o una riga (come getch(), "
    "cin.get(), getchar() o system(\"pause>nul\") per tenere aperta la finestra): tollerato";

constexpr std::size_t shownErrorWidth = 120;  // bytes of a crash's standard error shown

// The first line the program wrote on standard error, which often names what crashed it.
std::string firstErrorLine(std::string_view err)
{
    std::string_view line = err.substr(0, std::min(err.find('\n'), shownErrorWidth));
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);  // a Windows program's text mode
    }
    return line.empty() ? std::string() : "    standard error: " + inQuotes(line) + '\n';
}

// A run stopped by the time limit.
Verdict timedOut(const Expected& expected, const Output& output)
{
    const bool atEnd = expected.open == Open::countMissing || expected.open == Open::noNumber;
    const Diagnosis diagnosis = atEnd ? Diagnosis::noEndAtEndOfInput : Diagnosis::noEnd;
    return failed(diagnosis, tail(output.text));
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
        Finding{diagnosis,
                std::string(describe(diagnosis)) + " (" +
                    (run.exception != 0 ? exceptionName(run.exception) : signalName(run.signal)) +
                    ")",
                std::string(describe(diagnosis))},
        firstErrorLine(splitValgrind(run.err).first) +
            difference(expected.output, output.text, offset, expected.open != Open::no));
}

// Asking again for the number of gases once the input ended after a refused one.
bool asksCountForever(const Case& trial, const Expected& expected, const Output& output)
{
    const std::string_view prompt = textOf(Piece::countPrompt);
    const std::size_t first = output.text.find(prompt);
    const std::size_t answerEnd =
        trial.input.find_first_of(" \t\r\n\v\f", trial.input.find_first_not_of(" \t\r\n\v\f"));
    return expected.open == Open::countRefused && first != std::string::npos &&
           output.text.find(prompt, first + prompt.size()) != std::string::npos &&
           (answerEnd == std::string::npos ||
            trial.input.find_first_not_of(" \t\r\n\v\f", answerEnd) == std::string::npos);
}

// A run that did not exit: it did not start, was stopped, or was killed by a signal.
std::optional<Verdict> judgeEnding(const Case& trial, const Result& run, const Expected& expected,
                                   const Output& output)
{
    const bool stopped = run.ending == Ending::timedOut || run.ending == Ending::outputCapped;
    if (stopped && asksCountForever(trial, expected, output)) {
        return failed(Diagnosis::asksCountForever, tail(output.text));
    }
    switch (run.ending) {
    case Ending::notStarted:
        return failed(Finding{Diagnosis::notStarted,
                              std::string(describe(Diagnosis::notStarted)) + ": " + run.error,
                              {}},
                      {});
    case Ending::timedOut:
        return timedOut(expected, output);
    case Ending::outputCapped:
        return failed(Diagnosis::runawayOutput, tail(output.text));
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
    return failed(Diagnosis::memoryError, "    valgrind:\n" + first);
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
    return failed(Diagnosis::differsFromReference, what);
}

// What the program wrote, its waits and its exit status against the case.
Verdict judgeOutput(const Case& trial, const Result& run, const Expected& expected,
                    const Output& output, const Options& options)
{
    Verdict verdict;
    if (!agrees(output.text, expected)) {
        const std::size_t offset = commonPrefix(output.text, expected.output);
        Verdict fault =
            failed(plainDifference(trial, expected, output.text, offset),
                   difference(expected.output, output.text, offset, expected.open != Open::no));
        const bool blankOnly = fault.diagnosis == Diagnosis::missingBlank ||
                               fault.diagnosis == Diagnosis::extraBlank ||
                               fault.diagnosis == Diagnosis::lineEndAfterPrompt ||
                               fault.diagnosis == Diagnosis::repromptOnEmpty;
        if (const std::optional<Variant> modelled =
                modelledFault(trial, expected, output.text, offset, !blankOnly)) {
            fault = blamed(std::move(fault), *modelled);
        } else if (run.waitsSeen) {
            // Where the output alone shows no fault, its waits may.
            const std::optional<Verdict> waitFault = judgeWaits(trial, run, options.lenient);
            if (waitFault && waitFault->fault) {
                fault = blamed(std::move(fault), *waitFault->fault);
            }
        }
        Expected blankless = expected;
        blankless.output = withoutBlanks(expected.output);
        if (!options.lenient || !agrees(withoutBlanks(output.text), blankless)) {
            return fault;
        }
        verdict.notes.push_back("differenze solo negli spazi, tollerate da --lenient: " +
                                fault.words);
    }
    bool waitedAfterEnd = false;
    if (run.waitsSeen) {
        if (auto waitFault = judgeWaits(trial, run, options.lenient, &waitedAfterEnd)) {
            return *waitFault;
        }
    }
    if (waitedAfterEnd || (run.waitedAtEnd && !output.pause)) {
        verdict.notes.emplace_back(lastWaitNote);
    }
    if (expected.open == Open::no && run.status != 0) {
        return failed(Finding{Diagnosis::wrongStatus,
                              std::string(describe(Diagnosis::wrongStatus)) + ": " +
                                  std::to_string(run.status),
                              std::string(describe(Diagnosis::wrongStatus))},
                      {});
    }
    verdict.passed = true;
    return verdict;
}

}  // namespace

Verdict judge(const Case& trial, const Result& run, const Result* reference, const Options& options)
{
    const Expected expected = expect(trial.input);
    Output output = normalised(run.out, expected.settled);
    if (!output.pause && !agrees(output.text, expected)) {
        output = pausedAfterFault(trial, run.out).value_or(std::move(output));
    }
    if (auto endingFault = judgeEnding(trial, run, expected, output)) {
        endingFault->output = output.text;
        return *endingFault;
    }

    auto [ownErr, valgrindErr] = splitValgrind(run.err);
    if (options.memcheck && valgrindErr.find("ERROR SUMMARY: 0 errors") == std::string::npos &&
        !valgrindErr.empty()) {
        Verdict fault = memoryFault(valgrindErr);
        fault.output = output.text;
        return fault;
    }

    Verdict verdict = judgeOutput(trial, run, expected, output, options);
    if (!verdict.passed) {
        verdict.output = output.text;
        return verdict;
    }
    if (options.all && reference != nullptr) {
        if (auto referenceFault = judgeAgainstReference(run, output, ownErr, *reference)) {
            referenceFault->output = output.text;
            return *referenceFault;
        }
    }
    if (output.crLf) {
        verdict.notes.emplace_back("righe terminate da CR LF (modo testo di Windows), tollerate");
    }
    if (output.pause) {
        verdict.notes.emplace_back("testo di system(\"pause\") dopo l'ultima lettura, tollerato");
    }
    verdict.output = output.text;
    return verdict;
}

namespace {

// Whether the program's output on `outcome` is what `fault`'s dialogue gives there.
bool behavesAs(const Variant& fault, const CaseOutcome& outcome)
{
    return agrees(outcome.verdict.output, faultDialogue(outcome.trial.input, true, fault));
}

// Failures that a modelled fault's dialogue can show in the output: not a crash or a hang.
bool showsInOutput(Diagnosis diagnosis)
{
    static constexpr std::array<Diagnosis, 11> elsewhere = {
        Diagnosis::notStarted,      Diagnosis::noEndAtEndOfInput,
        Diagnosis::noEnd,           Diagnosis::runawayOutput,
        Diagnosis::crashOnRefusal,  Diagnosis::crashOnMiss,
        Diagnosis::crash,           Diagnosis::wrongStatus,
        Diagnosis::memoryError,     Diagnosis::differsFromReference,
        Diagnosis::asksCountForever};
    return std::find(elsewhere.begin(), elsewhere.end(), diagnosis) == elsewhere.end();
}

// A fault is no cause where the program passed a case that the fault would have failed: such a
// case's diagnosis becomes the difference itself.
void dropContradicted(std::vector<CaseOutcome>& cases)
{
    for (CaseOutcome& outcome : cases) {
        Verdict& verdict = outcome.verdict;
        if (verdict.passed || !verdict.fault) {
            continue;
        }
        const bool contradicted =
            std::any_of(cases.begin(), cases.end(), [&](const CaseOutcome& other) {
                return other.verdict.passed && !behavesAs(*verdict.fault, other);
            });
        if (contradicted) {
            verdict.diagnosis = verdict.plain.diagnosis;
            verdict.words = verdict.plain.words;
            verdict.key = verdict.plain.key;
            verdict.fault.reset();
        }
    }
}

}  // namespace

Finding settle(std::vector<CaseOutcome>& cases)
{
    dropContradicted(cases);
    // One fault, shown on one case at least, whose dialogue every other failure also is.
    std::vector<const CaseOutcome*> failures;
    for (const CaseOutcome& outcome : cases) {
        if (!outcome.verdict.passed) {
            failures.push_back(&outcome);
        }
    }
    if (failures.empty()) {
        return {};
    }
    for (const CaseOutcome* shown : failures) {
        if (!shown->verdict.fault) {
            continue;
        }
        const Variant fault = *shown->verdict.fault;
        const bool explainsAll =
            std::all_of(failures.begin(), failures.end(), [&](const CaseOutcome* other) {
                return other->verdict.fault == fault ||
                       (showsInOutput(other->verdict.diagnosis) && behavesAs(fault, *other));
            });
        if (explainsAll) {
            for (CaseOutcome& outcome : cases) {
                if (!outcome.verdict.passed && outcome.verdict.fault != fault) {
                    outcome.verdict = blamed(std::move(outcome.verdict), fault);
                }
            }
            return findingOf(fault);
        }
    }
    const std::string& key = failures.front()->verdict.key;
    if (std::all_of(failures.begin(), failures.end(),
                    [&](const CaseOutcome* other) { return other->verdict.key == key; })) {
        const Verdict& first = failures.front()->verdict;
        const bool sameWords =
            std::all_of(failures.begin(), failures.end(), [&](const CaseOutcome* other) {
                return other->verdict.words == first.words;
            });
        return {first.diagnosis, sameWords ? first.words : first.key, first.key};
    }
    return {};
}

namespace {

bool sameButCapitals(std::string_view left, std::string_view right)
{
    return left.size() == right.size() &&
           std::equal(left.begin(), left.end(), right.begin(), [](char one, char other) {
               return std::tolower(static_cast<unsigned char>(one)) ==
                      std::tolower(static_cast<unsigned char>(other));
           });
}

}  // namespace

std::string describe(const Variant& fault)
{
    const auto text = [](int piece) { return inQuotes(textOf(static_cast<Piece>(piece))); };
    switch (diagnosisOf(fault)) {
    case Diagnosis::blankLine:
        return "una riga vuota in più dopo " +
               (fault.blankLineAfter == static_cast<int>(Piece::found)
                    ? std::string("il nome trovato")
                    : text(fault.blankLineAfter));
    case Diagnosis::otherText:
        return "scrive " + quotedShort(fault.replacement) + " dove va " + text(fault.replaced) +
               (sameButCapitals(textOf(static_cast<Piece>(fault.replaced)), fault.replacement)
                    ? " (maiuscole diverse)"
                    : "");
    case Diagnosis::textAroundName:
        if (fault.foundAfter.empty()) {
            return "scrive " + quotedShort(fault.foundBefore) + " prima del nome trovato";
        }
        if (fault.foundBefore.empty()) {
            return "scrive " + quotedShort(fault.foundAfter) + " dopo il nome trovato";
        }
        return "scrive il nome trovato tra " + quotedShort(fault.foundBefore) + " e " +
               quotedShort(fault.foundAfter);
    default:
        return std::string(describe(diagnosisOf(fault)));
    }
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
    case Diagnosis::allMatches:
        return "con più gas dello stesso numero atomico li scrive tutti, non solo il primo "
               "inserito";
    case Diagnosis::wholeLineName:
        return "il nome è letto come riga intera (getline), non come una parola";
    case Diagnosis::nameFromCodeLine:
        return "il nome è il resto della riga del codice (getline dopo cin >>, senza "
               "cin.ignore o std::ws), non la parola dopo";
    case Diagnosis::narrowNumbers:
        return "i numeri atomici sono letti in un intero di 16 bit (short), non di 32";
    case Diagnosis::textAroundName:
        return "un testo attorno al nome trovato, che va scritto da solo";
    case Diagnosis::blankLine:
        return "una riga vuota in più";
    case Diagnosis::otherText:
        return "un testo fisso scritto con altre maiuscole o altre parole";
    case Diagnosis::countRefused:
        return "rifiuta un numero di gas che va accettato";
    case Diagnosis::limitNotLookedUp:
        return "a una domanda fuori intervallo non cerca una volta il limite";
    case Diagnosis::asksCountForever:
        return "a input finito dopo un numero di gas rifiutato, chiede di nuovo il numero senza "
               "fine";
    case Diagnosis::notFlushed:
        return "un prompt non è visibile quando il programma attende la risposta: l'output non "
               "è svuotato prima della lettura (cin slegato da cout con cin.tie? printf senza "
               "fflush(stdout) prima di scanf?)";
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

// Makes any bytes printable as ASCII on one line. Backslash and quote are escaped too, so a
// backslash followed by n in the text comes out as \\n and cannot be taken for a line end, and the
// quotes around the result stay unambiguous.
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
            // Holds whether char is signed or not: bytes from 0x80 up are either negative and fail
            // the first test, or large and fail the second.
            if (character >= ' ' && character <= '~') {
                out += character;
            } else {
                // Without the cast a negative char would shift to a negative index. For 0xE8 the
                // two halves are 14 and 8, which gives \xe8.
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
