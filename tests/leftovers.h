#ifndef TESTS_LEFTOVERS_H
#define TESTS_LEFTOVERS_H

// What a run of an untrusted program may leave or reach, as the tests look for it: processes
// sleeping as "sleep SECONDS" (a number of the test's own), and a server on the loopback.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <filesystem>
#include <string>

namespace leftovers {

// A process's command line, or nothing once it has ended: read as the system call reads it, for
// a stream throws when the process ends between its opening and its reading.
inline std::string commandLineOf(const std::filesystem::path& process)
{
    std::string line;
    const int file = ::open((process / "cmdline").c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) {
        return line;
    }
    std::array<char, 4096> buffer{};
    for (ssize_t got = 0; (got = ::read(file, buffer.data(), buffer.size())) > 0;) {
        line.append(buffer.data(), static_cast<std::size_t>(got));
    }
    ::close(file);
    return line;
}

// The processes that run /bin/sleep for `seconds`, by their command lines (Linux's /proc).
inline int sleepersOf(const std::string& seconds)
{
    const std::string wanted = std::string("sleep") + '\0' + seconds + '\0';
    int found = 0;
    std::error_code error;
    for (const auto& process : std::filesystem::directory_iterator("/proc", error)) {
        found += commandLineOf(process.path()) == wanted ? 1 : 0;
    }
    return found;
}

// A server listening on 127.0.0.1 at a port of the system's choice, that accepts nobody.
class LoopbackServer {
public:
    LoopbackServer()
        : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0))
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API's own cast
        auto* const any = reinterpret_cast<sockaddr*>(&address);
        if (::bind(socket_, any, sizeof address) == 0 && ::listen(socket_, 4) == 0 &&
            ::getsockname(socket_, any, &size) == 0) {
            port_ = ntohs(address.sin_port);
        }
    }
    ~LoopbackServer() { ::close(socket_); }
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;
    LoopbackServer(LoopbackServer&&) = delete;
    LoopbackServer& operator=(LoopbackServer&&) = delete;

    // 0 when it could not listen.
    [[nodiscard]] int port() const { return port_; }
    // Whether a connection waits to be accepted.
    [[nodiscard]] bool knocked() const { return ::accept(socket_, nullptr, nullptr) >= 0; }

private:
    int socket_;
    int port_ = 0;
};

}  // namespace leftovers

#endif
