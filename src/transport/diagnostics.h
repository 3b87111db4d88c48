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

// Sends the diagnostics to `sink` for as long as it lives: the newest route
// alive wins, and when it ends they go where they went before it, whichever
// order the routes end in (two windows' engines need not end in turn).
class Route {
public:
    explicit Route(Sink& sink);
    ~Route();
    Route(const Route&) = delete;
    Route& operator=(const Route&) = delete;

private:
    Sink* sink_;
};

}  // namespace transport_diagnostics
