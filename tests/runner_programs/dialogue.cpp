// Asks for lines and answers each, as a console dialogue does. With `unflushed` its prompts stay
// in the output buffer while it waits; with `fd N` it reads through descriptor N, not 0.

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string_view>

int main(int argc, char** argv)
{
    bool flushed = true;
    int fd = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string_view word = argv[i];
        if (word == "unflushed") {
            flushed = false;
        } else if (word == "fd" && i + 1 < argc) {
            fd = static_cast<int>(std::strtol(argv[++i], nullptr, 10));
        }
    }
    if (fd != 0 && (::dup2(0, fd) != fd || ::close(0) != 0)) {
        return 2;
    }
    std::FILE* const in = ::fdopen(fd, "r");
    if (in == nullptr) {
        return 2;
    }
    std::array<char, 4096> line{};
    for (;;) {
        if (std::fputs("? ", stdout) < 0 || (flushed && std::fflush(stdout) != 0)) {
            return 2;
        }
        if (std::fgets(line.data(), static_cast<int>(line.size()), in) == nullptr) {
            break;
        }
        if (std::printf("letto: %s", line.data()) < 0) {
            return 2;
        }
    }
    return std::puts("fine") < 0 ? 2 : 0;
}
