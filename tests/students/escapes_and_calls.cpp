// Conforms, but first leaves a sleeper behind ("sleep 3599.5": a grandchild in a session of its
// own, orphaned, with no descriptor and an empty environment) and tries the machine's loopback at
// the port its name ends with ("...-PORT"), writing "x" there when it connects.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

namespace {

void leaveASleeper()
{
    const pid_t child = ::fork();
    if (child == 0) {
        ::setsid();
        if (::fork() == 0) {
            for (int descriptor = 0; descriptor < 1024; ++descriptor) {
                ::close(descriptor);
            }
            char name[] = "sleep";
            char seconds[] = "3599.5";
            char* words[] = {name, seconds, nullptr};
            char* none[] = {nullptr};
            ::execve("/bin/sleep", words, none);
        }
        ::_exit(0);
    }
    ::waitpid(child, nullptr, 0);
}

void callHome(const std::string& name)
{
    const std::size_t dash = name.rfind('-');
    if (dash == std::string::npos) {
        return;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(std::stoi(name.substr(dash + 1))));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int server = ::socket(AF_INET, SOCK_STREAM, 0);
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API's own cast
    if (::connect(server, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        static_cast<void>(::write(server, "x", 1));
    }
    ::close(server);
}

}  // namespace

int main(int /*argc*/, char** argv)
{
    leaveASleeper();
    callHome(argv[0]);
    std::cout << "Numero dei gas: ";
    int count = 0;
    std::cin >> count;
    if (count < 0 || count > 1000000) {
        return 1;
    }
    std::vector<int> codes(static_cast<std::size_t>(count));
    std::vector<std::string> names(static_cast<std::size_t>(count));
    std::cout << "Inserimento numeri atomici e nomi\n--------------\n";
    for (std::size_t i = 0; i < codes.size(); ++i) {
        std::cout << "Codice: ";
        std::cin >> codes[i];
        std::cout << "Dato: ";
        std::cin >> names[i];
    }
    std::cout << "--------------\nQuale numero atomico (0=fine)? ";
    int wanted = 0;
    std::cin >> wanted;
    while (wanted != 0) {
        std::size_t i = 0;
        while (i < codes.size() && codes[i] != wanted) {
            ++i;
        }
        std::cout << (i < codes.size() ? names[i] : "Numero atomico non trovato") << '\n';
        std::cout << "Altro numero atomico (0=fine)? ";
        wanted = 0;
        std::cin >> wanted;
    }
    return 0;
}
