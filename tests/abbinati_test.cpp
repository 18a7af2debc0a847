/*
 * Checks the table of pairs through what it reads, writes, allocates and destroys. The Console
 * fixture swaps the buffers of std::cin and std::cout for strings, so a test types its input
 * first, fills the table, then compares the output and sometimes the input left over. The
 * construction and destruction tests use element types that count instances or arrays, log their
 * destruction or refuse allocation. Those counters are static and outlive a test, so each test
 * resets the ones it relies on before making a table.
 */
#include "Abbinati.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <iostream>
#include <iterator>
#include <limits>
#include <new>
#include <sstream>
#include <string>

namespace {

using GasTable = Abbinati<std::int32_t, std::string>;

constexpr std::int32_t int32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t int32Min = std::numeric_limits<std::int32_t>::min();

// Puts the console on string buffers: what the table reads is typed in, what it writes is kept.
class Console : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Setting a buffer also clears the stream's state, so a read that failed in one test does
        // not carry over to the next.
        savedIn = std::cin.rdbuf(input.rdbuf());
        savedOut = std::cout.rdbuf(output.rdbuf());
    }

    void TearDown() override
    {
        // Must come before the string streams, which own the buffers in use, are destroyed with
        // the fixture.
        std::cin.rdbuf(savedIn);
        std::cout.rdbuf(savedOut);
    }

    void type(const std::string& text) { input.str(text); }

    // Everything written since the last call.
    std::string written()
    {
        std::string text = output.str();
        output.str("");
        return text;
    }

    // Reads the buffer directly, past std::cin's state, so it works after a failed read. It
    // consumes what it returns.
    std::string unread() { return {std::istreambuf_iterator<char>(input.rdbuf()), {}}; }

    std::istringstream input;
    std::ostringstream output;

private:
    std::streambuf* savedIn = nullptr;
    std::streambuf* savedOut = nullptr;
};

// The tags of tracked instances, in the order they were destroyed.
std::string destroyed;

// Counts its live instances and can be told to fail its n-th construction,
// so a test sees what a failed table construction leaves behind.
template <char Tag>
struct Tracked {
    inline static int live = 0;
    // Counts completed constructions, so it is also the zero-based index of the next one; a
    // failingConstruction of -1 matches none.
    inline static int made = 0;
    inline static int failingConstruction = -1;

    static void reset(int failAt = -1)
    {
        live = made = 0;
        failingConstruction = failAt;
    }

    Tracked()
    {
        // Thrown before the counters move: an object whose constructor throws is not destroyed, so
        // `live` stays balanced.
        if (made == failingConstruction) {
            throw std::bad_alloc();
        }
        ++made;
        ++live;
    }
    Tracked(const Tracked&) = delete;
    Tracked& operator=(const Tracked&) = delete;
    Tracked(Tracked&&) = delete;
    Tracked& operator=(Tracked&&) = delete;
    ~Tracked()
    {
        --live;
        destroyed += Tag;
    }
};

using TrackedCode = Tracked<'C'>;
using TrackedDatum = Tracked<'D'>;

// Its arrays can never be allocated, as if memory had run out.
struct Unallocatable {
    static void* operator new[](std::size_t /*size*/) { throw std::bad_alloc(); }
    static void operator delete[](void* /*array*/) noexcept {}
};

TEST_F(Console, TableOfNoPairsReadsNothingAndFindsNothing)
{
    type("5 Elio\n");
    GasTable table(0);
    table.Inserisci();
    EXPECT_FALSE(table.CercaDato(5));
    EXPECT_FALSE(table.CercaDato(0));
    EXPECT_EQ(written(), "");
    EXPECT_EQ(unread(), "5 Elio\n");
}

TEST(Construction, NegativeCountThrowsBeforeAnythingIsMade)
{
    for (const std::int32_t count : {-1, int32Min}) {
        TrackedCode::reset();
        TrackedDatum::reset();
        // std::bad_array_new_length derives from std::bad_alloc, so it matches here. The inner
        // parentheses keep the template's comma from splitting the macro's arguments.
        EXPECT_THROW((Abbinati<TrackedCode, TrackedDatum>(count)), std::bad_alloc) << count;
        EXPECT_EQ(TrackedCode::made, 0) << count;
        EXPECT_EQ(TrackedDatum::made, 0) << count;
    }
}

