// The real usb_tester, through the whole libusb 0.1 stack, against the
// emulated board: what reaches the board, and what comes back of its answers.

#include "board_run.h"
#include "harness.h"
#include "recording_reader.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace e2e;

namespace {

constexpr int packetWords = 1307;

// temp.txt as the readout writes it from packet words 2-1034.
std::string tempFile(const std::function<unsigned(int)>& word) {
    std::string out;
    for (int k = 2; k <= 1034; ++k) out += std::to_string(word(k)) + " \n";
    return out;
}

void writePackets(const std::string& path, int events, const std::function<uint16_t(int, int)>& word) {
    std::ofstream f(path, std::ios::binary);
    for (int e = 0; e < events; ++e)
        for (int k = 0; k < packetWords; ++k) {
            const uint16_t w = word(e, k);
            const char bytes[2] = {char(w & 0xff), char(w >> 8)};
            f.write(bytes, 2);
        }
}

// Cell values that differ per event: over 300 events, word k takes each of
// 3k + 0 ... 3k + 299 once, in an order that depends on k.
uint16_t spread(int event, int k) { return uint16_t(3 * k + (k + 37 * event) % 300); }

// Compares two texts line by line, naming the first difference only.
::testing::AssertionResult sameText(const std::string& actual, const std::string& expected) {
    const auto a = splitLines(actual), e = splitLines(expected);
    for (size_t i = 0; i < a.size() || i < e.size(); ++i) {
        const std::string got = i < a.size() ? a[i] : "<none>";
        const std::string want = i < e.size() ? e[i] : "<none>";
        if (got != want)
            return ::testing::AssertionFailure()
                   << "line " << i + 1 << ": \"" << got << "\", expected \"" << want << "\"";
    }
    if (actual != expected) return ::testing::AssertionFailure() << "line ends differ";
    return ::testing::AssertionSuccess();
}

std::string pedFile(const std::function<unsigned(int)>& cellValue) {
    std::string out;
    for (int cell = 0; cell < 1024; ++cell) out += std::to_string(cellValue(cell)) + "\n";
    return out;
}

}  // namespace

// Each operation's words, in order, with the board opened, configured, claimed
// and released around every one of them.
TEST(EmulatedBoard, CommandWordsArriveLeastSignificantByteFirst) {
    const struct {
        const char* typed;
        std::vector<std::string> bytes;
    } cases[] = {
        {"1a2b3c4d", {"4d 3c 2b 1a"}},
        {"trig", {"01 00 00 00", "ff 00 ff 0f"}},
        {"level", {"03 00 fc 08"}},
        {"sync", {"01 00 01 00"}},
    };
    BoardRun run(scratchDir(), {});
    ASSERT_TRUE(run.started());

    std::vector<std::string> expected;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        for (const auto& b : c.bytes) expected.push_back("out 0x02 " + b);
        run.program->enter(c.typed);
        ASSERT_TRUE(waitFor([&] { return run.seen("out").size() >= expected.size(); }, 20));
        EXPECT_EQ(run.seen("out"), expected);
    }
    run.finish();

    std::vector<std::string> transactions{"child"};
    for (const auto& out : expected)
        for (const std::string& line : {std::string("config 1"), std::string("claim 0"), std::string("altsetting 0 0"),
                                        out, std::string("release 0")})
            transactions.push_back(line);
    transactions.push_back("exit 0");
    auto record = splitLines(readFile(run.record));
    ASSERT_FALSE(record.empty());
    record.front() = record.front().substr(0, 5);  // drop the process id
    EXPECT_EQ(record, transactions);
}

// `r`: one trigger, one 2614-byte request, and temp.txt from whatever arrived.
TEST(EmulatedBoard, ReadoutOfEachKindOfAnswer) {
    const struct {
        const char* answer;
        const char* recorded;
        std::function<unsigned(int)> word;
        const char* diagnostic;  // on standard output, or nullptr for none
    } cases[] = {
        {"read full index", "in 0x86 2614 full 2614", [](int k) { return unsigned(k); }, nullptr},
        // 50 words and the low byte of word 50.
        {"read short 101", "in 0x86 2614 short 101", [](int k) { return k <= 50 ? unsigned(k) : 0u; }, nullptr},
        {"read timeout", "in 0x86 2614 timeout", [](int) { return 0u; }, "error code: Connection timed out\n"},
        {"read error 32", "in 0x86 2614 error 32", [](int) { return 0u; }, "error code: Broken pipe\n"},
    };
    const std::string dir = scratchDir();
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        BoardRun run(dir + "/" + std::to_string(n++), {c.answer});
        ASSERT_TRUE(run.started());
        const std::string expected = tempFile(c.word);
        run.program->enter("r");
        waitFor([&] { return run.file("temp.txt") == expected; }, 20);
        EXPECT_TRUE(sameText(run.file("temp.txt"), expected));
        run.finish();

        EXPECT_EQ(run.seen("out"), std::vector<std::string>{"out 0x02 02 00 00 00"});
        EXPECT_EQ(run.seen("in"), std::vector<std::string>{c.recorded});
        const std::string out = run.program->output();
        if (c.diagnostic)
            EXPECT_EQ(count(out, c.diagnostic), 1u) << out;
        else
            EXPECT_EQ(out.find("error code"), std::string::npos) << out;
    }
}

