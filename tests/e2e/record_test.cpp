// record through the real programs: in a batch ended by SIGINT or SIGTERM,
// a second SIGINT, the window's Esc and its close, and the real libusb stack
// through the emulated board. Each recording is read back with the HDF5
// library and with Debian's h5py.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"
#include "recording_reader.h"

using namespace e2e;

namespace {

// The recordings in a folder, and the temporaries of recordings, by name.
std::vector<std::string> named(const std::string& dir, const std::regex& pattern) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (std::regex_match(name, pattern)) found.push_back(name);
    }
    std::sort(found.begin(), found.end());
    return found;
}
const std::regex recordingName(R"(RUN_\d{8}-\d{6}(-\d+)?\.h5)");
const std::regex temporaryName(R"(RUN_\d{8}-\d{6}(-\d+)?\.h5\..{6})");

// "Record: N events in T s, R events/s, F failed readouts, NAME"; events -1 when not one.
struct RecordLine {
    long events = -1;
    long failed = -1;
    std::string file;
};
RecordLine recordLine(const std::string& line) {
    static const std::regex form(
        R"(Record: (\d+) events in \d+\.\d{3} s, \d+\.\d events/s, (\d+) failed readouts, (\S+))");
    std::smatch m;
    if (!std::regex_match(line, m, form)) return {};
    return {std::stol(m[1]), std::stol(m[2]), m[3]};
}

// What h5py makes of a recording: "(N, 4, 256) events=N counters=KIND",
// KIND consecutive (a board that counts), constant (the simulation) or other.
std::string h5pySummary(const std::string& path) {
    const std::string script =
        "import sys, h5py, numpy\n"
        "f = h5py.File(sys.argv[1], 'r')\n"
        "d = numpy.diff(f['event_counter'][:].astype(numpy.int64))\n"
        "kind = 'consecutive' if (d == 1).all() else 'constant' if (d == 0).all() else 'other'\n"
        "print(f['samples'][:].shape, 'events=%d' % f.attrs['events'], 'counters=' + kind)\n";
    const std::string scriptPath = path + ".check.py";
    writeText(scriptPath, script);
    std::FILE* python = ::popen(("/usr/bin/python3 " + scriptPath + " " + path + " 2>&1").c_str(), "r");
    std::string output;
    if (python == nullptr) return "popen failed";
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, python) != nullptr) output += buffer;
    const int status = ::pclose(python);
    std::remove(scriptPath.c_str());
    return status == 0 ? output : "python failed: " + output;
}

std::string summaryOf(long events, const char* counters) {
    return "(" + std::to_string(events) + ", 4, 256) events=" + std::to_string(events) + " counters=" + counters + "\n";
}

// The only recording in dir holds exactly `events` events, with counters of
// that kind, and no temporary is left.
void expectOneWholeRecording(const std::string& dir, long events, const char* counters, const std::string& name = "") {
    const std::vector<std::string> files = named(dir, recordingName);
    ASSERT_EQ(files.size(), 1u);
    if (!name.empty()) {
        EXPECT_EQ(files[0], name);
    }
    EXPECT_EQ(named(dir, temporaryName), std::vector<std::string>{});
    const recording_test::Contents file = recording_test::readRecording(dir + "/" + files[0]);
    ASSERT_TRUE(file.opened) << files[0];
    EXPECT_EQ(file.numbers.at("events"), events);
    EXPECT_EQ(file.shapes.at("samples"), (std::vector<hsize_t>{hsize_t(events), 4, 256}));
    EXPECT_EQ(h5pySummary(dir + "/" + files[0]), summaryOf(events, counters));
}

// A stop signal ends the recording after the event in progress: the closing
// line gives the count, the file holds exactly those events, nothing after
// the entry runs, and the status names the signal.
TEST(Record, StopSignalInABatchLeavesAWholeRecordingOfTheEventsTaken) {
    const struct {
        const char* name;
        int signal;
        int status;
    } cases[] = {{"SIGINT", SIGINT, 130}, {"SIGTERM", SIGTERM, 143}};
    const std::string root = scratchDir();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = root + "/" + c.name;
        std::filesystem::create_directories(dir);
        writeText(dir + "/session.txt", "record 1000000000\nped\n");
        Program p({"env", "-u", "DISPLAY", USB_TESTER_FAKE, "--batch", "session.txt"}, dir);
        ASSERT_TRUE(waitFor([&] { return p.output().find("Recording to " + dir + "/RUN_") != std::string::npos; }, 30));
        ASSERT_TRUE(waitFor([&] { return fileExists(dir + "/temp.txt"); }, 30));
        usleep(300 * 1000);
        kill(p.pid(), c.signal);
        EXPECT_EQ(p.waitExit(60), c.status);
        const std::vector<std::string> log = splitLines(p.output());
        ASSERT_FALSE(log.empty());
        const RecordLine line = recordLine(log.back());
        ASSERT_GT(line.events, 0) << log.back();
        EXPECT_EQ(p.output().find("> ped"), std::string::npos);
        expectOneWholeRecording(dir, line.events, "constant", line.file);
    }
}

