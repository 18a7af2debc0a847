// Ends as its arguments say: `exit N`, `segv`, `abort`, or `alloc MIB` (touches that many MiB,
// prints "ok"; exit status 1 when it cannot have them).

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

int main(int argc, char** argv)
{
    const std::string_view how = argc > 1 ? argv[1] : "";
    const int number = argc > 2 ? std::atoi(argv[2]) : 0;
    if (how == "exit") {
        return number;
    }
    if (how == "segv") {
        std::raise(SIGSEGV);
    }
    if (how == "abort") {
        std::abort();
    }
    if (how == "alloc") {
        const std::size_t size = static_cast<std::size_t>(number) << 20U;
        void* const block = std::malloc(size);
        if (block == nullptr) {
            return 1;
        }
        std::memset(block, 1, size);
        std::puts("ok");
        std::free(block);
        return 0;
    }
    return 2;
}
