// Reads every answer as a whole line and asks again, prompt and all, when the line is empty.

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The first word of the next answer that is not blank; empty when the input ends.
std::string ask(const char* prompt)
{
    std::string line;
    std::string word;
    do {
        std::cout << prompt;
        if (!std::getline(std::cin, line)) {
            return {};
        }
        std::istringstream(line) >> word;
    } while (word.empty());
    return word;
}

int number(const char* prompt)
{
    int value = 0;
    std::istringstream(ask(prompt)) >> value;
    return value;
}

}  // namespace

int main()
{
    const int count = number("Numero dei gas: ");
    if (count < 0 || count > 1000000) {
        std::cerr << "Numero dei gas non valido\n";
        return 1;
    }
    std::vector<int> codes(static_cast<std::size_t>(count));
    std::vector<std::string> names(static_cast<std::size_t>(count));
    std::cout << "Inserimento numeri atomici e nomi\n--------------\n";
    for (std::size_t i = 0; i < codes.size(); ++i) {
        codes[i] = number("Codice: ");
        names[i] = ask("Dato: ");
    }
    std::cout << "--------------\n";
    int wanted = number("Quale numero atomico (0=fine)? ");
    while (wanted != 0) {
        std::size_t i = 0;
        while (i < codes.size() && codes[i] != wanted) {
            ++i;
        }
        std::cout << (i < codes.size() ? names[i] : "Numero atomico non trovato") << '\n';
        wanted = number("Altro numero atomico (0=fine)? ");
    }
    return 0;
}
