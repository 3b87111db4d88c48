// One event from the board into the sample table, temp.txt and the readout text.
#include "engine/engine.h"
#include "transport/transaction.h"

void Engine::Read(bool show) {
    state_.packet.fill(0);
    try {
        const bool boardThere = transaction::withBoard([&](stdUSB& usb) {
            int count = 0;
            usb.readData(state_.packet.data(), event_packet::packetWords, &count);
            state_.lastReadout = acquisition::Readout::ofCount(count);
            lastCount_ = count;
            readoutTextStale_ = true;
            // A scratch dump: the window says nothing when it fails.
            if (!tempDump_.write(state_.packet)) {
                entryFailed_ = true;
                if (!tempDumpFailureSaid_)
                    console_.quietFailure(std::string("Cannot write ") + data_files::tempDumpFile);
                tempDumpFailureSaid_ = true;
            }
            event_packet::unpackSamples(state_.packet, state_.samples);
            if (show) append(readoutText());
        });
        if (!boardThere) {
            append("Please connect the board.\n");
            state_.lastReadout = {acquisition::Readout::Kind::NoBoard, 0};
        }
    } catch (int code) {
        appendf("Errorcode %d\n", code);
        state_.lastReadout = {acquisition::Readout::Kind::Failed, 0};
    } catch (...) {
        append("Exception...probably a connection related issue.\n");
        state_.lastReadout = {acquisition::Readout::Kind::Failed, 0};
    }
    if (!state_.lastReadout.broughtData()) entryFailed_ = true;
    console_.tablesChanged();
}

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
