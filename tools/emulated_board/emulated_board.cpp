// Emulated digitiser board: a umockdev testbed with one usbfs node whose
// ioctls are answered here, then the given command run against it under the
// umockdev preload library. See README.md next to this file.

#include <umockdev.h>

#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstdarg>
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

// The same path is spelled out in the N: and DEVNAME lines of descriptionText, and its last part,
// 002, is the devnum 2 that onIoctl reports, so a change here has to be made there too.
constexpr const char* boardNode = "/dev/bus/usb/001/002";
constexpr unsigned char commandEndpoint = board_usb::commandEndpoint;
constexpr unsigned char dataEndpoint = board_usb::dataEndpoint;
// This is 1307 words of 16 bits. fillPacket reads word i / 2 of the model's packet for byte i, so
// a model packet must hold at least that many words.
constexpr int boardPacketBytes = 2614;

// Device descriptor, then configuration 1: one vendor-specific interface with
// bulk OUT 0x02 and bulk IN 0x86 (512 bytes each). libusb 0.1 reads these
// from the node itself.
// The identity and endpoints are the tester's own constants.
constexpr uint8_t lowByte(int value) { return static_cast<uint8_t>(value & 0xFF); }
constexpr uint8_t highByte(int value) { return static_cast<uint8_t>((value >> 8) & 0xFF); }
// The configuration's total length, 0x20, is written by hand: 9 + 9 + 7 + 7 = 32 bytes for the
// configuration, the interface and the two endpoints. Adding a descriptor means raising it, along
// with the endpoint count.
const uint8_t descriptors[] = {
    0x12, 0x01, 0x00, 0x02, 0xFF, 0x00, 0x00, 0x40, lowByte(board_usb::vendorId), highByte(board_usb::vendorId),
    lowByte(board_usb::productId), highByte(board_usb::productId), 0x00, 0x01, 0x00, 0x00, 0x00, 0x01,
    // configuration 1, interface 0 with two endpoints
    0x09, 0x02, 0x20, 0x00, 0x01, board_usb::configuration, 0x00, 0x80, 0x32, 0x09, 0x04, board_usb::interfaceNumber,
    board_usb::alternateSetting, 0x02, 0xFF, 0x00, 0x00, 0x00,
    // bulk OUT and bulk IN, 512 bytes
    0x07, 0x05, commandEndpoint, 0x02, 0x00, 0x02, 0x00, 0x07, 0x05, dataEndpoint, 0x02, 0x00, 0x02, 0x00};

std::string hex4(int value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04x", value);
    return text;
}

