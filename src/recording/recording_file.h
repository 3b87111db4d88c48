// A recording: every event of a run in one HDF5 file that numpy reads in a
// line. The file grows under a temporary name beside its own and takes its
// name only once it is closed whole, so a reader (or a crash) never meets a
// file under that name that does not open.
//
// Layout (documented for the operator in docs/):
//   samples        (N, 4, 256) uint16   the packet's sample words as they came, chunked by events
//   event_counter  (N) uint32           packet words 0 (low) and 1 (high)
//   time_ns        (N) int64            the host's clock at each readout, ns since the Unix epoch
//   pedestals      (4, 256) int32       when pedestals were in memory
//   gains          (4, 256) float64     counts per DAC code, when a scan was in memory
//   cell_widths_ps (4, 256) float64     when a timing calibration was in memory
// and the root's attributes, from Description.
#pragma once
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "logic/board/tables.h"

namespace recording {

constexpr std::size_t samplesPerEvent = tables::channels * tables::cells;
// Events per chunk: 512 KiB of samples, written in one piece when full, so
// a run's pace is kept and memory stays the same however long it records.
// Two chunks are held: one fills while a thread of the writer's own writes
// the other.
constexpr std::size_t eventsPerChunk = 256;

using CellValues = std::array<std::array<double, tables::cells>, tables::channels>;

// What the file says of itself: the root group's attributes.
struct Description {
    std::string boardName;    // --board-name; empty when none was given
    std::string boardSerial;  // the board's USB serial string; empty when it gives none
    std::string station;      // the host's name
    std::string operatorName;
    std::string program;
    std::string version;
    std::string emulated;   // what an emulated board says of itself; empty otherwise
    std::string startTime;  // ISO 8601, local time with its offset
    std::string endTime;
    std::int64_t failedReadouts = 0;
    std::int64_t pedestalDacCode = -1;  // the last sent in this session; -1 when none was
    std::int64_t settingsWord = -1;     // likewise
};

// The tables in memory as the recording closes; each is written when given.
struct Tables {
    const tables::ChannelTable* pedestals = nullptr;
    const CellValues* gains = nullptr;
    const CellValues* cellWidthsPs = nullptr;
};

// "RUN_YYYYMMDD-HHMMSS.h5" for that local time; from the second attempt on
// "-2", "-3", ... before ".h5".
std::string fileName(const std::tm& local, int attempt = 1);
// The first of those names that no file in `folder` (empty, or ending in
// '/') has yet.
std::string freeName(const std::string& folder, std::time_t when);

// For tests: called on the thread that writes full chunks, before a chunk
// goes to the file and once it is written and the disk's room reserved (or
// that failed), with the chunk's first event.
struct ChunkHooks {
    void (*before)(std::int64_t firstEvent) = nullptr;
    void (*after)(std::int64_t firstEvent) = nullptr;
};
extern ChunkHooks chunkHooks;

class Writer {
public:
    // Starts the recording that will be `path` (a folder, if any, then the
    // name): its temporary file is made beside it at once. When that fails,
    // failure() names the folder and why.
    explicit Writer(std::string path);
    // A recording not finished leaves nothing behind.
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // False once anything failed; failure() says which file and why.
    bool ok() const { return failure_.empty(); }
    const std::string& failure() const { return failure_; }

    // One event: samples channel-major (samplesPerEvent words). False when
    // the file cannot take more (the recording must end now); the events
    // taken before it are kept, and this one too unless a chunk was lost.
    // A failure met while a full chunk was being written is reported at
    // the next event.
    bool add(const std::uint16_t* samples, std::uint32_t counter, std::int64_t timeNs);
    // Events added and not lost to a failure.
    std::int64_t events() const { return handedOver_ + static_cast<std::int64_t>(chunks_[filling_].events); }

    // Waits for the chunk being written, then writes what is buffered, the
    // tables and the attributes (events is the count the file holds),
    // closes the file and gives it its name: path(), or the next free one if
    // another program took it meanwhile. True when nothing failed. After a
    // failure kept() tells whether a whole file with events() events is
    // there; if not, there is none, nor any temporary (a recording that
    // failed before it held an event leaves no file).
    bool finish(const Description& description, const Tables& tables);
    bool kept() const { return kept_; }
    const std::string& path() const { return path_; }

private:
    struct Hdf5;
    struct Chunk {
        std::unique_ptr<std::uint16_t[]> samples;
        std::unique_ptr<std::uint32_t[]> counters;
        std::unique_ptr<std::int64_t[]> times;
        std::size_t events = 0;
    };
    bool handOver();
    bool startThread();
    void writeChunks();
    void stopThread();
    void takeThreadFailure();
    bool writeChunk(Chunk& chunk, bool reserveNext, std::string& failure);
    void reserveSpace(std::string& failure);
    void fail(const std::string& reason);
    void removeTemporary();

    std::string path_;
    std::string temporary_;
    std::unique_ptr<Hdf5> hdf5_;
    int fd_ = -1;  // the temporary file, for its reserved space
    std::string failure_;
    Chunk chunks_[2];
    int filling_ = 0;              // the chunk that takes the events
    std::int64_t handedOver_ = 0;  // events in the file or on their way to it
    bool chunkLost_ = false;       // a chunk's write failed: the events after it cannot follow

    // While the thread runs, it alone calls the HDF5 library (which is not
    // built for threads) and owns inFile_, the reservation and shapeBroken_;
    // the mutex hands chunks over and back.
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool pending_ = false;  // chunks_[1 - filling_] is the thread's to write
    bool stopping_ = false;
    std::atomic<bool> threadFailed_{false};
    std::string threadFailure_;  // its reason, the thread's until it has stopped

    std::int64_t inFile_ = 0;
    bool reserving_ = true;
    std::int64_t reservedEnd_ = 0;
    bool shapeBroken_ = false;  // a failed chunk could not be taken back
    bool finished_ = false;
    bool kept_ = false;
};

}  // namespace recording
