// The builds as each other's oracle: dialogues generated from a seed run through every build
// given, which must agree on standard output, standard error and exit status (a Windows
// build's CR LF folded to LF). On a disagreement it prints the seed, the input shrunk to what
// still shows it, and what each build did.
//
// Usage: cross_check [--seed N] [--count N] NAME=PATH[@LAUNCHER]... (--help: the default count)

#include "gas_process.h"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using gas_process::GasProgram;
using gas_process::Outcome;

// Dialogues as users and their files type them, and as they go wrong. Only the raw output of
// the generator is used, which the standard fixes, so a seed gives the same dialogues anywhere.
class DialogueMaker {
public:
    explicit DialogueMaker(std::uint64_t seed)
        : random(seed)
    {
    }

    std::string dialogue()
    {
        codes.clear();
        std::string text = count();
        const std::size_t countEnd = text.size();
        const std::uint64_t pairs = countValue < 0 ? 0 : static_cast<std::uint64_t>(countValue);
        for (std::uint64_t i = 0; i < pairs && !percent(4); ++i) {  // sometimes ends early
            text += blank() + code() + blank() + name();
        }
        const std::uint64_t questions = below(8);
        for (std::uint64_t i = 0; i < questions; ++i) {
            text += blank() + question();
        }
        if (percent(70)) {
            text += blank() + "0";
        } else if (percent(50)) {
            text += blank() + pickFrom({"-", "+", "21474836", "00", "x"});  // ends mid-token
        }
        if (percent(60)) {
            text += "\n";
        }
        if (percent(10)) {  // input that ends anywhere after the count
            text.resize(countEnd + below(text.size() - countEnd + 1));
        }
        return text;
    }

private:
    std::uint64_t below(std::uint64_t n) { return n == 0 ? 0 : random() % n; }
    bool percent(std::uint64_t p) { return below(100) < p; }
    std::int64_t between(std::int64_t low, std::int64_t high)
    {
        return low + static_cast<std::int64_t>(below(static_cast<std::uint64_t>(high - low + 1)));
    }
    std::string pickFrom(std::initializer_list<const char*> choices)
    {
        return *(choices.begin() + below(choices.size()));
    }

    // Whitespace of every kind, line ends included.
    std::string blank()
    {
        return pickFrom({" ", " ", "\n", "\n", "\n", "\t", "\r\n", "\f", "\v", "  ", "\n\n",
                         " \t\r\n", "\r\n\r\n"});
    }

    // A number as a user might type it: signed, with leading zeros, or plain.
    std::string dressed(std::int64_t value)
    {
        std::string digits = std::to_string(value < 0 ? -value : value);
        if (percent(10)) {
            digits = std::string(1 + below(20), '0') + digits;
        }
        if (value < 0) {
            return "-" + digits;
        }
        return (percent(8) ? "+" : "") + digits;
    }

    // Tokens at the edges of the reading rules.
    std::string oddNumber()
    {
        return pickFrom({"0x1F",
                         "0X10",
                         "010",
                         "0777",
                         "-0",
                         "+0",
                         "-",
                         "+",
                         "1,000",
                         "3.5",
                         "12abc",
                         "00000000000000000000042",
                         "99999999999999999999999",
                         "2147483647",
                         "2147483648",
                         "-2147483648",
                         "-2147483649",
                         "4294967296",
                         "+-3",
                         "--3",
                         "tre",
                         ".5"});
    }

    std::string count()
    {
        const std::uint64_t kind = below(100);
        if (kind < 6) {  // counts no table can have, huge or negative
            countValue = 0;
            return pickFrom({"2147483647", "2147483648", "99999999999", "-1", "-7", "-2147483648",
                             "-99999999999"});
        }
        if (kind < 10) {
            std::string token = pickFrom({"0x3", "03", "+2", "tre", "2abc", "-0"});
            countValue = token == "03" || token == "+2" || token == "2abc" ? 2 : 0;
            return token;
        }
        countValue = static_cast<std::int64_t>(below(7));
        return dressed(countValue);
    }

