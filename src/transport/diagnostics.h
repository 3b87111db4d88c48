// What the board link says of its own troubles ("createhandles: FAILED"),
// for the people at the bench. It goes to standard output, flushed as
// written, unless a front end routes it elsewhere for a while: the batch
// runner keeps its standard output for the session's log alone.
#pragma once
#include <string_view>

namespace transport_diagnostics {

class Sink {
public:
    virtual ~Sink() = default;
    virtual void diagnostic(std::string_view text) = 0;
};

// Says it where the diagnostics go now.
void say(std::string_view text);

// Standard output, flushed at once: a pipe or file would otherwise hold the
// text back, and a killed program would lose the last of it.
void toStandardOutput(std::string_view text);

// Sends the diagnostics to `sink` for as long as it lives, then back to
// where they went before.
class Route {
public:
    explicit Route(Sink& sink);
    ~Route();
    Route(const Route&) = delete;
    Route& operator=(const Route&) = delete;

private:
    Sink* previous_;
};

}  // namespace transport_diagnostics
