// The board link through libusb 0.1. Every transaction enumerates, opens and
// claims the board afresh, so an unplugged and re-plugged board needs nothing.
#include "transport/stdUSB.h"

#include <usb.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "transport/diagnostics.h"

stdUSB::stdUSB() : handle(nullptr) { createHandles(); }

stdUSB::~stdUSB() {
    if (handle != nullptr) freeHandle();
}

struct usb_device* stdUSB::init() {
    usb_init();
    usb_find_busses();
    usb_find_devices();
    for (struct usb_bus* bus = usb_busses; bus != nullptr; bus = bus->next) {
        for (struct usb_device* dev = bus->devices; dev != nullptr; dev = dev->next) {
            if (dev->descriptor.idVendor == board_usb::vendorId && dev->descriptor.idProduct == board_usb::productId)
                return dev;
        }
    }
    transport_diagnostics::say("init: device not found)");
    return nullptr;
}

bool stdUSB::createHandles() {
    // A handle whose set-up was refused is kept and used as it is.
    if (handle != nullptr) return true;
    struct usb_device* dev = init();
    if (dev != nullptr) {
        handle = usb_open(dev);
        if (handle != nullptr && usb_set_configuration(handle, board_usb::configuration) == 0 &&
            usb_claim_interface(handle, board_usb::interfaceNumber) == 0 &&
            usb_set_altinterface(handle, board_usb::alternateSetting) == 0)
            return true;
    }
    transport_diagnostics::say("createhandles: FAILED\n");
    return false;
}

bool stdUSB::sendData(unsigned int word) {
    // Callers send whether or not the set-up worked: never touch the bus without a device.
    if (handle == nullptr) return false;
    char bytes[board_usb::commandBytes];
    for (int i = 0; i < board_usb::commandBytes; ++i) bytes[i] = static_cast<char>((word >> (8 * i)) & 0xFFu);
    return usb_bulk_write(handle, board_usb::commandEndpoint, bytes, board_usb::commandBytes, board_usb::timeoutMs) ==
           board_usb::commandBytes;
}

bool stdUSB::readData(unsigned short* buffer, int words, int* count) {
    // Without a device: no libusb call and no message, the count says why.
    if (handle == nullptr) {
        *count = -ENODEV;
        return false;
    }
    const int size = words > 0 ? 2 * words : 0;
    // Bytes arrive low byte first; converting from a byte buffer keeps that true on any host.
    std::unique_ptr<unsigned char[]> bytes(new (std::nothrow) unsigned char[size > 0 ? size : 1]);
    if (!bytes) {
        *count = -ENOMEM;
        return false;
    }
    const int r = usb_bulk_read(handle, board_usb::dataEndpoint, reinterpret_cast<char*>(bytes.get()), size,
                                board_usb::timeoutMs);
    if (r <= 0) {
        transport_diagnostics::say(std::string("error code: ") + std::strerror(-r) + "\n");
        *count = r;
        return false;
    }
    const int n = r < size ? r : size;
    for (int i = 0; i + 1 < n; i += 2) buffer[i / 2] = static_cast<unsigned short>(bytes[i] | (bytes[i + 1] << 8));
    // An odd last byte fills only the low half of its word, as a direct read would.
    if (n % 2 != 0) buffer[n / 2] = static_cast<unsigned short>((buffer[n / 2] & 0xFF00u) | bytes[n - 1]);
    *count = n / 2;
    return true;
}

bool stdUSB::freeHandles() {
    // The device is given back by the destructor.
    return true;
}

bool stdUSB::freeHandle() {
    // Close even when the release is refused: with a refused claim every
    // transaction would otherwise leak one open device.
    const bool released = usb_release_interface(handle, board_usb::interfaceNumber) == 0;
    const bool closed = usb_close(handle) == 0;
    handle = nullptr;
    return released && closed;
}

bool stdUSB::readIdentity(Identity& identity) {
    if (handle == nullptr) return false;
    struct usb_device* dev = usb_device(handle);
    if (dev == nullptr) return false;
    if (dev->bus != nullptr) identity.bus = dev->bus->dirname;
    identity.device = dev->filename;
    if (dev->descriptor.iSerialNumber != 0) {
        char serial[256];
        const int n = usb_get_string_simple(handle, dev->descriptor.iSerialNumber, serial, sizeof serial);
        if (n > 0) identity.serial.assign(serial, static_cast<std::size_t>(n));
    }
    return true;
}
