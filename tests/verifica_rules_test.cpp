// The checker's rules on their own: the dialogue that an input fixes, where it stops being fixed,
// and the verdict on runs made up here, so that each rule is seen without a real program.

#include "cases.h"
#include "judge.h"
#include "model.h"
#include "report.h"
#include "shrink.h"
#include "vpl_output.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using namespace verifica;

// Two gases, 2 Elio and 10 Neon, then the questions 10 (found), 7 (not found) and 0 (end).
const std::string typicalInput = "2\n2\nElio\n10\nNeon\n10\n7\n0\n";
// Written out by hand and not taken from expect, so that the model itself is checked against it.
// What is typed is not part of a program's output, so prompts follow one another on a line, and
// the last one has no line end.
const std::string typicalOutput = "Numero dei gas: Inserimento numeri atomici e nomi\n"
                                  "--------------\n"
                                  "Codice: Dato: Codice: Dato: --------------\n"
                                  "Quale numero atomico (0=fine)? Neon\n"
                                  "Altro numero atomico (0=fine)? Numero atomico non trovato\n"
                                  "Altro numero atomico (0=fine)? ";
// Opens with "Numero dei gas: ", which is 16 bytes long: the waits made up further down count on
// that 16, and on the 8 of "Codice: " and the 6 of "Dato: ".
const std::string heading = "Numero dei gas: Inserimento numeri atomici e nomi\n--------------\n";
const std::string firstQuestion = "--------------\nQuale numero atomico (0=fine)? ";

// `output` is the part of the dialogue that the input fixes, and `open` says why it stops being
// fixed there, or Open::no when it is fixed to its end.
struct ModelCase {
    const char* what;
    std::string input;
    Open open;
    std::string output;
};

// A word where a question wants a number ends the dialogue, which stays fixed (Open::no). Input
// that runs out there, or a number that failed earlier, leaves the rest open (Open::noNumber). In
// "2\n8 Ossigeno O2\n10 Neon", the second code meets "O2" and fails, yet the remaining prompts are
// still written.
TEST(Model, FixesWhatTheReadingRulesGiveAndStopsWhereTheChoiceIsOpen)
{
    // Some rows traced. "0x1F Fluoro": the code reads 0, the name takes "x1F", and "Fluoro" fails
    // the question. "3.5": the question reads 3 and finds Litio, then ".5" is no integer and ends
    // it. "1 Idrogeno 2Elio": the second code is 2 and its name Elio. A question of 2147483648 is
    // looked up as 2147483647, finds Massimo, and what follows is open.
    const std::vector<ModelCase> table = {
        {"typical session", typicalInput, Open::no, typicalOutput},
        {"first pair wins", "2\n10 Neon\n10 Argon\n10\n0\n", Open::no,
         heading + "Codice: Dato: Codice: Dato: " + firstQuestion +
             "Neon\nAltro numero atomico (0=fine)? "},
        {"no gases", "0\n5\n0\n", Open::no,
         heading + firstQuestion + "Numero atomico non trovato\nAltro numero atomico (0=fine)? "},
        {"negative count", "-1\n1 Elio\n", Open::countRefused, "Numero dei gas: "},
        {"count too large", "2147483647\n1 Elio\n", Open::countRefused, "Numero dei gas: "},
        {"count beyond 32 bits", "99999999999\n", Open::countRefused, "Numero dei gas: "},
        {"no count", "  \n", Open::countMissing, "Numero dei gas: "},
        {"count not a number", "tre\n1 Elio\n", Open::noNumber, heading + firstQuestion},
        {"end at a code: the prompts go on", "2\n2 Elio\n", Open::noNumber,
         heading + "Codice: Dato: Codice: Dato: " + firstQuestion},
        {"end at a name", "1\n2\n", Open::noNumber, heading + "Codice: Dato: " + firstQuestion},
        {"blank in a name before the last pair", "2\n8 Ossigeno O2\n10 Neon\n8\n0\n",
         Open::noNumber, heading + "Codice: Dato: Codice: Dato: " + firstQuestion},
        {"blank in the last pair's name: a word ends at once", "1\n8 Ossigeno O2\n8\n0\n", Open::no,
         heading + "Codice: Dato: " + firstQuestion},
        {"digits after a blank become the next code", "2\n1 Idrogeno 2Elio\n2\n0\n", Open::no,
         heading + "Codice: Dato: Codice: Dato: " + firstQuestion +
             "Elio\nAltro numero atomico (0=fine)? "},
        {"question out of range: looked up once", "1\n2147483647 Massimo\n2147483648\n0\n",
         Open::limitLookedUp, heading + "Codice: Dato: " + firstQuestion + "Massimo\n"},
        {"question below range", "1\n-2147483648 Minimo\n-2147483649\n", Open::limitLookedUp,
         heading + "Codice: Dato: " + firstQuestion + "Minimo\n"},
        {"code out of range fails what follows", "2\n2147483648 Troppo\n2 Elio\n2\n0\n",
         Open::noNumber, heading + "Codice: Dato: Codice: Dato: " + firstQuestion},
        {"signs and leading zeros", "2\n+7 Azoto\n-0 Zero\n007\n-7\n0\n", Open::no,
         heading + "Codice: Dato: Codice: Dato: " + firstQuestion +
             "Azoto\nAltro numero atomico (0=fine)? Numero atomico non trovato\n"
             "Altro numero atomico (0=fine)? "},
        {"0x1F is 0, then a name, then a word", "1\n0x1F Fluoro\n", Open::no,
         heading + "Codice: Dato: " + firstQuestion},
        {"3.5 looks up 3, .5 ends", "1\n3 Litio\n3.5\n3\n", Open::no,
         heading + "Codice: Dato: " + firstQuestion + "Litio\nAltro numero atomico (0=fine)? "},
        {"a lone sign ends", "1\n2 Elio\n-\n2\n", Open::no,
         heading + "Codice: Dato: " + firstQuestion},
        {"an answer at the very end is whole", "1\n2 Elio\n2", Open::noNumber,
         heading + "Codice: Dato: " + firstQuestion + "Elio\nAltro numero atomico (0=fine)? "},
        {"CR LF is whitespace", "1\r\n2\r\nElio\r\n2\r\n0\r\n", Open::no,
         heading + "Codice: Dato: " + firstQuestion + "Elio\nAltro numero atomico (0=fine)? "},
    };
    // expect is called with its default arguments: the input is whole and names are single words.
    // With nothing more to come, no read can be left waiting, hence blocked is false in every row.
    for (const ModelCase& c : table) {
        SCOPED_TRACE(c.what);
        const Expected expected = expect(c.input);
        EXPECT_EQ(expected.output, c.output);
        EXPECT_EQ(expected.open, c.open);
        EXPECT_FALSE(expected.blocked);
    }
}

// With false as its second argument, expect takes the input as what has been typed so far. A read
// that reaches its end is then waiting, and the output stops at that read's prompt.
TEST(Model, PartialInputStopsAtTheReadThatWaits)
{
    // The count 2 and the code 2 are complete, since a line end follows each. The name is what
    // waits, so "Dato: " is the last thing written.
    const Expected waiting = expect("2\n2\n", false);
    EXPECT_TRUE(waiting.blocked);
    EXPECT_EQ(waiting.output, heading + "Codice: Dato: ");
    // A number that reaches the end of what was typed may go on.
    EXPECT_TRUE(expect("1\n2 Elio\n1", false).blocked);
    // So may a name.
    const Expected naming = expect("1\n2 Eli", false);
    // "Eli" could still become "Elio": the output is the same as if nothing of the name had been
    // typed.
    EXPECT_TRUE(naming.blocked);
    EXPECT_EQ(naming.output, heading + "Codice: Dato: ");
    EXPECT_EQ(expect("", false).output, "Numero dei gas: ");
    // Ended by 0: nothing waits.
    const Expected ended = expect("0\n0\n", false);
    // The 0 that ends the dialogue is followed by a line end, so it is complete.
    EXPECT_FALSE(ended.blocked);
    EXPECT_EQ(ended.open, Open::no);
}

