// The stand-in's libusb 0.1 functions and the state the tests script them with.
#include "stand_in_libusb.h"

#include <usb.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <ostream>
#include <stdexcept>

#include "model/board_model.h"

// Our own handle; libusb's is opaque to its users too.
struct usb_dev_handle {
    int device;
    // Cleared by usb_close while the entry itself stays in the deque, so a later call through the
    // same pointer is still traced to its device and counted as misuse.
    bool open;
};

// Declared in <usb.h> outside its extern "C" block; the name is unmangled either way.
struct usb_bus* usb_busses = nullptr;

namespace standin {
namespace {

// An empty serial means the device has none: enumerate() then gives it string index 0 and
// usb_get_string_simple answers -EPIPE.
struct Attached {
    int bus;
    std::uint16_t vendor;
    std::uint16_t product;
    std::string serial;
};

// The result is independent of the number of bytes, so a script can deliver data together with an
// error or with a count that does not match.
struct Read {
    std::vector<std::uint8_t> bytes;
    int result;
};

// Everything a test can script or inspect, kept in one object so that reset() can replace it
// whole. deviceList and listedIds run in parallel, and the listed structs point at one another, so
// these vectors may only be resized inside enumerate().
struct State {
    std::vector<Attached> attached;  // index = device id
    std::vector<struct usb_bus> busList;
    std::vector<struct usb_device> deviceList;
    std::vector<int> listedIds;          // device id of each deviceList entry
    std::deque<usb_dev_handle> handles;  // a deque keeps handed-out addresses valid

    std::map<Call, int> results;
    // BulkWrite needs its own flag because its default is not a constant but the size of each
    // individual write.
    bool writeResultSet = false;
    bool openNull = false;
    std::deque<Read> reads;
    Read defaultRead{{}, -ETIMEDOUT};
    int transferError = 0;
    std::map<Call, Thrown> throws;
    // Compared with openCalls as an absolute total, not as a number of opens remaining.
    int vanishAtOpen = -1;  // usb_open calls after which nothing is found; -1: never
    board_model::Board* model = nullptr;
    event_packet::Packet modelPacket{};

