// Keeps only the first 300 bytes of a name, as a standard library that cuts long words would;
// the rest of the dialogue conforms.

#include <cstddef>
#include <iostream>
#include <string>
#include <vector>

int main()
{
    constexpr std::size_t kept = 300;
    std::cout << "Numero dei gas: ";
    int count = 0;
    std::cin >> count;
    if (count < 0 || count > 1000000) {
        std::cerr << "Numero dei gas non valido\n";
        return 1;
    }
    std::vector<int> codes(static_cast<std::size_t>(count));
    std::vector<std::string> names(static_cast<std::size_t>(count));
    std::cout << "Inserimento numeri atomici e nomi\n--------------\n";
    for (std::size_t i = 0; i < codes.size(); ++i) {
        std::cout << "Codice: ";
        std::cin >> codes[i];
        std::cout << "Dato: ";
        std::cin >> names[i];
        if (names[i].size() > kept) {
            names[i].resize(kept);
        }
    }
    std::cout << "--------------\n";
    std::cout << "Quale numero atomico (0=fine)? ";
    int wanted = 0;
    std::cin >> wanted;
    while (wanted != 0) {
        std::size_t i = 0;
        while (i < codes.size() && codes[i] != wanted) {
            ++i;
        }
        std::cout << (i < codes.size() ? names[i] : "Numero atomico non trovato") << '\n';
        std::cout << "Altro numero atomico (0=fine)? ";
        wanted = 0;  // stays 0 when no number can be read any more
        std::cin >> wanted;
    }
    return 0;
}
