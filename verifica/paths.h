#ifndef VERIFICA_PATHS_H
#define VERIFICA_PATHS_H

// Paths as UTF-8 text, the text of the arguments and of every report, whatever encoding the
// system gives names: a std::string that holds a path holds it in UTF-8, and becomes a path
// only through pathOf (on Windows, std::filesystem::path reads a plain std::string in the ANSI
// code page under some libraries, which loses what it cannot show).

#include <filesystem>
#include <string>
#include <string_view>

namespace verifica {

// The path that UTF-8 text names.
[[nodiscard]] inline std::filesystem::path pathOf(std::string_view text)
{
#ifdef __cpp_char8_t
    const std::u8string units(text.begin(), text.end());
    return {units};
#else
    return std::filesystem::u8path(text.begin(), text.end());
#endif
}

// A path as UTF-8 text.
[[nodiscard]] inline std::string textOf(const std::filesystem::path& path)
{
    const auto units = path.u8string();  // std::u8string from C++20 on
    return {units.begin(), units.end()};
}

}  // namespace verifica

#endif
