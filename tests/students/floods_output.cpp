// Writes its first prompt over and over from the start, without reading.

#include <iostream>

int main()
{
    for (;;) {
        std::cout << "Numero dei gas: ";
    }
}
