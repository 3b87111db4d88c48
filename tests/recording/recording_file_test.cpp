// The recording file: what it holds read back with the HDF5 library, its
// names, and what is left when the folder or the disk refuses it.
#include "recording/recording_file.h"

#include <sys/mount.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <mutex>
#include <numeric>
#include <thread>

#include <gtest/gtest.h>

#include "logic/formats/output_file.h"
#include "recording_reader.h"
#include "small_file_system.h"
#include "temp_dir.h"
#include "test_text.h"

namespace {

using recording::Writer;
using test_text::fileNames;

// Event e of a made-up run: every word different within the event and from the last.
std::vector<std::uint16_t> eventSamples(int e) {
    std::vector<std::uint16_t> samples(recording::samplesPerEvent);
    for (std::size_t k = 0; k < samples.size(); ++k) samples[k] = static_cast<std::uint16_t>((31 * e + k) % 4096);
    return samples;
}
std::uint32_t eventCounter(int e) { return 0xFFFF0000u + static_cast<std::uint32_t>(e); }  // crosses 2^32
std::int64_t eventTime(int e) { return 1798952462000000000LL + 12500LL * e; }

recording::Description someDescription() {
    recording::Description d;
    d.boardName = "bench 3 \xC3\xA9tage";  // UTF-8 kept as it is
    d.boardSerial = "SN0042";
    d.station = "lab-pc";
    d.operatorName = "ada";
    d.program = "usb_tester_fake";
    d.version = "1.0.0";
    d.emulated = "";
    d.startTime = "2027-01-03T08:01:02+0100";
    d.endTime = "2027-01-03T08:01:05+0100";
    d.failedReadouts = 3;
    d.pedestalDacCode = 2300;
    d.settingsWord = -1;
    return d;
}

// Writes `events` made-up events; the writer's outcome is returned through it.
void record(Writer& writer, int events) {
    for (int e = 0; e < events; ++e)
        ASSERT_TRUE(writer.add(eventSamples(e).data(), eventCounter(e), eventTime(e))) << writer.failure();
}

std::uint64_t sizeOf(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? static_cast<std::uint64_t>(status.st_size) : 0;
}

// The file holds exactly the events 0..events-1 of record().
void expectEvents(const recording_test::Contents& file, int events) {
    ASSERT_TRUE(file.opened);
    EXPECT_EQ(file.shapes.at("samples"), (std::vector<hsize_t>{hsize_t(events), 4, 256}));
    EXPECT_EQ(file.shapes.at("event_counter"), (std::vector<hsize_t>{hsize_t(events)}));
    EXPECT_EQ(file.shapes.at("time_ns"), (std::vector<hsize_t>{hsize_t(events)}));
    EXPECT_EQ(file.numbers.at("events"), events);
    for (int e = 0; e < events; ++e) {
        const std::vector<std::uint16_t> expected = eventSamples(e);
        ASSERT_TRUE(std::equal(expected.begin(), expected.end(), file.samples.begin() + e * 1024)) << "event " << e;
        ASSERT_EQ(file.counters[e], eventCounter(e)) << e;
        ASSERT_EQ(file.times[e], eventTime(e)) << e;
    }
}

class RecordingFileTest : public testing::Test {
protected:
    TempDir directory;
    std::string path = directory.path("RUN_20270103-080102.h5");
};

// Every event as it was given, across chunk edges; the tables given and no
// others; the attributes; the size within the raw samples' and no file
// beside it.
TEST_F(RecordingFileTest, ReadsBackEveryEventTheTablesAndTheAttributes) {
    tables::ChannelTable pedestals{};
    recording::CellValues gains{}, widths{};
    for (int c = 0; c < 4; ++c)
        for (int i = 0; i < 256; ++i) {
            pedestals[c][i] = 400 + 256 * c + i;
            gains[c][i] = 0.5 + 0.001 * i;
            widths[c][i] = 312.5 + c;
        }
    const struct {
        int events;
        recording::Tables tables;
        std::vector<std::string> datasets;
    } cases[] = {
        {0, {}, {"event_counter", "samples", "time_ns"}},
        {1, {&pedestals, nullptr, nullptr}, {"event_counter", "pedestals", "samples", "time_ns"}},
        {255, {nullptr, &gains, nullptr}, {"event_counter", "gains", "samples", "time_ns"}},
        {256, {nullptr, nullptr, &widths}, {"cell_widths_ps", "event_counter", "samples", "time_ns"}},
        {257,
         {&pedestals, &gains, &widths},
         {"cell_widths_ps", "event_counter", "gains", "pedestals", "samples", "time_ns"}},
        {1000, {&pedestals, nullptr, nullptr}, {"event_counter", "pedestals", "samples", "time_ns"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.events);
        std::remove(path.c_str());
        Writer writer(path);
        ASSERT_TRUE(writer.ok()) << writer.failure();
        record(writer, c.events);
        EXPECT_EQ(writer.events(), c.events);
        ASSERT_TRUE(writer.finish(someDescription(), c.tables)) << writer.failure();
        EXPECT_TRUE(writer.kept());
        EXPECT_EQ(writer.path(), path);
        EXPECT_EQ(fileNames(directory.root()), std::vector<std::string>{"RUN_20270103-080102.h5"});

        const recording_test::Contents file = recording_test::readRecording(path);
        expectEvents(file, c.events);
        EXPECT_EQ(file.datasets, c.datasets);
        if (c.tables.pedestals != nullptr) {
            ASSERT_EQ(file.pedestals.size(), 1024u);
            for (int k = 0; k < 1024; ++k) ASSERT_EQ(file.pedestals[k], pedestals[k / 256][k % 256]);
        }
        if (c.tables.gains != nullptr) {
            ASSERT_EQ(file.gains.size(), 1024u);
            for (int k = 0; k < 1024; ++k) ASSERT_EQ(file.gains[k], gains[k / 256][k % 256]);
        }
        if (c.tables.cellWidthsPs != nullptr) {
            ASSERT_EQ(file.cellWidths.size(), 1024u);
            for (int k = 0; k < 1024; ++k) ASSERT_EQ(file.cellWidths[k], widths[k / 256][k % 256]);
        }
        EXPECT_EQ(file.units.at("samples"), "ADC counts");
        EXPECT_EQ(file.units.at("time_ns"), "ns since 1970-01-01T00:00:00Z");

        const std::map<std::string, std::string> texts{
            {"board_name", "bench 3 \xC3\xA9tage"},     {"board_serial", "SN0042"}, {"emulated", ""},
            {"end_time", "2027-01-03T08:01:05+0100"},   {"operator", "ada"},        {"program", "usb_tester_fake"},
            {"start_time", "2027-01-03T08:01:02+0100"}, {"station", "lab-pc"},      {"version", "1.0.0"},
        };
        EXPECT_EQ(file.texts, texts);
        const std::map<std::string, std::int64_t> numbers{
            {"events", c.events}, {"failed_readouts", 3}, {"pedestal_dac_code", 2300}, {"settings_word", -1}};
        EXPECT_EQ(file.numbers, numbers);

        const std::uint64_t raw = 2048ull * static_cast<std::uint64_t>(c.events);
        EXPECT_LE(sizeOf(path), raw * 102 / 100 + 1024 * 1024);
    }
}

// A long recording's size: the samples and little else.
TEST_F(RecordingFileTest, SizeIsTheSamplesAndTheirCountersAndTimes) {
    constexpr int events = 20000;
    Writer writer(path);
    record(writer, events);
    ASSERT_TRUE(writer.finish(someDescription(), {}));
    const double perEvent = static_cast<double>(sizeOf(path)) / events;
    EXPECT_LE(perEvent, 2048 * 1.02);
    EXPECT_GE(perEvent, 2048 + 12);  // the counter and the time of each event are there
    expectEvents(recording_test::readRecording(path), events);
}

TEST(RecordingNames, StampOfTheLocalTimeThenASuffixWhileTaken) {
    std::tm local{};
    local.tm_year = 2027 - 1900;
    local.tm_mon = 0;
    local.tm_mday = 3;
    local.tm_hour = 8;
    local.tm_min = 1;
    local.tm_sec = 2;
    EXPECT_EQ(recording::fileName(local), "RUN_20270103-080102.h5");
    EXPECT_EQ(recording::fileName(local, 2), "RUN_20270103-080102-2.h5");
    EXPECT_EQ(recording::fileName(local, 12), "RUN_20270103-080102-12.h5");

    TempDir directory;
    const std::string folder = directory.root() + "/";
    const std::time_t when = std::mktime(&local);
    EXPECT_EQ(recording::freeName(folder, when), "RUN_20270103-080102.h5");
    test_text::writeText(folder + "RUN_20270103-080102.h5", "");
    EXPECT_EQ(recording::freeName(folder, when), "RUN_20270103-080102-2.h5");
    // Anything under the name takes it, a directory or a dangling link too.
    ASSERT_EQ(::mkdir((folder + "RUN_20270103-080102-2.h5").c_str(), 0755), 0);
    ASSERT_EQ(::symlink("nowhere", (folder + "RUN_20270103-080102-3.h5").c_str()), 0);
    EXPECT_EQ(recording::freeName(folder, when), "RUN_20270103-080102-4.h5");
    // A folder that is not there gives the first name; creating it then fails.
    EXPECT_EQ(recording::freeName(folder + "missing/", when), "RUN_20270103-080102.h5");
    EXPECT_EQ(recording::freeName(folder + "RUN_20270103-080102.h5/", when), "RUN_20270103-080102.h5");
}

// Another program that takes the name while the recording grows keeps its
// file; the recording takes the next name.
TEST_F(RecordingFileTest, NameTakenMeanwhileGivesTheNextOne) {
    Writer writer(path);
    record(writer, 10);
    test_text::writeText(path, "someone else's\n");
    ASSERT_TRUE(writer.finish(someDescription(), {}));
    EXPECT_EQ(writer.path(), directory.path("RUN_20270103-080102-2.h5"));
    EXPECT_EQ(test_text::readFile(path), "someone else's\n");
    expectEvents(recording_test::readRecording(writer.path()), 10);
    EXPECT_EQ(fileNames(directory.root()),
              (std::vector<std::string>{"RUN_20270103-080102-2.h5", "RUN_20270103-080102.h5"}));
}

// A recording given up (the program ends it without finishing) leaves
// nothing; one in progress is among the temporaries a second SIGINT removes.
TEST_F(RecordingFileTest, UnfinishedRecordingLeavesNothing) {
    {
        Writer writer(path);
        record(writer, 300);
        EXPECT_EQ(fileNames(directory.root()).size(), 1u);  // its temporary
    }
    EXPECT_TRUE(fileNames(directory.root()).empty());

    Writer writer(path);
    record(writer, 300);
    const std::vector<std::string> during = fileNames(directory.root());
    ASSERT_EQ(during.size(), 1u);
    EXPECT_EQ(during[0].rfind("RUN_20270103-080102.h5.", 0), 0u) << during[0];
    text_files::removeTemporaryFiles();
    EXPECT_TRUE(fileNames(directory.root()).empty());
}

// A folder that takes no file fails at once, naming the folder; the HDF5
// library's own messages never reach standard error.
TEST_F(RecordingFileTest, FolderThatCannotBeWrittenIsNamedBeforeAnyEvent) {
    SmallFileSystem readOnly(directory.path("read-only"), 1024 * 1024);
    SKIP_UNLESS_MOUNTED(readOnly);
    ASSERT_EQ(::mount(nullptr, readOnly.path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
    const struct {
        std::string folder;
        std::string reason;
    } cases[] = {
        {directory.path("missing"), "No such file or directory"},
        {readOnly.path(), "Read-only file system"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        testing::internal::CaptureStderr();
        {
            Writer writer(c.folder + "/RUN_20270103-080102.h5");
            EXPECT_FALSE(writer.ok());
            EXPECT_EQ(writer.failure(), "Cannot record in " + c.folder + ": " + c.reason);
            EXPECT_FALSE(writer.add(eventSamples(0).data(), 0, 0));
            EXPECT_FALSE(writer.finish(someDescription(), {}));
            EXPECT_FALSE(writer.kept());
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
    EXPECT_EQ(fileNames(readOnly.path()), std::vector<std::string>{});
}

class FullDiskRecordingTest : public testing::Test {
protected:
    TempDir directory;
    SmallFileSystem disk{directory.path("disk"), 8 * 1024 * 1024};
    std::string path = directory.path("disk/RUN_20270103-080102.h5");
};

// A disk that fills ends the recording at the event that found it full: the
// file keeps every event taken before, whole, and says so; no temporary is
// left. A disk too full to start on refuses before any event, leaving
// nothing.
TEST_F(FullDiskRecordingTest, FullDiskKeepsAWholeFileOfTheEventsTakenOrNone) {
    SKIP_UNLESS_MOUNTED(disk);
    for (const std::size_t free : {std::size_t(4) << 20, std::size_t(2) << 20, std::size_t(1) << 20}) {
        SCOPED_TRACE(free);
        std::remove(path.c_str());
        std::remove((disk.path() + "/" + SmallFileSystem::fillerName).c_str());
        disk.fill(free);
        testing::internal::CaptureStderr();
        Writer writer(path);
        int added = 0;
        while (writer.ok() && added < 100000) {
            if (!writer.add(eventSamples(added).data(), eventCounter(added), eventTime(added))) break;
            ++added;
        }
        EXPECT_EQ(writer.failure(), writer.ok() ? "" : "Cannot write " + path + ": No space left on device");
        EXPECT_FALSE(writer.ok());
        const bool whole = writer.finish(someDescription(), {});
        EXPECT_FALSE(whole);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        if (free >= (std::size_t(2) << 20)) {
            // Room for the start: every event the writer took is in the file.
            ASSERT_TRUE(writer.kept());
            EXPECT_GT(added, 0);
            EXPECT_EQ(writer.events(), added + 1);  // the event that found the disk full is in it too
            expectEvents(recording_test::readRecording(path), added + 1);
            EXPECT_EQ(fileNames(disk.path()),
                      (std::vector<std::string>{"RUN_20270103-080102.h5", SmallFileSystem::fillerName}));
        } else {
            EXPECT_EQ(added, 0);
            EXPECT_FALSE(writer.kept());
            EXPECT_EQ(fileNames(disk.path()), std::vector<std::string>{SmallFileSystem::fillerName});
        }
    }
}

// Holds the writer's thread at the chunk that starts with event `heldAt`
// until released, and tells when that chunk is done (written, the room after
// it reserved, or failed).
class HeldChunk {
public:
    explicit HeldChunk(std::int64_t heldAt) {
        held_ = this;
        heldAt_ = heldAt;
        recording::chunkHooks.before = [](std::int64_t first) { held_->before(first); };
        recording::chunkHooks.after = [](std::int64_t first) { held_->after(first); };
    }
    ~HeldChunk() {
        release();
        recording::chunkHooks = {};
        held_ = nullptr;
    }
    HeldChunk(const HeldChunk&) = delete;
    HeldChunk& operator=(const HeldChunk&) = delete;

    // True once the thread waits at the chunk (within a few seconds).
    bool waitUntilHeld() { return waitFor(held); }
    bool waitUntilDone() { return waitFor(done); }
    void release() {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (state_ == held) state_ = released;
        changed_.notify_all();
    }

private:
    enum State { waiting, held, released, done };
    void before(std::int64_t first) {
        if (first != heldAt_) return;
        std::unique_lock<std::mutex> lock(mutex_);
        state_ = held;
        changed_.notify_all();
        changed_.wait(lock, [&] { return state_ == released; });
    }
    void after(std::int64_t first) {
        if (first != heldAt_) return;
        const std::lock_guard<std::mutex> lock(mutex_);
        state_ = done;
        changed_.notify_all();
    }
    bool waitFor(State wanted) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return state_ == wanted; });
    }

    static HeldChunk* held_;
    std::int64_t heldAt_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    State state_ = waiting;
};
HeldChunk* HeldChunk::held_ = nullptr;

// A recording that ends while its thread is still writing a chunk: finishing
// waits for that chunk and then writes the events filled meanwhile, so the
// file holds every event; a recording given up then leaves nothing.
TEST_F(RecordingFileTest, EndingWhileAChunkIsBeingWrittenWaitsForIt) {
    for (const bool finished : {true, false}) {
        SCOPED_TRACE(finished ? "finished" : "given up");
        std::remove(path.c_str());
        HeldChunk chunk(256);
        {
            Writer writer(path);
            record(writer, 2 * 256 + 100);  // the second chunk held, the third filling
            ASSERT_TRUE(chunk.waitUntilHeld());
            std::thread releaser([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                chunk.release();
            });
            if (finished) {
                EXPECT_TRUE(writer.finish(someDescription(), {})) << writer.failure();
                EXPECT_EQ(writer.events(), 2 * 256 + 100);
            }
            releaser.join();
        }
        if (finished) {
            expectEvents(recording_test::readRecording(path), 2 * 256 + 100);
            EXPECT_EQ(fileNames(directory.root()), std::vector<std::string>{"RUN_20270103-080102.h5"});
        } else {
            EXPECT_TRUE(fileNames(directory.root()).empty());
        }
    }
}

// A disk found full by the writer's thread, after it wrote a chunk: the next
// event ends the recording saying why, and the file keeps every event, those
// filled while the chunk was written and the one that met the failure too.
TEST_F(FullDiskRecordingTest, FailureMetByTheWritingThreadEndsAtTheNextEvent) {
    SKIP_UNLESS_MOUNTED(disk);
    HeldChunk chunk(256);
    Writer writer(path);
    record(writer, 2 * 256 + 40);
    ASSERT_TRUE(chunk.waitUntilHeld());
    disk.fill(0);
    chunk.release();
    ASSERT_TRUE(chunk.waitUntilDone());
    EXPECT_TRUE(writer.ok()) << "the failure is for the next event to tell";
    EXPECT_FALSE(writer.add(eventSamples(2 * 256 + 40).data(), eventCounter(2 * 256 + 40), eventTime(2 * 256 + 40)));
    EXPECT_EQ(writer.failure(), "Cannot write " + path + ": No space left on device");
    EXPECT_FALSE(writer.add(eventSamples(0).data(), 0, 0));
    EXPECT_FALSE(writer.finish(someDescription(), {}));
    ASSERT_TRUE(writer.kept());
    EXPECT_EQ(writer.events(), 2 * 256 + 41);
    expectEvents(recording_test::readRecording(path), 2 * 256 + 41);
    EXPECT_EQ(fileNames(disk.path()),
              (std::vector<std::string>{"RUN_20270103-080102.h5", SmallFileSystem::fillerName}));
}

}  // namespace