// A second SIGINT ends the program at once: the recording's temporary goes
// with it, and nothing is left under its name. On a board whose every
// readout waits out its 50 ms time-out the second signal comes within the
// event in which the first came; should it come after the close, the file
// must be whole. Never a temporary either way.
TEST(Record, SecondInterruptRemovesTheTemporary) {
    const std::string root = scratchDir();
    int removed = 0;
    for (int attempt = 0; attempt < 4 && removed == 0; ++attempt) {
        SCOPED_TRACE(attempt);
        const std::string dir = root + "/" + std::to_string(attempt);
        std::filesystem::create_directories(dir);
        writeText(dir + "/session.txt", "record 1000000000\n");
        Program p(
            {"env", "-u", "DISPLAY", EMULATED_BOARD, "-e", "read timeout", "--", USB_TESTER, "--batch", "session.txt"},
            dir);
        ASSERT_TRUE(waitFor([&] { return p.output().find("Recording to " + dir + "/RUN_") != std::string::npos; }, 30));
        ASSERT_EQ(named(dir, temporaryName).size(), 1u);
        usleep(200 * 1000);
        kill(p.pid(), SIGINT);
        usleep(1000);
        kill(p.pid(), SIGINT);
        EXPECT_EQ(p.waitExit(60), 130);
        EXPECT_EQ(named(dir, temporaryName), std::vector<std::string>{});
        const std::vector<std::string> files = named(dir, recordingName);
        if (files.empty()) {
            ++removed;
            EXPECT_EQ(p.output().find("Record: "), std::string::npos);
            continue;
        }
        EXPECT_TRUE(recording_test::readRecording(dir + "/" + files[0]).opened);
    }
    EXPECT_GT(removed, 0) << "the recording was closed before the second SIGINT every time";
}

#if USB_TESTER_WINDOW
// In the window, record without a count goes on until Esc, and a close
// while it records ends it the same way: a whole file either way.
TEST(Record, EscapeAndCloseInTheWindowLeaveAWholeRecording) {
    const std::string root = scratchDir();
    for (const bool closing : {false, true}) {
        SCOPED_TRACE(closing ? "close" : "Escape");
        const std::string dir = root + (closing ? "/close" : "/escape");
        std::filesystem::create_directories(dir);
        Program p({USB_TESTER_FAKE}, dir);
        ASSERT_TRUE(p.waitForWindow());
        p.enter("record");
        ASSERT_TRUE(waitFor([&] { return !named(dir, temporaryName).empty(); }, 30));
        usleep(300 * 1000);
        if (closing) {
            ASSERT_TRUE(p.close());
            EXPECT_EQ(p.waitExit(60), 0);
        } else {
            p.key("Escape");
            ASSERT_TRUE(waitFor([&] { return !named(dir, recordingName).empty(); }, 30));
        }
        const std::vector<std::string> files = named(dir, recordingName);
        ASSERT_EQ(files.size(), 1u);
        const recording_test::Contents file = recording_test::readRecording(dir + "/" + files[0]);
        ASSERT_TRUE(file.opened);
        const long events = static_cast<long>(file.numbers.at("events"));
        EXPECT_GT(events, 0);
        expectOneWholeRecording(dir, events, "constant");
        if (!closing) {
            ASSERT_TRUE(p.close());
            EXPECT_EQ(p.waitExit(60), 0);
        }
        EXPECT_FALSE(hasSanitizerReport(p.errors())) << p.errors();
    }
}

#endif

// The real libusb stack through the emulated board: every trigger and read
// reaches the board, the file holds the model's events in their order (its
// counter goes on from the pedestal run's 300), with the pedestals and the
// emulated board's name.
TEST(Record, RecordingThroughTheEmulatedBoard) {
    const std::string dir = scratchDir();
    const std::string record = dir + "/board.txt";
    writeText(dir + "/session.txt", "ped\nrecord 500\n");
    Program p({"env", "-u", "DISPLAY", EMULATED_BOARD, "--model", MODELS_DIR "/healthy.txt", "--record", record, "--",
               USB_TESTER, "--batch", "session.txt"},
              dir, Stdout::Pipe);
    EXPECT_EQ(p.waitExit(300), 0) << p.errors();
    const std::vector<std::string> log = splitLines(p.output());
    ASSERT_FALSE(log.empty());
    const RecordLine line = recordLine(log.back());
    EXPECT_EQ(line.events, 500) << log.back();
    EXPECT_EQ(line.failed, 0);
    expectOneWholeRecording(dir, 500, "consecutive", line.file);

    const recording_test::Contents file = recording_test::readRecording(dir + "/" + line.file);
    ASSERT_EQ(file.counters.size(), 500u);
    for (std::size_t e = 0; e < 500; ++e) ASSERT_EQ(file.counters[e], 300 + e) << e;
    const std::vector<std::string> temp = splitLines(readFile(dir + "/temp.txt"));
    ASSERT_EQ(temp.size(), 1033u);
    for (int k = 0; k < 1024; ++k) ASSERT_EQ(std::to_string(file.samples[499 * 1024 + k]) + " ", temp[k]) << k;
    const std::vector<std::string> pedestals = splitLines(readFile(dir + "/PED_DATA.txt"));
    ASSERT_EQ(pedestals.size(), 1024u);
    ASSERT_EQ(file.pedestals.size(), 1024u);
    for (int k = 0; k < 1024; ++k) ASSERT_EQ(std::to_string(file.pedestals[k]), pedestals[k]) << k;
    EXPECT_EQ(file.texts.at("emulated"), "model healthy.txt");
    EXPECT_EQ(file.texts.at("program"), "usb_tester");

    int reads = 0, triggers = 0;
    for (const std::string& seen : splitLines(readFile(record))) {
        reads += seen.rfind("in 0x86 2614 full", 0) == 0;
        triggers += seen == "out 0x02 02 00 00 00";
    }
    EXPECT_EQ(reads, 800);
    EXPECT_EQ(triggers, 800);
}

}  // namespace
