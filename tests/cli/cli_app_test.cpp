#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "cli/cli_app.h"
#include "shell/app_paths.h"
#include "shell/errors.h"
#include "support/test_environment.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vintrel::cli {
namespace {

namespace fs = std::filesystem;

std::string read_all(int descriptor)
{
    std::string bytes;
    char buffer[4096];
    for (ssize_t got; (got = ::read(descriptor, buffer, sizeof buffer)) > 0;) {
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return bytes;
}

class WriteOutputTest : public ::testing::Test
{
protected:
    fs::path at(const std::string& name) const { return data.root() / name; }

    test::TempDataDir data;
};

TEST_F(WriteOutputTest, RegularFilesAreReplacedAndLinksFollowedToTheirTarget)
{
    // An existing file: replaced whole, its permission bits kept.
    write_file_atomically(at("old.txt"), "a much longer old content");
    fs::permissions(at("old.txt"), fs::perms::owner_read | fs::perms::owner_write);
    write_output(at("old.txt"), "new");
    EXPECT_EQ(read_file(at("old.txt")), "new");
    EXPECT_EQ(fs::status(at("old.txt")).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    // A chain of links, relative and absolute, to a file: the file gets the text and
    // every link stays a link.
    write_file_atomically(at("target/result.txt"), "old");
    fs::create_symlink("target/result.txt", at("link1"));
    fs::create_symlink(at("link1"), at("link2"));
    write_output(at("link2"), "through links");
    EXPECT_TRUE(fs::is_symlink(at("link1")));
    EXPECT_TRUE(fs::is_symlink(at("link2")));
    EXPECT_EQ(read_file(at("target/result.txt")), "through links");

    // A link to nothing yet: the file is made where it points.
    fs::create_symlink("target/later.txt", at("dangling"));
    write_output(at("dangling"), "made");
    EXPECT_TRUE(fs::is_symlink(at("dangling")));
    EXPECT_EQ(read_file(at("target/later.txt")), "made");
}

TEST_F(WriteOutputTest, DevicesPipesAndOpenDescriptorsAreWrittenStraightThrough)
{
    // A device behind a link.
    fs::create_symlink("/dev/null", at("null"));
    write_output(at("null"), "discarded");
    EXPECT_TRUE(fs::is_symlink(at("null")));
    EXPECT_EQ(fs::read_symlink(at("null")), "/dev/null");

    // A named pipe: the reader is open first, so the writer never waits.
    ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0600), 0);
    const int reader = ::open(at("fifo").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    write_output(at("fifo"), "through the pipe");
    EXPECT_TRUE(fs::is_fifo(at("fifo")));
    EXPECT_EQ(read_all(reader), "through the pipe");
    ::close(reader);

    // One of this process's open descriptors, named the way /dev/stdout names
    // descriptor 1: written to that descriptor.
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    fs::create_symlink("/dev/fd/" + std::to_string(pipe_ends[1]), at("descriptor"));
    write_output(at("descriptor"), "to the descriptor");
    ::close(pipe_ends[1]);
    EXPECT_EQ(read_all(pipe_ends[0]), "to the descriptor");
    ::close(pipe_ends[0]);
    EXPECT_TRUE(fs::is_symlink(at("descriptor")));
}

TEST_F(WriteOutputTest, WhatCannotBeWrittenIsASystemError)
{
    fs::create_directories(at("folder"));
    fs::create_symlink("loop2", at("loop1"));
    fs::create_symlink("loop1", at("loop2"));
    for (const auto* name : {"folder", "loop1"}) {
        EXPECT_THROW(write_output(at(name), "text"), SystemError) << name;
    }
    EXPECT_TRUE(fs::is_directory(at("folder")));
    EXPECT_TRUE(fs::is_empty(at("folder")));
    EXPECT_TRUE(fs::is_symlink(at("loop1")));
}

} // namespace
} // namespace vintrel::cli
