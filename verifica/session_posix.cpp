// The run of a started program: feeding it, reading it, ending its box.

#include "session_posix.h"

#include "box_posix.h"
#include "proc_linux.h"
#include "spawn_posix.h"
#include "wine.h"

#include <poll.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <ctime>
#include <utility>

namespace verifica::posix {
namespace {

constexpr milliseconds drainGrace{100};  // for the pipes to reach their end once all is killed

}  // namespace

// The streams hold pointers into result_, so reading them fills the result directly, and a session
// must stay at its address while it runs.
Session::Session(const Request& request, Box box, Ends ends, const Wine* wine, bool watchWaits)
    : request_(request),
      wine_(wine),
      box_(std::move(box)),
      in_(std::move(ends.input)),
      out_{std::move(ends.output), &result_.out},
      err_{std::move(ends.errors), &result_.err}
{
    // The read and write loops stop only at EAGAIN, an error or the end of the pipe; with blocking
    // descriptors one quiet stream would hold up the whole session, deadline included.
    if (in_.valid()) {
        setNonBlocking(in_.get());
    }
    setNonBlocking(out_.fd.get());
    setNonBlocking(err_.fd.get());
    setNonBlocking(box_.report.get());
    struct stat status {};
    result_.waitsSeen = watchWaits && waitsVisible() && ::fstat(in_.get(), &status) == 0;
    // Spelled as Linux shows a pipe in a process's descriptor links: inode 4711 gives
    // "pipe:[4711]". feed() hands it to readsPipe() to recognise this input.
    pipeLink_ = "pipe:[" + std::to_string(status.st_ino) + "]";
    // Without sight of waits there is no moment to feed single lines, so all input is queued now.
    // What the pipe can't take yet, feed() writes later.
    if (!result_.waitsSeen) {
        writeAllLines();
    }
}

// Each pass waits, reads, looks for an end and only then feeds. The result is moved out at the
// end, so a session can be run once.
Result Session::run()
{
    const Clock::time_point deadline = Clock::now() + request_.limits.timeout +
                                       (wine_ != nullptr ? wine_->startUp : milliseconds{0});
#ifdef __linux__
    ::prctl(PR_SET_TIMERSLACK, 1UL);  // NOLINT(cppcoreguidelines-pro-type-vararg)
#endif
    microseconds tick = shortestTick;
    for (;;) {
        awaitEvent(tick);
        bool active = readStreams();
        // The order of the tests settles ties: the cap is tested before the exit, and the exit
        // before the deadline, so a program found ended in a late pass doesn't count as timed out.
        if (capped_) {
            result_.ending = Ending::outputCapped;
            break;
        }
        if (programEnded()) {
            break;
        }
        if (Clock::now() >= deadline) {
            result_.ending = Ending::timedOut;
            break;
        }
        active = feed() || active;
        // No descriptor signals that the program has begun to wait for input, so this is polled.
        // Idle passes double the tick up to longestTick; any read or feeding brings it back to the
        // shortest.
        tick = active ? shortestTick : std::min(tick * 2, longestTick);
    }
    finish();
    return std::move(result_);
}

void Session::awaitEvent(microseconds tick)
{
    std::array<pollfd, 4> fds{};
    nfds_t count = 0;
    for (const Stream* stream : {&out_, &err_}) {
        if (stream->fd.valid()) {
            fds.at(count++) = {stream->fd.get(), POLLIN, 0};
        }
    }
    if (box_.report.valid()) {
        fds.at(count++) = {box_.report.get(), POLLIN, 0};
    }
    // Room to write is awaited only while bytes are pending. An idle pipe is nearly always
    // writable and would end every wait at once.
    if (in_.valid() && pendingAt_ < pending_.size()) {
        fds.at(count++) = {in_.get(), POLLOUT, 0};
    }
#ifdef __linux__
    // The whole tick goes into the nanosecond field, so longestTick must stay below one second or
    // ppoll refuses it.
    const timespec wait{0, static_cast<long>(std::chrono::nanoseconds(tick).count())};
    ::ppoll(fds.data(), count, &wait, nullptr);
#else
    // Rounded up, so a tick of 250 microseconds waits 1 ms; rounded down it would be 0 and the
    // loop would spin.
    const auto ms = std::chrono::ceil<milliseconds>(tick);
    ::poll(fds.data(), count, static_cast<int>(ms.count()));
#endif
}

bool Session::readStreams()
{
    bool read = false;
    for (Stream* stream : {&out_, &err_}) {
        while (stream->fd.valid()) {
            const ssize_t size = ::read(stream->fd.get(), buffer_.data(), buffer_.size());
            if (size < 0 && errno == EINTR) {
                continue;
            }
            if (size <= 0) {
                // EAGAIN means empty for now and keeps the stream open. End of file or another
                // error closes it, which is what the draining in finish() waits for.
                if (size == 0 || errno != EAGAIN) {
                    stream->fd.reset();
                }
                break;
            }
            read = true;
            // The text never grows past the cap, so this can't wrap. With a cap of 100, 90 held
            // and 25 read, 10 are kept and the run is capped; output of exactly 100 is not.
            const std::size_t room = request_.limits.outputCap - stream->text->size();
            const auto taken = std::min(room, static_cast<std::size_t>(size));
            stream->text->append(buffer_.data(), taken);
            if (taken < static_cast<std::size_t>(size)) {
                capped_ = true;
                break;
            }
        }
    }
    return read;
}

bool Session::childEnded()
{
    // A reaped pid may be given to another process, so it must not be waited for again.
    if (reaped_) {
        return true;
    }
    int status = 0;
    pid_t done = 0;
    do {
        done = ::waitpid(box_.program, &status, WNOHANG);
    } while (done < 0 && errno == EINTR);
    if (done == 0) {
        return false;
    }
    reaped_ = true;
    box_.report.reset();
    if (done == box_.program && WIFSIGNALED(status)) {
        result_.ending = Ending::signalled;
        result_.signal = WTERMSIG(status);
    } else if (done == box_.program) {
        result_.ending = Ending::exited;
        result_.status = WEXITSTATUS(status);
    }
    return true;
}

bool Session::programEnded()
{
    if (box_.direct) {
        return childEnded();
    }
    while (box_.report.valid()) {
        std::array<int, 2> message{};
        const ssize_t size = ::read(box_.report.get(), message.data(), sizeof message);
        if (size < 0 && errno == EINTR) {
            continue;
        }
        if (size < 0 && errno == EAGAIN) {
            return false;
        }
        box_.report.reset();
        // An ending already set, such as a timeout, stands even if the report arrives afterwards.
        if (result_.ending != Ending::notStarted) {
            break;
        }
        const int status = message[1];
        if (size == sizeof message && message[0] == stepEnded && WIFSIGNALED(status)) {
            result_.ending = Ending::signalled;
            result_.signal = WTERMSIG(status);
        } else if (size == sizeof message && message[0] == stepEnded) {
            result_.ending = Ending::exited;
            result_.status = WEXITSTATUS(status);
        } else {
            result_.ending = Ending::signalled;  // its keeper killed, by whom only can tell
            result_.signal = SIGKILL;
        }
    }
    return true;
}

void Session::writeAllLines()
{
    // A partly recorded list of waits would mislead, so it is dropped. Lines already fed are not
    // repeated: with 2 of 5 fed, the last three are queued.
    result_.waits.clear();
    result_.waitsSeen = false;
    for (std::size_t i = fed_; i < request_.lines.size(); ++i) {
        pending_ += request_.lines[i];
    }
    fed_ = request_.lines.size();
    closeAfterPending_ = true;
    writePending();
}

bool Session::writePending()
{
    bool wrote = false;
    while (in_.valid() && pendingAt_ < pending_.size()) {
        const ssize_t size =
            ::write(in_.get(), pending_.data() + pendingAt_, pending_.size() - pendingAt_);
        if (size < 0 && errno == EINTR) {
            continue;
        }
        if (size < 0) {
            if (errno != EAGAIN) {
                in_.reset();  // EPIPE: the program reads no more
            }
            return wrote;
        }
        wrote = true;
        pendingAt_ += static_cast<std::size_t>(size);
    }
    // Also true when nothing was queued, so a request without lines closes the input at once and
    // the program reads end of file.
    if (pendingAt_ == pending_.size()) {
        pending_.clear();
        pendingAt_ = 0;
        if (closeAfterPending_) {
            in_.reset();
        }
    }
    return wrote;
}

bool Session::feed()
{
    if (!in_.valid()) {
        return false;
    }
    if (!pending_.empty()) {
        return writePending();
    }
    // Unread bytes mean the program still has input to take, so it can't be waiting for the next
    // line.
    if (queuedBytes(in_.get()) != 0) {
        return false;
    }
    const Reading reading = readsPipe(box_.keeper, pipeLink_, lastReader_);
    if (reading == Reading::unseen) {
        writeAllLines();
        return true;
    }
    if (reading == Reading::no) {
        return false;
    }
    // Takes in what was printed before the wait, so that the output size recorded below includes
    // the prompt.
    readStreams();
    if (fed_ == request_.lines.size() && request_.lineAtEnd && !result_.waitedAtEnd) {
        result_.waitedAtEnd = true;
        pending_.assign(1, '\n');
        closeAfterPending_ = true;
        writePending();
        return true;
    }
    // For example {2, 40}: the program waited after two lines were fed, with 40 bytes of output so
    // far.
    result_.waits.push_back({fed_, result_.out.size()});
    if (fed_ == request_.lines.size()) {
        in_.reset();
    } else {
        pending_ = request_.lines[fed_++];
        writePending();
    }
    return true;
}

void Session::endBox()
{
    if (box_.direct) {
        ::kill(-box_.program, SIGKILL);  // its group: what it started, and itself
        if (!reaped_) {
            ::kill(box_.program, SIGKILL);
            while (::waitpid(box_.program, nullptr, 0) < 0 && errno == EINTR) {
            }
            reaped_ = true;
        }
        return;
    }
    // The program ended, and its keeper holds nothing: the box is empty, and the keeper's own
    // exit can overlap the next run.
    if (result_.ending != Ending::notStarted && holdsNothing(box_.keeper)) {
        retireKeeper(box_.keeper);
        return;
    }
    if (!box_.namespaced) {              // else its pid is the namespace's own, not ours
        ::kill(-box_.program, SIGKILL);  // the program's group, at once
        killKept(box_.keeper);
    }
    // A PID namespace's first process ends the others with it, and is reaped once they are.
    ::kill(box_.keeper, SIGKILL);
    while (::waitpid(box_.keeper, nullptr, 0) < 0 && errno == EINTR) {
    }
}

void Session::finish()
{
    programEnded();
    // Must precede the draining: a surviving process with a write end open would keep the pipes
    // from reaching their end.
    endBox();
    in_.reset();
    const Clock::time_point giveUp = Clock::now() + drainGrace;
    while ((out_.fd.valid() || err_.fd.valid()) && Clock::now() < giveUp) {
        awaitEvent(longestTick);
        readStreams();
    }
    out_.fd.reset();
    err_.fd.reset();
}

}  // namespace verifica::posix