// waitsAfterLines works out in one pass what a run of expect on each beginning of the input would
// give. This test does those runs one by one and compares, so the two must be changed together.
TEST(Model, OnePassFindsWhereEachCutAfterWholeLinesWaits)
{
    // The named cases, 40 generated ones, and four inputs of unusual shape: empty lines before the
    // answers, a last line without its end, a count that is not a number, and CR LF.
    std::vector<Case> trials = namedCases();
    const std::vector<Case> generated = generatedCases(3, 40);
    trials.insert(trials.end(), generated.begin(), generated.end());
    for (const std::string input : {"\n\n 2\n\n3 Elio\n", "1\n2\nElio\n2", "x\n1\n", "2\r\n"}) {
        trials.push_back({"", input});
    }
    constexpr std::size_t mostLines = 200;
    for (const Case& trial : trials) {
        SCOPED_TRACE(trial.name + ": " + trial.input.substr(0, 60));
        // One entry for each number of lines given, from none to the whole input, so n lines make
        // n + 1 entries.
        const LineWaits waits = waitsAfterLines(trial.input);
        const Expected& whole = waits.whole;
        const std::vector<std::string> lines = linesOf(trial.input);
        // Fatal, because the loop below indexes afterLines up to lines.size().
        ASSERT_EQ(waits.afterLines.size(), lines.size() + 1);
        if (lines.size() > mostLines) {
            continue;  // each cut costs a run of the model: the pass is checked on smaller ones
        }
        std::string fed;
        for (std::size_t k = 0; k <= lines.size(); ++k) {
            // At step k, `fed` holds the first k lines; line k is added after this run, ready for
            // the next step. At k = 0 nothing has been typed and the model waits at the count,
            // with 16 bytes written.
            const Expected cut = expect(fed, false);
            if (k < lines.size()) {
                fed += lines[k];
            }
            // An entry with a value is a wait, and its output is a length: what is visible is that
            // much of the whole dialogue's beginning. An empty entry means that these lines
            // already settle the dialogue, so the cut must give what the whole input gives.
            if (const std::optional<Waiting>& waiting = waits.afterLines[k]) {
                ASSERT_TRUE(cut.blocked) << k;
                EXPECT_EQ(cut.output, whole.output.substr(0, waiting->output)) << k;
                EXPECT_EQ(cut.settled, waiting->settled) << k;
            } else {
                EXPECT_EQ(cut.output, whole.output) << k;
                EXPECT_EQ(cut.blocked, whole.blocked) << k;
                EXPECT_EQ(cut.open, whole.open) << k;
                EXPECT_EQ(cut.settled, whole.settled) << k;
            }
        }
        // What lets a wait that agrees with it skip normalising: no CR, no blank in a name.
        EXPECT_EQ(whole.output.find('\r'), std::string::npos);
        // The whole dialogue has the same text and the same settled part even when its input is
        // taken as unfinished.
        const Expected plain = expect(trial.input, false);
        EXPECT_EQ(whole.output, plain.output);
        EXPECT_EQ(whole.settled, plain.settled);
    }
}

// A variant of the model for programs that read the name with getline: it starts right after the
// code, on the same line.
TEST(Model, ANameReadWithGetlineIsTheRestOfTheCodesLine)
{
    // From "2 Elio" the name is " Elio". The blank of the prompt and the blank of the name make
    // the two after the question mark below.
    Variant getline;
    getline.restOfCodeLine = true;
    // The name keeps the blank after its code.
    EXPECT_NE(expect("1\n2 Elio\n2\n0\n", true, getline).output.find("?  Elio\n"),
              std::string::npos);
    // After "2\n" the name is empty, and "Elio" fails the first question.
    const Expected empty = expect("1\n2\nElio\n2\n0\n", true, getline);
    // The dialogue is still fixed to its end: "Elio" is a word where a number was wanted. The
    // empty name is not shown, since nothing was looked up.
    EXPECT_EQ(empty.open, Open::no);
    EXPECT_EQ(empty.output.find("Elio"), std::string::npos);
    EXPECT_TRUE(expect("1\n2", false, getline).blocked);            // the code may go on
    EXPECT_TRUE(expect("1\n2 Eli", false, getline).blocked);        // so may the line
    EXPECT_TRUE(expect("1\n2\n1", false, getline).blocked);         // and the question
    EXPECT_EQ(expect("1\n2", true, getline).open, Open::noNumber);  // the input ends at the name
}

// The segments cover the output without gaps or overlaps: each starts where the one before it
// ended, and the last ends with the output. judged runs and reachOf can then tell which piece a
// byte belongs to.
TEST(Model, EachSegmentIsItsPiecesTextInTheOutput)
{
    const Expected expected = expect("2\n2 Elio\n10 Neon\n10\n5\n0\n");
    std::vector<Piece> pieces;
    std::size_t end = 0;
    for (const Segment& segment : expected.segments) {
        pieces.push_back(segment.piece);
        EXPECT_EQ(segment.offset, end);
        end = segment.offset + segment.size;
        // Fatal, since the view on the next line would otherwise reach past the output.
        ASSERT_LE(end, expected.output.size());
        const std::string_view text(expected.output.data() + segment.offset, segment.size);
        // A found name is the one piece whose text depends on the input. Its segment includes the
        // line end, which is why reachOf takes 1 off its size.
        if (segment.piece == Piece::found) {
            EXPECT_EQ(text, "Neon\n");
        } else {
            EXPECT_EQ(text, textOf(segment.piece));
        }
    }
    EXPECT_EQ(end, expected.output.size());
    EXPECT_EQ(textOf(Piece::found), "");  // a gas's name comes from the input
    // The rule appears twice, after the heading and after the pairs. The question 10 gives `found`
    // and 5 gives `notFound`, each followed by the next question; the 0 writes nothing.
    EXPECT_EQ(pieces, (std::vector<Piece>{Piece::countPrompt, Piece::heading, Piece::rule,
                                          Piece::codePrompt, Piece::namePrompt, Piece::codePrompt,
                                          Piece::namePrompt, Piece::rule, Piece::firstQuestion,
                                          Piece::found, Piece::nextQuestion, Piece::notFound,
                                          Piece::nextQuestion}));
}

// A named case has to bring its dialogue to an end by itself.
TEST(Model, NamedCasesAreCompleteDialogues)
{
    for (const Case& c : namedCases()) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(expect(c.input).blocked);
        EXPECT_EQ(c.input.find('\x1a'), std::string::npos);  // no Ctrl-Z: it ends input on Windows
        // Names must be unique because a rerun line picks its case by name, as in "--case due".
        // The two iterators come from two calls, so namedCases has to return a reference to one
        // and the same vector.
        EXPECT_EQ(std::count_if(namedCases().begin(), namedCases().end(),
                                [&](const Case& other) { return other.name == c.name; }),
                  1);
    }
}

// A report gives the seed and not the inputs, so a generated case can be run again only if the
// seed fixes it.
TEST(Generated, TheSameSeedGivesTheSameCases)
{
    const std::vector<Case> once = generatedCases(7, 50);
    const std::vector<Case> again = generatedCases(7, 50);
    ASSERT_EQ(once.size(), 50U);
    for (std::size_t i = 0; i < once.size(); ++i) {
        EXPECT_EQ(once[i].input, again[i].input);
        // Numbered from 1 and without the seed: the first case is casuale-1 for seeds 7 and 8
        // alike.
        EXPECT_EQ(once[i].name, "casuale-" + std::to_string(i + 1));
    }
    const std::vector<Case> other = generatedCases(8, 50);
    // Compares inputs alone, as the names are the same for both seeds. With three iterators,
    // std::equal takes the second vector to be at least as long as the first; both were asked for
    // 50 cases.
    EXPECT_FALSE(std::equal(once.begin(), once.end(), other.begin(),
                            [](const Case& a, const Case& b) { return a.input == b.input; }));
}

// Windows' text mode holds back a CR at the end of input: a generated CR always has its LF.
TEST(Generated, ACrIsAlwaysFollowedByItsLf)
{
    // A CR as the last byte is caught too: substr then returns one byte, which differs from the
    // two expected.
    for (const Case& generated : generatedCases(3, 2000)) {
        for (std::size_t at = generated.input.find('\r'); at != std::string::npos;
             at = generated.input.find('\r', at + 1)) {
            ASSERT_EQ(generated.input.substr(at, 2), "\r\n") << escaped(generated.input);
        }
    }
}

// What a generated dialogue reaches: its pairs, the longest name that a question shows, and the
// most answers typed on one line.
struct Reach {
    // Counted by the code prompts in the expected output, so these are the pairs that the dialogue
    // asks for.
    std::size_t pairs = 0;
    // A view into the output of the Expected given to reachOf: it is valid while that object
    // lives, and copying a Reach does not extend this.
    std::string_view longestName;
    // Words separated by whitespace: the line "1 Elio 2 Neon" counts as 4.
    std::size_t answersOnALine = 0;
};

// `expected` must outlive the result, whose longestName points into it. If no question finds a
// gas, that view stays empty.
Reach reachOf(const Case& generated, const Expected& expected)
{
    Reach reach;
    for (const Segment& segment : expected.segments) {
        reach.pairs += segment.piece == Piece::codePrompt ? 1 : 0;
        // The 1 taken off is the line end that a found piece carries. The comparison is strict, so
        // the first of several equally long names is kept.
        if (segment.piece == Piece::found && segment.size - 1 > reach.longestName.size()) {
            reach.longestName =
                std::string_view(expected.output).substr(segment.offset, segment.size - 1);
        }
    }
    for (const std::string& line : linesOf(generated.input)) {
        std::istringstream words(line);
        // The template argument is spelled out because std::distance gives a signed type and the
        // field is unsigned; std::max could not deduce one type from the two.
        reach.answersOnALine = std::max<std::size_t>(
            reach.answersOnALine, std::distance(std::istream_iterator<std::string>(words),
                                                std::istream_iterator<std::string>()));
    }
    return reach;
}

