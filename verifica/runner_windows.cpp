// The runner on Windows: CreateProcess with pipes, and a job object that holds the program's
// whole process tree, caps its memory and its processes, and ends it all at once. Windows does
// not show when a program waits for its input, so all of it is written at once.

#include "runner.h"

#include "windows_loader.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <io.h>
#include <shellapi.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwctype>
#include <functional>
#include <limits>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>

namespace verifica {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr DWORD pipeBuffer = DWORD{1} << 16;
constexpr std::size_t copyBuffer = std::size_t{1} << 16;  // bytes read from a pipe at once
constexpr DWORD drainPatience = 2000;   // ms for the pipes to reach their end once all is ended
constexpr DWORD cancelPause = 10;       // ms between two cancels of a blocked read or write
constexpr DWORD endPatience = 5000;     // ms for the ended processes to be gone
constexpr DWORD removalAttempts = 100;  // a file is held a little while after its process ends
constexpr DWORD removalPause = 20;      // ms
constexpr UINT killedStatus = 1;        // the exit status TerminateJobObject gives
constexpr DWORD abortStatus = 3;        // the C runtime's abort() on Windows
constexpr DWORD statusKindMask = 0xF0000000;
constexpr DWORD errorStatus = 0xC0000000;  // an NTSTATUS of severity error: an exception

// A handle of the system, closed with its owner.
class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE handle)
        : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle)
    {
    }
    ~Handle() { reset(); }
    Handle(Handle&& other) noexcept
        : handle_(std::exchange(other.handle_, nullptr))
    {
    }
    Handle& operator=(Handle&& other) noexcept
    {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    [[nodiscard]] HANDLE get() const { return handle_; }
    [[nodiscard]] bool valid() const { return handle_ != nullptr; }
    void reset()
    {
        if (handle_ != nullptr) {
            ::CloseHandle(handle_);
            handle_ = nullptr;
        }
    }

private:
    HANDLE handle_ = nullptr;
};

// Paths and arguments are UTF-8 text (argumentsOf), and the system's names wide.
std::wstring wide(std::string_view text)
{
    if (text.empty()) {
        return {};
    }
    const int size =
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring converted(static_cast<std::size_t>(std::max(size, 0)), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), converted.data(),
                          size);
    return converted;
}

std::string narrow(std::wstring_view text)
{
    if (text.empty()) {
        return {};
    }
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                           nullptr, 0, nullptr, nullptr);
    std::string converted(static_cast<std::size_t>(std::max(size, 0)), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), converted.data(),
                          size, nullptr, nullptr);
    return converted;
}

// A system error in the words of the report.
std::string reason(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return "file non trovato";
    case ERROR_ACCESS_DENIED:
        return "permesso negato";
    case ERROR_BAD_EXE_FORMAT:
    case ERROR_EXE_MACHINE_TYPE_MISMATCH:
        return "formato non eseguibile";
    case ERROR_SHARING_VIOLATION:
        return "file in uso";
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return "memoria insufficiente";
    case ERROR_TOO_MANY_OPEN_FILES:
        return "troppi file aperti";
    case ERROR_DISK_FULL:
        return "disco pieno";
    case ERROR_FILENAME_EXCED_RANGE:
        return "percorso troppo lungo";
    default:
        return "errore di sistema " + std::to_string(error);
    }
}

std::string lastReason()
{
    return reason(::GetLastError());
}

// Removes `path` and all it holds; a read-only file is made writable first, and a link to a
// folder is removed without following it.
// NOLINTNEXTLINE(misc-no-recursion): a folder is removed after what it holds
bool removeOnce(const std::wstring& path)
{
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = ::GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    }
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        ::SetFileAttributesW(path.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return ::DeleteFileW(path.c_str()) != 0;
    }
    bool removed = true;
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        WIN32_FIND_DATAW entry{};
        HANDLE listing = ::FindFirstFileW((path + L"\\*").c_str(), &entry);
        if (listing != INVALID_HANDLE_VALUE) {
            do {
                const std::wstring_view name = static_cast<const wchar_t*>(entry.cFileName);
                if (name != L"." && name != L"..") {
                    removed = removeOnce(path + L"\\" + std::wstring(name)) && removed;
                }
            } while (::FindNextFileW(listing, &entry) != 0);
            ::FindClose(listing);
        }
    }
    return ::RemoveDirectoryW(path.c_str()) != 0 && removed;
}

