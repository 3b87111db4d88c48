#include "batch/batch.h"

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "logic/formats/data_files.h"
#include "logic/formats/output_file.h"
#include "pedestal_file.h"
#include "scratch_dir.h"
#include "test_text.h"

namespace {

// The second SIGINT arrives while a table is being replaced, after its new
// contents went to the temporary file and before the rename: the program
// ends at once with 130, the old table is whole and nothing else is left.
TEST(BatchSignals, SecondInterruptWhileATableIsReplacedLeavesTheOldTableAlone) {
    const ScratchWorkingDirectory directory("batch_test");
    tables::ChannelTable stored{}, measured{};
    for (int c = 0; c < tables::channels; ++c)
        for (int i = 0; i < tables::cells; ++i) {
            stored[c][i] = 2000 + i;
            measured[c][i] = 10 * i;
        }
    const std::string storedText = test_text::pedestalFileText(stored);
    test_text::writeText("PED_DATA.txt", storedText);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        batch::installSignalHandlers();
        text_files::afterTemporaryWritten = [](const char*) {
            std::raise(SIGINT);  // the first asks the run to stop
            std::raise(SIGINT);  // the second ends the program
        };
        data_files::writePedestalTable(measured);
        ::_exit(0);  // not reached when the second SIGINT ends it
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), batch::interrupted);
    EXPECT_EQ(test_text::readFile("PED_DATA.txt"), storedText);
    EXPECT_EQ(test_text::fileNames("."), std::vector<std::string>{"PED_DATA.txt"});
}

// What the log and the messages show of an entry: control bytes escaped, so
// that the terminal shows them instead of obeying them.
TEST(BatchEntries, ControlBytesAreShownEscaped) {
    struct Case {
        std::string entry;
        std::string shown;
    };
    const Case cases[] = {
        {"ped", "ped"},
        {std::string("ped\0x", 5), "ped\\x00x"},
        {"\x1b[2J\x1b[31mred", "\\x1b[2J\\x1b[31mred"},
        {"a\tb\x7f", "a\\x09b\\x7f"},
        {"C:\\x41", "C:\\\\x41"},
        {"B0042 \xc3\xa9", "B0042 \xc3\xa9"},  // text beyond ASCII is the operator's
    };
    for (const Case& c : cases) EXPECT_EQ(batch::shownEntry(c.entry), c.shown);
}

}  // namespace
