// Prints the user it runs as, its working folder and its environment, and leaves files behind in
// that folder: one inside a subfolder that it makes unreadable and unwritable.

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <iostream>

extern char** environ;  // NOLINT(readability-redundant-declaration): POSIX has no header for it

int main()
{
    std::ofstream("made.txt") << "left behind\n";
    if (::mkdir("locked", 0700) != 0) {
        return 2;
    }
    std::ofstream("locked/inner.txt") << "locked in\n";
    if (::chmod("locked", 0) != 0) {
        return 2;
    }
    std::array<char, 4096> folder{};
    if (::getcwd(folder.data(), folder.size()) == nullptr) {
        return 2;
    }
    std::cout << "uid=" << ::getuid() << "\ncwd=" << folder.data() << "\n";
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::cout << "env=" << *entry << "\n";
    }
    return std::cout.good() ? 0 : 2;
}
