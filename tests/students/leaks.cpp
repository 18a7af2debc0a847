// Conforms, but never deletes what it makes with new: its arrays, and a copy of every name it
// answers with.

#include <iostream>
#include <string>

namespace {

// A copy of the name paired with `code`, or null on a miss; the caller never deletes it.
const std::string* nameOf(int code, const int* codes, const std::string* names, int count)
{
    for (int i = 0; i < count; ++i) {
        if (codes[i] == code) {
            return new std::string(names[i]);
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
    int* codes = new int[count];
    auto* names = new std::string[count];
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
        const std::string* name = nameOf(wanted, codes, names, count);
        std::cout << (name != nullptr ? *name : "Numero atomico non trovato") << '\n';
        std::cout << "Altro numero atomico (0=fine)? ";
        wanted = 0;
        std::cin >> wanted;
    }
    return 0;
}
