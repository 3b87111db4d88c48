// Command words sent to the board's command endpoint: opcode in bits 0-15,
// argument in bits 16-31; and the parser of words typed by the operator.
#pragma once
#include <cstdint>
#include <string_view>

#include "logic/board/tables.h"

namespace command_word {

constexpr std::uint16_t opUsbSync = 0x0001;
constexpr std::uint16_t opSoftTrigger = 0x0002;
constexpr std::uint16_t opPedestalDac = 0x0003;
constexpr std::uint16_t opUsbDebug = 0x00FF;

// 32-bit arithmetic on purpose: argument bits above 15 are dropped.
constexpr std::uint32_t compose(std::uint32_t argument, std::uint16_t opcode) {
    return static_cast<std::uint32_t>(argument << 16) | opcode;
}

constexpr std::uint32_t usbSync(bool on) { return compose(on ? 1u : 0u, opUsbSync); }
constexpr std::uint32_t softTrigger() { return compose(0, opSoftTrigger); }
constexpr std::uint32_t pedestalDac(std::uint32_t code) { return compose(code, opPedestalDac); }
constexpr std::uint32_t usbDebug(std::uint32_t value) { return compose(value, opUsbDebug); }

// The sampling/trigger settings word: four option flags over a 12-bit field.
struct TriggerSettings {
    bool flag15 = false;
    bool flag14 = false;
    bool usbSync = false;
    bool flag12 = false;
    std::uint32_t field = 4095;
};
constexpr std::uint32_t settingsWord(const TriggerSettings& s) {
    return (s.flag15 ? 1u << 15 : 0u) | (s.flag14 ? 1u << 14 : 0u) | (s.usbSync ? 1u << 13 : 0u) |
           (s.flag12 ? 1u << 12 : 0u) | (s.field & 0x0FFFu);
}
// The settings this tester always sends.
constexpr TriggerSettings benchTriggerSettings{};

constexpr std::uint32_t levelDacCode = 2300;
// DAC code to millivolts, in integers with the division truncated.
constexpr int pedestalMillivolts(int code) { return code * 1200 / (tables::largestDacCode + 1); }

enum class ParseStatus { Ok, Empty, InvalidCharacter, TooWide };
struct ParsedWord {
    ParseStatus status;
    std::uint32_t word;
};

// Hexadecimal digits only, either case, no prefix, sign or blank; at most 8
// significant digits (leading zeros are free). Any other byte, including
// non-ASCII ones, is an invalid character.
ParsedWord parseTypedWord(std::string_view text);

}  // namespace command_word
