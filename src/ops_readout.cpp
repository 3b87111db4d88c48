// One event from the board into the sample table, temp.txt and the readout text.
#include <algorithm>

#include "base.h"
#include "stdUSB.h"

// The outcome is left in lastReadout, which triggerAndRead and the plot consult. Without a board
// the method returns before unpacking, so samples still holds the earlier event.
void MainWND::Read(bool show) {
    // Cleared first, so words that a short read does not deliver are zero instead of left over
    // from the event before.
    packet.fill(0);
    dataValid = true;
    stdUSB usb;
    if (!usb.createHandles()) {
        append("Please connect the board.\n");
        lastReadout = {plot::Readout::Kind::NoBoard, 0};
        plotDataChanged();
        return;
    }
    try {
        int count = 0;
        usb.readData(packet.data(), event_packet::packetWords, &count);
        // A short packet is data; an error or time-out brought none.
        lastReadout = {count >= event_packet::packetWords ? plot::Readout::Kind::Complete
                       : count > 0                        ? plot::Readout::Kind::Short
                                                          : plot::Readout::Kind::Failed,
                       count};
        // rawPacket takes full packets only; after a short one it keeps its earlier content and
        // dataValid turns false.
        if (count >= event_packet::packetWords)
            std::copy(packet.begin(), packet.end(), rawPacket);
        else
            dataValid = false;
        readoutText.build(packet, count);
        tempDump.write(packet);  // a scratch dump: failures stay silent
        event_packet::unpackSamples(packet, samples);
        const std::string& text = readoutText.text();
        readout = wxString::FromAscii(text.c_str(), text.size());
        if (show) append(text);
        usb.freeHandles();
    } catch (int code) {
        // An exception thrown after lastReadout was set replaces that result with Failed and 0
        // words.
        appendf("Errorcode %d\n", code);
        lastReadout = {plot::Readout::Kind::Failed, 0};
    } catch (...) {
        append("Exception...probably a connection related issue.\n");
        lastReadout = {plot::Readout::Kind::Failed, 0};
    }
    plotDataChanged();
}

// A short packet counts as success here. The yields let waiting window events in, such as the key
// press that requests a stop, during long runs of events.
bool MainWND::triggerAndRead(bool show) {
    SOFT_TRIG();
    wxYield();
    Read(show);
    wxYield();
    return lastReadout.kind == plot::Readout::Kind::Complete || lastReadout.kind == plot::Readout::Kind::Short;
}
