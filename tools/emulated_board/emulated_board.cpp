// Emulated digitiser boards: a umockdev testbed with a usbfs node per board,
// whose ioctls are answered here, then the given command run against them
// under the umockdev preload library. See README.md next to this file.

#include <umockdev.h>

#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "model/board_model.h"
#include "transport/stdUSB.h"

namespace {

constexpr unsigned char commandEndpoint = board_usb::commandEndpoint;
constexpr unsigned char dataEndpoint = board_usb::dataEndpoint;
constexpr int boardPacketBytes = 2614;
// The boards sit on bus 1 from device 2 on, in the order given.
constexpr int firstDevice = 2;
// The string descriptor index of the serial number, when a board has one.
constexpr uint8_t serialIndex = 3;
constexpr uint16_t englishUs = 0x0409;
// A string descriptor holds at most 126 UTF-16 characters.
constexpr std::size_t longestSerial = 126;

// Device descriptor, then configuration 1: one vendor-specific interface with
// bulk OUT 0x02 and bulk IN 0x86 (512 bytes each). libusb 0.1 reads these
// from the node itself.
// The identity and endpoints are the tester's own constants.
constexpr uint8_t lowByte(int value) { return static_cast<uint8_t>(value & 0xFF); }
constexpr uint8_t highByte(int value) { return static_cast<uint8_t>((value >> 8) & 0xFF); }
std::vector<uint8_t> descriptors(bool withSerial) {
    return {0x12, 0x01, 0x00, 0x02, 0xFF, 0x00, 0x00, 0x40, lowByte(board_usb::vendorId), highByte(board_usb::vendorId),
            lowByte(board_usb::productId), highByte(board_usb::productId), 0x00, 0x01, 0x00, 0x00,
            withSerial ? serialIndex : uint8_t{0}, 0x01,
            // configuration 1, interface 0 with two endpoints
            0x09, 0x02, 0x20, 0x00, 0x01, board_usb::configuration, 0x00, 0x80, 0x32, 0x09, 0x04,
            board_usb::interfaceNumber, board_usb::alternateSetting, 0x02, 0xFF, 0x00, 0x00, 0x00,
            // bulk OUT and bulk IN, 512 bytes
            0x07, 0x05, commandEndpoint, 0x02, 0x00, 0x02, 0x00, 0x07, 0x05, dataEndpoint, 0x02, 0x00, 0x02, 0x00};
}

std::string hex4(int value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04x", value);
    return text;
}

std::string threeDigits(int value) {
    char text[8];
    std::snprintf(text, sizeof text, "%03d", value);
    return text;
}

std::string nodeOf(int device) { return "/dev/bus/usb/001/" + threeDigits(device); }

// The umockdev-record text of the board on bus 1 at `device`.
std::string descriptionText(int device, const std::string& serial) {
    std::string hex;
    char two[3];
    for (uint8_t byte : descriptors(!serial.empty())) {
        std::snprintf(two, sizeof two, "%02X", byte);
        hex += two;
    }
    const std::string port = std::to_string(device - 1);
    std::string text = "P: /devices/pci0000:00/0000:00:14.0/usb1/1-" + port + "\n" + "N: " + nodeOf(device).substr(5) +
                       "=" + hex + "\n" + "E: SUBSYSTEM=usb\n" + "E: DEVTYPE=usb_device\n" +
                       "E: DEVNAME=" + nodeOf(device) + "\n" + "E: BUSNUM=001\n" + "E: DEVNUM=" + threeDigits(device) +
                       "\n" + "A: idVendor=" + hex4(board_usb::vendorId) + "\n" +
                       "A: idProduct=" + hex4(board_usb::productId) + "\n" + "A: busnum=1\n" +
                       "A: devnum=" + std::to_string(device) + "\n";
    if (!serial.empty()) text += "A: serial=" + serial + "\n";
    return text;
}

// One scripted answer to an IN request.
struct ReadAnswer {
    // The kind decides how the transfer ends; the source decides which bytes it carries and
    // matters just for Full and Short. A default-made answer is therefore a full index packet,
    // which main relies on when no read is scripted.
    enum Kind { Full, Short, Timeout, Error } kind = Full;
    enum Source { Index, Const, File, Model } source = Index;
    unsigned value = 0;         // Const: the word; Short: byte count; Error: errno
    std::vector<uint8_t> file;  // File: whole packets, used in turn
};

// Filled from --script and -e in command-line order: reads pile up, while a later claim or
// vanish-after replaces the earlier one. By the time the board answers, reads must hold at least
// one entry, because nextRead indexes it unchecked.
struct Script {
    bool refuseClaim = false;
    long vanishAfter = -1;  // transfers; -1 = never
    std::vector<ReadAnswer> reads;
};

// Exit status 125 marks a failure of the emulator's own set-up, as in usage; a command that cannot
// be started gives 127, and otherwise main passes on the command's status.
[[noreturn]] void die(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::fputs("emulated_board: ", stderr);
    std::vfprintf(stderr, fmt, ap);
    std::fputc('\n', stderr);
    va_end(ap);
    std::exit(125);
}

// Takes one line, split at white space, and adds it to the script. Blank lines and lines whose
// first word starts with # change nothing. Bad input ends the program through die, so callers have
// no result to check.
void parseDirective(const std::string& line, Script& s) {
    std::istringstream in(line);
    std::string word;
    if (!(in >> word) || word[0] == '#') return;
    if (word == "claim") {
        std::string how;
        in >> how;
        if (how == "refuse")
            s.refuseClaim = true;
        else if (how == "ok")
            s.refuseClaim = false;
        else
            die("claim takes ok or refuse: '%s'", line.c_str());
    } else if (word == "vanish-after") {
        if (!(in >> s.vanishAfter) || s.vanishAfter < 0) die("vanish-after takes a transfer count: '%s'", line.c_str());
    } else if (word == "read") {
        ReadAnswer a;
        std::string kind;
        in >> kind;
        if (kind == "full") {
            std::string src;
            in >> src;
            if (src == "index") {
                a.source = ReadAnswer::Index;
            } else if (src == "const") {
                a.source = ReadAnswer::Const;
                // The word is read as hexadecimal with or without 0x, and fillPacket sends its low
                // 16 bits, low byte first: abcd goes out as CD AB.
                if (!(in >> std::hex >> a.value)) die("read full const takes a hexadecimal word: '%s'", line.c_str());
            } else if (src == "model") {
                a.source = ReadAnswer::Model;
            } else if (src == "file") {
                std::string path;
                in >> path;
                std::ifstream f(path, std::ios::binary);
                a.file.assign(std::istreambuf_iterator<char>(f), {});
                // A file that cannot be opened leaves the vector empty, so this one check covers
                // that case as well. A file of 5228 bytes passes as two packets.
                if (a.file.empty() || a.file.size() % boardPacketBytes != 0)
                    die("%s must hold whole %d-byte packets", path.c_str(), boardPacketBytes);
                a.source = ReadAnswer::File;
            } else {
                die("read full takes index, const WORD, file PATH or model: '%s'", line.c_str());
            }
        } else if (kind == "short") {
            a.kind = ReadAnswer::Short;
            // Zero is allowed and gives a successful transfer of no bytes. A negative number wraps
            // to a huge unsigned value and is turned away by the upper limit.
            if (!(in >> a.value) || a.value >= boardPacketBytes)
                die("read short takes a byte count below %d: '%s'", boardPacketBytes, line.c_str());
        } else if (kind == "timeout") {
            a.kind = ReadAnswer::Timeout;
        } else if (kind == "error") {
            a.kind = ReadAnswer::Error;
            // Zero has to be refused because Pending uses an error of 0 to mean that the reap
            // succeeds.
            if (!(in >> a.value) || a.value == 0) die("read error takes an errno number: '%s'", line.c_str());
        } else {
            die("unknown read answer: '%s'", line.c_str());
        }
        s.reads.push_back(std::move(a));
    } else {
        die("unknown directive: '%s'", line.c_str());
    }
}

// What every board saw, in one file: each line a whole write, so the boards'
// threads never interleave within a line.
struct Record {
    std::mutex lock;
    FILE* file = nullptr;