// What a program's ended processes held open is let go of shortly after: tries again meanwhile.
bool removeTree(const std::wstring& path)
{
    for (DWORD attempt = 1;; ++attempt) {
        if (removeOnce(path)) {
            return true;
        }
        if (attempt == removalAttempts) {
            return false;
        }
        ::Sleep(removalPause);
    }
}

std::wstring baseName(const std::wstring& path)
{
    const std::size_t separator = path.find_last_of(L"\\/:");
    std::wstring name = separator == std::wstring::npos ? path : path.substr(separator + 1);
    return name.empty() ? L"programma.exe" : name;
}

// A word of a command line, quoted as the C runtime's parser reads it back.
std::wstring quoted(const std::wstring& word)
{
    if (!word.empty() && word.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        return word;
    }
    std::wstring text = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t character : word) {
        if (character == L'\\') {
            ++backslashes;
            continue;
        }
        text.append(character == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        text += character;
    }
    text.append(backslashes * 2, L'\\');
    text += L'"';
    return text;
}

// A program by its name: a path as it is, a bare name found as the system finds programs.
std::wstring findProgram(const std::wstring& name)
{
    if (name.find_first_of(L"\\/:") != std::wstring::npos) {
        return name;
    }
    std::wstring found(MAX_PATH, L'\0');
    for (;;) {
        const DWORD size = ::SearchPathW(nullptr, name.c_str(), L".exe",
                                         static_cast<DWORD>(found.size()), found.data(), nullptr);
        if (size == 0) {
            return {};
        }
        if (size < found.size()) {
            found.resize(size);
            return found;
        }
        found.resize(size);
    }
}

wint_t upper(wchar_t character)
{
    return std::towupper(static_cast<wint_t>(character));
}

// Whether the environment entry ("NAME=value") is the variable `name`, whose case Windows
// ignores.
bool sameName(std::wstring_view entry, std::wstring_view name)
{
    return entry.size() > name.size() && entry[name.size()] == L'=' &&
           std::equal(name.begin(), name.end(), entry.begin(),
                      [](wchar_t left, wchar_t right) { return upper(left) == upper(right); });
}

// The caller's environment, with the temporary folders moved into the working folder; a block
// of entries, each ended by a null, sorted as Windows keeps them.
std::wstring environmentFor(const std::wstring& folder)
{
    std::vector<std::wstring> entries;
    if (wchar_t* const block = ::GetEnvironmentStringsW()) {
        for (const wchar_t* entry = block; *entry != L'\0';) {
            const std::wstring_view text = entry;
            if (!sameName(text, L"TEMP") && !sameName(text, L"TMP")) {
                entries.emplace_back(text);
            }
            entry += text.size() + 1;
        }
        ::FreeEnvironmentStringsW(block);
    }
    entries.push_back(L"TEMP=" + folder);
    entries.push_back(L"TMP=" + folder);
    std::sort(entries.begin(), entries.end(),
              [](const std::wstring& left, const std::wstring& right) {
                  return std::lexicographical_compare(
                      left.begin(), left.end(), right.begin(), right.end(),
                      [](wchar_t one, wchar_t other) { return upper(one) < upper(other); });
              });
    std::wstring block;
    for (const std::wstring& entry : entries) {
        block += entry;
        block += L'\0';
    }
    block += L'\0';
    return block;
}

// Work on a thread of its own, which ends with its work; a read or write it is blocked in can
// be cancelled, and the work is told to stop.
class Worker {
public:
    using Work = std::function<void(const std::atomic<bool>& stopped)>;
    explicit Worker(Work work)
        : work_(std::move(work)),
          thread_(::CreateThread(nullptr, 0, &Worker::start, this, 0, nullptr))
    {
    }
    ~Worker() { finish(INFINITE); }
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;
    Worker(Worker&&) = delete;
    Worker& operator=(Worker&&) = delete;

    [[nodiscard]] bool started() const { return thread_.valid(); }

