// The simulated board link: its standard output and its test pattern.
#include "test_text.h"
#include "transport/board_link.h"
#include "transport/diagnostics.h"
#include "transport/stdUSB.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// Printed by each successful set-up attempt of the simulation.
const std::string setUpLine = "in FakeStdUSB: createhandles: OK\n";

using test_text::stdoutOf;

// Unlike the libusb transport, which leaves an existing handle alone, the simulation announces a
// set-up again when createHandles follows the constructor.
TEST(Simulation, ARawWordAnnouncesBothSetUpsAndTheSend) {
    bool created = false;
    bool sent = false;
    EXPECT_EQ(stdoutOf([&] {
                  stdUSB usb;
                  created = usb.createHandles();
                  sent = usb.sendData(0x12345678u);
                  usb.freeHandles();
              }),
              setUpLine + setUpLine + "SendData: sent 4 bytes\n");
    EXPECT_TRUE(created);
    EXPECT_TRUE(sent);
}

// A front end that routes the link's diagnostics gets every one of them and
// standard output none; when routes end out of turn, the newest one alive
// gets them, and with none left they are back on standard output.
TEST(Simulation, DiagnosticsGoToTheNewestRouteAlive) {
    // Keeps everything in got and, in addition, whatever is not routine in troubles. Text is
    // appended, so it does not matter how the link divides its messages.
    struct Collect : transport_diagnostics::Sink {
        void diagnostic(std::string_view text, transport_diagnostics::Kind kind) override {
            got += text;
            if (kind != transport_diagnostics::Kind::routine) troubles += text;
        }
        std::string got;
        std::string troubles;  // the simulation has none
    } first, second;
    // Leaves out freeHandles; the expected text therefore also shows that destruction adds no
    // line.
    const auto transaction = [] {
        stdUSB usb;
        usb.createHandles();
        usb.sendData(1);
    };
    const std::string transactionText = setUpLine + setUpLine + "SendData: sent 4 bytes\n";
    // Held by pointer so that the routes can end in an order that scopes would not allow. The
    // sinks are declared earlier and so outlive both routes.
    auto older = std::make_unique<transport_diagnostics::Route>(first);
    EXPECT_EQ(stdoutOf(transaction), "");
    EXPECT_EQ(first.got, transactionText);
    auto newer = std::make_unique<transport_diagnostics::Route>(second);
    EXPECT_EQ(stdoutOf([] { stdUSB usb; }), "");
    EXPECT_EQ(second.got, setUpLine);
    // Ending a route that is not the newest must leave the newest in charge: second gets the next
    // line and first stays as it was.
    older.reset();  // the older route ends first
    EXPECT_EQ(stdoutOf([] { stdUSB usb; }), "");
    EXPECT_EQ(second.got, setUpLine + setUpLine);
    EXPECT_EQ(first.got, transactionText);
    // Output must now go back to standard output, not to first, whose route has already ended.
    newer.reset();
    EXPECT_EQ(stdoutOf([] { stdUSB usb; }), setUpLine);
    EXPECT_EQ(first.got + second.got, transactionText + setUpLine + setUpLine);
    EXPECT_EQ(first.troubles + second.troubles, "");
}

TEST(Simulation, AnEmptyEntryAnnouncesOneSetUp) {
    EXPECT_EQ(stdoutOf([] { stdUSB usb; }), setUpLine);
}

// The count reported and the words filled differ here: 256 bytes are announced, which makes 128
// words, yet 1024 words are written. Code run against the simulation cannot take the count as the
// extent of the data.
TEST(Simulation, ReadFillsFourBlocksOfZeroTo255AndReportsAShortCount) {
    constexpr std::uint16_t sentinel = 0xA5C3;
    std::vector<std::uint16_t> buffer(1307, sentinel);
    int count = 0;
    bool read = false;
    EXPECT_EQ(stdoutOf([&] {
                  stdUSB usb;
                  if (usb.createHandles()) read = usb.readData(buffer.data(), 1307, &count);
              }),
              setUpLine + setUpLine + "readData: read 256 bytes\n");
    EXPECT_TRUE(read);
    EXPECT_EQ(count, 128);
    // The pattern restarts every 256 words: word 255 holds 255, word 256 holds 0 and word 1023
    // holds 255. From word 1024 to the end of the buffer the sentinel must survive.
    for (std::size_t i = 0; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], i < 1024 ? i % 256 : sentinel) << "word " << i;
}