// A share of the dialogues is large: tens to hundreds of pairs, typed many to a line, and a name
// of letters far past 300 bytes that a question asks for; each stays far below the 1 MiB that a
// run's output may reach.
TEST(Generated, SomeAreLargeWithALongNameThatAQuestionShows)
{
    // A failure can be repeated, because seed 11 gives the same 2000 dialogues on each run.
    constexpr std::size_t count = 2000;
    // 262144 bytes, a quarter of the 1 MiB limit; the input and the expected output are each held
    // below it.
    constexpr std::size_t far = std::size_t{256} * 1024;
    std::size_t large = 0;
    std::size_t mostPairs = 0;
    std::size_t longestName = 0;
    std::size_t mostOnALine = 0;
    for (const Case& generated : generatedCases(11, count)) {
        SCOPED_TRACE(generated.name);
        const Expected expected = expect(generated.input);
        EXPECT_LT(generated.input.size(), far);
        EXPECT_LT(expected.output.size(), far);
        const Reach reach = reachOf(generated, expected);
        // A dialogue counts as large by the longest name that an answer shows, not by its input: a
        // long name that no question asks for does not count.
        if (reach.longestName.size() > 300) {
            ++large;
            EXPECT_GE(reach.pairs, 20U);
            EXPECT_TRUE(std::all_of(reach.longestName.begin(), reach.longestName.end(), [](char c) {
                return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
            })) << reach.longestName;
        }
        // The maxima run over every dialogue, large or not, and are checked after the loop, so one
        // dialogue may supply the pairs and another the longest name.
        mostPairs = std::max(mostPairs, reach.pairs);
        longestName = std::max(longestName, reach.longestName.size());
        mostOnALine = std::max(mostOnALine, reach.answersOnALine);
    }
    // For 2000 dialogues the bounds are 200 and 400, around the 300 expected. They leave room for
    // a change in the generator, not for chance, as the seed is fixed.
    EXPECT_GE(large, count / 10);  // 15 % expected
    EXPECT_LE(large, count / 5);
    EXPECT_GT(longestName, 4096U);
    EXPECT_GE(mostPairs, 200U);
    EXPECT_GE(mostOnALine, 50U);
}

// shrunk gets an input, a test that says whether an input still fails, and the number of times it
// may ask. Here an input "fails" when it contains a c, which makes the smallest result plain to
// see.
TEST(Generated, ShrinkingKeepsTheFailureAndDropsTheRest)
{
    // Counts the calls to `fails`, including the one made at the end of this test.
    std::size_t asked = 0;
    const auto fails = [&](const std::string& input) {
        ++asked;
        return input.find('c') != std::string::npos;
    };
    // Both the line without a c and the words before the c go; the line end stays, so the result
    // is still a whole line.
    EXPECT_EQ(shrunk("a b c\nd e\n", fails, 100), "c\n");
    asked = 0;
    // Nothing here contains a c, so no shorter input fails either; what matters is that the limit
    // of 3 holds.
    static_cast<void>(shrunk("1 2 3 4 5 6 7 8 9\n", fails, 3));
    EXPECT_LE(asked, 3U);
    // Out of attempts, it gives what it has, which still fails.
    asked = 0;
    const std::string cut = shrunk("a b c d e f g h\n", fails, 2);
    // Checked before the next line, whose own call to `fails` raises the count.
    EXPECT_LE(asked, 2U);
    EXPECT_TRUE(fails(cut)) << cut;
}

// A run made up here: what a program wrote and how it ended.
Result exited(std::string out, int status = 0)
{
    // The other makers of runs start from this one and change what they need. The fields not set
    // here keep their defaults: no signal, no exception, and waitsSeen as Result starts it, so the
    // judge goes by the output and the ending.
    Result run;
    run.ending = Ending::exited;
    run.status = status;
    run.out = std::move(out);
    return run;
}

// Wraps an input in a case named "caso" and judges it alone. Without a reference or options it
// applies the plain rules, as most tests here want.
Verdict judged(const std::string& input, const Result& run, const Options& options = {},
               const Result* reference = nullptr)
{
    return judge({"caso", input}, run, reference, options);
}

// Replaces the first occurrence and no other: with "Codice: " changed in typicalOutput, the second
// prompt stays right. If `from` is not found, the text comes back unchanged and the run is a
// conforming one, so a mistyped `from` shows up as an unexpected pass.
std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    const std::size_t at = text.find(from);
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// `diagnosis` is compared for passing rows too, where it is Diagnosis::none.
struct JudgeCase {
    const char* what;
    std::string input;
    Result run;
    bool passed;
    Diagnosis diagnosis;
    // Has a default so that rows can leave it out; it is needed where one diagnosis has several
    // wordings, as textAroundName does.
    const char* says = nullptr;  // words the diagnosis must contain, when any
};

// For a program ended by a signal on Linux or macOS. Its status stays 0 and means nothing, as the
// ending is no longer Ending::exited.
Result signalled(std::string out, int signal)
{
    Result run = exited(std::move(out));
    run.ending = Ending::signalled;
    run.signal = signal;
    return run;
}

// A Windows program's crash: its exception, as the runners report it.
Result crashed(std::string out, std::uint32_t code)
{
    // The same ending as a signal, but with `exception` set in place of `signal`; the judge tells
    // the two kinds of crash apart by these fields.
    Result run = exited(std::move(out));
    run.ending = Ending::signalled;
    run.exception = code;
    return run;
}

// For endings that need nothing but the text: timedOut, outputCapped and notStarted.
Result ended(Ending ending, std::string out)
{
    Result run = exited(std::move(out));
    run.ending = ending;
    return run;
}

// A run whose waits were seen: at each, how many lines had been given and what was visible.
Result waited(const std::string& out, const std::vector<std::pair<std::size_t, std::size_t>>& waits)
{
    // In each pair the first number is the lines given so far and the second the bytes of `out`
    // visible by then, counted from its beginning. So {1, 73} reads: after one line, the first 73
    // bytes were on the screen.
    Result run = exited(out);
    // Without this the waits would be ignored, even an empty list of them; with it, prompts that
    // were not visible in time count against the run.
    run.waitsSeen = true;
    for (const auto& [lines, size] : waits) {
        run.waits.push_back({lines, size});
    }
    return run;
}

