// Reads its input to the end, then writes without end: to standard error with `err`.

#include <unistd.h>

#include <array>
#include <string_view>

int main(int argc, char** argv)
{
    const int target = argc > 1 && std::string_view(argv[1]) == "err" ? 2 : 1;
    std::array<char, 4096> buffer{};
    while (::read(0, buffer.data(), buffer.size()) > 0) {
    }
    buffer.fill('x');
    for (;;) {
        if (::write(target, buffer.data(), buffer.size()) < 0) {
            return 1;
        }
    }
}
