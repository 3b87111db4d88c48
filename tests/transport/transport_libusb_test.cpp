// The libusb transport driven through the stand-in library: what it asks of
// libusb, what it prints and what it tells its caller.
#include "stand_in_libusb.h"
#include "test_text.h"
#include "transport/stdUSB.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

using standin::Call;

namespace {

// The first part ends without a newline, so one attempt that finds no board leaves a single line
// of output. The tests compare it character for character.
const std::string notFound = "init: device not found)createhandles: FAILED\n";
// What an attempt prints when the board was found but a later step was refused. It is also the
// tail of notFound, so only the exact comparison tells the two apart.
const std::string failed = "createhandles: FAILED\n";
// An attempt that finds no board stops here, before Open.
const std::vector<Call> enumeration = {Call::Init, Call::FindBusses, Call::FindDevices};
// The order matters: the tests compare whole call sequences, and the refused-step test cuts its
// expected prefix out of this list.
const std::vector<Call> fullSetUp = {Call::Init,           Call::FindBusses,       Call::FindDevices,
                                     Call::Open,           Call::SetConfiguration, Call::Claim,
                                     Call::SetAltinterface};
// Fills read buffers beforehand. Its two bytes differ, so a test can see which half of a word was
// overwritten.
constexpr std::uint16_t sentinel = 0xA5C3;

using test_text::stdoutOf;

// The text comes from strerror, as the C library words it, and not from a fixed string. Transfer
// results are negative, but this takes the positive errno: a result of -EPIPE pairs with
// errorLine(EPIPE).
std::string errorLine(int error) { return std::string("error code: ") + std::strerror(error) + "\n"; }

// The left operand is taken by value, so appending to it leaves shared lists such as fullSetUp
// unchanged.
std::vector<Call> operator+(std::vector<Call> a, const std::vector<Call>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Finds the single record of a call that must have been made exactly once. A wrong count fails the
// test without stopping it, so the caller still needs something to read: the first match, or an
// empty static record if there is none. Use the reference before the next clearCalls or reset.
const standin::CallRecord& only(Call call) {
    static const standin::CallRecord none;
    EXPECT_EQ(standin::count(call), 1) << call;
    for (const standin::CallRecord& rec : standin::calls())
        if (rec.call == call) return rec;
    return none;
}

// A command transaction as the board operations make it.
bool sendTransaction(unsigned int word) {
    // The constructor already attempts the whole set-up. createHandles then keeps an existing
    // handle or, without one, tries again, which is why a missing board is reported twice per
    // transaction.
    stdUSB usb;
    usb.createHandles();
    const bool sent = usb.sendData(word);
    // Gives the device back before the destructor runs, which then does not close it a second
    // time. If sendData throws, this line is skipped and the destructor does the work.
    usb.freeHandles();
    return sent;
}

class Transport : public testing::Test {
protected:
    void SetUp() override { standin::reset(); }
    // Whatever happened, every device opened was closed and no call used a dead handle.
    void TearDown() override {
        EXPECT_EQ(standin::openCount(), standin::closeCount());
        EXPECT_EQ(standin::callsOnClosedHandles(), 0);
    }
};

// Other devices on the buses are passed over; several boards are refused
// (tests/transport/board_choice_test.cpp).
TEST_F(Transport, SetsUpTheOneBoardAmongOtherDevicesAndGivesItBack) {
    standin::addBoard(1, 0x1d6b, 0x0002);                 // a hub
    standin::addBoard(1, standin::boardVendor, 0x0001);   // the vendor's other product
    standin::addBoard(1, 0x0001, standin::boardProduct);  // another vendor, same product id
    // The board sits between other devices, so code that simply took the first or the last device
    // would fail the check on rec.device.
    const int first = standin::addBoard(2);
    standin::addBoard(3, 0x1d6b, 0x0003);

    EXPECT_EQ(stdoutOf([] { stdUSB usb; }), "");

    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(standin::callSequence(), (fullSetUp + std::vector<Call>{Call::Release, Call::Close}));
    for (const standin::CallRecord& rec : standin::calls()) {
        // These three calls come before a device is chosen, so they have none to compare.
        if (rec.call != Call::Init && rec.call != Call::FindBusses && rec.call != Call::FindDevices) {
            EXPECT_EQ(rec.device, first) << rec.call;
        }
    }
    EXPECT_EQ(only(Call::SetConfiguration).arg, 1);
    EXPECT_EQ(only(Call::Claim).arg, 0);
    EXPECT_EQ(only(Call::SetAltinterface).arg, 0);
    EXPECT_EQ(only(Call::Release).arg, 0);
}

TEST_F(Transport, SendsAWordLeastSignificantByteFirst) {
    struct Case {
        unsigned int word;
        std::vector<std::uint8_t> bytes;
    };
    // The second word has four different bytes, so any swap shows. The third has its top bit set
    // and a zero byte in the middle.
    const Case cases[] = {
        {0x00000002u, {0x02, 0x00, 0x00, 0x00}},
        {0x12345678u, {0x78, 0x56, 0x34, 0x12}},
        {0x80FF0001u, {0x01, 0x00, 0xFF, 0x80}},
    };
    standin::addBoard();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.word);
        // only() insists on one BulkWrite, so the previous case's calls must go first.
        standin::clearCalls();
        bool sent = false;
        EXPECT_EQ(stdoutOf([&] { sent = sendTransaction(c.word); }), "");
        EXPECT_TRUE(sent);
        const standin::CallRecord& write = only(Call::BulkWrite);
        EXPECT_EQ(write.arg, 0x02);
        EXPECT_EQ(write.size, 4);
        // libusb 0.1 takes this time-out in milliseconds.
        EXPECT_EQ(write.timeout, 50);
        EXPECT_EQ(write.bytes, c.bytes);
    }
}

