// Leaves a child behind that sleeps with standard output open, and prints its pid. With
// `session` the child first moves to a session of its own, out of the process group; with
// `unmarked` it stays in the group but sleeps as /bin/sleep with an empty environment.

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <string_view>

int main(int argc, char** argv)
{
    const std::string_view how = argc > 1 ? argv[1] : "";
    std::array<int, 2> ready{};
    // Ready: a byte from the child, or the end once its exec has closed the pipe.
    if (::pipe(ready.data()) != 0 || ::fcntl(ready[1], F_SETFD, FD_CLOEXEC) != 0) {
        return 2;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        return 2;
    }
    if (child == 0) {
        if (how == "session" && ::setsid() < 0) {
            ::_exit(2);
        }
        if (how == "unmarked") {
            std::array<char*, 1> noEnvironment{nullptr};
            ::execle("/bin/sleep", "sleep", "30", nullptr, noEnvironment.data());
            ::_exit(2);
        }
        static_cast<void>(::write(ready[1], "r", 1));
        ::sleep(30);
        ::_exit(0);
    }
    ::close(ready[1]);
    char signal = 0;
    if (::read(ready[0], &signal, 1) < 0) {
        return 2;
    }
    std::printf("%d\n", static_cast<int>(child));
    return 0;
}
