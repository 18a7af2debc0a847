// Starts sleeping children until fork fails, at most 16, and prints how many it started.

#include <unistd.h>

#include <cstdio>

int main()
{
    int started = 0;
    for (; started < 16; ++started) {
        const pid_t child = ::fork();
        if (child < 0) {
            break;
        }
        if (child == 0) {
            ::sleep(30);
            ::_exit(0);
        }
    }
    std::printf("%d\n", started);
    return 0;
}
