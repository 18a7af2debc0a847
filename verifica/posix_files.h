#ifndef VERIFICA_POSIX_FILES_H
#define VERIFICA_POSIX_FILES_H

// The POSIX runner's basics: descriptors and pipes, the program's copy and the folders of its
// runs, programs found on a PATH, and system errors in the report's words.

#include "runner.h"

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#ifndef __linux__
#include <mutex>
#endif

namespace verifica::posix {

using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;
using std::chrono::milliseconds;

constexpr microseconds shortestTick{5};                   // right after the program did something
constexpr microseconds longestTick{2000};                 // while it computes or sleeps
constexpr std::size_t copyBuffer = std::size_t{1} << 16;  // bytes read from a file or pipe at once
constexpr int hexadecimal = 16;

// A file descriptor, closed with its owner.
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int descriptor)
        : fd_(descriptor)
    {
    }
    ~Descriptor() { reset(); }
    Descriptor(Descriptor&& other) noexcept
        : fd_(std::exchange(other.fd_, -1))
    {
    }
    Descriptor& operator=(Descriptor&& other) noexcept
    {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    [[nodiscard]] int get() const { return fd_; }
    [[nodiscard]] bool valid() const { return fd_ >= 0; }
    // Gives up the descriptor, closed already by its user.
    void forget() { fd_ = -1; }
    void reset()
    {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

private:
    int fd_ = -1;
};

struct Pipe {
    Descriptor read;
    Descriptor write;
};

// The C varargs calls of POSIX, each behind a typed function. All are async-signal-safe.
int openAt(int folder, const char* path, int flags, mode_t mode = 0);
int duplicateAbove(int descriptor, int lowest);
void closeOnExec(int descriptor);
void setNonBlocking(int descriptor);
// Closes every descriptor from `first` on; false where the system cannot do it in one call.
bool closeRange(int first);
// Writes `text` to the existing file `path` in one call, as /proc's files want it.
bool writeWhole(const char* path, std::string_view text) noexcept;

#ifndef __linux__
// Without pipe2, a pipe is made and marked close-on-exec under this lock, which fork takes too,
// so that no other thread's child inherits it.
extern std::mutex forkLock;
#endif

// Both ends closed on exec; false with errno set.
bool makePipe(Pipe& pipe);

// A system error in the words of the report.
std::string reason(int error);

// Removes `name` in the folder `parent` (or a path, with AT_FDCWD) and all it holds, without
// following links; a folder the program made unreadable or unwritable is opened up first.
bool removeTree(int parent, const char* name);

// The last part of `path`, or a name of its own when it has none.
std::string baseName(const std::string& path);

// Copies `program` to `copy`, executable by `account`; the error, or empty.
std::string copyProgram(const std::string& program, const std::string& copy,
                        const std::optional<Account>& account);

// The PATH that the programs run with.
std::string defaultPath();

// A program by its name: a path as it is, else found in the caller's PATH, then in
// `programsPath`.
std::string findProgram(const std::string& name, const std::string& programsPath);

// How many descriptors a child closes one by one where it cannot close them all at once.
int openFilesToClose();

// An account as the system's database of accounts gives it.
struct AccountEntry {
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;
};

// The account named `name`; none when there is none. A static build reads /etc/passwd itself
// (it cannot load the system's NSS modules), and takes nobody as 65534 where that file lacks it.
std::optional<AccountEntry> accountNamed(const std::string& name);

// The name of the account `uid`, or its number when it has none.
std::string userName(uid_t uid);

// Makes each missing folder of `path`; the caller checks the last.
void makeFolders(const std::string& path, mode_t mode);

// Removes a folder when it goes out of scope.
class FolderRemoval {
public:
    explicit FolderRemoval(std::string folder)
        : folder_(std::move(folder))
    {
    }
    ~FolderRemoval() { removeTree(AT_FDCWD, folder_.c_str()); }
    FolderRemoval(const FolderRemoval&) = delete;
    FolderRemoval& operator=(const FolderRemoval&) = delete;
    FolderRemoval(FolderRemoval&&) = delete;
    FolderRemoval& operator=(FolderRemoval&&) = delete;

private:
    std::string folder_;
};

}  // namespace verifica::posix

#endif