    std::vector<CallRecord> record;
    // Counts every usb_open attempt, including those that throw or return null; opens counts only
    // the handles handed out.
    int openCalls = 0;
    int opens = 0;
    int closes = 0;
    int misuse = 0;
};

State& state() {
    static State s;
    return s;
}

// The reference points into a vector, so the next note() or clearCalls() may invalidate it. Each
// libusb function therefore notes exactly one record and finishes filling it before another call
// is made.
CallRecord& note(Call call) {
    CallRecord rec;
    rec.call = call;
    state().record.push_back(std::move(rec));
    return state().record.back();
}

// Called after the record is made, so a call that throws still shows up in calls(), with its
// result left at 0.
void maybeThrow(Call call) {
    const auto it = state().throws.find(call);
    if (it == state().throws.end()) return;
    switch (it->second) {
    case Thrown::Nothing: return;
    // A plain int, which a handler for std::exception does not catch.
    case Thrown::Int: throw -EIO;
    case Thrown::RuntimeError: throw std::runtime_error(std::string("stand-in libusb: ") + name(call) + " threw");
    }
}

int resultOf(Call call, int fallback) {
    const auto it = state().results.find(call);
    return it == state().results.end() ? fallback : it->second;
}

// Records which device a handle belongs to and whether it may be used.
CallRecord& noteOnHandle(Call call, const usb_dev_handle* handle) {
    CallRecord& rec = note(call);
    // Newest first: the handle in use is almost always the last one handed out,
    // and a whole scan hands out a hundred thousand.
    const auto& handles = state().handles;
    // The handle is compared by address and never dereferenced, so a null or foreign pointer
    // simply matches nothing and leaves the record at device -1, not open.
    for (auto h = handles.rbegin(); h != handles.rend(); ++h) {
        if (&*h == handle) {
            rec.device = h->device;
            rec.handleOpen = h->open;
            break;
        }
    }
    if (!rec.handleOpen) ++state().misuse;
    return rec;
}

// With 3 opens made, vanishAfterOpens(2) sets the limit to 5, and this turns true once the fifth
// usb_open has been counted.
bool vanished() {
    const State& s = state();
    return s.vanishAtOpen >= 0 && s.openCalls >= s.vanishAtOpen;
}

// Lays out usb_busses from the attached devices, as an enumeration would.
void enumerate() {
    State& s = state();
    usb_busses = nullptr;
    s.busList.clear();
    s.deviceList.clear();
    s.listedIds.clear();

    // Reduced to one ascending entry per bus: devices attached on buses 2, 1, 1 give 1, 2.
    std::vector<int> busNumbers;
    for (const Attached& a : s.attached) busNumbers.push_back(a.bus);
    std::sort(busNumbers.begin(), busNumbers.end());
    busNumbers.erase(std::unique(busNumbers.begin(), busNumbers.end()), busNumbers.end());

    const bool gone = vanished();
    // Both vectors get their final size before any address in them is taken; growing them later
    // would break the next, prev, bus and devices pointers.
    s.busList.resize(busNumbers.size());  // value-initialised: zeroed C structs
    s.deviceList.resize(gone ? 0 : s.attached.size());
    std::size_t listed = 0;
    for (std::size_t b = 0; b < busNumbers.size(); ++b) {
        struct usb_bus& bus = s.busList[b];
        bus.location = static_cast<std::uint32_t>(busNumbers[b]);
        std::snprintf(bus.dirname, sizeof bus.dirname, "%03d", busNumbers[b]);
        int place = 0;
        bus.next = b + 1 < busNumbers.size() ? &s.busList[b + 1] : nullptr;
        bus.prev = b > 0 ? &s.busList[b - 1] : nullptr;
        // An unplugged board leaves its bus listed, with the devices pointer still null from the
        // zeroed struct.
        if (gone) continue;
        struct usb_device* last = nullptr;
        // Devices end up grouped by bus, so a list position is not a device id: boards attached on
        // buses 1, 2, 1 are listed as ids 0, 2, 1. That is why listedIds is needed.
        for (std::size_t id = 0; id < s.attached.size(); ++id) {
            if (s.attached[id].bus != busNumbers[b]) continue;
            struct usb_device& dev = s.deviceList[listed++];
            dev.bus = &bus;
            dev.descriptor.idVendor = s.attached[id].vendor;
            dev.descriptor.idProduct = s.attached[id].product;
            dev.descriptor.iSerialNumber = s.attached[id].serial.empty() ? 0 : 3;
            std::snprintf(dev.filename, sizeof dev.filename, "%03d", ++place);
            dev.prev = last;
            if (last)
                last->next = &dev;
            else
                bus.devices = &dev;
            last = &dev;
            s.listedIds.push_back(static_cast<int>(id));
        }
    }
    usb_busses = s.busList.empty() ? nullptr : &s.busList[0];
}

}  // namespace

const char* name(Call call) {
    switch (call) {
    case Call::Init: return "usb_init";
    case Call::FindBusses: return "usb_find_busses";
    case Call::FindDevices: return "usb_find_devices";
    case Call::Open: return "usb_open";
    case Call::SetConfiguration: return "usb_set_configuration";
    case Call::Claim: return "usb_claim_interface";
    case Call::SetAltinterface: return "usb_set_altinterface";
    case Call::BulkWrite: return "usb_bulk_write";
    case Call::BulkRead: return "usb_bulk_read";
    case Call::Release: return "usb_release_interface";
    case Call::Close: return "usb_close";
    case Call::GetString: return "usb_get_string_simple";
    }
    // Reached only by a value that is no enumerator; without a default label the compiler can warn
    // when a new Call lacks its name.
    return "?";
}

std::ostream& operator<<(std::ostream& out, Call call) { return out << name(call); }

void reset() {
    // Cleared first because it points into the busList that the next line discards. Handles from
    // before the reset go with it and must not be used again.
    usb_busses = nullptr;
    state() = State{};
}

int addBoard(int bus, std::uint16_t vendor, std::uint16_t product) {
    state().attached.push_back(Attached{bus, vendor, product, std::string()});
    // The id is the index in attached. Nothing but reset() removes entries, so ids stay valid
    // until then; a new board is listed from the next enumeration on.
    return static_cast<int>(state().attached.size()) - 1;
}

void setSerial(int device, const std::string& serial) {
    // at() throws std::out_of_range for an id that addBoard() did not return. The string itself
    // changes at once, the descriptor's serial index only at the next enumeration.
    state().attached.at(static_cast<std::size_t>(device)).serial = serial;
}

void setResult(Call call, int result) {
    state().results[call] = result;
    if (call == Call::BulkWrite) state().writeResultSet = true;
}

void setOpenReturnsNull(bool yes) { state().openNull = yes; }

void queueRead(std::vector<std::uint8_t> bytes, int result) { state().reads.push_back(Read{std::move(bytes), result}); }

void queueRead(std::vector<std::uint8_t> bytes) {
    // Taken before the move, which may leave the vector empty.
    const int size = static_cast<int>(bytes.size());
    queueRead(std::move(bytes), size);
}

void queuePacket(const std::vector<std::uint16_t>& words) { queueRead(bytesOf(words)); }

void setDefaultRead(std::vector<std::uint8_t> bytes, int result) {
    state().defaultRead = Read{std::move(bytes), result};
}

// The word 0x1234 becomes the bytes 0x34, 0x12.
std::vector<std::uint8_t> bytesOf(const std::vector<std::uint16_t>& words) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(2 * words.size());
    for (std::uint16_t w : words) {
        bytes.push_back(static_cast<std::uint8_t>(w & 0xFFu));
        bytes.push_back(static_cast<std::uint8_t>(w >> 8));
    }
    return bytes;
}

