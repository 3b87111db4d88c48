// Which board a session talks to when several may be connected, and what is
// said of the boards found. A board is named by its USB serial number string
// or by where it sits (BUS:DEVICE, as libusb numbers them: 001:004).
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace board_choice {

struct Choice {
    enum class Kind {
        only,    // none given: the one board connected; with several, none
        serial,  // the board giving this serial number
        place,   // the board at this bus and device
    };
    Kind kind = Kind::only;
    std::string serial;
    int bus = 0;
    int device = 0;

    // How the title and messages name it: the serial, or BUS:DEVICE; empty for `only`.
    std::string shown() const;
};

// The value of --board: BUS:DEVICE when it is two numbers around a colon
// (each 1 to 999), else a serial. False, with the reason, when it is empty,
// longer than a serial can be, holds a blank or a control character, or has
// a colon but is no bus and device.
bool parse(std::string_view text, Choice& choice, std::string& error);

// A board found on the bus.
struct Connected {
    std::string serial;  // empty: it gives none
    std::string bus;     // as libusb names them: "001"
    std::string device;  // "004"
    std::string place() const { return bus + ":" + device; }
};

// Whether a board is the one chosen (`only` matches any).
bool matches(const Choice& choice, const Connected& board);

// One line of --list-boards and of the keyword boards: "SN-A1 001:004",
// "(no serial) 001:005" for a board without one.
std::string listLine(const Connected& board);
// All of them, a line each; "No board is connected\n" when there is none.
std::string listText(const std::vector<Connected>& boards);

// "3 boards are connected: SN-A1 (001:004), SN-B2 (001:005), SN-C3
// (001:006); choose one with --board"
std::string severalMessage(const std::vector<Connected>& boards);
// "No board with serial SN-ZZ (connected: SN-A1, SN-B2)", or "No board at
// 001:009 (...)"; a board without a serial is named by its place, and none
// connected says "connected: none".
std::string notFoundMessage(const Choice& choice, const std::vector<Connected>& boards);

// Where the chosen board was last found and why the last attempt to open it
// was refused: kept by the board link from one transaction to the next, so
// that a board chosen by serial is looked for first where it was.
struct Target {
    Choice choice;
    std::string lastPlace;  // BUS:DEVICE of the last board opened by serial
    // The transport's own note of that board (libusb: its device in the bus
    // list), tried first without enumerating the buses again; null when unknown.
    void* lastDevice = nullptr;
    bool refused = false;  // the last attempt found boards, but not the one chosen
    std::string refusal;   // what to tell the operator then
};

}  // namespace board_choice
