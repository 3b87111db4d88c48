// One event from the board into the sample table, temp.txt and the readout text.
#include <cerrno>
#include <cstring>
#include <string>

#include "engine/engine.h"
#include "transport/board_link.h"

// The tables are announced as changed after a failed readout too, since readEvent has by then
// cleared the packet.
void Engine::Read(bool show) {
    readEvent(show);
    console_.tablesChanged();
}

void Engine::sayReadoutFailure(std::string_view text) {
    failEntry(text);
    // Only the repeated text is held back: failEntry has already run, so a muted failure still
    // counts against the entry.
    if (failuresOnceOnly_ && readoutFailureSaid_) return;
    readoutFailureSaid_ = true;
    append(text);
}

void Engine::readEvent(bool show) {
    // Cleared first so a failed readout cannot leave the previous event's words here.
    // state_.samples is not cleared, so callers must check broughtData() before using it.
    state_.packet.fill(0);
    try {
        const BoardLink::Outcome outcome = link_->withBoard([&](stdUSB& usb) {
            int count = 0;
            usb.readData(state_.packet.data(), event_packet::packetWords, &count);
            state_.lastReadout = acquisition::Readout::ofCount(count);
            lastCount_ = count;
            // Only marks the text as old; readoutText() rebuilds it when asked, so events that are
            // not shown cost no formatting.
            readoutTextStale_ = true;
            // A scratch dump: the window says nothing when it fails.
            if (!tempDump_.write(state_.packet)) {
                const std::string failure =
                    std::string("Cannot write ") + data_files::tempDumpFile + ": " + std::strerror(errno);
                failEntry(failure);
                if (!tempDumpFailureSaid_) console_.quietFailure(failure);
                tempDumpFailureSaid_ = true;
            }
            event_packet::unpackSamples(state_.packet, state_.samples);
            if (show) append(readoutText());
        });
        if (outcome == BoardLink::Outcome::noBoard) sayReadoutFailure("Please connect the board.\n");
        if (outcome == BoardLink::Outcome::refused) sayRefusal();
        // Replaces the previous event's result, which would otherwise still stand when the board
        // was not read.
        if (outcome != BoardLink::Outcome::done) state_.lastReadout = {acquisition::Readout::Kind::NoBoard, 0};
    } catch (int code) {
        sayReadoutFailure("Errorcode " + std::to_string(code) + "\n");
        state_.lastReadout = {acquisition::Readout::Kind::Failed, 0};
    } catch (...) {
        sayReadoutFailure("Exception...probably a connection related issue.\n");
        state_.lastReadout = {acquisition::Readout::Kind::Failed, 0};
    }
    // Checked after every path, so a readout that ended without an error but brought no data fails
    // the entry as well.
    if (!state_.lastReadout.broughtData()) failEntry("A readout brought no data\n");
}

// Const for its callers, yet it refreshes a cached text; the reference shows the newer event after
// a later rebuild.
const std::string& Engine::readoutText() const {
    if (readoutTextStale_) {
        readoutText_.build(state_.packet, lastCount_);
        readoutTextStale_ = false;
    }
    return readoutText_.text();
}

bool Engine::triggerAndRead(bool show) {
    SOFT_TRIG();
    Read(show);
    // Once per event: the window takes its input here (Esc, plot, a close).
    console_.keepAlive();
    return state_.lastReadout.broughtData();
}