std::vector<std::uint16_t> testPacket() {
    // The first words are 0x1234, 0xB06B and 0x4EA2, the last one wrapped from 0x14EA2.
    std::vector<std::uint16_t> words(packetWords);
    // An odd multiplier is a bijection modulo 2^16: every word differs, in both bytes.
    for (int i = 0; i < packetWords; ++i)
        words[i] = static_cast<std::uint16_t>(0x1234u + 0x9E37u * static_cast<unsigned>(i));
    return words;
}

void answerFromModel(board_model::Board* board) { state().model = board; }

void failAllTransfers(int error) { state().transferError = error; }

void throwFrom(Call call, Thrown what) { state().throws[call] = what; }

// Turns the relative count into an absolute one. With 0 the limit is already reached, so the very
// next open fails even without a new enumeration.
void vanishAfterOpens(int opens) { state().vanishAtOpen = state().openCalls + opens; }

void reappear() { state().vanishAtOpen = -1; }

// This is the live record, not a copy: later libusb calls append to it and may invalidate
// iterators held by a test.
const std::vector<CallRecord>& calls() { return state().record; }

std::vector<Call> callSequence() {
    std::vector<Call> sequence;
    for (const CallRecord& rec : state().record) sequence.push_back(rec.call);
    return sequence;
}

int count(Call call) {
    return static_cast<int>(std::count_if(state().record.begin(), state().record.end(),
                                          [call](const CallRecord& rec) { return rec.call == call; }));
}

void clearCalls() { state().record.clear(); }

std::vector<std::uint32_t> writtenWords() {
    std::vector<std::uint32_t> words;
    for (const CallRecord& rec : state().record) {
        // A write from a null buffer has no recorded bytes, so it is skipped here even if its size
        // was 4.
        if (rec.call != Call::BulkWrite || rec.bytes.size() != 4) continue;
        std::uint32_t word = 0;
        // Starts at the highest byte, so 0x22, 0, 0, 0 gives 0x22.
        for (int i = 3; i >= 0; --i) word = (word << 8) | rec.bytes[static_cast<std::size_t>(i)];
        words.push_back(word);
    }
    return words;
}

int openCount() { return state().opens; }

int closeCount() { return state().closes; }

int callsOnClosedHandles() { return state().misuse; }

}  // namespace standin

using standin::Call;
using standin::note;
using standin::noteOnHandle;
using standin::state;

void usb_init(void) {
    note(Call::Init);
    standin::maybeThrow(Call::Init);
}

