// The keyword record against a board model that counts its events: what the
// file holds read back with the HDF5 library and with h5py, how each ending
// leaves it, and the entries that must not start one.
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <regex>
#include <sstream>

#include "logic/board/command_word.h"
#include "model_fixture.h"
#include "recording_reader.h"
#include "small_file_system.h"

namespace engine_test {
namespace {

using test_text::fileNames;

class RecordTest : public ModelTest {
protected:
    void SetUp() override {
        ModelTest::SetUp();
        useModel("healthy.txt");
    }
    std::string folder() const { return directory.path() + "/"; }
    // The recordings in the working folder, by name.
    std::vector<std::string> recordings(const std::string& where = ".") const {
        std::vector<std::string> found;
        for (const std::string& name : fileNames(where))
            if (name.rfind("RUN_", 0) == 0) found.push_back(name);
        return found;
    }
};

// "Record: N events in T s, R events/s, F failed readouts, NAME"
struct Closing {
    long events = -1;
    long failed = -1;
    std::string file;
};
Closing parseClosing(const std::string& line) {
    static const std::regex form(
        R"(Record: (\d+) events in \d+\.\d{3} s, \d+\.\d events/s, (\d+) failed readouts, (RUN_\d{8}-\d{6}(-\d+)?\.h5|no file))");
    std::smatch m;
    if (!std::regex_match(line, m, form)) return {};
    return {std::stol(m[1]), std::stol(m[2]), m[3]};
}

// The values of temp.txt, one per line ("517 ").
std::vector<int> tempValues() {
    std::vector<int> values;
    for (const std::string& line : readLines("temp.txt")) values.push_back(std::stoi(line));
    return values;
}

// The recording's events have consecutive counters; its last is temp.txt's.
void expectCountersAndLastEvent(const recording_test::Contents& file, long events) {
    ASSERT_TRUE(file.opened);
    ASSERT_EQ(file.shapes.at("samples"), (std::vector<hsize_t>{hsize_t(events), 4, 256}));
    ASSERT_EQ(file.counters.size(), static_cast<std::size_t>(events));
    for (long e = 1; e < events; ++e) ASSERT_EQ(file.counters[e], file.counters[e - 1] + 1) << e;
    for (long e = 1; e < events; ++e) ASSERT_GE(file.times[e], file.times[e - 1]) << e;
    const std::vector<int> temp = tempValues();
    ASSERT_EQ(temp.size(), 1033u);
    for (int k = 0; k < 1024; ++k) ASSERT_EQ(file.samples[(events - 1) * 1024 + k], temp[k]) << k;
}

// A recording of the healthy board after ped: every event, the pedestals in
// memory as PED_DATA.txt holds them, and what the terminal says.
TEST_F(RecordTest, RecordingHoldsEveryEventThePedestalsAndTheSession) {
    ASSERT_TRUE(enter("ped"));
    ASSERT_TRUE(enter("level"));
    const std::int64_t before =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    ASSERT_TRUE(enter("record 700")) << terminalText();
    const std::vector<std::string> lines = terminalLines();
    ASSERT_EQ(lines.size(), 2u) << terminalText();
    const Closing closing = parseClosing(lines[1]);
    EXPECT_EQ(closing.events, 700) << lines[1];
    EXPECT_EQ(closing.failed, 0);
    EXPECT_EQ(lines[0], "Recording to " + folder() + closing.file);
    EXPECT_EQ(recordings(), std::vector<std::string>{closing.file});
    EXPECT_EQ(console.progressTexts.back().rfind("Record: 700 events, ", 0), 0u) << console.progressTexts.back();
    EXPECT_EQ(state().run.events, 700);

    const recording_test::Contents file = recording_test::readRecording(closing.file);
    expectCountersAndLastEvent(file, 700);
    EXPECT_GE(file.times.front(), before);
    ASSERT_EQ(file.pedestals.size(), 1024u);
    const std::vector<std::string> stored = readLines("PED_DATA.txt");
    ASSERT_EQ(stored.size(), 1024u);
    for (int k = 0; k < 1024; ++k) ASSERT_EQ(std::to_string(file.pedestals[k]), stored[k]) << k;
    EXPECT_EQ(file.datasets, (std::vector<std::string>{"event_counter", "pedestals", "samples", "time_ns"}));
    EXPECT_EQ(file.numbers.at("events"), 700);
    EXPECT_EQ(file.numbers.at("failed_readouts"), 0);
    EXPECT_EQ(file.numbers.at("pedestal_dac_code"), command_word::levelDacCode);
    EXPECT_EQ(file.numbers.at("settings_word"), -1);  // trig was not sent
    EXPECT_EQ(file.texts.at("program"), "usb_tester");
    EXPECT_EQ(file.texts.at("station").empty(), false);
    EXPECT_EQ(file.texts.at("operator").empty(), false);
    static const std::regex iso(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d{4})");
    EXPECT_TRUE(std::regex_match(file.texts.at("start_time"), iso)) << file.texts.at("start_time");
    EXPECT_TRUE(std::regex_match(file.texts.at("end_time"), iso)) << file.texts.at("end_time");
    EXPECT_LE(file.texts.at("start_time"), file.texts.at("end_time"));
}

// The same file through h5py, the analyst's one line, with Debian's own
// interpreter (the python3 on PATH may lack h5py).
TEST_F(RecordTest, RecordingReadsWithH5py) {
    ASSERT_TRUE(enter("trig"));
    ASSERT_TRUE(enter("record 300"));
    const Closing closing = parseClosing(terminalLines().back());
    ASSERT_EQ(closing.events, 300) << terminalText();
    writeText("check.py",
              "import sys, h5py, numpy\n"
              "f = h5py.File(sys.argv[1], 'r')\n"
              "s = f['samples'][:]\n"
              "c = f['event_counter'][:]\n"
              "temp = numpy.loadtxt('temp.txt', dtype=numpy.uint16)[:1024].reshape(4, 256)\n"
              "print(s.shape, s.dtype, bool((numpy.diff(c.astype(numpy.int64)) == 1).all()),\n"
              "      bool((s[-1] == temp).all()), f.attrs['events'], f.attrs['settings_word'],\n"
              "      f.attrs['program'], 'pedestals' in f)\n");
    std::FILE* python = ::popen(("/usr/bin/python3 check.py " + closing.file + " 2>&1").c_str(), "r");
    ASSERT_NE(python, nullptr);
    char output[512] = "";
    const std::size_t got = std::fread(output, 1, sizeof output - 1, python);
    EXPECT_EQ(::pclose(python), 0) << output;
    const unsigned settings = command_word::settingsWord(command_word::benchTriggerSettings) & 0xFFFFu;
    EXPECT_EQ(std::string(output, got),
              "(300, 4, 256) uint16 True True 300 " + std::to_string(settings) + " usb_tester False\n");
}

// After a scan the file carries each cell's fitted gain, and the DAC code
// last sent, here by a typed word, as its attribute.
TEST_F(RecordTest, RecordingAfterAScanHoldsTheGainsAndTheLastDacCode) {
    ASSERT_TRUE(enter("scan")) << terminalText();
    ASSERT_TRUE(state().scanQa.has_value());
    ASSERT_TRUE(enter("12c0003"));  // pedestal DAC to 300
    ASSERT_TRUE(enter("record 3"));
    const recording_test::Contents file = recording_test::readRecording(parseClosing(terminalLines().back()).file);
    ASSERT_EQ(file.gains.size(), 1024u);
    int fitted = 0;
    for (int k = 0; k < 1024; ++k) {
        const board_qa::CellFit& fit = state().scanQa->fits[k / 256][k % 256];
        if (!fit.fitted) {
            EXPECT_TRUE(std::isnan(file.gains[k])) << k;
            continue;
        }
        ++fitted;
        ASSERT_EQ(file.gains[k], fit.gain) << k;
    }
    EXPECT_EQ(fitted, 1024);  // the healthy board
    EXPECT_EQ(file.numbers.at("pedestal_dac_code"), 300);
    EXPECT_EQ(file.units.at("gains"), "ADC counts per DAC code");
    // The scan's last pedestal run is in memory too.
    EXPECT_EQ(file.pedestals.size(), 1024u);
}

// After tcal the file carries each cell's width, as TIMING_CAL.txt holds it;
// a channel that saw no sine has none.
TEST_F(RecordTest, RecordingAfterATimingCalibrationHoldsTheCellWidths) {
    useModel("sine.txt");
    ASSERT_TRUE(enter("tcal 100")) << terminalText();
    ASSERT_TRUE(state().timing.has_value());
    ASSERT_TRUE(enter("record 3"));
    const recording_test::Contents file = recording_test::readRecording(parseClosing(terminalLines().back()).file);
    ASSERT_EQ(file.cellWidths.size(), 1024u);
    for (int c = 0; c < 4; ++c) {
        const timing_calibration::ChannelTiming& channel = state().timing->channels[c];
        EXPECT_TRUE(channel.sine) << c;  // every input has the sine
        for (int i = 0; i < 256; ++i) ASSERT_EQ(file.cellWidths[c * 256 + i], channel.widths[i]) << c << ":" << i;
    }
    EXPECT_EQ(file.units.at("cell_widths_ps"), "ps");
    EXPECT_EQ(file.datasets, (std::vector<std::string>{"cell_widths_ps", "event_counter", "samples", "time_ns"}));
}

// Esc (or the window closing, which asks the same) ends the recording after
// the event in progress: the file holds exactly the events taken, with or
// without a count.
TEST_F(RecordTest, StopLeavesAWholeFileOfExactlyTheEventsTaken) {
    for (const char* entry : {"record", "record 100000"}) {
        SCOPED_TRACE(entry);
        console.runsStoppableAtWill = true;
        int keepAlives = 0;
        console.atEachKeepAlive([&] {
            if (++keepAlives == 613) console.stopAsked = true;
        });
        EXPECT_TRUE(enter(entry)) << terminalText();
        console.atEachKeepAlive(nullptr);
        const Closing closing = parseClosing(terminalLines().back());
        EXPECT_EQ(closing.events, 613) << terminalText();
        expectCountersAndLastEvent(recording_test::readRecording(closing.file), 613);
        EXPECT_TRUE(state().run.stopped);
    }
    EXPECT_EQ(recordings().size(), 2u);
}

// A readout that brings nothing is counted, in the line and the file, but not
// recorded: the file holds the events that came, with no gap in their counters.
TEST_F(RecordTest, FailedReadoutsAreCountedNotRecorded) {
    int keepAlives = 0;
    console.atEachKeepAlive([&] {
        ++keepAlives;
        if (keepAlives == 10 || keepAlives == 11 || keepAlives == 300) standin::queueRead({}, -ETIMEDOUT);
    });
    EXPECT_FALSE(enter("record 400"));
    console.atEachKeepAlive(nullptr);
    const std::vector<std::string> lines = terminalLines();
    const Closing closing = parseClosing(lines.back());
    EXPECT_EQ(closing.events, 400) << terminalText();
    EXPECT_EQ(closing.failed, 3);
    const recording_test::Contents file = recording_test::readRecording(closing.file);
    EXPECT_EQ(file.numbers.at("failed_readouts"), 3);
    EXPECT_EQ(file.numbers.at("events"), 397);
    expectCountersAndLastEvent(file, 397);
}

// Two recordings in one second: the second takes "-2".
TEST_F(RecordTest, TwoRecordingsInOneSecondGetTwoNames) {
    for (int attempt = 0; attempt < 20; ++attempt) {
        for (const std::string& name : recordings()) std::remove(name.c_str());
        ASSERT_TRUE(enter("record 2"));
        const std::string first = parseClosing(terminalLines().back()).file;
        ASSERT_TRUE(enter("record 2"));
        const std::string second = parseClosing(terminalLines().back()).file;
        if (first.substr(0, 19) != second.substr(0, 19)) continue;  // the second came in the next second
        EXPECT_EQ(first.size(), std::string("RUN_20270103-080102.h5").size()) << first;
        EXPECT_EQ(second, first.substr(0, 19) + "-2.h5");
        EXPECT_EQ(recordings(), (std::vector<std::string>{first.substr(0, 19) + "-2.h5", first}));
        expectCountersAndLastEvent(recording_test::readRecording(second), 2);
        return;
    }
    FAIL() << "no two recordings started in one second";
}

// A count that is not one, or none where nothing can stop the recording:
// a failed entry that sends nothing to the board and writes no file.
TEST_F(RecordTest, RecordWithoutAUsableCountWritesNoFile) {
    const std::string countNeeded =
        "record needs a count of events here, as in record 1000: nothing can stop a run without one.";
    const std::string badCount = "record takes a count of events from 1 to 1000000000, as in record 1000.";
    const struct {
        const char* entry;
        bool stoppableAtWill;
        Box box;
    } cases[] = {
        {"record", false, {countNeeded, "Note"}},
        {"record 0", true, {badCount, "Invalid input"}},
        {"record -5", false, {badCount, "Invalid input"}},
        {"record 1000000001", true, {badCount, "Invalid input"}},
        {"record 99999999999999999999", true, {badCount, "Invalid input"}},
        {"record x", true, {badCount, "Invalid input"}},
        {"record 5x", false, {badCount, "Invalid input"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        console.runsStoppableAtWill = c.stoppableAtWill;
        standin::clearCalls();
        EXPECT_FALSE(enter(c.entry));
        EXPECT_EQ(console.takeBoxes(), std::vector<Box>{c.box});
        EXPECT_EQ(terminalText(), "");
        EXPECT_EQ(standin::calls().size(), 0u);
        EXPECT_EQ(fileNames("."), std::vector<std::string>{});
    }
}

// A working folder that takes no file: the entry fails naming it, before
// any event is taken.
TEST_F(RecordTest, UnwritableWorkingFolderIsNamedBeforeAnyEvent) {
    SmallFileSystem readOnly(directory.path() + "/read-only", 1024 * 1024);
    SKIP_UNLESS_MOUNTED(readOnly);
    ASSERT_EQ(::mount(nullptr, readOnly.path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
    ASSERT_EQ(::chdir(readOnly.path().c_str()), 0);
    engine.setSession(hostSession());
    standin::clearCalls();
    EXPECT_FALSE(enter("record 10"));
    EXPECT_EQ(::chdir(directory.path().c_str()), 0);
    EXPECT_EQ(terminalText(), "Cannot record in " + readOnly.path() + ": Read-only file system\n");
    EXPECT_EQ(standin::count(standin::Call::BulkRead), 0);
    EXPECT_EQ(standin::count(standin::Call::BulkWrite), 0);
}

// A disk that fills ends the recording at once: the file under its name
// holds every event taken, and the terminal says why it ended; nothing else
// is left but temp.txt.
TEST_F(RecordTest, FullDiskEndsTheRecordingKeepingEveryEventTaken) {
    SmallFileSystem disk(directory.path() + "/disk", 8 * 1024 * 1024);
    SKIP_UNLESS_MOUNTED(disk);
    ASSERT_EQ(::chdir(disk.path().c_str()), 0);
    engine.setSession(hostSession());
    disk.fill(4 * 1024 * 1024);
    EXPECT_FALSE(enter("record 100000"));
    const std::vector<std::string> lines = terminalLines();
    const Closing closing = parseClosing(lines.back());
    const std::vector<std::string> left = fileNames(".");
    const recording_test::Contents file = recording_test::readRecording(closing.file);
    EXPECT_EQ(::chdir(directory.path().c_str()), 0);

    ASSERT_EQ(lines.size(), 3u) << terminalText();
    EXPECT_GT(closing.events, 0);
    EXPECT_LT(closing.events, 100000);
    EXPECT_EQ(lines[1], "Cannot write " + disk.path() + "/" + closing.file +
                            ": No space left on device; the recording ends, keeping its " +
                            std::to_string(closing.events) + " events");
    EXPECT_EQ(left, (std::vector<std::string>{closing.file, SmallFileSystem::fillerName, "temp.txt"}));
    ASSERT_TRUE(file.opened);
    EXPECT_EQ(file.numbers.at("events"), closing.events);
    EXPECT_EQ(file.shapes.at("samples"), (std::vector<hsize_t>{hsize_t(closing.events), 4, 256}));
    for (long e = 1; e < closing.events; ++e) ASSERT_EQ(file.counters[e], file.counters[e - 1] + 1) << e;
}

}  // namespace
}  // namespace engine_test
