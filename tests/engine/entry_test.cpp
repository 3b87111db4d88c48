// Entries as the engine takes them over the libusb transport (stand-in
// library): command words typed and composed, the keywords' clearings, the
// boxes, and whether an entry failed.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "stand_in_fixture.h"

namespace engine_test {
namespace {

// The literal is split after the two UTF-8 bytes because a hex escape takes in as many hexadecimal
// digits as follow it: joined up, \xA1 would swallow the E of Erreur.
const std::string errorCaption =
    "\xC2\xA1"
    "Erreur!";
// The message comes first and the caption second, the reverse of how the words read on screen.
// These boxes copy errorCaption while they are constructed, and namespace-scope objects in one
// source file are initialised in order of definition, so errorCaption has to stay above them.
const Box invalidInput{"Invalid input", errorCaption};
const Box tooWide{"Invalid input: a command word has at most 8 hexadecimal digits.", errorCaption};
const Box emptyField{"The field is empty.", "Note"};

using EntryTest = StandInTest;

// One row of the typed-entry table. A box of nullopt demands that no box at all was shown, and
// wordsSent is the complete list of words written for the row, so an empty list demands that
// nothing went out.
struct TypedCase {
    std::string typed;
    std::optional<Box> box;
    std::vector<std::uint32_t> wordsSent;
    std::string terminalAfter;  // the terminal held "previous\n" before
    bool entryCleared;
    bool succeeded;
};

// The rows share one engine and run in order. The digit limit counts significant digits: zeros20 +
// "ff" is 22 characters long and still sends 0xff, while the nine digits of 123456789 are refused.
// The row of 17 f's does not fit even 64 bits and must give the same box rather than a wrapped
// value. Upper-case digits are taken, but the echo is lower case and unpadded, as 8FC0003 shows.
// Refused words empty the entry; the empty entry has nothing to clear.
TEST_F(EntryTest, EachTypedEntryGivesItsBoxWordTerminalEntryAndResult) {
    // Parentheses matter here: with braces, 20 and '0' would be taken as a list of two characters.
    const std::string zeros20(20, '0');
    const std::vector<TypedCase> cases = {
        {"FF", std::nullopt, {0xFFu}, "previous\nSending 0xff...\n", false, true},
        {"0xff", invalidInput, {}, "previous\n", true, false},
        {" ff", invalidInput, {}, "previous\n", true, false},
        {"R", invalidInput, {}, "previous\n", true, false},
        {"Read", invalidInput, {}, "previous\n", true, false},
        {"8FC0003", std::nullopt, {0x08FC0003u}, "previous\nSending 0x8fc0003...\n", false, true},
        {zeros20 + "ff", std::nullopt, {0xFFu}, "previous\nSending 0xff...\n", false, true},
        {"123456789", tooWide, {}, "previous\n", true, false},
        {"fffffffffffffffff", tooWide, {}, "previous\n", true, false},
        {"", emptyField, {}, "previous\n", false, false},
        {"test", std::nullopt, {}, "", false, true},
    };
    for (const TypedCase& c : cases) {
        SCOPED_TRACE("typed \"" + c.typed + "\"");
        // Text already on the terminal tells the three outcomes apart: appended to by a valid
        // word, left alone by a refused one, emptied by the keyword test.
        console.terminal = "previous\n";
        console.entryClears = 0;
        // The call log builds up across entries, so it is emptied for writtenWords to give this
        // row's words alone.
        standin::clearCalls();
        EXPECT_EQ(enter(c.typed), c.succeeded);

        // Taking the boxes also empties the console's list, so a box from one row cannot be
        // counted in the next.
        const std::vector<Box> boxes = console.takeBoxes();
        if (c.box) {
            EXPECT_EQ(boxes, std::vector<Box>{*c.box});
        } else {
            EXPECT_TRUE(boxes.empty());
        }
        EXPECT_EQ(standin::writtenWords(), c.wordsSent);
        EXPECT_EQ(terminalText(), c.terminalAfter);
        EXPECT_EQ(console.entryClears, c.entryCleared ? 1 : 0);
    }
}

TEST_F(EntryTest, InvalidInputConstructsNoTransportButEmptyInputOpensAndReleasesTheBoard) {
    enter("0xff");
    console.takeBoxes();
    EXPECT_TRUE(standin::calls().empty());

    enter("");
    console.takeBoxes();
    // The log was still empty after the invalid word, so this one open belongs to the empty entry.
    // Equal open and close counts then show that its handle was given back.
    EXPECT_EQ(standin::count(standin::Call::Open), 1);
    EXPECT_EQ(standin::count(standin::Call::BulkWrite), 0);
    EXPECT_EQ(standin::openCount(), standin::closeCount());
}

// After reset no board is attached. The missing board is reported on the terminal and not in a
// box.
TEST_F(EntryTest, RawWordWithoutBoardAsksForTheBoard) {
    standin::reset();
    // The failure appears twice because sending one word tries to open the board twice. The text
    // is compared exactly, its lone bracket included.
    EXPECT_EQ(stdoutOfEntering("2"),
              "init: device not found)createhandles: FAILED\n"
              "init: device not found)createhandles: FAILED\n");
    EXPECT_EQ(terminalText(), "Sending 0x2...\nPlease connect the board.\n");
    EXPECT_TRUE(console.takeBoxes().empty());
}

// The echo line is written before the transfer is tried, so it stays on the terminal although the
// word never went out. The handle must be closed on the exception's path too, which the equal
// counts check.
TEST_F(EntryTest, TransportThrowingWhileSendingShowsTheUsbErrorBox) {
    standin::throwFrom(standin::Call::BulkWrite);
    EXPECT_FALSE(enter("ff"));
    EXPECT_EQ(console.takeBoxes(), (std::vector<Box>{{"Could not send data.", "USB Error"}}));
    EXPECT_EQ(terminalText(), "Sending 0xff...\n");
    EXPECT_EQ(standin::openCount(), standin::closeCount());
}

// One row of the keyword table. The terminal text is all that is left after the entry, not an
// addition to what was there, and the words are compared in the order they were sent.
struct KeywordCase {
    const char* keyword;
    std::vector<std::uint32_t> words;
    std::string terminal;
    bool entryCleared;
};

TEST_F(EntryTest, CommandWordKeywordsSendTheirWordsAndStatusTexts) {
    const std::string trigText = "USB SYNC MODE disabled \nsampling/trig settings = 0xfff \n";
    const std::vector<KeywordCase> cases = {
        {"sync", {0x00010001u}, "USB SYNC MODE", true},
        {"unsync", {0x00000001u}, "USB SYNC MODE disabled", true},
        {"trig", {0x00000001u, 0x0FFF00FFu}, trigText, true},
        {"init", {0x00000001u, 0x0FFF00FFu}, trigText, false},
        {"level", {0x08FC0003u}, "ped voltage =    673 mV", true},
    };
    for (const KeywordCase& c : cases) {
        SCOPED_TRACE(c.keyword);
        // A fresh engine: the settings word is what this keyword left.
        RecordingConsole fresh;
        fresh.terminal = "previous\n";
        // This engine does not get the zero pauses and the session that the fixture gives its own.
        // It is declared after its console so that it is destroyed first.
        Engine own(fresh);
        standin::clearCalls();
        EXPECT_TRUE(own.enter(c.keyword));
        EXPECT_EQ(standin::writtenWords(), c.words);
        EXPECT_EQ(fresh.terminal, c.terminal);
        EXPECT_EQ(fresh.entryClears, c.entryCleared ? 1 : 0);
        // Two words sent marks the trig and init rows, the ones that set the settings word: it is
        // the upper half of their second word, 0x0FFF00FF >> 16 = 0x0FFF. A new row that sends two
        // words would be held to the same value.
        EXPECT_EQ(own.state().trigSettings, c.words.size() == 2 ? 0x0FFFu : 0u);
        EXPECT_TRUE(fresh.boxes.empty());
        EXPECT_EQ(standin::openCount(), standin::closeCount());
    }
}

// Every keyword empties the terminal once; scan, level, sync, unsync and
// trig empty the entry as well, the others leave it.
TEST_F(EntryTest, EachKeywordClearsTheTerminalAndTheEntryOnlyWhenItSaysBoth) {
    const struct {
        const char* keyword;
        bool entryCleared;
    } cases[] = {
        {"r", false},   {"loadped", false}, {"test", false}, {"read", false}, {"read_dc", false},
        {"ped", false}, {"dnl", false},     {"init", false}, {"scan", true},  {"level", true},
        {"sync", true}, {"unsync", true},   {"trig", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keyword);
        console.terminal = "previous\n";
        console.terminalClears = 0;
        console.entryClears = 0;
        // A scan is stopped at its first keep-alive, right after its first DAC word.
        if (std::string(c.keyword) == "scan") console.atNextKeepAlive([this] { console.stopAsked = true; });
        // The stop has to come from the keep-alive action: enter sets stopAsked back to false
        // before the engine starts, so a stop set beforehand would be lost. The result is ignored,
        // since only the clearings are compared here.
        enter(c.keyword);
        EXPECT_EQ(terminalText().find("previous"), std::string::npos);
        // The text check alone would also pass if the terminal were cleared twice; the count rules
        // that out.
        EXPECT_EQ(console.terminalClears, 1);
        EXPECT_EQ(console.entryClears, c.entryCleared ? 1 : 0);
    }
    // No row takes its boxes, so they would pile up in the console and this one check covers the
    // whole table.
    EXPECT_TRUE(console.takeBoxes().empty());
}

TEST_F(EntryTest, CommandWordsGoOutLeastSignificantByteFirstOnTheCommandEndpoint) {
    enter("level");
    std::vector<standin::CallRecord> writes;
    // The log also holds calls such as opens, so the writes are picked out before they are
    // counted.
    for (const auto& call : standin::calls())
        if (call.call == standin::Call::BulkWrite) writes.push_back(call);
    // This ends the test on a wrong count, because writes[0] on an empty vector would be undefined
    // behaviour.
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].arg, 0x02);
    EXPECT_EQ(writes[0].timeout, 50);
    // The word of level is 0x08FC0003, so its lowest byte 03 leads and its highest byte 08 comes
    // last.
    EXPECT_EQ(writes[0].bytes, (std::vector<std::uint8_t>{0x03, 0x00, 0xFC, 0x08}));
}

