// Pedestal DAC scan: how the measured pedestals follow the DAC code.
#include "base.h"
#include "logic/output_file.h"
#include "logic/statistics.h"

namespace {
constexpr unsigned firstCode = 10;
constexpr unsigned codeStep = 20;
constexpr unsigned codeLimit = 3410;  // the last step is 3390
constexpr int steps = (codeLimit - firstCode + codeStep - 1) / codeStep;
}  // namespace

void MainWND::DAC_SCAN() {
    OutputFile scanFile("DAC_SCAN.txt");
    scanPoints.clear();
    scanPoints.reserve(steps);
    plotDataChanged();
    int done = 0;
    for (unsigned code = firstCode; code < codeLimit; code += codeStep) {
        if (stopRequested) break;
        PED_SCAN(code);
        terminal->AppendText(wxString::Format("waiting .....PED =%u \n", code));
        wxMilliSleep(pauses.settleMs);
        wxYield();  // lets an Esc pressed during the pause be seen before the step's readouts
        if (stopRequested || !runPedestals(false)) break;

        plot::ScanPoint point{code, {}};
        std::string line;
        for (int c = 0; c < event_packet::channels; ++c) {
            point.average[c] = statistics::channelAverage(pedestals[c]);
            if (c > 0) line.push_back(',');
            char text[number_format::maxChars];
            line.append(text, number_format::writeFloat(text, point.average[c]));
        }
        scanPoints.push_back(point);
        plotDataChanged();
        line.push_back('\n');
        scanFile.write(line);
        scanFile.flush();
        ++done;
    }
    if (!scanFile.close()) append(scanFile.failureMessage());
    if (done < steps) appendStopped(done, steps, "steps");
}
