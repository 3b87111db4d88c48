// The board link: one object per transaction.
//
// Every client follows the same shape, and the board and the tests rely on it:
//   stdUSB usb;            // construction finds, opens and claims the board
//   usb.createHandles();   // called again: true at once when the constructor
//                          // got a device handle, even if a later set-up step
//                          // was refused; a full new attempt when it got none
//   usb.sendData(word);    // or readData: exactly one transfer
//   usb.freeHandles();     // does nothing, on purpose
//   }                      // destruction releases the interface and closes
// The second createHandles is where clients learn whether a board is there
// (the constructor's result is not kept). freeHandles is empty because the
// device must be given back exactly once, by the destructor: releasing it
// there too would close a handle the destructor then closes again. Nothing
// is kept between transactions, so a board unplugged and plugged again is
// simply found by the next one.
//
// Which board: the one connected, unless a target chooses one by serial or
// by place. With several boards connected and none chosen, none is opened
// (createHandles fails and the target says why): a run stored under one
// board's name must never be another's.
//
// usb_tester links the libusb 0.1 implementation (stdUSB.cpp), usb_tester_fake
// the simulation (fakeStdUSB.cpp); both share this declaration.
#pragma once
#include <string>
#include <vector>

#include "transport/board_choice.h"

struct usb_device;
struct usb_dev_handle;

class stdUSB {
public:
    // The one board connected.
    stdUSB();
    // The board the target chooses; the target keeps where it was found, and
    // why it was refused. It must outlive the transport.
    explicit stdUSB(board_choice::Target& target);
    ~stdUSB();
    stdUSB(const stdUSB&) = delete;
    stdUSB& operator=(const stdUSB&) = delete;

    bool createHandles();
    bool sendData(unsigned int word);
    bool readData(unsigned short* buffer, int words, int* count);
    bool freeHandles();

    // Who the board is: its USB serial number string (empty when it gives
    // none) and the bus and device it sits on. Read by the board report in a
    // transaction of its own, in place of a transfer.
    struct Identity {
        std::string serial;
        std::string bus;
        std::string device;
        bool simulated = false;  // the simulation of usb_tester_fake, not a board
    };
    bool readIdentity(Identity& identity);

    // Every board connected, by bus and device, with the serial each gives.
    static std::vector<board_choice::Connected> connectedBoards();

private:
    struct usb_device* init();  // libusb transport only
    bool freeHandle();

    usb_dev_handle* handle;
    board_choice::Target ownTarget_;  // the default: the one board connected
    board_choice::Target& target_;
    usb_dev_handle* opened_ = nullptr;  // libusb: the chosen board, opened to read its serial
    board_choice::Connected board_;     // the board found, as far as it is known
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