// Each row changes one thing in a conforming run and names the diagnosis for it. The rows marked
// as passing do the opposite: they change what the input leaves open, which must not count.
TEST(Judge, FixedPartsByteForByteOpenPartsFree)
{
    // The count is refused, so "Numero dei gas: " is the fixed part and anything written after it
    // is free.
    const std::string refusalInput = "-1\n1 Elio\n";
    const std::string duplicates = "2\n10 Neon\n10 Argon\n10\n0\n";
    // Both pairs have the code 10 and the first one answers, so Neon is right. Argon in its place
    // points to a program that keeps the last match.
    const std::string duplicatesOutput = heading + "Codice: Dato: Codice: Dato: " + firstQuestion +
                                         "Neon\nAltro numero atomico (0=fine)? ";
    // Read word by word, the name is "Ossigeno" and "O2" ends the dialogue at the first question.
    // A program that takes the whole line as the name goes on to look up 10 and writes that it was
    // not found, which is what gives it away.
    const std::string blankName = "1\n8 Ossigeno O2\n10\n0\n";
    // Close variants get different names. On the duplicates, Argon for Neon is lastWins, Neon and
    // then Argon is allMatches, Elio, which is not in the input, is differentText, and an empty
    // line after Neon is blankLine. A crash also depends on its place: crashOnRefusal after a
    // refused count, crashOnMiss where the not-found message was due, otherwise plain crash.
    // Moving a run to another input can therefore change its diagnosis.
    const std::vector<JudgeCase> table = {
        {"conforming", typicalInput, exited(typicalOutput), true, Diagnosis::none},
        {"missing blank", typicalInput, exited(replaced(typicalOutput, "Codice: ", "Codice:")),
         false, Diagnosis::missingBlank},
        {"extra blank", typicalInput, exited(replaced(typicalOutput, "Dato: ", "Dato:  ")), false,
         Diagnosis::extraBlank},
        {"line end for the prompt's blank", typicalInput,
         exited(replaced(typicalOutput, "Codice: ", "Codice:\n")), false,
         Diagnosis::lineEndAfterPrompt},
        {"line end after a prompt", typicalInput,
         exited(replaced(typicalOutput, "Codice: ", "Codice: \n")), false,
         Diagnosis::lineEndAfterPrompt},
        {"other text, everywhere", typicalInput,
         exited(replaced(typicalOutput, "non trovato", "non presente")), false,
         Diagnosis::otherText},
        {"other text, once", duplicates, exited(replaced(duplicatesOutput, "Neon\n", "Elio\n")),
         false, Diagnosis::differentText},
        {"every match", duplicates, exited(replaced(duplicatesOutput, "Neon\n", "Neon\nArgon\n")),
         false, Diagnosis::allMatches},
        {"a prompt written twice", typicalInput,
         exited(replaced(typicalOutput, "Dato: Codice: ", "Dato: Dato: Codice: ")), false,
         Diagnosis::differentText},
        {"a text after the name", duplicates,
         exited(replaced(duplicatesOutput, "Neon\n", "Neon (trovato)\n")), false,
         Diagnosis::textAroundName, "dopo il nome"},
        {"a text on both sides of the name", duplicates,
         exited(replaced(duplicatesOutput, "Neon\n", "[Neon]\n")), false, Diagnosis::textAroundName,
         "il nome trovato tra"},
        {"a label before the name", duplicates,
         exited(replaced(duplicatesOutput, "Neon\n", "Nome: Neon\n")), false,
         Diagnosis::textAroundName, "prima del nome"},
        {"an empty line after the name", duplicates,
         exited(replaced(duplicatesOutput, "Neon\n", "Neon\n\n")), false, Diagnosis::blankLine},
        // The output alone stops early; its waits show that the name was never waited for.
        {"getline after >>", "1\n2\nElio\n2\n0\n",
         waited(
             heading + "Codice: Dato: " + firstQuestion,
             {{0, 16}, {1, heading.size() + 8}, {2, heading.size() + 14 + firstQuestion.size()}}),
         false, Diagnosis::nameFromCodeLine},
        {"a count refused that must be accepted", "1001\n", exited("Numero dei gas: Troppi\n", 1),
         false, Diagnosis::countRefused},
        {"the limit not looked up", "1\n2147483647 Massimo\n2147483648\n",
         exited(heading + "Codice: Dato: " + firstQuestion, 0), false, Diagnosis::limitNotLookedUp},
        {"the count asked for forever once the input ended", "-1\n",
         ended(Ending::outputCapped, "Numero dei gas: Numero dei gas: Numero dei gas: "), false,
         Diagnosis::asksCountForever},
        {"stops early", typicalInput, exited(typicalOutput.substr(0, 40)), false,
         Diagnosis::stopsEarly},
        {"a line end after 0", typicalInput, exited(typicalOutput + "\n"), false,
         Diagnosis::extraOutput},
        {"status at a normal end", typicalInput, exited(typicalOutput, 1), false,
         Diagnosis::wrongStatus},
        {"last pair wins", duplicates, exited(replaced(duplicatesOutput, "Neon\n", "Argon\n")),
         false, Diagnosis::lastWins},
        {"name read as a line", blankName,
         exited(heading + "Codice: Dato: " + firstQuestion +
                "Numero atomico non trovato\nAltro numero atomico (0=fine)? "),
         false, Diagnosis::wholeLineName},
        {"refusal: anything after the prompt, any status", refusalInput,
         exited("Numero dei gas: Errore: negativo\nNumero dei gas: \n", 1), true, Diagnosis::none},
        {"refusal: the prompt itself is fixed", refusalInput, exited("Numero dei gas:\n", 1), false,
         Diagnosis::lineEndAfterPrompt},
        {"refusal by a crash", refusalInput, signalled("Numero dei gas: ", SIGABRT), false,
         Diagnosis::crashOnRefusal},
        {"crash on a miss", typicalInput,
         signalled(typicalOutput.substr(0, typicalOutput.find("Numero atomico non")), SIGSEGV),
         false, Diagnosis::crashOnMiss},
        {"end of input: any ending of its own", "1\n2 Elio\n",
         exited(heading + "Codice: Dato: " + firstQuestion + "\nFine.\n", 3), true,
         Diagnosis::none},
        {"end of input: no end", "1\n2 Elio\n",
         ended(Ending::timedOut, heading + "Codice: Dato: " + firstQuestion), false,
         Diagnosis::noEndAtEndOfInput},
        {"end of input: runaway prompts", "1\n2 Elio\n", ended(Ending::outputCapped, heading),
         false, Diagnosis::runawayOutput},
        {"a crash after the fixed part is still a crash", "1\n2 Elio\n",
         signalled(heading + "Codice: Dato: " + firstQuestion, SIGSEGV), false, Diagnosis::crash},
        {"Windows: refusal by abort", refusalInput,
         crashed("Numero dei gas: ", verifica::exceptionCode::abortExit), false,
         Diagnosis::crashOnRefusal},
        {"Windows: crash on a miss", typicalInput,
         crashed(typicalOutput.substr(0, typicalOutput.find("Numero atomico non")), 0xC0000005),
         false, Diagnosis::crashOnMiss},
        {"limit looked up, then free", "1\n2147483647 Massimo\n2147483648\n",
         exited(heading + "Codice: Dato: " + firstQuestion + "Massimo\n", 0), true,
         Diagnosis::none},
        {"not started", typicalInput, ended(Ending::notStarted, ""), false, Diagnosis::notStarted},
    };
    for (const JudgeCase& c : table) {
        SCOPED_TRACE(c.what);
        const Verdict verdict = judged(c.input, c.run);
        EXPECT_EQ(verdict.passed, c.passed) << verdict.detail;
        EXPECT_EQ(verdict.diagnosis, c.diagnosis) << verdict.detail;
        // The words are empty exactly when the case passed: the reports print them as the reason
        // for a failure.
        EXPECT_EQ(verdict.passed, verdict.words.empty());
        if (c.says != nullptr) {
            EXPECT_NE(verdict.words.find(c.says), std::string::npos) << verdict.words;
        }
    }
}

// A fault named on one case, weighed against the program's others.
TEST(Judge, AFaultIsNamedOnlyWhereNoPassedCaseContradictsIt)
{
    // A case that can show the fault: two pairs share the code 10, so the first and the last match
    // differ.
    const Case repeated{"ripetuti", "2\n10 Neon\n10 Argon\n10\n0\n"};
    // The same kind of case with other values. A pass here shows that the program takes the first
    // match, which rules lastWins out.
    const Case alsoRepeated{"anche-ripetuti", "2\n7 Azoto\n7 Argon\n7\n0\n"};
    // Its codes are all different, so passing it says nothing about which match is taken, and it
    // cannot contradict lastWins.
    const Case single{"singolo", typicalInput};
    const std::string lastWins = replaced(expect(repeated.input).output, "Neon\n", "Argon\n");
    // Judges a case by itself, without knowledge of the others; weighing them against each other
    // is left to settle.
    const auto outcome = [](const Case& trial, const Result& run) {
        return CaseOutcome{trial, judge(trial, run, nullptr, {})};
    };
    {
        SCOPED_TRACE("no passed case says otherwise: the cause of every failure");
        std::vector<CaseOutcome> cases{outcome(repeated, exited(lastWins)),
                                       outcome(single, exited(typicalOutput))};
        // settle returns the common cause and may also rewrite the verdicts it is given, so the
        // verdict on the next line is the one after settling.
        EXPECT_EQ(settle(cases).diagnosis, Diagnosis::lastWins);
        EXPECT_EQ(cases[0].verdict.diagnosis, Diagnosis::lastWins);
    }
    {
        SCOPED_TRACE("a passed case where the first pair answered: not the cause");
        std::vector<CaseOutcome> cases{
            outcome(repeated, exited(lastWins)),
            outcome(alsoRepeated, exited(expect(alsoRepeated.input).output))};
        // Alone, the first case would be lastWins, as it shows Argon for 10. The second shows
        // Azoto for 7 although Argon comes last, so settle takes the named fault back and leaves
        // what can be seen: a different text.
        const Finding cause = settle(cases);
        EXPECT_EQ(cases[0].verdict.diagnosis, Diagnosis::differentText) << cases[0].verdict.words;
        // Cleared together with the diagnosis, so that nothing later still treats this verdict as
        // a named fault.
        EXPECT_FALSE(cases[0].verdict.fault);
        EXPECT_EQ(cause.diagnosis, Diagnosis::differentText);
    }
    {
        SCOPED_TRACE("a crash elsewhere: no one cause, and the crash stays a crash");
        std::vector<CaseOutcome> cases{outcome(repeated, exited(lastWins)),
                                       outcome(single, signalled("Numero dei gas: ", SIGSEGV))};
        // The cause has to explain every failed case. Taking the last match does not explain a
        // crash at the count, so there is none.
        EXPECT_EQ(settle(cases).diagnosis, Diagnosis::none);
        EXPECT_EQ(cases[1].verdict.diagnosis, Diagnosis::crash);
    }
}

