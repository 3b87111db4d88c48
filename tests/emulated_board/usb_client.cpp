// A plain libusb 0.1 client for the emulated boards' own tests, written
// without the tester's transport so that the boards are checked on their own:
//   usb_client COMMAND...        the commands in turn:
//     list                       one line per board: BUS:DEVICE SERIAL (- for none)
//     read SERIAL N              N transactions of a trigger and a readout on the
//                                board with that serial, each opened afresh;
//                                one line per readout: its byte count and word 2
#include <usb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr int vendor = 0x6672;
constexpr int product = 0x2920;
constexpr int packetBytes = 2614;

std::string serialOf(struct usb_device* dev) {
    if (dev->descriptor.iSerialNumber == 0) return "-";
    usb_dev_handle* handle = usb_open(dev);
    if (handle == nullptr) return "?";
    char text[256];
    const int n = usb_get_string_simple(handle, dev->descriptor.iSerialNumber, text, sizeof text);
    usb_close(handle);
    return n > 0 ? std::string(text, static_cast<std::size_t>(n)) : "?";
}

// The board with this serial, found by a fresh enumeration; null when it is not there.
struct usb_device* find(const std::string& serial) {
    usb_find_busses();
    usb_find_devices();
    for (struct usb_bus* bus = usb_busses; bus != nullptr; bus = bus->next)
        for (struct usb_device* dev = bus->devices; dev != nullptr; dev = dev->next)
            if (dev->descriptor.idVendor == vendor && dev->descriptor.idProduct == product && serialOf(dev) == serial)
                return dev;
    return nullptr;
}

// One transaction: open, claim, one transfer, release. The transfer's result, or -1 without the board.
int transaction(const std::string& serial, bool read, char* buffer) {
    struct usb_device* dev = find(serial);
    if (dev == nullptr) return -1;
    usb_dev_handle* handle = usb_open(dev);
    if (handle == nullptr) return -1;
    int result = -1;
    if (usb_set_configuration(handle, 1) == 0 && usb_claim_interface(handle, 0) == 0 &&
        usb_set_altinterface(handle, 0) == 0) {
        char trigger[4] = {2, 0, 0, 0};
        result =
            read ? usb_bulk_read(handle, 0x86, buffer, packetBytes, 50) : usb_bulk_write(handle, 0x02, trigger, 4, 50);
        usb_release_interface(handle, 0);
    }
    usb_close(handle);
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    usb_init();
    for (int a = 1; a < argc; ++a) {
        if (std::strcmp(argv[a], "list") == 0) {
            usb_find_busses();
            usb_find_devices();
            for (struct usb_bus* bus = usb_busses; bus != nullptr; bus = bus->next)
                for (struct usb_device* dev = bus->devices; dev != nullptr; dev = dev->next)
                    if (dev->descriptor.idVendor == vendor && dev->descriptor.idProduct == product)
                        std::printf("%s:%s %s\n", bus->dirname, dev->filename, serialOf(dev).c_str());
        } else if (std::strcmp(argv[a], "read") == 0 && a + 2 < argc) {
            const std::string serial = argv[a + 1];
            const long events = std::atol(argv[a + 2]);
            a += 2;
            static char packet[packetBytes];
            for (long e = 0; e < events; ++e) {
                transaction(serial, false, nullptr);
                std::memset(packet, 0, sizeof packet);
                const int got = transaction(serial, true, packet);
                const unsigned word2 = static_cast<unsigned char>(packet[4]) | static_cast<unsigned char>(packet[5])
                                                                                   << 8;
                std::printf("%d %u\n", got, word2);
            }
        } else {
            std::fprintf(stderr, "usage: usb_client [list | read SERIAL N]...\n");
            return 2;
        }
    }
    return 0;
}
