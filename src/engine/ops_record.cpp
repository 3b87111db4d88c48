// Recording: the keyword record takes events as run does and keeps every one
// that brought data in one HDF5 file in the working folder.
#include <chrono>
#include <ctime>
#include <limits>

#include "engine/engine.h"
#include "logic/formats/time_text.h"
#include "recording/recording_file.h"

#ifndef USB_TESTER_VERSION
#define USB_TESTER_VERSION "unknown"
#endif

namespace {

// Wall clock time since the epoch, so differences between events can jump if the system time is
// adjusted.
std::int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Packet words 0 (low) and 1 (high).
std::uint32_t eventCounter(const event_packet::Packet& packet) {
    // Widened before the shift so the high word's top bit cannot land in a sign bit. Low word 2
    // and high word 1 give 65536 + 2 = 65538.
    return static_cast<std::uint32_t>(packet[0]) | static_cast<std::uint32_t>(packet[1]) << 16;
}

// The name alone, as the closing line gives it.
std::string baseName(const std::string& path) {
    // For "/data/run.h5" the last slash is at 5, so the name starts at 6: "run.h5". A path without
    // a slash is returned whole.
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

void Engine::recordEntry(const keywords::Values& arguments) { RECORD(arguments.has(0) ? arguments.count(0) : 0); }

void Engine::RECORD(long events) {
    const std::string& folder = session_.workingFolder;
    // One clock reading serves both the file name and the start time, so the two agree.
    const std::time_t started = session_.clock();
    recording::Writer writer(folder + recording::freeName(folder, started));
    if (!writer.ok()) return failWith(writer.failure() + "\n");
    recording::Description description;
    const board_report::Identity identity = boardIdentity();
    description.boardName = identity.name;
    description.boardSerial = identity.serial;
    description.emulated = identity.emulated;
    description.station = session_.station;
    description.operatorName = session_.operatorName;
    description.program = session_.program;
    description.version = USB_TESTER_VERSION;
    description.startTime = time_text::localTime(started);
    append("Recording to " + writer.path() + "\n");

    // writer.add gets a bare pointer past the header words; this proves at compile time that an
    // event's samples end inside the packet.
    static_assert(event_packet::firstSampleWord + recording::samplesPerEvent <= event_packet::packetWords);
    // The writer's result goes back to takeEvents for each event. The time is taken when the event
    // is handed over, not at the trigger.
    takeEvents(events, "Record", [&] {
        return writer.add(state_.packet.data() + event_packet::firstSampleWord, eventCounter(state_.packet), nowNs());
    });

    // From here on the values describe the end of the run, so they can be filled in only after
    // takeEvents returns.
    description.endTime = time_text::localTime(session_.clock());
    description.failedReadouts = state_.run.failed;
    description.pedestalDacCode = state_.pedestalDacCodeSent;
    description.settingsWord = state_.settingsWordSent;
    recording::Tables tables;
    if (state_.pedestalsKnown) tables.pedestals = &state_.pedestals;
    // Declared outside the if because tables keeps a pointer to it until writer.finish; the same
    // holds for widths.
    recording::CellValues gains{};
    if (state_.scanQa) {
        for (int c = 0; c < tables::channels; ++c)
            for (int i = 0; i < tables::cells; ++i) {
                const board_qa::CellFit& fit = state_.scanQa->fits[c][i];
                // NaN marks a cell without a fit, so its gain cannot be taken for a measured one.
                gains[c][i] = fit.fitted ? fit.gain : std::numeric_limits<double>::quiet_NaN();
            }
        tables.gains = &gains;
    }
    recording::CellValues widths{};
    if (state_.timing) {
        for (int c = 0; c < tables::channels; ++c) {
            // A channel without a sine result gets NaN in all its cells, while the other channels
            // keep their widths.
            const timing_calibration::ChannelTiming& channel = state_.timing->channels[c];
            for (int i = 0; i < tables::cells; ++i)
                widths[c][i] = channel.sine ? channel.widths[i] : std::numeric_limits<double>::quiet_NaN();
        }
        tables.cellWidthsPs = &widths;
    }
    const bool whole = writer.finish(description, tables);
    // An incomplete recording may still leave a usable file, so kept() decides whether the message
    // gives the events saved or says that nothing remains.
    if (!whole)
        failWith(writer.failure() +
                 (writer.kept() ? "; the recording ends, keeping its " + std::to_string(writer.events()) + " events\n"
                                : std::string("; no recording kept\n")));
    append("Record: " + live_run::closingFigures(state_.run) + ", " +
           (writer.kept() ? baseName(writer.path()) : std::string("no file")) + "\n");
}
