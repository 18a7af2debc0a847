// The whole program run with piped input: its standard output, standard error and status.

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct Outcome {
    std::string out;
    std::string err;
    int status = -1;  // exit status; -1 if gas did not exit by itself in time
};

// Runs gas with `input` on a pipe; its standard output goes to a pipe, or to `stdoutPath`.
Outcome runGas(const std::string& input, const char* stdoutPath = nullptr)
{
    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) {
        ADD_FAILURE() << "pipe failed";
        return {};
    }
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], STDIN_FILENO);
        if (stdoutPath != nullptr) {
            const int file = open(stdoutPath, O_WRONLY);
            dup2(file, STDOUT_FILENO);
        } else {
            dup2(out[1], STDOUT_FILENO);
        }
        dup2(err[1], STDERR_FILENO);
        for (const int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) {
            close(fd);
        }
        execl(GAS_PATH, "gas", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    signal(SIGPIPE, SIG_IGN);  // gas may end before it has read all of its input

    Outcome outcome;
    std::size_t sent = 0;
    int toGas = in[1];
    if (input.empty()) {
        close(toGas);
        toGas = -1;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool outOpen = true, errOpen = true;
    while ((outOpen || errOpen) && std::chrono::steady_clock::now() < deadline) {
        pollfd fds[3] = {{out[0], static_cast<short>(outOpen ? POLLIN : 0), 0},
                         {err[0], static_cast<short>(errOpen ? POLLIN : 0), 0},
                         {toGas, POLLOUT, 0}};
        if (poll(fds, 3, 100) < 0 && errno != EINTR) {
            break;
        }
        if (fds[2].revents != 0) {
            const ssize_t n = write(toGas, input.data() + sent, input.size() - sent);
            sent += n > 0 ? static_cast<std::size_t>(n) : 0;
            if (n < 0 || sent == input.size()) {
                close(toGas);
                toGas = -1;
            }
        }
        char buffer[4096];
        for (int i = 0; i < 2; ++i) {
            if (fds[i].revents == 0) {
                continue;
            }
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                (i == 0 ? outcome.out : outcome.err).append(buffer, static_cast<std::size_t>(n));
            } else {
                (i == 0 ? outOpen : errOpen) = false;
            }
        }
    }
    if (toGas >= 0) {
        close(toGas);
    }
    close(out[0]);
    close(err[0]);

    int status = 0;
    if (outOpen || errOpen) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        ADD_FAILURE() << "gas did not end within 10 s";
        return outcome;
    }
    waitpid(pid, &status, 0);
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

// The program's own texts.
const std::string gasPrompt = "Numero dei gas: ";
const std::string heading = "Inserimento numeri atomici e nomi\n--------------\n";
const std::string rule = "--------------\n";
const std::string pairPrompts = "Codice: Dato: ";
const std::string first = "Quale numero atomico (0=fine)? ";
const std::string next = "Altro numero atomico (0=fine)? ";
const std::string notFound = "Numero atomico non trovato\n";
const std::string negativeCount = "Errore: il numero dei gas non può essere negativo\n";
const std::string noMemory = "Errore: memoria insufficiente per questo numero di gas\n";

std::string table(int pairs)  // the output up to the first question, for this many pairs
{
    std::string text = gasPrompt + heading;
    for (int i = 0; i < pairs; ++i) {
        text += pairPrompts;
    }
    return text + rule + first;
}

struct DialogueCase {
    const char* name;
    std::string input;
    std::string out;
    int status = 0;
    std::string err = "";

    friend void PrintTo(const DialogueCase& c, std::ostream* os) { *os << c.name; }
};

class Dialogue : public ::testing::TestWithParam<DialogueCase> {};

TEST_P(Dialogue, WritesExactlyTheExpectedTextsAndStatus)
{
    const DialogueCase& c = GetParam();
    const Outcome run = runGas(c.input);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.status, c.status);
}

const std::string typical = "2\n2\nElio\n10\nNeon\n10\n7\n0\n";
const std::string typicalOutput = table(2) + "Neon\n" + next + notFound + next;

