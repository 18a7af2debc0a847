// The bytes of a pair as gas stores it, a 32-bit code and a std::string, with this build's
// standard library: batch's measure of the table's memory.

#include <cstdint>
#include <iostream>
#include <string>

int main()
{
    std::cout << sizeof(std::int32_t) + sizeof(std::string) << '\n';
}