int usb_find_busses(void) {
    standin::CallRecord& rec = note(Call::FindBusses);
    standin::maybeThrow(Call::FindBusses);
    // Both find functions rebuild the whole list, so bus and device pointers should be taken after
    // the last of them. A scripted result changes only the return value, not the list.
    standin::enumerate();
    return rec.result = standin::resultOf(Call::FindBusses, 0);
}

int usb_find_devices(void) {
    standin::CallRecord& rec = note(Call::FindDevices);
    standin::maybeThrow(Call::FindDevices);
    standin::enumerate();
    return rec.result = standin::resultOf(Call::FindDevices, 0);
}

usb_dev_handle* usb_open(struct usb_device* dev) {
    standin::State& s = state();
    standin::CallRecord& rec = note(Call::Open);
    // An unplugged board's node is gone: a device kept from an earlier enumeration cannot be opened.
    const bool gone = standin::vanished();
    // Counted after the check above, so the open that reaches the limit still succeeds: after
    // vanishAfterOpens(1) one open goes through and the next is refused.
    ++s.openCalls;
    for (std::size_t i = 0; i < s.deviceList.size(); ++i)
        if (&s.deviceList[i] == dev) rec.device = s.listedIds[i];
    standin::maybeThrow(Call::Open);
    // A device pointer that matches no listed entry leaves rec.device at -1 and is refused here.
    // The record then keeps result 0 and handleOpen false.
    if (s.openNull || rec.device < 0 || gone) return nullptr;
    s.handles.push_back(usb_dev_handle{rec.device, true});
    ++s.opens;
    rec.handleOpen = true;
    rec.result = 1;
    return &s.handles.back();
}

namespace {

// The set-up and tear-down calls: a scripted result on an open handle.
int handleCall(Call call, usb_dev_handle* dev, int arg) {
    standin::CallRecord& rec = noteOnHandle(call, dev);
    rec.arg = arg;
    standin::maybeThrow(call);
    // A scripted result applies only to an open handle; any other gets -ENODEV whatever the script
    // says.
    return rec.result = rec.handleOpen ? standin::resultOf(call, 0) : -ENODEV;
}

}  // namespace

int usb_set_configuration(usb_dev_handle* dev, int configuration) {
    return handleCall(Call::SetConfiguration, dev, configuration);
}

int usb_claim_interface(usb_dev_handle* dev, int interface) { return handleCall(Call::Claim, dev, interface); }

int usb_set_altinterface(usb_dev_handle* dev, int alternate) {
    return handleCall(Call::SetAltinterface, dev, alternate);
}

int usb_release_interface(usb_dev_handle* dev, int interface) { return handleCall(Call::Release, dev, interface); }

int usb_close(usb_dev_handle* dev) {
    const int result = handleCall(Call::Close, dev, 0);
    // handleCall() added exactly one record, so the last one is this close. Its handleOpen was
    // read before the handle changed, and true means dev was found among our handles and may be
    // dereferenced. A scripted error still closes the handle; a scripted throw leaves it open and
    // uncounted.
    if (state().record.back().handleOpen) {
        dev->open = false;
        ++state().closes;
    }
    return result;
}

int usb_bulk_write(usb_dev_handle* dev, int ep, const char* bytes, int size, int timeout) {
    standin::State& s = state();
    standin::CallRecord& rec = noteOnHandle(Call::BulkWrite, dev);
    rec.arg = ep;
    rec.size = size;
    rec.timeout = timeout;
    // Copied before any failure is decided, so the record shows what was attempted even when the
    // write throws or returns an error.
    if (bytes != nullptr && size > 0)
        rec.bytes.assign(reinterpret_cast<const std::uint8_t*>(bytes),
                         reinterpret_cast<const std::uint8_t*>(bytes) + size);
    standin::maybeThrow(Call::BulkWrite);
    // Order of precedence: a handle that is not open, then failAllTransfers(), then the result set
    // for BulkWrite, then the full size.
    if (!rec.handleOpen) return rec.result = -ENODEV;
    if (s.transferError != 0) return rec.result = s.transferError;
    rec.result = s.writeResultSet ? s.results[Call::BulkWrite] : size;
    // A command word is four bytes that were there to read (a null buffer is not one).
    if (s.model != nullptr && rec.bytes.size() == 4 && rec.result == size) {
        std::uint32_t word = 0;
        for (int i = 3; i >= 0; --i) word = (word << 8) | rec.bytes[static_cast<std::size_t>(i)];
        s.model->commandWord(word);
    }
    return rec.result;
}