    void line(const std::string& text) {
        std::lock_guard<std::mutex> guard(lock);
        if (!file) return;
        std::fwrite(text.data(), 1, text.size(), file);
        std::fflush(file);
    }
    void close() {
        std::lock_guard<std::mutex> guard(lock);
        if (file) std::fclose(file);
        file = nullptr;
    }
};
Record record;

// Every URB completes at once (or never, for a time-out): its results are
// written into the client's URB when SUBMITURB returns and the next reap
// hands back its address.
struct Pending {
    // Identifies the open file that submitted the URB. It is just a pointer used for matching, so
    // entries must go when the client does; dropClient sees to that.
    UMockdevIoctlClient* client;
    gulong urbAddr;
    int err;  // non-zero: the reap fails with this error
};

// Removes the client's oldest entry, so URBs are handed back in the order they were submitted.
// Returns false, with taken untouched, when the client has none in the list.
bool takePending(std::vector<Pending>& list, UMockdevIoctlClient* c, Pending* taken) {
    for (auto it = list.begin(); it != list.end(); ++it)
        if (it->client == c) {
            *taken = *it;
            list.erase(it);
            return true;
        }
    return false;
}

// One board: its node, its answers and its state. Its ioctls are answered on
// a thread of its own (its handler's testbed worker), so one board's transfer
// never waits for another's.
struct Board {
    std::string serial;  // empty: the board gives no serial number
    std::string option;  // how it was given, for messages
    std::string modelPath;
    int device = firstDevice;
    std::string prefix;  // before each record line: the serial and a space, with several boards

