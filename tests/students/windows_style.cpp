// Conforms: ends its lines with CR LF, as Windows' text mode writes them, and ends with what
// system("pause") writes there. Built for Windows, it is that text mode and system("pause").

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

namespace {

#ifdef _WIN32
const char* const lineEnd = "\n";

void pause()
{
    std::system("pause");
}
#else
const char* const lineEnd = "\r\n";

void pause()
{
    std::cout << "Premere un tasto per continuare . . . ";
}
#endif

}  // namespace

int main()
{
    std::cout << "Numero dei gas: ";
    int count = 0;
    std::cin >> count;
    if (count < 0 || count > 1000000) {
        std::cout << "Numero non valido" << lineEnd;
        pause();
        return 1;
    }
    std::vector<int> codes(static_cast<std::size_t>(count));
    std::vector<std::string> names(static_cast<std::size_t>(count));
    std::cout << "Inserimento numeri atomici e nomi" << lineEnd << "--------------" << lineEnd;
    for (std::size_t i = 0; i < codes.size(); ++i) {
        std::cout << "Codice: ";
        std::cin >> codes[i];
        std::cout << "Dato: ";
        std::cin >> names[i];
    }
    std::cout << "--------------" << lineEnd;
    std::cout << "Quale numero atomico (0=fine)? ";
    int wanted = 0;
    std::cin >> wanted;
    while (wanted != 0) {
        std::size_t i = 0;
        while (i < codes.size() && codes[i] != wanted) {
            ++i;
        }
        std::cout << (i < codes.size() ? names[i] : "Numero atomico non trovato") << lineEnd;
        std::cout << "Altro numero atomico (0=fine)? ";
        wanted = 0;
        std::cin >> wanted;
    }
    pause();
    return 0;
}
