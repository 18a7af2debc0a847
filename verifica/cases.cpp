#include "cases.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace verifica {

namespace {

// Many pairs, ten to a line, with questions for the first, the last, a repeated code and a miss.
std::string manyPairs(int pairs)
{
    constexpr int pairsPerLine = 10;
    std::string input = std::to_string(pairs) + '\n';
    for (int i = 1; i <= pairs; ++i) {
        const int code = i == pairs ? 1 : i;  // the last pair repeats the first code
        input += std::to_string(code) + " Gas" + std::to_string(i) +
                 (i % pairsPerLine == 0 ? '\n' : ' ');
    }
    return input + "1\n" + std::to_string(pairs - 1) + '\n' + std::to_string(pairs / 2) + '\n' +
           std::to_string(pairs + 1) + "\n0\n";
}

// Counts that every program must accept: past a limit of 1000 that students set, and past it
// by thousands, as the output cap allows.
constexpr int manyPairsCount = 500;
constexpr int thousandAndOne = 1001;
constexpr int thousands = 2000;

std::vector<Case> makeNamedCases()
{
    return {
        {"sessione-tipica", "2\n2\nElio\n10\nNeon\n10\n7\n0\n"},
        {"zero-gas", "0\n2\n0\n"},
        {"zero-alla-prima-domanda", "1\n2\nElio\n0\n"},
        {"numeri-atomici-ripetuti", "3\n10\nNeon\n2\nElio\n10\nArgon\n10\n2\n0\n"},
        {"numero-atomico-zero-memorizzato", "2\n0\nVuoto\n2\nElio\n2\n0\n"},
        {"numeri-negativi", "2\n-5\nAntielio\n7\nAzoto\n-5\n5\n-7\n0\n"},
        {"numeri-oltre-16-bit",
         "2\n70000\nPesante\n-40000\nLeggero\n70000\n-40000\n4464\n32767\n0\n"},
        {"domanda-oltre-16-bit", "1\n32767\nCorto\n40000\n0\n"},
        {"limiti-32-bit",
         "2\n2147483647\nMassimo\n-2147483648\nMinimo\n2147483647\n-2147483648\n0\n"},
        {"segni-e-zeri-iniziali", "3\n+7\nAzoto\n007\nSettimo\n-0\nZero\n7\n+7\n-7\n0\n"},
        {"risposte-anticipate", "2 2 Elio\n10 Neon\n10 7 0\n"},
        {"tutte-le-risposte-su-una-riga", "2 2 Elio 10 Neon 10 7 0\n"},
        {"invio-vuoto-a-ogni-prompt", "\n2\n\n2\n  \nElio\n\n10\n\t\nNeon\n\n10\n\n7\n\n0\n"},
        {"parola-dopo-il-numero", "1\n10\nNeon\n10 xyz\n7\n"},
        {"numero-con-la-virgola", "1\n3\nLitio\n3.5\n3\n0\n"},
        {"numero-che-inizia-col-punto", "1\n3\nLitio\n.5\n3\n0\n"},
        {"lettere-dopo-le-cifre", "1\n12abc\nMagnesio\n"},
        {"prefisso-esadecimale", "1\n0x1F\nFluoro\n"},
        {"separatore-delle-migliaia", "1\n1,000\nMille\n"},
        {"segno-da-solo-alla-domanda", "1\n2\nElio\n-\n2\n0\n"},
        {"nome-con-spazio", "3\n8\nOssigeno O2\n10\nNeon\n8\n0\n"},
        {"nome-con-spazio-ultima-coppia", "1\n8\nOssigeno O2\n8\n0\n"},
        {"nome-con-spazio-e-cifre", "2\n1\nIdrogeno 2Elio\n8\n2\n0\n"},
        {"numero-gas-non-numerico", "tre\n1\nElio\n1\n0\n"},
        {"numero-gas-negativo", "-1\n1\nElio\n1\n0\n"},
        {"numero-gas-negativo-a-fine-input", "-1\n"},
        {"numero-gas-enorme", "2147483647\n1\nElio\n1\n0\n"},
        {"numero-gas-oltre-intervallo", "99999999999\n1\nElio\n1\n0\n"},
        {"numero-gas-sotto-intervallo", "-99999999999\n1\nElio\n1\n0\n"},
        {"codice-fuori-intervallo", "2\n2147483648\nTroppo\n2\nElio\n2\n0\n"},
        {"codice-sotto-intervallo", "1\n-2147483649\nTroppo\n1\n0\n"},
        {"domanda-fuori-intervallo", "1\n2147483647\nMassimo\n2147483648\n0\n"},
        {"domanda-sotto-intervallo", "1\n-2147483648\nMinimo\n-99999999999\n0\n"},
        {"fine-input-al-numero-gas", ""},
        {"fine-input-dopo-spazi-al-numero-gas", "  \n\n"},
        {"fine-input-al-codice", "2\n2\nElio\n"},
        {"fine-input-al-dato", "1\n2\n"},
        {"fine-input-alla-prima-domanda", "1\n2\nElio\n"},
        {"fine-input-alle-altre-domande", "1\n2\nElio\n2\n7\n"},
        {"risposta-senza-a-capo-finale", "1\n2\nElio\n2"},
        {"codice-fuori-intervallo-a-fine-input", "1\n2147483648"},
        {"segno-da-solo-a-fine-input", "1\n-"},
        {"righe-crlf", "2\r\n2\r\nElio\r\n10\r\nNeon\r\n10\r\n7\r\n0\r\n"},
        {"molte-coppie", manyPairs(manyPairsCount)},
        {"mille-e-un-gas", manyPairs(thousandAndOne)},
        {"migliaia-di-gas", manyPairs(thousands)},
    };
}

constexpr std::size_t wholePercent = 100;  // a chance is out of this many

// SplitMix64: a fixed sequence for a seed on every platform, as the standard's
// distributions are not.
class Random {
public:
    explicit Random(std::uint64_t seed)
        : state(seed)
    {
    }

