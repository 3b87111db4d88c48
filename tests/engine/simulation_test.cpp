// The engine over the simulated board, as usb_tester_fake runs it.
#include "app/host_facts.h"
#include "engine_harness.h"

namespace engine_test {
namespace {

using SimulationTest = EngineTest;

// Expected once for each time the simulated board is opened, so the number of copies in a test
// pins how many opens an entry makes.
const std::string createOk = "in FakeStdUSB: createhandles: OK\n";

// The simulation's sample at channel c, cell i: four blocks of 0..255 from
// word 0, so the samples from word 2 on run 2..255, 0..255, ..., then zeros.
int simulatedSample(int c, int i) { return 256 * c + i + 2 < 1024 ? (i + 2) % 256 : 0; }

TEST_F(SimulationTest, ReadoutShowsTheShortPatternAndDumpsIt) {
    EXPECT_EQ(stdoutOfEntering("r"),
              createOk + createOk + "SendData: sent 4 bytes\n" + createOk + createOk + "readData: read 256 bytes\n");
    EXPECT_EQ(terminalLines().at(0), "Samples read 128");
    EXPECT_EQ(state().lastReadout.kind, acquisition::Readout::Kind::Short);
    // 256 bytes at two bytes a word; the dump and the samples below still cover the full packet.
    EXPECT_EQ(state().lastReadout.words, 128);
    EXPECT_EQ(engine.readoutText(), terminalText());

    const std::vector<std::string> temp = readLines("temp.txt");
    ASSERT_EQ(temp.size(), 1033u);
    // The dump starts at word 2, so word k is line k - 2: word 256 is "0 " at index 254, and words
    // 1024 to 1034 are zeros. Each line keeps a trailing space.
    for (int k = 2; k <= 1034; ++k) ASSERT_EQ(temp[k - 2], std::to_string(k <= 1023 ? k % 256 : 0) + " ") << k;
    // Channel 3 reaches word 1023 at cell 253, value 255; cells 254 and 255 are zero.
    for (int c = 0; c < 4; ++c)
        for (int i = 0; i < 256; ++i) ASSERT_EQ(state().samples[c][i], simulatedSample(c, i));
}

TEST_F(SimulationTest, RawWordAndEmptyEntryOnStandardOutput) {
    EXPECT_EQ(stdoutOfEntering("2"), createOk + createOk + "SendData: sent 4 bytes\n");
    EXPECT_EQ(terminalText(), "Sending 0x2...\n");

    // Even an empty entry opens the board once, though nothing is sent.
    EXPECT_EQ(stdoutOfEntering(""), createOk);
    EXPECT_EQ(console.takeBoxes(), (std::vector<Box>{{"The field is empty.", "Note"}}));
}

TEST_F(SimulationTest, PedestalRunStoresThePattern) {
    EXPECT_TRUE(enter("ped"));
    const std::vector<std::string> lines = readLines("PED_DATA.txt");
    ASSERT_EQ(lines.size(), 1024u);
    for (int c = 0; c < 4; ++c)
        for (int i = 0; i < 256; ++i) {
            ASSERT_EQ(state().pedestals[c][i], simulatedSample(c, i));
            // Lines run channel by channel: index 256 is channel 1, cell 0, holding 2.
            ASSERT_EQ(lines[256 * c + i], std::to_string(simulatedSample(c, i)));
        }
}

// The simulated board's runs never go into the lab's default database
// beside real boards: only into one the session names, with --database or
// USB_TESTER_DATABASE. Otherwise the report says so, writes its files, and
// makes no database at all.
TEST_F(SimulationTest, ReportIsStoredOnlyInANamedDatabase) {
    const std::string dataHome = directory.path() + "/data";
    const std::string defaultDatabase = dataHome + "/usb-tester/results.sqlite";
    setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
    const std::string named = directory.path() + "/named.sqlite";
    const std::string fromVariable = directory.path() + "/results.sqlite";  // the fixture's USB_TESTER_DATABASE
    const struct {
        const char* what;
        std::string option;  // --database
        bool variable;       // USB_TESTER_DATABASE set
        std::string line;    // the report's last line
    } cases[] = {
        {"neither", "", false, "Not stored: the simulated board's runs go only into a database named with --database"},
        {"--database", named, false, "Stored in " + named + " as attempt 1 of SIM-1"},
        {"USB_TESTER_DATABASE", "", true, "Stored in " + fromVariable + " as attempt 1 of SIM-1"},
    };
    ASSERT_TRUE(enter("ped"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.variable)
            setenv("USB_TESTER_DATABASE", fromVariable.c_str(), 1);
        else
            unsetenv("USB_TESTER_DATABASE");
        SessionInfo session;
        session.program = "usb_tester_fake";
        session.boardName = "SIM-1";
        session.database = c.option;
        host_facts::resolve(session);
        engine.setSession(session);
        std::remove("BOARD_REPORT.json");
        enter("report");  // the simulation's cells have no noise: the verdict is FAIL
        EXPECT_EQ(terminalLines().back(), c.line) << terminalText();
        EXPECT_TRUE(fileExists("BOARD_REPORT.json"));
        EXPECT_EQ(terminalText().find("To store it later"), std::string::npos);
        EXPECT_FALSE(fileExists(defaultDatabase)) << "stored beside the real boards";
    }
    unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace engine_test
