#ifndef VERIFICA_JUDGE_H
#define VERIFICA_JUDGE_H

// Judges one run of a program on one case against the dialogue that the case must produce.

#include "cases.h"
#include "runner.h"

#include <string>
#include <string_view>
#include <vector>

namespace verifica {

// The faults that students make, each with its words in the report.
enum class Diagnosis {
    none,
    notStarted,
    missingBlank,
    extraBlank,
    lineEndAfterPrompt,
    stopsEarly,
    extraOutput,
    differentText,
    lastWins,
    wholeLineName,
    narrowNumbers,
    notFlushed,
    repromptOnEmpty,
    waitsAfterEnd,
    readsDifferently,
    noEndAtEndOfInput,
    noEnd,
    runawayOutput,
    crashOnRefusal,
    crashOnMiss,
    crash,
    wrongStatus,
    memoryError,
    differsFromReference,
};

struct Options {
    bool all = false;       // what is open, and standard error, must be as the reference's
    bool lenient = false;   // differences made only of blanks are warnings
    bool memcheck = false;  // the run was under valgrind
};

struct Verdict {
    bool passed = false;
    Diagnosis diagnosis = Diagnosis::none;
    std::vector<std::string> notes;  // forgiven or lenient: a line each
    std::string detail;              // what the report shows of a failure, lines indented by four
};

// `reference`: the reference program's run of the same case, for Options::all (else null).
[[nodiscard]] Verdict judge(const Case& trial, const Result& run, const Result* reference,
                            const Options& options);

// The diagnosis in words, for the report and the CSV.
[[nodiscard]] std::string_view describe(Diagnosis diagnosis);

// Text with every byte that is not plain printable ASCII written as a C escape.
[[nodiscard]] std::string escaped(std::string_view text);

}  // namespace verifica

#endif
