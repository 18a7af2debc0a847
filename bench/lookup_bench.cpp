// The cost of looking up a code that is absent: a scan of every pair.

#include "Abbinati.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <iostream>
#include <sstream>
#include <string>

namespace {

using GasTable = Abbinati<std::int32_t, std::string>;

void lookUpAbsentCode(benchmark::State& state)
{
    const auto pairs = static_cast<std::int32_t>(state.range(0));
    std::ostringstream answers;
    for (std::int32_t code = 1; code <= pairs; ++code) {
        answers << code << " Gas" << code % 1000 << '\n';
    }
    std::istringstream input(answers.str());
    std::ostringstream prompts;
    // The table reads from std::cin and writes to std::cout directly, so both are pointed at
    // string buffers, which also keeps the prompts off the console.
    std::streambuf* const savedIn = std::cin.rdbuf(input.rdbuf());
    std::streambuf* const savedOut = std::cout.rdbuf(prompts.rdbuf());

    GasTable table(pairs);
    table.Inserisci();
    std::int32_t absent = 0;  // the codes run from 1 up
    for ([[maybe_unused]] auto iteration : state) {
        // Makes the compiler treat the code as possibly changed, so the scan cannot be moved out
        // of the loop.
        benchmark::DoNotOptimize(absent);
        benchmark::DoNotOptimize(table.CercaDato(absent));
    }

    // Done before `input` and `prompts` are destroyed, or the global streams would be left with
    // dangling buffers.
    std::cin.rdbuf(savedIn);
    std::cout.rdbuf(savedOut);
    // Time per pair: 118 pairs scanned in 59 ns would show as 0.5 ns.
    state.counters["per_pair"] = benchmark::Counter(static_cast<double>(pairs),
                                                    benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
    state.SetComplexityN(pairs);
}

BENCHMARK(lookUpAbsentCode)->Arg(118)->Arg(10'000)->Arg(1'000'000)->Complexity(benchmark::oN);

}  // namespace
