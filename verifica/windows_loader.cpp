// The import table of a Windows program, read from its bytes as untrusted data: every offset is
// checked against the file before it is followed.

#include "windows_loader.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace verifica {
namespace {

constexpr std::size_t mostImports = 1024;  // descriptors read, whatever the table says
constexpr std::size_t longestName = 260;   // MAX_PATH

// A little-endian unsigned number of `bytes` bytes at `offset`, when the image holds it.
// Offsets are 64-bit so that no sum of the file's numbers wraps, whatever size_t is.
std::optional<std::uint32_t> number(std::string_view image, std::uint64_t offset, std::size_t bytes)
{
    if (offset > image.size() || image.size() - offset < bytes) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    for (std::size_t i = bytes; i-- > 0;) {
        value = (value << unsigned{CHAR_BIT}) |
                static_cast<unsigned char>(image[static_cast<std::size_t>(offset) + i]);
    }
    return value;
}

// The section table of an image: where it starts in the file, and how many headers it has.
struct Sections {
    std::uint64_t offset = 0;
    std::uint32_t count = 0;
};

// Where in the file a relative virtual address lies, by the section that maps it.
std::optional<std::uint64_t> fileOffset(std::string_view image, Sections sections,
                                        std::uint32_t address)
{
    constexpr std::size_t sectionSize = 40;
    for (std::uint32_t i = 0; i < sections.count; ++i) {
        const std::uint64_t header = sections.offset + std::uint64_t{i} * sectionSize;
        const auto size = number(image, header + 8, 4);     // VirtualSize
        const auto start = number(image, header + 12, 4);   // VirtualAddress
        const auto stored = number(image, header + 16, 4);  // SizeOfRawData
        const auto place = number(image, header + 20, 4);   // PointerToRawData
        if (!size || !start || !stored || !place) {
            return std::nullopt;
        }
        // Only what the file holds (the rest is zeros once loaded); some linkers leave the
        // virtual size 0.
        const std::uint32_t held = *size == 0 ? *stored : std::min(*size, *stored);
        if (address >= *start && address - *start < held) {
            return std::uint64_t{*place} + (address - *start);
        }
    }
    return std::nullopt;
}

}  // namespace

std::vector<std::string> importedDlls(std::string_view image)
{
    std::vector<std::string> names;
    const auto peAt = number(image, 0x3C, 4);  // e_lfanew
    const std::string_view signature("PE\0\0", 4);
    if (image.substr(0, 2) != "MZ" || !peAt || *peAt > image.size() ||
        image.substr(*peAt, signature.size()) != signature) {
        return names;
    }
    const std::uint64_t coff = std::uint64_t{*peAt} + signature.size();
    const auto sectionCount = number(image, coff + 2, 2);
    const auto optionalSize = number(image, coff + 16, 2);
    const auto magic = number(image, coff + 20, 2);
    if (!sectionCount || !optionalSize || !magic) {
        return names;
    }
    constexpr std::uint32_t pe32 = 0x10B;
    constexpr std::uint32_t pe32Plus = 0x20B;
    if (*magic != pe32 && *magic != pe32Plus) {
        return names;
    }
    // The import table is the second data directory.
    const std::uint64_t directories = coff + 20 + (*magic == pe32Plus ? 112 : 96);
    const auto table = number(image, directories + 8, 4);
    const Sections sections{coff + 20 + *optionalSize, *sectionCount};
    if (!table || *table == 0) {
        return names;
    }
    const auto first = fileOffset(image, sections, *table);
    constexpr std::size_t descriptorSize = 20;
    for (std::uint64_t i = 0; first && i < mostImports; ++i) {
        const auto nameAddress = number(image, *first + i * descriptorSize + 12, 4);
        if (!nameAddress || *nameAddress == 0) {
            break;
        }
        const auto nameAt = fileOffset(image, sections, *nameAddress);
        if (!nameAt || *nameAt >= image.size()) {
            break;
        }
        const std::string_view rest = image.substr(static_cast<std::size_t>(*nameAt), longestName);
        const std::size_t end = rest.find('\0');
        if (end == std::string_view::npos || end == 0) {
            break;
        }
        names.emplace_back(rest.substr(0, end));
    }
    return names;
}

}  // namespace verifica