    // Waits for the work to end; after `patience` ms, cancels its I/O until it ends.
    void finish(DWORD patience)
    {
        if (!thread_.valid()) {
            return;
        }
        if (::WaitForSingleObject(thread_.get(), patience) == WAIT_TIMEOUT) {
            stopped_ = true;
            do {
                ::CancelSynchronousIo(thread_.get());
            } while (::WaitForSingleObject(thread_.get(), cancelPause) == WAIT_TIMEOUT);
        }
        thread_.reset();
    }

private:
    static DWORD WINAPI start(void* self)
    {
        auto* const worker = static_cast<Worker*>(self);
        worker->work_(worker->stopped_);
        return 0;
    }

    Work work_;
    std::atomic<bool> stopped_{false};
    Handle thread_;  // last: the thread starts once the rest is in place
};

// Reads a stream of the program to its end, keeping at most `cap` bytes; `capped` is set when
// it had more.
void readStream(HANDLE pipe, std::string& text, std::size_t cap, HANDLE capped,
                const std::atomic<bool>& stopped)
{
    std::vector<char> buffer(copyBuffer);
    while (!stopped) {
        DWORD size = 0;
        if (::ReadFile(pipe, buffer.data(), static_cast<DWORD>(buffer.size()), &size, nullptr) ==
            0) {
            return;  // the end: every writer has closed it, or the read was cancelled
        }
        const std::size_t taken = std::min<std::size_t>(cap - text.size(), size);
        text.append(buffer.data(), taken);
        if (taken < size) {
            ::SetEvent(capped);
            return;
        }
    }
}

// The time the process has run, in 100 ns; 0 when it cannot be told.
std::uint64_t ranFor(HANDLE process)
{
    FILETIME created{};
    FILETIME exited{};
    FILETIME kernel{};
    FILETIME user{};
    if (::GetProcessTimes(process, &created, &exited, &kernel, &user) == 0) {
        return 0;
    }
    constexpr unsigned lowBits = 32;  // a FILETIME's low half
    const auto ticks = [](const FILETIME& time) {
        return (std::uint64_t{time.dwHighDateTime} << lowBits) | time.dwLowDateTime;
    };
    return ticks(kernel) + ticks(user);
}

// Once its input is all read, whether the process waits for more: it is running, has read all
// that the pipe held, and has not run for a while. It then gets a line end, and the end of input.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the process, then the pipe it reads
bool waitsAtEnd(HANDLE process, HANDLE pipe, const std::atomic<bool>& stopped)
{
    constexpr DWORD look = 10;  // ms between looks
    constexpr int quietLooks = 3;
    std::uint64_t before = ranFor(process);
    int quiet = 0;
    while (!stopped && ::WaitForSingleObject(process, look) == WAIT_TIMEOUT) {
        DWORD queued = 0;
        const std::uint64_t now = ranFor(process);
        const bool idle = ::PeekNamedPipe(pipe, nullptr, 0, nullptr, &queued, nullptr) != 0 &&
                          queued == 0 && now != 0 && now == before;
        quiet = idle ? quiet + 1 : 0;
        before = now;
        if (quiet == quietLooks) {
            return true;
        }
    }
    return false;
}

// Writes all of the input, then closes the pipe: the program reads the end of its input. With
// `reader` (the process) and `ours` (our own handle of the pipe's read end), a program that waits
// once more when it has read it all is given a line end first, and `waited` is set.
void writeInput(Handle& pipe, const std::string& input, const std::atomic<bool>& stopped,
                HANDLE reader = nullptr, HANDLE ours = nullptr, std::atomic<bool>* waited = nullptr)
{
    std::size_t written = 0;
    while (written < input.size() && !stopped) {
        const auto chunk = static_cast<DWORD>(
            std::min<std::size_t>(input.size() - written, std::numeric_limits<DWORD>::max()));
        DWORD size = 0;
        if (::WriteFile(pipe.get(), input.data() + written, chunk, &size, nullptr) == 0) {
            break;  // the program reads no more
        }
        written += size;
    }
    if (waited != nullptr && written == input.size() && waitsAtEnd(reader, ours, stopped)) {
        DWORD size = 0;
        *waited = ::WriteFile(pipe.get(), "\n", 1, &size, nullptr) != 0 && size == 1;
    }
    pipe.reset();
}

struct Pipe {
    Handle read;
    Handle write;
};

