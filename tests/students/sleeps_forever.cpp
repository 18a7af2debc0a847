// Writes its first prompt and then sleeps instead of reading.

#include <chrono>
#include <iostream>
#include <thread>

int main()
{
    std::cout << "Numero dei gas: " << std::flush;
    for (;;) {
        std::this_thread::sleep_for(std::chrono::hours(1));
    }
}
