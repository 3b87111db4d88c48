// Engine tests against a board model: the libusb stand-in answers every
// readout with the model's next event at the DAC code the engine last sent,
// so whole pedestal runs and scans run in-process and their results can be
// compared with what the model says of every cell.
#pragma once
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "model/board_model.h"
#include "shipped_models.h"
#include "stand_in_fixture.h"

namespace engine_test {

// Comma-separated numbers of a line, as the scan files hold them.
inline std::vector<double> numbersOf(const std::string& line) {
    std::vector<double> values;
    const char* p = line.c_str();
    while (*p != '\0') {
        char* end = nullptr;
        values.push_back(std::strtod(p, &end));
        if (end == p) return {};  // not a number: the caller sees a short line
        p = end;
        if (*p == ',') ++p;
    }
    return values;
}

// The model's board gives this serial number: its runs are stored under it.
constexpr const char* modelBoardSerial = "DRS-MODEL";

class ModelTest : public StandInTest {
protected:
    void SetUp() override {
        StandInTest::SetUp();
        standin::setSerial(0, modelBoardSerial);
    }
    void TearDown() override {
        standin::answerFromModel(nullptr);
        StandInTest::TearDown();
    }

    // The board behind the bus from now on, made from a shipped model file.
    board_model::Board& useModel(const std::string& name) { return useModelFile(shippedModelPath(name)); }
    // The same from a model file of the test's own.
    board_model::Board& useModelFile(const std::string& path) {
        const text_files::Loaded<board_model::Settings> load = board_model::loadModelFile(path);
        EXPECT_TRUE(load.ok()) << load.error;
        board_ = std::make_unique<board_model::Board>(load.value);
        standin::answerFromModel(board_.get());
        return *board_;
    }
    board_model::Board& board() { return *board_; }

    // Each channel's mean over its cells of the noiseless response at `code`,
    // clipped to the ADC's range, as a scan step's channel averages follow it.
    std::vector<double> meanResponse(unsigned code) const {
        std::vector<double> mean(tables::channels, 0.0);
        for (int c = 0; c < tables::channels; ++c) {
            for (int i = 0; i < tables::cells; ++i)
                mean[c] += std::clamp(board_->level(c, i, code), 0.0, double(tables::largestSample));
            mean[c] /= tables::cells;
        }
        return mean;
    }

private:
    std::unique_ptr<board_model::Board> board_;
};

}  // namespace engine_test
