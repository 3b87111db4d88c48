// Every data file of the tester: its name, the layout of its lines and its
// reader. The operations call these; nothing else spells a file's layout.
// All files live in the working directory; each line ends with one line feed.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "logic/analysis/coherent_noise.h"
#include "logic/analysis/statistics.h"
#include "logic/board/event_packet.h"
#include "logic/board/tables.h"
#include "logic/formats/loaded.h"
#include "logic/formats/output_file.h"
#include "logic/formats/table_readers.h"

namespace data_files {

constexpr const char* tempDumpFile = "temp.txt";
constexpr const char* pedestalFile = "PED_DATA.txt";
constexpr const char* dnlFile = "DC_LUT.txt";
constexpr const char* conversionFile = "ADC_conversion.txt";
constexpr const char* logFile = "LOG_DATA.txt";
constexpr const char* channelLogFile = "LOG_DATA_CH3.txt";
constexpr const char* dcLogFile = "LOG_DATA_DC.txt";
constexpr const char* scanFile = "DAC_SCAN.txt";
constexpr const char* noiseFile = "PED_NOISE.txt";
constexpr const char* spikesFile = "PED_SPIKES.txt";
constexpr const char* coherentFile = "PED_COHERENT.txt";
constexpr const char* scanCellsFile = "DAC_SCAN_CELLS.txt";

// LOG_DATA_CH3.txt repeats channel index 2, the third channel; its name
// counts channels from 1.
constexpr int loggedChannel = 2;

// ---- written

// temp.txt: packet words 2-1034 of the last readout, each as an unsigned
// decimal followed by a space. The text is built in a buffer kept from one
// readout to the next.
class TempDump {
public:
    TempDump();
    // Replaces the file; false when it could not be written.
    bool write(const event_packet::Packet& packet);
    const std::string& text() const { return text_; }

private:
    std::string text_;
};

// PED_DATA.txt: one decimal integer per line, channel-major. Written whole
// (see writeWholeFile): the old table stays until the new one is complete.
std::string pedestalTableText(const tables::ChannelTable& pedestals);
text_files::Written writePedestalTable(const tables::ChannelTable& pedestals);

// LOG_DATA.txt and LOG_DATA_CH3.txt: one event, sample - pedestal per line,
// channel then cell; the logged channel's lines go to the second file too.
// The whole event is handed to the system before it returns.
void writeLogEvent(text_files::OutputFile& log, text_files::OutputFile& channelLog, const tables::ChannelTable& samples,
                   const tables::ChannelTable& pedestals);

// LOG_DATA_DC.txt: one baseline-corrected event, channel then cell, handed
// to the system before it returns.
void writeCorrectedEvent(text_files::OutputFile& log, const statistics::CorrectedEvent& event);

// DAC_SCAN.txt: a step's four channel averages, "a0,a1,a2,a3", handed to
// the system before it returns.
void writeScanLine(text_files::OutputFile& file, const tables::ChannelValues& averages);

// PED_NOISE.txt: each cell's noise (counts RMS) as "%.6g", one per line,
// channel-major like PED_DATA.txt. Written whole (see writeWholeFile).
std::string noiseTableText(const tables::FloatTable& noise);
text_files::Written writeNoiseTable(const tables::FloatTable& noise);
// PED_SPIKES.txt: each cell's fraction of the run's events that spiked, in
// the same layout, so that a report made after a restart finds the spiking
// cells as the run did.
text_files::Written writeSpikesTable(const tables::FloatTable& spikeFraction);
// The values as these files give them back ("%.6g"): what the tester keeps
// of a run, so that what it judges from memory and from the files agree.
void roundAsWritten(tables::FloatTable& table);
// The same, giving back the file's text (noiseTableText of the rounded
// values) made on the way: one pass in place of two.
std::string roundedTableText(tables::FloatTable& table);

// PED_COHERENT.txt: one line per channel, in order, "C COHERENT INCOHERENT":
// the channel's coherent and incoherent noise (counts RMS) as "%.6g", or "-"
// for both in a channel without a live cell. Written whole.
std::string coherentNoiseText(const coherent_noise::BoardNoise& noise);
text_files::Written writeCoherentNoise(const coherent_noise::BoardNoise& noise);
// The figures as the file gives them back.
void roundAsWritten(coherent_noise::BoardNoise& noise);

// DAC_SCAN_CELLS.txt: one line per scan step, "CODE,p0,p1,...,p1023": the
// DAC code, then every cell's pedestal as "%.6g", channel-major. Handed to
// the system before it returns, like writeScanLine.
void writeScanCellsLine(text_files::OutputFile& file, int code, const tables::ChannelTable& pedestals);
// The step as DAC_SCAN_CELLS.txt gives it back.
tables::ScanStep scanStep(int code, const tables::ChannelTable& pedestals);

// ---- read

// What loading one table read: which table, and how many of its values. A
// file that does not open or cannot be read to the end is the outcome's reason.
struct TableCount {
    const char* file = "";
    const char* contents = "";  // "pedestals", "DNL table", "conversion values"
    int wanted = 0;
    int valuesRead = 0;
    // Whether the logging runs apply the table (the pedestals); the DNL table
    // and the conversion values are loaded for later use and enter no log.
    bool appliedByRuns = true;
};

// Opened, and every wanted value read.
bool complete(const text_files::Loaded<TableCount>& load);
// Empty when complete, else "NAME: cannot open (reason); CONTENTS unchanged\n"
// or "NAME: n of N values read; the rest unchanged\n".
std::string shortfallMessage(const text_files::Loaded<TableCount>& load);
// For the end of a run that loaded the table: empty when complete, else
// what the run used instead of the file's values, or, for a table the run
// does not apply, that the log is not affected.
std::string runSummary(const text_files::Loaded<TableCount>& load);

// Each sets the entries the file gives, in order; the rest keep their values.
text_files::Loaded<TableCount> loadPedestals(tables::ChannelTable& pedestals);
text_files::Loaded<TableCount> loadDnlTable(float (&dnlLut)[tables::channels][tables::dnlEntriesPerChannel]);
text_files::Loaded<TableCount> loadConversionValues(float (&adcConversion)[tables::conversionValues]);
// PED_NOISE.txt; when it does not open the caller takes the noise as unknown.
text_files::Loaded<TableCount> loadNoise(tables::FloatTable& noise);
text_files::Loaded<TableCount> loadSpikes(tables::FloatTable& spikeFraction);

// A pedestal run's table read back for a verdict: the file as the run wrote
// it, one value a line, exactly one per cell, each a number within range.
// Anything less is named with the file, the line and the reason, so that
// nothing is judged from part of a table. The table is the caller's: error
// is "NAME: cannot open (reason)" or "NAME:LINE: reason", and a missing file
// is only not present.
text_files::Loaded<> readPedestalTableWhole(tables::ChannelTable& pedestals);
text_files::Loaded<> readNoiseTableWhole(tables::FloatTable& noise);
text_files::Loaded<> readSpikesTableWhole(tables::FloatTable& spikeFraction);

// DAC_SCAN_CELLS.txt read back into steps. A whole scan is 170 lines of about
// 5 kB; the reader holds one line at a time and refuses a longer line or
// more steps than these, so a stray file cannot take the memory.
constexpr int maxScanSteps = 1024;
constexpr std::size_t longestScanCellsLine = 65536;
// The steps are every line before the first bad one; error is
// "NAME: cannot open (reason)" or "NAME:LINE: reason" for that line.
text_files::Loaded<std::vector<tables::ScanStep>> loadScanCells(const char* name = scanCellsFile);

// PED_COHERENT.txt read back. A file that does not open leaves the figures
// unknown; one that opens must hold the four channel lines and nothing else.
constexpr std::size_t largestCoherentFile = 4096;
// All four channels, only when ok.
text_files::Loaded<coherent_noise::BoardNoise> loadCoherentNoise(const char* name = coherentFile);
// The file's text; fills noise and returns an empty string when good, else
// the error as loadCoherentNoise gives it.
std::string parseCoherentNoise(std::string_view text, const char* name, coherent_noise::BoardNoise& noise);
// One line without its line feed; empty when good, else why not.
std::string parseScanCellsLine(std::string_view line, tables::ScanStep& step);

}  // namespace data_files
