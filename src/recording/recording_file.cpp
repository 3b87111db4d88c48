#include "recording/recording_file.h"

#include <fcntl.h>
#include <hdf5.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <vector>

#include "logic/formats/markup_text.h"
#include "logic/formats/output_file.h"

namespace recording {

namespace {

constexpr std::size_t sampleChunkBytes = eventsPerChunk * samplesPerEvent * sizeof(std::uint16_t);
constexpr std::size_t counterChunkBytes = eventsPerChunk * sizeof(std::uint32_t);
constexpr std::size_t timeChunkBytes = eventsPerChunk * sizeof(std::int64_t);
constexpr std::int64_t chunkBytes = sampleChunkBytes + counterChunkBytes + timeChunkBytes;
// Kept allocated beyond the file's end while it grows, so that a full disk
// still leaves room for the chunk on its way to the file, the one filling
// meanwhile and for what closing writes: the index, the tables and the
// attributes.
constexpr std::int64_t closingRoom = 512 << 10;
constexpr std::int64_t reserveAhead = 2 * chunkBytes + closingRoom;

// An HDF5 identifier, closed with its kind's close function.
class Id {
public:
    Id() = default;
    Id(hid_t id, herr_t (*close)(hid_t)) : id_(id), close_(close) {}
    Id(Id&& other) noexcept : id_(other.id_), close_(other.close_) { other.id_ = -1; }
    Id& operator=(Id&& other) noexcept {
        if (this != &other) {
            reset();
            id_ = other.id_;
            close_ = other.close_;
            other.id_ = -1;
        }
        return *this;
    }
    ~Id() { reset(); }
    Id(const Id&) = delete;
    Id& operator=(const Id&) = delete;

    hid_t get() const { return id_; }
    bool valid() const { return id_ >= 0; }
    // False when closing failed (for a file: what was still to be written).
    bool close() {
        if (id_ < 0) return true;
        const herr_t result = close_(id_);
        id_ = -1;
        return result >= 0;
    }
    void reset() { close(); }

private:
    hid_t id_ = -1;
    herr_t (*close_)(hid_t) = nullptr;
};

// The library prints its error stack on standard error unless told not to;
// the reason is taken from the stack instead (see reasonOfLastFailure).
void silenceLibraryMessages() {
    static const bool silenced = H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr) >= 0;
    (void)silenced;
}

struct StackWalk {
    std::string innermost;
    int systemError = 0;
};

herr_t visitError(unsigned n, const H5E_error2_t* error, void* data) {
    auto* walk = static_cast<StackWalk*>(data);
    const char* description = error->desc != nullptr ? error->desc : "";
    if (n == 0) walk->innermost = description;
    // The file driver's messages carry the system's error: "..., errno = 28, error message = '...'".
    if (walk->systemError == 0) {
        if (const char* at = std::strstr(description, "errno = ")) walk->systemError = std::atoi(at + 8);
    }
    return 0;
}

// Why the library call that just failed failed, in the system's words when
// the system refused it.
std::string reasonOfLastFailure() {
    StackWalk walk;
    H5Ewalk2(H5E_DEFAULT, H5E_WALK_UPWARD, visitError, &walk);
    H5Eclear2(H5E_DEFAULT);
    if (walk.systemError != 0) return std::strerror(walk.systemError);
    return walk.innermost.empty() ? std::string("the HDF5 library failed") : walk.innermost;
}

// A text attribute as a UTF-8 string of any length (h5py gives it as str).
bool writeText(hid_t object, const char* name, const std::string& value) {
    Id type(H5Tcopy(H5T_C_S1), H5Tclose);
    Id scalar(H5Screate(H5S_SCALAR), H5Sclose);
    if (!type.valid() || !scalar.valid() || H5Tset_size(type.get(), H5T_VARIABLE) < 0 ||
        H5Tset_cset(type.get(), H5T_CSET_UTF8) < 0)
        return false;
    Id attribute(H5Acreate2(object, name, type.get(), scalar.get(), H5P_DEFAULT, H5P_DEFAULT), H5Aclose);
    const std::string valid = markup_text::validUtf8(value);
    const char* text = valid.c_str();
    return attribute.valid() && H5Awrite(attribute.get(), type.get(), &text) >= 0;
}

bool writeNumber(hid_t object, const char* name, std::int64_t value) {
    Id scalar(H5Screate(H5S_SCALAR), H5Sclose);
    Id attribute(H5Acreate2(object, name, H5T_STD_I64LE, scalar.get(), H5P_DEFAULT, H5P_DEFAULT), H5Aclose);
    return attribute.valid() && H5Awrite(attribute.get(), H5T_NATIVE_INT64, &value) >= 0;
}

// Moves the finished file to its name, never over another file.
int renameWithoutReplacing(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL) return errno;
    // A file system without the flag: a second link fails the same way on a taken name.
    if (::link(from.c_str(), to.c_str()) != 0) return errno;
    ::unlink(from.c_str());
    return 0;
}

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return "the working folder";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

