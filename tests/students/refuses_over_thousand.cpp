// Takes at most 1000 gases, into a fixed array, and asks again for any other number: forever,
// once the input has ended.

#include <iostream>
#include <string>

int main()
{
    const int MAX = 1000;
    int codici[MAX];
    std::string nomi[MAX];
    int n = -1;
    while (n < 0 || n > MAX) {
        std::cout << "Numero dei gas: ";
        std::cin >> n;
    }
    std::cout << "Inserimento numeri atomici e nomi\n--------------\n";
    for (int i = 0; i < n; i++) {
        std::cout << "Codice: ";
        std::cin >> codici[i];
        std::cout << "Dato: ";
        std::cin >> nomi[i];
    }
    std::cout << "--------------\nQuale numero atomico (0=fine)? ";
    int x = 0;
    std::cin >> x;
    while (x != 0) {
        int i = 0;
        while (i < n && codici[i] != x) {
            i++;
        }
        if (i < n) {
            std::cout << nomi[i] << "\n";
        } else {
            std::cout << "Numero atomico non trovato\n";
        }
        std::cout << "Altro numero atomico (0=fine)? ";
        x = 0;
        std::cin >> x;
    }
    return 0;
}
