// Writes a label before the name it finds: "Nome: Neon".
// Built for Windows, it keeps the console window open at its end, as students there do.

#include <cstdlib>
#include <iostream>
#include <string>

const int MAX = 1000000;

int main()
{
    int n;
    std::cout << "Numero dei gas: ";
    std::cin >> n;
    if (n < 0 || n > MAX) {
        std::cout << "Numero non valido" << std::endl;
        return 1;
    }
    int* codici = new int[n];
    std::string* nomi = new std::string[n];
    std::cout << "Inserimento numeri atomici e nomi" << std::endl << "--------------" << std::endl;
    for (int i = 0; i < n; i++) {
        std::cout << "Codice: ";
        std::cin >> codici[i];
        std::cout << "Dato: ";
        std::cin >> nomi[i];
    }
    std::cout << "--------------" << std::endl;
    int x = 0;
    std::cout << "Quale numero atomico (0=fine)? ";
    std::cin >> x;
    while (x != 0) {
        bool trovato = false;
        for (int i = 0; i < n && !trovato; i++) {
            if (codici[i] == x) {
                std::cout << "Nome: " << nomi[i] << std::endl;
                trovato = true;
            }
        }
        if (!trovato) {
            std::cout << "Numero atomico non trovato" << std::endl;
        }
        x = 0;
        std::cout << "Altro numero atomico (0=fine)? ";
        std::cin >> x;
    }
    delete[] codici;
    delete[] nomi;
#ifdef _WIN32
    std::system("pause");
#endif
    return 0;
}