mode_t currentUmask() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

// The path with "-N" before its ".h5".
std::string withSuffix(const std::string& path, int attempt) {
    if (attempt <= 1) return path;
    const std::size_t dot =
        path.size() >= 3 && path.compare(path.size() - 3, 3, ".h5") == 0 ? path.size() - 3 : path.size();
    return path.substr(0, dot) + "-" + std::to_string(attempt) + path.substr(dot);
}

// A folder that cannot be looked into takes no name either: the writer then
// says what is wrong with it.
bool taken(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

}  // namespace

std::string fileName(const std::tm& local, int attempt) {
    char stamp[32];
    const std::size_t n = std::strftime(stamp, sizeof stamp, "RUN_%Y%m%d-%H%M%S.h5", &local);
    return withSuffix(std::string(stamp, n), attempt);
}

std::string freeName(const std::string& folder, std::time_t when) {
    std::tm local{};
    localtime_r(&when, &local);
    for (int attempt = 1;; ++attempt) {
        const std::string name = fileName(local, attempt);
        if (!taken(folder + name)) return name;
    }
}

ChunkHooks chunkHooks;

// What the library holds open while the recording grows.
struct Writer::Hdf5 {
    Id file;
    Id samples, counters, times;
    std::unique_ptr<text_files::TemporaryRegistration> registration;
};

Writer::Writer(std::string path) : path_(std::move(path)), hdf5_(new Hdf5) {
    for (Chunk& chunk : chunks_) {
        chunk.samples.reset(new std::uint16_t[eventsPerChunk * samplesPerEvent]);
        chunk.counters.reset(new std::uint32_t[eventsPerChunk]);
        chunk.times.reset(new std::int64_t[eventsPerChunk]);
    }
    silenceLibraryMessages();
    temporary_ = path_ + ".XXXXXX";
    fd_ = ::mkostemp(temporary_.data(), O_CLOEXEC);
    if (fd_ < 0) {
        failure_ = "Cannot record in " + folderOf(path_) + ": " + std::strerror(errno);
        temporary_.clear();
        return;
    }
    hdf5_->registration = std::make_unique<text_files::TemporaryRegistration>(temporary_);
    // mkstemp makes it 0600; the recording gets the mode a plain create would.
    if (::fchmod(fd_, 0666 & ~currentUmask()) != 0) {
        fail(std::strerror(errno));
        return;
    }

    // The file format of HDF5 1.10, which any reader built on 1.10 or later
    // opens: its index of a growing dataset's chunks keeps the library's
    // memory the same however long the recording (1.8's B-tree grew by about
    // 4 kB every thousand events).
    Id access(H5Pcreate(H5P_FILE_ACCESS), H5Pclose);
    // No lock either: no other program knows the temporary's name, and a
    // folder on a file system without locks (NFS) would refuse the file.
    if (!access.valid() || H5Pset_libver_bounds(access.get(), H5F_LIBVER_V110, H5F_LIBVER_V110) < 0 ||
        H5Pset_file_locking(access.get(), false, true) < 0) {
        fail(reasonOfLastFailure());
        return;
    }
    hdf5_->file = Id(H5Fcreate(temporary_.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, access.get()), H5Fclose);
    if (!hdf5_->file.valid()) {
        fail(reasonOfLastFailure());
        return;
    }

    const auto makeDataset = [&](const char* name, hid_t type, std::vector<hsize_t> shape, const char* units) {
        std::vector<hsize_t> start = shape, most = shape, chunk = shape;
        start[0] = 0;
        most[0] = H5S_UNLIMITED;
        chunk[0] = eventsPerChunk;
        const int rank = static_cast<int>(shape.size());
        Id space(H5Screate_simple(rank, start.data(), most.data()), H5Sclose);
        Id properties(H5Pcreate(H5P_DATASET_CREATE), H5Pclose);
        if (!space.valid() || !properties.valid() || H5Pset_chunk(properties.get(), rank, chunk.data()) < 0 ||
            H5Pset_fill_time(properties.get(), H5D_FILL_TIME_NEVER) < 0)
            return Id();
        Id dataset(H5Dcreate2(hdf5_->file.get(), name, type, space.get(), H5P_DEFAULT, properties.get(), H5P_DEFAULT),
                   H5Dclose);
        if (!dataset.valid() || !writeText(dataset.get(), "units", units)) return Id();
        return dataset;
    };
    hdf5_->samples = makeDataset("samples", H5T_STD_U16LE, {0, tables::channels, tables::cells}, "ADC counts");
    if (!hdf5_->samples.valid()) {
        fail(reasonOfLastFailure());
        return;
    }
    hdf5_->counters = makeDataset("event_counter", H5T_STD_U32LE, {0}, "events");
    if (!hdf5_->counters.valid()) {
        fail(reasonOfLastFailure());
        return;
    }
    hdf5_->times = makeDataset("time_ns", H5T_STD_I64LE, {0}, "ns since 1970-01-01T00:00:00Z");
    if (!hdf5_->times.valid()) {
        fail(reasonOfLastFailure());
        return;
    }
    std::string failure;
    reserveSpace(failure);
    if (!failure.empty()) fail(failure);
}