INSTANTIATE_TEST_SUITE_P(
    Runs, Dialogue,
    ::testing::Values(
        // Main paths.
        DialogueCase{"TypicalSession", typical, typicalOutput},
        DialogueCase{"AllAnswersOnOneLine", "2 2 Elio 10 Neon 10 7 0\n", typicalOutput},
        DialogueCase{"EmptyAnswersAndCrLf",
                     "\r\n2\r\n\r\n  2\r\nElio\r\n\r\n10\r\nNeon\r\n\r\n10\r\n7\r\n\r\n0\r\n",
                     typicalOutput},
        DialogueCase{"NoGases", "0\n5\n0\n", table(0) + notFound + next},
        DialogueCase{"ZeroAtOnceEnds", "1\n2 Elio\n0\n5\n", table(1)},
        DialogueCase{"FirstOfDuplicatesWins", "2\n5 Primo\n5 Secondo\n5\n0\n",
                     table(2) + "Primo\n" + next},
        DialogueCase{"NegativeAtomicNumber", "1\n-7 Anti\n-7\n0\n", table(1) + "Anti\n" + next},
        // Reading rules for codes.
        DialogueCase{"SignAndLeadingZeros", "3\n+7 Azoto\n007 Sette\n-0 Zero\n7\n0\n",
                     table(3) + "Azoto\n" + next},
        DialogueCase{"HexPrefixIsNotRead", "2\n0x1F\n31 Gallio\n31\n0\n",
                     table(2) + "Gallio\n" + next},
        DialogueCase{"DigitGroupingIsNotRead", "1\n1,000\n1\n0\n", table(1) + ",000\n" + next},
        DialogueCase{"LettersAfterDigits", "1\n12abc\n12\n0\n", table(1) + "abc\n" + next},
        DialogueCase{"Int32Limits",
                     "2\n2147483647 Max\n-2147483648 Min\n-2147483648\n2147483647\n0\n",
                     table(2) + "Min\n" + next + "Max\n" + next},
        // A word after the number answers the next question.
        DialogueCase{"WordAfterNumberEnds", "1\n10 Neon\n10 xyz\n5\n", table(1) + "Neon\n" + next},
        DialogueCase{"DecimalPointEnds", "1\n3 Litio\n3.5\n3\n", table(1) + "Litio\n" + next},
        DialogueCase{"NotANumberAtQuestionEnds", "1\n2 Elio\nxyz\n2\n", table(1)},
        DialogueCase{"LoneSignAtQuestionEnds", "1\n2 Elio\n- 2\n", table(1)},
        // A name typed with a blank.
        DialogueCase{"NameWithBlankFailsNextCode", "2\n7 Acqua ossigenata\n8 Ossigeno\n8\n",
                     table(2) + "\n"},
        DialogueCase{"NameWithBlankBeforeDigits", "2\n1 Gas 9nove\n9\n0\n",
                     table(2) + "nove\n" + next},
        DialogueCase{"NameWithBlankInLastPair", "1\n10 Neon gassoso\n10\n", table(1)},
        // Input that can no longer deliver an answer ends the dialogue.
        DialogueCase{"EndBeforeGasCount", "", gasPrompt + "\n"},
        DialogueCase{"OnlyBlanksBeforeEnd", " \n\n\t\n", gasPrompt + "\n"},
        DialogueCase{"EndAtCode", "2\n2 Elio\n", table(2) + "\n"},
        DialogueCase{"EndAtQuestion", "1\n2 Elio\n2\n", table(1) + "Elio\n" + next + "\n"},
        DialogueCase{"AnswerEndingAtEndOfInput", "1\n2 Elio\n2", table(1) + "Elio\n" + next + "\n"},
        DialogueCase{"GasCountNotANumber", "tre\n1 Elio\n", table(0) + "\n"},
        DialogueCase{"CodeOutOfRange", "2\n2147483648 Troppo\n5 Elio\n5\n0\n", table(2) + "\n"},
        DialogueCase{"QuestionOutOfRangeIsLookedUpOnce", "1\n2147483647 Max\n99999999999\n5\n",
                     table(1) + "Max\n" + next + "\n"},
        DialogueCase{"QuestionBelowRangeIsLookedUpOnce", "1\n2 Elio\n-99999999999\n2\n",
                     table(1) + notFound + next + "\n"},
        // Counts that cannot make a table.
        DialogueCase{"NegativeGasCount", "-3\n", gasPrompt, 1, negativeCount},
        DialogueCase{"GasCountBelowRange", "-99999999999\n", gasPrompt, 1, negativeCount},
        DialogueCase{"GasCountTooLarge", "2147483647\n", gasPrompt, 1, noMemory},
        DialogueCase{"GasCountAboveRange", "99999999999\n", gasPrompt, 1, noMemory}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DialogueOutput, AnOutputThatCannotBeWrittenIsAFailure)
{
    const Outcome run = runGas(typical, "/dev/full");
    EXPECT_EQ(run.err, "Errore: impossibile scrivere sullo standard output\n");
    EXPECT_EQ(run.status, 1);
}

TEST(DialogueOutput, AHugeCountIsRefusedAtOnce)
{
    const auto start = std::chrono::steady_clock::now();
    const Outcome run = runGas("2147483647\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

}  // namespace
