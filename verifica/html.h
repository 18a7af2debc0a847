#ifndef VERIFICA_HTML_H
#define VERIFICA_HTML_H

// The class's page: the hand-ins against the cases, for a teacher, in one file that needs nothing
// else to open (no script, nothing fetched).

#include "report.h"

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace verifica {

struct CaseFailures {
    std::string name;
    std::size_t failed = 0;  // hand-ins that ran it and did not pass
    std::vector<std::pair<std::string, std::size_t>> diagnoses;  // words and count, most first
};

// The cases, the most failed first, ties in the order they were tried; over the hand-ins that ran.
[[nodiscard]] std::vector<CaseFailures> failuresByCase(const std::vector<ProgramOutcome>& programs);

// The page, plain ASCII (anything else as a character reference); the same outcomes give the same
// bytes.
[[nodiscard]] std::string htmlReport(const Session& session,
                                     const std::vector<ProgramOutcome>& programs);

}  // namespace verifica

#endif
