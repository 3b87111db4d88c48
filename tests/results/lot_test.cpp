// The lot read from the results database, on SQLite and on PostgreSQL: a lot
// of board reports made from board models, whose every finding is known (one
// outlier that passes, a cell dead on three boards, retests, a revoked run),
// read back and analysed; the selection by date and station.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "database_fixture.h"
#include "logic/analysis/board_qa.h"
#include "logic/analysis/lot.h"
#include "logic/board/event_packet.h"
#include "logic/pages/board_report.h"
#include "model/board_model.h"
#include "results/lot_source.h"
#include "results/report_record.h"
#include "results/results_store.h"

namespace {

using lot::Figure;
using results_test::Database;

// A healthy board but what `faults` says; each seed its own fixed pattern.
struct Model {
    std::string board;
    std::uint64_t seed;
    std::string faults;
};

class ModelLot : public ::testing::TestWithParam<results_test::Backend> {
protected:
    ModelLot() : database_(GetParam()), store_(database_.open()) {}

    // A `ped` run of the board's next 300 events judged and stored as `report`
    // stores it; the board goes on giving fresh events for a retest.
    std::string test(board_model::Board& board, const std::string& name, const std::string& time,
                     const std::string& station) {
        statistics::PedestalRun run(300);
        event_packet::Packet packet;
        tables::ChannelTable samples;
        for (int e = 0; e < 300; ++e) {
            board.makeEvent(packet);
            event_packet::unpackSamples(packet, samples);
            run.addEvent(e, samples);
        }
        // A lab screening with a pedestal run alone: its reports are complete.
        qa_limits::Limits limits;
        limits.scanRequired = 0;
        const board_qa::PedestalQa quality = board_qa::analysePedestalRun(run, limits);
        board_report::Identity identity;
        identity.name = name;
        identity.program = "usb_tester";
        identity.version = "test";
        identity.time = time;
        const board_report::Report report = board_report::judge(identity, limits, false, quality, nullptr);
        results::RunRecord record;
        std::string error;
        EXPECT_TRUE(results::recordFromReport(board_report::jsonText(report), record, error)) << error;
        record.run.runId = results::newRunId();
        record.run.station = station;
        EXPECT_EQ(store_->store(record), results::Store::Outcome::stored);
        return record.run.runId;
    }

    static board_model::Board boardOf(const Model& model) {
        const text_files::Loaded<board_model::Settings> load = board_model::parseModel(model.faults, model.board);
        EXPECT_TRUE(load.ok()) << load.error;
        board_model::Settings settings = load.value;
        settings.seed = model.seed;
        return board_model::Board(settings);
    }