    std::mutex lock;
    Script script;
    std::string nodeFile;  // the node inside the testbed, removed on vanishing
    long transfers = 0;
    size_t readIndex = 0;   // next entry of script.reads
    size_t filePacket = 0;  // next packet of a File answer
    bool vanished = false;
    bool vanishDue = false;                     // the last transfer before unplugging is under way
    std::unique_ptr<board_model::Board> model;  // with a model: makes Model answers, follows the DAC words
    event_packet::Packet modelPacket{};
    std::vector<Pending> completed;             // URBs done, waiting to be reaped
    std::vector<Pending> stuck;                 // timed-out URBs, reaped only after DISCARDURB
    std::vector<UMockdevIoctlClient*> claimed;  // open files holding interface 0

    UMockdevTestbed* worker = nullptr;  // the testbed whose thread answers this board
    UMockdevIoctlBase* handler = nullptr;

    void note(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
        char text[512];
        va_list ap;
        va_start(ap, fmt);
        std::vsnprintf(text, sizeof text, fmt, ap);
        va_end(ap);
        record.line(prefix + text + "\n");
    }

    // Steps through the answers but stays on the last one: with short and then full scripted, the
    // first read is short and all later ones are full. The reference stays valid because the list
    // no longer changes once the command runs.
    const ReadAnswer& nextRead() {
        const ReadAnswer& a = script.reads[readIndex];
        if (readIndex + 1 < script.reads.size()) ++readIndex;
        return a;
    }

    // Marks the board as due to vanish but does not remove it yet. If vanished were set here,
    // onIoctl would answer the coming reap with ENODEV and the last transfer's result would be
    // lost. With vanish-after 3, the third submit sets the mark and its successful reap carries it
    // out.
    void countTransfer() {
        ++transfers;
        if (script.vanishAfter >= 0 && transfers >= script.vanishAfter && !vanished) vanishDue = true;
    }

    // Unplugged once the due transfer has been handed back: from then on the
    // node is gone and every request on a file still open fails.
    void vanishIfDue() {
        if (!vanishDue) return;
        vanishDue = false;
        vanished = true;
        // Removing the node makes new opens fail, while the vanished flag takes care of files that
        // are already open.
        unlink(nodeFile.c_str());
        note("vanish");
    }

    bool forgetClaim(UMockdevIoctlClient* c) {
        for (auto it = claimed.begin(); it != claimed.end(); ++it)
            if (*it == c) {
                claimed.erase(it);
                return true;
            }
        return false;
    }