// `ped` over 300 different packets: the per-cell median, element 150 of the
// 300 sorted values.
TEST(EmulatedBoard, PedestalsAreMediansOfThreeHundredEvents) {
    const std::string dir = scratchDir();
    const std::string packets = dir + "/packets.bin";
    writePackets(packets, 300, spread);
    BoardRun run(dir, {"read full file " + packets});
    ASSERT_TRUE(run.started());

    run.program->enter("ped");
    ASSERT_TRUE(waitFor([&] { return splitLines(run.file("PED_DATA.txt")).size() == 1024; }, 120));
    run.finish();

    EXPECT_TRUE(sameText(run.file("PED_DATA.txt"), pedFile([](int cell) { return 3 * (cell + 2) + 150; })));
    EXPECT_EQ(run.seen("out 0x02 02 00 00 00").size(), 300u);
    EXPECT_EQ(run.seen("in 0x86 2614 full 2614").size(), 300u);
}

// run N in the window through the real stack: N triggers and N reads reach
// the board, then nothing more, and temp.txt holds the last event.
TEST(EmulatedBoard, RunInTheWindowReadsItsCountAndStops) {
    constexpr int events = 40;
    const std::string dir = scratchDir();
    const std::string packets = dir + "/packets.bin";
    writePackets(packets, events, spread);
    BoardRun run(dir, {"read full file " + packets});
    ASSERT_TRUE(run.started());

    run.program->enter("run " + std::to_string(events));
    ASSERT_TRUE(waitFor([&] { return run.seen("in 0x86").size() >= std::size_t(events); }, 120));
    usleep(500 * 1000);  // a run that went on would read again meanwhile
    EXPECT_EQ(run.seen("in 0x86 2614 full 2614").size(), std::size_t(events));
    EXPECT_EQ(run.seen("out 0x02 02 00 00 00").size(), std::size_t(events));
    EXPECT_TRUE(sameText(run.file("temp.txt"), tempFile([](int k) { return unsigned(spread(events - 1, k)); })));
    run.finish();
}

// record N in the window through the real stack: N triggers and N reads,
// and every packet's samples and counter words in the file as the board
// sent them, in order.
TEST(EmulatedBoard, RecordInTheWindowKeepsEveryPacketAsItCame) {
    constexpr int events = 300;
    const std::string dir = scratchDir();
    const std::string packets = dir + "/packets.bin";
    writePackets(packets, events, spread);
    BoardRun run(dir, {"read full file " + packets});
    ASSERT_TRUE(run.started());

    run.program->enter("record " + std::to_string(events));
    std::string name;
    ASSERT_TRUE(waitFor(
        [&] {
            for (const auto& entry : std::filesystem::directory_iterator(dir)) {
                const std::string file = entry.path().filename().string();
                if (file.rfind("RUN_", 0) == 0 && file.size() > 3 && file.compare(file.size() - 3, 3, ".h5") == 0)
                    name = file;
            }
            return !name.empty();
        },
        120));
    EXPECT_EQ(run.seen("in 0x86 2614 full 2614").size(), std::size_t(events));
    EXPECT_EQ(run.seen("out 0x02 02 00 00 00").size(), std::size_t(events));
    const recording_test::Contents file = recording_test::readRecording(dir + "/" + name);
    ASSERT_TRUE(file.opened) << name;
    ASSERT_EQ(file.shapes.at("samples"), (std::vector<hsize_t>{events, 4, 256}));
    for (int e = 0; e < events; ++e) {
        ASSERT_EQ(file.counters[e], spread(e, 0) | std::uint32_t(spread(e, 1)) << 16) << e;
        for (int k = 2; k < 1026; ++k) ASSERT_EQ(file.samples[e * 1024 + (k - 2)], spread(e, k)) << e << ", word " << k;
    }
    EXPECT_TRUE(sameText(run.file("temp.txt"), tempFile([](int k) { return unsigned(spread(events - 1, k)); })));
    run.finish();
}

// A claim refused for a whole `ped` run: every transaction still gives its
// device back, so the process's descriptors stay as they were; and since no
// readout brought data, the stored pedestal table stays as it was.
TEST(EmulatedBoard, RefusedClaimLeaksNoDescriptors) {
    BoardRun run(scratchDir(), {"claim refuse"});
    writeText(run.dir + "/PED_DATA.txt", "stored\n");
    ASSERT_TRUE(run.started());
    const pid_t tester = run.program->windowOwner();
    const int before = openFds(tester);
    ASSERT_GT(before, 0);

    run.program->enter("ped");
    ASSERT_TRUE(waitFor([&] { return run.seen("claim 0 refused").size() >= 300; }, 120));
    const int during = openFds(tester);
    ASSERT_TRUE(
        waitFor([&] { return count(run.program->output(), "error code: Device or resource busy\n") >= 300; }, 120));
    // The run ends within microseconds of its last readout; a file written then would be there by now.
    waitFor([] { return false; }, 1);
    const int after = openFds(tester);
    // A leak is one device per transaction: hundreds by now. A few descriptors
    // of the toolkit's own may come and go.
    EXPECT_LE(during, before + 4);
    EXPECT_LE(after, before + 4);
    run.finish();

    // Every set-up fails at the claim (once per transaction), and each
    // readout's transfer is refused.
    const std::string out = run.program->output();
    EXPECT_EQ(count(out, "createhandles: FAILED\n"), 600u);
    EXPECT_EQ(count(out, "error code: Device or resource busy\n"), 300u);
    EXPECT_EQ(run.file("PED_DATA.txt"), "stored\n");
}

