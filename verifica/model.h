#ifndef VERIFICA_MODEL_H
#define VERIFICA_MODEL_H

// The dialogue that an input must produce, worked out from the input alone with the reading
// rules of formatted input: what is fixed, and where the program's own choices begin.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace verifica {

// Where the fixed dialogue stops, if it does before a normal end.
enum class Open {
    no,             // the dialogue ends normally, status 0, right after the expected output
    countRefused,   // after "Numero dei gas: ": a negative or too large number of gases
    countMissing,   // after "Numero dei gas: ": the input ended before it
    noNumber,       // after a question's prompt whose read can deliver no number
    limitLookedUp,  // after the look-up of a question's out-of-range number
};

// What wrote a piece of the expected output.
enum class Piece {
    countPrompt,
    heading,
    rule,
    codePrompt,
    namePrompt,
    firstQuestion,
    nextQuestion,
    found,
    notFound,
};

struct Segment {
    Piece piece = Piece::countPrompt;
    std::size_t offset = 0;  // in Expected::output
    std::size_t size = 0;
    std::int64_t number = 0;  // found, notFound: the number looked up
};

// The width of an int, into which a conforming program reads its numbers.
inline constexpr int intBits = 32;

// Faults that students make, modelled so that a program's output can be recognised as one.
struct Variant {
    int codeBits = intBits;       // 16: numbers read into a 16-bit integer
    bool lastWins = false;        // the last pair with a code answers, not the first
    bool allMatches = false;      // every pair with the code answers, not only the first
    bool wholeLineNames = false;  // a name is the rest of its line, not one word
    bool restOfCodeLine = false;  // a name is what follows its code on the code's line (getline)
    std::string foundBefore;      // written before a found name, on its line
    std::string foundAfter;       // written after it, before the line end
    int blankLineAfter = -1;      // a Piece after which an empty line is written; -1: none
    int replaced = -1;            // a Piece whose text is `replacement`; -1: none
    std::string replacement;

    [[nodiscard]] bool operator==(const Variant& other) const;
    [[nodiscard]] bool operator!=(const Variant& other) const { return !(*this == other); }
};

struct Expected {
    std::string output;  // the fixed standard output
    Open open = Open::no;
    bool blocked = false;  // partial input only: a read waits for more
    // The output written when the last read on a good stream began: a program flushes all of
    // it before that read, and may hold what comes after until it ends.
    std::size_t settled = 0;
    std::vector<Segment> segments;
};

// Largest number of gases that every conforming program must accept: beyond it, a program may
// refuse for want of memory.
inline constexpr std::int64_t largestSureCount = 1'000'000;

// The dialogue for `input`. When `complete` is false more input may follow, and the dialogue
// stops at the first read that would wait for it (`blocked`).
[[nodiscard]] Expected expect(std::string_view input, bool complete = true,
                              const Variant& variant = {});

// What a run has written, and settled, when it waits for more input.
struct Waiting {
    std::size_t output = 0;
    std::size_t settled = 0;
};

// The dialogue of partial input, and where each cut after whole lines makes it wait, in one
// pass: afterLines[k] is how expect(the first k lines, false) ends when it is `blocked` (the
// first `output` bytes of whole.output, with `settled`), and empty when that dialogue is
// `whole` itself.
struct LineWaits {
    Expected whole;
    std::vector<std::optional<Waiting>> afterLines;
};

[[nodiscard]] LineWaits waitsAfterLines(std::string_view input);

// The fixed texts, for diagnoses.
[[nodiscard]] std::string_view textOf(Piece piece);

}  // namespace verifica

#endif
