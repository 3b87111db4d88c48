// The board link through libusb 0.1. Every transaction enumerates, opens and
// claims the board afresh, so an unplugged and re-plugged board needs nothing.
#include "transport/stdUSB.h"

#include <usb.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "transport/diagnostics.h"

namespace {

using board_choice::Choice;
using board_choice::Connected;

// Every board on the buses, in bus-list order, after a fresh enumeration.
std::vector<struct usb_device*> boardsOnTheBus() {
    usb_init();
    usb_find_busses();
    usb_find_devices();
    std::vector<struct usb_device*> boards;
    for (struct usb_bus* bus = usb_busses; bus != nullptr; bus = bus->next)
        for (struct usb_device* dev = bus->devices; dev != nullptr; dev = dev->next)
            if (dev->descriptor.idVendor == board_usb::vendorId && dev->descriptor.idProduct == board_usb::productId)
                boards.push_back(dev);
    return boards;
}

Connected placeOf(struct usb_device* dev) {
    Connected board;
    if (dev->bus != nullptr) board.bus = dev->bus->dirname;
    board.device = dev->filename;
    return board;
}

// The serial number string of an open board; empty when it gives none.
std::string serialOf(usb_dev_handle* handle, struct usb_device* dev) {
    if (handle == nullptr || dev->descriptor.iSerialNumber == 0) return std::string();
    char serial[256];
    const int n = usb_get_string_simple(handle, dev->descriptor.iSerialNumber, serial, sizeof serial);
    return n > 0 ? std::string(serial, static_cast<std::size_t>(n)) : std::string();
}

// A board with its serial, opened only to read it (and not at all when it gives none).
Connected described(struct usb_device* dev) {
    Connected board = placeOf(dev);
    if (dev->descriptor.iSerialNumber == 0) return board;
    usb_dev_handle* handle = usb_open(dev);
    if (handle == nullptr) return board;
    board.serial = serialOf(handle, dev);
    usb_close(handle);
    return board;
}

// By bus, then device, as numbers: how they are listed and named in messages.
std::vector<Connected> byPlace(std::vector<Connected> boards) {
    const auto number = [](const std::string& text) { return std::atoi(text.c_str()); };
    std::sort(boards.begin(), boards.end(), [&](const Connected& a, const Connected& b) {
        return number(a.bus) != number(b.bus) ? number(a.bus) < number(b.bus) : number(a.device) < number(b.device);
    });
    return boards;
}

std::vector<Connected> described(const std::vector<struct usb_device*>& boards) {
    std::vector<Connected> all;
    for (struct usb_device* dev : boards) all.push_back(described(dev));
    return byPlace(std::move(all));
}

}  // namespace

stdUSB::stdUSB() : handle(nullptr), target_(ownTarget_) { createHandles(); }

stdUSB::stdUSB(board_choice::Target& target) : handle(nullptr), target_(target) { createHandles(); }

stdUSB::~stdUSB() {
    if (opened_ != nullptr) usb_close(opened_);
    if (handle != nullptr) freeHandle();
}

struct usb_device* stdUSB::init() {
    // A board chosen by serial is opened where it was last found, and its
    // serial read again, without enumerating every board on the buses (a
    // station's other boards would each cost as much as this one's
    // transfer). Unplugged, it is not there to open, and the buses are
    // enumerated as ever.
    if (target_.choice.kind == Choice::Kind::serial && target_.lastDevice != nullptr) {
        struct usb_device* dev = static_cast<struct usb_device*>(target_.lastDevice);
        target_.lastDevice = nullptr;
        usb_dev_handle* open = usb_open(dev);
        if (open != nullptr) {
            Connected board = placeOf(dev);
            board.serial = serialOf(open, dev);
            if (board_choice::matches(target_.choice, board)) {
                opened_ = open;
                board_ = board;
                target_.lastDevice = dev;
                target_.refused = false;
                return dev;
            }
            usb_close(open);
        }
    }
    const std::vector<struct usb_device*> boards = boardsOnTheBus();
    const Choice& choice = target_.choice;
    target_.refused = false;
    const auto refuse = [&](std::string message) -> struct usb_device* {
        target_.refused = true;
        target_.refusal = std::move(message);
        return nullptr;
    };
    if (boards.empty()) {
        transport_diagnostics::say("init: device not found)");
        return choice.kind == Choice::Kind::only ? nullptr : refuse(board_choice::notFoundMessage(choice, {}));
    }
    switch (choice.kind) {
    case Choice::Kind::only:
        // Several boards: none of them is opened for a transfer.
        if (boards.size() > 1) return refuse(board_choice::severalMessage(described(boards)));
        board_ = placeOf(boards.front());
        return boards.front();
    case Choice::Kind::place:
        for (struct usb_device* dev : boards)
            if (board_choice::matches(choice, placeOf(dev))) {
                board_ = placeOf(dev);
                return dev;
            }
        return refuse(board_choice::notFoundMessage(choice, described(boards)));
    case Choice::Kind::serial: {
        // Where it was last time first: with several boards, usually the only one opened.
        std::vector<struct usb_device*> order = boards;
        std::stable_partition(order.begin(), order.end(),
                              [&](struct usb_device* dev) { return placeOf(dev).place() == target_.lastPlace; });
        std::vector<Connected> seen;
        for (struct usb_device* dev : order) {
            Connected board = placeOf(dev);
            if (dev->descriptor.iSerialNumber != 0) {
                usb_dev_handle* open = usb_open(dev);
                board.serial = serialOf(open, dev);
                if (open != nullptr && board_choice::matches(choice, board)) {
                    // Kept open: the set-up goes on with this handle.
                    opened_ = open;
                    board_ = board;
                    target_.lastPlace = board.place();
                    target_.lastDevice = dev;
                    return dev;
                }
                if (open != nullptr) usb_close(open);
            }
            seen.push_back(board);
        }
        return refuse(board_choice::notFoundMessage(choice, byPlace(std::move(seen))));
    }
    }
    return nullptr;
}

bool stdUSB::createHandles() {
    // A handle whose set-up was refused is kept and used as it is.
    if (handle != nullptr) return true;
    struct usb_device* dev = init();
    if (dev != nullptr) {
        handle = opened_ != nullptr ? opened_ : usb_open(dev);
        opened_ = nullptr;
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
    const Connected place = placeOf(dev);
    identity.bus = place.bus;
    identity.device = place.device;
    // Chosen by serial: already read.
    identity.serial = !board_.serial.empty() ? board_.serial : serialOf(handle, dev);
    return true;
}

std::vector<board_choice::Connected> stdUSB::connectedBoards() { return described(boardsOnTheBus()); }