// USB_TESTER_FAKE_BOARDS makes the simulation several boards, for the tests
// of choosing one: the same rules as on the bus.
class SimulatedBoards : public testing::Test {
protected:
    // The environment belongs to the whole process, so a value left behind would change the boards
    // seen by later tests.
    void TearDown() override { unsetenv("USB_TESTER_FAKE_BOARDS"); }
};

TEST_F(SimulatedBoards, ChoosingAmongThem) {
    using board_choice::Choice;
    // Used both for a refused choice and for no board at all; only the outcome tells them apart.
    const std::string failedLine = "in FakeStdUSB: createhandles: FAILED\n";
    const struct {
        // Serials separated by commas, with - for a board that has none. Places count up from
        // 001:002, so in SN-A1,-,SN-C3 the last board is at 001:004.
        const char* boards;  // nullptr: unset
        Choice choice;
        BoardLink::Outcome outcome;
        // Compared only when the outcome is refused.
        const char* refusal;
        // nullptr means that no board is used, which also selects the failure lines as the
        // expected output. A board without a serial leaves a leading blank, as in " 001:003".
        const char* identity;  // serial and place of the board used
    } cases[] = {
        {nullptr, {}, BoardLink::Outcome::done, "", " 001:002"},
        {"SN-A1", {}, BoardLink::Outcome::done, "", "SN-A1 001:002"},
        {"SN-A1,-,SN-C3",
         {},
         BoardLink::Outcome::refused,
         "3 boards are connected: SN-A1 (001:002), (no serial) (001:003), SN-C3 (001:004); choose one with --board",
         nullptr},
        {"SN-A1,-,SN-C3", {Choice::Kind::serial, "SN-C3", 0, 0}, BoardLink::Outcome::done, "", "SN-C3 001:004"},
        {"SN-A1,-,SN-C3", {Choice::Kind::place, "", 1, 3}, BoardLink::Outcome::done, "", " 001:003"},
        {"SN-A1,SN-B2",
         {Choice::Kind::serial, "SN-ZZ", 0, 0},
         BoardLink::Outcome::refused,
         "No board with serial SN-ZZ (connected: SN-A1, SN-B2)",
         nullptr},
        {"", {}, BoardLink::Outcome::noBoard, "", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.boards ? c.boards : "(unset)");
        SCOPED_TRACE(c.choice.shown());
        // Both branches are needed: without unsetenv, an unset case would inherit the list of the
        // case before it. The variable is in place before the link is made.
        if (c.boards)
            setenv("USB_TESTER_FAKE_BOARDS", c.boards, 1);
        else
            unsetenv("USB_TESTER_FAKE_BOARDS");
        BoardLink link(c.choice);
        stdUSB::Identity identity;
        BoardLink::Outcome outcome{};
        const std::string out =
            stdoutOf([&] { outcome = link.withBoard([&](stdUSB& usb) { usb.readIdentity(identity); }); });
        EXPECT_EQ(outcome, c.outcome);
        if (c.identity) {
            // Two lines, as in the raw-word test: withBoard goes through both set-up attempts. A
            // refusal is likewise reported twice.
            EXPECT_EQ(out, setUpLine + setUpLine);
            EXPECT_EQ(identity.serial + " " + identity.bus + ":" + identity.device, c.identity);
        } else {
            EXPECT_EQ(out, failedLine + failedLine);
        }
        if (outcome == BoardLink::Outcome::refused) {
            EXPECT_EQ(link.refusal(), c.refusal);
        }
    }
    // The lone simulated board sits where the first of several would.
    const auto listing = [] {
        std::string listed;
        for (const auto& board : BoardLink::connected()) listed += board_choice::listLine(board) + "\n";
        return listed;
    };
    unsetenv("USB_TESTER_FAKE_BOARDS");
    EXPECT_EQ(listing(), "(no serial) 001:002\n");
    setenv("USB_TESTER_FAKE_BOARDS", "SN-A1,-", 1);
    // The listing names the missing serial in words, while identity above leaves it blank.
    EXPECT_EQ(listing(), "SN-A1 001:002\n(no serial) 001:003\n");
}

}  // namespace