    Database database_;
    std::unique_ptr<results::Store> store_;
};

// Twelve boards over five days at two stations:
//   B07 reads channel 0 with noise 2.4 (limit 3): it passes, but is far from the others;
//   B03, B05 and B10 have cell 1:17 dead (they fail);
//   B02 and B04 are tested twice, B04 a third time with a faulty fixture, that run revoked.
TEST_P(ModelLot, FindingsOfALotMadeFromModels) {
    std::vector<Model> models;
    for (int k = 1; k <= 12; ++k) {
        char name[8];
        std::snprintf(name, sizeof name, "B%02d", k);
        std::string faults;
        if (k == 7) faults = "noise 0 2.4\n";
        if (k == 3 || k == 5 || k == 10) faults = "dead 1 17 0\n";
        models.push_back({name, 100u + static_cast<std::uint64_t>(k), faults});
    }
    std::string revokedRun;
    for (int k = 0; k < 12; ++k) {
        board_model::Board board = boardOf(models[k]);
        const std::string day = "2026-11-0" + std::to_string(2 + k % 5);
        const std::string station = k % 2 ? "bench2" : "bench1";
        test(board, models[k].board, day + "T09:" + std::to_string(10 + k) + ":00+0100", station);
        if (k == 1 || k == 3) test(board, models[k].board, day + "T15:00:00+0100", station);
        if (k == 3) {
            // The fixture's cable on channel 3 came loose: a dead channel, wrongly.
            Model loose = models[k];
            loose.faults = "dead_channel 3\n";
            board_model::Board broken = boardOf(loose);
            revokedRun = test(broken, models[k].board, day + "T16:00:00+0100", station);
        }
    }
    ASSERT_TRUE(store_->revoke(revokedRun, "fixture cable loose"));

    const lot::Lot found = lot::analyse(results::readLot(*store_, {}), lot::Settings{});
    ASSERT_EQ(found.boards.size(), 12u);
    EXPECT_EQ(found.revokedRuns, 1);
    EXPECT_EQ(found.passed, 9);
    EXPECT_EQ(found.failed, 3);

    // The outlier board, and only it, on channel 0's noise.
    EXPECT_EQ(found.outlierBoardCount(), 1);
    ASSERT_FALSE(found.outliers.empty());
    for (const lot::OutlierBoard& outlier : found.outliers) {
        EXPECT_EQ(outlier.board, "B07");
        EXPECT_EQ(outlier.channel, 0);
        EXPECT_GT(outlier.distance, 5);
    }
    EXPECT_EQ(found.outliers[0].figure, Figure::NoiseMedian);
    EXPECT_NEAR(found.outliers[0].value, 2.4, 0.1);
    EXPECT_NEAR(found.outliers[0].median, 1.5, 0.05);
    const auto b07 = std::find_if(found.boards.begin(), found.boards.end(),
                                  [](const lot::BoardEntry& b) { return b.board == "B07"; });
    ASSERT_NE(b07, found.boards.end());
    EXPECT_TRUE(b07->passed);
    EXPECT_EQ(b07->outlierFigures.front(), Figure::NoiseMedian);

    // The cell dead on three boards.
    ASSERT_EQ(found.recurringCells.size(), 1u);
    EXPECT_EQ(found.recurringCells[0].channel, 1);
    EXPECT_EQ(found.recurringCells[0].cell, 17);
    EXPECT_EQ(found.recurringCells[0].kind, "dead");
    EXPECT_EQ(found.recurringCells[0].boards, 3);
    EXPECT_EQ(found.cellBoards[1][17], 3);

    // The retested boards with their attempts; B04's revoked third one left out.
    ASSERT_EQ(found.retests.size(), 2u);
    EXPECT_EQ(found.retests[0].board, "B02");
    EXPECT_EQ(found.retests[1].board, "B04");
    for (const lot::Retest& retest : found.retests) {
        ASSERT_EQ(retest.runs.size(), 2u);
        EXPECT_EQ(found.runs[retest.runs[0]].attempt, 1);
        EXPECT_EQ(found.runs[retest.runs[1]].attempt, 2);
        EXPECT_FALSE(retest.verdictChanged);
    }
    EXPECT_EQ(found.verdictChanges, 0);
    const auto b04 = std::find_if(found.boards.begin(), found.boards.end(),
                                  [](const lot::BoardEntry& b) { return b.board == "B04"; });
    ASSERT_NE(b04, found.boards.end());
    EXPECT_EQ(found.counted(*b04).attempt, 2);
    EXPECT_TRUE(b04->passed);
    EXPECT_EQ(found.channelBoards[3], 0);  // the revoked dead channel is nowhere

    EXPECT_EQ(found.stations.size(), 2u);
    EXPECT_EQ(found.days.size(), 5u);
}

TEST_P(ModelLot, SelectionBySinceUntilAndStation) {
    // One board a day from 2026-11-01 to 2026-11-06, bench1 on odd days;
    // late in the evening at -05:00, so the local day is the one that counts.
    for (int day = 1; day <= 6; ++day) {
        board_model::Board board = boardOf({"D" + std::to_string(day), static_cast<std::uint64_t>(day), ""});
        test(board, "D" + std::to_string(day), "2026-11-0" + std::to_string(day) + "T23:30:00-0500",
             day % 2 ? "bench1" : "bench2");
    }
    struct Case {
        results::LotSelection selection;
        std::vector<std::string> boards;
    };
    const Case cases[] = {
        {{}, {"D1", "D2", "D3", "D4", "D5", "D6"}},
        {{"2026-11-03", "", ""}, {"D3", "D4", "D5", "D6"}},
        {{"", "2026-11-02", ""}, {"D1", "D2"}},
        {{"2026-11-02", "2026-11-04", ""}, {"D2", "D3", "D4"}},
        {{"2026-11-04", "2026-11-04", ""}, {"D4"}},
        {{"", "", "bench1"}, {"D1", "D3", "D5"}},
        {{"2026-11-02", "", "bench2"}, {"D2", "D4", "D6"}},
        {{"2026-11-07", "", ""}, {}},
        {{"", "", "bench1' OR '1'='1"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selection.since + ".." + c.selection.until + " at " + c.selection.station);
        const lot::Lot found = lot::analyse(results::readLot(*store_, c.selection), lot::Settings{});
        std::vector<std::string> boards;
        for (const lot::BoardEntry& board : found.boards) boards.push_back(board.board);
        EXPECT_EQ(boards, c.boards);
    }
}

TEST_P(ModelLot, StoredFiguresReadBackWhole) {
    board_model::Board board = boardOf({"F1", 5, "dead 2 40 0\nstuck_bit 3 2 1\n"});
    const std::string id = test(board, "F1", "2026-11-02T10:00:00+0100", "bench1");
    const std::vector<lot::Run> runs = results::readLot(*store_, {});
    ASSERT_EQ(runs.size(), 1u);
    const lot::Run& run = runs[0];
    EXPECT_EQ(run.runId, id);
    EXPECT_EQ(run.board, "F1");
    EXPECT_EQ(run.attempt, 1);
    EXPECT_EQ(run.station, "bench1");
    EXPECT_EQ(run.time, "2026-11-02T10:00:00+0100");
    EXPECT_FALSE(run.passed);
    const std::vector<results::ChannelResult> channels = store_->channelResults(id);
    ASSERT_EQ(channels.size(), 4u);
    for (int c = 0; c < 4; ++c) {
        SCOPED_TRACE(c);
        EXPECT_EQ(run.channels[c][static_cast<int>(Figure::PedestalMedian)], *channels[c].pedestalMedian);
        EXPECT_EQ(run.channels[c][static_cast<int>(Figure::NoiseMedian)], *channels[c].noiseMedian);
        EXPECT_EQ(run.channels[c][static_cast<int>(Figure::NoiseMax)], *channels[c].noiseMax);
        EXPECT_EQ(run.channels[c][static_cast<int>(Figure::DeadCells)], channels[c].deadCells);
        EXPECT_TRUE(std::isnan(run.channels[c][static_cast<int>(Figure::GainMedian)]));  // no scan
    }
    EXPECT_EQ(run.channels[2][static_cast<int>(Figure::DeadCells)], 1);
    const auto has = [&](int channel, int cell, const char* kind) {
        return std::any_of(run.defects.begin(), run.defects.end(), [&](const lot::DefectRecord& d) {
            return d.channel == channel && d.cell == cell && d.kind == kind;
        });
    };
    EXPECT_TRUE(has(2, 40, "dead"));
    EXPECT_TRUE(has(3, lot::wholeChannel, "stuck_bit"));
}

INSTANTIATE_TEST_SUITE_P(Backends, ModelLot,
                         ::testing::Values(results_test::Backend::sqlite, results_test::Backend::postgres),
                         [](const auto& info) { return std::string(results_test::backendName(info.param)); });

}  // namespace
