// One event from the board into the sample table, temp.txt and the readout text.
#include <algorithm>

#include "base.h"
#include "stdUSB.h"

void MainWND::Read(bool show) {
    packet.fill(0);
    dataValid = true;
    lastReadoutFailed = true;
    stdUSB usb;
    if (!usb.createHandles()) {
        append("Please connect the board.\n");
        return;
    }
    try {
        int count = 0;
        usb.readData(packet.data(), event_packet::packetWords, &count);
        // A short packet is data; an error or time-out brought none.
        lastReadoutFailed = count <= 0;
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
        appendf("Errorcode %d\n", code);
    } catch (...) {
        append("Exception...probably a connection related issue.\n");
    }
}

bool MainWND::triggerAndRead(bool show) {
    SOFT_TRIG();
    wxYield();
    Read(show);
    wxYield();
    return !lastReadoutFailed;
}
