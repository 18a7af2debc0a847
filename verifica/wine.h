#ifndef VERIFICA_WINE_H
#define VERIFICA_WINE_H

// Windows programs on Linux and macOS, under wine: telling them apart, wine made ready for an
// account (its prefix, its server, its start-up time), and a crash as wine reports it.

#include "posix_files.h"
#include "runner.h"

#include <optional>
#include <string>

namespace verifica::posix {

// Windows programs under wine. Its debugger is off, so that a crash ends the program with the
// exception's code; its menus, .NET and HTML engines too, which a console program never needs.
constexpr const char* wineOverrides =
    "WINEDLLOVERRIDES=winedbg.exe,winemenubuilder.exe,mscoree,mshtml=d";
// Quiet, but for its loader's errors, which name a missing DLL.
constexpr const char* wineQuiet = "WINEDEBUG=-all,err+module";
constexpr int wineTaskSlack = 32;  // tasks that wine's services may add once counted

// Wine, ready to run the programs of an account.
struct Wine {
    std::string loader;
    std::string prefix;
    milliseconds startUp{0};  // of a program, before its own code runs
    std::string error;        // why wine cannot run the account's programs
};

// A .exe, or a file that starts with an MZ header pointing to a PE header.
bool isWindowsProgram(const std::string& path);

// Wine for the account, made ready on its first use in this process.
const Wine& wineFor(const std::optional<Account>& account);

// The DLLs beside a Windows program (its own folder is the first place Windows looks for them),
// copied into `folder` beside its copy; why not, when one cannot be.
std::string copyLibraries(const std::string& program, const std::string& folder,
                          const std::optional<Account>& account);

// A crash as wine reports it: the status is the exception code's low byte, or abort's 3, and
// standard error tells which (wine's own line, or the C++ runtime's before abort). A DLL that
// its loader did not find (its lines on standard error, with the low byte of 0xC0000135) is a
// program that did not start, with the words that name the DLL.
void readWineCrash(Result& result);

}  // namespace verifica::posix

#endif