    void dropClient(UMockdevIoctlClient* c) {
        forgetClaim(c);
        Pending ignored;
        while (takePending(completed, c, &ignored) || takePending(stuck, c, &ignored)) {
        }
    }
};

// Writes the first len bytes of one packet, low byte of each word first. The caller keeps len
// between 1 and boardPacketBytes. In the index pattern word 300 is 0x012C, so bytes 600 and 601
// are 2C and 01; an odd len ends on the low byte of a word.
void fillPacket(const ReadAnswer& a, Board& b, uint8_t* buf, int len) {
    if (a.source == ReadAnswer::Model) {
        // A whole event is made even when few bytes are wanted, so the model moves on by one event
        // for each answer.
        b.model->makeEvent(b.modelPacket);
        for (int i = 0; i < len; ++i) {
            const unsigned word = b.modelPacket[i / 2];
            buf[i] = uint8_t(i % 2 == 0 ? word & 0xff : (word >> 8) & 0xff);
        }
        return;
    }
    if (a.source == ReadAnswer::File) {
        const size_t packets = a.file.size() / boardPacketBytes;
        std::memcpy(buf, &a.file[(b.filePacket % packets) * boardPacketBytes], len);
        ++b.filePacket;
        return;
    }
    for (int i = 0; i < len; ++i) {
        const unsigned word = a.source == ReadAnswer::Const ? a.value : unsigned(i / 2);
        buf[i] = uint8_t(i % 2 == 0 ? word & 0xff : (word >> 8) & 0xff);
    }
}

// Ends one ioctl: result is what the caller's ioctl returns and err its errno. Each path through
// onIoctl and submitUrb must come here exactly once, or the client is left waiting or answered
// twice.
void complete(UMockdevIoctlClient* c, long result, int err) { umockdev_ioctl_client_complete(c, result, err); }

void submitUrb(Board& b, UMockdevIoctlClient* c, UMockdevIoctlData* arg) {
    GError* error = nullptr;
    UMockdevIoctlData* urbData = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), &error);
    if (!urbData) {
        g_clear_error(&error);
        complete(c, -1, EFAULT);
        return;
    }
    auto* urb = reinterpret_cast<usbdevfs_urb*>(urbData->data);
    const bool out = urb->endpoint == commandEndpoint;
    const bool in = urb->endpoint == dataEndpoint;
    if (urb->type != USBDEVFS_URB_TYPE_BULK || (!out && !in) || urb->buffer_length < 0) {
        b.note("bad-urb type=%d ep=0x%02x len=%d", urb->type, urb->endpoint, urb->buffer_length);
        g_object_unref(urbData);
        complete(c, -1, EINVAL);
        return;
    }
    if (b.script.refuseClaim) {
        // Another driver holds the interface: the kernel refuses the transfer too.
        b.note("%s 0x%02x refused", out ? "out" : "in", urb->endpoint);
        g_object_unref(urbData);
        complete(c, -1, EBUSY);
        return;
    }
    UMockdevIoctlData* bufData = nullptr;
    if (urb->buffer_length > 0) {
        bufData = umockdev_ioctl_data_resolve(urbData, offsetof(usbdevfs_urb, buffer), urb->buffer_length, &error);
        if (!bufData) {
            g_clear_error(&error);
            g_object_unref(urbData);
            complete(c, -1, EFAULT);
            return;
        }
    }
    const gulong urbAddr = urbData->client_addr;
    urb->status = 0;
    urb->actual_length = 0;
    bool stall = false;
    int err = 0;
    if (out) {
        std::string bytes;
        char hex[4];
        for (int i = 0; i < urb->buffer_length; ++i) {
            std::snprintf(hex, sizeof hex, " %02x", bufData->data[i]);
            bytes += hex;
        }
        b.note("out 0x%02x%s", urb->endpoint, bytes.c_str());
        urb->actual_length = urb->buffer_length;
        if (b.model && urb->buffer_length == board_usb::commandBytes) {
            uint32_t word = 0;
            for (int i = board_usb::commandBytes - 1; i >= 0; --i) word = (word << 8) | bufData->data[i];
            b.model->commandWord(word);
        }
    } else {
        const ReadAnswer& a = b.nextRead();
        const int want = urb->buffer_length;
        switch (a.kind) {
        case ReadAnswer::Full: {
            const int n = want < boardPacketBytes ? want : boardPacketBytes;
            if (n > 0) fillPacket(a, b, bufData->data, n);
            urb->actual_length = n;
            b.note("in 0x%02x %d full %d", urb->endpoint, want, n);
            break;
        }
        case ReadAnswer::Short: {
            const int n = want < int(a.value) ? want : int(a.value);
            if (n > 0) fillPacket(a, b, bufData->data, n);
            urb->actual_length = n;
            b.note("in 0x%02x %d short %d", urb->endpoint, want, n);
            break;
        }
        case ReadAnswer::Timeout:
            stall = true;
            b.note("in 0x%02x %d timeout", urb->endpoint, want);
            break;
        case ReadAnswer::Error:
            err = int(a.value);
            b.note("in 0x%02x %d error %u", urb->endpoint, want, a.value);
            break;
        }
    }
    if (stall)
        b.stuck.push_back({c, urbAddr, 0});
    else
        b.completed.push_back({c, urbAddr, err});
    b.countTransfer();
    if (bufData) g_object_unref(bufData);
    g_object_unref(urbData);
    complete(c, 0, 0);
}

// A string descriptor as GET_DESCRIPTOR returns it: the language list
// (index 0) or the serial number, in UTF-16LE. Empty when there is none.
std::vector<uint8_t> stringDescriptor(const Board& b, unsigned index) {
    if (b.serial.empty()) return {};
    if (index == 0) return {4, 3, lowByte(englishUs), highByte(englishUs)};
    if (index != serialIndex) return {};
    std::vector<uint8_t> d{uint8_t(2 + 2 * b.serial.size()), 3};
    for (char ch : b.serial) {
        d.push_back(uint8_t(ch));
        d.push_back(0);
    }
    return d;
}

// Control transfers on endpoint 0: only GET_DESCRIPTOR of a string is
// answered; anything else stalls, as a board without it would.
void controlTransfer(Board& b, UMockdevIoctlClient* c, UMockdevIoctlData* arg) {
    GError* error = nullptr;
    UMockdevIoctlData* d = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_ctrltransfer), &error);
    if (!d) {
        g_clear_error(&error);
        complete(c, -1, EFAULT);
        return;
    }
    usbdevfs_ctrltransfer transfer;
    std::memcpy(&transfer, d->data, sizeof transfer);
    constexpr uint8_t deviceToHost = 0x80;
    constexpr uint8_t getDescriptor = 0x06;
    constexpr unsigned stringType = 3;
    const bool isString = transfer.bRequestType == deviceToHost && transfer.bRequest == getDescriptor &&
                          (transfer.wValue >> 8) == stringType;
    const unsigned index = transfer.wValue & 0xFFu;
    const std::vector<uint8_t> answer = isString ? stringDescriptor(b, index) : std::vector<uint8_t>{};
    if (isString)
        b.note("string %u", index);
    else
        b.note("control %02x %02x %04x %04x %u", transfer.bRequestType, transfer.bRequest, transfer.wValue,
               transfer.wIndex, transfer.wLength);
    if (answer.empty()) {
        g_object_unref(d);
        complete(c, -1, EPIPE);
        return;
    }
    const std::size_t n = answer.size() < transfer.wLength ? answer.size() : transfer.wLength;
    if (n > 0) {
        UMockdevIoctlData* buffer =
            umockdev_ioctl_data_resolve(d, offsetof(usbdevfs_ctrltransfer, data), transfer.wLength, &error);
        if (!buffer) {
            g_clear_error(&error);
            g_object_unref(d);
            complete(c, -1, EFAULT);
            return;
        }
        std::memcpy(buffer->data, answer.data(), n);
        g_object_unref(buffer);
    }
    g_object_unref(d);
    complete(c, long(n), 0);
}

