#ifndef VERIFICA_WINDOWS_LOADER_H
#define VERIFICA_WINDOWS_LOADER_H

// A Windows program that its loader cannot start because a DLL is missing (status
// 0xC0000135), in words a student understands: shared by the runner on Windows and the one
// that runs Windows programs under wine.

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace verifica {

constexpr std::uint32_t dllNotFound = 0xC0000135;  // STATUS_DLL_NOT_FOUND

// The DLLs that wine's loader says it did not find, in the order it says them, each once:
// "err:module:import_dll Library NAME (which is needed by ...) not found". None elsewhere.
[[nodiscard]] inline std::vector<std::string> missingDlls(std::string_view err)
{
    constexpr std::string_view said = "err:module:import_dll Library ";
    std::vector<std::string> names;
    for (std::size_t at = err.find(said); at != std::string_view::npos;
         at = err.find(said, at + 1)) {
        const std::size_t begin = at + said.size();
        const std::size_t end = err.find(" (which is needed by", begin);
        if (end == std::string_view::npos ||
            err.substr(begin, end - begin).find('\n') != std::string_view::npos) {
            continue;
        }
        std::string name(err.substr(begin, end - begin));
        if (std::find(names.begin(), names.end(), name) == names.end()) {
            names.push_back(std::move(name));
        }
    }
    return names;
}

// The DLLs that a Windows program (the bytes of its .exe) imports, from its import table; none
// when the file is no PE image or its table reaches outside the file.
[[nodiscard]] std::vector<std::string> importedDlls(std::string_view image);

// Why it did not start, naming the DLLs that are missing when they are known.
[[nodiscard]] inline std::string missingDllWords(const std::vector<std::string>& names)
{
    const std::string remedy = "compila con -static, oppure ";
    if (names.empty()) {
        return "manca una DLL che usa: " + remedy + "copia le sue DLL accanto al programma";
    }
    std::string list;
    for (const std::string& name : names) {
        list += (list.empty() ? "" : ", ") + name;
    }
    return names.size() == 1
               ? "manca la DLL " + list + ": " + remedy + "copiala accanto al programma"
               : "mancano le DLL " + list + ": " + remedy + "copiale accanto al programma";
}

}  // namespace verifica

#endif
