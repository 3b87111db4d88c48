// Per event of `ped`: GENERATE_PED on a shown window, divided by its events,
// against the least an event must do; then each piece of an event alone.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "harness.h"
#include "logic/analysis/board_qa.h"
#include "logic/analysis/statistics.h"
#include "logic/formats/data_files.h"

namespace bench {

namespace {

// Writes the bytes from the start of the file over what is there: with bytes
// of the file's length, the least that leaves temp.txt holding them.
void writeOver(const char* name, const std::string& bytes) {
    const int fd = ::open(name, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::perror(name);
    ::close(fd);
}

// The line every event shows, appended to the terminal.
void appendProgressLine(MainWND& frame, int e, int events) {
    char line[64];
    std::snprintf(line, sizeof line, "PED_READOUT: %d of %d\n", e + 1, events);
    frame.terminal->AppendText(wxString::FromAscii(line));
}

// The least any pedestal event costs: its progress line, two yields and
// temp.txt's bytes written, without transport, texts or statistics.
void floorEvents(MainWND& frame, const std::string& dump, int events) {
    for (int e = 0; e < events; ++e) {
        appendProgressLine(frame, e, events);
        wxYield();
        writeOver(data_files::tempDumpFile, dump);
        wxYield();
    }
}

}  // namespace

void perEvent(const Options& options) {
    const int events = Engine::pedestalEvents;
    const int reps = options.reps;
    heading("Per event: `ped` on the simulated board (%d events per run, median of %d runs)", events, reps);
    MainWND& frame = *newFrame();

    const Readout readout = simulatedReadout();
    data_files::TempDump tempDump;
    tempDump.write(readout.packet);
    const std::string dump = tempDump.text();

    // One of each first, so that the timed runs start warm.
    frame.Clear_terminal();
    EngineParts(frame.engine()).pedestalRun();
    frame.Clear_terminal();
    floorEvents(frame, dump, events);

    std::vector<double> tester, floor;
    for (int r = 0; r < reps; ++r) {
        frame.Clear_terminal();
        tester.push_back(timeMs([&] { EngineParts(frame.engine()).pedestalRun(); }) / events);
        frame.Clear_terminal();
        floor.push_back(timeMs([&] { floorEvents(frame, dump, events); }) / events);
    }
    const double testerMs = median(tester), floorMs = median(floor);
    const std::string testerLabel = "tester: GENERATE_PED / " + std::to_string(events);
    const std::string floorLabel =
        "floor: progress line + 2 yields + temp.txt's " + std::to_string(dump.size()) + " bytes written";
    say("  %-64s %8.4f ms/event\n", testerLabel.c_str(), testerMs);
    say("  %-64s %8.4f ms/event\n", floorLabel.c_str(), floorMs);
    judge("per event, tester / floor", testerMs / floorMs, 1.25);

    // Each piece of an event alone, to show where the difference goes.
    std::vector<double> progress, trigger, read, texts, temp, unpack, collect, medians, together;
    event_packet::ReadoutText readoutText;
    tables::ChannelTable samples{};
    for (int r = 0; r < reps; ++r) {
        frame.Clear_terminal();
        progress.push_back(perEventMs(events, [&](int e) {
            appendProgressLine(frame, e, events);
            wxYield();
        }));
        frame.Clear_terminal();
        {
            statistics::PedestalRun run(events);
            together.push_back(perEventMs(events, [&](int e) {
                appendProgressLine(frame, e, events);
                EngineParts(frame.engine()).softTrigger();
                EngineParts(frame.engine()).readEvent();
                wxYield();
                run.addEvent(e, frame.engine().state().samples);
            }));
        }
        trigger.push_back(perEventMs(events, [&](int) { EngineParts(frame.engine()).softTrigger(); }));
        read.push_back(perEventMs(events, [&](int) { EngineParts(frame.engine()).readEvent(); }));
        texts.push_back(perEventMs(events, [&](int) { readoutText.build(readout.packet, readout.count); }));
        temp.push_back(perEventMs(events, [&](int) { tempDump.write(readout.packet); }));
        unpack.push_back(perEventMs(events, [&](int) { event_packet::unpackSamples(readout.packet, samples); }));
        statistics::PedestalRun run(events);
        collect.push_back(perEventMs(events, [&](int e) { run.addEvent(e, samples); }));
        // What the run does once at its end: the board checks, the three
        // tables written, the checks' lines in the terminal.
        medians.push_back(
            timeMs([&] {
                const qa_limits::Limits limits;
                board_qa::PedestalQa quality = board_qa::measurePedestalRun(run, limits);
                data_files::writePedestalTable(quality.pedestals);
                data_files::roundAsWritten(quality.noise);
                data_files::roundAsWritten(quality.spikeFraction);
                data_files::roundAsWritten(quality.sharedNoise);
                data_files::writeNoiseTable(quality.noise);
                data_files::writeSpikesTable(quality.spikeFraction);
                data_files::writeCoherentNoise(quality.sharedNoise);
                const board_qa::PedestalQa judged = board_qa::classifyPedestals(
                    quality.pedestals, &quality.noise, limits, &quality.spikeFraction, &quality.sharedNoise);
                frame.terminal->AppendText(wxString::FromAscii(board_qa::pedestalSummary(judged).c_str()));
            }) /
            events);
    }
    say("  where an event's time goes (each piece alone, median ms/event):\n");
    const struct {
        const char* label;
        const std::vector<double>& values;
        bool inRead;  // part of Read(false), not added again
    } pieces[] = {
        {"progress line + the event's yield", progress, false},
        {"SOFT_TRIG: one simulated transaction", trigger, false},
        {"Read(false): transaction, texts, temp.txt, samples", read, false},
        {"  of which ReadoutText::build", texts, true},
        {"  of which TempDump::write (temp.txt)", temp, true},
        {"  of which unpackSamples", unpack, true},
        {"PedestalRun::addEvent", collect, false},
        {"end of run: board checks, PED_DATA/NOISE/SPIKES.txt, lines / events", medians, false},
    };
    double sum = 0;
    for (const auto& piece : pieces) {
        const double ms = median(piece.values);
        if (!piece.inRead) sum += ms;
        say("    %-56s %8.4f\n", piece.label, ms);
    }
    say("    %-56s %8.4f   (whole event measured: %.4f)\n", "sum, Read counted once", sum, testerMs);
    say("    %-56s %8.4f\n", "the event's pieces in one loop, without the run's end", median(together));
    // The pieces account for the event: nothing large goes unexplained.
    judge("per event, whole / sum of its pieces", testerMs / sum, 1.1);
    closeFrame(&frame);
}

}  // namespace bench