gboolean onIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* c, gpointer user) {
    Board& b = *static_cast<Board*>(user);
    std::lock_guard<std::mutex> guard(b.lock);
    const gulong request = umockdev_ioctl_client_get_request(c);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(c);
    GError* error = nullptr;

    if (b.vanished && request != USBDEVFS_RELEASEINTERFACE) {
        complete(c, -1, ENODEV);
        return TRUE;
    }

    auto readUint = [&](unsigned* value) {
        UMockdevIoctlData* d = umockdev_ioctl_data_resolve(arg, 0, sizeof(unsigned), &error);
        if (!d) {
            g_clear_error(&error);
            return false;
        }
        std::memcpy(value, d->data, sizeof *value);
        g_object_unref(d);
        return true;
    };

    switch (request) {
    case USBDEVFS_CONNECTINFO: {
        UMockdevIoctlData* d = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_connectinfo), &error);
        if (!d) {
            g_clear_error(&error);
            complete(c, -1, EFAULT);
            return TRUE;
        }
        usbdevfs_connectinfo info{};
        info.devnum = unsigned(b.device);
        info.slow = 0;
        std::memcpy(d->data, &info, sizeof info);
        g_object_unref(d);
        complete(c, 0, 0);
        return TRUE;
    }
    case USBDEVFS_SETCONFIGURATION: {
        unsigned config = 0;
        if (!readUint(&config)) {
            complete(c, -1, EFAULT);
            return TRUE;
        }
        b.note("config %u", config);
        complete(c, config == 1 ? 0 : -1, config == 1 ? 0 : EINVAL);
        return TRUE;
    }
    case USBDEVFS_CLAIMINTERFACE: {
        unsigned intf = 0;
        if (!readUint(&intf)) {
            complete(c, -1, EFAULT);
            return TRUE;
        }
        if (intf != 0) {
            b.note("claim %u absent", intf);
            complete(c, -1, ENOENT);
        } else if (b.script.refuseClaim) {
            b.note("claim %u refused", intf);
            complete(c, -1, EBUSY);
        } else {
            b.note("claim %u", intf);
            b.forgetClaim(c);
            b.claimed.push_back(c);
            complete(c, 0, 0);
        }
        return TRUE;
    }
    case USBDEVFS_SETINTERFACE: {
        UMockdevIoctlData* d = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_setinterface), &error);
        if (!d) {
            g_clear_error(&error);
            complete(c, -1, EFAULT);
            return TRUE;
        }
        usbdevfs_setinterface si;
        std::memcpy(&si, d->data, sizeof si);
        g_object_unref(d);
        b.note("altsetting %u %u", si.interface, si.altsetting);
        const bool ok = si.interface == 0 && si.altsetting == 0;
        complete(c, ok ? 0 : -1, ok ? 0 : EINVAL);
        return TRUE;
    }
    case USBDEVFS_RELEASEINTERFACE: {
        unsigned intf = 0;
        if (!readUint(&intf)) {
            complete(c, -1, EFAULT);
            return TRUE;
        }
        // Like the kernel: only the file that claimed the interface may release it.
        const bool held = intf == 0 && b.forgetClaim(c);
        b.note(held ? "release %u" : "release %u refused", intf);
        Pending ignored;
        while (takePending(b.completed, c, &ignored) || takePending(b.stuck, c, &ignored)) {
        }
        complete(c, held ? 0 : -1, held ? 0 : EINVAL);
        b.vanishIfDue();
        return TRUE;
    }
    case USBDEVFS_CONTROL: controlTransfer(b, c, arg); return TRUE;
    case USBDEVFS_SUBMITURB: submitUrb(b, c, arg); return TRUE;
    case USBDEVFS_REAPURBNDELAY:
    case USBDEVFS_REAPURB: {
        if (request == USBDEVFS_REAPURBNDELAY) {
            // A failing URB fails every reap until it is discarded, as libusb 0.1
            // only gives up polling at its own time-out.
            for (const Pending& p : b.completed)
                if (p.client == c && p.err != 0) {
                    complete(c, -1, p.err);
                    return TRUE;
                }
        }
        Pending p{};
        // REAPURB after DISCARDURB collects the discarded URB.
        if (!takePending(b.completed, c, &p) && !(request == USBDEVFS_REAPURB && takePending(b.stuck, c, &p))) {
            complete(c, -1, EAGAIN);
            return TRUE;
        }
        const gulong addr = p.urbAddr;
        UMockdevIoctlData* d = umockdev_ioctl_data_resolve(arg, 0, sizeof(void*), &error);
        if (!d) {
            g_clear_error(&error);
            complete(c, -1, EFAULT);
            return TRUE;
        }
        std::memcpy(d->data, &addr, sizeof addr);
        g_object_unref(d);
        complete(c, 0, 0);
        b.vanishIfDue();
        return TRUE;
    }
    case USBDEVFS_DISCARDURB: {
        // The URB stays on the stuck list until REAPURB collects it.
        b.note("discard");
        complete(c, 0, 0);
        return TRUE;
    }
    default: complete(c, -1, ENOTTY); return TRUE;
    }
}

