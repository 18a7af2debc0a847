// Leaves an empty line after each answer to a question.

#include <iostream>
#include <string>
#include <vector>

// Fills two parallel vectors, a code and its name sharing one index, then answers codes until 0 is
// entered. A linear search stops at the first match, so of two gases with the same code only the
// one entered earlier is named.
int main()
{
    std::cout << "Numero dei gas: ";
    int count = 0;
    std::cin >> count;
    if (count < 0 || count > 1000000) {
        return 1;
    }
    std::vector<int> codes(static_cast<std::size_t>(count));
    std::vector<std::string> names(static_cast<std::size_t>(count));
    std::cout << "Inserimento numeri atomici e nomi" << std::endl;
    std::cout << "--------------" << std::endl;
    for (std::size_t i = 0; i < codes.size(); ++i) {
        std::cout << "Codice: ";
        std::cin >> codes[i];
        std::cout << "Dato: ";
        std::cin >> names[i];
    }
    std::cout << "--------------" << std::endl;
    std::cout << "Quale numero atomico (0=fine)? ";
    int wanted = 0;
    std::cin >> wanted;
    while (wanted != 0) {
        std::size_t i = 0;
        // The bound is tested first, so codes[i] is never read past the end; stopping at i ==
        // codes.size() means not found.
        while (i < codes.size() && codes[i] != wanted) {
            ++i;
        }
        if (i < codes.size()) {
            std::cout << names[i] << std::endl;
            std::cout << std::endl;
        } else {
            std::cout << "Numero atomico non trovato" << std::endl;
        }
        std::cout << "Altro numero atomico (0=fine)? ";
        // Zero ends the loop when input runs out and the read stores nothing.
        wanted = 0;
        std::cin >> wanted;
    }
    return 0;
}
