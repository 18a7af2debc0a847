/*
 * Predicts what a console dialogue about atomic numbers and names prints for a given input, by
 * replaying the conversation in memory. Dialogue::run writes each prompt and then reads through
 * Reader, which imitates formatted stream input and tells a finished answer from one that needs
 * more text. Each write records a segment with its offset in the output, and each read first
 * updates how much of that output counts as settled. A Variant changes widths, name reading,
 * lookup order and texts. waitsAfterLines gets the waiting point after every line from one run,
 * where calling expect once per cut would repeat the work.
 */
#include "model.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace verifica {

namespace {

constexpr std::string_view countPromptText = "Numero dei gas: ";
constexpr std::string_view headingText = "Inserimento numeri atomici e nomi\n";
constexpr std::string_view ruleText = "--------------\n";
constexpr std::string_view codePromptText = "Codice: ";
constexpr std::string_view namePromptText = "Dato: ";
constexpr std::string_view firstQuestionText = "Quale numero atomico (0=fine)? ";
constexpr std::string_view nextQuestionText = "Altro numero atomico (0=fine)? ";
constexpr std::string_view notFoundText = "Numero atomico non trovato\n";

constexpr int decimalBase = 10;  // numbers are read in decimal

// Takes the char as it is, so bytes above 127 are simply not blank, whatever the signedness of
// char.
bool isBlank(char byte)
{
    return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r' || byte == '\v' ||
           byte == '\f';
}

bool isDigit(char byte)
{
    return byte >= '0' && byte <= '9';
}

// What a read gave.
enum class Got {
    value,
    notANumber,  // stored 0; the stream fails
    outOfRange,  // stored the nearest limit; the stream fails
    nothing,     // no answer could begin: the input ended, or an earlier read failed
    wait,        // partial input: the read needs more
};

// The value also matters after a failed conversion: callers go on with the stored 0 or limit as
// the number read.
struct Number {
    Got got = Got::nothing;
    std::int64_t value = 0;
};

struct Word {
    Got got = Got::nothing;
    std::string text;
};

// Formatted input over a string: a failed read fails every later one.
class Reader {
public:
    // The view is not copied, so the text must outlive the reader. With `complete` false, running
    // out of text means waiting, not the end of the input.
    Reader(std::string_view input, bool complete)
        : input(input),
          complete(complete)
    {
    }

    // As a stream's good(): neither failed nor at the end of the input, which a read ran into.
    [[nodiscard]] bool good() const { return !hasFailed && !atEnd; }

    // The positions before this one have been looked at by a read. Only skipping blanks looks
    // past a line end, so the input cut there would have made that read wait.
    [[nodiscard]] std::size_t peeked() const { return peekedTo; }

    // Reads a signed integer of `bits` bits. A failure leaves the position where it stopped, even
    // after a sign, which does no harm because later reads return before looking at the input.
    Number number(int bits)
    {
        if (hasFailed) {
            return {};
        }
        if (const auto got = skipBlanks(); got != Got::value) {
            return {got, 0};
        }
        bool negative = false;
        if (input[at] == '+' || input[at] == '-') {
            negative = input[at] == '-';
            ++at;
        }
        // A lone sign at the end of partial input may still be followed by digits, so it is not
        // yet an error.
        if (at == input.size() && !complete) {
            return {Got::wait, 0};
        }
        if (at == input.size() || !isDigit(input[at])) {
            hasFailed = true;
            return {Got::notANumber, 0};
        }
        // Stops the growth of long numbers while their digits are still consumed. The last step
        // taken stays under ten times 2^40 plus 9, far from overflowing 64 bits. The range check
        // below relies on `bits` being at most 40.
        constexpr std::int64_t saturated = std::int64_t{1} << 40;  // beyond every limit
        std::int64_t magnitude = 0;
        for (; at < input.size() && isDigit(input[at]); ++at) {
            if (magnitude < saturated) {
                magnitude = magnitude * decimalBase + (input[at] - '0');
            }
        }
        // Digits that touch the end of partial input may go on: "12" could become "123".
        if (at == input.size() && !complete) {
            return {Got::wait, 0};
        }
        atEnd = at == input.size();
        const std::int64_t value = negative ? -magnitude : magnitude;
        // With 16 bits the limits are 32767 and -32768, so "-40000" fails and gives -32768.
        const std::int64_t largest = (std::int64_t{1} << (bits - 1)) - 1;
        const std::int64_t smallest = -largest - 1;
        if (value > largest || value < smallest) {
            hasFailed = true;
            return {Got::outOfRange, value > largest ? largest : smallest};
        }
        return {Got::value, value};
    }

