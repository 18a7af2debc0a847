// Descriptors, pipes, files and folders for the POSIX runner, and the system's errors in words.

#include "posix_files.h"

#include <dirent.h>
#include <fcntl.h>
#ifndef GAS_NO_NSS
#include <pwd.h>
#endif
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/syscall.h>
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace verifica::posix {
namespace {

// A single write may take only part of the data, so the loop advances past what was accepted and
// offers the rest. An interrupted call is repeated. A write of zero bytes ends the loop as a
// failure, since repeating it might never progress. On a negative result errno stays as write left
// it, for the caller's message; with size 0 nothing is written and the result is true.
bool writeAll(int descriptor, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(descriptor, data, size);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

}  // namespace

// NOLINTBEGIN(cppcoreguidelines-pro-type-vararg)
int openAt(int folder, const char* path, int flags, mode_t mode)
{
    return ::openat(folder, path, flags, mode);
}

// The file must already exist, as no O_CREAT is given. Unlike writeAll, a short or interrupted
// write is a failure and is not continued, because the rest would arrive as a separate write.
bool writeWhole(const char* path, std::string_view text) noexcept
{
    const int file = openAt(AT_FDCWD, path, O_WRONLY | O_CLOEXEC);
    if (file < 0) {
        return false;
    }
    const bool written =
        ::write(file, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(file);
    return written;
}

// The copy gets the lowest free number that is at least `lowest`, and is marked close-on-exec in
// the same call, so no fork can come between the two. The original keeps its own flag.
int duplicateAbove(int descriptor, int lowest)
{
    return ::fcntl(descriptor, F_DUPFD_CLOEXEC, lowest);
}

void closeOnExec(int descriptor)
{
    ::fcntl(descriptor, F_SETFD, FD_CLOEXEC);
}

// The current flags are read first so that the others, such as O_APPEND, survive. The flag belongs
// to the open file, so duplicates of the descriptor and processes that inherited it see it too.
void setNonBlocking(int descriptor)
{
    ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) | O_NONBLOCK);
}

bool closeRange(int first)
{
#if defined(__linux__) && defined(SYS_close_range)
    // ~0U as the last number takes in every descriptor from `first` up. A kernel without the call
    // makes it fail, which gives the same false as a build without it; openFilesToClose then
    // bounds the closing one by one.
    return ::syscall(SYS_close_range, static_cast<unsigned>(first), ~0U, 0U) == 0;
#else
    static_cast<void>(first);
    return false;
#endif
}
// NOLINTEND(cppcoreguidelines-pro-type-vararg)

#ifndef __linux__
std::mutex forkLock;
#endif

bool makePipe(Pipe& pipe)
{
    std::array<int, 2> fds{};
#ifdef __linux__
    if (::pipe2(fds.data(), O_CLOEXEC) != 0) {
        return false;
    }
#else
    const std::lock_guard<std::mutex> lock(forkLock);
    if (::pipe(fds.data()) != 0) {
        return false;
    }
    closeOnExec(fds[0]);
    closeOnExec(fds[1]);
#endif
    // `pipe` changes only on success; the assignments close any descriptors it held before.
    pipe.read = Descriptor(fds[0]);
    pipe.write = Descriptor(fds[1]);
    return true;
}

// Callers pass errno before another call can change it. An error without words of its own keeps
// its number: 5 gives "errore di sistema 5".
std::string reason(int error)
{
    switch (error) {
    case ENOENT:
        return "file non trovato";
    case EACCES:
    case EPERM:
        return "permesso negato";
    case ENOEXEC:
        return "formato non eseguibile";
    case ETXTBSY:
        return "file in uso";
    case ENOMEM:
        return "memoria insufficiente";
    case EAGAIN:
        return "troppi processi";
    case E2BIG:
        return "argomenti troppo lunghi";
    case EMFILE:
    case ENFILE:
        return "troppi file aperti";
    case ENOSPC:
        return "disco pieno";
    default:
        return "errore di sistema " + std::to_string(error);
    }
}

// NOLINTNEXTLINE(misc-no-recursion): a folder is removed after what it holds
bool removeTree(int parent, const char* name)
{
    // The link itself is examined, not its target, so a link to a folder goes to unlinkat below as
    // a plain entry. An entry that is already gone counts as removed, here and there.
    struct stat status {};
    if (::fstatat(parent, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT;
    }
    if (!S_ISDIR(status.st_mode)) {
        return ::unlinkat(parent, name, 0) == 0 || errno == ENOENT;
    }
    constexpr int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    Descriptor folder(openAt(parent, name, flags));
    // A folder without read permission cannot be opened to list it, so its owner's rights are
    // restored and the open is tried once more. The fchmod further down serves folders that open
    // well but lack the write or search permission needed to remove their entries.
    if (!folder.valid() && errno == EACCES && ::fchmodat(parent, name, S_IRWXU, 0) == 0) {
        folder = Descriptor(openAt(parent, name, flags));
    }
    if (!folder.valid()) {
        return false;
    }
    ::fchmod(folder.get(), S_IRWXU);
    // Names are gathered before anything is deleted, so the listing is not read while it changes,
    // and it is closed before the recursion. The listing takes over the descriptor it is given and
    // closes it, hence the duplicate: `folder` must stay open as the parent of the inner calls.
    std::vector<std::string> names;
    if (DIR* listing = ::fdopendir(duplicateAbove(folder.get(), 0))) {
        while (const dirent* entry = ::readdir(listing)) {
            const std::string_view entryName = static_cast<const char*>(entry->d_name);
            if (entryName != "." && entryName != "..") {
                names.emplace_back(entryName);
            }
        }
        ::closedir(listing);
    }
    bool removed = true;
    for (const std::string& inner : names) {
        // The call stands before `&& removed` so that one failure does not stop the removal of the
        // remaining entries.
        removed = removeTree(folder.get(), inner.c_str()) && removed;
    }
    folder.reset();
    return ::unlinkat(parent, name, AT_REMOVEDIR) == 0 && removed;
}

std::string baseName(const std::string& path)
{
    // "a/b/prog" gives "prog", and a name without a slash is returned whole. A path that ends in a
    // slash leaves nothing after it and gives "programma".
    const std::size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return name.empty() ? "programma" : name;
}

std::string copyProgram(const std::string& program, const std::string& copy,
                        const std::optional<Account>& account)
{
    const Descriptor source(openAt(AT_FDCWD, program.c_str(), O_RDONLY | O_CLOEXEC));
    if (!source.valid()) {
        if (errno == ENOENT || errno == ENOTDIR) {
            return "file non trovato: " + program;
        }
        return "file non leggibile: " + program + " (" + reason(errno) + ")";
    }
    // The checks use the open descriptor, so they concern the same file that is then copied. A
    // folder can be opened for reading too, and is turned away here.
    struct stat status {};
    if (::fstat(source.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return "non è un file: " + program;
    }
    if ((status.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) == 0) {
        return "non eseguibile: " + program;
    }
    // Close-on-exec: a child another thread forks now must not hold the copy open for writing.
    Descriptor target(openAt(AT_FDCWD, copy.c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRWXU));
    // O_EXCL makes an existing `copy` an error, so nothing is overwritten.
    if (!target.valid()) {
        return "copia non riuscita: " + copy + " (" + reason(errno) + ")";
    }
    std::vector<char> buffer(copyBuffer);
    for (;;) {
        const ssize_t size = ::read(source.get(), buffer.data(), buffer.size());
        if (size < 0 && errno == EINTR) {
            continue;
        }
        if (size < 0) {
            return "file non leggibile: " + program + " (" + reason(errno) + ")";
        }
        if (size == 0) {
            break;
        }
        if (!writeAll(target.get(), buffer.data(), static_cast<std::size_t>(size))) {
            return "copia non riuscita: " + copy + " (" + reason(errno) + ")";
        }
    }
    if (account && ::fchown(target.get(), account->uid, account->gid) != 0) {
        return "copia non riuscita: " + copy + " (" + reason(errno) + ")";
    }
    // The final mode lets the owner read and run the copy but not write it, whatever the umask
    // left at creation.
    if (::fchmod(target.get(), S_IRUSR | S_IXUSR) != 0) {
        return "copia non riuscita: " + copy + " (" + reason(errno) + ")";
    }
    // Closed by hand because a late write error can show up only here, and Descriptor's own reset
    // drops the result. forget() then keeps the destructor from closing a number that may already
    // belong to another file. The copy must be closed before it is run: a file open for writing
    // gives ETXTBSY.
    const int closed = ::close(target.get());
    target.forget();
    if (closed != 0) {
        return "copia non riuscita: " + copy + " (" + reason(errno) + ")";
    }
    return {};
}

std::string defaultPath()
{
    return "/usr/local/bin:/usr/bin:/bin";
}

std::string findProgram(const std::string& name, const std::string& programsPath)
{
    if (name.find('/') != std::string::npos) {
        return name;
    }
    const char* const callers = std::getenv("PATH");
    // The caller's folders come first, so they win over `programsPath` when both hold the name.
    std::string path = callers != nullptr ? std::string(callers) + ":" : "";
    path += programsPath;
    std::size_t begin = 0;
    // An empty entry means the current folder: in "/a::/b" the second search starts at 3, finds
    // the colon at 3 and takes ".". The `<=` lets a trailing colon count as such an entry too.
    // After the last entry `end` is the length, so `begin` passes it and the loop stops.
    while (begin <= path.size()) {
        const std::size_t end = std::min(path.find(':', begin), path.size());
        const std::string folder = end == begin ? "." : path.substr(begin, end - begin);
        std::string candidate = folder;
        candidate += "/";
        candidate += name;
        struct stat status {};
        // Folders usually carry execute permission as well, so access alone would accept one with
        // the right name.
        if (::stat(candidate.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        begin = end + 1;
    }
    return {};
}

int openFilesToClose()
{
    rlimit files{};
    // The limit can be huge or infinite; the cap keeps the result within an int and the closing
    // loop short. A limit of 1024 stays 1024, one of 1048576 becomes 65536.
    constexpr rlim_t mostToClose = 1U << 16;
    return static_cast<int>(::getrlimit(RLIMIT_NOFILE, &files) == 0
                                ? std::min(files.rlim_cur, mostToClose)
                                : mostToClose);
}

#ifdef GAS_NO_NSS

namespace {

constexpr uid_t nobodyId = 65534;  // nobody and nogroup, where the system does not name them

// The first entry of /etc/passwd that `matches` (name, uid); its lines are
// name:password:uid:gid:comment:home:shell.
template <typename Matches>
std::optional<AccountEntry> passwdEntry(const Matches& matches)
{
    std::ifstream file("/etc/passwd");
    for (std::string text; std::getline(file, text);) {
        const std::string_view line = text;
        std::array<std::string_view, 4> fields{};
        std::size_t from = 0;
        bool complete = true;
        for (std::string_view& field : fields) {
            // Each of the four fields must be followed by a colon, so a line cut short after its
            // gid is skipped.
            const std::size_t colon = line.find(':', from);
            if (colon == std::string_view::npos) {
                complete = false;
                break;
            }
            field = line.substr(from, colon - from);
            from = colon + 1;
        }
        const auto number = [](std::string_view digits, auto& value) {
            const auto [stop, error] =
                std::from_chars(digits.data(), digits.data() + digits.size(), value);
            // The whole field must be digits that fit the type: "12a" stops early and is refused,
            // as is an empty field.
            return !digits.empty() && error == std::errc() && stop == digits.data() + digits.size();
        };
        AccountEntry entry{std::string(fields[0]), 0, 0};
        if (complete && number(fields[2], entry.uid) && number(fields[3], entry.gid) &&
            matches(entry)) {
            return entry;
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<AccountEntry> accountNamed(const std::string& name)
{
    std::optional<AccountEntry> entry =
        passwdEntry([&](const AccountEntry& candidate) { return candidate.name == name; });
    // Only this name has a fallback; any other absent name gives no entry.
    if (!entry && name == "nobody") {
        entry = AccountEntry{name, nobodyId, nobodyId};
    }
    return entry;
}

std::string userName(uid_t uid)
{
    const std::optional<AccountEntry> entry =
        passwdEntry([&](const AccountEntry& candidate) { return candidate.uid == uid; });
    return entry ? entry->name : std::to_string(uid);
}

#else

namespace {

std::vector<char> passwdBuffer()
{
    // sysconf gives -1 when the system suggests no size.
    const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    constexpr std::size_t fallback = 16384;
    return std::vector<char>(suggested > 0 ? static_cast<std::size_t>(suggested) : fallback);
}

}  // namespace

std::optional<AccountEntry> accountNamed(const std::string& name)
{
    std::vector<char> buffer = passwdBuffer();
    passwd entry{};
    passwd* found = nullptr;
    int code = 0;
    // ERANGE means the entry did not fit, so the buffer doubles until it does. An absent name is
    // not an error code: it returns 0 with `found` null.
    while ((code = ::getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found)) ==
           ERANGE) {
        buffer.resize(buffer.size() * 2);
    }
    if (code != 0 || found == nullptr) {
        return std::nullopt;
    }
    return AccountEntry{name, found->pw_uid, found->pw_gid};
}

std::string userName(uid_t uid)
{
    std::vector<char> buffer = passwdBuffer();
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
        return std::to_string(uid);
    }
    // The name points into `buffer`, and is copied into the returned string before that is freed.
    return found->pw_name;
}

#endif

void makeFolders(const std::string& path, mode_t mode)
{
    // The search starts at 1 so that a leading slash does not yield an empty path. "/a/b/c" makes
    // "/a", "/a/b", then the whole path when no slash is left. Failures are passed over, since a
    // folder that exists already also makes mkdir fail.
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        ::mkdir(path.substr(0, slash).c_str(), mode);
        if (slash == std::string::npos) {
            return;
        }
    }
}

}  // namespace verifica::posix
