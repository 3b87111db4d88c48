/*
 * Checks reading of small text files under a size limit, first whole files through
 * readBoundedFile, then line by line through LineReader over an InputFile. Each test walks a table
 * of cases in its own temporary directory, and SCOPED_TRACE names the case in any failure. The
 * whole-file tests compare every part of the Loaded result, so a refusal has to agree in its
 * reason, cause, message and empty value. The line test collects lines until next() returns
 * something other than a line, then checks why it stopped.
 */
#include "logic/formats/input_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "temp_dir.h"
#include "test_text.h"

namespace {

using test_text::writeText;
using text_files::InputFile;
using text_files::LineReader;
using text_files::readBoundedFile;
using text_files::Reason;

// A file at the bound is read whole; one byte more is refused, its text not kept.
TEST(BoundedFile, ReadsUpToTheBoundAndRefusesMore) {
    TempDir dir;
    // The sizes 99, 100 and 101 straddle the limit of 100 passed below, so an off-by-one in either
    // direction fails a case.
    const struct {
        const char* what;
        std::size_t bytes;
        bool tooLarge;
    } cases[] = {
        {"empty", 0, false},          {"one byte under", 99, false}, {"at the bound", 100, false},
        {"one byte over", 101, true}, {"far over", 100000, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one path, so each write has to replace the previous text entirely.
        const std::string path = dir.path("file.txt");
        std::string contents;
        // The letters cycle, with k = 26 giving 'a' again, so lost or reordered bytes show up
        // where a single repeated letter would hide them.
        for (std::size_t k = 0; k < c.bytes; ++k) contents += static_cast<char>('a' + k % 26);
        writeText(path, contents);
        const text_files::Loaded<std::string> read = readBoundedFile(path.c_str(), 100);
        // Being too large is not a failure to open: opened() stays true and cause stays empty,
        // while ok() turns false.
        EXPECT_TRUE(read.opened());
        EXPECT_EQ(read.cause, "");
        EXPECT_EQ(read.reason, c.tooLarge ? Reason::tooLarge : Reason::none);
        EXPECT_EQ(read.error, c.tooLarge ? path + ": larger than 100 bytes" : std::string());
        EXPECT_EQ(read.ok(), !c.tooLarge);
        EXPECT_EQ(read.value, c.tooLarge ? std::string() : contents);
    }
}

// What is not a regular file is refused before it is read, a fifo without
// waiting for a writer; a link to nothing is there, and does not open.
TEST(BoundedFile, RefusesWhatIsNotARegularFile) {
    TempDir dir;
    const std::string fifo = dir.path("fifo"), dangling = dir.path("dangling");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // symlink() succeeds although its target is never created, which leaves a name that exists but
    // leads nowhere.
    ASSERT_EQ(::symlink(dir.path("nowhere").c_str(), dangling.c_str()), 0);
    const struct {
        const char* what;
        std::string path;
        Reason reason;
        const char* failure;
    } cases[] = {
        {"missing", dir.path("missing.txt"), Reason::missing, "No such file or directory"},
        {"dangling link", dangling, Reason::cannotOpen, "No such file or directory"},
        {"directory", dir.root(), Reason::notRegular, "Is a directory"},
        {"fifo", fifo, Reason::notRegular, "not a regular file"},
        {"device", "/dev/zero", Reason::notRegular, "not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const text_files::Loaded<std::string> read = readBoundedFile(c.path.c_str(), 100);
        EXPECT_FALSE(read.opened());
        EXPECT_FALSE(read.ok());
        // The missing file and the dangling link share the same system message, so only reason and
        // present() tell them apart.
        EXPECT_EQ(read.present(), c.reason != Reason::missing);
        EXPECT_EQ(read.reason, c.reason);
        EXPECT_EQ(read.cause, c.failure);
        EXPECT_EQ(read.error, c.path + ": cannot open (" + c.failure + ")");
        EXPECT_EQ(read.value, "");
    }
}

// Each line as written, the last without its line feed too; a line longer
// than the reader's bound stops the reading there, and one at the bound does not.
TEST(LineReader, GivesEachLineWithinItsBound) {
    TempDir dir;
    const std::string path = dir.path("lines.txt");
    // Its length is also the bound given to the reader, so changing the 10 moves the cases and the
    // limit together.
    const std::string atBound(10, 'x');
    const struct {
        const char* what;
        std::string contents;
        std::vector<std::string> lines;
        LineReader::Result last;
    } cases[] = {
        {"empty", "", {}, LineReader::Result::end},
        {"lines ending in a feed", "a\nbc\n", {"a", "bc"}, LineReader::Result::end},
        {"last line without a feed", "a\n\nbc", {"a", "", "bc"}, LineReader::Result::end},
        {"line at the bound", atBound + "\n" + atBound, {atBound, atBound}, LineReader::Result::end},
        {"line over the bound", "ok\n" + atBound + "y\nnever", {"ok"}, LineReader::Result::tooLong},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeText(path, c.contents);
        InputFile file(path.c_str());
        ASSERT_TRUE(file.opened()) << file.failure();
        LineReader reader(file, atBound.size());
        // Holds copies of the lines, so the comparison does not depend on how long a view from
        // next() stays valid.
        std::vector<std::string> lines;
        std::string_view line;
        LineReader::Result result;
        while ((result = reader.next(line)) == LineReader::Result::line) lines.emplace_back(line);
        EXPECT_EQ(lines, c.lines);
        // For the line over the bound, "ok" is returned, then 11 characters exceed 10 and give
        // tooLong, so "never" is not reached. The lines alone could not tell that from a normal
        // end.
        EXPECT_EQ(result, c.last);
    }
}

}  // namespace
