// The keyword tcal against the board model: the widths it writes against the
// model's truth, the channels without a sine, the refusals, a stopped run,
// failed readouts and the gains of a scan.
#include <cmath>
#include <string>
#include <vector>

#include "logic/formats/timing_file.h"
#include "model_fixture.h"

namespace engine_test {
namespace {

using TimingTest = ModelTest;

// The sine board with a dead channel and two faulty stages.
std::string sineModel(const std::string& more = "") {
    return "seed 4\ngain * 1 0\nsine * 100 800\nwidth_cell 1 40 0.3\nwidth_cell 1 200 2\ndead_channel 3\n" + more;
}

// RMS of measured - true over the cells seen (all but the last).
double rmsError(const std::vector<std::string>& lines, const board_model::Board& board, int channel) {
    double squares = 0;
    for (int i = 0; i + 1 < tables::cells; ++i) {
        const double d = std::stod(lines[tables::cells * channel + i]) - board.width(channel, i);
        squares += d * d;
    }
    return std::sqrt(squares / (tables::cells - 1));
}

TEST_F(TimingTest, WritesEachCellsWidthAndSaysWhatItFound) {
    const std::string model = directory.path() + "/sine-model.txt";
    test_text::writeText(model, sineModel());
    board_model::Board& board = useModelFile(model);
    ASSERT_TRUE(enter("tcal 100")) << terminalText();
    const std::vector<std::string> lines = terminalLines();
    ASSERT_EQ(lines.size(), 18u) << terminalText();
    EXPECT_EQ(lines[0], "TIMING_CAL: a 100 MHz sine, 1000 events");
    for (int k = 1; k <= 10; ++k) EXPECT_EQ(lines[k], "TIMING_CAL: " + std::to_string(100 * k) + " of 1000");
    // CH1: period 200.02 ps (5.0000 GS/s), widths spread 12.6 %, shortest ...
    for (int c = 0; c < 3; ++c) {
        const std::string& line = lines[11 + c];
        const std::string start = "CH" + std::to_string(c) + ": period ";
        ASSERT_EQ(line.rfind(start, 0), 0u) << line;
        // The mean of the widths seen, to its two decimals.
        EXPECT_NEAR(std::stod(line.substr(start.size())), board.sampleTime(c, 255) / 255, 0.01) << line;
        EXPECT_NE(line.find(" GS/s), widths spread "), std::string::npos) << line;
    }
    // Cell 40 at 0.3 and cell 200 at twice the period, before the widths were scaled.
    EXPECT_NE(lines[12].find(", shortest 59.8 ps (cell 40), longest 399.6 ps (cell 200)"), std::string::npos)
        << lines[12];
    EXPECT_EQ(lines[14], "CH3: no sine seen (no signal)");
    EXPECT_EQ(lines[15],
              "No scan's gains (none in memory, no DAC_SCAN_CELLS.txt): cell gains that differ by G % bend the "
              "widths by up to about G %");
    // Against the default limits (0.5 to 1.6 periods): the fast and the slow stage.
    EXPECT_EQ(lines[16], "CH1: 2 timing defects (cells 40, 200)");
    EXPECT_EQ(lines[17], "Written: TIMING_CAL.txt");

    const std::vector<std::string> file = readLines("TIMING_CAL.txt");
    ASSERT_EQ(file.size(), 1024u);
    for (int c = 0; c < 3; ++c) EXPECT_LE(rmsError(file, board, c), 0.35) << "channel " << c;
    for (int i = 0; i < 256; ++i) ASSERT_EQ(file[768 + i], "-") << i;
    // What the state holds is what the file holds.
    ASSERT_TRUE(state().timing.has_value());
    const text_files::Loaded<timing_calibration::BoardTiming> load = timing_file::load();
    ASSERT_TRUE(load.ok()) << load.error;
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(state().timing->channels[c].sine, c != 3);
        EXPECT_EQ(state().timing->channels[c].widths, load.value.channels[c].widths);
        EXPECT_EQ(state().timing->channels[c].period, load.value.channels[c].period);
    }
    EXPECT_GT(console.tableChanges, 0);
    // The plots show the timing defects with the others.
    std::vector<std::pair<int, int>> timingDefects;
    for (const acquisition::Defect& d : state().quality.defects)
        if (d.kind == acquisition::DefectKind::Timing) timingDefects.emplace_back(d.channel, d.cell);
    EXPECT_EQ(timingDefects, (std::vector<std::pair<int, int>>{{1, 40}, {1, 200}}));
}

// No frequency, one out of range, a bad count: boxes that say what is needed,
// and nothing taken or written.
TEST_F(TimingTest, RefusesAnEntryWithoutItsFrequency) {
    test_text::writeText(directory.path() + "/m.txt", sineModel());
    useModelFile(directory.path() + "/m.txt");
    const struct {
        const char* entry;
        Box box;
    } cases[] = {
        {"tcal", {"tcal needs the sine's frequency in MHz, as in tcal 100.", "Invalid input"}},
        {"tcal 0.5", {"tcal takes the sine's frequency in MHz from 1 to 10000, as in tcal 100.", "Invalid input"}},
        {"tcal 20000", {"tcal takes the sine's frequency in MHz from 1 to 10000, as in tcal 100.", "Invalid input"}},
        {"tcal MHz", {"tcal takes the sine's frequency in MHz from 1 to 10000, as in tcal 100.", "Invalid input"}},
        {"tcal 100 99", {"tcal takes a count of events from 100 to 1000000, as in tcal 100 1000.", "Invalid input"}},
        {"tcal 100 2000000",
         {"tcal takes a count of events from 100 to 1000000, as in tcal 100 1000.", "Invalid input"}},
        {"tcal 100 1e3", {"tcal takes a count of events from 100 to 1000000, as in tcal 100 1000.", "Invalid input"}},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(enter(c.entry)) << c.entry;
        EXPECT_EQ(console.takeBoxes(), std::vector<Box>{c.box}) << c.entry;
        EXPECT_EQ(board().eventsMade(), 0u) << c.entry;
    }
    EXPECT_FALSE(fileExists("TIMING_CAL.txt"));
    EXPECT_FALSE(state().timing.has_value());
}

// No channel with a sine (the generator not connected, or too weak against
// the noise): a failed entry that says so and writes nothing; the file and
// the state of an earlier tcal are kept.
TEST_F(TimingTest, NoSineAnywhereWritesNothing) {
    test_text::writeText("TIMING_CAL.txt", "an earlier calibration\n");
    for (const char* model : {"seed 2\n", "seed 2\nsine * 100 10\n", "seed 2\ndead_channel *\n"}) {
        SCOPED_TRACE(model);
        test_text::writeText(directory.path() + "/m.txt", model);
        useModelFile(directory.path() + "/m.txt");
        EXPECT_FALSE(enter("tcal 100 200"));
        const std::vector<std::string> lines = terminalLines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), "No sine seen at any input: connect the generator (100 MHz)");
        EXPECT_EQ(test_text::readFile("TIMING_CAL.txt"), "an earlier calibration\n");
        EXPECT_FALSE(state().timing.has_value());
    }
    EXPECT_TRUE(console.boxes.empty());
}

