// The simulated board link of usb_tester_fake: no USB at all, every call
// succeeds, and reads return a fixed test pattern.
#include "transport/stdUSB.h"

#include <string>

#include "transport/diagnostics.h"

stdUSB::stdUSB() : handle(nullptr) { createHandles(); }

stdUSB::~stdUSB() {
    if (handle != nullptr) freeHandle();
}

bool stdUSB::createHandles() {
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

// The simulation has no serial number and sits on no bus.
bool stdUSB::readIdentity(Identity& identity) {
    identity = Identity{};
    identity.simulated = true;
    return true;
}
