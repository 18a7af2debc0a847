// Shrinking a failing input: each predicate here models a real fault of a program, so that what
// is left is what that fault needs.

#include "shrink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using verifica::shrunk;
using Fails = std::function<bool(const std::string&)>;

std::vector<std::string> wordsOf(const std::string& input)
{
    std::istringstream in(input);
    std::vector<std::string> words;
    for (std::string word; in >> word;) {
        words.push_back(word);
    }
    return words;
}

// A whole word that is a number: a sign at most, then digits.
std::optional<long long> numberOf(const std::string& word)
{
    const std::size_t digits = word[0] == '+' || word[0] == '-' ? 1 : 0;
    if (word.size() == digits || word.size() - digits > 18 ||
        word.find_first_not_of("0123456789", digits) != std::string::npos) {
        return std::nullopt;
    }
    return std::stoll(word);
}

// A dialogue as a correct program reads it: the pairs, then the questions it looks up, up to a
// 0 or a word.
struct Dialogue {
    std::vector<std::pair<std::string, std::string>> pairs;
    std::vector<std::string> questions;
};

std::optional<Dialogue> dialogueOf(const std::string& input)
{
    const std::vector<std::string> words = wordsOf(input);
    const std::optional<long long> count = words.empty() ? std::nullopt : numberOf(words[0]);
    if (!count || *count < 0 || words.size() < 1 + 2 * static_cast<std::size_t>(*count)) {
        return std::nullopt;
    }
    Dialogue dialogue;
    std::size_t at = 1;
    for (long long i = 0; i < *count; ++i, at += 2) {
        dialogue.pairs.emplace_back(words[at], words[at + 1]);
    }
    for (; at < words.size() && numberOf(words[at]).value_or(0) != 0; ++at) {
        dialogue.questions.push_back(words[at]);
    }
    return dialogue;
}

// Codes kept in 16 bits: a question for a stored code beyond them is not found.
bool shortCodesFail(const std::string& input)
{
    const std::optional<Dialogue> dialogue = dialogueOf(input);
    if (!dialogue) {
        return false;
    }
    for (const auto& [code, name] : dialogue->pairs) {
        const std::optional<long long> value = numberOf(code);
        for (const std::string& question : dialogue->questions) {
            if (value && (*value > 32767 || *value < -32768) && numberOf(question) == value) {
                return true;
            }
        }
    }
    return false;
}

// A look-up from the last pair back: a repeated code asked for answers with its last name.
bool lastWinsFails(const std::string& input)
{
    const std::optional<Dialogue> dialogue = dialogueOf(input);
    if (!dialogue) {
        return false;
    }
    for (const std::string& question : dialogue->questions) {
        std::vector<std::string> names;
        for (const auto& [code, name] : dialogue->pairs) {
            if (numberOf(code) == numberOf(question)) {
                names.push_back(name);
            }
        }
        if (!names.empty() && names.front() != names.back()) {
            return true;
        }
    }
    return false;
}

// Names read into a buffer of 300 bytes.
bool longNamesFail(const std::string& input)
{
    const std::optional<Dialogue> dialogue = dialogueOf(input);
    return dialogue && std::any_of(dialogue->pairs.begin(), dialogue->pairs.end(),
                                   [](const auto& pair) { return pair.second.size() > 300; });
}

// Codes compared as text: a question for a stored code written otherwise (+7 for 007) is missed.
bool textCodesFail(const std::string& input)
{
    const std::optional<Dialogue> dialogue = dialogueOf(input);
    if (!dialogue) {
        return false;
    }
    for (const std::string& question : dialogue->questions) {
        bool sameValue = false;
        bool sameText = false;
        for (const auto& [code, name] : dialogue->pairs) {
            sameValue = sameValue || numberOf(code) == numberOf(question);
            sameText = sameText || code == question;
        }
        if (sameValue && !sameText) {
            return true;
        }
    }
    return false;
}

// Answers read a line at a time: Enter alone is taken as an answer.
bool emptyLinesFail(const std::string& input)
{
    return input.find("\n\n") != std::string::npos || input.rfind('\n', 0) == 0;
}

struct Shrinking {
    const char* fault;
    std::string input;
    Fails fails;
    std::string smallest;
};

TEST(Shrinking, KeepsOnlyWhatTheFaultNeeds)
{
    const std::string longName = [] {
        std::string name;
        while (name.size() < 400) {
            name += "Ossigeno";
        }
        return name;
    }();
    const std::vector<Shrinking> table = {
        {"16-bit codes",
         "5\n1\nIdrogeno\n2\nElio\n+070000\nPesante\n10\nNeon\n18\nArgon\n10\n0070000\n2\n0\n",
         shortCodesFail, "1\n70000\nA\n70000\n"},
        {"16-bit codes, CR LF with blanks and empty lines",
         "  \r\n4\r\n\r\n1 Idrogeno\r\n70000   Pesante\r\n\r\n\r\n-40000\r\nLeggero\r\n"
         "8\r\nOssigeno\r\n 70000\r\n0\r\n",
         shortCodesFail, "1\r\n70000 A\r\n70000\r\n"},
        // Numbers made small together where only together they keep the fault.
        {"last name wins", "3\n10\nNeon\n2\nElio\n10\nArgon\n10\n2\n0\n", lastWinsFails,
         "2\n1\nA\n1\nAr\n1\n"},
        {"long names", "4\n1\nElio\n10\n" + longName + "\n2\nNeon\n3\nLitio\n10\n0\n",
         longNamesFail, "1\n1\n" + longName.substr(0, 301) + "\n"},
        {"long names, count with a leading zero", "01\n2\n" + longName + "\n", longNamesFail,
         "1\n2\n" + longName.substr(0, 301) + "\n"},
        {"codes as text", "3\n+7\nAzoto\n007\nSettimo\n-0\nZero\n7\n+7\n-7\n0\n", textCodesFail,
         "1\n007\nA\n7\n"},
        {"codes as text, signs and zeros", "2\n-0042\nX\n5\nY\n-42\n", textCodesFail,
         "1\n0042\nX\n42\n"},
        {"empty lines", "2\n\n\n\n10\nNeon\n\n\n\n2\nElio\n10\n0\n", emptyLinesFail, "0\n\n"},
    };
    for (const Shrinking& row : table) {
        SCOPED_TRACE(row.fault);
        ASSERT_TRUE(row.fails(row.input));
        EXPECT_EQ(shrunk(row.input, row.fails, 1000), row.smallest);
    }
}

