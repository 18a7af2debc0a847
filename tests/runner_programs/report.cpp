// Prints the user it runs as, its working folder and its environment, and leaves files behind in
// that folder: one inside a subfolder that it makes unreadable and unwritable.

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>

extern char** environ;  // NOLINT: POSIX declares it nowhere else

int main()
{
    std::FILE* const made = std::fopen("made.txt", "w");
    if (made == nullptr || std::fputs("left behind\n", made) < 0 || std::fclose(made) != 0) {
        return 2;
    }
    std::FILE* const inner =
        ::mkdir("locked", 0700) == 0 ? std::fopen("locked/inner.txt", "w") : nullptr;
    if (inner == nullptr || std::fclose(inner) != 0 || ::chmod("locked", 0) != 0) {
        return 2;
    }
    std::array<char, 4096> folder{};
    if (::getcwd(folder.data(), folder.size()) == nullptr) {
        return 2;
    }
    std::printf("uid=%d\ncwd=%s\n", static_cast<int>(::getuid()), folder.data());
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::printf("env=%s\n", *entry);
    }
    return 0;
}
