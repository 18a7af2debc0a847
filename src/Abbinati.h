#ifndef ABBINATI_H
#define ABBINATI_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <memory>
#include <new>

// A fixed number of code/datum pairs, filled from the console and searched by code.
// Pair i is Codici[i] with Dati[i]; codes need not be unique and the first one entered wins.
template <typename TCodice, typename TDato>
class Abbinati {
public:
    // Throws std::bad_alloc (std::bad_array_new_length for a negative count) when the
    // arrays cannot be made; nothing is left allocated then.
    explicit Abbinati(std::int32_t dimensione)
        // Sized from the argument: Dimensione is declared last, so it is not set yet here.
        // Codes are default-initialised (no value for built-in types), so a huge count
        // touches no memory for them; the array is owned from the moment it exists.
        : Codici(new TCodice[Lunghezza(dimensione)]),
          Dati(std::make_unique<TDato[]>(Lunghezza(dimensione))),
          Dimensione(dimensione)
    {
    }

    Abbinati(const Abbinati&) = delete;
    Abbinati& operator=(const Abbinati&) = delete;
    Abbinati(Abbinati&&) = delete;
    Abbinati& operator=(Abbinati&&) = delete;

    ~Abbinati()
    {
        // Codes first, then data: the reverse of what the members alone would do.
        Codici.reset();
        Dati.reset();
    }

    // Prompts for and reads every pair in turn; the reads are not checked.
    void Inserisci()
    {
        for (std::int32_t i = 0; i < Dimensione; ++i) {
            std::cout << "Codice: ";
            Codici[i] = TCodice{};  // the value a code keeps when its read fails before storing
            std::cin >> Codici[i];
            std::cout << "Dato: ";
            std::cin >> Dati[i];
        }
    }

    // Writes the datum of the first pair with this code as a line; writes nothing on a miss.
    // Call it after Inserisci: until then the codes hold no value.
    [[nodiscard]] bool CercaDato(TCodice codice) const
    {
        // Nothing to scan; said outright, it also spares GCC 12 a false -Warray-bounds.
        if (Dimensione <= 0) {
            return false;
        }
        const TCodice* const inizio = Codici.get();
        const TCodice* const fine = inizio + Dimensione;
        const TCodice* const trovato = std::find(inizio, fine, codice);  // the first equal code
        if (trovato == fine) {
            return false;
        }
        std::cout << Dati[trovato - inizio] << std::endl;
        return true;
    }

private:
    static std::size_t Lunghezza(std::int32_t dimensione)
    {
        if (dimensione < 0) {
            throw std::bad_array_new_length();
        }
        return static_cast<std::size_t>(dimensione);
    }

    std::unique_ptr<TCodice[]> Codici;
    std::unique_ptr<TDato[]> Dati;
    std::int32_t Dimensione;
};

#endif
