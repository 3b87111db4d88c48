// What a reader loaded from a file, or what a writer made of one: the value,
// why it was not read or written whole, and the message that says so. One
// shape for every reader and writer of files, so that callers judge a file
// the same way everywhere.
#pragma once
#include <string>
#include <utility>

namespace text_files {

// For a reader that fills a table its caller owns, and for a write.
struct NoValue {};

// Why a file was not read or written whole. The kinds a caller words in
// its own way (a model file "not a regular file", a report "too large") are
// told apart here, not by the message's text.
enum class Reason {
    none,         // read or written whole
    missing,      // there is no such file (a dangling link is there)
    notRegular,   // a directory, device or fifo: refused without being read or waited on
    cannotOpen,   // it is there and would not open
    cannotRead,   // it opened and a read failed
    tooLarge,     // larger than the reader takes
    badContents,  // read, and refused for what it holds
    cannotWrite,  // creating, writing or renaming failed; the file keeps its old contents
};

template <typename T = NoValue>
struct Outcome {
    Reason reason = Reason::none;
    // The system's words for the failure ("Is a directory", "No space left
    // on device"), for a caller that words its own message; may be empty.
    std::string cause;
    // Empty when ok(). A reader's: "NAME: cannot open (cause)", "NAME: cause"
    // or "NAME: reason" for the file as a whole, "NAME:LINE: reason" for a
    // line. A write's: "Cannot write NAME: cause".
    std::string error;
    T value{};  // what was read; whole only when ok()

    bool ok() const { return reason == Reason::none; }
    bool present() const { return reason != Reason::missing; }
    bool opened() const {
        return reason != Reason::missing && reason != Reason::notRegular && reason != Reason::cannotOpen;
    }
    // For a file that may be left out: read whole, or not there at all (the
    // defaults then apply).
    bool usable() const { return ok() || reason == Reason::missing; }
    // The error as a terminal line; empty when ok().
    std::string failureMessage() const { return error.empty() ? std::string() : error + "\n"; }

    // Marks it failed: the reason, the error and the system's words.
    Outcome& fail(Reason why, std::string message, std::string systemWords = std::string()) {
        reason = why;
        error = std::move(message);
        cause = std::move(systemWords);
        return *this;
    }
    // Takes the failure of a step that read or wrote for this one.
    template <typename U>
    Outcome& failAs(const Outcome<U>& step) {
        return fail(step.reason, step.error, step.cause);
    }
};

// The reader's name and the writer's.
template <typename T = NoValue>
using Loaded = Outcome<T>;
using Written = Outcome<>;

}  // namespace text_files