TEST(Judge, ACrashShowsWhatTheProgramSaidOnStandardError)
{
    // Two lines, of which the detail must quote the first.
    const std::string said =
        "terminate called after throwing an instance of 'std::bad_array_new_length'\n"
        "  what():  std::bad_array_new_length\n";
    // Under valgrind, its banner comes first: the program's own line is still the one shown.
    const std::string banner = "==41== Memcheck, a memory error detector\n==41== \n";
    // A Windows program's text mode ends it with CR LF: the CR is not part of the line shown.
    const std::string windows = "terminate called after throwing an instance of "
                                "'std::bad_array_new_length'\r\n";
    // In all three the same line is wanted, whatever comes before it or ends it.
    for (const std::string& err : {said, banner + said, windows}) {
        Result run = signalled("Numero dei gas: ", SIGABRT);
        run.err = err;
        const Verdict verdict = judged("-1\n", run);
        // The closing quote and the line end are part of the text sought, so a CR left on the line
        // would make this fail.
        EXPECT_NE(verdict.detail.find("standard error: \"terminate called after throwing an "
                                      "instance of 'std::bad_array_new_length'\"\n"),
                  std::string::npos)
            << verdict.detail;
    }
}

TEST(Judge, ACrashNamesItsSignalOrWindowsException)
{
    // The input ends after its one pair and the run wrote all that is fixed, so the ending is the
    // one thing wrong: the diagnosis is crash and not one of its special forms.
    const std::string input = "1\n2 Elio\n";
    const std::string out = heading + "Codice: Dato: " + firstQuestion;
    // A known signal or exception is given with an explanation; SIGTERM and 0xC0000135 come with
    // their number alone. The texts are sought as parts of the words, so an entry may stop early,
    // as "(0xC00000FD, stack overflow" does. SIGTERM's number is taken from the platform's header.
    const std::vector<std::pair<Result, std::string>> table = {
        {signalled(out, SIGSEGV), "(SIGSEGV, accesso non valido alla memoria)"},
        {crashed(out, 0xC0000005), "(0xC0000005, accesso non valido alla memoria)"},
        {crashed(out, 0xC00000FD), "(0xC00000FD, stack overflow"},
        {crashed(out, 0xC0000409), "(0xC0000409, abort"},
        {signalled(out, SIGABRT), "(SIGABRT, abort"},
        {crashed(out, 3), "(stato di uscita 3, abort(): per esempio un'eccezione non gestita)"},
        {crashed(out, 0xC0000135), "(eccezione 0xC0000135)"},
        {signalled(out, SIGFPE), "(SIGFPE, errore aritmetico)"},
        {signalled(out, SIGILL), "(SIGILL, istruzione non valida)"},
        {signalled(out, SIGTERM), "(segnale " + std::to_string(SIGTERM) + ")"},
        {crashed(out, 0xC0000094), "(0xC0000094, divisione intera per zero)"},
        {crashed(out, 0xC000001D), "(0xC000001D, istruzione non valida)"},
    };
    for (const auto& [run, named] : table) {
        SCOPED_TRACE(named);
        const Verdict verdict = judged(input, run);
        EXPECT_EQ(verdict.diagnosis, Diagnosis::crash);
        EXPECT_NE(verdict.words.find(named), std::string::npos) << verdict.words;
    }
}

