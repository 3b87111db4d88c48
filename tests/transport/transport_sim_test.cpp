// The simulated board link: its standard output and its test pattern.
#include "test_text.h"
#include "transport/stdUSB.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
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
