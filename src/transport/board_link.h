// The board link a session owns: which board it talks to, and one
// transaction at a time with it, in the shape every client keeps (stdUSB.h
// says why): construct, createHandles, one transfer, freeHandles, destruct.
// Nothing of the device is kept between transactions, so a board may be
// unplugged between any two; only the choice, and where the chosen board
// was last found, are.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "transport/board_choice.h"
#include "transport/stdUSB.h"

class BoardLink {
public:
    explicit BoardLink(board_choice::Choice choice = {}) { target_.choice = std::move(choice); }
    BoardLink(const BoardLink&) = delete;
    BoardLink& operator=(const BoardLink&) = delete;

    enum class Outcome {
        done,     // the work ran on the board
        noBoard,  // no board could be opened
        refused,  // boards are there, but not the one chosen (or several and none chosen): refusal() says which
    };

    // Runs work(usb) on the chosen board. An exception thrown by the work
    // leaves after the board is released.
    template <typename Work>
    Outcome withBoard(Work&& work) {
        stdUSB usb(target_);
        if (!usb.createHandles()) return target_.refused ? Outcome::refused : Outcome::noBoard;
        work(usb);
        usb.freeHandles();
        return Outcome::done;
    }

    // Opens and releases the board without a transfer.
    void touchBoard() { stdUSB usb(target_); }

    // Why the last transaction was refused, for the operator.
    const std::string& refusal() const { return target_.refusal; }
    const board_choice::Choice& choice() const { return target_.choice; }

    // Every board connected, by bus and device.
    static std::vector<board_choice::Connected> connected() { return stdUSB::connectedBoards(); }

private:
    board_choice::Target target_;
};
