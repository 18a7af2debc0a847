// Looks codes up from the last pair back, so a repeated code answers with its last name.

#include <iostream>
#include <string>
#include <vector>

int main()
{
    std::cout << "Numero dei gas: ";
    int count = 0;
    std::cin >> count;
    // Checked before the cast, which would turn a negative number into a huge size. Unreadable
    // text leaves 0, which passes with no pairs.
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
    }
    std::cout << "--------------\n";
    std::cout << "Quale numero atomico (0=fine)? ";
    int wanted = 0;
    std::cin >> wanted;
    while (wanted != 0) {
        // Kept one above the index under test, so the unsigned counter can stop at 0 for a miss.
        // With codes 8, 2, 8, wanted 8 stops at 3 and answers names[2].
        std::size_t i = codes.size();
        while (i > 0 && codes[i - 1] != wanted) {
            --i;
        }
        std::cout << (i > 0 ? names[i - 1] : "Numero atomico non trovato") << '\n';
        std::cout << "Altro numero atomico (0=fine)? ";
        // A read on an already failed stream leaves its target unchanged, so this 0 ends the loop.
        wanted = 0;
        std::cin >> wanted;
    }
    return 0;
}
