#ifndef VERIFICA_JUDGE_H
#define VERIFICA_JUDGE_H

// Judges one run of a program on one case against the dialogue that the case must produce.

#include "cases.h"
#include "model.h"
#include "run_result.h"

#include <optional>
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
    allMatches,
    wholeLineName,
    nameFromCodeLine,  // getline after >>: the rest of the code's line is the name
    narrowNumbers,
    textAroundName,    // the found name written with a text around it
    blankLine,         // an empty line too many
    otherText,         // a fixed text written in other capitals or words
    countRefused,      // a number of gases refused that must be accepted
    limitNotLookedUp,  // an out-of-range question's limit not looked up once
    asksCountForever,  // asks again for the number of gases once the input has ended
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

// A diagnosis as a value: its kind and its words.
struct Finding {
    Diagnosis diagnosis = Diagnosis::none;
    std::string words;  // made specific to the case
    std::string key;    // the same for every case of one cause: the words less the case's own
};

struct Verdict {
    bool passed = false;
    Diagnosis diagnosis = Diagnosis::none;
    std::string words;  // the diagnosis in the report's words
    std::string key;    // shared by the cases of one cause, for grouping
    // The modelled fault whose dialogue is what the program wrote, and the diagnosis without it,
    // for when another case shows that the program does not have that fault.
    std::optional<Variant> fault;
    Finding plain;
    std::vector<std::string> notes;  // forgiven or lenient: a line each
    std::string detail;              // what the report shows of a failure, lines indented by four
    std::string output;              // the program's standard output as judged
};

struct CaseOutcome {
    Case trial;  // as shown: a generated case shrunk to its smallest failing input
    Verdict verdict;
};

// `reference`: the reference program's run of the same case, for Options::all (else null).
[[nodiscard]] Verdict judge(const Case& trial, const Result& run, const Result* reference,
                            const Options& options);

// Checks each modelled fault against the program's other cases: one that would have failed a
// case the program passed is not its fault, and that case's diagnosis becomes the difference
// itself. Returns the cause of every failure when one explains them all (else empty words).
[[nodiscard]] Finding settle(std::vector<CaseOutcome>& cases);

// A modelled fault in words.
[[nodiscard]] std::string describe(const Variant& fault);

// The diagnosis in words, for the report and the CSV.
[[nodiscard]] std::string_view describe(Diagnosis diagnosis);

// Text with every byte that is not plain printable ASCII written as a C escape.
[[nodiscard]] std::string escaped(std::string_view text);

}  // namespace verifica

#endif