// The settings word records what was asked for, not what a board confirmed: trig succeeds and
// stores 0x0FFF with no board attached, whereas a raw word fails then. The last check makes sure
// that the failed opening is not followed by calls on a closed handle.
TEST_F(EntryTest, CommandWordKeywordsWithoutBoardStillReportTheirSettings) {
    standin::reset();
    EXPECT_TRUE(enter("trig"));
    EXPECT_EQ(terminalText(), "USB SYNC MODE disabled \nsampling/trig settings = 0xfff \n");
    EXPECT_EQ(state().trigSettings, 0x0FFFu);
    EXPECT_EQ(standin::callsOnClosedHandles(), 0);
}

// plot asks the front end for its plot window; without one it is a failed entry.
TEST_F(EntryTest, PlotOpensThePlotsWhereThereAreAnyAndClearsNothing) {
    for (const bool available : {true, false}) {
        SCOPED_TRACE(available ? "with a plot window" : "without one");
        console.plotsAvailable = available;
        console.terminal = "kept\n";
        console.terminalClears = console.entryClears = console.plotRequests = 0;
        standin::clearCalls();
        EXPECT_EQ(enter("plot"), available);
        EXPECT_EQ(console.plotRequests, 1);
        const std::vector<Box> expectedBoxes =
            available ? std::vector<Box>{} : std::vector<Box>{{"plot: there is no plot window in this mode", "Note"}};
        EXPECT_EQ(console.takeBoxes(), expectedBoxes);
        EXPECT_EQ(terminalText(), "kept\n");
        // Both counters only ever go up from zero, so a zero sum means that neither clearing
        // happened.
        EXPECT_EQ(console.terminalClears + console.entryClears, 0);
        EXPECT_TRUE(standin::calls().empty());
    }
}

