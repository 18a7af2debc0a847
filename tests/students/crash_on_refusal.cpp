// Makes its arrays from any number of gases, so a negative one ends it with an exception that
// nothing catches.

#include <iostream>
#include <memory>
#include <string>

int main()
{
    std::cout << "Numero dei gas: ";
    int count = 0;
    std::cin >> count;
    const std::unique_ptr<int[]> codes(new int[count]);
    const std::unique_ptr<std::string[]> names(new std::string[count]);
    std::cout << "Inserimento numeri atomici e nomi\n--------------\n";
    for (int i = 0; i < count; ++i) {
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
        int i = 0;
        while (i < count && codes[i] != wanted) {
            ++i;
        }
        std::cout << (i < count ? names[i] : "Numero atomico non trovato") << '\n';
        std::cout << "Altro numero atomico (0=fine)? ";
        wanted = 0;
        std::cin >> wanted;
    }
    return 0;
}
