// Writes every name stored under the code asked for, not only the first.

#include <iostream>
#include <string>
#include <vector>

// Reads a count and that many code and name pairs, then answers codes until 0 is entered. The
// pairs stay in input order and each question scans them all, so two gases entered under 8 give
// two lines, the earlier one first.
struct Gas {
    int numero = 0;
    std::string nome;
};

int main()
{
    std::cout << "Numero dei gas: ";
    int count = 0;
    std::cin >> count;
    if (count < 0 || count > 1000000) {
        return 1;
    }
    std::vector<Gas> gas(static_cast<std::size_t>(count));
    std::cout << "Inserimento numeri atomici e nomi\n--------------\n";
    for (Gas& g : gas) {
        std::cout << "Codice: ";
        std::cin >> g.numero;
        std::cout << "Dato: ";
        std::cin >> g.nome;
    }
    std::cout << "--------------\nQuale numero atomico (0=fine)? ";
    int wanted = 0;
    std::cin >> wanted;
    while (wanted != 0) {
        bool found = false;
        for (const Gas& g : gas) {
            if (g.numero == wanted) {
                std::cout << g.nome << '\n';
                found = true;
            }
        }
        if (!found) {
            std::cout << "Numero atomico non trovato\n";
        }
        std::cout << "Altro numero atomico (0=fine)? ";
        // At end of input the read below stores nothing, so without this reset the last code would
        // be answered forever.
        wanted = 0;
        std::cin >> wanted;
    }
    return 0;
}