// Esc during the run: it stops at once, says so, and writes nothing.
TEST_F(TimingTest, StoppedRunWritesNothing) {
    test_text::writeText(directory.path() + "/m.txt", sineModel());
    useModelFile(directory.path() + "/m.txt");
    console.stopAfter("TIMING_CAL: 300 of 1000");
    enter("tcal 100");
    const std::vector<std::string> lines = terminalLines();
    ASSERT_GE(lines.size(), 2u);
    // The event under way when Esc came is the last.
    EXPECT_EQ(board().eventsMade(), 301u);
    EXPECT_EQ(lines[lines.size() - 2], "STOPPED after 301 of 1000 events");
    EXPECT_EQ(lines.back(), "TIMING_CAL.txt not written");
    EXPECT_FALSE(fileExists("TIMING_CAL.txt"));
    EXPECT_FALSE(state().timing.has_value());
}

// A readout that brings no data: widths from the other events would pass for
// a whole calibration, so nothing is written.
TEST_F(TimingTest, FailedReadoutsWriteNothing) {
    test_text::writeText(directory.path() + "/m.txt", sineModel());
    useModelFile(directory.path() + "/m.txt");
    console.atKeepAliveAfter("TIMING_CAL: 100 of 200", [] { standin::failAllTransfers(-110); });
    EXPECT_FALSE(enter("tcal 100 200"));
    // Those after the first 100 or 101 events.
    const std::string said = " of 200 readouts failed; the timing in memory unchanged\n";
    const std::size_t at = terminalText().find("TIMING_CAL.txt not written: 99" + said);
    EXPECT_TRUE(at != std::string::npos ||
                terminalText().find("TIMING_CAL.txt not written: 100" + said) != std::string::npos)
        << terminalText();
    EXPECT_FALSE(fileExists("TIMING_CAL.txt"));
}

// A scan's gains, in memory or from DAC_SCAN_CELLS.txt, hold the gains'
// pattern the sine cannot see: with 4 % gain spread the widths come out as
// without it.
TEST_F(TimingTest, UsesTheScansGains) {
    test_text::writeText(directory.path() + "/m.txt", sineModel("gain * 1 0.04\n"));
    useModelFile(directory.path() + "/m.txt");
    ASSERT_TRUE(enter("tcal 100")) << terminalText();
    const double without = rmsError(readLines("TIMING_CAL.txt"), board(), 0);

    // The scan's cells as a scan would have written them, from the model's own lines.
    {
        text_files::OutputFile cells(data_files::scanCellsFile);
        tables::ChannelTable pedestals{};
        for (unsigned code = 10; code <= 3390; code += 100) {
            for (int c = 0; c < 4; ++c)
                for (int i = 0; i < 256; ++i)
                    pedestals[c][i] = static_cast<std::int32_t>(std::lround(board().reading(c, i, code)));
            data_files::writeScanCellsLine(cells, static_cast<int>(code), pedestals);
        }
        ASSERT_TRUE(cells.close());
    }
    ASSERT_TRUE(enter("tcal 100")) << terminalText();
    EXPECT_NE(terminalText().find("Cell gains from DAC_SCAN_CELLS.txt\n"), std::string::npos) << terminalText();
    const double with = rmsError(readLines("TIMING_CAL.txt"), board(), 0);
    EXPECT_LE(with, 0.35);
    EXPECT_GT(without, 2 * with) << "4 % gains that bend nothing: the gains are not tested";

    // A damaged file is named and not used.
    test_text::writeText(data_files::scanCellsFile, "10,1,2\n");
    ASSERT_TRUE(enter("tcal 100 200")) << terminalText();
    EXPECT_NE(terminalText().find("DAC_SCAN_CELLS.txt:1: "), std::string::npos) << terminalText();
    EXPECT_NE(terminalText().find("; its gains are not used\nNo scan's gains"), std::string::npos) << terminalText();
}

}  // namespace
}  // namespace engine_test