int usb_bulk_read(usb_dev_handle* dev, int ep, char* bytes, int size, int timeout) {
    standin::State& s = state();
    standin::CallRecord& rec = noteOnHandle(Call::BulkRead, dev);
    rec.arg = ep;
    rec.size = size;
    rec.timeout = timeout;
    standin::maybeThrow(Call::BulkRead);
    if (!rec.handleOpen) return rec.result = -ENODEV;
    if (s.transferError != 0) return rec.result = s.transferError;
    // Queued reads come before the model, and the model before the default read, which is not used
    // while a model is connected.
    if (s.reads.empty() && s.model != nullptr) {
        // Each such read makes a new event, so the rest of a packet cut short by a small size is
        // not delivered by the next read.
        s.model->makeEvent(s.modelPacket);
        const int n = std::min(std::max(size, 0), standin::packetBytes);
        for (int i = 0; i < n; ++i) {
            const std::uint16_t word = s.modelPacket[static_cast<std::size_t>(i / 2)];
            // Even offsets take the low byte and odd ones the high byte: offset 5 is the high byte
            // of word 2.
            bytes[i] = static_cast<char>(i % 2 == 0 ? word & 0xFFu : word >> 8);
        }
        rec.bytes.assign(reinterpret_cast<const std::uint8_t*>(bytes),
                         reinterpret_cast<const std::uint8_t*>(bytes) + n);
        return rec.result = n;
    }
    // A copy, so the default can answer any number of reads, while a queued entry is used up by
    // one.
    standin::Read read = s.defaultRead;
    if (!s.reads.empty()) {
        read = std::move(s.reads.front());
        s.reads.pop_front();
    }
    // A negative size is raised to 0 before the cast, which would otherwise turn it into a huge
    // unsigned count.
    const std::size_t n = std::min(read.bytes.size(), static_cast<std::size_t>(std::max(size, 0)));
    if (n > 0) std::memcpy(bytes, read.bytes.data(), n);
    rec.bytes.assign(read.bytes.begin(), read.bytes.begin() + static_cast<std::ptrdiff_t>(n));
    // Returned as scripted even if fewer bytes fitted: 4 queued bytes with result 4, read with
    // size 2, copy 2 and return 4.
    return rec.result = read.result;
}

struct usb_device* usb_device(usb_dev_handle* dev) {
    standin::State& s = state();
    if (dev == nullptr) return nullptr;
    // Looks up the handle's device id in the current list, so a handle opened before a
    // re-enumeration yields the new entry, and null once the board is no longer listed. Not
    // recorded as a call.
    for (std::size_t i = 0; i < s.listedIds.size(); ++i)
        if (s.listedIds[i] == dev->device) return &s.deviceList[i];
    return nullptr;
}

int usb_get_string_simple(usb_dev_handle* dev, int index, char* buf, size_t buflen) {
    standin::CallRecord& rec = noteOnHandle(Call::GetString, dev);
    rec.arg = index;
    standin::maybeThrow(Call::GetString);
    if (!rec.handleOpen) return rec.result = -ENODEV;
    // The index is in range because usb_open only stores ids taken from listedIds.
    const std::string& serial = state().attached[static_cast<std::size_t>(dev->device)].serial;
    if (index == 0 || serial.empty() || buflen == 0) return rec.result = -EPIPE;
    // One byte is kept for the terminator, and buflen 0 was turned away above, so the subtraction
    // cannot wrap. "SN-C3" with buflen 4 gives "SN-" and returns 3.
    const std::size_t n = std::min(serial.size(), buflen - 1);
    std::memcpy(buf, serial.data(), n);
    buf[n] = '\0';
    return rec.result = static_cast<int>(n);
}