    // One word; with `wholeLine`, the rest of the line instead.
    Word word(bool wholeLine)
    {
        if (hasFailed) {
            return {};
        }
        // Line ends count as blanks, so even with `wholeLine` an empty line is skipped and gives
        // no empty name.
        if (const auto got = skipBlanks(); got != Got::value) {
            return {got, {}};
        }
        const std::size_t start = at;
        while (at < input.size() && (wholeLine ? input[at] != '\n' : !isBlank(input[at]))) {
            ++at;
        }
        if (at == input.size() && !complete) {
            return {Got::wait, {}};
        }
        atEnd = at == input.size();
        std::string text(input.substr(start, at - start));
        // A single word leaves its line end in place, and the next blank skipping passes over it.
        if (wholeLine && at < input.size()) {
            ++at;  // the line end is taken, not kept
        }
        return {Got::value, std::move(text)};
    }

    // What is left of the current line, its line end taken: getline.
    Word restOfLine()
    {
        if (hasFailed) {
            return {};
        }
        if (at == input.size()) {  // after a number, which waits at the end of partial input
            hasFailed = true;
            return {};
        }
        // Nothing is skipped first: after "10 Neon" the text begins with the space, and a line end
        // straight after the number gives an empty text.
        const std::size_t end = input.find('\n', at);
        if (end == std::string_view::npos && !complete) {
            return {Got::wait, {}};
        }
        atEnd = end == std::string_view::npos;
        const std::size_t stop = end == std::string_view::npos ? input.size() : end;
        std::string text(input.substr(at, stop - at));
        at = end == std::string_view::npos ? input.size() : end + 1;
        return {Got::value, std::move(text)};
    }

private:
    Got skipBlanks()
    {
        while (at < input.size() && isBlank(input[at])) {
            ++at;
        }
        // One past the position reached, because that position was examined too. When the blanks
        // run to the end this is the size plus 1, so a cut at the very end also counts as looked
        // at.
        peekedTo = std::max(peekedTo, at + 1);
        if (at < input.size()) {
            return Got::value;
        }
        // Waiting does not mark the reader as failed; only the end of complete input does.
        if (!complete) {
            return Got::wait;
        }
        hasFailed = true;
        return Got::nothing;
    }

    std::string_view input;
    bool complete;
    std::size_t at = 0;
    bool hasFailed = false;
    bool atEnd = false;
    std::size_t peekedTo = 0;
};

// Good for one run only, since finishing moves the result out.
class Dialogue {
public:
    Dialogue(std::string_view input, bool complete, Variant variant)
        : reader(input, complete),
          variant(std::move(variant))
    {
    }

    // Notes, as the run goes, where each cut of the input after whole lines would wait.
    void noteWaits(LineWaits& into, std::vector<std::size_t> lineEnds)
    {
        // Call this before run. The target must outlive the run, and the line ends must be in
        // ascending order because they are passed once, front to back.
        waits = &into;
        cuts = std::move(lineEnds);
        into.afterLines.assign(cuts.size(), std::nullopt);
    }

    Expected run()
    {
        write(Piece::countPrompt, countPromptText);
        const Number count = readNumber(intBits);
        // The first segment is the count prompt, written just above, and it carries the count that
        // was read.
        result.segments.front().number = count.value;
        switch (count.got) {
        case Got::wait:
            return blocked();
        case Got::nothing:
            return stop(Open::countMissing);
        case Got::outOfRange:
            return stop(Open::countRefused);
        // Text that is not a number counts as 0: the heading, both rules and the first question
        // are still written, then that question's read gives nothing.
        case Got::value:
        case Got::notANumber:
            break;
        }
        if (count.value < 0 || count.value > largestSureCount) {
            return stop(Open::countRefused);
        }
        write(Piece::heading, headingText);
        write(Piece::rule, ruleText);
        // A failed read does not leave the loop. The remaining prompts are still written with no
        // answers, and the first question then stops the run, so lookups happen only when all
        // pairs were read without failure.
        for (std::int64_t i = 0; i < count.value; ++i) {
            write(Piece::codePrompt, codePromptText);
            const Number code = readNumber(variant.codeBits);
            if (code.got == Got::wait) {
                return blocked();
            }
            codes.push_back(code.got == Got::nothing ? std::nullopt
                                                     : std::optional<std::int64_t>(code.value));
            write(Piece::namePrompt, namePromptText);
            Word name = readWord();
            if (name.got == Got::wait) {
                return blocked();
            }
            names.push_back(std::move(name.text));
        }
        write(Piece::rule, ruleText);
        write(Piece::firstQuestion, firstQuestionText);
        for (;;) {
            const Number question = readNumber(variant.codeBits);
            switch (question.got) {
            case Got::wait:
                return blocked();
            case Got::nothing:
                return stop(Open::noNumber);
            case Got::notANumber:
                return stop(Open::no);
            case Got::value:
            case Got::outOfRange:
                break;
            }
            if (question.value == 0) {
                return stop(Open::no);
            }
            // An out-of-range number is looked up as its limit, for example 40000 as 32767 with 16
            // bits. The run stops after that answer, as the reader has failed.
            lookUp(question.value);
            if (question.got == Got::outOfRange) {
                return stop(Open::limitLookedUp);
            }
            write(Piece::nextQuestion, nextQuestionText);
        }
    }

private:
    void settle()
    {
        if (reader.good()) {  // a stream's sentry flushes its tie only then
            result.settled = result.output.size();
        }
    }

