// What the board link says of its own troubles ("createhandles: FAILED") and
// of its routine work ("createhandles: OK"), for the people at the bench. It
// goes to standard output, flushed as written, unless a front end routes it
// elsewhere for a while: the batch runner keeps its standard output for the
// session's log alone, and writes the routine lines only when asked to.
#pragma once
#include <string_view>

namespace transport_diagnostics {

// A trouble is always worth saying; a routine line says only that a
// transaction went as it should, a few of them for every event.
enum class Kind { trouble, routine };

class Sink {
public:
    virtual ~Sink() = default;
    virtual void diagnostic(std::string_view text, Kind kind) = 0;
};

// Says a trouble where the diagnostics go now.
void say(std::string_view text);
// Says a routine line there.
void routine(std::string_view text);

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
