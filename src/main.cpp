// Records gases (atomic number and name) and answers look-ups by atomic number.

#include "Abbinati.h"

#include <cstdint>
#include <cstdio>
#include <ios>
#include <iostream>
#include <limits>
#include <locale>
#include <new>
#include <optional>
#include <string>

// The one platform query: how much physical memory the machine has.
#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#elif __has_include(<unistd.h>)
#include <unistd.h>
#endif

namespace {

using GasTable = Abbinati<std::int32_t, std::string>;

// The line that frames the entry of the pairs, above and below.
constexpr const char* rule = "--------------";

// Notes every answer that began but could not be read as a 32-bit number: not a number, or
// out of range. Put on std::cin while the table reads, which does not check its reads; the
// reading itself is left to the number reader of the locale it was made from.
class NumberWatch : public std::num_get<char> {
public:
    explicit NumberWatch(const std::locale& original)
        : original(original),
          reader(std::use_facet<std::num_get<char>>(this->original))
    {
    }

    [[nodiscard]] bool sawUnreadable() const { return unreadable; }

protected:
    // Formatted input reads a 32-bit int through a long, then checks its range.
    iter_type do_get(iter_type begin, iter_type end, std::ios_base& stream,
                     std::ios_base::iostate& state, long& value) const override
    {
        const iter_type next = reader.get(begin, end, stream, state, value);
        if ((state & std::ios_base::failbit) != 0 ||
            value < std::numeric_limits<std::int32_t>::min() ||
            value > std::numeric_limits<std::int32_t>::max()) {
            unreadable = true;
        }
        return next;
    }

private:
    std::locale original;  // keeps the reader alive
    const std::num_get<char>& reader;
    mutable bool unreadable = false;
};

// Reads one number, as formatted input gives it: 0 for an answer that is not a number,
// the nearest limit for one out of range, and then `unreadable` is set. Empty when no answer
// can begin any more, because input has ended or an earlier read failed.
std::optional<std::int32_t> readNumber(bool& unreadable)
{
    // A failed read stores 0 or a limit if an answer began, and nothing if none could:
    // a value it never stores tells the two apart.
    constexpr std::int32_t nothingStored = 1;
    std::int32_t number = nothingStored;
    if (!(std::cin >> number)) {
        if (number == nothingStored) {
            return std::nullopt;
        }
        unreadable = true;
    }
    return number;
}

// The machine's physical memory in bytes, or 0 where the platform cannot tell.
std::uint64_t physicalMemory()
{
#if defined(_WIN32)
    MEMORYSTATUSEX status{};
    status.dwLength = static_cast<DWORD>(sizeof status);
    return GlobalMemoryStatusEx(&status) != 0 ? status.ullTotalPhys : 0;
#elif defined(_SC_PHYS_PAGES) && defined(_SC_PAGESIZE)
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) {
        return 0;
    }
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
#else
    return 0;
#endif
}

// Whether a table of this many gases can fit in the machine's memory at all; a count
// beyond that is refused before anything is allocated or touched.
bool fitsInMemory(std::int32_t gasCount)
{
    const std::uint64_t memory = physicalMemory();
    if (memory == 0) {
        return true;  // unknown: leave it to the allocator
    }
    const std::uint64_t pairSize = sizeof(std::int32_t) + sizeof(std::string);
    return static_cast<std::uint64_t>(gasCount) * pairSize <= memory;
}

// Whether standard input broke with an error (a failed read, or memory running out while
// an answer was read), rather than ending. Some libraries mark that only on C's stdin.
bool inputBroke()
{
    return std::cin.bad() || std::ferror(stdin) != 0;
}

// The status of a dialogue that has ended: failure if input broke or output could not be written.
// `unreadableAnswer`: it ended because an earlier answer could not be read as a number.
int finish(bool unreadableAnswer)
{
    int status = 0;
    if (inputBroke()) {
        std::cerr << "Errore: impossibile leggere lo standard input\n";
        status = 1;
    } else if (unreadableAnswer) {
        std::cerr << "Attenzione: impossibile leggere una risposta come numero; il dialogo "
                     "termina qui\n";
    }
    if (!std::cout.flush()) {
        std::cerr << "Errore: impossibile scrivere sullo standard output\n";
        status = 1;
    }
    return status;
}

}  // namespace

int main()
{
    // Only C++ streams are used, so keeping them in step with C stdio buys nothing.
    // std::cin stays tied to std::cout: every prompt is still flushed before a read waits.
    std::ios::sync_with_stdio(false);
    bool unreadable = false;  // an answer began that could not be read as a number
    std::cout << "Numero dei gas: ";
    const std::optional<std::int32_t> gasCount = readNumber(unreadable);
    if (!gasCount) {
        std::cout << std::endl;  // no count could be read: keep the shell's prompt off our line
        return finish(false);
    }
    if (*gasCount < 0) {
        std::cerr << "Errore: il numero dei gas non deve essere negativo\n";
        return 1;
    }

    std::optional<GasTable> gases;
    if (fitsInMemory(*gasCount)) {
        try {
            gases.emplace(*gasCount);
        } catch (const std::bad_alloc&) {
            // refused below, like a count that cannot fit
        }
    }
    if (!gases) {
        std::cerr << "Errore: memoria insufficiente per questo numero di gas\n";
        return 1;
    }

    std::cout << "Inserimento numeri atomici e nomi" << std::endl;
    std::cout << rule << std::endl;
    {
        // A watched read costs some 240 instructions more: the watch is on only while the table
        // reads, and the dialogue checks its own reads.
        const std::locale plain = std::cin.getloc();
        // NOLINTNEXTLINE(cppcoreguidelines-owning-memory): the locale deletes its facets itself
        auto* const numbers = new NumberWatch(plain);
        std::cin.imbue(std::locale(plain, numbers));
        gases->Inserisci();
        unreadable = unreadable || numbers->sawUnreadable();
        std::cin.imbue(plain);
    }
    std::cout << rule << std::endl;

    std::cout << "Quale numero atomico (0=fine)? ";
    std::optional<std::int32_t> atomicNumber = readNumber(unreadable);
    while (atomicNumber && *atomicNumber != 0) {
        if (!gases->CercaDato(*atomicNumber)) {
            std::cout << "Numero atomico non trovato" << std::endl;
        }
        std::cout << "Altro numero atomico (0=fine)? ";
        atomicNumber = readNumber(unreadable);
    }
    if (!atomicNumber) {
        std::cout << std::endl;  // input ended or failed: keep the shell's prompt off our line
    }
    // No number could begin at the question: the input ended, or an earlier answer broke it.
    return finish(!atomicNumber && unreadable);
}
