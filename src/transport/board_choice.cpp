/*
 * Turns the operator's text into a Choice, tests boards against it, and words the lists and
 * refusals about the boards found. parse writes the choice only when it returns true and the error
 * only when it returns false; matches then compares one board with that choice. The text functions
 * format the boards they are given, in the order given, and do not look for any themselves.
 * Nothing is kept between calls.
 */
#include "transport/board_choice.h"

#include <cstdio>

namespace board_choice {

namespace {

// A serial string descriptor holds at most 126 characters.
constexpr std::size_t longestValue = 126;

// 1 to 999, digits only; 0 otherwise.
int placeNumber(std::string_view digits) {
    // The limit of three digits also keeps the sum below from overflowing. "000" gives 0 and so
    // counts as no number, like a failure.
    if (digits.empty() || digits.size() > 3) return 0;
    int value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return 0;
        value = 10 * value + (c - '0');
    }
    return value;
}

std::string threeDigits(int value) {
    char text[8];
    std::snprintf(text, sizeof text, "%03d", value);
    return text;
}

std::string nameOf(const Connected& board) { return board.serial.empty() ? board.place() : board.serial; }

}  // namespace

// Pads both numbers, so a choice typed as 1:4 is shown as 001:004.
std::string Choice::shown() const {
    switch (kind) {
    case Kind::only: return std::string();
    case Kind::serial: return serial;
    case Kind::place: return threeDigits(bus) + ":" + threeDigits(device);
    }
    return std::string();
}

bool parse(std::string_view text, Choice& choice, std::string& error) {
    if (text.empty()) {
        error = "needs a SERIAL or BUS:DEVICE";
        return false;
    }
    if (text.size() > longestValue) {
        error = "longer than a serial number can be (" + std::to_string(longestValue) + " characters)";
        return false;
    }
    for (char c : text)
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) {
            error = "'" + std::string(text) + "' holds a blank or a control character";
            return false;
        }
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) {
        choice = Choice{Choice::Kind::serial, std::string(text), 0, 0};
        return true;
    }
    const int bus = placeNumber(text.substr(0, colon));
    // Only the first colon splits the text. In "1:2:3" the device part is "2:3", which is no
    // number, so the text is refused and not tried as a serial.
    const int device = placeNumber(text.substr(colon + 1));
    if (bus == 0 || device == 0) {
        error = "'" + std::string(text) + "' is neither a serial nor BUS:DEVICE (two numbers 1-999, as in 001:004)";
        return false;
    }
    choice = Choice{Choice::Kind::place, std::string(), bus, device};
    return true;
}

bool matches(const Choice& choice, const Connected& board) {
    switch (choice.kind) {
    case Choice::Kind::only: return true;
    // Without the empty test, a choice with an empty serial would match a board that gives none.
    case Choice::Kind::serial: return !board.serial.empty() && board.serial == choice.serial;
    // Compared as numbers, so 1:4 finds the board at "001" and "004".
    case Choice::Kind::place: return placeNumber(board.bus) == choice.bus && placeNumber(board.device) == choice.device;
    }
    return false;
}

std::string listLine(const Connected& board) {
    return (board.serial.empty() ? std::string("(no serial)") : board.serial) + " " + board.place();
}

std::string listText(const std::vector<Connected>& boards) {
    if (boards.empty()) return "No board is connected\n";
    std::string text;
    for (const Connected& board : boards) text += listLine(board) + "\n";
    return text;
}

std::string severalMessage(const std::vector<Connected>& boards) {
    std::string text = std::to_string(boards.size()) + " boards are connected: ";
    for (std::size_t n = 0; n < boards.size(); ++n) {
        if (n > 0) text += ", ";
        text +=
            (boards[n].serial.empty() ? std::string("(no serial)") : boards[n].serial) + " (" + boards[n].place() + ")";
    }
    return text + "; choose one with --board";
}

std::string notFoundMessage(const Choice& choice, const std::vector<Connected>& boards) {
    std::string text =
        choice.kind == Choice::Kind::place ? "No board at " + choice.shown() : "No board with serial " + choice.serial;
    text += " (connected: ";
    if (boards.empty()) text += "none";
    // Boards without a serial appear by their place, which the operator can pass to --board as it
    // stands.
    for (std::size_t n = 0; n < boards.size(); ++n) text += (n > 0 ? ", " : "") + nameOf(boards[n]);
    return text + ")";
}

}  // namespace board_choice