// The board unplugged after event 100's readout (transfer 200): the run goes
// on without it, and the pedestal table already stored survives; the window
// stays usable.
TEST(EmulatedBoard, BoardVanishingDuringPedestalRunKeepsTheStoredTable) {
    const std::string dir = scratchDir();
    const std::string packets = dir + "/packets.bin";
    writePackets(packets, 300, spread);
    const std::string stored = pedFile([](int cell) { return unsigned(cell) * 3u; });
    writeText(dir + "/PED_DATA.txt", stored);
    BoardRun run(dir, {"read full file " + packets, "vanish-after 200"});
    ASSERT_TRUE(run.started());

    run.program->enter("ped");
    // Two attempts per transaction without the board, a trigger and a readout for each of the 200 events left.
    ASSERT_TRUE(waitFor(
        [&] { return count(run.program->output(), "init: device not found)createhandles: FAILED\n") >= 2u * 2 * 200; },
        120));
    waitFor([] { return false; }, 1);
    EXPECT_TRUE(sameText(run.file("PED_DATA.txt"), stored));
    EXPECT_EQ(run.seen("vanish").size(), 1u);
    EXPECT_EQ(run.seen("in").size(), 100u);
    EXPECT_TRUE(run.program->running());
    run.finish();
}

// Esc during a scan's third step: what reached the board is the scan's own
// sequence up to there (each DAC word, then a trigger and a readout per
// event), one line per completed step, and the window takes commands again.
TEST(EmulatedBoard, ScanStoppedByEscSendsItsWordsInOrder) {
    BoardRun run(scratchDir(), {});
    ASSERT_TRUE(run.started());
    const auto transfers = [&] {
        std::vector<std::string> lines;
        for (const auto& line : splitLines(readFile(run.record)))
            if (line.compare(0, 4, "out ") == 0 || line.compare(0, 3, "in ") == 0) lines.push_back(line);
        return lines;
    };

    run.program->enter("scan");  // a 2 s settling pause before each step
    ASSERT_TRUE(waitFor([&] { return run.seen("in").size() >= 2 * 300 + 10; }, 60));
    run.program->key("Escape");
    std::size_t seen = 0;
    ASSERT_TRUE(waitFor(
        [&] {
            const std::size_t now = transfers().size();
            const bool settled = now == seen;
            seen = now;
            return settled;
        },
        30));
    run.program->enter("1a2b3c4d");
    ASSERT_TRUE(waitFor([&] { return !run.seen("out 0x02 4d 3c 2b 1a").empty(); }, 20)) << "the window is still busy";
    run.finish();

    std::vector<std::string> received = transfers();
    ASSERT_EQ(received.back(), "out 0x02 4d 3c 2b 1a");
    received.pop_back();
    // The scan's sequence for as many steps as the board saw, the last one cut
    // where the run stopped.
    const auto isDacWord = [](const std::string& line) { return line.compare(0, 15, "out 0x02 03 00 ") == 0; };
    const std::size_t steps = std::count_if(received.begin(), received.end(), isDacWord);
    const std::size_t lastDacWord =
        received.size() - 1 - (std::find_if(received.rbegin(), received.rend(), isDacWord) - received.rbegin());
    const std::size_t lastStepEvents = (received.size() - lastDacWord - 1) / 2;
    std::string expected;
    for (std::size_t step = 0; step < steps; ++step) {
        const unsigned code = 10 + 20 * step;
        char dacWord[32];
        std::snprintf(dacWord, sizeof dacWord, "out 0x02 03 00 %02x %02x\n", code & 0xFF, code >> 8);
        expected += dacWord;
        for (std::size_t e = 0; e < (step + 1 < steps ? 300 : lastStepEvents); ++e)
            expected += "out 0x02 02 00 00 00\nin 0x86 2614 full 2614\n";
    }
    std::string actual;
    for (const auto& line : received) actual += line + "\n";
    EXPECT_TRUE(sameText(actual, expected));
    EXPECT_GE(steps, 3u);
    EXPECT_LT(steps, 170u);

    // Each completed step's pedestals are the index packet's: word 2 + 256c + i in cell i.
    const std::size_t completed = steps - (lastStepEvents < 300 ? 1 : 0);
    EXPECT_EQ(splitLines(run.file("DAC_SCAN.txt")), std::vector<std::string>(completed, "129.5,385.5,641.5,897.5"));
}