Writer::~Writer() {
    if (!finished_) removeTemporary();
}

void Writer::fail(const std::string& reason) {
    if (failure_.empty()) failure_ = "Cannot write " + path_ + ": " + reason;
}

void Writer::removeTemporary() {
    stopThread();
    hdf5_->samples.reset();
    hdf5_->counters.reset();
    hdf5_->times.reset();
    hdf5_->file.reset();
    H5Eclear2(H5E_DEFAULT);
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    temporary_.clear();
    hdf5_->registration.reset();
}

bool Writer::add(const std::uint16_t* samples, std::uint32_t counter, std::int64_t timeNs) {
    if (!ok()) return false;
    Chunk& chunk = chunks_[filling_];
    std::memcpy(chunk.samples.get() + chunk.events * samplesPerEvent, samples, samplesPerEvent * sizeof(std::uint16_t));
    chunk.counters[chunk.events] = counter;
    chunk.times[chunk.events] = timeNs;
    ++chunk.events;
    if (threadFailed_.load(std::memory_order_relaxed)) {
        takeThreadFailure();
        return false;
    }
    if (chunk.events == eventsPerChunk) return handOver();
    return true;
}

// The full chunk goes to the thread, once it has written the one before,
// and the other chunk takes the next events.
bool Writer::handOver() {
    Chunk& full = chunks_[filling_];
    if (!thread_.joinable() && !startThread()) {
        // No thread to be had: the chunk is written here and now.
        std::string failure;
        writeChunk(full, true, failure);
        handedOver_ = inFile_;
        if (failure.empty()) return true;
        fail(failure);
        return false;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return !pending_; });
    if (threadFailed_.load(std::memory_order_relaxed)) {
        lock.unlock();
        takeThreadFailure();
        return false;
    }
    handedOver_ += static_cast<std::int64_t>(full.events);
    filling_ = 1 - filling_;
    chunks_[filling_].events = 0;
    pending_ = true;
    lock.unlock();
    changed_.notify_all();
    return true;
}

bool Writer::startThread() {
    // Signals are the event loop's to take: the thread's writes are never
    // interrupted by them.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    try {
        thread_ = std::thread([this] { writeChunks(); });
    } catch (const std::system_error&) {
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return thread_.joinable();
}

// The thread: each chunk handed over, to the file, until told to stop (a
// chunk handed over before is written first) or a chunk fails.
void Writer::writeChunks() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return pending_ || stopping_; });
        if (!pending_) return;
        Chunk& chunk = chunks_[1 - filling_];
        lock.unlock();
        const std::int64_t first = inFile_;
        if (chunkHooks.before != nullptr) chunkHooks.before(first);
        std::string failure;
        const bool written = writeChunk(chunk, true, failure);
        lock.lock();
        pending_ = false;
        if (!failure.empty()) {
            threadFailure_ = failure;
            chunkLost_ = !written;
            threadFailed_.store(true, std::memory_order_relaxed);
        }
        lock.unlock();
        changed_.notify_all();
        if (chunkHooks.after != nullptr) chunkHooks.after(first);
        if (!failure.empty()) return;
        lock.lock();
    }
}

