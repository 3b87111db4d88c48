// The simulated board link of usb_tester_fake: no USB at all, every call
// succeeds, and reads return a fixed test pattern.
#include "transport/stdUSB.h"

#include <cstdio>

stdUSB::stdUSB() : handle(nullptr) { createHandles(); }

stdUSB::~stdUSB() {
    if (handle != nullptr) freeHandle();
}

bool stdUSB::createHandles() {
    std::fputs("in FakeStdUSB: createhandles: OK\n", stdout);
    // Flushed as written, as the real transport does, whatever stdout is.
    std::fflush(stdout);
    return true;
}

bool stdUSB::sendData(unsigned int word) {
    static_cast<void>(word);  // nothing leaves the host
    std::printf("SendData: sent %d bytes\n", board_usb::commandBytes);
    std::fflush(stdout);
    return true;
}

bool stdUSB::readData(unsigned short* buffer, int words, int* count) {
    // Four blocks of 0..255, whatever was asked for: the only caller passes a whole packet buffer.
    static_cast<void>(words);
    constexpr int blocks = 4;
    constexpr int blockWords = 256;
    for (int b = 0; b < blocks; ++b)
        for (int j = 0; j < blockWords; ++j) buffer[blockWords * b + j] = static_cast<unsigned short>(j);
    std::printf("readData: read %d bytes\n", 256);
    std::fflush(stdout);
    *count = 128;
    return true;
}

bool stdUSB::freeHandles() { return true; }

bool stdUSB::freeHandle() { return true; }

// The simulation has no serial number and sits on no bus.
bool stdUSB::readIdentity(Identity& identity) {
    identity = Identity{};
    return true;
}
