// The bytes written and read must not depend on the user's locale: a German
// locale has a decimal comma and groups thousands with a point.
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <locale>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "logic/analysis/board_qa.h"
#include "logic/formats/data_files.h"
#include "logic/formats/number_format.h"
#include "logic/formats/qa_limits.h"
#include "logic/formats/table_readers.h"
#include "logic/pages/svg_figure.h"

// glibc's newlocale keeps the LOCPATH search list when a locale is loaded
// from LOCPATH; the leak is not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:__argz_add_sep\n"; }

namespace {

// The order matters, since SameBytesAsTheCLocale checks index 10 by its text "-128.5". The mix of
// fractions, exponents, a negative zero and values above 1000 gives a decimal comma or digit
// grouping somewhere to show.
const float floatValues[] = {12.0f,     -3.5f,   0.5f,          -0.5f,     1.0f / 3.0f, 1024.0039f,
                             1.5e6f,    2.5e-7f, 127.49609375f, 127.5f,    -128.5f,     99999.5f,
                             123456.5f, 1e-5f,   0.0001f,       999999.6f, -0.0f,       1234567.0f};
// Four and more digits are where grouping would appear; 0 and -1 have none to group.
const std::int64_t integerValues[] = {0, -1, 1234, 1234567, -2147483648LL};
// A C parser that follows a German locale would stop at the point and read 1 from "1.5".
const char* const readerText = "1.5 -2.25 3e-2 1234567";

// Holds the results of one produce() call, already formatted, so that a later change of locale
// cannot alter them before they are compared.
struct Outputs {
    std::vector<std::string> floats;
    std::vector<std::string> integers;
    std::vector<float> read;
    int readCount = 0;
    std::string svg;         // a figure with fractional values in its coordinates and legend
    std::string summary;     // the terminal lines after a pedestal run
    std::string noiseText;   // PED_NOISE.txt
    double limit = 0;        // a limit read from QA_LIMITS.txt's text
    std::string limitError;  // and a refused one
};

// The inputs are all fixed, so the locale in effect is the only thing that may differ between two
// calls.
Outputs produce() {
    Outputs out;
    for (float v : floatValues) out.floats.push_back(number_format::formatFloat(v));
    for (std::int64_t v : integerValues) {
        char text[number_format::maxChars];
        // The string takes its extent from what writeInteger returns, so the buffer needs no
        // terminating zero.
        out.integers.emplace_back(text, number_format::writeInteger(text, v));
    }
    out.read.assign(4, 0.0f);
    out.readCount = table_readers::readFloats(readerText, out.read.data(), 4);
    // Channel 0 goes from 0.5 at code 10 to 10.5 at code 30: slope 10 / 20 = 0.5 and offset 0.5 -
    // 0.5 * 10 = -4.5, the legend text the test looks for.
    const std::vector<acquisition::ScanPoint> scan = {{10, {0.5f, 1.25f, -2.5f, 3}}, {30, {10.5f, 1.5f, -2, 3.75f}}};
    out.svg = svg_figure::svg(figure::scanFigure(scan), 333, 217);

    tables::ChannelTable pedestals{};
    tables::FloatTable noise{};
    for (int c = 0; c < tables::channels; ++c)
        for (int i = 0; i < tables::cells; ++i) {
            pedestals[c][i] = 2300 + (i * 37) % 61;
            noise[c][i] = 1.25f + static_cast<float>(i % 9) / 16;
        }
    // One high cell sets the maximum to 9.50 and leaves the channel's median at 1.50.
    noise[1][7] = 9.5f;
    out.summary = board_qa::pedestalSummary(board_qa::classifyPedestals(pedestals, &noise, qa_limits::Limits()));
    out.noiseText = data_files::noiseTableText(noise);
    out.limit = qa_limits::parseLimits("noisy_factor 2.5\n").value.noisyFactor;
    // A parser that follows the locale could accept 2,5 in German, so the error text is compared
    // as well.
    out.limitError = qa_limits::parseLimits("noisy_factor 2,5\n").error;
    return out;
}

// The locale belongs to the whole process. TearDown also runs after a skip or a failed assertion,
// so later tests start from the C locale again.
class GermanLocale : public ::testing::Test {
protected:
    void TearDown() override {
        std::setlocale(LC_ALL, "C");
        std::locale::global(std::locale::classic());
    }
};

TEST_F(GermanLocale, SameBytesAsTheCLocale) {
    // The reference has to be made before the locale changes. The literal checks below pin it, so
    // two equally wrong outputs cannot pass as equal.
    const Outputs inC = produce();
    EXPECT_EQ(inC.floats[10], "-128.5");
    EXPECT_EQ(inC.readCount, 4);
    EXPECT_NE(inC.svg.find("slope 0.5 counts/code, offset -4.5"), std::string::npos);
    EXPECT_NE(inC.summary.find("noise median 1.50 max 9.50"), std::string::npos) << inC.summary;
    EXPECT_EQ(inC.noiseText.substr(0, 12), "1.25\n1.3125\n");
    EXPECT_EQ(inC.limit, 2.5);

    // A null return leaves the locale as it was. The test must stop here then, because
    // constructing std::locale with an unknown name throws.
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr)
        GTEST_SKIP() << "locale de_DE.UTF-8 is not available: generate it (localedef -i de_DE -f UTF-8 "
                        "de_DE.UTF-8) so this test can run";
    std::locale::global(std::locale("de_DE.UTF-8"));
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    // Without this check a locale that had no effect would let every comparison below pass without
    // testing anything.
    ASSERT_EQ(std::string(probe), "1,5") << "the German locale is not in effect";

    const Outputs inGerman = produce();
    EXPECT_EQ(inGerman.floats, inC.floats);
    EXPECT_EQ(inGerman.integers, inC.integers);
    EXPECT_EQ(inGerman.read, inC.read);
    EXPECT_EQ(inGerman.readCount, inC.readCount);
    EXPECT_EQ(inGerman.svg, inC.svg);
    EXPECT_EQ(inGerman.summary, inC.summary);
    EXPECT_EQ(inGerman.noiseText, inC.noiseText);
    EXPECT_EQ(inGerman.limit, inC.limit);
    EXPECT_EQ(inGerman.limitError, inC.limitError);
}

}  // namespace