// Waits for the chunk on its way to the file, then ends the thread.
void Writer::stopThread() {
    if (!thread_.joinable()) return;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

// The thread's failure becomes the recording's. The events filled after a
// chunk that was lost cannot follow it in the file; after a chunk that went
// in whole (the reservation failed) they still go in, into the room kept
// for them.
void Writer::takeThreadFailure() {
    stopThread();
    if (!threadFailed_.load(std::memory_order_relaxed)) return;
    fail(threadFailure_);
    if (chunkLost_) chunks_[filling_].events = 0;
    handedOver_ = inFile_;
}

// The chunk's events as one chunk of each dataset, a last one padded. True
// when they are in the file; `failure` says why not, or why the room for
// what follows could not be reserved.
bool Writer::writeChunk(Chunk& chunk, bool reserveNext, std::string& failure) {
    if (chunk.events == 0) return true;
    const auto count = static_cast<hsize_t>(chunk.events);
    if (chunk.events < eventsPerChunk) {
        const std::size_t rest = eventsPerChunk - chunk.events;
        std::memset(chunk.samples.get() + chunk.events * samplesPerEvent, 0,
                    rest * samplesPerEvent * sizeof(std::uint16_t));
        std::memset(chunk.counters.get() + chunk.events, 0, rest * sizeof(std::uint32_t));
        std::memset(chunk.times.get() + chunk.events, 0, rest * sizeof(std::int64_t));
    }
    chunk.events = 0;
    const auto first = static_cast<hsize_t>(inFile_);
    const hsize_t sampleExtent[] = {first + count, tables::channels, tables::cells};
    const hsize_t sampleOffset[] = {first, 0, 0};
    const hsize_t rowExtent[] = {first + count};
    const hsize_t rowOffset[] = {first};
    const bool written =
        H5Dset_extent(hdf5_->samples.get(), sampleExtent) >= 0 &&
        H5Dset_extent(hdf5_->counters.get(), rowExtent) >= 0 && H5Dset_extent(hdf5_->times.get(), rowExtent) >= 0 &&
        H5Dwrite_chunk(hdf5_->samples.get(), H5P_DEFAULT, 0, sampleOffset, sampleChunkBytes, chunk.samples.get()) >=
            0 &&
        H5Dwrite_chunk(hdf5_->counters.get(), H5P_DEFAULT, 0, rowOffset, counterChunkBytes, chunk.counters.get()) >=
            0 &&
        H5Dwrite_chunk(hdf5_->times.get(), H5P_DEFAULT, 0, rowOffset, timeChunkBytes, chunk.times.get()) >= 0;
    if (!written) {
        failure = reasonOfLastFailure();
        // Back to the events that are whole in the file.
        const hsize_t keptSamples[] = {first, tables::channels, tables::cells};
        // A file whose shape cannot be set back would not hold what it says.
        shapeBroken_ = H5Dset_extent(hdf5_->samples.get(), keptSamples) < 0 ||
                       H5Dset_extent(hdf5_->counters.get(), rowOffset) < 0 ||
                       H5Dset_extent(hdf5_->times.get(), rowOffset) < 0;
        H5Eclear2(H5E_DEFAULT);
        return false;
    }
    inFile_ += static_cast<std::int64_t>(count);
    if (!reserveNext) return true;
    // The disk starts on the chunk now, so that the close's sync has little
    // left to wait for and the writes never pile up in memory.
    if (fd_ >= 0) ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
    reserveSpace(failure);
    return true;
}

// Keeps the next two chunks and the closing's room allocated beyond what the
// file holds. When the disk cannot give that any more the recording ends,
// while what was reserved before still takes the chunk filling and the
// close.
void Writer::reserveSpace(std::string& failure) {
    if (!reserving_ || fd_ < 0) return;
    hsize_t size = 0;
    if (H5Fget_filesize(hdf5_->file.get(), &size) < 0) {
        H5Eclear2(H5E_DEFAULT);
        return;
    }
    const std::int64_t wanted = static_cast<std::int64_t>(size) + reserveAhead;
    if (wanted <= reservedEnd_) return;
    struct stat status {};
    if (::fstat(fd_, &status) != 0) return;
    const off_t from = status.st_size;
    if (::fallocate(fd_, FALLOC_FL_KEEP_SIZE, from, wanted - from) == 0) {
        reservedEnd_ = wanted;
        return;
    }
    // A file system that cannot reserve: the recording goes on without.
    if (errno == EOPNOTSUPP || errno == ENOSYS) {
        reserving_ = false;
        return;
    }
    failure = std::strerror(errno);
}

bool Writer::finish(const Description& description, const Tables& tables) {
    if (finished_) return ok();
    finished_ = true;
    takeThreadFailure();
    // The last chunk, partly filled, into the room reserved for it.
    if (hdf5_->file.valid() && !shapeBroken_ && !chunkLost_) {
        std::string failure;
        writeChunk(chunks_[filling_], false, failure);
        if (!failure.empty()) fail(failure);
    }
    chunks_[filling_].events = 0;
    handedOver_ = inFile_;
    const bool wholeSoFar = ok();
    // A recording that failed before it held any event leaves no file.
    if (!hdf5_->file.valid() || shapeBroken_ || (!wholeSoFar && inFile_ == 0)) {
        removeTemporary();
        return false;
    }

    // Tables and attributes still go in after a failure: the reserved room is for them.
    const hid_t file = hdf5_->file.get();
    bool written = true;
    const auto table = [&](const char* name, hid_t fileType, hid_t memoryType, const void* data, const char* units) {
        const hsize_t shape[] = {tables::channels, tables::cells};
        Id space(H5Screate_simple(2, shape, nullptr), H5Sclose);
        Id dataset(H5Dcreate2(file, name, fileType, space.get(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT), H5Dclose);
        const bool done = dataset.valid() &&
                          H5Dwrite(dataset.get(), memoryType, H5S_ALL, H5S_ALL, H5P_DEFAULT, data) >= 0 &&
                          writeText(dataset.get(), "units", units);
        if (!done) fail(reasonOfLastFailure());
        written = written && done;
    };
    if (tables.pedestals != nullptr)
        table("pedestals", H5T_STD_I32LE, H5T_NATIVE_INT32, tables.pedestals, "ADC counts");
    if (tables.gains != nullptr)
        table("gains", H5T_IEEE_F64LE, H5T_NATIVE_DOUBLE, tables.gains, "ADC counts per DAC code");
    if (tables.cellWidthsPs != nullptr)
        table("cell_widths_ps", H5T_IEEE_F64LE, H5T_NATIVE_DOUBLE, tables.cellWidthsPs, "ps");

    const auto check = [&](bool done) {
        if (!done) fail(reasonOfLastFailure());
        written = written && done;
    };
    const struct {
        const char* name;
        const std::string& value;
    } texts[] = {
        {"board_name", description.boardName}, {"board_serial", description.boardSerial},
        {"station", description.station},      {"operator", description.operatorName},
        {"program", description.program},      {"version", description.version},
        {"emulated", description.emulated},    {"start_time", description.startTime},
        {"end_time", description.endTime},
    };
    for (const auto& t : texts) check(writeText(file, t.name, t.value));
    const struct {
        const char* name;
        std::int64_t value;
    } numbers[] = {
        {"events", inFile_},
        {"failed_readouts", description.failedReadouts},
        {"pedestal_dac_code", description.pedestalDacCode},
        {"settings_word", description.settingsWord},
    };
    for (const auto& n : numbers) check(writeNumber(file, n.name, n.value));

    hdf5_->samples.reset();
    hdf5_->counters.reset();
    hdf5_->times.reset();
    if (!hdf5_->file.close()) {
        fail(reasonOfLastFailure());
        written = false;
    }
    // A recording that could not be closed whole is not kept at all.
    if (!written) {
        removeTemporary();
        return false;
    }
    // The reserved room goes back to the disk; the data to it before the name.
    struct stat status {};
    if (::fstat(fd_, &status) == 0 && reservedEnd_ > status.st_size)
        ::fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, status.st_size, reservedEnd_ - status.st_size);
    if (::fsync(fd_) != 0) {
        fail(std::strerror(errno));
        removeTemporary();
        return false;
    }
    ::close(fd_);
    fd_ = -1;
    // Never over another file: a name taken meanwhile gives the next one.
    const std::string chosen = path_;
    for (int attempt = 1;; ++attempt) {
        const std::string target = withSuffix(chosen, attempt);
        const int error = renameWithoutReplacing(temporary_, target);
        if (error == 0) {
            path_ = target;
            break;
        }
        if (error != EEXIST) {
            fail(std::strerror(error));
            removeTemporary();
            return false;
        }
    }
    temporary_.clear();
    hdf5_->registration.reset();
    kept_ = true;
    return wholeSoFar;
}

}  // namespace recording
