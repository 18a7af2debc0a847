#ifndef VERIFICA_CASES_H
#define VERIFICA_CASES_H

// The dialogues that every program is tried on: the named cases, and generated ones.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace verifica {

struct Case {
    std::string name;  // Italian, for what it tries; what --case takes
    std::string input;
};

// The named cases, in the order they are reported.
[[nodiscard]] const std::vector<Case>& namedCases();

// `count` dialogues made from `seed`: the same seed gives the same cases on every platform.
[[nodiscard]] std::vector<Case> generatedCases(std::uint64_t seed, std::size_t count);

// The input as a user types it: a line at a time, each with its line end (the last may have none).
[[nodiscard]] std::vector<std::string> linesOf(std::string_view input);

}  // namespace verifica

#endif
