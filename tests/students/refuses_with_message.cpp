// Conforms: refuses a bad number of gases on standard error with status 1, and says so on
// standard output when the answers run out.

#include <iostream>
#include <string>
#include <vector>

int main()
{
    std::cout << "Numero dei gas: ";
    int count = 0;
    std::cin >> count;
    if (count < 0 || count > 1000000) {
        std::cerr << "Numero dei gas non valido: " << count << '\n';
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
        bool found = false;
        for (std::size_t i = 0; i < codes.size() && !found; ++i) {
            if (codes[i] == wanted) {
                std::cout << names[i] << '\n';
                found = true;
            }
        }
        if (!found) {
            std::cout << "Numero atomico non trovato\n";
        }
        std::cout << "Altro numero atomico (0=fine)? ";
        wanted = 0;  // stays 0 when no number can be read any more
        std::cin >> wanted;
    }
    if (std::cin.eof()) {
        std::cout << "\nRisposte finite: arrivederci.\n";
    }
    return 0;
}
