#include "shrink.h"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace verifica {

namespace {

constexpr std::size_t none = std::string::npos;
constexpr std::string_view whitespace = " \t\n\r\v\f";  // what a formatted read skips

struct Range {
    std::size_t begin;
    std::size_t end;
};

// Text put in place of a range of the input.
struct Change {
    Range range;
    std::string text;
};

// An input read as answers: each a word and the whitespace after it. Its slots tile the text:
// slot 0 is the whitespace before the first answer, slot 2j + 1 the word of answer j and slot
// 2j + 2 the whitespace after it.
class Answers {
public:
    explicit Answers(std::string text)
        : text_(std::move(text))
    {
        for (std::size_t at = text_.find_first_not_of(whitespace); at != none;
             at = text_.find_first_not_of(whitespace, at)) {
            const std::size_t end = std::min(text_.find_first_of(whitespace, at), text_.size());
            words_.push_back({at, end});
            at = end;
        }
        pairs_ = countedPairs();
    }

    [[nodiscard]] const std::string& text() const { return text_; }
    [[nodiscard]] std::size_t size() const { return words_.size(); }

    // The count's value when a count and that many pairs begin the input; else none.
    [[nodiscard]] std::size_t pairs() const { return pairs_; }

    // Where answer `answer` begins; size() gives the end of the input.
    [[nodiscard]] std::size_t start(std::size_t answer) const
    {
        return answer < words_.size() ? words_[answer].begin : text_.size();
    }

    [[nodiscard]] Range slot(std::size_t place) const
    {
        if (place == 0) {
            return {0, start(0)};
        }
        const std::size_t answer = (place - 1) / 2;
        if (place % 2 == 1) {
            return words_[answer];
        }
        return {words_[answer].end, start(answer + 1)};
    }

    [[nodiscard]] std::string_view at(std::size_t place) const
    {
        const Range range = slot(place);
        return std::string_view(text_).substr(range.begin, range.end - range.begin);
    }

    // The input with `changes` made, given in order and not overlapping.
    [[nodiscard]] std::string with(const std::vector<Change>& changes) const
    {
        std::string edited;
        edited.reserve(text_.size());
        std::size_t copied = 0;
        for (const Change& change : changes) {
            edited.append(text_, copied, change.range.begin - copied);
            edited += change.text;
            copied = change.range.end;
        }
        edited.append(text_, copied);
        return edited;
    }

private:
    [[nodiscard]] std::size_t countedPairs() const
    {
        if (words_.empty()) {
            return none;
        }
        const std::size_t most = (words_.size() - 1) / 2;
        constexpr std::size_t radix = 10;
        std::size_t count = 0;
        for (const char digit : at(1)) {
            if (digit < '0' || digit > '9') {
                return none;
            }
            count = count * radix + static_cast<std::size_t>(digit - '0');
            if (count > most) {
                return none;
            }
        }
        return count;
    }

    std::string text_;
    std::vector<Range> words_;
    std::size_t pairs_ = none;
};

constexpr std::size_t wordSlot(std::size_t answer)
{
    return 2 * answer + 1;
}
constexpr std::size_t afterSlot(std::size_t answer)
{
    return 2 * answer + 2;
}

// The input being shrunk, and what is left of the attempts.
class Shrinker {
public:
    Shrinker(std::string input, const std::function<bool(const std::string&)>& fails,
             std::size_t attempts)
        : input_(std::move(input)),
          fails_(fails),
          attempts_(attempts)
    {
    }

    [[nodiscard]] const Answers& input() const { return input_; }
    [[nodiscard]] bool exhausted() const { return attempts_ == 0; }

    // Keeps `candidate` if it still fails. Only a shorter one is tried, so that shrinking ends.
    bool take(std::string candidate)
    {
        if (candidate.size() >= input_.text().size() || exhausted() || !asked(candidate)) {
            return false;
        }
        input_ = Answers(std::move(candidate));
        return true;
    }

private:
    bool asked(const std::string& candidate)
    {
        --attempts_;
        return fails_.get()(candidate);
    }

