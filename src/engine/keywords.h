// What a keyword is, apart from the operation it runs: its text, the
// arguments it takes, what it clears and its line of help. The engine's table
// (engine.cpp) adds the operation; `usb_tester --keywords`, the window's
// Keywords box and the manual page show the rest.
#pragma once
#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace keywords {

enum class Clears { nothing, terminal, both };

// A count is a whole number written in decimal digits; a number may have a
// fraction or an exponent ("12.5", "1e3"), never a sign.
enum class Kind { count, number };

enum class Presence {
    required,
    optional,
    // Optional where the operator can stop the run at will (Esc in the
    // window), required where nothing can (a batch).
    requiredUnlessStoppable,
};

struct Argument {
    const char* name;  // as the usage shows it: "N", "MHZ"
    Kind kind;
    Presence presence;
    double lowest;
    double highest;
    const char* what;     // for the messages: "a count of events"
    const char* example;  // a value for the messages' example: "1000"
};

constexpr std::size_t maxArguments = 2;

struct Description {
    const char* text;
    std::vector<Argument> arguments;  // in order; an optional one is never followed by a required one
    Clears clears;
    const char* help;
};

// The values an entry gave, in the order of the row's arguments.
class Values {
public:
    bool has(std::size_t index) const { return index < given_; }
    long count(std::size_t index) const { return static_cast<long>(values_[index]); }
    double number(std::size_t index) const { return values_[index]; }
    void add(double value) { values_[given_++] = value; }

private:
    std::array<double, maxArguments> values_{};
    std::size_t given_ = 0;
};

// Whether the entry is this keyword: its text alone, or, for a keyword
// with arguments, its text and a space; `rest` is then what follows the keyword.
bool matches(const Description& keyword, std::string_view entry, std::string_view& rest);

// The arguments after the keyword, each after exactly one space. False with
// the box's message and caption when they are not what the row takes.
struct Parsed {
    bool ok = false;
    Values values;
    std::string message;
    std::string caption;
};
Parsed parseArguments(const Description& keyword, std::string_view rest, bool stoppableAtWill);

// "run [N]", "tcal MHZ [EVENTS]": the arguments as the usage shows them.
std::string argumentText(const Description& keyword);
// The help line with what the table's columns do not say (an argument needed in batch).
std::string helpText(const Description& keyword);
// The table as --keywords prints it and the window shows it: a heading, then
// a line per keyword with its text, its arguments and its help, in columns.
// With a width, a help longer than the line goes on under its column, each
// line at most `width` characters where its words allow.
std::string tableText(const std::vector<Description>& table, std::size_t width = 0);

}  // namespace keywords