bool makePipe(Pipe& pipe)
{
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    if (::CreatePipe(&read, &write, nullptr, pipeBuffer) == 0) {
        return false;
    }
    pipe.read = Handle(read);
    pipe.write = Handle(write);
    return true;
}

// The list of handles a child inherits, and nothing else of this process's.
class InheritedHandles {
public:
    explicit InheritedHandles(std::vector<HANDLE> handles)
        : handles_(std::move(handles))
    {
        SIZE_T size = 0;
        ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        storage_.resize(size);
        auto* const list =
            static_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(static_cast<void*>(storage_.data()));
        if (size == 0 || ::InitializeProcThreadAttributeList(list, 1, 0, &size) == 0) {
            return;
        }
        list_ = list;
        if (::UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                        handles_.data(), handles_.size() * sizeof(HANDLE), nullptr,
                                        nullptr) == 0) {
            ::DeleteProcThreadAttributeList(list_);
            list_ = nullptr;
        }
    }
    ~InheritedHandles()
    {
        if (list_ != nullptr) {
            ::DeleteProcThreadAttributeList(list_);
        }
    }
    InheritedHandles(const InheritedHandles&) = delete;
    InheritedHandles& operator=(const InheritedHandles&) = delete;
    InheritedHandles(InheritedHandles&&) = delete;
    InheritedHandles& operator=(InheritedHandles&&) = delete;

    // Null where the system has no such list: the lock around CreateProcess then suffices.
    [[nodiscard]] LPPROC_THREAD_ATTRIBUTE_LIST list() const { return list_; }

private:
    std::vector<HANDLE> handles_;
    std::vector<char> storage_;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

// Handles are made inheritable, and a child started, under this lock: no other thread's child
// inherits them.
std::mutex& startLock()
{
    static std::mutex lock;
    return lock;
}

// A number for each folder of the process, for its name.
unsigned long nextNumber()
{
    static std::atomic<unsigned long> numbers{0};
    return ++numbers;
}

// The job's limits: the whole tree ends when the job does, with the processes and memory capped,
// and an unhandled exception ends its process at once (no dialogue box, no debugger).
bool limitJob(HANDLE job, const Limits& limits)
{
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION information{};
    DWORD& flags = information.BasicLimitInformation.LimitFlags;
    flags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
    if (limits.processes > 0) {
        flags |= JOB_OBJECT_LIMIT_ACTIVE_PROCESS;
        information.BasicLimitInformation.ActiveProcessLimit = static_cast<DWORD>(limits.processes);
    }
    if (limits.memory != 0) {
        flags |= JOB_OBJECT_LIMIT_JOB_MEMORY;
        information.JobMemoryLimit = static_cast<SIZE_T>(
            std::min<std::uint64_t>(limits.memory, std::numeric_limits<SIZE_T>::max()));
    }
    return ::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &information,
                                     sizeof information) != 0;
}

// Waits until none of the job's processes is left, or the patience is out.
void awaitEmptyJob(HANDLE job)
{
    const Clock::time_point giveUp = Clock::now() + milliseconds(endPatience);
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
    while (::QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &accounting,
                                       sizeof accounting, nullptr) != 0 &&
           accounting.ActiveProcesses > 0 && Clock::now() < giveUp) {
        ::Sleep(1);
    }
}

// How the program ended, from its exit code: an exception's code, or abort's status, is a crash.
void recordEnd(DWORD code, Result& result)
{
    if ((code & statusKindMask) == errorStatus || code == abortStatus) {
        // Windows' own names: abort() by its status, any other crash by its exception's code.
        result.ending = Ending::signalled;
        result.exception = code == abortStatus ? exceptionCode::abortExit : code;
    } else {
        result.ending = Ending::exited;
        result.status = static_cast<int>(code);
    }
}

// The DLLs beside `program` (its own folder is the first place Windows looks for them), copied
// into `folder` beside its copy; why not, when one cannot be.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): from the program, into the folder
std::string copyLibraries(const std::wstring& program, const std::wstring& folder)
{
    const std::size_t separator = program.find_last_of(L"\\/:");
    const std::wstring from =
        separator == std::wstring::npos ? std::wstring() : program.substr(0, separator + 1);
    WIN32_FIND_DATAW entry{};
    HANDLE listing = ::FindFirstFileW((from + L"*.dll").c_str(), &entry);
    if (listing == INVALID_HANDLE_VALUE) {
        return {};
    }
    std::string error;
    do {
        const std::wstring name = static_cast<const wchar_t*>(entry.cFileName);
        if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
            ::CopyFileW((from + name).c_str(), (folder + L"\\" + name).c_str(), TRUE) == 0) {
            error = "copia non riuscita: " + narrow(from + name) + " (" + lastReason() + ")";
        }
    } while (error.empty() && ::FindNextFileW(listing, &entry) != 0);
    ::FindClose(listing);
    return error;
}