    std::uint64_t next()
    {
        state += increment;
        std::uint64_t mixed = state;
        mixed = (mixed ^ (mixed >> firstShift)) * firstMultiplier;
        mixed = (mixed ^ (mixed >> secondShift)) * secondMultiplier;
        return mixed ^ (mixed >> lastShift);
    }

    // A number from 0 to n - 1.
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }

    bool chance(std::size_t percent) { return below(wholePercent) < percent; }

    template <typename T, std::size_t n>
    const T& pick(const std::array<T, n>& items)
    {
        return items.at(below(n));
    }

private:
    // SplitMix64's constants: the step of the state (the golden ratio's odd 64-bit multiple),
    // then the shifts and multipliers of its output mix.
    static constexpr std::uint64_t increment = 0x9E3779B97F4A7C15U;
    static constexpr unsigned firstShift = 30U;
    static constexpr std::uint64_t firstMultiplier = 0xBF58476D1CE4E5B9U;
    static constexpr unsigned secondShift = 27U;
    static constexpr std::uint64_t secondMultiplier = 0x94D049BB133111EBU;
    static constexpr unsigned lastShift = 31U;

    std::uint64_t state;
};

constexpr std::array<std::string_view, 10> gasNames = {
    "Elio", "Neon", "Argon", "Azoto", "Ossigeno", "Idrogeno", "Cloro", "Fluoro", "Kripton", "Xeno",
};
constexpr std::array<std::string_view, 12> codes = {
    "1", "2", "7", "8", "10", "18", "36", "-3", "0", "007", "+9", "70000",
};
constexpr std::array<std::string_view, 6> words = {"xyz", "fine", "-", ".5", "O2", "abc"};

// The shape of a generated dialogue: its sizes, and how often (in percent) each choice is made.
constexpr std::size_t mostGases = 5;
constexpr std::size_t mostQuestions = 5;
constexpr std::size_t codeInRangePercent = 90;    // else a code just beyond int
constexpr std::size_t nameWithSpacePercent = 5;   // a second word after the name
constexpr std::size_t questionHitsPercent = 60;   // a question asks for a stored code
constexpr std::size_t endsWithZeroPercent = 60;   // the last answer is 0,
constexpr std::size_t endsWithWordPercent = 15;   // a word,
constexpr std::size_t endsBelowIntPercent = 5;    // a number below int, or else nothing
constexpr std::size_t crlfPercent = 10;           // lines end with CR LF
constexpr std::size_t sharedLinePercent = 25;     // the next answer follows on the same line
constexpr std::size_t emptyLinePercent = 5;       // Enter alone after an answer
constexpr std::size_t noFinalLineEndPercent = 5;  // the last answer has no line end

// Now and then a large dialogue: many pairs typed many to a line, and a name far longer than a
// line of typing, which a question asks for, so that a library that cuts long words shows it.
constexpr std::size_t largePercent = 15;
constexpr std::size_t fewestLargeGases = 20;
constexpr std::size_t mostLargeGases = 300;
constexpr std::size_t mostLargeQuestions = 20;
constexpr std::size_t shortestLongName = 301;  // bytes
constexpr std::size_t kibibyte = 1024;
constexpr std::size_t longestLongName = 8 * kibibyte;
constexpr std::size_t pastKibibytePercent = 50;     // a long name is past 1 KiB, else within it
constexpr std::size_t otherLongNamePercent = 2;     // another pair's name is long too
constexpr std::size_t repeatedCodePercent = 5;      // a pair repeats an earlier pair's code
constexpr std::size_t largeSharedLinePercent = 95;  // the next answer follows on the same line

constexpr std::string_view letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// One word of letters, past 300 bytes.
std::string longName(Random& random)
{
    const bool pastKibibyte = random.chance(pastKibibytePercent);
    const std::size_t shortest = pastKibibyte ? kibibyte + 1 : shortestLongName;
    const std::size_t longest = pastKibibyte ? longestLongName : kibibyte;
    std::string name(shortest + random.below(longest - shortest + 1), ' ');
    for (char& letter : name) {
        letter = letters.at(random.below(letters.size()));
    }
    return name;
}

