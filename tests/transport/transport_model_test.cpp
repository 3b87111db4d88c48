// The libusb stand-in with a board model behind it, driven through the real
// transport: DAC words reach the model, readouts are the model's events at
// that code, and a whole pedestal run in-process gives the truth's pedestals.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "logic/analysis/statistics.h"
#include "logic/board/command_word.h"
#include "logic/board/event_packet.h"
#include "model/board_model.h"
#include "stand_in_libusb.h"
#include "test_text.h"
#include "transport/stdUSB.h"

namespace {

// One transaction each, as the board operations make them.
bool send(std::uint32_t word) {
    stdUSB usb;
    usb.createHandles();
    const bool sent = usb.sendData(word);
    usb.freeHandles();
    return sent;
}

int readout(event_packet::Packet& packet) {
    stdUSB usb;
    usb.createHandles();
    int count = 0;
    usb.readData(packet.data(), event_packet::packetWords, &count);
    usb.freeHandles();
    return count;
}

class TransportModel : public testing::Test {
protected:
    void SetUp() override {
        standin::reset();
        standin::addBoard();
        settings_.seed = 99;
        settings_.channels[1].curvature = 30;
        settings_.gainCells.push_back({2, 40, 1.5});
    }
    void TearDown() override {
        EXPECT_EQ(standin::openCount(), standin::closeCount());
        EXPECT_EQ(standin::callsOnClosedHandles(), 0);
        standin::reset();
    }
    board_model::Settings settings_;
};

// The stand-in's board and a twin fed the same codes make the same packets,
// word for word: the DAC words went through, and nothing else moved the code.
TEST_F(TransportModel, ReadoutsAreTheModelsEventsAtTheCodeLastSent) {
    board_model::Board board(settings_), twin(settings_);
    standin::answerFromModel(&board);
    const struct {
        std::uint32_t word;  // sent before the readouts
        unsigned code;       // the code then
    } steps[] = {
        {command_word::softTrigger(), 2300},     {command_word::pedestalDac(10), 10},
        {command_word::softTrigger(), 10},       {command_word::usbSync(true), 10},
        {command_word::pedestalDac(3390), 3390}, {command_word::pedestalDac(command_word::levelDacCode), 2300},
    };
    event_packet::Packet packet, expected;
    std::uint32_t events = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.word);
        ASSERT_TRUE(send(step.word));
        EXPECT_EQ(board.dacCode(), step.code);
        twin.setDacCode(step.code);
        for (int e = 0; e < 3; ++e) {
            packet.fill(0xDEAD);
            ASSERT_EQ(readout(packet), event_packet::packetWords);
            twin.makeEvent(expected);
            ASSERT_EQ(packet, expected) << "event " << e;
            EXPECT_EQ(packet[0] | std::uint32_t(packet[1]) << 16, events++);
        }
    }
}

// What the stand-in's script says still comes first: queued reads, failed
// transfers and refused writes; the model answers the rest.
TEST_F(TransportModel, ScriptedAnswersComeBeforeTheModel) {
    board_model::Board board(settings_);
    standin::answerFromModel(&board);
    event_packet::Packet packet;

    standin::queuePacket(standin::testPacket());
    ASSERT_EQ(readout(packet), event_packet::packetWords);
    EXPECT_EQ(std::vector<std::uint16_t>(packet.begin(), packet.end()), standin::testPacket());
    EXPECT_EQ(board.eventsMade(), 0u);

    standin::failAllTransfers(-EIO);
    EXPECT_EQ(test_text::stdoutOf([&] { EXPECT_EQ(readout(packet), -EIO); }), "error code: Input/output error\n");
    EXPECT_FALSE(send(command_word::pedestalDac(100)));
    EXPECT_EQ(board.dacCode(), 2300u);
    standin::failAllTransfers(0);

    standin::setResult(standin::Call::BulkWrite, 2);  // half the word went out
    EXPECT_FALSE(send(command_word::pedestalDac(100)));
    EXPECT_EQ(board.dacCode(), 2300u);
    standin::setResult(standin::Call::BulkWrite, 4);
    EXPECT_TRUE(send(command_word::pedestalDac(100)));
    EXPECT_EQ(board.dacCode(), 100u);

    ASSERT_EQ(readout(packet), event_packet::packetWords);
    EXPECT_EQ(board.eventsMade(), 1u);
    standin::answerFromModel(nullptr);
    EXPECT_EQ(test_text::stdoutOf([&] { EXPECT_EQ(readout(packet), -ETIMEDOUT); }),
              "error code: Connection timed out\n");
    EXPECT_EQ(board.eventsMade(), 1u);
}

// A pedestal run of 300 triggers and readouts per code, its medians as the
// tester takes them, at three codes: within one count of each cell's level.
TEST_F(TransportModel, WholePedestalRunsInProcessFollowTheTruth) {
    board_model::Board board(settings_);
    standin::answerFromModel(&board);
    constexpr int events = 300;
    const auto start = std::chrono::steady_clock::now();
    for (const unsigned code : {2300u, 1200u, 3100u}) {
        SCOPED_TRACE("code " + std::to_string(code));
        ASSERT_TRUE(send(command_word::pedestalDac(code)));
        statistics::PedestalRun run(events);
        event_packet::Packet packet;
        tables::ChannelTable samples;
        for (int e = 0; e < events; ++e) {
            ASSERT_TRUE(send(command_word::softTrigger()));
            ASSERT_EQ(readout(packet), event_packet::packetWords);
            event_packet::unpackSamples(packet, samples);
            run.addEvent(e, samples);
        }
        tables::ChannelTable pedestals;
        run.medians(pedestals);
        int withinOne = 0;
        for (int c = 0; c < tables::channels; ++c)
            for (int i = 0; i < tables::cells; ++i)
                withinOne += std::fabs(pedestals[c][i] - board.reading(c, i, code)) <= 1;
        EXPECT_GE(withinOne, int(0.99 * tables::pedestalEntries));
        // The gain outlier moved by its own gain.
        EXPECT_NEAR(pedestals[2][40], board.truth(2, 40).pedestal + 1.5 * (double(code) - 2300), 1);
    }
    std::printf("three pedestal runs in-process: %.0f ms\n",
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    standin::clearCalls();  // 2700 transactions' records
}

}  // namespace