// The bytes of a file, or none when it cannot be read.
std::string contentsOf(const std::wstring& path)
{
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return {};
    }
    std::string bytes;
    constexpr std::size_t chunkSize = std::size_t{1} << 16U;
    std::array<char, chunkSize> chunk{};
    DWORD got = 0;
    while (::ReadFile(file, chunk.data(), static_cast<DWORD>(chunk.size()), &got, nullptr) != 0 &&
           got > 0) {
        bytes.append(chunk.data(), got);
    }
    ::CloseHandle(file);
    return bytes;
}

// Whether Windows itself has the DLL `name` (an API set, or a DLL in its system folder).
bool systemHas(const std::string& name)
{
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](char letter) {
        return letter >= 'A' && letter <= 'Z' ? static_cast<char>(letter - 'A' + 'a') : letter;
    });
    if (lower.rfind("api-ms-", 0) == 0 || lower.rfind("ext-ms-", 0) == 0) {
        return true;
    }
    const HMODULE module = ::LoadLibraryExW(
        wide(name).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) {
        return false;
    }
    ::FreeLibrary(module);
    return true;
}

// The DLLs that `program` needs, itself or through a DLL beside it, that are neither beside it
// nor Windows' own: what its loader did not find.
std::vector<std::string> dllsMissingFor(const std::wstring& program)
{
    const std::size_t separator = program.find_last_of(L"\\/:");
    const std::wstring folder =
        separator == std::wstring::npos ? std::wstring() : program.substr(0, separator + 1);
    std::vector<std::string> missing;
    std::vector<std::wstring> seen;  // as the file system compares them: without case
    std::vector<std::wstring> pending{program};
    while (!pending.empty()) {
        const std::wstring image = pending.back();
        pending.pop_back();
        for (const std::string& name : importedDlls(contentsOf(image))) {
            const std::wstring beside = folder + wide(name);
            const auto same = [&](const std::wstring& other) {
                return ::CompareStringOrdinal(other.c_str(), -1, beside.c_str(), -1, TRUE) ==
                       CSTR_EQUAL;
            };
            if (std::any_of(seen.begin(), seen.end(), same)) {
                continue;
            }
            seen.push_back(beside);
            if (::GetFileAttributesW(beside.c_str()) != INVALID_FILE_ATTRIBUTES) {
                pending.push_back(beside);
            } else if (!systemHas(name)) {
                missing.push_back(name);
            }
        }
    }
    return missing;
}

// Removes a folder when it goes out of scope.
class FolderRemoval {
public:
    explicit FolderRemoval(std::wstring folder)
        : folder_(std::move(folder))
    {
    }
    ~FolderRemoval() { removeTree(folder_); }
    FolderRemoval(const FolderRemoval&) = delete;
    FolderRemoval& operator=(const FolderRemoval&) = delete;
    FolderRemoval(FolderRemoval&&) = delete;
    FolderRemoval& operator=(FolderRemoval&&) = delete;

private:
    std::wstring folder_;
};

class WindowsSandbox final : public Sandbox {
public:
    WindowsSandbox(std::wstring folder, std::wstring copy)
        : folder_(std::move(folder)),
          copy_(std::move(copy))
    {
    }
    ~WindowsSandbox() override { removeTree(folder_); }
    WindowsSandbox(const WindowsSandbox&) = delete;
    WindowsSandbox& operator=(const WindowsSandbox&) = delete;
    WindowsSandbox(WindowsSandbox&&) = delete;
    WindowsSandbox& operator=(WindowsSandbox&&) = delete;

    Result run(const Request& request) override;

private:
    std::wstring folder_;
    std::wstring copy_;
};

