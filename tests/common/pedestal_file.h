// PED_DATA.txt's text for a pedestal table, as the tester writes it: one
// pedestal a line, channel after channel.
#pragma once
#include <cstdint>
#include <string>

#include "logic/board/tables.h"

namespace test_text {

inline std::string pedestalFileText(const tables::ChannelTable& table) {
    std::string text;
    for (const auto& channel : table)
        for (std::int32_t p : channel) text += std::to_string(p) + "\n";
    return text;
}

}  // namespace test_text