// A code that counts the arrays of it that are allocated.
struct CountedCode {
    inline static int arrays = 0;
    static void* operator new[](std::size_t size)
    {
        ++arrays;
        return ::operator new[](size);
    }
    static void operator delete[](void* array) noexcept { ::operator delete[](array); }
};

TEST(Construction, NegativeCountIsABadArrayLengthBeforeAnyAllocation)
{
    for (const std::int32_t count : {-1, int32Min}) {
        CountedCode::arrays = 0;
        EXPECT_THROW((Abbinati<CountedCode, std::string>(count)), std::bad_array_new_length)
            << count;
        // The length is worked out before operator new[] is called, so a refused count leaves this
        // at 0.
        EXPECT_EQ(CountedCode::arrays, 0) << count;
    }
}

TEST(Construction, CodesAreReleasedWhenTheDataCannotBeAllocated)
{
    TrackedCode::reset();
    // The codes are a finished member when the data fail, so their unique_ptr frees them although
    // the table's own destructor does not run.
    EXPECT_THROW((Abbinati<TrackedCode, Unallocatable>(16)), std::bad_alloc);
    EXPECT_EQ(TrackedCode::made, 16);
    EXPECT_EQ(TrackedCode::live, 0);
}

TEST(Construction, NoDatumIsMadeWhenTheCodesCannotBeAllocated)
{
    TrackedDatum::reset();
    EXPECT_THROW((Abbinati<Unallocatable, TrackedDatum>(int32Max)), std::bad_alloc);
    EXPECT_EQ(TrackedDatum::made, 0);
}

TEST(Construction, FailureWhileMakingTheDataLeavesNothingAlive)
{
    TrackedCode::reset();
    // Data 0, 1 and 2 are made and the fourth throws; new[] destroys those three, then the five
    // codes go with their member.
    TrackedDatum::reset(3);
    EXPECT_THROW((Abbinati<TrackedCode, TrackedDatum>(5)), std::bad_alloc);
    EXPECT_EQ(TrackedDatum::made, 3);
    EXPECT_EQ(TrackedDatum::live, 0);
    EXPECT_EQ(TrackedCode::live, 0);
}

TEST(Destruction, ReleasesEveryCodeThenEveryDatum)
{
    TrackedCode::reset();
    TrackedDatum::reset();
    // Tracked objects destroyed in earlier tests may have left their tags here.
    destroyed.clear();
    {
        Abbinati<TrackedCode, TrackedDatum> table(3);
        EXPECT_EQ(TrackedCode::live, 3);
        EXPECT_EQ(TrackedDatum::live, 3);
    }
    // Members alone would go in reverse order of declaration and give DDDCCC.
    EXPECT_EQ(destroyed, "CCCDDD");
}

TEST_F(Console, EveryDatumStartsEmpty)
{
    type("1 ");  // the first code only: every later read fails
    // Numbers as data show the start value: a read that finds the input ended stores nothing, so
    // the 0 printed below comes from make_unique's value-initialisation.
    Abbinati<std::int32_t, std::int32_t> table(3);
    table.Inserisci();
    EXPECT_EQ(written(), "Codice: Dato: Codice: Dato: Codice: Dato: ");
    EXPECT_TRUE(table.CercaDato(1));
    EXPECT_EQ(written(), "0\n");
}

TEST_F(Console, PairsTypedAheadOnOneLineAreReadInOrderWithPromptsBackToBack)
{
    type("2 Elio 10 Neon\n");
    GasTable table(2);
    table.Inserisci();
    EXPECT_EQ(written(), "Codice: Dato: Codice: Dato: ");
    EXPECT_TRUE(table.CercaDato(10));
    EXPECT_EQ(written(), "Neon\n");
    EXPECT_TRUE(table.CercaDato(2));
    EXPECT_EQ(written(), "Elio\n");
    EXPECT_EQ(unread(), "\n");
}

// One pair read from the given answers, then looked up by the code it should hold.
struct PairCase {
    const char* name;
    const char* answers;
    std::int32_t storedCode;
    const char* foundLine;  // what the look-up of storedCode writes
    bool inputFails;

    // GoogleTest finds this by argument-dependent lookup and prints the name instead of the
    // struct's bytes.
    friend void PrintTo(const PairCase& c, std::ostream* os) { *os << c.name; }
};

// Adds the parameter to Console, which already derives from ::testing::Test; TestWithParam would
// bring in a second one.
class ReadingRules : public Console, public ::testing::WithParamInterface<PairCase> {};

