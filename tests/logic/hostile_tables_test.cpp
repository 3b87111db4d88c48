// Whatever stands in place of a table file, loading it neither hangs nor
// grows memory: run with the data segment (or, under AddressSanitizer, the
// heap) limited far below the sizes these files would take if read whole.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "logic/formats/table_readers.h"
#include "temp_dir.h"

namespace {

constexpr long long megabyte = 1 << 20;

// A file of `size` bytes, all `fill`, then `tail`; written in blocks.
void writeFilled(const std::string& path, long long size, char fill, const std::string& tail) {
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    const std::string block(megabyte, fill);
    for (long long done = 0; done < size; done += megabyte) std::fwrite(block.data(), 1, block.size(), file);
    std::fputs(tail.c_str(), file);
    ASSERT_EQ(std::fclose(file), 0);
}

TEST(HostileTables, NeitherHangNorGrowMemory) {
    TempDir dir;
    ASSERT_EQ(::symlink("/dev/zero", dir.path("zero").c_str()), 0);
    ASSERT_EQ(::mkfifo(dir.path("fifo").c_str(), 0600), 0);
    ASSERT_EQ(::mkdir(dir.path("directory").c_str(), 0700), 0);
    {
        const int fd = ::open(dir.path("sparse").c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, 10 * 1024 * megabyte), 0);  // 10 GB of zero bytes, no disk used
        ::close(fd);
    }
    writeFilled(dir.path("digits"), 128 * megabyte, '7', "");
    writeFilled(dir.path("blanks"), 128 * megabyte, ' ', "5 6");

    using text_files::Reason;
    struct Case {
        const char* file;
        Reason reason;
        bool opened;
        const char* failure;
        int valuesRead;
    };
    const Case cases[] = {
        {"zero", Reason::notRegular, false, "not a regular file", 0},
        {"fifo", Reason::notRegular, false, "not a regular file", 0},
        {"directory", Reason::notRegular, false, "Is a directory", 0},
        {"missing", Reason::missing, false, "No such file or directory", 0},
        {"sparse", Reason::none, true, "", 0},  // a zero byte is not a number
        {"digits", Reason::none, true, "", 0},  // longer than any number
        {"blanks", Reason::none, true, "", 2},  // read through to the numbers at the end
    };
    for (const Case& c : cases) {
        std::int32_t integers[1024];
        float floats[8192];
        const text_files::Loaded<int> asIntegers =
            table_readers::readIntegerFile(dir.path(c.file).c_str(), integers, 1024);
        const text_files::Loaded<int> asFloats = table_readers::readFloatFile(dir.path(c.file).c_str(), floats, 8192);
        for (const text_files::Loaded<int>& read : {asIntegers, asFloats}) {
            EXPECT_EQ(read.reason, c.reason) << c.file;
            EXPECT_EQ(read.opened(), c.opened) << c.file;
            EXPECT_EQ(read.cause, c.failure) << c.file;
            EXPECT_EQ(read.error, c.opened ? std::string() : dir.path(c.file) + ": cannot open (" + c.failure + ")")
                << c.file;
            EXPECT_EQ(read.value, c.valuesRead) << c.file;
        }
        if (c.valuesRead == 2) {
            EXPECT_EQ(integers[0], 5);
            EXPECT_EQ(floats[1], 6.0f);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
#if !defined(__SANITIZE_ADDRESS__)
    // Under AddressSanitizer the heap limit comes from ASAN_OPTIONS instead.
    const rlimit limit{64 * megabyte, 64 * megabyte};
    if (::setrlimit(RLIMIT_DATA, &limit) != 0) std::perror("setrlimit");
#endif
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