    Answers input_;
    std::reference_wrapper<const std::function<bool(const std::string&)>> fails_;
    std::size_t attempts_;
};

// Tries a change on chunks of the units that `unitsOf` finds, from the largest chunk down to single
// units, as delta debugging does: a chunk whose change still fails is kept and the units are found
// again, so that the ones after it come next. Each chunk costs one candidate, a copy of the input,
// and a pass tries at most about twice as many candidates as there are units.
template <typename UnitsOf, typename ChangesOf>
void inChunks(Shrinker& shrinker, bool wholeFirst, const UnitsOf& unitsOf,
              const ChangesOf& changesOf)
{
    auto units = unitsOf(shrinker.input());
    std::size_t chunk = wholeFirst ? units.size() : (units.size() + 1) / 2;
    while (!units.empty() && !shrinker.exhausted()) {
        for (std::size_t first = 0; first < units.size() && !shrinker.exhausted();) {
            const std::size_t last = std::min(first + chunk, units.size());
            const Answers& input = shrinker.input();
            if (shrinker.take(input.with(changesOf(input, units, first, last)))) {
                units = unitsOf(shrinker.input());
            } else {
                first = last;
            }
        }
        if (chunk == 1) {
            break;
        }
        chunk = (chunk + 1) / 2;
    }
}

// Removes chunks of units, each a range of answers with their whitespace; with `recount`, the units
// are pairs and the count goes down with them. Removal starts at halves: removing all is rarely
// what a failure leaves.
template <typename SpansOf>
void removeChunks(Shrinker& shrinker, bool recount, const SpansOf& spansOf)
{
    inChunks(shrinker, false, spansOf,
             [recount](const Answers& input, const std::vector<Range>& spans, std::size_t first,
                       std::size_t last) {
                 std::vector<Change> changes;
                 if (recount) {
                     changes.push_back(
                         {input.slot(wordSlot(0)), std::to_string(input.pairs() - (last - first))});
                 }
                 changes.push_back(
                     {{input.start(spans[first].begin), input.start(spans[last - 1].end)}, ""});
                 return changes;
             });
}

// Puts `edit`'s text in place of the slots that `slotsOf` names, where that is shorter; only the
// whitespace before the first answer may become empty. All of them are tried at once first.
template <typename SlotsOf, typename Edit>
void editChunks(Shrinker& shrinker, const SlotsOf& slotsOf, const Edit& edit)
{
    inChunks(
        shrinker, true,
        [&](const Answers& input) {
            std::vector<std::size_t> shortened;
            for (const std::size_t place : slotsOf(input)) {
                const std::string edited = edit(input, place);
                if (edited.size() < input.at(place).size() && (place == 0 || !edited.empty())) {
                    shortened.push_back(place);
                }
            }
            return shortened;
        },
        [&](const Answers& input, const std::vector<std::size_t>& places, std::size_t first,
            std::size_t last) {
            std::vector<Change> changes;
            for (std::size_t i = first; i < last; ++i) {
                changes.push_back({input.slot(places[i]), edit(input, places[i])});
            }
            return changes;
        });
}

// Cuts each slot that `slotsOf` names to its shortest prefix that still fails, by bisection.
template <typename SlotsOf>
void shortenEach(Shrinker& shrinker, const SlotsOf& slotsOf)
{
    for (const std::size_t place : slotsOf(shrinker.input())) {
        std::size_t failing = shrinker.input().at(place).size();
        std::size_t tooShort = 0;  // an empty word is no answer
        while (failing - tooShort > 1 && !shrinker.exhausted()) {
            const std::size_t middle = tooShort + (failing - tooShort) / 2;
            const Answers& input = shrinker.input();
            const Range word = input.slot(place);
            if (shrinker.take(input.with({{{word.begin + middle, word.end}, ""}}))) {
                failing = middle;
            } else {
                tooShort = middle;
            }
        }
    }
}

// The units of a dialogue, none when the input does not have its shape.

std::vector<Range> pairSpans(const Answers& input)
{
    std::vector<Range> spans;
    for (std::size_t i = 0; input.pairs() != none && i < input.pairs(); ++i) {
        spans.push_back({1 + 2 * i, 3 + 2 * i});
    }
    return spans;
}

std::vector<Range> questionSpans(const Answers& input)
{
    std::vector<Range> spans;
    for (std::size_t j = 1 + 2 * input.pairs(); input.pairs() != none && j < input.size(); ++j) {
        spans.push_back({j, j + 1});
    }
    return spans;
}

// The count itself, once no pair is left: the questions after it then read as a dialogue of
// their own.
std::vector<Range> countSpan(const Answers& input)
{
    if (input.pairs() == 0) {
        return {{0, 1}};
    }
    return {};
}

std::vector<std::size_t> countSlot(const Answers& input)
{
    if (input.pairs() == none) {
        return {};
    }
    return {wordSlot(0)};
}

std::vector<std::size_t> nameSlots(const Answers& input)
{
    std::vector<std::size_t> slots;
    for (std::size_t i = 0; input.pairs() != none && i < input.pairs(); ++i) {
        slots.push_back(wordSlot(2 + 2 * i));
    }
    return slots;
}

// Codes and questions, in order.
std::vector<std::size_t> numberSlots(const Answers& input)
{
    std::vector<std::size_t> slots;
    for (std::size_t j = 1; input.pairs() != none && j < input.size(); ++j) {
        if (j > 2 * input.pairs() || j % 2 == 1) {
            slots.push_back(wordSlot(j));
        }
    }
    return slots;
}

std::vector<std::size_t> wordSlots(const Answers& input)
{
    std::vector<std::size_t> slots = nameSlots(input);
    const std::vector<std::size_t> numbers = numberSlots(input);
    slots.insert(slots.end(), numbers.begin(), numbers.end());
    return slots;
}

// The units of any other input: lines and answers, none once it has the dialogue's shape.

std::vector<Range> lineSpans(const Answers& input)
{
    std::vector<Range> spans;
    for (std::size_t j = 0; input.pairs() == none && j < input.size(); ++j) {
        if (j == 0 || input.at(afterSlot(j - 1)).find('\n') != none) {
            spans.push_back({j, j});
        }
        spans.back().end = j + 1;
    }
    return spans;
}

std::vector<Range> answerSpans(const Answers& input)
{
    std::vector<Range> spans;
    for (std::size_t j = 0; input.pairs() == none && j < input.size(); ++j) {
        spans.push_back({j, j + 1});
    }
    return spans;
}

std::vector<std::size_t> whitespaceSlots(const Answers& input)
{
    std::vector<std::size_t> slots;
    for (std::size_t j = 0; j <= input.size(); ++j) {
        slots.push_back(2 * j);  // before the first answer, then after each
    }
    return slots;
}

// The edits, each giving a slot's shorter text, or its own where it has none.

// One line end, with its CR if it has one; or one blank.
std::string oneSeparator(const Answers& input, std::size_t place)
{
    const std::string_view text = input.at(place);
    const std::size_t lineEnd = text.rfind('\n');
    if (lineEnd == none) {
        return std::string(text.substr(0, 1));
    }
    return lineEnd > 0 && text[lineEnd - 1] == '\r' ? "\r\n" : "\n";
}

// Whitespace without its first line.
std::string withoutALine(const Answers& input, std::size_t place)
{
    const std::string_view text = input.at(place);
    const std::size_t lineEnd = text.find('\n');
    return std::string(lineEnd == none ? text : text.substr(lineEnd + 1));
}

std::string plainCount(const Answers& input, std::size_t /*place*/)
{
    return std::to_string(input.pairs());
}

bool isSign(char character)
{
    return character == '+' || character == '-';
}

std::string withoutSign(const Answers& input, std::size_t place)
{
    const std::string_view word = input.at(place);
    return std::string(isSign(word[0]) ? word.substr(1) : word);
}

std::string withoutLeadingZeros(const Answers& input, std::size_t place)
{
    const std::string_view word = input.at(place);
    const std::size_t digits = isSign(word[0]) ? 1 : 0;
    std::size_t zeros = digits;
    while (zeros + 1 < word.size() && word[zeros] == '0' && word[zeros + 1] >= '0' &&
           word[zeros + 1] <= '9') {
        ++zeros;
    }
    return std::string(word.substr(0, digits)) + std::string(word.substr(zeros));
}

auto replacedBy(std::string_view text)
{
    return [text](const Answers& /*input*/, std::size_t /*place*/) { return std::string(text); };
}

std::vector<std::size_t> leadSlot(const Answers& /*input*/)
{
    return {0};
}

// Empty lines and runs of blanks: none before the first answer, one line end or blank between.
void shrinkWhitespace(Shrinker& shrinker)
{
    editChunks(shrinker, leadSlot, replacedBy(""));
    editChunks(shrinker, whitespaceSlots, oneSeparator);
    editChunks(shrinker, whitespaceSlots, withoutALine);
}

// One pass of every step over an input of the dialogue's shape.
void shrinkDialogue(Shrinker& shrinker)
{
    removeChunks(shrinker, true, pairSpans);
    removeChunks(shrinker, false, questionSpans);
    removeChunks(shrinker, false, countSpan);
    shrinkWhitespace(shrinker);
    editChunks(shrinker, countSlot, plainCount);
    editChunks(shrinker, nameSlots, replacedBy("A"));
    editChunks(shrinker, numberSlots, replacedBy("1"));
    editChunks(shrinker, numberSlots, replacedBy("2"));
    editChunks(shrinker, numberSlots, withoutSign);
    editChunks(shrinker, numberSlots, withoutLeadingZeros);
    shortenEach(shrinker, wordSlots);
}

}  // namespace

std::string shrunk(std::string input, const std::function<bool(const std::string&)>& fails,
                   std::size_t attempts)
{
    Shrinker shrinker(std::move(input), fails, attempts);
    // Every step shortens the input: a round that shortens nothing is the last.
    for (std::size_t before = none; shrinker.input().text().size() < before;) {
        before = shrinker.input().text().size();
        if (shrinker.input().pairs() != none) {
            shrinkDialogue(shrinker);
        } else {
            removeChunks(shrinker, false, lineSpans);
            removeChunks(shrinker, false, answerSpans);
            shrinkWhitespace(shrinker);
        }
    }
    return shrinker.input().text();
}

}  // namespace verifica