    Number readNumber(int bits)
    {
        // This must come before the read, which can change good(). If the complete input is just
        // "5", the 16 bytes of the unmodified count prompt are settled, and later reads leave that
        // figure alone.
        settle();
        Number number = reader.number(bits);
        noteCuts();
        return number;
    }

    Word readWord()
    {
        settle();
        // Taking the rest of the code's line has priority over wholeLineNames.
        Word word =
            variant.restOfCodeLine ? reader.restOfLine() : reader.word(variant.wholeLineNames);
        noteCuts();
        return word;
    }

    // A read does not write: a run given the input up to a cut it looked at waits as this one.
    void noteCuts()
    {
        if (waits == nullptr) {
            return;
        }
        // One read can pass several cuts when it skips empty lines. For "2\n" the cuts are 0 and
        // 2: the count read looks up to 1 and notes cut 0, then the code read looks up to 3 and
        // notes cut 2, with the code prompt already in the output.
        while (nextCut < cuts.size() && cuts[nextCut] < reader.peeked()) {
            waits->afterLines[nextCut++] = Waiting{result.output.size(), result.settled};
        }
    }

    void write(Piece piece, std::string_view text, std::int64_t number = 0)
    {
        const bool replacedHere = variant.replaced == static_cast<int>(piece);
        const std::string_view written = replacedHere ? variant.replacement : text;
        // The offset is taken before the text is appended.
        result.segments.push_back({piece, result.output.size(), written.size(), number});
        result.output += written;
        if (variant.blankLineAfter == static_cast<int>(piece)) {
            result.output += '\n';
            // The extra line end belongs to the segment, so segments stay adjacent.
            ++result.segments.back().size;
        }
    }

    void lookUp(std::int64_t number)
    {
        const std::size_t pairs = codes.size();
        bool found = false;
        // Stops at the first match unless all are wanted.
        for (std::size_t k = 0; k < pairs && (!found || variant.allMatches); ++k) {
            // With three pairs and lastWins, k = 0 tests pair 2. The reversed order also applies
            // when all matches are written.
            const std::size_t pair = variant.lastWins ? pairs - 1 - k : k;
            if (codes[pair] == number) {
                write(Piece::found, variant.foundBefore + names[pair] + variant.foundAfter + '\n',
                      number);
                found = true;
            }
        }
        if (!found) {
            write(Piece::notFound, notFoundText, number);
        }
    }

    Expected stop(Open open)
    {
        result.open = open;
        return std::move(result);
    }

    Expected blocked()
    {
        result.blocked = true;
        return std::move(result);
    }

    Reader reader;
    Variant variant;
    // Runs parallel to `names`: the same index is one pair. An empty entry equals no number.
    std::vector<std::optional<std::int64_t>> codes;
    std::vector<std::string> names;
    Expected result;
    LineWaits* waits = nullptr;
    std::vector<std::size_t> cuts;  // where the input's first k lines end
    std::size_t nextCut = 0;
};

}  // namespace

// A new field of Variant must be added here too, or variants differing only in it compare equal.
bool Variant::operator==(const Variant& other) const
{
    return codeBits == other.codeBits && lastWins == other.lastWins &&
           allMatches == other.allMatches && wholeLineNames == other.wholeLineNames &&
           restOfCodeLine == other.restOfCodeLine && foundBefore == other.foundBefore &&
           foundAfter == other.foundAfter && blankLineAfter == other.blankLineAfter &&
           replaced == other.replaced && replacement == other.replacement;
}

Expected expect(std::string_view input, bool complete, const Variant& variant)
{
    return Dialogue(input, complete, variant).run();
}

LineWaits waitsAfterLines(std::string_view input)
{
    // The cut at 0 stands for the wait before any input. "2\n10" gives 0, 2 and 4; text ending in
    // a line end adds no second cut at its size.
    std::vector<std::size_t> cuts{0};
    for (std::size_t end = input.find('\n'); end != std::string_view::npos;
         end = input.find('\n', end + 1)) {
        cuts.push_back(end + 1);
    }
    if (cuts.back() != input.size()) {
        cuts.push_back(input.size());
    }
    LineWaits waits;
    // Run as partial input, so reaching the end of the text blocks instead of failing.
    Dialogue dialogue(input, false, {});
    dialogue.noteWaits(waits, std::move(cuts));
    waits.whole = dialogue.run();
    return waits;
}

std::string_view textOf(Piece piece)
{
    switch (piece) {
    case Piece::countPrompt:
        return countPromptText;
    case Piece::heading:
        return headingText;
    case Piece::rule:
        return ruleText;
    case Piece::codePrompt:
        return codePromptText;
    case Piece::namePrompt:
        return namePromptText;
    case Piece::firstQuestion:
        return firstQuestionText;
    case Piece::nextQuestion:
        return nextQuestionText;
    case Piece::notFound:
        return notFoundText;
    // The text of a match depends on the name and the variant, so there is no fixed text and the
    // result is empty.
    case Piece::found:
        break;
    }
    return {};
}

}  // namespace verifica
