#ifndef VERIFICA_MODEL_H
#define VERIFICA_MODEL_H

// The dialogue that an input must produce, worked out from the input alone with the reading
// rules of formatted input: what is fixed, and where the program's own choices begin.

#include <cstddef>
#include <cstdint>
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
    bool wholeLineNames = false;  // a name is the rest of its line, not one word
};

struct Expected {
    std::string output;  // the fixed standard output
    Open open = Open::no;
    bool blocked = false;  // partial input only: a read waits for more
    std::vector<Segment> segments;
};

// Largest number of gases that every conforming program must accept: beyond it, a program may
// refuse for want of memory.
inline constexpr std::int64_t largestSureCount = 1'000'000;

// The dialogue for `input`. When `complete` is false more input may follow, and the dialogue
// stops at the first read that would wait for it (`blocked`).
[[nodiscard]] Expected expect(std::string_view input, bool complete = true,
                              const Variant& variant = {});

// The fixed texts, for diagnoses.
[[nodiscard]] std::string_view textOf(Piece piece);

}  // namespace verifica

#endif