TEST_P(ReadingRules, CodeAndDatumAreReadAsFormattedInputReadsThem)
{
    const PairCase& c = GetParam();
    type(c.answers);
    GasTable table(1);
    table.Inserisci();
    EXPECT_EQ(written(), "Codice: Dato: ");
    EXPECT_EQ(std::cin.fail(), c.inputFails);
    EXPECT_TRUE(table.CercaDato(c.storedCode));
    EXPECT_EQ(written(), c.foundLine);
}

// A number ends at the first character that cannot continue it, and the datum starts there: 0x1F
// gives code 0 and datum x1F. Out of range, 2147483648 stores the limit 2147483647 and sets
// failbit, so Troppo is not read and the datum stays empty. Empty input stores nothing, which
// leaves the 0 that Inserisci assigned. The names become part of the test names, so they must be
// unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Answers, ReadingRules,
    ::testing::Values(
        PairCase{"Plain", "2\nElio\n", 2, "Elio\n", false},
        PairCase{"EmptyLinesAndBlanksSkipped", "\n\n \t 2\r\n\r\n  Elio\r\n", 2, "Elio\n", false},
        PairCase{"PlusSign", "+7 Azoto", 7, "Azoto\n", false},
        PairCase{"LeadingZeros", "007 Azoto", 7, "Azoto\n", false},
        PairCase{"MinusZero", "-0 Nulla", 0, "Nulla\n", false},
        PairCase{"Negative", "-12 Anti", -12, "Anti\n", false},
        PairCase{"HexIsNotRead", "0x1F\n", 0, "x1F\n", false},
        PairCase{"NoDigitGrouping", "1,000\n", 1, ",000\n", false},
        PairCase{"DigitsThenLetters", "12abc\n", 12, "abc\n", false},
        PairCase{"LongWord", "1 Elio_Neon_Argon_Kripton_Xeno_Radon\n", 1,
                 "Elio_Neon_Argon_Kripton_Xeno_Radon\n", false},
        PairCase{"Int32Max", "2147483647 Max", int32Max, "Max\n", false},
        PairCase{"Int32Min", "-2147483648 Min", int32Min, "Min\n", false},
        PairCase{"AboveRangeStoresMaxAndFails", "2147483648 Troppo", int32Max, "\n", true},
        PairCase{"BelowRangeStoresMinAndFails", "-2147483649 Troppo", int32Min, "\n", true},
        PairCase{"NotANumberStoresZeroAndFails", "Elio 2", 0, "\n", true},
        PairCase{"LoneSignStoresZeroAndFails", "- 7 Azoto", 0, "\n", true},
        PairCase{"EndOfInputLeavesAnEmptyPair", "", 0, "\n", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Console, AFailedReadFailsTheRestButEveryPromptIsWritten)
{
    // 8 and Ossigeno fill the first pair. O2 is no number, so the second code becomes 0 and
    // std::cin stays failed; the third pair's reads then stop at once and its code stays 0, so 7
    // is not stored.
    type("8 Ossigeno O2 7 Azoto\n");  // a name with a blank: its second word is no code
    GasTable table(3);
    table.Inserisci();
    EXPECT_EQ(written(), "Codice: Dato: Codice: Dato: Codice: Dato: ");
    EXPECT_TRUE(table.CercaDato(8));
    EXPECT_EQ(written(), "Ossigeno\n");
    EXPECT_FALSE(table.CercaDato(7));
    EXPECT_EQ(written(), "");
    EXPECT_EQ(unread(), "O2 7 Azoto\n");  // the word that failed is not consumed
}

TEST_F(Console, LookUpWritesTheFirstOfDuplicateCodesOnceAndNothingOnAMiss)
{
    type("5 Primo\n-3 Negativo\n5 Secondo\n");
    GasTable table(3);
    table.Inserisci();
    // Discards the prompts, so the checks below see look-up output alone.
    written();
    EXPECT_TRUE(table.CercaDato(5));
    EXPECT_EQ(written(), "Primo\n");
    EXPECT_TRUE(table.CercaDato(-3));
    EXPECT_EQ(written(), "Negativo\n");
    EXPECT_FALSE(table.CercaDato(4));
    EXPECT_EQ(written(), "");
    EXPECT_TRUE(table.CercaDato(5));
    EXPECT_EQ(written(), "Primo\n");
}

}  // namespace