TEST(Shrinking, AnInputThatAlwaysFailsShrinksToNothing)
{
    std::size_t asked = 0;
    const Fails always = [&](const std::string&) {
        ++asked;
        return true;
    };
    for (const std::string input : {"5\n1\nA\n2\nB\n3\nC\n4\nD\n5\nE\n1\n2\n0\n", "  \n\n",
                                    "tre\r\n1\r\nElio\r\n", "0\n7\n", "\t 0\n", ""}) {
        SCOPED_TRACE(input);
        EXPECT_EQ(shrunk(input, always, 1000), "");
    }
    asked = 0;
    EXPECT_EQ(shrunk("", always, 1000), "");
    EXPECT_EQ(asked, 0U);  // nothing is shorter
}

TEST(Shrinking, AFailureOnlyTheInputHasIsKept)
{
    for (const std::string input :
         {"2\n2\nElio\n10\nNeon\n10\n7\n0\n", "2\r\n\r\n2 Elio\r\n10  Neon\r\n10\r\n",
          "tre\n1\nElio\n", "2\n1\n"}) {
        SCOPED_TRACE(input);
        std::size_t asked = 0;
        const Fails onlyItself = [&](const std::string& candidate) {
            ++asked;
            return candidate == input;
        };
        EXPECT_EQ(shrunk(input, onlyItself, 1000), input);
        EXPECT_GT(asked, 0U);
    }
}

TEST(Shrinking, AsksAtMostTheAttemptsGiven)
{
    std::string input = "20\n";
    for (int i = 1; i <= 20; ++i) {
        input += std::to_string(i * 1000) + "\nGas" + std::to_string(i) + "\n";
    }
    input += "5000\n0\n";
    for (const std::size_t attempts : {0U, 1U, 2U, 7U, 40U}) {
        SCOPED_TRACE(attempts);
        std::size_t asked = 0;
        const Fails withCodes = [&](const std::string& candidate) {
            ++asked;
            return candidate.find('5') != std::string::npos;
        };
        const std::string smallest = shrunk(input, withCodes, attempts);
        EXPECT_LE(asked, attempts);
        EXPECT_TRUE(smallest == input || withCodes(smallest)) << smallest;
        EXPECT_EQ(smallest == input, attempts == 0U) << smallest;
    }
}

// Inputs that are not a count and its pairs lose lines, then answers, their line ends kept.
TEST(Shrinking, OtherInputsLoseLinesAndWords)
{
    const auto has = [](const std::string& word) {
        return [word](const std::string& input) {
            const std::vector<std::string> words = wordsOf(input);
            return std::find(words.begin(), words.end(), word) != words.end();
        };
    };
    const std::vector<Shrinking> table = {
        {"a count that is a word", "tre\n1\nElio\n1\n0\n", has("Elio"), "Elio\n"},
        {"a count that is a word, CR LF", "tre\r\n1\r\nElio\r\n", has("Elio"), "Elio\r\n"},
        {"too few pairs", "2\n1\n", has("1"), "1\n"},
        {"a count beyond the answers", "2147483647\n1 Elio\n1\n0\n", has("2147483647"),
         "2147483647\n"},
        {"words on lines", "a b c\nd e\n", has("c"), "c\n"},
        {"no answers", "", has("c"), ""},
    };
    for (const Shrinking& row : table) {
        SCOPED_TRACE(row.fault);
        EXPECT_EQ(shrunk(row.input, row.fails, 1000), row.smallest);
    }
}

// Thousands of pairs: halves and chunks go first, so that a pair is found in a few dozen tries.
TEST(Shrinking, FindsOnePairAmongThousandsInFewAttempts)
{
    std::string input = "3000\n";
    for (int i = 1; i <= 3000; ++i) {
        input += (i == 1700 ? "70000" : std::to_string(i)) + " Gas" + std::to_string(i) + "\n";
    }
    input += "5\n70000\n9\n0\n";
    std::size_t asked = 0;
    const Fails fails = [&](const std::string& candidate) {
        ++asked;
        return shortCodesFail(candidate);
    };
    EXPECT_EQ(shrunk(input, fails, 100000), "1\n70000 A\n70000\n");
    EXPECT_LT(asked, 200U);
}

}  // namespace