void onVanished(UMockdevIoctlBase*, UMockdevIoctlClient* c, gpointer user) {
    Board& b = *static_cast<Board*>(user);
    std::lock_guard<std::mutex> guard(b.lock);
    b.dropClient(c);
}

pid_t child = 0;

// Passes a stop signal on to the command while the emulator goes on waiting, so the exit status is
// still collected and recorded. The check matters: kill with 0 would signal the emulator's whole
// process group, and with -1 nearly every process it may reach.
void forward(int sig) {
    if (child > 0) kill(child, sig);
}

// The search is done here because execv does none and asanRuntimeOf needs a file to open. An empty
// PATH entry means the current directory, so :/usr/bin tries ./cmd first. If nothing matches, the
// name is returned as given and execv reports the failure.
std::string findInPath(const std::string& cmd) {
    if (cmd.find('/') != std::string::npos) return cmd;
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        const std::string full = (dir.empty() ? "." : dir) + "/" + cmd;
        if (access(full.c_str(), X_OK) == 0) return full;
    }
    return cmd;
}

// A sanitized program needs the sanitizer runtime ahead of every preloaded
// library, so find the runtime it was linked against.
std::string asanRuntimeOf(const std::string& program) {
    // Looks for the library name among the program's raw bytes, where it ends at a zero byte,
    // giving for example libasan.so.8. An unreadable file or one without the name gives an empty
    // string, and main then adds nothing.
    std::ifstream f(program, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(f)), {});
    const size_t at = bytes.find("libasan.so.");
    if (at == std::string::npos) return {};
    const size_t end = bytes.find('\0', at);
    return bytes.substr(at, end - at);
}

void usage() {
    std::fprintf(stderr,
                 "usage: emulated_board [--model FILE] [--board SERIAL[=MODEL]]... [--truth FILE]\n"
                 "                      [--script FILE] [-e DIRECTIVE]... [--record FILE] [--no-board]\n"
                 "                      -- COMMAND [ARG]...\n"
                 "Runs COMMAND against emulated boards (vendor 0x%04x, product 0x%04x).\n",
                 board_usb::vendorId, board_usb::productId);
    std::fputs(
        "--model FILE: a board without a serial number whose readouts come from the board\n"
        "              model in FILE, at the DAC code last sent\n"
        "--board SERIAL[=MODEL]: a board with that serial number, answering from the model\n"
        "              in MODEL (without one: the index pattern); repeatable, one board each\n"
        "--truth FILE: writes each model's truth about every cell first: to FILE for the\n"
        "              board without a serial, to FILE.SERIAL for each --board\n"
        "--record FILE: what the boards saw; with several boards each line of a board\n"
        "              begins with its serial (- for the board without one)\n"
        "Directives, one per line in FILE or one per -e, for every board, or for one\n"
        "when they begin with its serial and a colon (SN-A1: vanish-after 200):\n"
        "  claim ok|refuse          answer to claiming interface 0 (default ok)\n"
        "  vanish-after N           the board is unplugged after N transfers\n"
        "  read full index          a full packet, word k holding k (default)\n"
        "  read full const WORD     a full packet of one hexadecimal word\n"
        "  read full file PATH      the next whole 2614-byte packet of PATH, in turn\n"
        "  read full model          the model's next event (default with a model)\n"
        "  read short N             only N bytes (may be odd) of the index packet (of the\n"
        "                           model's next event with a model)\n"
        "  read timeout             no answer: the host's time-out fires\n"
        "  read error ERRNO         the transfer fails with that error number\n"
        "Read answers are used in order; the last one answers every later read.\n",
        stderr);
    std::exit(125);
}

