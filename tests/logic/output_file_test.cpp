#include "logic/formats/output_file.h"

#include <sys/stat.h>
#include <unistd.h>
#include <string>

#include <gtest/gtest.h>

#include "logic/formats/number_format.h"
#include "temp_dir.h"
#include "test_text.h"

namespace {

using test_text::readFile;
using test_text::writeText;
using text_files::OutputFile;
using text_files::replaceFile;

// Enough lines and one long write to cross the flushing of the buffer several times.
TEST(OutputFile, WritesExactlyTheBytes) {
    TempDir dir;
    const std::string path = dir.path("LOG_DATA.txt");
    writeText(path, std::string(500000, 'z'));  // a longer old file is truncated

    std::string expected;
    {
        OutputFile file(path);
        EXPECT_FALSE(file.failed());
        for (int k = 0; k < 100000; ++k) {
            const float v = static_cast<float>(k % 600) - 300.5f;
            file.writeFloatLine(v);
            expected += number_format::formatFloat(v) + "\n";
            if (k == 50000) {
                const std::string block(150000, 'b');
                file.write(block);
                expected += block;
            }
            if (k % 1000 == 0) {
                file.write("1,2,3,4\n");
                expected += "1,2,3,4\n";
            }
        }
        EXPECT_TRUE(file.close());
        EXPECT_FALSE(file.failed());
    }
    EXPECT_TRUE(readFile(path) == expected);
}

TEST(OutputFile, DestructorWritesWhatIsBuffered) {
    TempDir dir;
    const std::string path = dir.path("PED_DATA.txt");
    {
        OutputFile file(path);
        file.write("150\n-3\n");
    }
    EXPECT_EQ(readFile(path), "150\n-3\n");
}

struct FailureCase {
    const char* what;
    std::string path;
    const char* reason;
};

// Reported failures: the file cannot be created, or its writes fail (a
// full disk, here /dev/full), whether the data is flushed while writing or
// only at the close.
TEST(OutputFile, ReportsTheFailureWithTheNameAndReason) {
    TempDir dir;
    writeText(dir.path("plain"), "");
    ASSERT_EQ(::symlink("/dev/full", dir.path("full.txt").c_str()), 0);

    const FailureCase cases[] = {
        {"parent is a file", dir.path("plain/LOG_DATA.txt"), "Not a directory"},
        {"parent is missing", dir.path("missing/DAC_SCAN.txt"), "No such file or directory"},
        {"full disk", dir.path("full.txt"), "No space left on device"},
    };
    for (const FailureCase& c : cases) {
        for (std::size_t bytes : {std::size_t{10}, std::size_t{300000}}) {
            OutputFile file(c.path);
            for (std::size_t done = 0; done < bytes; done += 10) file.write("0123456789");
            EXPECT_FALSE(file.close()) << c.what << ", " << bytes;
            EXPECT_TRUE(file.failed()) << c.what << ", " << bytes;
            EXPECT_EQ(file.failureMessage(), "Cannot write " + c.path + ": " + c.reason + "\n")
                << c.what << ", " << bytes;
        }
    }
}

TEST(ReplaceFile, WritesExactlyAndReportsFailure) {
    TempDir dir;
    const std::string path = dir.path("temp.txt");
    writeText(path, std::string(10000, 'q'));
    EXPECT_TRUE(replaceFile(path.c_str(), "0 \n517 \n"));
    EXPECT_EQ(readFile(path), "0 \n517 \n");
    EXPECT_TRUE(replaceFile(path.c_str(), ""));
    EXPECT_EQ(readFile(path), "");

    writeText(dir.path("plain"), "");
    ASSERT_EQ(::symlink("/dev/full", dir.path("full.txt").c_str()), 0);
    EXPECT_FALSE(replaceFile(dir.path("plain/temp.txt").c_str(), "1 \n"));
    EXPECT_FALSE(replaceFile(dir.path("missing/temp.txt").c_str(), "1 \n"));
    EXPECT_FALSE(replaceFile(dir.path("full.txt").c_str(), "1 \n"));
}

}  // namespace

namespace {

// A bench account shared through a group (umask 002): the next operator can
// overwrite what this one wrote. The mode is the umask's choice, as a file
// stream's would be.
TEST(OutputFile, ModeIsWhatTheUmaskLeavesOf0666) {
    TempDir dir;
    for (const mode_t mask : {mode_t{002}, mode_t{022}, mode_t{077}}) {
        const mode_t previous = ::umask(mask);
        const std::string logPath = dir.path("LOG_DATA_" + std::to_string(mask) + ".txt");
        const std::string tempPath = dir.path("temp_" + std::to_string(mask) + ".txt");
        {
            text_files::OutputFile file(logPath);
            EXPECT_TRUE(file.close());
        }
        EXPECT_TRUE(text_files::replaceFile(tempPath.c_str(), "0 \n"));
        ::umask(previous);
        for (const std::string& path : {logPath, tempPath}) {
            struct stat status {};
            ASSERT_EQ(::stat(path.c_str(), &status), 0);
            EXPECT_EQ(status.st_mode & 0777, 0666 & ~mask) << path;
        }
    }
}

}  // namespace
