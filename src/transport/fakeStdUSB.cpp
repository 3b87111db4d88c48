// The simulated board link of usb_tester_fake: no USB at all, every call
// succeeds, and reads return a fixed test pattern.
//
// For tests of choosing a board, USB_TESTER_FAKE_BOARDS makes it several
// boards: their serials, separated by commas ("-" for a board without one,
// nothing for no board at all), at bus 001 from device 002 on. Without it
// there is the one board of old, with no serial and on no bus.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "transport/diagnostics.h"
#include "transport/stdUSB.h"

namespace {

using board_choice::Choice;
using board_choice::Connected;

std::vector<Connected> simulatedBoards() {
    const char* named = std::getenv("USB_TESTER_FAKE_BOARDS");
    if (named == nullptr) return {Connected{std::string(), "001", "002"}};
    std::vector<Connected> boards;
    const std::string list = named;
    for (std::size_t start = 0; !list.empty() && start <= list.size();) {
        const std::size_t comma = std::min(list.find(',', start), list.size());
        const std::string serial = list.substr(start, comma - start);
        char device[16];
        std::snprintf(device, sizeof device, "%03d", static_cast<int>(boards.size()) + 2);
        boards.push_back(Connected{serial == "-" ? std::string() : serial, "001", device});
        start = comma + 1;
    }
    return boards;
}

}  // namespace

stdUSB::stdUSB() : handle(nullptr), target_(ownTarget_) { createHandles(); }

stdUSB::stdUSB(board_choice::Target& target) : handle(nullptr), target_(target) { createHandles(); }

stdUSB::~stdUSB() {
    if (handle != nullptr) freeHandle();
}

bool stdUSB::createHandles() {
    const std::vector<Connected> boards = simulatedBoards();
    const Choice& choice = target_.choice;
    target_.refused = false;
    const Connected* chosen = nullptr;
    for (const Connected& board : boards)
        if (board_choice::matches(choice, board)) {
            chosen = &board;
            break;
        }
    if (choice.kind == Choice::Kind::only && boards.size() > 1) {
        target_.refused = true;
        target_.refusal = board_choice::severalMessage(boards);
    } else if (chosen == nullptr && choice.kind != Choice::Kind::only) {
        target_.refused = true;
        target_.refusal = board_choice::notFoundMessage(choice, boards);
    }
    if (chosen == nullptr || target_.refused) {
        transport_diagnostics::say("in FakeStdUSB: createhandles: FAILED\n");
        return false;
    }
    board_ = *chosen;
    transport_diagnostics::routine("in FakeStdUSB: createhandles: OK\n");
    return true;
}

bool stdUSB::sendData(unsigned int word) {
    static_cast<void>(word);  // nothing leaves the host
    transport_diagnostics::routine("SendData: sent " + std::to_string(board_usb::commandBytes) + " bytes\n");
    return true;
}

bool stdUSB::readData(unsigned short* buffer, int words, int* count) {
    // Four blocks of 0..255, whatever was asked for: the only caller passes a whole packet buffer.
    static_cast<void>(words);
    constexpr int blocks = 4;
    constexpr int blockWords = 256;
    for (int b = 0; b < blocks; ++b)
        for (int j = 0; j < blockWords; ++j) buffer[blockWords * b + j] = static_cast<unsigned short>(j);
    transport_diagnostics::routine("readData: read 256 bytes\n");
    *count = 128;
    return true;
}

bool stdUSB::freeHandles() { return true; }

bool stdUSB::freeHandle() { return true; }

// The one board of old has no serial number and sits on no bus.
bool stdUSB::readIdentity(Identity& identity) {
    identity = Identity{};
    identity.serial = board_.serial;
    identity.bus = board_.bus;
    identity.device = board_.device;
    identity.simulated = true;
    return true;
}

std::vector<board_choice::Connected> stdUSB::connectedBoards() { return simulatedBoards(); }
