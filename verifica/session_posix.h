#ifndef VERIFICA_SESSION_POSIX_H
#define VERIFICA_SESSION_POSIX_H

// The run of a started program: its input fed a line at a time as it waits for it, its output
// read up to the cap, its time limit, and its box ended.

#include "posix_files.h"
#include "proc_linux.h"
#include "runner.h"

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace verifica::posix {

struct Wine;

// One run of a started program: feeds it, reads it, ends it.
class Session {
public:
    // Our ends of the program's standard streams.
    struct Ends {
        Descriptor input;
        Descriptor output;
        Descriptor errors;
    };

    // The box that runs the program: its keeper, the keeper's report pipe, the program (its
    // pid as the box's PID namespace has it, when it has one), and whether it has namespaces.
    // `direct`: no keeper, the program is the caller's child (its pid in `keeper` too), and the
    // report a descriptor that polls readable at its end, if any.
    struct Box {
        pid_t keeper = 0;
        Descriptor report;
        pid_t program = 0;
        bool namespaced = false;
        bool direct = false;
    };

    // `wine`: the program runs under it; its start-up is added to the program's time.
    // `watchWaits`: feed a line at a time as it waits (where /proc shows it), else all at once.
    Session(const Request& request, Box box, Ends ends, const Wine* wine, bool watchWaits);

    Result run();

private:
    struct Stream {
        Descriptor fd;
        std::string* text = nullptr;
    };

    void awaitEvent(microseconds tick);
    // Reads what the streams hold; whether anything was read.
    bool readStreams();
    // Whether the program has ended, as its keeper reports; a keeper gone ends it too.
    bool programEnded();
    // The same for a program with no keeper, by its exit, which reaps it.
    bool childEnded();
    void writeAllLines();
    // Writes what it can of the pending input; whether it wrote anything.
    bool writePending();
    // Gives the next line when the program waits for it; whether anything happened.
    bool feed();
    // Ends every process of the box, and reaps its keeper once they are gone.
    void endBox();
    // Ends everything the program started and takes what the pipes still hold.
    void finish();

    const Request& request_;
    const Wine* wine_;
    Box box_;
    Result result_;
    Descriptor in_;
    Stream out_;
    Stream err_;
    std::string pipeLink_;  // our stdin pipe as /proc/PID/fd shows it
    LastReader lastReader_;
    std::string pending_;  // input not yet written
    std::size_t pendingAt_ = 0;
    bool closeAfterPending_ = false;
    std::size_t fed_ = 0;
    bool capped_ = false;
    bool reaped_ = false;  // a program with no keeper
    std::vector<char> buffer_ = std::vector<char>(copyBuffer);
};

}  // namespace verifica::posix

#endif
