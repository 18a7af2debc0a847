// Leaves a process behind that sleeps as /bin/sleep for argv[2] seconds (a number the test knows
// it by), and writes "ready" once it runs. How it leaves (argv[1]): `group`, a child in the
// program's process group with standard output open; `session`, a child in a session of its
// own; `escape`, a grandchild in a session of its own, orphaned, with no descriptor and an empty
// environment.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <string>
#include <string_view>

namespace {

[[noreturn]] void sleepOn(const char* seconds, bool bare)
{
    char name[] = "sleep";
    std::string duration = seconds;
    std::array<char*, 3> words{name, duration.data(), nullptr};
    std::array<char*, 1> noEnvironment{nullptr};
    if (bare) {
        for (int descriptor = 0; descriptor < 1024; ++descriptor) {
            ::close(descriptor);
        }
    }
    ::execve("/bin/sleep", words.data(), bare ? noEnvironment.data() : ::environ);
    ::_exit(2);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        return 2;
    }
    const std::string_view how = argv[1];
    std::array<int, 2> ready{};
    // Ready once the sleeper's exec has closed the pipe.
    if (::pipe(ready.data()) != 0 || ::fcntl(ready[1], F_SETFD, FD_CLOEXEC) != 0) {
        return 2;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        return 2;
    }
    if (child == 0) {
        if (how != "group" && ::setsid() < 0) {
            ::_exit(2);
        }
        if (how == "escape") {
            const pid_t grandchild = ::fork();
            if (grandchild != 0) {
                ::_exit(grandchild < 0 ? 2 : 0);
            }
        }
        sleepOn(argv[2], how == "escape");
    }
    ::close(ready[1]);
    char byte = 0;
    if (::read(ready[0], &byte, 1) < 0 || (how == "escape" && ::waitpid(child, nullptr, 0) < 0)) {
        return 2;
    }
    std::puts("ready");
    return 0;
}
