// Ends a normal dialogue with status 1 only when it has read exactly GAS_FAIL_AT bytes: every
// smaller input passes, so a failing input cannot be shrunk.

#include <cstdlib>
#include <iostream>
#include <streambuf>
#include <string>
#include <vector>

namespace {

// Standard input, a byte at a time, counted.
class Counting : public std::streambuf {
public:
    explicit Counting(std::streambuf* source)
        : source_(source)
    {
    }
    [[nodiscard]] std::size_t taken() const { return taken_; }

protected:
    // Reads through a one-byte buffer, so the count grows only as the stream asks for characters.
    // A byte the stream has merely looked at counts too: reading 12 from "12\n" takes three bytes,
    // because the newline is what ends the number.
    int_type underflow() override
    {
        const int_type next = source_->sbumpc();
        // End of input returns before the increment, so it never adds to the count.
        if (traits_type::eq_int_type(next, traits_type::eof())) {
            return next;
        }
        ++taken_;
        byte_ = traits_type::to_char_type(next);
        // The read area points into the object, so byte_ must be a member that outlives this call.
        setg(&byte_, &byte_, &byte_ + 1);
        return next;
    }

private:
    std::streambuf* source_;
    std::size_t taken_ = 0;
    char byte_ = 0;
};

}  // namespace

int main()
{
    const char* const failAt = std::getenv("GAS_FAIL_AT");
    Counting counting(std::cin.rdbuf());
    std::istream in(&counting);
    // A new stream is tied to nothing; the tie flushes each prompt before the read that follows
    // it.
    in.tie(&std::cout);
    std::cout << "Numero dei gas: ";
    int count = 0;
    in >> count;
    if (count < 0 || count > 1000000) {
        std::cerr << "Numero dei gas non valido\n";
        return 1;
    }
    std::vector<int> codes(static_cast<std::size_t>(count));
    std::vector<std::string> names(static_cast<std::size_t>(count));
    std::cout << "Inserimento numeri atomici e nomi\n--------------\n";
    for (std::size_t i = 0; i < codes.size(); ++i) {
        std::cout << "Codice: ";
        in >> codes[i];
        std::cout << "Dato: ";
        in >> names[i];
    }
    std::cout << "--------------\n";
    std::cout << "Quale numero atomico (0=fine)? ";
    int wanted = 0;
    in >> wanted;
    while (wanted != 0) {
        std::size_t i = 0;
        while (i < codes.size() && codes[i] != wanted) {
            ++i;
        }
        std::cout << (i < codes.size() ? names[i] : "Numero atomico non trovato") << '\n';
        std::cout << "Altro numero atomico (0=fine)? ";
        wanted = 0;
        in >> wanted;
    }
    // Compared as text, so the variable must hold plain decimal digits. Input "0\n0\n" takes 4
    // bytes, and only "4" then gives status 1.
    const bool fails = failAt != nullptr && std::to_string(counting.taken()) == failAt;
    return fails ? 1 : 0;
}
