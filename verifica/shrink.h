#ifndef VERIFICA_SHRINK_H
#define VERIFICA_SHRINK_H

// A failing input made small, along the shape of the dialogue, so that a report shows only what
// the failure needs.

#include <cstddef>
#include <functional>
#include <string>

namespace verifica {

// A smallest input for which `fails` still holds, the input itself taken to fail. An input that is
// a count and that many pairs, then questions, loses whole pairs (the count following) and
// questions, then empty lines and runs of blanks; then its numbers and names are made short. Any
// other input loses lines, then answers, then empty lines and runs of blanks. Every input tried is
// shorter than the one it would replace, and `fails` is asked at most `attempts` times.
[[nodiscard]] std::string shrunk(std::string input,
                                 const std::function<bool(const std::string&)>& fails,
                                 std::size_t attempts);

}  // namespace verifica

#endif