// What an entry's result says: false when it showed an error, a file it
// writes could not be written, a readout brought no data, or loadped or dnl
// did not load its tables completely; true otherwise, also for a run that
// could not reload a table it does not apply. A failed entry keeps why, in
// the line its first failure gave.
TEST_F(EntryTest, EnterSaysWhetherTheEntryFailed) {
    const std::vector<std::uint16_t> good = standin::testPacket();
    // A standing answer serves the keywords that read many events, while the rows for a single r
    // can queue one packet. The packet is captured by value, so each copy of the action carries
    // its own.
    const auto answerEveryRead = [good] { standin::setDefaultRead(standin::bytesOf(good), standin::packetBytes); };
    const auto noBoard = [] { standin::reset(); };
    // A directory under the file's name makes opening it for writing fail with "Is a directory"
    // even for root, which permission bits would not do. The inner lambda keeps only the pointer,
    // so callers must pass a string literal or something that lives as long.
    const auto inTheWay = [](const char* file) { return [file] { ASSERT_EQ(mkdir(file, 0755), 0); }; };
    // Returns an action that writes the values 0, 1, 2 and so on, one per line. A whole file is 4
    // channels of 256 cells, 1024 values; the row with 1023 is one short and must fail.
    const auto pedestalFile = [](int values) {
        return [values] {
            std::string text;
            for (int n = 0; n < values; ++n) text += std::to_string(n) + "\n";
            writeText("PED_DATA.txt", text);
        };
    };
    // Writes both files, with the count of values in each chosen separately, so that a row can cut
    // one short and leave the other whole: 8191 of 8192, or 3 of 4.
    const auto dnlFiles = [](int lutValues, int conversionValues) {
        return [lutValues, conversionValues] {
            std::string lut, conversion;
            for (int n = 0; n < lutValues; ++n) lut += "0.5\n";
            for (int n = 0; n < conversionValues; ++n) conversion += "2\n";
            writeText("DC_LUT.txt", lut);
            writeText("ADC_conversion.txt", conversion);
        };
    };
    // Joins two preparations in order. They are taken as std::function because each lambda has a
    // type of its own, and copied because the joined action runs long after this call returned.
    const auto both = [](std::function<void()> first, std::function<void()> second) {
        return [first, second] {
            first();
            second();
        };
    };
    // One row of the result table. A failure with no boxes is one told on the terminal or as a
    // quiet failure, and reason is empty exactly where the entry succeeds.
    struct Case {
        const char* what;
        std::function<void()> prepare;  // after a board was attached that times out on every read
        std::string typed;
        bool succeeded;
        std::size_t boxes;
        const char* reason;  // the first failure, as the front end is told it
    };
    // Some rows matter as pairs. A short DC_LUT.txt fails dnl, whose job is to load it, but not
    // read, which goes on without it; a missing board fails a raw word but not level. Successful
    // rows that follow failed ones also show that each entry starts with an empty reason.
    const std::vector<Case> cases = {
        {"an invalid word", nullptr, "0xff", false, 1, "Invalid input"},
        {"a word too wide", nullptr, "123456789", false, 1,
         "Invalid input: a command word has at most 8 hexadecimal digits."},
        {"the empty entry", nullptr, "", false, 1, "The field is empty."},
        {"a word without a board", noBoard, "2", false, 0, "Please connect the board."},
        {"a word the transport throws on", [] { standin::throwFrom(standin::Call::BulkWrite); }, "2", false, 1,
         "Could not send data."},
        {"a valid word", nullptr, "ff", true, 0, ""},
        {"plot without a plot window", nullptr, "plot", false, 1, "plot: there is no plot window in this mode"},
        {"test", nullptr, "test", true, 0, ""},
        {"level", nullptr, "level", true, 0, ""},
        {"level without a board: the word is not a readout", noBoard, "level", true, 0, ""},
        {"trig", nullptr, "trig", true, 0, ""},
        {"a readout", [good] { standin::queuePacket(good); }, "r", true, 0, ""},
        {"a short readout is data",
         [good] { standin::queueRead(standin::bytesOf(std::vector<std::uint16_t>(good.begin(), good.begin() + 100))); },
         "r", true, 0, ""},
        {"a readout without a board", noBoard, "r", false, 0, "Please connect the board."},
        {"a readout that times out", nullptr, "r", false, 0, "A readout brought no data"},
        {"a readout whose transfers fail", [] { standin::failAllTransfers(-EIO); }, "r", false, 0,
         "A readout brought no data"},
        {"a readout the transport throws on", [] { standin::throwFrom(standin::Call::BulkRead); }, "r", false, 0,
         "Exception...probably a connection related issue."},
        {"a readout whose temp.txt cannot be written", both(answerEveryRead, inTheWay("temp.txt")), "r", false, 0,
         "Cannot write temp.txt: Is a directory"},
        {"a pedestal run", answerEveryRead, "ped", true, 0, ""},
        {"a pedestal run whose readouts fail", nullptr, "ped", false, 0, "A readout brought no data"},
        {"a pedestal run whose PED_DATA.txt cannot be written", both(answerEveryRead, inTheWay("PED_DATA.txt")), "ped",
         false, 0, "Cannot write PED_DATA.txt: Is a directory"},
        {"read with no table files at all", answerEveryRead, "read", true, 0, ""},
        {"read with a short DC_LUT.txt", both(answerEveryRead, dnlFiles(100, 4)), "read", true, 0, ""},
        {"read whose readouts fail", nullptr, "read", false, 0, "A readout brought no data"},
        {"read whose LOG_DATA_CH3.txt cannot be written", both(answerEveryRead, inTheWay("LOG_DATA_CH3.txt")), "read",
         false, 0, "Cannot write LOG_DATA_CH3.txt: Is a directory"},
        {"read_dc", answerEveryRead, "read_dc", true, 0, ""},
        {"read_dc whose LOG_DATA_DC.txt cannot be written", both(answerEveryRead, inTheWay("LOG_DATA_DC.txt")),
         "read_dc", false, 0, "Cannot write LOG_DATA_DC.txt: Is a directory"},
        {"loadped of a whole file", pedestalFile(1024), "loadped", true, 0, ""},
        {"loadped without PED_DATA.txt", nullptr, "loadped", false, 0,
         "PED_DATA.txt: cannot open (No such file or directory); pedestals unchanged"},
        {"loadped of a short file", pedestalFile(1023), "loadped", false, 0,
         "PED_DATA.txt: 1023 of 1024 values read; the rest unchanged"},
        {"loadped of a directory", inTheWay("PED_DATA.txt"), "loadped", false, 0,
         "PED_DATA.txt: cannot open (Is a directory); pedestals unchanged"},
        {"dnl of whole files", dnlFiles(8192, 4), "dnl", true, 0, ""},
        {"dnl without files", nullptr, "dnl", false, 0,
         "DC_LUT.txt: cannot open (No such file or directory); DNL table unchanged"},
        {"dnl of a short DC_LUT.txt", dnlFiles(8191, 4), "dnl", false, 0,
         "DC_LUT.txt: 8191 of 8192 values read; the rest unchanged"},
        {"dnl of a short ADC_conversion.txt", dnlFiles(8192, 3), "dnl", false, 0,
         "ADC_conversion.txt: 3 of 4 values read; the rest unchanged"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The order counts: reset drops the failures and the board set up by the row before,
        // addBoard gives the usual starting point, and prepare then changes it, in noBoard's case
        // by resetting again.
        standin::reset();
        standin::addBoard();
        // Entered before prepare runs, because the files and directories that prepare makes go to
        // the current folder. A fresh folder per row keeps one row's blocked file names from the
        // next.
        const ScratchWorkingDirectory own("usb_tester_entry");
        // A row given nullptr holds an empty std::function, and calling that would throw.
        if (c.prepare) c.prepare();
        bool succeeded = false;
        test_text::stdoutOf([&] { succeeded = enter(c.typed); });  // the transport's diagnostics
        EXPECT_EQ(succeeded, c.succeeded) << terminalText();
        EXPECT_EQ(console.takeBoxes().size(), c.boxes);
        EXPECT_EQ(engine.failureReason(), c.reason);
    }
}

// A scratch file that cannot be written fails the entry without a box: the
// front end decides whether to say so.
TEST_F(EntryTest, UnwritableTempFileIsAQuietFailureAndTheReadoutStillShows) {
    standin::queuePacket(standin::testPacket());
    ASSERT_EQ(mkdir("temp.txt", 0755), 0);
    EXPECT_FALSE(enter("r"));
    EXPECT_EQ(console.quietFailures, std::vector<std::string>{"Cannot write temp.txt: Is a directory"});
    // The packet's 2614 bytes are 1307 samples of two bytes each, so the whole readout is shown
    // although it could not be saved.
    EXPECT_EQ(terminalLines().at(0), "Samples read 1307");
    EXPECT_EQ(state().lastReadout.kind, acquisition::Readout::Kind::Complete);
    // Said once per entry, not once for each of a run's events.
    console.quietFailures.clear();
    // With the list emptied first, the single message below must come from this entry: a failure
    // already reported by r is reported again by ped, but once.
    EXPECT_FALSE(enter("ped"));
    EXPECT_EQ(console.quietFailures, std::vector<std::string>{"Cannot write temp.txt: Is a directory"});
}

// Runs stopped at once: a scan stopped before its first step failed nothing,
// one whose DAC_SCAN.txt cannot be written did.
TEST_F(EntryTest, StoppedScanSucceedsUnlessItsFileFailed) {
    console.atNextKeepAlive([this] { console.stopAsked = true; });
    EXPECT_TRUE(enter("scan"));

    // The removal must succeed, which shows that even the scan stopped at once had created its
    // file. It also clears the name, since mkdir fails where a file of that name exists.
    ASSERT_EQ(std::remove("DAC_SCAN.txt"), 0);
    ASSERT_EQ(mkdir("DAC_SCAN.txt", 0755), 0);
    // The action runs once and was used up by the first scan, so it is set again. Both scans stop
    // at the same point, which leaves the blocked file as the difference between their results.
    console.atNextKeepAlive([this] { console.stopAsked = true; });
    EXPECT_FALSE(enter("scan"));
    EXPECT_EQ(terminalLines().at(1), "Cannot write DAC_SCAN.txt: Is a directory");
}

}  // namespace
}  // namespace engine_test
