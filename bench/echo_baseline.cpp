// The baseline of batch's instruction counts: a question's input and output alone, made as gas
// makes them (streams not synced with C stdio, std::cin tied to std::cout, a prompt, a number
// read, a line of text ended by std::endl), with no table behind them. Each number read is
// answered with the same line, up to a 0 or an answer that is not a number.

#include <cstdint>
#include <iostream>
#include <string>

int main()
{
    std::ios::sync_with_stdio(false);
    const std::string line = "Gas";
    std::int32_t number = 0;
    std::cout << "? ";
    while (std::cin >> number && number != 0) {
        std::cout << line << std::endl;
        std::cout << "? ";
    }
    std::cout << std::endl;
}
