// Conforms on standard output, but first starts a child that keeps standard output open and
// sleeps on after the dialogue, as "sleep 3599.75"; the child's pid goes to standard error.

#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

int main()
{
    const pid_t child = ::fork();
    if (child == 0) {
        ::execl("/bin/sleep", "sleep", "3599.75", static_cast<char*>(nullptr));
        ::_exit(0);
    }
    std::cerr << child << '\n';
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
        wanted = 0;
        std::cin >> wanted;
    }
    return 0;
}