// The loader's refusal, before the program's own code ran, as the DLLs it lacks: wine's loader
// names them; else they are found the loader's way, from the import tables.
void notStartedForDlls(const std::wstring& program, Result& result)
{
    result.ending = Ending::notStarted;
    result.exception = 0;
    std::vector<std::string> names = missingDlls(result.err);
    if (names.empty()) {
        names = dllsMissingFor(program);
    }
    result.error = missingDllWords(names);
}

// Starts `program`, suspended, in `folder`, with the pipes' far ends as its streams.
bool start(const std::wstring& program, const Request& request, const std::wstring& folder,
           Pipe& input, Pipe& out, Pipe& err, PROCESS_INFORMATION& process, std::string& error)
{
    std::wstring executable = program;
    std::wstring commandLine;
    if (!request.launcher.empty()) {
        executable = findProgram(wide(request.launcher.front()));
        if (executable.empty()) {
            error = "programma di avvio non trovato: " + request.launcher.front();
            return false;
        }
        for (const std::string& word : request.launcher) {
            commandLine += quoted(wide(word)) + L" ";
        }
    }
    commandLine += quoted(program);
    for (const std::string& word : request.arguments) {
        commandLine += L" " + quoted(wide(word));
    }
    std::wstring environment = environmentFor(folder);

    const std::lock_guard<std::mutex> lock(startLock());
    const std::vector<HANDLE> inherited{input.read.get(), out.write.get(), err.write.get()};
    for (HANDLE handle : inherited) {
        if (::SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT) == 0) {
            error = "pipe non preparate (" + lastReason() + ")";
            return false;
        }
    }
    const InheritedHandles handles(inherited);
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = input.read.get();
    startup.StartupInfo.hStdOutput = out.write.get();
    startup.StartupInfo.hStdError = err.write.get();
    startup.lpAttributeList = handles.list();
    // Suspended until it is in the job; no console at all, so that its input is the pipe and
    // nothing else: a read of the console (_getch) finds none and returns at once, where a
    // hidden console of its own would wait for a key that nobody presses.
    DWORD creation = CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT | DETACHED_PROCESS;
    if (handles.list() != nullptr) {
        creation |= EXTENDED_STARTUPINFO_PRESENT;
    }
    const BOOL started =
        ::CreateProcessW(executable.c_str(), commandLine.data(), nullptr, nullptr, TRUE, creation,
                         environment.data(), folder.c_str(), &startup.StartupInfo, &process);
    const DWORD failure = ::GetLastError();
    out.write.reset();  // the input's read end is kept: how much the program left in it
    err.write.reset();
    if (started == 0) {
        error = "non avviato: " + narrow(executable) + ": " + reason(failure);
        return false;
    }
    return true;
}

