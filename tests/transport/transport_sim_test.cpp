// The simulated board link: its standard output and its test pattern.
#include "test_text.h"
#include "transport/diagnostics.h"
#include "transport/stdUSB.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

const std::string setUpLine = "in FakeStdUSB: createhandles: OK\n";

using test_text::stdoutOf;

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
    struct Collect : transport_diagnostics::Sink {
        void diagnostic(std::string_view text, transport_diagnostics::Kind kind) override {
            got += text;
            if (kind != transport_diagnostics::Kind::routine) troubles += text;
        }
        std::string got;
        std::string troubles;  // the simulation has none
    } first, second;
    const auto transaction = [] {
        stdUSB usb;
        usb.createHandles();
        usb.sendData(1);
    };
    const std::string transactionText = setUpLine + setUpLine + "SendData: sent 4 bytes\n";
    auto older = std::make_unique<transport_diagnostics::Route>(first);
    EXPECT_EQ(stdoutOf(transaction), "");
    EXPECT_EQ(first.got, transactionText);
    auto newer = std::make_unique<transport_diagnostics::Route>(second);
    EXPECT_EQ(stdoutOf([] { stdUSB usb; }), "");
    EXPECT_EQ(second.got, setUpLine);
    older.reset();  // the older route ends first
    EXPECT_EQ(stdoutOf([] { stdUSB usb; }), "");
    EXPECT_EQ(second.got, setUpLine + setUpLine);
    EXPECT_EQ(first.got, transactionText);
    newer.reset();
    EXPECT_EQ(stdoutOf([] { stdUSB usb; }), setUpLine);
    EXPECT_EQ(first.got + second.got, transactionText + setUpLine + setUpLine);
    EXPECT_EQ(first.troubles + second.troubles, "");
}

TEST(Simulation, AnEmptyEntryAnnouncesOneSetUp) {
    EXPECT_EQ(stdoutOf([] { stdUSB usb; }), setUpLine);
}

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
    for (std::size_t i = 0; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], i < 1024 ? i % 256 : sentinel) << "word " << i;
}

}  // namespace
