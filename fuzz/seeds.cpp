// The fuzzer's seeds (fuzz/run): the input of each of gas-verifica's named cases, written into
// FOLDER as a file named after its case. An empty input is left out: afl-fuzz takes no empty seed.

#include "cases.h"

#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: fuzz_seeds FOLDER\n";
        return 2;
    }
    try {
        const std::filesystem::path folder = argv[1];
        std::filesystem::create_directories(folder);
        for (const verifica::Case& trial : verifica::namedCases()) {
            if (trial.input.empty()) {
                continue;
            }
            const std::filesystem::path seed = folder / trial.name;
            std::ofstream file(seed, std::ios::binary);
            if (!(file << trial.input).flush()) {
                std::cerr << "fuzz_seeds: cannot write " << seed.string() << '\n';
                return 1;
            }
        }
    } catch (const std::exception& failure) {
        std::cerr << "fuzz_seeds: " << failure.what() << '\n';
        return 1;
    }
    return 0;
}