    std::string code()
    {
        const std::uint64_t kind = below(100);
        std::int64_t value = 0;
        if (kind < 25 && !codes.empty()) {
            value = codes[below(codes.size())];  // a duplicate
        } else if (kind < 40) {
            value = between(-200, -1);
        } else if (kind < 58) {
            value = between(100'001, 2'147'483'647);
        } else if (kind < 63) {
            value = 0;
        } else if (kind < 68) {
            return oddNumber();
        } else {
            value = between(1, 118);
        }
        codes.push_back(value);
        return dressed(value);
    }

    std::string name()
    {
        const std::uint64_t kind = below(100);
        if (kind < 50) {
            return letters(1 + below(12));
        }
        if (kind < 60) {
            return pickFrom({"\xc3\x89lio", "Ossig\xc3\xa8no", "\xce\xa9mega", "\xe6\xb0\xa6",
                             "Neon\xe2\x9c\x93"});
        }
        if (kind < 67) {  // not UTF-8 at all
            std::string bytes;
            for (std::uint64_t i = 1 + below(8); i > 0; --i) {
                bytes += static_cast<char>(0x80 + below(0x80));
            }
            return bytes;
        }
        if (kind < 73) {
            return letters(1 + below(4)) + std::string(1 + below(2), '\0') + letters(1 + below(4));
        }
        if (kind < 88) {
            return letters(200 + below(800));
        }
        if (kind < 91) {
            return letters(10'000 + below(90'000));  // up to 100 KB
        }
        return letters(1 + below(8)) + " " + letters(1 + below(8));  // a name with a blank
    }

    std::string letters(std::uint64_t length)
    {
        std::string word(length, 'a');
        for (char& letter : word) {
            letter = static_cast<char>((percent(50) ? 'a' : 'A') + below(26));
        }
        return word;
    }

    std::string question()
    {
        const std::uint64_t kind = below(100);
        if (kind < 60 && !codes.empty()) {
            return dressed(codes[below(codes.size())]);
        }
        if (kind < 75) {
            return dressed(between(-300, 300'000));
        }
        if (kind < 85) {
            return oddNumber();
        }
        return dressed(between(1, 2'147'483'647));
    }

    std::mt19937_64 random;
    std::int64_t countValue = 0;
    std::vector<std::int64_t> codes;
};

struct Build {
    std::string name;
    GasProgram program;
};

// The input as a C string literal, so that it can be pasted into a test.
std::string quoted(const std::string& bytes, std::size_t limit = 2000)
{
    std::ostringstream text;
    text << '"';
    for (std::size_t i = 0; i < bytes.size() && i < limit; ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        switch (byte) {
        case '\n':
            text << "\\n";
            break;
        case '\r':
            text << "\\r";
            break;
        case '\t':
            text << "\\t";
            break;
        case '"':
            text << "\\\"";
            break;
        case '\\':
            text << "\\\\";
            break;
        default:
            if (byte < 0x20 || byte >= 0x7f) {
                // Two hex digits, then a break in the literal, so that no later digit joins them.
                const std::string_view hex = "0123456789abcdef";
                text << R"(\x)" << hex[byte / 16] << hex[byte % 16] << R"("")";
            } else {
                text << bytes[i];
            }
        }
    }
    text << '"';
    if (bytes.size() > limit) {
        text << " ... (" << bytes.size() << " bytes in all)";
    }
    return text.str();
}

bool agree(const Outcome& a, const Outcome& b)
{
    return a.failure.empty() && b.failure.empty() && a.out == b.out && a.err == b.err &&
           a.status == b.status && a.signal == b.signal;
}

// The index of the first build that disagrees with the first one, or 0 if all agree.
std::size_t disagreeing(const std::vector<Build>& builds, const std::string& input,
                        std::vector<Outcome>& outcomes)
{
    outcomes.clear();
    for (const Build& build : builds) {
        outcomes.push_back(build.program.run(input));
    }
    for (std::size_t i = 1; i < builds.size(); ++i) {
        if (!agree(outcomes[0], outcomes[i])) {
            return i;
        }
    }
    return 0;
}

// Whether the input asks for a table that fits the machine but takes long to fill: such a
// count, which a piece taken out of the input can make, would only time out every build.
bool slowCount(const std::string& input)
{
    const auto start = input.find_first_not_of(" \t\n\r\f\v");
    if (start == std::string::npos) {
        return false;
    }
    const char* const first = input.c_str() + start;
    char* end = nullptr;
    const long long count = std::strtoll(first, &end, 10);
    return end != first && count > 100'000 && count < 2'147'483'647;
}

// Takes away ever smaller pieces of the input while the two builds still disagree, each of
// them ending by itself.
std::string shrink(std::string input, const Build& first, const Build& other)
{
    const std::vector<Build> pair = {first, other};
    std::vector<Outcome> outcomes;
    int triesLeft = 600;
    for (std::size_t piece = input.size() / 2; piece >= 1 && triesLeft > 0; piece /= 2) {
        for (std::size_t start = 0; start < input.size() && triesLeft > 0; --triesLeft) {
            std::string smaller = input;
            smaller.erase(start, piece);
            if (!slowCount(smaller) && disagreeing(pair, smaller, outcomes) != 0 &&
                outcomes[0].failure.empty() && outcomes[1].failure.empty()) {
                input = std::move(smaller);
            } else {
                start += piece;
            }
        }
    }
    return input;
}

void describe(const Build& build, const Outcome& outcome)
{
    std::cout << "  " << build.name << ": status " << outcome.status;
    if (outcome.signal != 0) {
        std::cout << ", signal " << outcome.signal;
    }
    if (!outcome.failure.empty()) {
        std::cout << ", " << outcome.failure;
    }
    std::cout << "\n    stdout " << quoted(outcome.out) << "\n    stderr " << quoted(outcome.err)
              << "\n";
}

}  // namespace

int main(int argc, char** argv)
{
    std::uint64_t seed = static_cast<std::uint64_t>(
        std::chrono::system_clock::now().time_since_epoch() / std::chrono::microseconds(1));
    constexpr std::uint64_t defaultCount = 1500;  // about a minute with a Windows build under wine
    std::uint64_t count = defaultCount;
    const auto usage = [&](std::ostream& out) {
        out << "usage: cross_check [--seed N] [--count N (default " << defaultCount
            << ")] NAME=PATH[@LAUNCHER]...\n";
    };
    std::vector<Build> builds;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--help") {
            usage(std::cout);
            return 0;
        }
        if ((argument == "--seed" || argument == "--count") && i + 1 < argc) {
            (argument == "--seed" ? seed : count) = std::stoull(argv[++i]);
            continue;
        }
        const auto equals = argument.find('=');
        if (equals == std::string::npos || argument[0] == '-') {
            usage(std::cerr);
            return 2;
        }
        const auto at = argument.find('@', equals);
        const std::string path = argument.substr(equals + 1, at - equals - 1);
        const std::string launcher = at == std::string::npos ? "" : argument.substr(at + 1);
        builds.push_back({argument.substr(0, equals), GasProgram(path, launcher, "")});
    }
    if (builds.size() < 2) {
        std::cerr << "cross_check needs two builds or more\n";
        return 2;
    }

    std::cout << "cross-check: seed " << seed << ", " << count << " dialogues, builds";
    for (const Build& build : builds) {
        std::cout << ' ' << build.name;
    }
    std::cout << std::endl;
    DialogueMaker maker(seed);
    std::vector<Outcome> outcomes;
    for (std::uint64_t n = 1; n <= count; ++n) {
        const std::string input = maker.dialogue();
        const std::size_t other = disagreeing(builds, input, outcomes);
        if (other == 0) {
            continue;
        }
        std::cout << "Dialogue " << n << " of seed " << seed << ": " << builds[other].name
                  << " disagrees with " << builds[0].name << ". Shrinking the input..."
                  << std::endl;
        const std::string shrunk = shrink(input, builds[0], builds[other]);
        disagreeing(builds, shrunk, outcomes);
        std::cout << "Input (" << shrunk.size() << " of " << input.size()
                  << " bytes): " << quoted(shrunk) << "\n";
        for (std::size_t i = 0; i < builds.size(); ++i) {
            describe(builds[i], outcomes[i]);
        }
        std::cout << "Again: cross_check --seed " << seed << " --count " << n << " ...\n";
        return 1;
    }
    std::cout << "All " << count << " dialogues agree." << std::endl;
    return 0;
}
