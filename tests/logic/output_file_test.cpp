#include "logic/formats/output_file.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "logic/formats/number_format.h"
#include "scratch_dir.h"
#include "small_file_system.h"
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
        // Written whole through a temporary file, which mkstemp makes 0600.
        const std::string wholePath = dir.path("PED_NOISE_" + std::to_string(mask) + ".txt");
        EXPECT_TRUE(text_files::writeWholeFile(wholePath.c_str(), "1.5\n").ok());
        ::umask(previous);
        for (const std::string& path : {logPath, tempPath, wholePath}) {
            struct stat status {};
            ASSERT_EQ(::stat(path.c_str(), &status), 0);
            EXPECT_EQ(status.st_mode & 0777, 0666 & ~mask) << path;
        }
    }
}

}  // namespace

namespace {

using test_text::fileNames;

std::string repeatedLines(const char* line, int count) {
    std::string text;
    for (int n = 0; n < count; ++n) text += line;
    return text;
}

// Two testers in one directory replace the same table over and over: neither
// write fails for the other's, and the file is always one of the two whole.
TEST(WholeFile, TwoProcessesReplacingOneFileDoNotDisturbEachOther) {
    const ScratchWorkingDirectory directory("output_file_test");
    const std::string mine = repeatedLines("1.5\n", 1024), theirs = repeatedLines("22.25\n", 1024);
    constexpr int writes = 2000;
    const pid_t other = ::fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
        int failures = 0;
        for (int n = 0; n < writes; ++n) failures += !text_files::writeWholeFile("PED_NOISE.txt", theirs).ok();
        ::_exit(failures > 0 ? 1 : 0);
    }
    int failures = 0, partial = 0;
    std::string failure;
    for (int n = 0; n < writes; ++n) {
        const text_files::Written written = text_files::writeWholeFile("PED_NOISE.txt", mine);
        if (!written.ok()) {
            ++failures;
            failure = written.failureMessage();
        }
        const std::string now = test_text::readFile("PED_NOISE.txt");
        partial += now != mine && now != theirs;
    }
    int status = 0;
    ASSERT_EQ(::waitpid(other, &status, 0), other);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other process's writes failed";
    EXPECT_EQ(failures, 0) << failure;
    EXPECT_EQ(partial, 0);
    EXPECT_EQ(fileNames("."), std::vector<std::string>{"PED_NOISE.txt"});
}

// A page and its data are replaced together or not at all: when one of them
// cannot take its place, the other keeps its old contents (or stays absent)
// and no temporary file is left.
TEST(WholeFiles, ReplacedTogetherOrNotAtAll) {
    struct Case {
        const char* what;
        bool pageExists;
        bool dataIsDirectory;  // BOARD_REPORT.json cannot be replaced
    };
    const Case cases[] = {
        {"both there, both replaced", true, false},
        {"the second cannot be replaced, the first was there", true, true},
        {"the second cannot be replaced, the first was new", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ScratchWorkingDirectory directory("output_file_test");
        if (c.pageExists) writeText("BOARD_REPORT.html", "old page\n");
        if (c.dataIsDirectory)
            ASSERT_EQ(::mkdir("BOARD_REPORT.json", 0755), 0);
        else
            writeText("BOARD_REPORT.json", "old data\n");
        const text_files::Written written =
            text_files::writeWholeFiles({{"BOARD_REPORT.html", "new page\n"}, {"BOARD_REPORT.json", "new data\n"}});
        std::vector<std::string> expectedNames{"BOARD_REPORT.json"};
        if (c.pageExists || !c.dataIsDirectory) expectedNames.insert(expectedNames.begin(), "BOARD_REPORT.html");
        EXPECT_EQ(fileNames("."), expectedNames);
        if (!c.dataIsDirectory) {
            EXPECT_TRUE(written.ok()) << written.failureMessage();
            EXPECT_EQ(readFile("BOARD_REPORT.html"), "new page\n");
            EXPECT_EQ(readFile("BOARD_REPORT.json"), "new data\n");
            continue;
        }
        EXPECT_EQ(written.failureMessage(), "Cannot write BOARD_REPORT.json: Is a directory\n");
        if (c.pageExists) {
            EXPECT_EQ(readFile("BOARD_REPORT.html"), "old page\n");
        }
    }
}

// A full disk: whichever file does not fit, neither is replaced, whatever
// the order, and the space taken by the temporary files is given back.
TEST(WholeFiles, FullDiskKeepsBothOldFiles) {
    const TempDir dir;
    SmallFileSystem disk(dir.path("disk"), 64 * 1024);
    SKIP_UNLESS_MOUNTED(disk);
    const std::string page = disk.path() + "/BOARD_REPORT.html", data = disk.path() + "/BOARD_REPORT.json";
    writeText(page, "old page\n");
    writeText(data, "old data\n");
    disk.fill(8 * 1024);
    const std::string bigPage(20000, 'p'), smallData = "{}\n";
    for (const bool pageFirst : {true, false}) {
        SCOPED_TRACE(pageFirst ? "page first" : "data first");
        const std::vector<text_files::FileContents> files =
            pageFirst ? std::vector<text_files::FileContents>{{page.c_str(), bigPage}, {data.c_str(), smallData}}
                      : std::vector<text_files::FileContents>{{data.c_str(), smallData}, {page.c_str(), bigPage}};
        const text_files::Written written = text_files::writeWholeFiles(files);
        EXPECT_EQ(written.failureMessage(), "Cannot write " + page + ": No space left on device\n");
        EXPECT_EQ(readFile(page), "old page\n");
        EXPECT_EQ(readFile(data), "old data\n");
        EXPECT_EQ(fileNames(disk.path()),
                  (std::vector<std::string>{"BOARD_REPORT.html", "BOARD_REPORT.json", SmallFileSystem::fillerName}));
    }
    // What fits is written.
    EXPECT_TRUE(text_files::writeWholeFiles({{page.c_str(), "new page\n"}, {data.c_str(), smallData}}).ok());
    EXPECT_EQ(readFile(page), "new page\n");
}

}  // namespace
