// What a Windows program's bytes say about the DLLs it needs, and what wine's loader says it
// did not find: read from untrusted files and messages.

#include "windows_loader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

using verifica::importedDlls;
using verifica::missingDlls;
using verifica::missingDllWords;
using Names = std::vector<std::string>;

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): where, then what
void put(std::string& image, std::size_t at, std::uint32_t value, std::size_t bytes)
{
    // The lowest byte goes first, so put(image, 0x3C, 0x40, 4) writes 40 00 00 00. The bytes must
    // already exist in `image`, which is not grown here, and `bytes` must not pass 4, the width of
    // `value`.
    for (std::size_t i = 0; i < bytes; ++i) {
        image[at + i] = static_cast<char>((value >> (8 * i)) & 0xFFU);
    }
}

// A PE image of one section, laid out as linkers lay it out, importing `names`.
struct Image {
    // The tests fill these fields by position, as in {true, 0, 0}, so their order matters.
    bool plus = true;               // PE32+ (64-bit) or PE32
    std::uint32_t nameAddress = 0;  // when not 0, the first name's address, as is
    std::uint32_t virtualSize = 0x200;

    [[nodiscard]] std::string build(const Names& names) const
    {
        // Headers take the first 0x200 bytes and the section the rest: import descriptors from
        // 0x200, names from 0x300, 0x20 apart. That leaves room for eight names of at most 31
        // characters.
        std::string image(0x400, '\0');
        image[0] = 'M';
        image[1] = 'Z';
        put(image, 0x3C, 0x40, 4);
        // The length is explicit because the signature's two zero bytes would otherwise end the
        // literal early.
        image.replace(0x40, 4, std::string_view("PE\0\0", 4));
        const std::size_t coff = 0x44;
        put(image, coff, plus ? 0x8664 : 0x14C, 2);
        put(image, coff + 2, 1, 2);  // one section
        const std::uint32_t optionalSize = plus ? 240 : 224;
        put(image, coff + 16, optionalSize, 2);
        const std::size_t optional = coff + 20;
        put(image, optional, plus ? 0x20B : 0x10B, 2);
        // The directories start at 112 or 96 by format, 8 bytes each, and imports come second.
        put(image, optional + (plus ? 112 : 96) + 8, 0x1000, 4);  // the import table
        const std::size_t section = optional + optionalSize;
        image.replace(section, 6, ".idata");
        put(image, section + 8, virtualSize, 4);
        put(image, section + 12, 0x1000, 4);  // at 0x1000 once loaded
        put(image, section + 16, 0x200, 4);   // stored: 0x200 bytes at 0x200
        put(image, section + 20, 0x200, 4);
        std::uint32_t name = 0x1100;
        for (std::size_t i = 0; i < names.size(); ++i) {
            const std::uint32_t address = i == 0 && nameAddress != 0 ? nameAddress : name;
            // Each descriptor is 20 bytes with its name's address at offset 12; the zeros left
            // after the last one end the table.
            put(image, 0x200 + i * 20 + 12, address, 4);
            // Loaded address 0x1100 is file offset 0x300. The string is written here even when
            // `nameAddress` points the first descriptor elsewhere.
            image.replace(0x200 + (name - 0x1000), names[i].size() + 1, names[i] + '\0');
            name += 0x20;
        }
        return image;
    }
};

const Names dynamic = {"libstdc++-6.dll", "KERNEL32.dll", "msvcrt.dll"};

