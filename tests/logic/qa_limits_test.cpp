// The limits of the board checks: defaults, QA_LIMITS.txt and the table in docs/board-checks.md.
#include "logic/formats/qa_limits.h"

#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scratch_dir.h"
#include "test_text.h"

namespace {

using qa_limits::Limits;
using test_text::readFile;
using test_text::writeText;

// Reads each entry's default out of a plain Limits through its member pointer, so the table and
// the struct's own initial values are held to each other. The names and the fields must both be
// unique.
TEST(QaLimits, DefaultsComeFromTheTableAndEachNameIsOneField) {
    const Limits limits;
    std::set<std::string> names;
    // Pointers to members compare for equality but have no order, so the fields go in a vector
    // searched with std::find and not in a set like the names.
    std::vector<double Limits::*> fields;
    for (const qa_limits::LimitInfo& info : qa_limits::limitTable()) {
        EXPECT_EQ(limits.*info.field, info.defaultValue) << info.name;
        EXPECT_TRUE(names.insert(info.name).second) << info.name << " twice";
        EXPECT_EQ(std::find(fields.begin(), fields.end(), info.field), fields.end()) << info.name << " shares a field";
        fields.push_back(info.field);
        // Both ends of the range are allowed: max_dead_cells has the default 0, which is also its
        // lowest value.
        EXPECT_GE(info.defaultValue, info.lowest) << info.name;
        EXPECT_LE(info.defaultValue, info.highest) << info.name;
    }
    // Every member of Limits is in the table.
    EXPECT_EQ(fields.size() * sizeof(double), sizeof(Limits));
    // The loop above only compares the table with the struct, so a default changed in both would
    // pass it. These literals pin the figures themselves.
    EXPECT_EQ(limits.noisyFactor, 2);
    EXPECT_EQ(limits.maxDeadCells, 0);
    EXPECT_EQ(limits.noiseMedianMin, 0.3);
    EXPECT_EQ(limits.noiseMedianMax, 3);
    EXPECT_EQ(limits.gainSpreadMax, 0.05);
    EXPECT_EQ(limits.inlMax, 8);
}

TEST(QaLimits, FileSetsTheLimitsItNamesAndKeepsTheRest) {
    // Each line takes another form the parser must accept: a comment, a blank line, leading
    // spaces, a tab as separator, a trailing comment, a CRLF ending, an exponent (1e1 is 10), a
    // plus sign and a last line without a newline.
    const text_files::Loaded<qa_limits::Limits> load = qa_limits::parseLimits(
        "# bench 3 limits\n"
        "\n"
        "noisy_factor 3.5\n"
        "  spike_fraction_max\t0.02   # two per cent\n"
        "max_dead_cells 2\r\n"
        "inl_max 1e1\n"
        "noise_median_min +0.5");
    ASSERT_TRUE(load.ok()) << load.error;
    const Limits defaults;
    EXPECT_EQ(load.value.noisyFactor, 3.5);
    EXPECT_EQ(load.value.spikeFractionMax, 0.02);
    EXPECT_EQ(load.value.maxDeadCells, 2);
    EXPECT_EQ(load.value.inlMax, 10);
    EXPECT_EQ(load.value.noiseMedianMin, 0.5);
    // Limits the text doesn't name are compared with a fresh Limits, so these checks hold when a
    // default is changed.
    EXPECT_EQ(load.value.deadNoiseMax, defaults.deadNoiseMax);
    EXPECT_EQ(load.value.gainOutlierFactor, defaults.gainOutlierFactor);
}

TEST(QaLimits, BadLinesAreRefusedWithFileLineAndReasonAndNothingApplies) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"noisy_factor 3\nnoisy_factr 3\n", "QA_LIMITS.txt:2: unknown limit \"noisy_factr\""},
        {"# c\nnoisy_factor 3\n\nnoisy_factor 4\n", "QA_LIMITS.txt:4: noisy_factor given again (first on line 2)"},
        {"noisy_factor\n", "QA_LIMITS.txt:1: noisy_factor has no value"},
        {"noisy_factor 3 4\n", "QA_LIMITS.txt:1: more than a name and a value: \"4\""},
        {"noisy_factor three\n", "QA_LIMITS.txt:1: noisy_factor: \"three\" is not a number"},
        {"noisy_factor 3,5\n", "QA_LIMITS.txt:1: noisy_factor: \"3,5\" is not a number"},
        {"noisy_factor inf\n", "QA_LIMITS.txt:1: noisy_factor: \"inf\" is not a number"},
        {"noisy_factor nan\n", "QA_LIMITS.txt:1: noisy_factor: \"nan\" is not a number"},
        {"noisy_factor 0x3\n", "QA_LIMITS.txt:1: noisy_factor: \"0x3\" is not a number"},
        {"noisy_factor 1e\n", "QA_LIMITS.txt:1: noisy_factor: \"1e\" is not a number"},
        {"noisy_factor 0.5\n", "QA_LIMITS.txt:1: noisy_factor: 0.5 outside 1..1000"},
        {"spike_fraction_max -0.1\n", "QA_LIMITS.txt:1: spike_fraction_max: -0.1 outside 0..1"},
        {"max_dead_cells 1.5\n", "QA_LIMITS.txt:1: max_dead_cells: 1.5 is not a whole number"},
        {"max_dead_cells 257\n", "QA_LIMITS.txt:1: max_dead_cells: 257 outside 0..256"},
        {"noise_median_max 0.2\n", "QA_LIMITS.txt:1: noise_median_min 0.3 is above noise_median_max 0.2"},
        {"noise_median_max 5\nnoise_median_min 6\ninl_max 3\n",
         "QA_LIMITS.txt:2: noise_median_min 6 is above noise_median_max 5"},
    };
    const Limits defaults;
    for (const Case& c : cases) {
        const text_files::Loaded<qa_limits::Limits> load = qa_limits::parseLimits(c.text);
        EXPECT_EQ(load.error, c.error) << c.text;
        EXPECT_FALSE(load.ok()) << c.text;
        // A good line before the bad one is not applied either.
        EXPECT_EQ(load.value.noisyFactor, defaults.noisyFactor) << c.text;
        // In the last case the maximum of 5 is valid alone, but the pair is refused, so the
        // default 3 must still stand.
        EXPECT_EQ(load.value.noiseMedianMax, defaults.noiseMedianMax) << c.text;
    }
}