TEST_F(Transport, SendSucceedsOnlyWhenAllFourBytesWentOut) {
    struct Case {
        int written;
        bool sent;
    };
    // A short count is as much a failure as a negative errno: 3 of 4 bytes means the board did not
    // get the whole word.
    const Case cases[] = {{4, true}, {3, false}, {0, false}, {-ETIMEDOUT, false}, {-EPIPE, false}};
    standin::addBoard();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written);
        standin::setResult(Call::BulkWrite, c.written);
        // Starts as the opposite of the expected answer, so a result that is never assigned fails
        // the test.
        bool sent = !c.sent;
        EXPECT_EQ(stdoutOf([&] { sent = sendTransaction(0x2); }), "");
        EXPECT_EQ(sent, c.sent);
    }
}

TEST_F(Transport, ReadsWordsLowByteFirstAndCountsWholeWords) {
    const std::vector<std::uint16_t> packet = standin::testPacket();
    const std::vector<std::uint8_t> bytes = standin::bytesOf(packet);
    // n must not exceed the packet's size in bytes, since the end iterator is not checked.
    const auto firstBytes = [&](std::size_t n) {
        return std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
    };
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        int result;
        bool ok;
        // Whole words received, or the negative libusb result passed through unchanged: 201 bytes
        // give 100, a time-out gives -ETIMEDOUT.
        int count;
        std::string out;
    };
    const Case cases[] = {
        {"full packet", bytes, standin::packetBytes, true, standin::packetWords, ""},
        {"short", firstBytes(200), 200, true, 100, ""},
        {"odd length", firstBytes(201), 201, true, 100, ""},
        {"time-out", {}, -ETIMEDOUT, false, -ETIMEDOUT, errorLine(ETIMEDOUT)},
        {"pipe error", {}, -EPIPE, false, -EPIPE, errorLine(EPIPE)},
        {"nothing", {}, 0, false, 0, errorLine(0)},
    };
    standin::addBoard();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        standin::clearCalls();
        standin::queueRead(c.bytes, c.result);
        std::vector<std::uint16_t> buffer(standin::packetWords, sentinel);
        // No case expects this value, so a count that readData leaves unset is noticed.
        int count = 12345;
        bool ok = !c.ok;
        const std::string out = stdoutOf([&] {
            stdUSB usb;
            // If the set-up failed, ok would keep its wrong starting value and the case would
            // fail.
            if (usb.createHandles()) ok = usb.readData(buffer.data(), standin::packetWords, &count);
        });
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(count, c.count);
        const standin::CallRecord& read = only(Call::BulkRead);
        EXPECT_EQ(read.arg, 0x86);
        // The full packet is requested in each case, however few bytes then arrive.
        EXPECT_EQ(read.size, standin::packetBytes);
        EXPECT_EQ(read.timeout, 50);

        // Received words as sent, an odd byte in the low half of the next, the rest untouched.
        const std::size_t whole = c.bytes.size() / 2;
        for (std::size_t i = 0; i < buffer.size(); ++i) {
            std::uint16_t expected = i < whole ? packet[i] : sentinel;
            // With 201 bytes, whole is 100: words 0 to 99 match the packet, word 100 is 0xA500
            // plus the last byte, and word 101 onwards is still the sentinel. The odd byte reaches
            // the buffer but is not counted.
            if (i == whole && c.bytes.size() % 2 != 0)
                expected = static_cast<std::uint16_t>((sentinel & 0xFF00u) | c.bytes.back());
            // ASSERT stops at the first wrong word instead of reporting every one after it.
            ASSERT_EQ(buffer[i], expected) << "word " << i;
        }
    }
}

