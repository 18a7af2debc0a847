// Ends as its arguments say: `exit N`, `segv`, `abort`, or `alloc MIB` (touches that many MiB,
// prints "ok"; exit status 1 when it cannot have them).

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string_view>
#include <vector>

int main(int argc, char** argv)
{
    const std::string_view how = argc > 1 ? argv[1] : "";
    const long number = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 0;
    if (how == "exit") {
        return static_cast<int>(number);
    }
    if (how == "segv") {
        static_cast<void>(std::raise(SIGSEGV));
    }
    if (how == "abort") {
        std::abort();
    }
    if (how == "alloc") {
        try {
            const std::vector<char> block(static_cast<std::size_t>(number) << 20U, 1);
            return std::puts(block.back() == 1 ? "ok" : "not touched") < 0 ? 2 : 0;
        } catch (const std::bad_alloc&) {
            return 1;
        }
    }
    return 2;
}
