#ifndef VERIFICA_HANDINS_H
#define VERIFICA_HANDINS_H

// The hand-ins that the PROGRAM arguments name, a class folder's as a course platform unpacks
// it, and the compiling of those handed in as C++ sources.

#include "runner.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace verifica {

// One hand-in: an executable to run, sources to compile, or the reason it cannot be tried.
struct Handin {
    std::string name;                  // as reported
    std::string path;                  // the argument that names this hand-in alone
    std::string executable;            // to run as it is, when set
    std::string folder;                // where its sources are, when it has any
    std::vector<std::string> sources;  // to compile together, relative to `folder`
    std::vector<std::string> headers;  // copied beside them, relative to `folder`
    std::string error;                 // when set, it cannot be tried

    [[nodiscard]] bool compiled() const { return error.empty() && !sources.empty(); }
};

// The hand-ins of the arguments, in their order. An argument is an executable, a C++ source
// (.cpp, .cc, .cxx: compiled with the headers beside it) or a folder. A folder holding more
// than one program (a source that defines main; a folder that holds one, however deep, or,
// holding no sources, an executable; an executable, beside no sources) is a class, whose every
// folder (one student's: its sources compiled together, or its one executable), source and
// executable is a hand-in, in name order; any other folder is one student's. A folder named as a
// course platform names a student's (Moodle: "Name Surname_123456_assignsubmission_file_") is
// reported by the student's name, unless two hand-ins would then share it. Hidden files are passed
// over, and so are links inside a folder.
[[nodiscard]] std::vector<Handin> handinsOf(const std::vector<std::string>& arguments);

// Whether `name` matches `pattern`, in which '*' stands for any characters and '?' for one;
// with `foldCase`, ASCII letters match in either case.
[[nodiscard]] bool matchesWildcard(std::string_view pattern, std::string_view name, bool foldCase);

// The arguments with their wildcards ('*', '?', in any part of a path) expanded as a shell
// does: an argument becomes the paths that match it, in name order; one that matches nothing
// stays as it is. Names that begin with '.' match only a pattern that does.
[[nodiscard]] std::vector<std::string> expandWildcards(const std::vector<std::string>& arguments,
                                                       bool foldCase);

// The C++ compiler: CXX, else the first of c++, g++ and clang++ on PATH. Empty, with `error`
// set, when there is none.
[[nodiscard]] std::string findCompiler(std::string& error);

// NOLINTBEGIN(readability-magic-numbers, cppcoreguidelines-avoid-magic-numbers): the defaults
struct CompileLimits {
    std::chrono::milliseconds timeout{60000};
    std::uint64_t memory = std::uint64_t{4} << 30;  // address space, bytes
    std::size_t shownLines = 10;                    // of the compiler's output, in the report
};
// NOLINTEND(readability-magic-numbers, cppcoreguidelines-avoid-magic-numbers)

// A hand-in made ready to run: its executable as it is, or compiled first (`-std=c++17 -O2`,
// as `account` when there is one) in a temporary folder that goes with the object.
class Prepared {
public:
    Prepared(const Handin& handin, const std::string& compiler,
             const std::optional<Account>& account, const CompileLimits& limits = {});
    ~Prepared();
    Prepared(const Prepared&) = delete;
    Prepared& operator=(const Prepared&) = delete;
    Prepared(Prepared&&) = delete;
    Prepared& operator=(Prepared&&) = delete;

    [[nodiscard]] const std::string& executable() const { return executable_; }  // or empty
    [[nodiscard]] const std::string& error() const { return error_; }
    // The compiler's first lines, when it failed.
    [[nodiscard]] const std::vector<std::string>& detail() const { return detail_; }

private:
    void compile(const Handin& handin, const std::string& compiler,
                 const std::optional<Account>& account, const CompileLimits& limits);

    std::string folder_;
    std::string executable_;
    std::string error_;
    std::vector<std::string> detail_;
};

// The progress line of a class: hand-ins done out of the total, and the current one, rewritten
// in place (for a terminal) and cleared by clear() or at the end; nothing when not `shown`.
// Safe to call from several threads at once.
class Progress {
public:
    Progress(std::ostream& out, bool shown, std::size_t total);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;
    Progress(Progress&&) = delete;
    Progress& operator=(Progress&&) = delete;

    void working(const std::string& name);  // on the hand-in `name` now
    void done();                            // one more hand-in done
    void clear();

private:
    void draw();

    std::ostream& out_;
    bool shown_;
    std::size_t total_;
    std::size_t done_ = 0;
    std::string current_;
    std::size_t width_ = 0;  // of the line on the screen
    std::chrono::steady_clock::time_point drawn_{};
    std::mutex lock_;
};

}  // namespace verifica

#endif