// Describes the board in umockdev's device format. The hex after the N: line's equals sign is what
// a program reads from the node, so the descriptor table goes in there as two digits a byte, with
// no separators.
std::string descriptionText() {
    std::string hex;
    char two[3];
    for (uint8_t byte : descriptors) {
        std::snprintf(two, sizeof two, "%02X", byte);
        hex += two;
    }
    return "P: /devices/pci0000:00/0000:00:14.0/usb1/1-1\n"
           "N: bus/usb/001/002=" +
           hex +
           "\n"
           "E: SUBSYSTEM=usb\n"
           "E: DEVTYPE=usb_device\n"
           "E: DEVNAME=/dev/bus/usb/001/002\n"
           "E: BUSNUM=001\n"
           "E: DEVNUM=002\n"
           "A: idVendor=" +
           hex4(board_usb::vendorId) +
           "\n"
           "A: idProduct=" +
           hex4(board_usb::productId) +
           "\n"
           "A: busnum=1\n"
           "A: devnum=2\n";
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

// Board state; the ioctl callbacks run on a testbed worker thread.
struct Board {
    // Held for the whole of each ioctl and client-vanished callback, and by main when it closes
    // the record. It also guards the URB and claim lists further down.
    std::mutex lock;
    Script script;
    FILE* record = nullptr;
    std::string nodeFile;  // the node inside the testbed, removed on vanishing
    // Counts the bulk transfers accepted in either direction, scripted time-outs and errors
    // included. Requests turned away by submitUrb return before they are counted.
    long transfers = 0;
    size_t readIndex = 0;   // next entry of script.reads
    // Runs on without wrapping; fillPacket reduces it modulo the number of packets in the file, so
    // a file of two packets is sent as 0, 1, 0, 1.
    size_t filePacket = 0;  // next packet of a File answer
    bool vanished = false;
    std::unique_ptr<board_model::Board> model;  // with --model: makes Model answers, follows the DAC words
    event_packet::Packet modelPacket{};

    // Does nothing without --record. Each line is flushed at once, so the record can be followed
    // while the command is still running.
    void note(const char* fmt, ...) {
        if (!record) return;
        va_list ap;
        va_start(ap, fmt);
        std::vfprintf(record, fmt, ap);
        va_end(ap);
        std::fputc('\n', record);
        std::fflush(record);
    }

    // Steps through the answers but stays on the last one: with short and then full scripted, the
    // first read is short and all later ones are full. The reference stays valid because the list
    // no longer changes once the command runs.
    const ReadAnswer& nextRead() {
        const ReadAnswer& a = script.reads[readIndex];
        if (readIndex + 1 < script.reads.size()) ++readIndex;
        return a;
    }

    bool vanishDue = false;  // the last transfer before unplugging is under way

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

std::vector<Pending> completed;             // guarded by Board::lock
std::vector<Pending> stuck;                 // timed-out URBs, reaped only after DISCARDURB
std::vector<UMockdevIoctlClient*> claimed;  // open files holding interface 0

// Ends one ioctl: result is what the caller's ioctl returns and err its errno. Each path through
// onIoctl and submitUrb must come here exactly once, or the client is left waiting or answered
// twice.
void complete(UMockdevIoctlClient* c, long result, int err) { umockdev_ioctl_client_complete(c, result, err); }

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

// Tells whether the client held the interface. Claiming calls it to avoid a second entry for the
// same file, and releasing uses the result to choose between success and EINVAL.
bool forgetClaim(UMockdevIoctlClient* c) {
    for (auto it = claimed.begin(); it != claimed.end(); ++it)
        if (*it == c) {
            claimed.erase(it);
            return true;
        }
    return false;
}

// Each pass of the loop removes one entry, from completed first and then from stuck, until neither
// holds one. Without this, a later client that happened to get the same address would inherit old
// URBs.
void dropClient(UMockdevIoctlClient* c) {
    forgetClaim(c);
    Pending ignored;
    while (takePending(completed, c, &ignored) || takePending(stuck, c, &ignored)) {
    }
}

// Answers a bulk transfer in full while it is being submitted: it checks the URB, resolves its
// buffer, plays the command or the next scripted read, and queues the URB for a later reap. Apart
// from rejected requests the submit itself succeeds, and a scripted error or time-out shows up
// when the client reaps.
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
    // A zero-length transfer has no buffer to resolve. bufData then stays null, and the branches
    // below touch it just when there are bytes to move.
    if (urb->buffer_length > 0) {
        bufData = umockdev_ioctl_data_resolve(urbData, offsetof(usbdevfs_urb, buffer), urb->buffer_length, &error);
        if (!bufData) {
            g_clear_error(&error);
            g_object_unref(urbData);
            complete(c, -1, EFAULT);
            return;
        }
    }
    // The URB's address in the client's own memory, kept because the reap must hand back that
    // pointer and urbData is released before then.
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
        // A write of another length is still recorded and acknowledged, but it is not a command
        // word and does not reach the model.
        if (b.model && urb->buffer_length == board_usb::commandBytes) {
            uint32_t word = 0;
            // The word arrives low byte first, so it is built from the last byte down: 78 56 34 12
            // becomes 0x12345678.
            for (int i = board_usb::commandBytes - 1; i >= 0; --i) word = (word << 8) | bufData->data[i];
            b.model->commandWord(word);
        }
    } else {
        const ReadAnswer& a = b.nextRead();
        const int want = urb->buffer_length;
        switch (a.kind) {
        case ReadAnswer::Full: {
            // A request for less than a packet gets the front of it, and the remainder is not
            // kept: the next request takes the next answer from its start. A larger request is cut
            // to 2614 bytes.
            const int n = want < boardPacketBytes ? want : boardPacketBytes;
            if (n > 0) fillPacket(a, b, bufData->data, n);
            urb->actual_length = n;
            b.note("in 0x%02x %d full %d", urb->endpoint, want, n);
            break;
        }
        case ReadAnswer::Short: {
            // The smaller of the two counts wins: with short 101, a request for 2614 bytes gets
            // 101, the last being the low byte of word 50.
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
    // A timed-out URB goes on the separate list so that polling with REAPURBNDELAY finds nothing
    // and gets EAGAIN, until the host gives up and collects it with REAPURB.
    if (stall)
        stuck.push_back({c, urbAddr, 0});
    else
        completed.push_back({c, urbAddr, err});
    b.countTransfer();
    if (bufData) g_object_unref(bufData);
    g_object_unref(urbData);
    complete(c, 0, 0);
}

// Plays the kernel's usbfs side for each ioctl on the node. It returns TRUE in all cases, meaning
// the request was dealt with here, and requests it does not know get ENOTTY as from a real driver.
gboolean onIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* c, gpointer user) {
    Board& b = *static_cast<Board*>(user);
    std::lock_guard<std::mutex> guard(b.lock);
    const gulong request = umockdev_ioctl_client_get_request(c);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(c);
    GError* error = nullptr;

    // Release is let through so that a file can still give up its claim and drop its URBs after
    // the board has gone.
    if (b.vanished && request != USBDEVFS_RELEASEINTERFACE) {
        complete(c, -1, ENODEV);
        return TRUE;
    }

    // Reads the unsigned argument that some requests point to. False means the address could not
    // be read, which callers report as EFAULT. The error is cleared because GLib expects a null
    // GError pointer on the next use.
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
        info.devnum = 2;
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
        // The accepted number is the configuration announced in the descriptor table, and the two
        // have to agree.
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
            // Dropping an earlier claim first keeps one entry per file, so a repeated claim
            // succeeds and a single release still gives it up.
            forgetClaim(c);
            claimed.push_back(c);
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
        const bool held = intf == 0 && forgetClaim(c);
        b.note(held ? "release %u" : "release %u refused", intf);
        Pending ignored;
        // URBs the client never reaped are dropped with the release, whether or not it held the
        // claim, so they cannot turn up in a reap after a new claim.
        while (takePending(completed, c, &ignored) || takePending(stuck, c, &ignored)) {
        }
        complete(c, held ? 0 : -1, held ? 0 : EINVAL);
        // A last transfer that failed or timed out may never be reaped successfully, so the
        // release is a second place where a due unplugging is carried out.
        b.vanishIfDue();
        return TRUE;
    }
    case USBDEVFS_SUBMITURB: submitUrb(b, c, arg); return TRUE;
    case USBDEVFS_REAPURBNDELAY:
    case USBDEVFS_REAPURB: {
        // The failing URB is looked at but left in the list. With read error 5, each REAPURBNDELAY
        // fails with errno 5; a REAPURB skips this check and takes the URB off the list.
        if (request == USBDEVFS_REAPURBNDELAY) {
            // A failing URB fails every reap until it is discarded, as libusb 0.1
            // only gives up polling at its own time-out.
            for (const Pending& p : completed)
                if (p.client == c && p.err != 0) {
                    complete(c, -1, p.err);
                    return TRUE;
                }
        }
        Pending p{};
        // REAPURB after DISCARDURB collects the discarded URB.
        if (!takePending(completed, c, &p) && !(request == USBDEVFS_REAPURB && takePending(stuck, c, &p))) {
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
        // What the client gets back is the address of its own URB, which is how it recognises the
        // transfer that finished.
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

// Runs when an open file of the node goes away, including when the command dies without releasing,
// so its claim and URBs do not linger.
void onVanished(UMockdevIoctlBase*, UMockdevIoctlClient* c, gpointer user) {
    Board& b = *static_cast<Board*>(user);
    std::lock_guard<std::mutex> guard(b.lock);
    dropClient(c);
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
                 "usage: emulated_board [--model FILE [--truth FILE]] [--script FILE] [-e DIRECTIVE]...\n"
                 "                      [--record FILE] [--no-board] -- COMMAND [ARG]...\n"
                 "Runs COMMAND against an emulated board (vendor 0x%04x, product 0x%04x).\n",
                 board_usb::vendorId, board_usb::productId);
    std::fputs(
        "--model FILE: readouts come from the board model in FILE, at the DAC code last sent\n"
        "--truth FILE: writes the model's truth about every cell to FILE first\n"
        "Directives, one per line in FILE or one per -e:\n"
        "  claim ok|refuse          answer to claiming interface 0 (default ok)\n"
        "  vanish-after N           the board is unplugged after N transfers\n"
        "  read full index          a full packet, word k holding k (default)\n"
        "  read full const WORD     a full packet of one hexadecimal word\n"
        "  read full file PATH      the next whole 2614-byte packet of PATH, in turn\n"
        "  read full model          the model's next event (default with --model)\n"
        "  read short N             only N bytes (may be odd) of the index packet (of the\n"
        "                           model's next event with --model)\n"
        "  read timeout             no answer: the host's time-out fires\n"
        "  read error ERRNO         the transfer fails with that error number\n"
        "Read answers are used in order; the last one answers every later read.\n",
        stderr);
    std::exit(125);
}

}  // namespace

// Settles the options, model, truth and record before the testbed exists, so that bad input stops
// early. The environment must be complete before the fork, since the child inherits it. Board is
// declared first because the ioctl handler holds a pointer to it until the end.
int main(int argc, char** argv) {
    Board board;
    bool withBoard = true;
    std::string recordPath, modelPath, truthPath;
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
            while (std::getline(f, line)) parseDirective(line, board.script);
        } else if (a == "-e" && i + 1 < argc) {
            parseDirective(argv[++i], board.script);
        } else if (a == "--model" && i + 1 < argc) {
            modelPath = argv[++i];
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
    // Noted before the default answer is added, since afterwards the list is never empty and a
    // scripted run could not be told from a plain one.
    const bool scripted = !board.script.reads.empty();
    if (!scripted) board.script.reads.push_back(ReadAnswer{});
    std::string emulated = scripted ? "scripted answers" : "index pattern";
    if (!modelPath.empty()) {
        const board_model::ModelLoad load = board_model::loadModelFile(modelPath);
        if (!load.ok) die("%s", load.error.c_str());
        board.model = std::make_unique<board_model::Board>(load.settings);
        // The model answers every full read that was not scripted otherwise, and the short ones.
        for (ReadAnswer& a : board.script.reads)
            if ((!scripted && a.kind == ReadAnswer::Full) || a.kind == ReadAnswer::Short) a.source = ReadAnswer::Model;
        const size_t slash = modelPath.rfind('/');
        emulated = "model " + modelPath.substr(slash == std::string::npos ? 0 : slash + 1);
        if (!truthPath.empty()) {
            // The truth is written over its file: never over the model it comes from.
            struct stat model {
            }, truth{};
            // Comparing device and inode catches the same file under another spelling or through a
            // link. A truth file that does not exist yet makes stat fail, and the check passes.
            if (stat(modelPath.c_str(), &model) == 0 && stat(truthPath.c_str(), &truth) == 0 &&
                model.st_dev == truth.st_dev && model.st_ino == truth.st_ino)
                die("--truth %s is the model file %s: give the truth a file of its own", truthPath.c_str(),
                    modelPath.c_str());
            std::string error;
            if (!board.model->writeTruth(truthPath, error)) die("%s", error.c_str());
        }
    } else {
        // Without a model these requests have to be stopped here, because fillPacket uses the
        // model pointer without testing it.
        if (!truthPath.empty()) die("--truth needs --model");
        for (const ReadAnswer& a : board.script.reads)
            if (a.source == ReadAnswer::Model) die("read full model needs --model");
    }
    if (!withBoard) emulated = "no board";

    if (!recordPath.empty()) {
        board.record = std::fopen(recordPath.c_str(), "w");
        if (!board.record) die("cannot write %s: %s", recordPath.c_str(), std::strerror(errno));
    }

    UMockdevTestbed* testbed = umockdev_testbed_new();  // also exports UMOCKDEV_DIR
    UMockdevIoctlBase* handler = nullptr;
    GError* error = nullptr;
    if (withBoard) {
        if (!umockdev_testbed_add_from_string(testbed, descriptionText().c_str(), &error))
            die("cannot add the board: %s", error->message);
        handler = umockdev_ioctl_base_new();
        g_signal_connect(handler, "handle-ioctl", G_CALLBACK(onIoctl), &board);
        g_signal_connect(handler, "client-vanished", G_CALLBACK(onVanished), &board);
        if (!umockdev_testbed_attach_ioctl(testbed, boardNode, handler, &error))
            die("cannot attach to %s: %s", boardNode, error->message);
        gchar* root = umockdev_testbed_get_root_dir(testbed);
        // The node's real place on disk, under the testbed's root directory; vanishIfDue needs it
        // because this process does not run under the preload library and sees no redirected
        // paths.
        board.nodeFile = std::string(root) + boardNode;
        g_free(root);
    }

    const std::string program = findInPath(argv[i]);
    std::string preload = "libumockdev-preload.so.0";
    // Each step puts its library in front, so the final order is the sanitizer runtime, then
    // whatever was already preloaded, then umockdev.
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
        // Unlike exit, _exit skips the handlers and stdio buffers copied from the parent, so
        // nothing buffered there is written twice.
        _exit(127);
    }
    board.note("child %d", int(child));
    // Installed after the fork and in the parent, so the command does not start with these
    // handlers and the child variable is already set when one runs.
    std::signal(SIGTERM, forward);
    std::signal(SIGINT, forward);
    std::signal(SIGHUP, forward);

    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // A command killed by a signal is reported the way shells do it: signal 9 gives 128 + 9 = 137.
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    {
        // A callback may still be running on the worker thread. Closing the record under the lock
        // and clearing the pointer turns any later note into a no-op instead of a write to a
        // closed file.
        std::lock_guard<std::mutex> guard(board.lock);
        board.note("exit %d", code);
        if (board.record) std::fclose(board.record);
        board.record = nullptr;
    }
    if (handler) {
        umockdev_testbed_detach_ioctl(testbed, boardNode, nullptr);
        g_object_unref(handler);
    }
    g_object_unref(testbed);
    return code;
}