TEST_F(Transport, WithoutABoardEachAttemptLeavesOneLine) {
    standin::addBoard(1, 0x1d6b, 0x0002);  // a hub, not the board

    EXPECT_EQ(stdoutOf([] { stdUSB usb; }), notFound);
    EXPECT_EQ(standin::callSequence(), enumeration);

    standin::clearCalls();
    bool created = true;
    // Constructor and createHandles each search the buses afresh, hence two lines and two
    // enumerations.
    EXPECT_EQ(stdoutOf([&] {
                  stdUSB usb;
                  created = usb.createHandles();
              }),
              notFound + notFound);
    EXPECT_FALSE(created);
    EXPECT_EQ(standin::callSequence(), enumeration + enumeration);
}

// A refused Open leaves no handle, so createHandles repeats the whole attempt. After any later
// refusal the handle stays: createHandles returns true without calling libusb, and transfers go
// ahead.
TEST_F(Transport, ARefusedSetUpStepKeepsTheOpenedHandleForTheTransfer) {
    struct Case {
        Call refused;
        bool keepsHandle;
    };
    const Case cases[] = {
        {Call::Open, false},
        {Call::SetConfiguration, true},
        {Call::Claim, true},
        {Call::SetAltinterface, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(standin::name(c.refused));
        // Drops the result forced by the previous case. It also restarts the open and close
        // counts, so TearDown sees only the last case; the sequence check at the end of the loop
        // covers the others.
        standin::reset();
        standin::addBoard();
        // Opening yields a pointer, not a status number, so its refusal needs a setting of its
        // own.
        if (c.refused == Call::Open)
            standin::setOpenReturnsNull();
        else
            standin::setResult(c.refused, -EBUSY);

        // Includes the refused call itself: for Claim it ends Open, SetConfiguration, Claim.
        std::vector<Call> upToRefusal;
        for (Call call : fullSetUp) {
            upToRefusal.push_back(call);
            if (call == c.refused) break;
        }

        // The optional lets construction and destruction happen at chosen points, with the calls
        // of each checked separately.
        std::optional<stdUSB> usb;
        EXPECT_EQ(stdoutOf([&] { usb.emplace(); }), failed);
        EXPECT_EQ(standin::callSequence(), upToRefusal);

        standin::clearCalls();
        bool created = !c.keepsHandle;
        EXPECT_EQ(stdoutOf([&] { created = usb->createHandles(); }), c.keepsHandle ? "" : failed);
        EXPECT_EQ(created, c.keepsHandle);
        EXPECT_EQ(standin::callSequence(), c.keepsHandle ? std::vector<Call>{} : upToRefusal);

        standin::clearCalls();
        EXPECT_EQ(usb->sendData(0x2), c.keepsHandle);
        EXPECT_EQ(standin::callSequence(), (c.keepsHandle ? std::vector<Call>{Call::BulkWrite} : std::vector<Call>{}));

        standin::clearCalls();
        usb.reset();
        // Release is called even if the claim was refused or never reached; the close must follow
        // in each case that has a handle.
        EXPECT_EQ(standin::callSequence(),
                  (c.keepsHandle ? std::vector<Call>{Call::Release, Call::Close} : std::vector<Call>{}));
    }
}

TEST_F(Transport, ClosesTheDeviceEvenWhenTheReleaseIsRefused) {
    standin::addBoard();
    standin::setResult(Call::Claim, -EBUSY);
    standin::setResult(Call::Release, -EBUSY);
    stdoutOf([] { sendTransaction(0x2); });
    const std::vector<Call> sequence = standin::callSequence();
    // Guards the end() - 2 below, which would be invalid on a shorter sequence.
    ASSERT_GE(sequence.size(), 2u);
    EXPECT_EQ(std::vector<Call>(sequence.end() - 2, sequence.end()), (std::vector<Call>{Call::Release, Call::Close}));
    EXPECT_EQ(standin::closeCount(), 1);
}

TEST_F(Transport, WithoutAHandleTransfersFailWithoutTouchingLibusb) {
    standin::addBoard();
    standin::setOpenReturnsNull();
    std::optional<stdUSB> usb;
    stdoutOf([&] { usb.emplace(); });
    standin::clearCalls();

    std::vector<std::uint16_t> buffer(standin::packetWords, sentinel);
    // The expected count is negative, so leaving this zero untouched also fails.
    int count = 0;
    bool sent = true;
    bool read = true;
    EXPECT_EQ(stdoutOf([&] {
                  sent = usb->sendData(0x2);
                  read = usb->readData(buffer.data(), standin::packetWords, &count);
              }),
              "");
    EXPECT_FALSE(sent);
    EXPECT_FALSE(read);
    EXPECT_LT(count, 0);
    EXPECT_EQ(buffer, std::vector<std::uint16_t>(standin::packetWords, sentinel));
    EXPECT_TRUE(standin::calls().empty());
}

// Odd and even rounds alternate reads and sends, so 300 transactions make 150 of each, with one
// open and one close per round.
TEST_F(Transport, OpensAndClosesStayBalancedOverManyTransactionsWithARefusedClaim) {
    standin::addBoard();
    standin::setResult(Call::Claim, -EBUSY);
    constexpr int transactions = 300;
    std::string expected;
    const std::string out = stdoutOf([&] {
        for (int i = 0; i < transactions; ++i) {
            // Once per transaction: the constructor reports the refused claim, and createHandles
            // then finds the handle kept.
            expected += failed;
            if (i % 2 == 0) {
                sendTransaction(static_cast<unsigned int>(i));
                continue;
            }
            stdUSB usb;
            std::vector<std::uint16_t> buffer(standin::packetWords);
            int count = 0;
            if (usb.createHandles()) usb.readData(buffer.data(), standin::packetWords, &count);
            usb.freeHandles();
            // No read is queued, so each readData times out.
            expected += errorLine(ETIMEDOUT);
        }
    });
    EXPECT_EQ(out, expected);
    EXPECT_EQ(standin::openCount(), transactions);
    EXPECT_EQ(standin::closeCount(), transactions);
    EXPECT_EQ(standin::count(Call::BulkWrite), transactions / 2);
    EXPECT_EQ(standin::count(Call::BulkRead), transactions / 2);
}

TEST_F(Transport, ARepluggedBoardIsFoundByTheNextTransaction) {
    standin::addBoard();
    // The first two transactions use up the opens; the third finds no board.
    standin::vanishAfterOpens(2);
    const std::string out = stdoutOf([] {
        sendTransaction(1);
        sendTransaction(2);
        EXPECT_FALSE(sendTransaction(3));
        standin::reappear();
        EXPECT_TRUE(sendTransaction(4));
    });
    EXPECT_EQ(out, notFound + notFound);
    // Word 3 is lost, not kept and sent later: the fourth transaction sends only its own word.
    EXPECT_EQ(standin::writtenWords(), (std::vector<std::uint32_t>{1, 2, 4}));
}

TEST_F(Transport, AnExceptionFromLibusbEscapesAndTheDeviceIsStillGivenBack) {
    standin::addBoard();
    // The throw skips freeHandles in sendTransaction, so the close counted below comes from the
    // destructor.
    standin::throwFrom(Call::BulkWrite, standin::Thrown::RuntimeError);
    EXPECT_THROW(sendTransaction(0x2), std::runtime_error);

    // An int is not a std::exception, so this covers throws that a handler for that type would
    // miss.
    standin::throwFrom(Call::BulkRead, standin::Thrown::Int);
    EXPECT_THROW(
        {
            stdUSB usb;
            std::vector<std::uint16_t> buffer(standin::packetWords);
            int count = 0;
            usb.readData(buffer.data(), standin::packetWords, &count);
        },
        int);
    EXPECT_EQ(standin::closeCount(), 2);
}

}  // namespace