TEST(WindowsLoader, ReadsTheImportTable)
{
    struct Row {
        const char* what;
        Image image;
        Names imports;
        Names found;
    };
    // The section covers 0x1000 to 0x11FF, so 0x9000 misses it, and 0x11FF is its last byte, a
    // zero. In the last row `nameAddress` 0 keeps the usual 0x1100, which a virtual size of 0x100
    // puts just past the end. A bad first name yields nothing, though the later descriptors are
    // intact.
    const Row rows[] = {
        {"64-bit", {}, dynamic, dynamic},
        {"32-bit", {false}, dynamic, dynamic},
        {"a linker that leaves the virtual size 0", {true, 0, 0}, dynamic, dynamic},
        {"a static program", {}, {"KERNEL32.dll"}, {"KERNEL32.dll"}},
        {"a first name outside every section", {true, 0x9000}, dynamic, {}},
        {"an empty first name", {true, 0x1000 + 0x1FF}, dynamic, {}},
        {"a name in the section's zeros", {true, 0x0, 0x100}, dynamic, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(importedDlls(row.image.build(row.imports)), row.found);
    }
}

TEST(WindowsLoader, AnImageCutAnywhereGivesAtMostWhatTheWholeOneGives)
{
    for (const bool plus : {true, false}) {
        const std::string whole = Image{plus}.build(dynamic);
        // Both ends count: the empty image and the whole one.
        for (std::size_t size = 0; size <= whole.size(); ++size) {
            const Names found = importedDlls(std::string_view(whole).substr(0, size));
            // This must stop the test first: std::equal below reads as many elements of `dynamic`
            // as `found` has.
            ASSERT_LE(found.size(), dynamic.size()) << size;
            EXPECT_TRUE(std::equal(found.begin(), found.end(), dynamic.begin())) << size;
        }
    }
}

TEST(WindowsLoader, NotAWindowsProgramImportsNothing)
{
    std::string image = Image{}.build(dynamic);
    // The literal is split because E is a hex digit and would join the \x7F escape. Only the first
    // four bytes change, so the header offset at 0x3C still leads to a valid header.
    const std::string elf = "\x7F"
                            "ELF" +
                            image.substr(4);
    std::string farAway = image;
    // In 32 bits, adding even 0x18 to this offset wraps round to 8, back inside the file.
    put(farAway, 0x3C, 0xFFFFFFF0U, 4);  // its header's offset past any file
    std::string unknownKind = image;
    // 0x58 is where build() puts the optional header's magic: 0x40, plus 4 for the signature, plus
    // 20 for the COFF header.
    put(unknownKind, 0x58, 0x107, 2);  // a ROM image
    for (const std::string& bytes : {elf, farAway, unknownKind, std::string("MZ")}) {
        EXPECT_EQ(importedDlls(bytes), Names{});
    }
}

TEST(WindowsLoader, NamesTheDllsWineSaysItDidNotFind)
{
    // The third message repeats the first library, and the fourth breaks off before saying who
    // needs it: the result holds each name once, in order of first appearance, and nothing from
    // the cut line.
    const std::string err =
        "0024:err:module:import_dll Library libstdc++-6.dll (which is needed by "
        "L\"C:\\\\x\\\\gas.exe\") not found\n"
        "0024:err:module:import_dll Library libgcc_s_seh-1.dll (which is needed by "
        "L\"C:\\\\x\\\\libstdc++-6.dll\") not found\n"
        "0024:err:module:import_dll Library libstdc++-6.dll (which is needed by "
        "L\"C:\\\\x\\\\gas.exe\") not found\n"
        "0024:err:module:import_dll Library cut short\n";
    EXPECT_EQ(missingDlls(err), (Names{"libstdc++-6.dll", "libgcc_s_seh-1.dll"}));
    EXPECT_EQ(missingDlls("Codice: "), Names{});

    const std::string named = missingDllWords({"libstdc++-6.dll", "libgcc_s_seh-1.dll"});
    EXPECT_NE(named.find("libstdc++-6.dll"), std::string::npos) << named;
    EXPECT_NE(named.find("libgcc_s_seh-1.dll"), std::string::npos) << named;
    // With no names to give, the words must still carry the advice on static linking.
    EXPECT_NE(missingDllWords({}).find("compila con -static"), std::string::npos);
}

}  // namespace