// Runs `program` in `folder` in a job object of its own, fed and read as the request says.
Result runIn(const std::wstring& program, const Request& request, const std::wstring& folder)
{
    Result result;
    const Handle job(::CreateJobObjectW(nullptr, nullptr));
    if (!job.valid() || !limitJob(job.get(), request.limits)) {
        result.error = "job object non preparato (" + lastReason() + ")";
        return result;
    }
    const Handle capped(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    Pipe input;
    Pipe out;
    Pipe err;
    if (!capped.valid() || !makePipe(input) || !makePipe(out) || !makePipe(err)) {
        result.error = "pipe non create (" + lastReason() + ")";
        return result;
    }
    PROCESS_INFORMATION started{};
    if (!start(program, request, folder, input, out, err, started, result.error)) {
        return result;
    }
    const Handle process(started.hProcess);
    const Handle thread(started.hThread);
    if (::AssignProcessToJobObject(job.get(), process.get()) == 0) {
        result.error = "non avviato nel job object (" + lastReason() + ")";
        ::TerminateProcess(process.get(), killedStatus);
        return result;
    }

    std::string lines;
    for (const std::string& line : request.lines) {
        lines += line;
    }
    const std::size_t cap = request.limits.outputCap;
    // Each stream has a thread of its own: neither waits while the program fills the other.
    std::atomic<bool> waited{false};
    Worker writer([&](const std::atomic<bool>& stopped) {
        if (request.lineAtEnd) {
            writeInput(input.write, lines, stopped, process.get(), input.read.get(), &waited);
        } else {
            writeInput(input.write, lines, stopped);
        }
    });
    Worker readsOut([&](const std::atomic<bool>& stopped) {
        readStream(out.read.get(), result.out, cap, capped.get(), stopped);
    });
    Worker readsErr([&](const std::atomic<bool>& stopped) {
        readStream(err.read.get(), result.err, cap, capped.get(), stopped);
    });
    const auto finishAll = [&] {
        ::TerminateJobObject(job.get(), killedStatus);
        awaitEmptyJob(job.get());
        writer.finish(drainPatience);
        readsOut.finish(drainPatience);
        readsErr.finish(drainPatience);
    };
    if (!writer.started() || !readsOut.started() || !readsErr.started()) {
        const std::string why = lastReason();
        finishAll();
        result = Result{};
        result.error = "thread non creati (" + why + ")";
        return result;
    }

    result.waitsSeen = false;
    ::ResumeThread(thread.get());
    const Clock::time_point deadline = Clock::now() + request.limits.timeout;
    const std::array<HANDLE, 2> events{process.get(), capped.get()};
    for (;;) {
        const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now()).count();
        const DWORD waited = ::WaitForMultipleObjects(
            static_cast<DWORD>(events.size()), events.data(), FALSE,
            static_cast<DWORD>(std::clamp<decltype(left)>(left, 0, INFINITE - 1)));
        if (waited == WAIT_OBJECT_0 + 1) {
            result.ending = Ending::outputCapped;
            break;
        }
        if (waited == WAIT_OBJECT_0) {
            DWORD code = 0;
            ::GetExitCodeProcess(process.get(), &code);
            recordEnd(code, result);
            break;
        }
        if (waited == WAIT_TIMEOUT || Clock::now() >= deadline) {
            result.ending = Ending::timedOut;
            break;
        }
    }
    finishAll();
    result.waitedAtEnd = waited;
    if (result.ending == Ending::exited &&
        ::WaitForSingleObject(capped.get(), 0) == WAIT_OBJECT_0) {
        result.ending = Ending::outputCapped;
    }
    if (result.ending == Ending::signalled && result.exception == dllNotFound) {
        notStartedForDlls(program, result);
    }
    return result;
}

Result WindowsSandbox::run(const Request& request)
{
    const std::wstring folder = folder_ + L"\\run-" + std::to_wstring(nextNumber());
    if (::CreateDirectoryW(folder.c_str(), nullptr) == 0) {
        Result result;
        result.error =
            "cartella di lavoro non creata in " + narrow(folder_) + " (" + lastReason() + ")";
        return result;
    }
    const FolderRemoval removal(folder);
    return runIn(copy_, request, folder);
}

// The output code page that the console had before this process made it UTF-8; 0 while it has
// not changed it, or has given it back.
std::atomic<UINT>& consolePageBefore()
{
    static std::atomic<UINT> page{0};
    return page;
}

void restoreConsolePage()
{
    const UINT before = consolePageBefore().exchange(0);
    if (before != 0) {
        ::SetConsoleOutputCP(before);
    }
}

// Ctrl-C, Ctrl-Break or the window closed: the code page given back, then the process ends as
// it would have.
BOOL WINAPI restoreOnInterrupt(DWORD /*event*/)
{
    restoreConsolePage();
    return FALSE;
}

bool onConsole(DWORD stream)
{
    DWORD mode = 0;
    return ::GetConsoleMode(::GetStdHandle(stream), &mode) != 0;
}

}  // namespace

void prepareProcess()
{
    // Inherited by every program started: a crash or a missing disk shows no box to click.
    ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    // The reports are UTF-8 (più, è): a console shows them so while this process runs, and has
    // its code page back after. The programs run have no console (DETACHED_PROCESS), so this
    // changes nothing of theirs.
    if (onConsole(STD_OUTPUT_HANDLE) || onConsole(STD_ERROR_HANDLE)) {
        const UINT before = ::GetConsoleOutputCP();
        if (before != CP_UTF8 && std::atexit(restoreConsolePage) == 0 &&
            ::SetConsoleOutputCP(CP_UTF8) != 0) {
            consolePageBefore() = before;
            ::SetConsoleCtrlHandler(restoreOnInterrupt, TRUE);
        }
    }
}

std::string boxNote()
{
    return {};  // a job object holds every run's tree
}

