// Looks a code up as a pointer to its name and writes the name without asking whether one was
// found: a miss follows a null pointer.

#include <iostream>
#include <string>
#include <vector>

namespace {

struct Gas {
    int code = 0;
    std::string name;
};

const std::string* find(const std::vector<Gas>& gases, int code)
{
    for (const Gas& gas : gases) {
        if (gas.code == code) {
            return &gas.name;
        }
    }
    return nullptr;
}

}  // namespace

int main()
{
    std::cout << "Numero dei gas: ";
    int count = 0;
    std::cin >> count;
    if (count < 0 || count > 1000000) {
        std::cerr << "Numero dei gas non valido\n";
        return 1;
    }
    std::vector<Gas> gases(static_cast<std::size_t>(count));
    std::cout << "Inserimento numeri atomici e nomi\n--------------\n";
    for (Gas& gas : gases) {
        std::cout << "Codice: ";
        std::cin >> gas.code;
        std::cout << "Dato: ";
        std::cin >> gas.name;
    }
    std::cout << "--------------\n";
    std::cout << "Quale numero atomico (0=fine)? ";
    int wanted = 0;
    std::cin >> wanted;
    while (wanted != 0) {
        std::cout << *find(gases, wanted) << '\n';
        std::cout << "Altro numero atomico (0=fine)? ";
        wanted = 0;
        std::cin >> wanted;
    }
    return 0;
}
