// The Windows runner's test program; its first argument says what it does:
//   dialogue       answers each line ("letto: LINE") until its input ends, then "fine"
//   args           prints each further argument on a line of its own
//   exit N         ends with status N
//   access         reads through a null pointer
//   stack          recurses without end
//   fastfail       ends itself as a failed security check does
//   abort          calls std::abort
//   hang           never ends
//   flood [err]    writes without end, to standard error with `err`
//   grandchild     leaves a hanging copy of itself behind, holding standard output, and prints
//                  its process id
//   spawn N        starts up to N hanging copies of itself, and prints how many it started
//   alloc MIB      commits and touches that many MiB, prints "ok"; status 1 when it cannot
//   limits         prints its job's limits: the flags, the processes and the memory
//   folder         prints how many entries its working folder holds, and the folder; leaves a
//                  read-only file and a folder of files behind
//   wait HOW       prints "fine", then waits once as students keep a console window open (HOW:
//                  getch, get, getchar, pause) and prints "atteso"
//   console CMD... on its console, set to code page 850: runs CMD with the console as its
//                  standard output and error, then prints the code page that the console had
//                  while CMD ran (the last one other than 850, else 850), CMD's exit status and
//                  the code page after

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <conio.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Starts this program again as `copy hang`, with the standard streams inherited.
HANDLE startHangingCopy()
{
    std::wstring self(MAX_PATH, L'\0');
    self.resize(::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
    std::wstring commandLine = L"\"" + self + L"\" hang";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (::CreateProcessW(self.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                         nullptr, &startup, &process) == 0) {
        return nullptr;
    }
    ::CloseHandle(process.hThread);
    return process.hProcess;
}

// NOLINTNEXTLINE(misc-no-recursion): the point
int recurse(int depth)
{
    volatile char frame[4096] = {};
    frame[0] = static_cast<char>(depth);
    return depth < 0 ? 0 : recurse(depth + 1) + frame[0];
}

// The `console` mode; status 2 when there is no console or CMD does not start.
int onConsole(const std::vector<std::string_view>& command)
{
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    const HANDLE screen =
        ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      &inherited, OPEN_EXISTING, 0, nullptr);
    if (screen == INVALID_HANDLE_VALUE || ::SetConsoleOutputCP(850) == 0) {
        return 2;
    }
    const auto say = [&](const std::string& text) {
        DWORD written = 0;
        ::WriteFile(screen, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    };
    std::string commandLine;
    for (const std::string_view word : command) {
        commandLine.append(1, '"').append(word).append("\" ");
    }
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = screen;
    startup.hStdError = screen;
    PROCESS_INFORMATION process{};
    if (::CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                         &startup, &process) == 0) {
        return 2;
    }
    UINT during = 850;
    while (::WaitForSingleObject(process.hProcess, 10) == WAIT_TIMEOUT) {
        const UINT page = ::GetConsoleOutputCP();
        during = page != 850 ? page : during;
    }
    DWORD status = 0;
    ::GetExitCodeProcess(process.hProcess, &status);
    say("durante: " + std::to_string(during) + "\nstato: " + std::to_string(status) +
        "\ndopo: " + std::to_string(::GetConsoleOutputCP()) + "\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string_view> words(argv + 1, argv + argc);
    const std::string_view how = words.empty() ? "" : words[0];
    const long number = words.size() > 1 ? std::strtol(words[1].data(), nullptr, 10) : 0;
    if (how == "dialogue") {
        std::string line;
        while (std::cout << "? " << std::flush && std::getline(std::cin, line)) {
            std::cout << "letto: " << line << '\n';
        }
        std::cout << "fine\n";
    } else if (how == "args") {
        for (std::size_t i = 1; i < words.size(); ++i) {
            std::cout << words[i] << '\n';
        }
    } else if (how == "exit") {
        return static_cast<int>(number);
    } else if (how == "access") {
        volatile std::uintptr_t zero = 0;
        return *reinterpret_cast<volatile int*>(zero);
    } else if (how == "stack") {
        return recurse(0);
    } else if (how == "fastfail") {
        // What __fastfail compiles to; MinGW's headers do not declare it.
        __asm__ volatile("int $0x29" : : "c"(FAST_FAIL_FATAL_APP_EXIT));
    } else if (how == "abort") {
        std::abort();
    } else if (how == "hang") {
        ::Sleep(INFINITE);
    } else if (how == "flood") {
        std::ostream& out = words.size() > 1 && words[1] == "err" ? std::cerr : std::cout;
        const std::string block(4096, 'x');
        while (out << block) {
        }
        return 1;
    } else if (how == "grandchild") {
        const HANDLE child = startHangingCopy();
        if (child == nullptr) {
            return 2;
        }
        std::cout << ::GetProcessId(child) << std::endl;
    } else if (how == "spawn") {
        long started = 0;
        while (started < number && startHangingCopy() != nullptr) {
            ++started;
        }
        std::cout << started << std::endl;
    } else if (how == "alloc") {
        try {
            const std::vector<char> block(static_cast<std::size_t>(number) << 20U, 1);
            std::cout << (block.back() == 1 ? "ok" : "not touched") << std::endl;
        } catch (const std::bad_alloc&) {
            return 1;
        }
    } else if (how == "limits") {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        if (::QueryInformationJobObject(nullptr, JobObjectExtendedLimitInformation, &limits,
                                        sizeof limits, nullptr) == 0) {
            return 2;
        }
        std::cout << limits.BasicLimitInformation.LimitFlags << ' '
                  << limits.BasicLimitInformation.ActiveProcessLimit << ' ' << limits.JobMemoryLimit
                  << std::endl;
    } else if (how == "folder") {
        WIN32_FIND_DATAW entry{};
        const HANDLE listing = ::FindFirstFileW(L"*", &entry);
        int entries = 0;
        if (listing != INVALID_HANDLE_VALUE) {
            do {
                const std::wstring_view name = static_cast<const wchar_t*>(entry.cFileName);
                entries += name != L"." && name != L".." ? 1 : 0;
            } while (::FindNextFileW(listing, &entry) != 0);
            ::FindClose(listing);
        }
        std::string folder(MAX_PATH, '\0');
        folder.resize(::GetCurrentDirectoryA(static_cast<DWORD>(folder.size()), folder.data()));
        std::cout << entries << '\n' << folder << std::endl;
        const HANDLE file = ::CreateFileW(L"made.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                          FILE_ATTRIBUTE_READONLY, nullptr);
        if (file == INVALID_HANDLE_VALUE || ::CreateDirectoryW(L"inner", nullptr) == 0) {
            return 2;
        }
        ::CloseHandle(file);
        const HANDLE inner = ::CreateFileW(L"inner\\held.txt", GENERIC_WRITE, 0, nullptr,
                                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (inner == INVALID_HANDLE_VALUE) {
            return 2;
        }
        ::CloseHandle(inner);
    } else if (how == "wait") {
        std::cout << "fine" << std::endl;
        const std::string_view wait = words.size() > 1 ? words[1] : "";
        if (wait == "getch") {
            _getch();
        } else if (wait == "get") {
            std::cin.ignore();
            std::cin.get();
        } else if (wait == "getchar") {
            std::getchar();
        } else if (wait == "pause") {
            std::system("pause>nul");
        } else {
            return 2;
        }
        std::cout << "atteso" << std::endl;
    } else if (how == "console") {
        return onConsole({words.begin() + 1, words.end()});
    } else {
        return 2;
    }
    return 0;
}