// A job object holds every run, the reference's too: it costs nothing more.
std::unique_ptr<Sandbox> Sandbox::create(const std::string& program,
                                         const std::optional<Account>& account, std::string& error,
                                         Trust /*trust*/)
{
    if (account) {
        error = "eseguire i programmi come un altro utente non è possibile su Windows";
        return nullptr;
    }
    const std::wstring source = wide(program);
    const DWORD attributes = ::GetFileAttributesW(source.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD failure = ::GetLastError();
        error = failure == ERROR_FILE_NOT_FOUND || failure == ERROR_PATH_NOT_FOUND
                    ? "file non trovato: " + program
                    : "file non leggibile: " + program + " (" + reason(failure) + ")";
        return nullptr;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        error = "non è un file: " + program;
        return nullptr;
    }
    std::wstring base(MAX_PATH + 1, L'\0');
    const DWORD size = ::GetTempPathW(static_cast<DWORD>(base.size()), base.data());
    if (size == 0 || size > base.size()) {
        error = "cartella temporanea non trovata (" + lastReason() + ")";
        return nullptr;
    }
    base.resize(size);
    while (!base.empty() && (base.back() == L'\\' || base.back() == L'/')) {
        base.pop_back();
    }
    std::wstring folder;
    for (;;) {
        folder = base + L"\\gas-verifica-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                 std::to_wstring(nextNumber());
        if (::CreateDirectoryW(folder.c_str(), nullptr) != 0) {
            break;
        }
        if (::GetLastError() != ERROR_ALREADY_EXISTS) {
            error = "cartella temporanea non creata in " + narrow(base) + " (" + lastReason() + ")";
            return nullptr;
        }
    }
    const std::wstring copy = folder + L"\\" + baseName(source);
    auto sandbox = std::make_unique<WindowsSandbox>(folder, copy);  // removes it on failure
    if (::CopyFileW(source.c_str(), copy.c_str(), TRUE) == 0) {
        const DWORD failure = ::GetLastError();
        error = failure == ERROR_ACCESS_DENIED || failure == ERROR_SHARING_VIOLATION
                    ? "file non leggibile: " + program + " (" + reason(failure) + ")"
                    : "copia non riuscita: " + narrow(copy) + " (" + reason(failure) + ")";
        return nullptr;
    }
    error = copyLibraries(source, folder);
    return error.empty() ? std::move(sandbox) : nullptr;
}

std::optional<Account> accountFor(const std::string& name, std::string& error)
{
    error.clear();
    if (!name.empty()) {
        error = "--user non è disponibile su Windows: i programmi sono eseguiti dall'utente che "
                "avvia gas-verifica";
    }
    return std::nullopt;
}

unsigned processors()
{
    return std::max(1U, std::thread::hardware_concurrency());
}

Result runTool(const std::vector<std::string>& command, const std::string& folder,
               const std::optional<Account>& account, const Limits& limits)
{
    Result result;
    if (command.empty()) {
        result.error = "comando vuoto";
        return result;
    }
    if (account) {
        result.error = "eseguire i programmi come un altro utente non è possibile su Windows";
        return result;
    }
    const std::wstring program = findProgram(wide(command.front()));
    if (program.empty()) {
        result.error = "programma non trovato: " + command.front();
        return result;
    }
    Request request;
    request.arguments.assign(command.begin() + 1, command.end());
    request.limits = limits;
    return runIn(program, request, wide(folder));
}

std::vector<std::string> argumentsOf(int argc, char** argv)
{
    int count = 0;
    wchar_t** const words = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (words == nullptr) {
        return {argv, argv + argc};  // no memory for them: as the C runtime read them
    }
    std::vector<std::string> arguments;
    arguments.reserve(static_cast<std::size_t>(count));
    for (int word = 0; word < count; ++word) {
        arguments.push_back(narrow(words[word]));  // NOLINT(*-pointer-arithmetic): argv's form
    }
    ::LocalFree(static_cast<HLOCAL>(words));
    return arguments;
}

std::string findOnPath(const std::string& name)
{
    return narrow(findProgram(wide(name)));
}

std::string executableSuffix()
{
    return ".exe";
}

bool errorIsTerminal()
{
    return _isatty(_fileno(stderr)) != 0;
}

}  // namespace verifica
