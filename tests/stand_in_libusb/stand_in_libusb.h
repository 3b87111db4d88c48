// A scriptable stand-in for the libusb 0.1 library. Link it instead of -lusb:
// it defines the libusb functions the tester's transport calls, with the real
// <usb.h> signatures, lets a test script the buses, devices, results and read
// data, and records every call. Single-threaded, like the tester.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace board_model {
class Board;
}

namespace standin {

enum class Call {
    Init,
    FindBusses,
    FindDevices,
    Open,
    SetConfiguration,
    Claim,
    SetAltinterface,
    BulkWrite,
    BulkRead,
    Release,
    Close,
    GetString,
};
const char* name(Call call);
std::ostream& operator<<(std::ostream& out, Call call);

constexpr std::uint16_t boardVendor = 0x6672;
constexpr std::uint16_t boardProduct = 0x2920;
constexpr int packetWords = 1307;
constexpr int packetBytes = 2 * packetWords;

// One libusb call as it was made.
struct CallRecord {
    Call call = Call::Init;
    int device = -1;                  // id from addBoard() of the handle's device (Open: of the device opened)
    bool handleOpen = false;          // the handle passed was open (false: null, unknown or closed)
    int arg = 0;                      // configuration, interface, alternate setting or endpoint
    int size = 0;                     // bulk transfers: bytes asked for
    int timeout = 0;                  // bulk transfers: milliseconds
    std::vector<std::uint8_t> bytes;  // bulk write: bytes written; bulk read: bytes delivered
    int result = 0;                   // value returned (Open: 1 for a handle, 0 for null)
};

// What a scripted call throws instead of returning.
enum class Thrown { Nothing, Int, RuntimeError };

// Forget every board, script, record and counter; the initial state is an
// empty bus list where every call succeeds and a read times out.
void reset();

// Attach a device on `bus` (buses are listed in ascending number, devices in
// the order attached); returns its id (0, 1, ... in order of attaching).
int addBoard(int bus = 1, std::uint16_t vendor = boardVendor, std::uint16_t product = boardProduct);

// Results. setResult covers SetConfiguration, Claim, SetAltinterface,
// Release, Close (default 0) and BulkWrite (default: the size asked for).
void setResult(Call call, int result);
// The serial number string a device gives (none by default). Its bus is
// named "%03d" by number, the device "%03d" by its place on the bus (from 1).
void setSerial(int device, const std::string& serial);
void setOpenReturnsNull(bool yes = true);

// Reads: each bulk read takes the next queued entry, copying its bytes (at
// most the size asked for) into the buffer and returning `result`. With the
// queue empty the default applies (initially no bytes and -ETIMEDOUT).
void queueRead(std::vector<std::uint8_t> bytes, int result);
void queueRead(std::vector<std::uint8_t> bytes);            // result = bytes.size()
void queuePacket(const std::vector<std::uint16_t>& words);  // bytes of the words, all delivered
void setDefaultRead(std::vector<std::uint8_t> bytes, int result);
std::vector<std::uint8_t> bytesOf(const std::vector<std::uint16_t>& words);  // low byte first
std::vector<std::uint16_t> testPacket();  // packetWords distinct words, both bytes varying

// A board model behind the bus: a read the queue does not answer gets the
// model's next event (as much of its packet as was asked for), and every
// 4-byte write that succeeds is a command word the model sees, so a PED_SCAN
// word sets its DAC code. The board stays the caller's; nullptr, or reset(),
// disconnects it.
void answerFromModel(board_model::Board* board);

// Every bulk write and read returns `error` (a negative errno) without
// touching the read queue; 0 ends the failure.
void failAllTransfers(int error);

// Each later call of `call` throws instead of returning; Thrown::Nothing stops it.
void throwFrom(Call call, Thrown what = Thrown::RuntimeError);

// The board is unplugged once `opens` more usb_open calls were made: from the
// next enumeration on no device is found, and a device listed before cannot
// be opened. reappear() plugs it back in.
void vanishAfterOpens(int opens);
void reappear();

// The record.
const std::vector<CallRecord>& calls();
std::vector<Call> callSequence();
int count(Call call);
void clearCalls();                          // the record only; counters and scripts stay
std::vector<std::uint32_t> writtenWords();  // every 4-byte bulk write, whatever its result, low byte first
int openCount();                            // handles handed out by usb_open
int closeCount();                           // usb_close calls that closed an open handle
int callsOnClosedHandles();                 // calls other than Open made with a null, unknown or closed handle

}  // namespace standin
