// The board's tables: four channels of 256 cells, always channel-major, and
// the sizes of the calibration tables prepared outside the tester.
#pragma once
#include <array>
#include <cstdint>

namespace tables {

constexpr int channels = 4;
constexpr int cells = 256;
constexpr int pedestalEntries = channels * cells;

// A sample is a 12-bit ADC code, and the pedestal DAC takes a 12-bit code.
constexpr int sampleBits = 12;
constexpr int largestSample = (1 << sampleBits) - 1;
constexpr int largestDacCode = 4095;

// DC_LUT.txt: one DNL entry per ADC code of a channel.
constexpr int dnlEntriesPerChannel = 2048;
constexpr int dnlEntries = channels * dnlEntriesPerChannel;
// ADC_conversion.txt: one value per channel.
constexpr int conversionValues = channels;

// Samples or pedestals, [channel][cell].
using ChannelTable = std::array<std::array<std::int32_t, cells>, channels>;
// One value per channel, such as a scan step's channel averages.
using ChannelValues = std::array<float, channels>;
// A measured value per cell in single precision, such as its noise, [channel][cell].
using FloatTable = std::array<std::array<float, cells>, channels>;

// One step of a pedestal DAC scan: the code set and every cell's pedestal there.
struct ScanStep {
    int code = 0;
    FloatTable pedestals{};
};

}  // namespace tables
