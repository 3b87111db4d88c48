// One transaction with the board, in the shape every client keeps (stdUSB.h
// says why): construct, createHandles, one transfer, freeHandles, destruct.
#pragma once
#include "transport/stdUSB.h"

namespace transaction {

// Runs work(usb) when a board is there and returns true; false, without
// running it, when none could be opened. An exception thrown by the work
// leaves after the board is released.
template <typename Work>
bool withBoard(Work&& work) {
    stdUSB usb;
    if (!usb.createHandles()) return false;
    work(usb);
    usb.freeHandles();
    return true;
}

// Opens and releases the board without a transfer.
inline void touchBoard() { stdUSB usb; }

}  // namespace transaction
