// Asks while a number can be read: an out-of-range question ends the loop at once, without
// looking its limit up.
// Built for Windows, it keeps the console window open at its end, as students there do.

#include <cstdlib>
#include <iostream>
#include <map>
#include <string>

int main()
{
    std::cout << "Numero dei gas: ";
    int count = 0;
    if (!(std::cin >> count) || count < 0) {
        std::cout << "Numero dei gas non valido\n";
        return 1;
    }
    std::map<int, std::string> gases;
    std::cout << "Inserimento numeri atomici e nomi\n--------------\n";
    for (int i = 0; i < count; ++i) {
        int code = 0;
        std::string name;
        std::cout << "Codice: ";
        std::cin >> code;
        std::cout << "Dato: ";
        std::cin >> name;
        gases.insert({code, name});  // the first of a code stays
    }
    std::cout << "--------------\n";
    std::cout << "Quale numero atomico (0=fine)? ";
    int wanted = 0;
    while (std::cin >> wanted && wanted != 0) {
        const auto found = gases.find(wanted);
        std::cout << (found != gases.end() ? found->second : "Numero atomico non trovato") << '\n';
        std::cout << "Altro numero atomico (0=fine)? ";
    }
#ifdef _WIN32
    std::system("pause");
#endif
    return 0;
}
