// Choosing one board among several: the --board value, what is said of the
// boards found, and the libusb transport (through the stand-in) opening the
// chosen board only, or none.
#include "stand_in_libusb.h"
#include "test_text.h"
#include "transport/board_link.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using board_choice::Choice;
using board_choice::Connected;
using standin::Call;

namespace {

TEST(BoardChoice, ValuesOfBoardOption) {
    const struct {
        const char* text;
        Choice::Kind kind;
        const char* serial;
        int bus, device;
    } good[] = {
        {"SN-A1", Choice::Kind::serial, "SN-A1", 0, 0},
        {"001:004", Choice::Kind::place, "", 1, 4},
        {"1:4", Choice::Kind::place, "", 1, 4},
        {"999:127", Choice::Kind::place, "", 999, 127},
        {"B\xC3\xA9-7", Choice::Kind::serial, "B\xC3\xA9-7", 0, 0},  // any byte but blanks and controls
    };
    for (const auto& c : good) {
        SCOPED_TRACE(c.text);
        Choice choice;
        std::string error;
        ASSERT_TRUE(board_choice::parse(c.text, choice, error)) << error;
        EXPECT_EQ(choice.kind, c.kind);
        EXPECT_EQ(choice.serial, c.serial);
        EXPECT_EQ(choice.bus, c.bus);
        EXPECT_EQ(choice.device, c.device);
    }
    const struct {
        std::string text;
        const char* error;
    } bad[] = {
        {"", "needs a SERIAL or BUS:DEVICE"},
        {"SN A1", "'SN A1' holds a blank or a control character"},
        {"SN\tA1", "holds a blank or a control character"},
        {"SN\x7f", "holds a blank or a control character"},
        {"1:", "'1:' is neither a serial nor BUS:DEVICE"},
        {":4", "is neither a serial nor BUS:DEVICE"},
        {"0:4", "is neither a serial nor BUS:DEVICE"},
        {"1:1000", "is neither a serial nor BUS:DEVICE"},
        {"1:2:3", "is neither a serial nor BUS:DEVICE"},
        {"bus:4", "is neither a serial nor BUS:DEVICE"},
        {std::string(127, 'S'), "longer than a serial number can be (126 characters)"},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.text);
        Choice choice;
        std::string error;
        EXPECT_FALSE(board_choice::parse(c.text, choice, error));
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
}

TEST(BoardChoice, WhatIsSaidOfTheBoardsFound) {
    const std::vector<Connected> three{{"SN-A1", "001", "004"}, {"SN-B2", "001", "005"}, {"SN-C3", "001", "006"}};
    EXPECT_EQ(board_choice::severalMessage(three),
              "3 boards are connected: SN-A1 (001:004), SN-B2 (001:005), SN-C3 (001:006); choose one with --board");
    Choice missing{Choice::Kind::serial, "SN-ZZ", 0, 0};
    EXPECT_EQ(board_choice::notFoundMessage(missing, {three[0], three[1]}),
              "No board with serial SN-ZZ (connected: SN-A1, SN-B2)");
    EXPECT_EQ(board_choice::notFoundMessage(missing, {}), "No board with serial SN-ZZ (connected: none)");
    // A board without a serial is named by its place.
    const std::vector<Connected> unnamed{{"", "002", "003"}, three[2]};
    EXPECT_EQ(board_choice::notFoundMessage(Choice{Choice::Kind::place, "", 1, 9}, unnamed),
              "No board at 001:009 (connected: 002:003, SN-C3)");
    EXPECT_EQ(board_choice::severalMessage(unnamed),
              "2 boards are connected: (no serial) (002:003), SN-C3 (001:006); choose one with --board");
    EXPECT_EQ(board_choice::listText(unnamed), "(no serial) 002:003\nSN-C3 001:006\n");
    EXPECT_EQ(board_choice::listText({}), "No board is connected\n");
}

// Three boards on two buses, beside devices that are not boards. The
// stand-in names a bus by its number and a device by its place on the bus.
class SeveralBoards : public testing::Test {
protected:
    void SetUp() override {
        standin::reset();
        standin::addBoard(1, 0x1d6b, 0x0002);  // a hub
        a1 = standin::addBoard(1);
        b2 = standin::addBoard(1);
        c3 = standin::addBoard(2);
        standin::setSerial(a1, "SN-A1");
        standin::setSerial(b2, "SN-B2");
        standin::setSerial(c3, "SN-C3");
    }
    // Every device opened was closed and no call used a dead handle.
    void TearDown() override {
        EXPECT_EQ(standin::openCount(), standin::closeCount());
        EXPECT_EQ(standin::callsOnClosedHandles(), 0);
    }
    static Choice serial(const char* text) { return Choice{Choice::Kind::serial, text, 0, 0}; }
    // The devices the calls of one kind were made on.
    static std::vector<int> devicesOf(Call call) {
        std::vector<int> devices;
        for (const standin::CallRecord& rec : standin::calls())
            if (rec.call == call) devices.push_back(rec.device);
        return devices;
    }
    static BoardLink::Outcome send(BoardLink& link, unsigned word) {
        return link.withBoard([word](stdUSB& usb) { usb.sendData(word); });
    }
    int a1 = -1, b2 = -1, c3 = -1;
};

// None chosen: nothing is set up, claimed or sent on any of them; each is
// opened only to read its serial for the message.
TEST_F(SeveralBoards, NoneChosenSendsNothing) {
    BoardLink link;
    EXPECT_EQ(test_text::stdoutOf([&] { EXPECT_EQ(send(link, 2), BoardLink::Outcome::refused); }),
              "createhandles: FAILED\ncreatehandles: FAILED\n");
    EXPECT_EQ(link.refusal(),
              "3 boards are connected: SN-A1 (001:002), SN-B2 (001:003), SN-C3 (002:001); choose one with --board");
    for (Call call : {Call::SetConfiguration, Call::Claim, Call::SetAltinterface, Call::BulkWrite, Call::BulkRead})
        EXPECT_EQ(standin::count(call), 0) << call;
    EXPECT_EQ(standin::count(Call::GetString), 2 * 3);  // the constructor's attempt and the client's
}

// By serial: every transfer goes to that board; from the second transaction
// on it is opened where it was found, its serial read again, without
// enumerating the buses or opening any other board.
TEST_F(SeveralBoards, ChosenBySerialEveryTransactionOpensThatBoardOnly) {
    BoardLink link(serial("SN-C3"));
    ASSERT_EQ(send(link, 0x11), BoardLink::Outcome::done);
    EXPECT_EQ(devicesOf(Call::BulkWrite), std::vector<int>{c3});
    EXPECT_EQ(devicesOf(Call::Claim), std::vector<int>{c3});
    standin::clearCalls();
    for (unsigned word : {0x22u, 0x33u}) ASSERT_EQ(send(link, word), BoardLink::Outcome::done);
    EXPECT_EQ(devicesOf(Call::Open), (std::vector<int>{c3, c3}));
    EXPECT_EQ(devicesOf(Call::GetString), (std::vector<int>{c3, c3}));
    EXPECT_EQ(standin::count(Call::FindDevices), 0);
    EXPECT_EQ(devicesOf(Call::BulkWrite), (std::vector<int>{c3, c3}));
    EXPECT_EQ(standin::writtenWords(), (std::vector<std::uint32_t>{0x22, 0x33}));

    stdUSB::Identity identity;
    EXPECT_EQ(link.withBoard([&](stdUSB& usb) { usb.readIdentity(identity); }), BoardLink::Outcome::done);
    EXPECT_EQ(identity.serial, "SN-C3");
    EXPECT_EQ(identity.bus + ":" + identity.device, "002:001");
}

// By place: the serials are not read at all.
TEST_F(SeveralBoards, ChosenByPlace) {
    BoardLink link(Choice{Choice::Kind::place, "", 1, 3});
    ASSERT_EQ(send(link, 0x44), BoardLink::Outcome::done);
    EXPECT_EQ(devicesOf(Call::BulkWrite), std::vector<int>{b2});
    EXPECT_EQ(standin::count(Call::GetString), 0);
}

// A board chosen that is not there names the boards that are; with none at
// all the transport says so as ever.
TEST_F(SeveralBoards, ChosenBoardNotThere) {
    const struct {
        Choice choice;
        const char* refusal;
    } cases[] = {
        {serial("SN-ZZ"), "No board with serial SN-ZZ (connected: SN-A1, SN-B2, SN-C3)"},
        {Choice{Choice::Kind::place, "", 3, 1}, "No board at 003:001 (connected: SN-A1, SN-B2, SN-C3)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.refusal);
        BoardLink link(c.choice);
        EXPECT_EQ(send(link, 2), BoardLink::Outcome::refused);
        EXPECT_EQ(link.refusal(), c.refusal);
    }
    EXPECT_EQ(standin::count(Call::BulkWrite), 0);
    EXPECT_EQ(standin::count(Call::Claim), 0);

    standin::reset();
    BoardLink alone(serial("SN-A1"));
    EXPECT_EQ(test_text::stdoutOf([&] { EXPECT_EQ(send(alone, 2), BoardLink::Outcome::refused); }),
              "init: device not found)createhandles: FAILED\ninit: device not found)createhandles: FAILED\n");
    EXPECT_EQ(alone.refusal(), "No board with serial SN-A1 (connected: none)");
}

// Unplugged between two transactions, then plugged back: the link keeps
// nothing of the device, so the next transaction finds it again.
TEST_F(SeveralBoards, ChosenBoardUnpluggedAndBack) {
    BoardLink link(serial("SN-B2"));
    ASSERT_EQ(send(link, 1), BoardLink::Outcome::done);
    standin::vanishAfterOpens(0);
    EXPECT_EQ(send(link, 2), BoardLink::Outcome::refused);
    EXPECT_EQ(link.refusal(), "No board with serial SN-B2 (connected: none)");
    standin::reappear();
    // Back: found again by a new enumeration, by its serial.
    standin::clearCalls();
    EXPECT_EQ(send(link, 3), BoardLink::Outcome::done);
    EXPECT_EQ(devicesOf(Call::BulkWrite), std::vector<int>{b2});
    EXPECT_EQ(standin::writtenWords(), std::vector<std::uint32_t>{3});
    EXPECT_GE(standin::count(Call::FindDevices), 1);
}

// The listing: boards only, by bus and device, a board without a serial too.
TEST_F(SeveralBoards, ListsEveryBoardByPlace) {
    const int unnamed = standin::addBoard(1);
    static_cast<void>(unnamed);
    const std::vector<Connected> boards = BoardLink::connected();
    std::string text;
    for (const Connected& board : boards) text += board_choice::listLine(board) + "\n";
    EXPECT_EQ(text, "SN-A1 001:002\nSN-B2 001:003\n(no serial) 001:004\nSN-C3 002:001\n");
    for (Call call : {Call::SetConfiguration, Call::Claim, Call::BulkWrite}) EXPECT_EQ(standin::count(call), 0);
}

// One board and none chosen: as ever, whatever its serial.
TEST_F(SeveralBoards, OneBoardNeedsNoChoice) {
    standin::reset();
    const int only = standin::addBoard(4);
    standin::setSerial(only, "SN-D4");
    BoardLink link;
    EXPECT_EQ(send(link, 5), BoardLink::Outcome::done);
    EXPECT_EQ(devicesOf(Call::BulkWrite), std::vector<int>{only});
    EXPECT_EQ(standin::count(Call::GetString), 0);
}

}  // namespace