// GoogleTest constructs the fixture anew for each test. loadLimits() takes no path and the tests
// write to a relative name, so they depend on this member for the directory they run in.
class QaLimitsFileTest : public ::testing::Test {
protected:
    ScratchWorkingDirectory directory_{"qa_limits_test"};
};

// A missing file is a state of its own: not present, yet usable, with no error text and the
// defaults as its value.
TEST_F(QaLimitsFileTest, MissingFileMeansTheDefaults) {
    const text_files::Loaded<qa_limits::Limits> load = qa_limits::loadLimits();
    EXPECT_FALSE(load.present());
    EXPECT_TRUE(load.usable()) << load.error;
    EXPECT_EQ(load.error, "");
    EXPECT_EQ(load.value.noisyFactor, Limits().noisyFactor);
}

TEST_F(QaLimitsFileTest, FileInTheWorkingDirectoryIsReadAndNamedInItsMessages) {
    writeText("QA_LIMITS.txt", "inl_max 4\n");
    text_files::Loaded<qa_limits::Limits> load = qa_limits::loadLimits();
    EXPECT_TRUE(load.present());
    ASSERT_TRUE(load.ok()) << load.error;
    EXPECT_EQ(load.value.inlMax, 4);

    writeText("QA_LIMITS.txt", "inl_max 4\nbogus 1\n");
    load = qa_limits::loadLimits();
    EXPECT_EQ(load.error, "QA_LIMITS.txt:2: unknown limit \"bogus\"");
    EXPECT_EQ(load.value.inlMax, Limits().inlMax);

    // One byte over the limit. The text is a single long comment, which would parse without error,
    // so only its size can be the reason for the refusal.
    writeText("QA_LIMITS.txt", std::string(qa_limits::largestFile + 1, '#'));
    EXPECT_EQ(qa_limits::loadLimits().error, "QA_LIMITS.txt: larger than 65536 bytes");
}

TEST_F(QaLimitsFileTest, DirectoryInTheFilesPlaceIsNotRead) {
    ASSERT_EQ(::mkdir("QA_LIMITS.txt", 0755), 0);
    const text_files::Loaded<qa_limits::Limits> load = qa_limits::loadLimits();
    // Something does bear the name, so this is reported as an error and not taken for a missing
    // file that means the defaults.
    EXPECT_TRUE(load.present());
    EXPECT_EQ(load.error, "QA_LIMITS.txt: cannot open (Is a directory)");
}

// The documented table of limits is the one the table makes.
TEST(QaLimits, BoardChecksDocHoldsTheTable) {
    const std::string doc = readFile(std::string(USB_TESTER_SOURCE_DIR) + "/docs/board-checks.md");
    ASSERT_FALSE(doc.empty());
    // The search is for the whole table as one string, so a changed space or line break in the
    // document fails it, while the text around the table is free.
    EXPECT_NE(doc.find(qa_limits::markdownTable()), std::string::npos)
        << "docs/board-checks.md should hold, as it is:\n"
        << qa_limits::markdownTable();
}

}  // namespace
