// The board link: one object per transaction. The constructor finds, opens and
// claims the board, the client makes one transfer, the destructor gives the
// board back. usb_tester links the libusb 0.1 implementation (stdUSB.cpp),
// usb_tester_fake the simulation (fakeStdUSB.cpp); both share this declaration.
#pragma once

struct usb_device;
struct usb_dev_handle;

class stdUSB {
public:
    stdUSB();
    ~stdUSB();
    stdUSB(const stdUSB&) = delete;
    stdUSB& operator=(const stdUSB&) = delete;

    bool createHandles();
    bool sendData(unsigned int word);
    bool readData(unsigned short* buffer, int words, int* count);
    bool freeHandles();

private:
    struct usb_device* init();  // libusb transport only
    bool freeHandle();

    usb_dev_handle* handle;
};

// Fixed identity and bus parameters of the board.
namespace board_usb {
constexpr int vendorId = 0x6672;
constexpr int productId = 0x2920;
constexpr int configuration = 1;
constexpr int interfaceNumber = 0;
constexpr int alternateSetting = 0;
constexpr int commandEndpoint = 0x02;
constexpr int dataEndpoint = 0x86;
constexpr int timeoutMs = 50;
constexpr int commandBytes = 4;
}  // namespace board_usb