// The count, the pairs and the questions of a small dialogue: codes of every form, now and then
// one beyond int or a name of two words.
std::vector<std::string> fewAnswers(Random& random)
{
    std::vector<std::string> answers;
    const std::size_t count = random.below(mostGases + 1);
    answers.push_back(std::to_string(count));
    std::vector<std::string_view> stored;
    for (std::size_t i = 0; i < count; ++i) {
        stored.push_back(random.chance(codeInRangePercent) ? random.pick(codes) : "2147483648");
        answers.emplace_back(stored.back());
        std::string name(random.pick(gasNames));
        if (random.chance(nameWithSpacePercent)) {
            name += ' ';
            name += random.pick(words);
        }
        answers.push_back(name);
    }
    const std::size_t questions = random.below(mostQuestions + 1);
    for (std::size_t i = 0; i < questions; ++i) {
        const bool hit = !stored.empty() && random.chance(questionHitsPercent);
        answers.emplace_back(hit ? stored[random.below(stored.size())] : random.pick(codes));
    }
    return answers;
}

// The count, the pairs and the questions of a large dialogue. Pair i's code is i + 1, or now
// and then an earlier pair's; one pair, whose code is its own, has a long name, and a question
// asks for it. The other questions ask for a stored code or a negative one, which no pair has.
std::vector<std::string> largeAnswers(Random& random)
{
    const std::size_t count =
        fewestLargeGases + random.below(mostLargeGases - fewestLargeGases + 1);
    const std::size_t longPair = random.below(count);
    std::vector<std::string> answers{std::to_string(count)};
    std::vector<std::string> stored;
    for (std::size_t i = 0; i < count; ++i) {
        const bool repeated =
            i != longPair && !stored.empty() && random.chance(repeatedCodePercent);
        stored.push_back(repeated ? stored[random.below(stored.size())] : std::to_string(i + 1));
        answers.push_back(stored.back());
        answers.push_back(i == longPair || random.chance(otherLongNamePercent)
                              ? longName(random)
                              : std::string(random.pick(gasNames)));
    }
    const std::size_t questions = 1 + random.below(mostLargeQuestions);
    const std::size_t longQuestion = random.below(questions);
    for (std::size_t i = 0; i < questions; ++i) {
        if (i == longQuestion) {
            answers.push_back(stored[longPair]);
        } else if (random.chance(questionHitsPercent)) {
            answers.push_back(stored[random.below(count)]);
        } else {
            answers.push_back('-' + std::to_string(1 + random.below(count)));
        }
    }
    return answers;
}

std::string generated(Random& random)
{
    const bool large = random.chance(largePercent);
    std::vector<std::string> answers = large ? largeAnswers(random) : fewAnswers(random);
    constexpr std::size_t byWord = endsWithZeroPercent + endsWithWordPercent;
    constexpr std::size_t byNumber = byWord + endsBelowIntPercent;
    const std::size_t ending = random.below(wholePercent);
    if (ending < endsWithZeroPercent) {
        answers.emplace_back("0");
    } else if (ending < byWord) {
        answers.emplace_back(random.pick(words));
    } else if (ending < byNumber) {
        answers.emplace_back("-2147483649");
    }  // else the input just ends

    // Typed a line an answer, or several on a line; now and then Enter alone, or CR LF.
    const std::string_view lineEnd = random.chance(crlfPercent) ? "\r\n" : "\n";
    const std::size_t sharedLine = large ? largeSharedLinePercent : sharedLinePercent;
    std::string input;
    for (std::size_t i = 0; i < answers.size(); ++i) {
        input += answers[i];
        const bool last = i + 1 == answers.size();
        input += !last && random.chance(sharedLine) ? std::string_view(" ") : lineEnd;
        if (random.chance(emptyLinePercent)) {
            input += lineEnd;
        }
    }
    if (!input.empty() && random.chance(noFinalLineEndPercent)) {
        // No line end after the last answer: all of it, as a lone CR at the end is held back by
        // Windows' text mode, which waits to see whether an LF follows.
        input.resize(
            input.size() -
            (input.size() >= 2 && input.compare(input.size() - 2, 2, "\r\n") == 0 ? 2 : 1));
    }
    return input;
}

}  // namespace

const std::vector<Case>& namedCases()
{
    static const std::vector<Case> cases = makeNamedCases();
    return cases;
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): each is named at its one call
std::vector<Case> generatedCases(std::uint64_t seed, std::size_t count)
{
    Random random(seed);
    std::vector<Case> cases;
    cases.reserve(count);
    for (std::size_t i = 1; i <= count; ++i) {
        cases.push_back({"casuale-" + std::to_string(i), generated(random)});
    }
    return cases;
}

std::vector<std::string> linesOf(std::string_view input)
{
    std::vector<std::string> lines;
    while (!input.empty()) {
        const std::size_t end = input.find('\n');
        const std::size_t size = end == std::string_view::npos ? input.size() : end + 1;
        lines.emplace_back(input.substr(0, size));
        input.remove_prefix(size);
    }
    return lines;
}

}  // namespace verifica
