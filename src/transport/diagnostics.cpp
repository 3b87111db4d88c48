#include "transport/diagnostics.h"

#include <cstdio>

namespace transport_diagnostics {

namespace {

Sink* current = nullptr;  // null: standard output

}  // namespace

void toStandardOutput(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

void say(std::string_view text) {
    if (current != nullptr)
        current->diagnostic(text);
    else
        toStandardOutput(text);
}

Route::Route(Sink& sink) : previous_(current) { current = &sink; }

Route::~Route() { current = previous_; }

}  // namespace transport_diagnostics
