// The checker's reading of an input fuzzed against gas (fuzz/run): reads one input on standard
// input, works out the dialogue it fixes (verifica::expect), runs GAS on the same input and
// aborts, after a diagnosis on standard error, when the two disagree. A dialogue that ends
// normally must be gas's whole output with status 0; an open one must begin gas's output.
//
// gas inherits the environment (the simulated machine of fuzz/run) less AFL's own variables and
// descriptors, so that it neither joins the fork server nor writes into this program's coverage.

#include "model.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The largest count checked: the simulated machine of fuzz/run (64 KiB) holds this many gases,
// where gas may rightly refuse a larger count for want of memory. A larger one is skipped.
constexpr std::int64_t largestCheckedCount = 1000;
static_assert(largestCheckedCount <= verifica::largestSureCount);

constexpr char ctrlZ = '\x1a';  // ends input on Windows, not here: left out

// AFL++'s fork server descriptors, which gas must not inherit.
constexpr int forkServerControl = 198;
constexpr int forkServerStatus = 199;

constexpr int cannotRun = 127;  // the shell's status for a program it could not start
constexpr int decimalBase = 10;

bool isBlank(char byte)
{
    return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r' || byte == '\v' ||
           byte == '\f';
}

// The magnitude of the count that the input begins with, saturated; 0 when none begins it.
std::int64_t leadingCount(std::string_view input)
{
    std::size_t next = 0;
    while (next < input.size() && isBlank(input[next])) {
        ++next;
    }
    if (next < input.size() && (input[next] == '+' || input[next] == '-')) {
        if (input[next] == '-') {
            return 0;  // refused at once by both
        }
        ++next;
    }
    constexpr std::int64_t saturated = std::int64_t{1} << 40;
    std::int64_t count = 0;
    for (; next < input.size() && input[next] >= '0' && input[next] <= '9'; ++next) {
        if (count < saturated) {
            count = count * decimalBase + (input[next] - '0');
        }
    }
    return count;
}

// The input as a file of its own, at its start: gas's standard input.
int inputFile(std::string_view input)
{
    const int file = memfd_create("input", MFD_CLOEXEC);
    if (file < 0) {
        std::perror("model_against_gas: memfd_create");
        std::exit(2);  // NOLINT(concurrency-mt-unsafe): one thread
    }
    std::size_t written = 0;
    while (written < input.size()) {
        const ssize_t part = write(file, input.data() + written, input.size() - written);
        if (part < 0) {
            std::perror("model_against_gas: write");
            std::exit(2);  // NOLINT(concurrency-mt-unsafe): one thread
        }
        written += static_cast<std::size_t>(part);
    }
    lseek(file, 0, SEEK_SET);
    return file;
}

struct Run {
    std::string output;
    int status = 0;  // waitpid's
};

// Runs gas on `input`, reading all it writes on standard output.
Run runGas(const char* gas, std::string_view input)
{
    std::vector<char*> environment;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        const std::string_view entry = *variable;
        if (entry.rfind("__AFL_", 0) != 0) {
            environment.push_back(*variable);
        }
    }
    environment.push_back(nullptr);

    const int stdinFile = inputFile(input);
    std::array<int, 2> pipeEnds{-1, -1};
    if (pipe2(pipeEnds.data(), O_CLOEXEC) != 0) {
        std::perror("model_against_gas: pipe");
        std::exit(2);  // NOLINT(concurrency-mt-unsafe): one thread
    }
    const pid_t child = fork();
    if (child < 0) {
        std::perror("model_against_gas: fork");
        std::exit(2);  // NOLINT(concurrency-mt-unsafe): one thread
    }
    if (child == 0) {
        close(forkServerControl);
        close(forkServerStatus);
        if (dup2(stdinFile, STDIN_FILENO) < 0 || dup2(pipeEnds[1], STDOUT_FILENO) < 0) {
            _exit(cannotRun);
        }
        // NOLINTNEXTLINE(cppcoreguidelines-pro-type-const-cast): execve takes char* const[]
        const std::array<char*, 2> arguments{const_cast<char*>(gas), nullptr};
        execve(gas, arguments.data(), environment.data());
        _exit(cannotRun);
    }
    close(stdinFile);
    close(pipeEnds[1]);
    Run run;
    constexpr std::size_t bufferSize = 4096;
    std::array<char, bufferSize> buffer{};
    for (;;) {
        const ssize_t part = read(pipeEnds[0], buffer.data(), buffer.size());
        if (part < 0 && errno == EINTR) {
            continue;
        }
        if (part <= 0) {
            break;
        }
        run.output.append(buffer.data(), static_cast<std::size_t>(part));
    }
    close(pipeEnds[0]);
    while (waitpid(child, &run.status, 0) < 0 && errno == EINTR) {
    }
    return run;
}

// A text as a C string literal, cut short when long.
std::string quoted(std::string_view text)
{
    constexpr std::size_t shown = 400;
    std::string out = "\"";
    for (const char byte : text.substr(0, shown)) {
        if (byte == '\n') {
            out += "\\n";
        } else if (byte == '"' || byte == '\\') {
            out += '\\';
            out += byte;
        } else if (byte >= ' ' && byte <= '~') {
            out += byte;
        } else {
            constexpr std::string_view hex = "0123456789abcdef";
            constexpr unsigned nibble = 4;
            const auto code = static_cast<unsigned char>(byte);
            out += "\\x";
            out += hex[code >> nibble];
            out += hex[code & ((1U << nibble) - 1)];
        }
    }
    out += '"';
    if (text.size() > shown) {
        out += " ... (" + std::to_string(text.size()) + " bytes)";
    }
    return out;
}

[[noreturn]] void disagree(const std::string& why, const verifica::Expected& expected,
                           const Run& run)
{
    const bool ends = expected.open == verifica::Open::no;
    std::cerr << "model_against_gas: " << why << "\n  model (" << (ends ? "ends" : "open")
              << "): " << quoted(expected.output) << "\n  gas (status "
              << (WIFEXITED(run.status) ? WEXITSTATUS(run.status) : -1)
              << "): " << quoted(run.output) << '\n';
    std::abort();
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: model_against_gas GAS < INPUT\n";
        return 2;
    }
    const std::string input{std::istreambuf_iterator<char>(std::cin),
                            std::istreambuf_iterator<char>()};
    if (input.find(ctrlZ) != std::string::npos || leadingCount(input) > largestCheckedCount) {
        return 0;
    }
    const verifica::Expected expected = verifica::expect(input);
    const Run run = runGas(argv[1], input);
    if (WIFSIGNALED(run.status)) {
        disagree("gas was ended by signal " + std::to_string(WTERMSIG(run.status)), expected, run);
    }
    if (expected.open == verifica::Open::no) {
        if (run.output != expected.output) {
            disagree("gas's output is not the dialogue's", expected, run);
        }
        if (WEXITSTATUS(run.status) != 0) {
            disagree("the dialogue ends normally, gas with a failure", expected, run);
        }
    } else if (run.output.rfind(expected.output, 0) != 0) {
        disagree("gas's output does not begin with the dialogue's fixed part", expected, run);
    }
    return 0;
}
