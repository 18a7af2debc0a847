#ifndef VERIFICA_RUN_RESULT_H
#define VERIFICA_RUN_RESULT_H

// What one run of a program gave: how it ended, its output, the moments it waited for input.
// Apart from runner.h, for the judging, which reads runs and starts none.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace verifica {

enum class Ending {
    exited,  // status holds its exit status
    // Crashed: signal holds the signal that ended it, or, for a Windows program (under wine,
    // and on Windows), exception the Windows exception, or exceptionCode::abortExit for
    // abort(), with signal 0.
    signalled,
    timedOut,
    outputCapped,  // a stream went beyond Limits::outputCap
    notStarted,    // error says why
};

// Windows' codes of the exceptions that end programs (Result::exception).
namespace exceptionCode {
constexpr std::uint32_t accessViolation = 0xC0000005;
constexpr std::uint32_t stackOverflow = 0xC00000FD;
constexpr std::uint32_t fastFail = 0xC0000409;  // abort() in Microsoft's runtime, a stack check
constexpr std::uint32_t divideByZero = 0xC0000094;
constexpr std::uint32_t illegalInstruction = 0xC000001D;
constexpr std::uint32_t privilegedInstruction = 0xC0000096;
constexpr std::uint32_t integerOverflow = 0xC0000095;
constexpr std::uint32_t misalignment = 0x80000002;
constexpr std::uint32_t breakpoint = 0x80000003;
// No exception: the exit status of abort() in Windows' C runtimes, by which Windows names it.
constexpr std::uint32_t abortExit = 3;
}  // namespace exceptionCode

// A moment the program waited for input: how many lines it had been given, and how much of
// its standard output had been written by then.
struct Wait {
    std::size_t linesFed = 0;
    std::size_t outputSize = 0;
};

struct Result {
    Ending ending = Ending::notStarted;
    int status = 0;
    int signal = 0;
    std::uint32_t exception = 0;
    std::string out;          // standard output, at most Limits::outputCap bytes
    std::string err;          // standard error, likewise
    std::vector<Wait> waits;  // in order; empty when waitsSeen is false
    bool waitsSeen = false;   // false: the platform cannot tell, all input was written at once
    // It waited once more after its ended dialogue, and was given a line end (Request::lineAtEnd).
    // Not one of `waits`; on Windows, seen as an empty pipe and a process that does nothing.
    bool waitedAtEnd = false;
    std::string error;  // for notStarted
};

}  // namespace verifica

#endif
