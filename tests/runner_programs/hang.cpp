// Never ends by itself, and reads nothing.

#include <unistd.h>

int main()
{
    for (;;) {
        ::pause();
    }
}