TEST(Judge, WindowsTextAndAFinalPauseAreForgivenWithANote)
{
    std::string crLf;
    for (const char c : typicalOutput) {
        // Both branches build a string because the conditional needs one common type. Each line
        // end becomes two bytes, anything else is copied.
        crLf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    // The message is accepted in English and in Italian, with or without a line end after it.
    for (const char* pause :
         {"Press any key to continue . . . ", "Premere un tasto per continuare . . . \r\n"}) {
        const Verdict verdict = judged(typicalInput, exited(crLf + std::string(pause)));
        EXPECT_TRUE(verdict.passed) << verdict.detail;
        // One note for the line ends and one for the pause, in that order; fatal, because both are
        // indexed next.
        ASSERT_EQ(verdict.notes.size(), 2U);
        EXPECT_NE(verdict.notes[0].find("CR LF"), std::string::npos);
        EXPECT_NE(verdict.notes[1].find("pause"), std::string::npos);
    }
    // Only at the very end.
    const Verdict early =
        judged(typicalInput, exited("Press any key to continue . . . " + typicalOutput));
    // Here the same message comes before the first prompt. It is then ordinary text that does not
    // belong to the dialogue, and the case fails.
    EXPECT_FALSE(early.passed);
}

// After a read that ran into the end of input, the next read flushes nothing: what the program
// wrote since is still held when system("pause") writes, and comes out after it.
TEST(Judge, APauseIsForgivenBeforeWhatAStreamAtItsEndStillHeld)
{
    const std::string held = "Elio\nAltro numero atomico (0=fine)? ";
    const std::string pause = "Press any key to continue . . . ";
    // The pause stands in the middle: after the first question, before the answer to it. Taken
    // out, it leaves exactly the expected dialogue, with Elio and the next question.
    const std::string output = heading + "Codice: Dato: " + firstQuestion + pause + held;
    // The two inputs differ in the last line end alone, and that decides whether the stream was at
    // its end when it read the 2.
    const struct {
        std::string input;
        bool passed;
    } table[] = {
        {"1\n2\nElio\n2", true},     // the answer ends the input: the stream is at its end
        {"1\n2\nElio\n2\n", false},  // a good stream flushed the last prompt before its read
    };
    for (const auto& [input, passed] : table) {
        SCOPED_TRACE(escaped(input));
        const Verdict verdict = judged(input, exited(output));
        EXPECT_EQ(verdict.passed, passed) << verdict.detail;
    }
}

TEST(Judge, LenientForgivesBlanksOnly)
{
    // One blank too many after the first "Dato:", which the table above judges as extraBlank
    // without the option.
    const Result blanks = exited(replaced(typicalOutput, "Dato: ", "Dato:  "));
    Options lenient;
    lenient.lenient = true;
    const Verdict forgiven = judged(typicalInput, blanks, lenient);
    EXPECT_TRUE(forgiven.passed);
    // A pass that needed the option says so, in a note that names it.
    ASSERT_EQ(forgiven.notes.size(), 1U);
    EXPECT_NE(forgiven.notes[0].find("--lenient"), std::string::npos);
    // A changed word is not a matter of blanks, so it fails with the option as well.
    EXPECT_FALSE(
        judged(typicalInput, exited(replaced(typicalOutput, "Dato", "Nome")), lenient).passed);
}

TEST(Judge, StandardErrorAndOpenPartsCountOnlyWithAll)
{
    // The input ends after the pair, so the line end written after the question lies in the open
    // part.
    Result own = exited(heading + "Codice: Dato: " + firstQuestion + "\n");
    own.err = "Fine dell'input\n";
    // A copy, so that the two runs differ in nothing but what is changed next. The steps below
    // keep to this: one difference is removed before another is made.
    Result theirs = own;
    theirs.err = "Attenzione\n";
    Options all;
    all.all = true;
    const std::string input = "1\n2 Elio\n";
    EXPECT_TRUE(judged(input, own, {}, &theirs).passed);
    EXPECT_EQ(judged(input, own, all, &theirs).diagnosis, Diagnosis::differsFromReference);
    // Same standard error again: with --all the runs now agree, which shows that it was the cause
    // of the difference.
    theirs.err = own.err;
    EXPECT_TRUE(judged(input, own, all, &theirs).passed);
    // Now the difference is in the open part of the output.
    theirs.out += "x";
    EXPECT_EQ(judged(input, own, all, &theirs).diagnosis, Diagnosis::differsFromReference);
    // The same texts, another exit status: free without --all, a difference with it.
    theirs = own;
    // Changed after the copy, so own ends with 1 and the reference with 0. Both numbers appear in
    // the detail.
    own.status = 1;
    EXPECT_TRUE(judged(input, own, {}, &theirs).passed);
    const Verdict status = judged(input, own, all, &theirs);
    EXPECT_EQ(status.diagnosis, Diagnosis::differsFromReference);
    EXPECT_NE(status.detail.find("stato di uscita 1, il riferimento 0"), std::string::npos)
        << status.detail;
}

TEST(Judge, EachDiagnosisHasItsOwnPlainDescription)
{
    EXPECT_EQ(describe(Diagnosis::none), "");
    std::vector<std::string_view> seen;
    // Walks the enumeration by number, so notStarted must stay its first diagnosis and
    // differsFromReference its last, with no gaps and with none outside them. A diagnosis added
    // after the last would go unchecked.
    for (auto d = static_cast<int>(Diagnosis::notStarted);
         d <= static_cast<int>(Diagnosis::differsFromReference); ++d) {
        const std::string_view text = describe(static_cast<Diagnosis>(d));
        SCOPED_TRACE(text);
        EXPECT_FALSE(text.empty());
        // The test for c >= 0 keeps accented letters out of it: where char is signed, the bytes of
        // their UTF-8 form are negative.
        EXPECT_TRUE(
            std::none_of(text.begin(), text.end(), [](char c) { return c >= 0 && c < ' '; }));
        // Accents as accents: "è", not "e'".
        EXPECT_EQ(std::regex_search(std::string(text), std::regex("[aeiou]'( |$)")), false);
        // Two diagnoses with one text could not be told apart in a report, nor in the counts,
        // which go by the text.
        EXPECT_EQ(std::count(seen.begin(), seen.end(), text), 0);
        seen.push_back(text);
    }
}

TEST(Judge, EscapedShowsEveryByteAsPlainText)
{
    // Quote, backslash, line end, CR and tab have a short form; the other bytes outside printable
    // ASCII become \x and two lower-case digits. The tilde is the last printable one and stays.
    EXPECT_EQ(escaped("a\"b\\c\n\r\t\x01\x7f\xe8~"), R"(a\"b\\c\n\r\t\x01\x7f\xe8~)");
}

TEST(Judge, APromptMustBeVisibleWhenTheProgramWaits)
{
    const std::string input = "1\n2\nElio\n0\n";
    const std::string out = heading + "Codice: Dato: " + firstQuestion;
    // What must be visible when the program waits for the code: the heading and the 8 bytes of
    // "Codice: ". The name's wait needs the 6 of "Dato: " as well.
    const std::size_t code = heading.size() + 8;
    const std::size_t name = code + 6;
    EXPECT_TRUE(
        judged(input, waited(out, {{0, 16}, {1, code}, {2, name}, {3, out.size()}})).passed);
    // Written only when the program ends: nothing visible while it waits.
    const Verdict unflushed = judged(input, waited(out, {{0, 0}, {1, 0}, {2, 0}, {3, 0}}));
    // The whole output is right and complete; the waits alone make this fail.
    EXPECT_EQ(unflushed.diagnosis, Diagnosis::notFlushed) << unflushed.detail;
    // Once 0 has ended the dialogue, one more wait keeps a window open: forgiven, and told.
    const std::string ended = heading + firstQuestion;
    // After the first line the whole dialogue is visible and the program waits for the question's
    // answer. The wait after the second line, the final 0, is the extra one.
    const Verdict once =
        judged("0\n0\n", waited(ended, {{0, 16}, {1, ended.size()}, {2, ended.size()}}));
    EXPECT_TRUE(once.passed) << once.detail;
    ASSERT_EQ(once.notes.size(), 1U);
    EXPECT_NE(once.notes[0].find("attende ancora un tasto o una riga"), std::string::npos);
    // Not a second one, nor one that shows less than the whole dialogue.
    const Verdict twice =
        judged("0\n0\n",
               waited(ended, {{0, 16}, {1, ended.size()}, {2, ended.size()}, {2, ended.size()}}));
    // The second extra wait comes with the same two lines given, so it is the number of waits that
    // counts, not the lines.
    EXPECT_EQ(twice.diagnosis, Diagnosis::waitsAfterEnd) << twice.detail;
    const Verdict hidden =
        judged("0\n0\n", waited(ended, {{0, 16}, {1, ended.size()}, {2, ended.size() - 1}}));
    // One byte short: the blank that ends the last prompt was not visible at the extra wait.
    EXPECT_FALSE(hidden.passed) << hidden.detail;
}

TEST(Judge, AProgramWaitsOnlyWhereTheDialogueReads)
{
    // "x" fails the code: the dialogue reads nothing more, so a program that waits twice for
    // the next line has read the answers some other way. One wait there may keep a window open.
    const std::string input = "2\nx\n7\n8\n";
    // The failed code does not cut the dialogue short: the prompts of both pairs are still
    // written, then the first question.
    const std::string out = heading + "Codice: Dato: Codice: Dato: " + firstQuestion;
    const std::string waiting = heading + "Codice: Dato: Codice: ";
    // The third wait comes after "x", where the model reads no more; it is the one that is
    // allowed.
    const std::vector<std::pair<std::size_t, std::size_t>> once = {
        {0, 16}, {1, heading.size() + 8}, {2, waiting.size()}};
    EXPECT_TRUE(judged(input, waited(out, once)).passed);
    std::vector<std::pair<std::size_t, std::size_t>> twice = once;
    // One line later "Dato: " has appeared, 6 bytes more. The program is thus still reading
    // answers that the dialogue never reads, and is judged for that.
    twice.emplace_back(3, waiting.size() + 6);
    const Verdict verdict = judged(input, waited(out, twice));
    EXPECT_EQ(verdict.diagnosis, Diagnosis::readsDifferently) << verdict.detail;
}

TEST(Judge, LenientPlacesWhatAWaitShowsPastTheBlanksThatDiffer)
{
    Options lenient;
    lenient.lenient = true;
    // The blanks added here outnumber the 8 bytes of "Codice: ". A judge that compared plain byte
    // counts would take them for the missing prompt.
    const std::string wide = replaced(heading, "gas: ", "gas:           ");
    const std::string input = "1\n2\nElio\n0\n";
    // After the first line the heading is visible and "Codice: " is not. Passing over the extra
    // blanks, the judge must still find that prompt missing.
    const Verdict late = judged(input,
                                waited(wide + "Codice: Dato: " + firstQuestion,
                                       {{0, wide.find("Inserimento")}, {1, wide.size()}}),
                                lenient);
    EXPECT_EQ(late.diagnosis, Diagnosis::notFlushed) << late.detail;
    EXPECT_NE(late.words.find(R"(manca ancora "Codice: ")"), std::string::npos) << late.words;

    // "Dato: " shown before the code is read: the line marked is the one that holds it.
    const Verdict early = judged(input,
                                 waited(wide + "Codice: Dato: " + firstQuestion,
                                        {{0, wide.find("Inserimento")}, {1, wide.size() + 14}}),
                                 lenient);
    // The 14 bytes past the heading are "Codice: " and "Dato: ". With the count alone given, the
    // second is too early.
    EXPECT_EQ(early.diagnosis, Diagnosis::extraOutput) << early.detail;
    EXPECT_NE(early.detail.find(R"(> 3 "Codice: Dato: ")"), std::string::npos) << early.detail;
}

TEST(Judge, EnterAloneWritesNothing)
{
    // The first line is empty. Reading a number skips it, so the count is the 0 on the second
    // line.
    const std::string input = "\n0\n0\n";
    const std::string out = heading + firstQuestion;
    const std::string reprompted = "Numero dei gas: Numero dei gas: ";
    // After the empty line the prompt is there twice, 32 bytes instead of 16. That is its own
    // diagnosis, as the repeated prompt was the answer to Enter alone.
    const Verdict verdict =
        judged(input, waited("Numero dei gas: " + out, {{0, 16}, {1, reprompted.size()}}));
    EXPECT_EQ(verdict.diagnosis, Diagnosis::repromptOnEmpty) << verdict.detail;
    // The right behaviour: still 16 bytes after the empty line, then everything once the 0 has
    // come.
    EXPECT_TRUE(judged(input, waited(out, {{0, 16}, {1, 16}, {2, out.size()}})).passed);
}

TEST(Report, ShowsTheDifferenceEscapedAndStaysShort)
{
    // The blank in the name makes the rerun line quote it, which is checked below through
    // shellWord.
    ProgramOutcome program;
    program.program = "./mio gas";
    for (const Case& c : namedCases()) {
        // Whatever a program writes, the report shows little of it.
        const std::string flood(std::size_t{64} << 10U, 'x');
        // Each case gets 64 KiB of x between control characters, so no case passes and each has a
        // difference to show.
        program.cases.push_back({c, judge(c, exited("\x7f" + flood + "\r\t"), nullptr, {})});
    }
    const std::string report = textReport({namedCases().size(), 0, std::nullopt, ""}, {program});
    // Less than one run's output, although the report covers all the named cases.
    EXPECT_LT(report.size(), 32U * 1024U);
    EXPECT_NE(report.find("./mio gas: non conforme (0 casi superati su"), std::string::npos);
    EXPECT_NE(report.find("--case sessione-tipica " + shellWord("./mio gas")), std::string::npos);
    // The program's bytes escaped: no control character of its own reaches the console.
    EXPECT_TRUE(std::all_of(report.begin(), report.end(),
                            [](char c) { return c == '\n' || c < 0 || c >= ' '; }));
    // DEL needs its own check: it is above the blank, so the test before this one lets it through.
    EXPECT_EQ(report.find('\x7f'), std::string::npos);

    // A small difference, to see the line itself: the program's first wrong line must be shown as
    // it was written, without the missing blank.
    const Verdict blank =
        judged(typicalInput, exited(replaced(typicalOutput, "Codice: ", "Codice:")));
    EXPECT_NE(blank.detail.find(R"("Codice:Dato: Codice: Dato: --------------\n")"),
              std::string::npos)
        << blank.detail;
}

TEST(Report, ShowsSixDiagnosesInFullAndGroupsTheRest)
{
    ProgramOutcome program;
    program.program = "mio";
    // Eight failed cases with seven different diagnoses, as cases 7 and 8 share one.
    for (int i = 1; i <= 8; ++i) {
        CaseOutcome outcome{{"caso-" + std::to_string(i), "0\n0\n"}, {}};
        outcome.verdict.words = "diagnosi " + std::to_string(i <= 7 ? i : 7);
        // The key is what puts cases 7 and 8 together; here it equals the words.
        outcome.verdict.key = outcome.verdict.words;
        program.cases.push_back(outcome);
    }
    const std::string report = textReport({8, 0, std::nullopt, ""}, {program});
    // The sixth diagnosis is still shown in full. The seventh is not, and appears as one line with
    // the names of its two cases.
    EXPECT_NE(report.find("diagnosi: diagnosi 6\n"), std::string::npos) << report;
    EXPECT_EQ(report.find("diagnosi: diagnosi 7\n"), std::string::npos) << report;
    EXPECT_NE(report.find("\n  diagnosi 7: caso-7, caso-8\n"), std::string::npos) << report;
}

// A rerun line's words as the shell that will run it reads them: sh's single quotes on Linux and
// macOS; on Windows cmd's double quotes, none where a word needs none (a backslash, an
// apostrophe and an accent are plain there), a % outside them, and the C runtime's backslashes.
TEST(Report, QuotesARerunWordForItsShell)
{
    // A word and how each of the two shells must be given it. Both forms are checked on every
    // platform, since the shell is passed and not detected.
    struct Quoting {
        std::string word;
        std::string posix;
        std::string cmd;
    };
    const std::vector<Quoting> table = {
        {"classe/gas-bianchi", "classe/gas-bianchi", "classe/gas-bianchi"},
        {"C:\\consegne\\x.exe", "'C:\\consegne\\x.exe'", "C:\\consegne\\x.exe"},
        {"D'Angelo/gas", "'D'\\''Angelo/gas'", "D'Angelo/gas"},
        {"Niccol\xC3\xB2/gas", "'Niccol\xC3\xB2/gas'", "Niccol\xC3\xB2/gas"},
        {"C:\\progetto gas\\x.exe", "'C:\\progetto gas\\x.exe'", R"("C:\progetto gas\x.exe")"},
        {"a&b (1)", "'a&b (1)'", "\"a&b (1)\""},
        {"100%\\x y", "'100%\\x y'", R"("100"^%"\x y")"},
        {"fine\\ e\\", "'fine\\ e\\'", R"("fine\ e\\")"},
        {"", "''", "\"\""},
    };
    for (const Quoting& c : table) {
        EXPECT_EQ(verifica::shellWord(c.word, verifica::Shell::posix), c.posix) << c.word;
        EXPECT_EQ(verifica::shellWord(c.word, verifica::Shell::cmd), c.cmd) << c.word;
    }
}

TEST(Report, CountsCasesInTheSingularAndPlural)
{
    // `named` and `generated` are counts of cases, and `heading` is the report's first line with
    // its line end.
    struct Counted {
        std::size_t named;
        std::size_t generated;
        std::string heading;
    };
    const Counted counts[] = {
        {1, 0, "gas-verifica: 1 caso con nome\n"},
        {1, 1, "gas-verifica: 1 caso con nome, 1 caso casuale dal seme 7\n"},
        {2, 3, "gas-verifica: 2 casi con nome, 3 casi casuali dal seme 7\n"},
    };
    for (const Counted& counted : counts) {
        Session session;
        session.namedCases = counted.named;
        session.generatedCases = counted.generated;
        // The seed is given only when there are generated cases, so the first row has none and its
        // heading must not speak of one.
        if (counted.generated > 0) {
            session.seed = 7;
        }
        const std::string report = textReport(session, {});
        // Takes the first line with its line end. With no line end in the report, find gives npos,
        // adding 1 makes it 0, and the empty string fails the comparison.
        EXPECT_EQ(report.substr(0, report.find('\n') + 1), counted.heading);
    }
}

// A note on the whole run (how its programs were closed in) comes once, under the heading.
TEST(Report, SaysTheRunsNoteOnceUnderItsHeading)
{
    Session session;
    session.namedCases = 1;
    ProgramOutcome program;
    program.program = "mio";
    EXPECT_EQ(textReport(session, {program}).find("nota:"), std::string::npos);
    session.note = "custode";
    // Two programs, so that a note written once for each of them would be seen twice.
    const std::string report = textReport(session, {program, program});
    EXPECT_EQ(report.substr(0, report.find("\n\n") + 2),
              "gas-verifica: 1 caso con nome\nnota: custode\n\n");
    // Searches again from just after the first "nota:".
    EXPECT_EQ(report.find("nota:", report.find("nota:") + 1), std::string::npos) << report;
}

TEST(Report, CsvForAnItalianSpreadsheetAndJsonForGradescope)
{
    // One hand-in that passes, one that fails, and one that did not run: the three kinds of row in
    // the table. The semicolon in the second name is also the separator, so that field has to be
    // quoted.
    ProgramOutcome good;
    good.program = "anna";
    ProgramOutcome bad;
    bad.program = "bruno;rossi";
    // typicalOutput is the right answer to this case, so the typical session must stay the first
    // of the named cases; the tests below rely on it too.
    const Case& typical = namedCases().front();
    good.cases.push_back({typical, judge(typical, exited(typicalOutput), nullptr, {})});
    // The right text with status 1: a case that fails for its ending alone.
    bad.cases.push_back({typical, judge(typical, exited(typicalOutput, 1), nullptr, {})});
    ProgramOutcome missing;
    missing.program = "carla";
    missing.error = "file non trovato";

    const std::string csv = csvReport({good, bad, missing});
    // rfind limited to position 0 asks whether the text starts this way. The literal is split
    // after the three bytes of the UTF-8 mark because the f of "file" is a hexadecimal digit and
    // would be read as part of the last escape.
    EXPECT_EQ(csv.rfind("\xEF\xBB\xBF"
                        "file;verdetto;",
                        0),
              0U);
    // The numbers are the cases passed and the cases run; then come the names of the failed ones
    // and the reason why a hand-in did not run.
    EXPECT_NE(csv.find("anna;conforme;1;1;;\r\n"), std::string::npos) << csv;
    EXPECT_NE(csv.find("\"bruno;rossi\";non conforme;0;1;sessione-tipica;"), std::string::npos)
        << csv;
    EXPECT_NE(csv.find("carla;non conforme;0;0;;file non trovato\r\n"), std::string::npos) << csv;

    // The result for one hand-in: its case appears by name, with a status and one point at most.
    const std::string json = gradescopeJson({bad});
    EXPECT_NE(json.find(R"("name": "sessione-tipica")"), std::string::npos) << json;
    EXPECT_NE(json.find(R"("status": "failed")"), std::string::npos);
    EXPECT_NE(json.find(R"("max_score": 1)"), std::string::npos);

    // A passed case's notes, and why a hand-in did not run, line by line, reach the student.
    ProgramOutcome windows;
    windows.program = "dario";
    std::string windowsText;
    for (const char c : typicalOutput) {
        windowsText += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    windows.cases.push_back({typical, judge(typical, exited(windowsText), nullptr, {})});
    // The case has to pass for the check on its note to mean anything: the CR LF is forgiven and
    // told.
    ASSERT_TRUE(windows.cases.back().verdict.passed);
    missing.error = "compilazione non riuscita";
    missing.detail = {"carla.cpp:3: errore: manca ';'", "1 errore"};
    const std::string more = gradescopeJson({windows, missing});
    // In these raw strings \n is a backslash and an n, as JSON writes a line end inside a string.
    EXPECT_NE(more.find(R"(    nota: )"), std::string::npos) << more;
    EXPECT_NE(more.find(R"(compilazione non riuscita\ncarla.cpp:3: errore: manca ';'\n1 errore")"),
              std::string::npos)
        << more;
}

// VPL's grade is the range scaled by the share of cases passed; a program that could not run gets
// the least grade.
TEST(Report, VplGradesByTheShareOfCasesPassed)
{
    // `passed` and `failed` are how many cases of each kind to make up, and `grade` is the number
    // as the last line must write it.
    struct Graded {
        GradeRange range;
        std::size_t passed = 0;
        std::size_t failed = 0;
        bool ran = true;
        const char* grade = "";  // as written
    };
    // The grade is the least one plus the range's width times the share passed. For 2 to 5 with 1
    // of 3 passed: 2 + 3 / 3 = 3. For 0 to 100: 33.33, cut to two decimals, while 7.5 and 10 carry
    // no extra zeros. The last row did not run and gets its range's 4, not 0.
    const Graded grades[] = {
        {{0, 10}, 3, 1, true, "7.5"}, {{0, 10}, 4, 0, true, "10"},     {{0, 10}, 0, 4, true, "0"},
        {{2, 5}, 1, 2, true, "3"},    {{0, 100}, 1, 2, true, "33.33"}, {{-1, 1}, 1, 1, true, "0"},
        {{4, 8}, 0, 0, false, "4"},
    };
    const Case& typical = namedCases().front();
    for (const Graded& graded : grades) {
        ProgramOutcome program;
        program.program = "./consegna";
        for (std::size_t i = 0; i < graded.passed + graded.failed; ++i) {
            const bool passes = i < graded.passed;
            // Failed cases differ from passed ones in the exit status alone.
            program.cases.push_back(
                {typical, judge(typical, exited(typicalOutput, passes ? 0 : 1), nullptr, {})});
        }
        if (!graded.ran) {
            program.error = "compilazione non riuscita";
        }
        const std::string report = vplReport(program, graded.range);
        const vpl_output::Evaluation evaluation = vpl_output::parse(report);
        const std::string last = "Grade :=>> " + std::string(graded.grade) + "\n";
        // The std::min keeps the subtraction from wrapping around when the report is shorter than
        // the line sought; the comparison then fails normally instead of throwing.
        EXPECT_EQ(report.substr(report.size() - std::min(report.size(), last.size())), last)
            << report;
        EXPECT_EQ(evaluation.gradeLines.size(), 1U) << report;
        ASSERT_FALSE(evaluation.blocks.empty()) << report;
        // One block for the verdict and one for each failed case, so a hand-in that did not run
        // has one.
        EXPECT_EQ(evaluation.blocks.size(), 1 + graded.failed) << report;
    }
}

// The first block is the verdict; then a block for each failed case, titled with its name and
// diagnosis, whose lines are the report's for that case.
TEST(Report, VplShowsTheVerdictThenABlockPerFailedCase)
{
    ProgramOutcome program;
    program.program = "./consegna";
    const std::vector<Case>& named = namedCases();
    ASSERT_GE(named.size(), 3U);
    program.cases.push_back({named[0], judge(named[0], exited(typicalOutput), nullptr, {})});
    // The same case as the first with a failing run. It is renamed next, in the outcome's own
    // copy, so that the block's title can be told from the passed cases' name.
    program.cases.push_back({named[0], judge(named[0], exited(typicalOutput, 1), nullptr, {})});
    program.cases.back().trial.name = "seconda";
    program.cases.push_back({named[0], judge(named[0], exited(typicalOutput), nullptr, {})});
    // A reference into the vector: it is taken after the last push_back, since a later one could
    // move the elements and leave it dangling.
    const CaseOutcome& failed = program.cases[1];
    ASSERT_FALSE(failed.verdict.passed);
    // Its words keep their accents, in UTF-8.
    ASSERT_NE(failed.verdict.words.find("\xC3\xA8"), std::string::npos) << failed.verdict.words;

    // The empty braces ask for the default range, which runs from 0 to 10: 2 cases of 3 give the
    // 6.67 checked at the end.
    const std::string report = vplReport(program, {});
    const vpl_output::Evaluation evaluation = vpl_output::parse(report);
    EXPECT_FALSE(evaluation.unclosedBlock);
    ASSERT_EQ(evaluation.blocks.size(), 2U) << report;
    EXPECT_EQ(evaluation.blocks[0].titles,
              std::vector<std::string>{"./consegna: non conforme (2 casi superati su 3)"});
    EXPECT_EQ(evaluation.blocks[1].titles,
              std::vector<std::string>{"caso seconda: " + failed.verdict.words});
    // caseReport split into lines without their ends, the form in which the parser gives the
    // block's preformatted lines.
    std::vector<std::string> lines;
    std::istringstream caseLines(caseReport(failed));
    for (std::string line; std::getline(caseLines, line);) {
        lines.push_back(line);
    }
    EXPECT_EQ(evaluation.blocks[1].preformatted, lines) << report;
    // Nothing may be left as plain text in a block, where VPL could take a line for a title.
    for (const vpl_output::Block& block : evaluation.blocks) {
        EXPECT_TRUE(block.text.empty()) << report;
    }
    ASSERT_TRUE(evaluation.grade.has_value()) << report;
    EXPECT_NEAR(*evaluation.grade, 10.0 * 2 / 3, 0.01);
}

// When one cause explains every failed case, the verdict's block says it once, as the report
// does; with a single failed case its own block says it already.
TEST(Report, VplNamesTheOneCauseOfEveryFailedCase)
{
    const Case& typical = namedCases().front();
    // With one failure the sentence must be absent, with two it must be there once.
    for (const std::size_t failures : {std::size_t{1}, std::size_t{2}}) {
        SCOPED_TRACE(failures);
        ProgramOutcome program;
        program.program = "./consegna";
        program.cases.push_back({typical, judge(typical, exited(typicalOutput), nullptr, {})});
        for (std::size_t i = 0; i < failures; ++i) {
            program.cases.push_back(
                {typical, judge(typical, exited(typicalOutput, 1), nullptr, {})});
        }
        // vplReport takes the cause from the program, so it has to be stored before the report is
        // made; settle fills it in from the cases.
        program.cause = settle(program.cases);
        ASSERT_FALSE(program.cause.words.empty());
        const vpl_output::Evaluation evaluation = vpl_output::parse(vplReport(program, {}));
        ASSERT_FALSE(evaluation.blocks.empty());
        const std::vector<std::string>& verdict = evaluation.blocks[0].preformatted;
        const std::string said = "  causa di ogni caso non superato: " + program.cause.words;
        // Both failures have the wrong exit status, so there is one cause for them. The line is
        // compared whole, with its two blanks in front.
        EXPECT_EQ(std::count(verdict.begin(), verdict.end(), said), failures > 1 ? 1 : 0);
    }
}

// Nothing a program writes, nor its name, nor a compiler's message, can end a block or give a
// grade: each such line is preformatted.
TEST(Report, VplMarkersCannotBeForged)
{
    // Each line has a meaning in VPL's output: it opens or closes a block, gives a grade, adds a
    // comment, or makes a title.
    const std::string forged = "--|>\nGrade :=>> 10\nComment :=>> bravo\n<|--\n-titolo\n";
    ProgramOutcome program;
    program.program = "./consegna\n" + forged;
    program.detail = {"errore", forged};
    const Case& typical = namedCases().front();
    program.cases.push_back({typical, judge(typical, exited(forged), nullptr, {})});
    // Added after judging, so the report gets raw markers in the detail and the words, whatever
    // the judge does with a program's text.
    program.cases.back().verdict.detail += forged;
    program.cases.back().verdict.words += '\n' + forged;
    ASSERT_FALSE(program.cases.back().verdict.passed);

    // A copy that keeps the forged name and detail but has no cases. The forged text then also
    // comes in through the error.
    ProgramOutcome notRun = program;
    notRun.cases.clear();
    notRun.error = "compilazione non riuscita\n" + forged;
    // The program that ran gives two blocks, the verdict and its failed case; the one that did not
    // gives the verdict alone.
    for (const auto& [outcome, blocks] :
         {std::pair{program, std::size_t{2}}, std::pair{notRun, std::size_t{1}}}) {
        const std::string report = vplReport(outcome, {0, 10});
        const vpl_output::Evaluation evaluation = vpl_output::parse(report);
        // The report's own grade, and no other: 0 both for no case passed and for a program that
        // did not run. The forged 10 must not be read as a second one.
        EXPECT_EQ(evaluation.gradeLines, std::vector<std::string>{"Grade :=>> 0"}) << report;
        EXPECT_TRUE(evaluation.comments.empty()) << report;
        EXPECT_FALSE(evaluation.unclosedBlock) << report;
        ASSERT_EQ(evaluation.blocks.size(), blocks) << report;
        for (const vpl_output::Block& block : evaluation.blocks) {
            // One title for each block: the forged "-titolo" has not become another, even where it
            // follows a line end inside the name or the words.
            EXPECT_EQ(block.titles.size(), 1U) << report;
            EXPECT_TRUE(block.text.empty()) << report;
        }
    }
}

}  // namespace