// A serial number the tester can be asked for by name: printable ASCII
// without blanks, and neither ':' (which names a bus and device) nor '='.
bool goodSerial(const std::string& serial) {
    if (serial.empty() || serial.size() > longestSerial) return false;
    for (char ch : serial)
        if (ch <= ' ' || ch > '~' || ch == ':' || ch == '=') return false;
    return true;
}

std::string fileName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return path.substr(slash == std::string::npos ? 0 : slash + 1);
}

// A directive's board: the serial before a leading "SERIAL:", or empty for
// every board; `rest` is the directive itself.
std::string directiveBoard(const std::string& line, std::string& rest) {
    std::istringstream in(line);
    std::string first;
    in >> first;
    if (first.size() < 2 || first.back() != ':') {
        rest = line;
        return {};
    }
    std::getline(in, rest);
    return first.substr(0, first.size() - 1);
}

// Sets up a board's answers from its directives and model; says what the
// board is for USB_TESTER_EMULATED.
std::string prepare(Board& board, const std::string& truthPath) {
    const bool scripted = !board.script.reads.empty();
    if (!scripted) board.script.reads.push_back(ReadAnswer{});
    std::string emulated = scripted ? "scripted answers" : "index pattern";
    if (board.modelPath.empty()) {
        for (const ReadAnswer& a : board.script.reads)
            if (a.source == ReadAnswer::Model) die("read full model needs a model (%s)", board.option.c_str());
        return emulated;
    }
    const text_files::Loaded<board_model::Settings> load = board_model::loadModelFile(board.modelPath);
    if (!load.ok()) die("%s", load.error.c_str());
    board.model = std::make_unique<board_model::Board>(load.value);
    // The model answers every full read that was not scripted otherwise, and the short ones.
    for (ReadAnswer& a : board.script.reads)
        if ((!scripted && a.kind == ReadAnswer::Full) || a.kind == ReadAnswer::Short) a.source = ReadAnswer::Model;
    if (!truthPath.empty()) {
        const std::string truth = board.serial.empty() ? truthPath : truthPath + "." + board.serial;
        // The truth is written over its file: never over the model it comes from.
        struct stat model {
        }, written{};
        if (stat(board.modelPath.c_str(), &model) == 0 && stat(truth.c_str(), &written) == 0 &&
            model.st_dev == written.st_dev && model.st_ino == written.st_ino)
            die("--truth %s is the model file %s: give the truth a file of its own", truth.c_str(),
                board.modelPath.c_str());
        std::string error;
        if (!board.model->writeTruth(truth, error)) die("%s", error.c_str());
    }
    return "model " + fileName(board.modelPath);
}

}  // namespace

