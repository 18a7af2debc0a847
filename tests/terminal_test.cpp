// gas at a terminal: each answer is typed only once its prompt is on the screen.

#include "child_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using child_process::Clock;

// gas in a pseudo-terminal; the screen is everything it and the terminal's echo wrote.
class Terminal {
public:
    Terminal()
        : gas(child_process::Child::startOnTerminal(child_process::Command(GAS_PATH, {"gas"}),
                                                    master))
    {
    }

    [[nodiscard]] bool started() const { return gas.started(); }

    // Waits until `text` has appeared on the screen after what was already seen.
    [[nodiscard]] bool waitFor(const std::string& text, Clock::duration timeout = 5s)
    {
        const auto deadline = Clock::now() + timeout;
        while (true) {
            const auto found = screen.find(text, seen);
            if (found != std::string::npos) {
                seen = found + text.size();
                return true;
            }
            if (!child_process::readSome(master, deadline, screen)) {
                return false;
            }
        }
    }

    void type(const std::string& keys) const
    {
        ASSERT_EQ(write(master.get(), keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }

    // Types `keys` once `prompt` has appeared; false if it never does.
    // NOLINTNEXTLINE(bugprone-easily-swappable-parameters): each call reads as prompt, then answer
    [[nodiscard]] bool answer(const std::string& prompt, const std::string& keys)
    {
        if (!waitFor(prompt)) {
            return false;
        }
        type(keys);
        return true;
    }

    // Waits for gas to end and for the terminal to close: the exit status, or -1 if gas
    // is still running after `timeout`.
    int exitStatus(Clock::duration timeout)
    {
        const auto deadline = Clock::now() + timeout;
        while (child_process::readSome(master, deadline, screen)) {
        }
        const std::optional<child_process::Exit> ended = gas.waitUntil(deadline);
        return ended ? ended->status : -1;  // the terminal closes just before gas ends
    }

    // Everything on the screen from the first `text` on.
    [[nodiscard]] std::string screenFrom(const std::string& text) const
    {
        const auto found = screen.find(text);
        return found == std::string::npos ? std::string() : screen.substr(found);
    }

private:
    child_process::Fd master;  // before gas, which is ended before it closes
    child_process::Child gas;
    std::string screen;
    std::size_t seen = 0;
};

// Each answer is typed once its prompt is on the screen; had gas gone on without waiting, or
// written anything more, the screen would not read as this transcript.
TEST(Terminal, TypicalSessionPromptsAreVisibleBeforeEachAnswer)
{
    Terminal gas;
    ASSERT_TRUE(gas.started());
    const std::pair<const char*, const char*> steps[] = {
        {"Numero dei gas: ", "2\n"},
        {"Inserimento numeri atomici e nomi\r\n--------------\r\nCodice: ", "2\n"},
        {"Dato: ", "Elio\n"},
        {"Codice: ", "10\n"},
        {"Dato: ", "Neon\n"},
        {"--------------\r\nQuale numero atomico (0=fine)? ", "10\n"},
        {"Neon\r\nAltro numero atomico (0=fine)? ", "7\n"},
        {"Numero atomico non trovato\r\nAltro numero atomico (0=fine)? ", "0\n"},
    };
    for (const auto& [prompt, answer] : steps) {
        ASSERT_TRUE(gas.answer(prompt, answer)) << "no prompt: " << prompt;
    }
    EXPECT_EQ(gas.exitStatus(5s), 0);
    EXPECT_EQ(gas.screenFrom("Numero"),
              "Numero dei gas: 2\r\n"
              "Inserimento numeri atomici e nomi\r\n--------------\r\n"
              "Codice: 2\r\nDato: Elio\r\nCodice: 10\r\nDato: Neon\r\n--------------\r\n"
              "Quale numero atomico (0=fine)? 10\r\nNeon\r\n"
              "Altro numero atomico (0=fine)? 7\r\nNumero atomico non trovato\r\n"
              "Altro numero atomico (0=fine)? 0\r\n");
}

TEST(Terminal, EnterAloneWritesNothingAndBringsNoNewPrompt)
{
    Terminal gas;
    ASSERT_TRUE(gas.started());
    ASSERT_TRUE(gas.answer("Numero dei gas: ", "1\n"));
    ASSERT_TRUE(gas.answer("Codice: ", "\n"));
    ASSERT_TRUE(gas.answer("\r\n", "   \n"));  // once Enter has echoed, blanks and Enter
    ASSERT_TRUE(gas.answer("   \r\n", "2\n"));
    ASSERT_TRUE(gas.waitFor("Dato: "));
    EXPECT_EQ(gas.screenFrom("Codice: "), "Codice: \r\n   \r\n2\r\nDato: ");
}

TEST(Terminal, CtrlDAtAQuestionEndsAtOnceOnAFreshLine)
{
    Terminal gas;
    ASSERT_TRUE(gas.started());
    ASSERT_TRUE(gas.answer("Numero dei gas: ", "1\n"));
    ASSERT_TRUE(gas.answer("Codice: ", "2\n"));
    ASSERT_TRUE(gas.answer("Dato: ", "Elio\n"));
    ASSERT_TRUE(gas.answer("Quale numero atomico (0=fine)? ", "\x04"));
    EXPECT_EQ(gas.exitStatus(5s), 0);
    EXPECT_EQ(gas.screenFrom("Quale"), "Quale numero atomico (0=fine)? \r\n");
}

}  // namespace
