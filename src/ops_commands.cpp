// The command words the tester composes itself.
#include "base.h"
#include "logic/command_word.h"
#include "stdUSB.h"

namespace {
// Failures are not reported: without a board the transport has already said so on stdout.
void sendWord(std::uint32_t word) {
    stdUSB usb;
    usb.createHandles();
    usb.sendData(word);
    usb.freeHandles();
}
}  // namespace

void MainWND::USB_SYNC(bool on) { sendWord(command_word::usbSync(on)); }

void MainWND::SOFT_TRIG() { sendWord(command_word::softTrigger()); }

void MainWND::PED_SCAN(unsigned int code) { sendWord(command_word::pedestalDac(code)); }

void MainWND::USB_DEBUG(unsigned int value) { sendWord(command_word::usbDebug(value)); }

void MainWND::TRIG_CNTRL() {
    const command_word::TriggerSettings& settings = command_word::benchTriggerSettings;
    if (settings.usbSync) {
        USB_SYNC(true);
        append("USB SYNC MODE enabled \n");
    } else {
        USB_SYNC(false);
        append("USB SYNC MODE disabled \n");
    }
    trigSettings = command_word::settingsWord(settings);
    appendf("sampling/trig settings = 0x%x \n", trigSettings);
    USB_DEBUG(trigSettings);
}