int main(int argc, char** argv) {
    // Each board stays where its handler's pointer finds it.
    std::vector<std::unique_ptr<Board>> boards;
    std::unique_ptr<Board> unnamed;  // --model: the board without a serial
    std::vector<std::string> directives;
    bool withBoard = true;
    std::string recordPath, truthPath;
    int i = 1;
    for (; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--") {
            ++i;
            break;
        } else if (a == "--script" && i + 1 < argc) {
            std::ifstream f(argv[++i]);
            if (!f) die("cannot read %s", argv[i]);
            std::string line;
            while (std::getline(f, line)) directives.push_back(line);
        } else if (a == "-e" && i + 1 < argc) {
            directives.push_back(argv[++i]);
        } else if (a == "--model" && i + 1 < argc) {
            if (unnamed) die("--model %s: --model is given twice", argv[i + 1]);
            unnamed = std::make_unique<Board>();
            unnamed->modelPath = argv[++i];
            unnamed->option = "--model " + unnamed->modelPath;
        } else if (a == "--board" && i + 1 < argc) {
            const std::string value = argv[++i];
            auto board = std::make_unique<Board>();
            board->option = "--board " + value;
            const size_t equals = value.find('=');
            board->serial = value.substr(0, equals);
            if (equals != std::string::npos) {
                board->modelPath = value.substr(equals + 1);
                if (board->modelPath.empty()) die("%s: the MODEL after '=' is missing", board->option.c_str());
            }
            if (!goodSerial(board->serial))
                die("%s: a serial is 1 to %zu printable characters without blanks, ':' or '='", board->option.c_str(),
                    longestSerial);
            for (const auto& other : boards)
                if (other->serial == board->serial)
                    die("%s: serial %s is given twice (first: %s)", board->option.c_str(), board->serial.c_str(),
                        other->option.c_str());
            boards.push_back(std::move(board));
        } else if (a == "--truth" && i + 1 < argc) {
            truthPath = argv[++i];
        } else if (a == "--record" && i + 1 < argc) {
            recordPath = argv[++i];
        } else if (a == "--no-board") {
            withBoard = false;
        } else {
            usage();
        }
    }
    if (i >= argc) usage();
    if (!withBoard && !boards.empty()) die("--no-board: there are boards given with --board");
    // The board without a serial comes first on the bus, as the one board of old.
    if (unnamed || boards.empty())
        boards.insert(boards.begin(), unnamed ? std::move(unnamed) : std::make_unique<Board>());
    const bool several = boards.size() > 1;
    for (std::size_t n = 0; n < boards.size(); ++n) {
        Board& board = *boards[n];
        board.device = firstDevice + int(n);
        if (several) board.prefix = (board.serial.empty() ? std::string("-") : board.serial) + " ";
    }

    for (const std::string& line : directives) {
        std::string directive;
        const std::string serial = directiveBoard(line, directive);
        bool found = serial.empty();
        for (const auto& board : boards)
            if (serial.empty() || board->serial == serial) {
                parseDirective(directive, board->script);
                found = true;
            }
        if (!found) die("no board has the serial %s: '%s'", serial.c_str(), line.c_str());
    }

    std::string emulated;
    bool anyModel = false;
    for (const auto& board : boards) anyModel = anyModel || !board->modelPath.empty();
    if (!truthPath.empty() && !anyModel) die("--truth needs a model (--model or --board SERIAL=MODEL)");
    for (const auto& board : boards) {
        const std::string what = prepare(*board, truthPath);
        // Several boards: each says what it is after its serial.
        if (!several && board->serial.empty())
            emulated = what;
        else
            emulated += (emulated.empty() ? "" : "; ") + (board->serial.empty() ? "-" : board->serial) + "=" + what;
    }
    if (!withBoard) emulated = "no board";

    if (!recordPath.empty()) {
        record.file = std::fopen(recordPath.c_str(), "w");
        if (!record.file) die("cannot write %s: %s", recordPath.c_str(), std::strerror(errno));
    }

    // The testbed that the program sees; each board's requests are answered
    // on the worker thread of a testbed of its own, whose socket is moved
    // into this one where the preload library looks for it.
    UMockdevTestbed* testbed = umockdev_testbed_new();
    gchar* rootText = umockdev_testbed_get_root_dir(testbed);
    const std::string root = rootText;
    g_free(rootText);
    GError* error = nullptr;
    if (withBoard) {
        for (const auto& boardPointer : boards) {
            Board& board = *boardPointer;
            const std::string node = nodeOf(board.device);
            if (!umockdev_testbed_add_from_string(testbed, descriptionText(board.device, board.serial).c_str(), &error))
                die("cannot add the board %s: %s", node.c_str(), error->message);
            board.worker = umockdev_testbed_new();
            board.handler = umockdev_ioctl_base_new();
            g_signal_connect(board.handler, "handle-ioctl", G_CALLBACK(onIoctl), &board);
            g_signal_connect(board.handler, "client-vanished", G_CALLBACK(onVanished), &board);
            if (!umockdev_testbed_attach_ioctl(board.worker, node.c_str(), board.handler, &error))
                die("cannot attach to %s: %s", node.c_str(), error->message);
            gchar* workerRoot = umockdev_testbed_get_root_dir(board.worker);
            const std::string from = std::string(workerRoot) + "/ioctl" + node;
            g_free(workerRoot);
            const std::string to = root + "/ioctl" + node;
            const std::string folder = to.substr(0, to.rfind('/'));
            if (g_mkdir_with_parents(folder.c_str(), 0755) != 0 || rename(from.c_str(), to.c_str()) != 0)
                die("cannot move the socket of %s into the testbed: %s", node.c_str(), std::strerror(errno));
            board.nodeFile = root + node;
        }
    }
    // The testbeds made after the first exported their own folders.
    setenv("UMOCKDEV_DIR", root.c_str(), 1);

    const std::string program = findInPath(argv[i]);
    std::string preload = "libumockdev-preload.so.0";
    if (const char* old = std::getenv("LD_PRELOAD"); old && *old) preload = std::string(old) + ":" + preload;
    if (const std::string asan = asanRuntimeOf(program); !asan.empty()) preload = asan + ":" + preload;
    setenv("LD_PRELOAD", preload.c_str(), 1);
    // The tester says that its board is emulated, and which one.
    setenv("USB_TESTER_EMULATED", emulated.c_str(), 1);

    child = fork();
    if (child < 0) die("fork: %s", std::strerror(errno));
    if (child == 0) {
        execv(program.c_str(), argv + i);
        std::fprintf(stderr, "emulated_board: cannot run %s: %s\n", program.c_str(), std::strerror(errno));
        _exit(127);
    }
    record.line("child " + std::to_string(int(child)) + "\n");
    std::signal(SIGTERM, forward);
    std::signal(SIGINT, forward);
    std::signal(SIGHUP, forward);

    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    record.line("exit " + std::to_string(code) + "\n");
    record.close();
    for (const auto& board : boards) {
        if (!board->handler) continue;
        umockdev_testbed_detach_ioctl(board->worker, nodeOf(board->device).c_str(), nullptr);
        g_object_unref(board->handler);
        g_object_unref(board->worker);
    }
    g_object_unref(testbed);
    return code;
}
