/*
 * Keeps one process-wide list of sinks and hands each text to the newest, or to standard output
 * when the list is empty.
 */
#include "transport/diagnostics.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace transport_diagnostics {

namespace {

// The routes alive, oldest first; none: standard output.
std::vector<Sink*>& routes() {
    static std::vector<Sink*> alive;
    return alive;
}

}  // namespace

void toStandardOutput(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

namespace {
void sayAs(std::string_view text, Kind kind) {
    if (!routes().empty())
        routes().back()->diagnostic(text, kind);
    else
        toStandardOutput(text);
}
}  // namespace

void say(std::string_view text) { sayAs(text, Kind::trouble); }

void routine(std::string_view text) { sayAs(text, Kind::routine); }

Route::Route(Sink& sink) : sink_(&sink) { routes().push_back(sink_); }

Route::~Route() {
    std::vector<Sink*>& alive = routes();
    const auto own = std::find(alive.rbegin(), alive.rend(), sink_);
    // base() of a reverse iterator points one element past it, so next(own).base() is the found
    // entry itself. Other routes keep their order.
    if (own != alive.rend()) alive.erase(std::next(own).base());
}

}  // namespace transport_diagnostics
