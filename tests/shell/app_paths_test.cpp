/*
 * Checks where the program finds its files and how it writes them: the data and program folders,
 * the one-time copy from a legacy place, atomic writes with their permissions, and the default
 * market pages. Tests that touch the disk start with a TempDataDir, which points the data and home
 * folders into a scratch tree, and may then override single variables with ScopedEnv. Environment
 * and umask belong to the whole process, so scoped guards put them back.
 */
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "shell/app_paths.h"
#include "shell/config.h"
#include "shell/errors.h"
#include "support/test_environment.h"

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace vintrel {
namespace {

using test::ScopedEnv;
using test::TempDataDir;

// The stream is a temporary that closes at the end of its statement, so the text can be read back
// as soon as this returns. An existing file is overwritten.
void write_text(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

TEST(DataDirectory, FollowsTheEnvironment)
{
    TempDataDir temp;
    EXPECT_EQ(user_data_dir(), temp.data_dir());
    {
        ScopedEnv tilde("VINTREL_DATA_DIR", "~/scanner data");
        EXPECT_EQ(user_data_dir(), temp.home() / "scanner data");
    }
    {
        // Set but empty is not the same as unset: it gives the current folder, not the default
        // under home.
        ScopedEnv empty("VINTREL_DATA_DIR", "");
        EXPECT_EQ(user_data_dir(), fs::path("."));
    }
    {
        ScopedEnv unset("VINTREL_DATA_DIR", std::nullopt);
        EXPECT_EQ(user_data_dir(), temp.home() / "Vintrel");
        ScopedEnv local("LOCALAPPDATA", (temp.root() / "local").string());
        EXPECT_EQ(user_data_dir(), temp.root() / "local" / "Vintrel");
    }
    EXPECT_EQ(log_file(), temp.data_dir() / "scanner.log");
}

TEST(DataDirectory, EnsureCreatesParents)
{
    TempDataDir temp;
    ScopedEnv nested("VINTREL_DATA_DIR", (temp.root() / "a" / "b" / "c").string());
    EXPECT_EQ(ensure_user_data_dir(), temp.root() / "a" / "b" / "c");
    EXPECT_TRUE(fs::is_directory(temp.root() / "a" / "b" / "c"));
    EXPECT_NO_THROW(ensure_user_data_dir());
}

// Folders are added from the lowest rank to the highest, so each new one must win over those
// before it. The source path is the fallback and is returned though it does not exist on disk.
TEST(ProgramDirectory, BesideTheProgramThenUnderShareThenTheSourceTree)
{
    TempDataDir temp;
    const auto prefix = temp.root() / "usr";
    const auto source = temp.root() / "source";
    // Built and run from the build tree: the source tree's files.
    EXPECT_EQ(find_project_dir(prefix / "bin", source), source);
    // Installed under a prefix.
    fs::create_directories(prefix / "share" / "vintrel" / "data");
    EXPECT_EQ(find_project_dir(prefix / "bin", source), prefix / "share" / "vintrel");
    // Unpacked into one folder: the files beside the program win.
    fs::create_directories(prefix / "bin" / "assets");
    EXPECT_EQ(find_project_dir(prefix / "bin", source), prefix / "bin");
}

TEST(LegacyCopy, CopiesOnceKeepingTimestampsAndMode)
{
    TempDataDir temp;
    const auto legacy = temp.root() / "old" / "currency_rates.json";
    write_text(legacy, "first");
    ::chmod(legacy.c_str(), 0640);
    // Two days back, so a copy stamped with the current time cannot pass by chance.
    const auto old_time = fs::last_write_time(legacy) - std::chrono::hours(48);
    fs::last_write_time(legacy, old_time);

    const auto target = user_data_file("currency_rates.json", legacy);
    EXPECT_EQ(target, temp.data_dir() / "currency_rates.json");
    EXPECT_EQ(read_file(target), "first");
    EXPECT_EQ(fs::last_write_time(target), old_time);
    EXPECT_EQ(fs::status(target).permissions(), fs::perms(0640));

    // Later starts leave both files alone, even when the old one changes.
    write_text(legacy, "changed");
    user_data_file("currency_rates.json", legacy);
    EXPECT_EQ(read_file(target), "first");
    EXPECT_EQ(read_file(legacy), "changed");
}

TEST(LegacyCopy, SkipsMissingSourcesDirectoriesAndTheSameFile)
{
    TempDataDir temp;
    // The path in the data directory is returned even when nothing was copied.
    EXPECT_EQ(user_data_file("x.json", temp.root() / "missing.json"), temp.data_dir() / "x.json");
    EXPECT_FALSE(fs::exists(temp.data_dir() / "x.json"));

    fs::create_directories(temp.root() / "folder.json");
    user_data_file("folder.json", temp.root() / "folder.json");
    EXPECT_FALSE(fs::exists(temp.data_dir() / "folder.json"));

    // A data directory that is the legacy folder itself copies nothing.
    const auto same = temp.write("settings.json", "{}");
    EXPECT_EQ(user_data_file("settings.json", same), same);
    EXPECT_EQ(read_file(same), "{}");
}

// A failed copy does not throw; the caller still gets the path. A plain file in the way stops
// folder creation even for root, which permission bits would not.
TEST(LegacyCopy, FailureLeavesTheFileAbsent)
{
    TempDataDir temp;
    const auto legacy = temp.root() / "settings.json";
    write_text(legacy, "{}");
    // The data directory cannot be created: a plain file stands in its way.
    write_text(temp.root() / "blocked", "x");
    ScopedEnv blocked("VINTREL_DATA_DIR", (temp.root() / "blocked" / "data").string());
    EXPECT_EQ(user_data_file("settings.json", legacy), temp.root() / "blocked" / "data" / "settings.json");
    EXPECT_FALSE(fs::exists(temp.root() / "blocked" / "data"));
}

TEST(AtomicWrite, ReplacesWholeFileAndKeepsMode)
{
    TempDataDir temp;
    const auto path = temp.data_dir() / "sub" / "file.json";
    write_file_atomically(path, "one");
    ::chmod(path.c_str(), 0600);
    // 0600 is narrower than the 0644 a new file gets under umask 022, so a rewrite that lost the
    // old mode would show.
    write_file_atomically(path, "two");
    EXPECT_EQ(read_file(path), "two");
    EXPECT_EQ(fs::status(path).permissions(), fs::perms(0600));
    // No temporary files are left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator()), 1);
}

// Restores the process umask when it goes out of scope.
class ScopedUmask
{
public:
    // umask() sets the new mask and returns the old one, which the destructor puts back.
    explicit ScopedUmask(mode_t mask)
        : m_old(::umask(mask))
    { }
    ~ScopedUmask() { ::umask(m_old); }
    // A copy would restore the mask a second time, perhaps over a later one.
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t m_old;
};

TEST(AtomicWrite, NewFilesFollowTheUmask)
{
    TempDataDir temp;
    for (const mode_t mask : {mode_t(022), mode_t(077), mode_t(027), mode_t(002)}) {
        SCOPED_TRACE(mask);
        ScopedUmask umask_in_force(mask);
        // The mask in the name makes each file new; rewriting one file would keep its first mode.
        // The modes expected are 0644, 0600, 0640 and 0664.
        const auto path = temp.data_dir() / ("file-" + std::to_string(mask));
        write_file_atomically(path, "x");
        EXPECT_EQ(static_cast<mode_t>(fs::status(path).permissions()), 0666 & ~mask);
    }
}

// Threads that create files at the same moment must neither widen each other's files
// nor leave the process umask changed.
TEST(AtomicWrite, ConcurrentWritersNeverWidenModesOrTheUmask)
{
    TempDataDir temp;
    constexpr mode_t mask = 077;
    ScopedUmask umask_in_force(mask);
    constexpr int threads = 4;
    constexpr int files_each = 500;
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t) {
        // Thread and index make all 4 × 500 = 2000 names distinct, so each write creates a file.
        // The loop variable is captured by value because it changes while the threads run.
        writers.emplace_back([&temp, t] {
            for (int i = 0; i < files_each; ++i) {
                write_file_atomically(temp.data_dir() / (std::to_string(t) + "-" + std::to_string(i)), "x");
            }
        });
    }
    for (auto& writer : writers) {
        writer.join();
    }
    // umask() can read the mask only by setting it, so the expected value goes in. The joins come
    // first, so no writer is still running.
    const mode_t now = ::umask(mask);
    EXPECT_EQ(now, mask) << "the process umask was changed";
    int wider = 0;
    for (const auto& entry : fs::directory_iterator(temp.data_dir())) {
        // Under mask 077, any bit for group or others marks a file as too wide.
        if ((static_cast<mode_t>(entry.status().permissions()) & mask) != 0) {
            ++wider;
        }
    }
    EXPECT_EQ(wider, 0) << "files created with wider permissions than the umask allows";
}

TEST(AtomicWrite, UnwritableFolderThrowsSystemError)
{
    TempDataDir temp;
    write_text(temp.root() / "plain-file", "x");
    // Unlike user_data_file(), a direct write reports the failure to its caller.
    EXPECT_THROW(write_file_atomically(temp.root() / "plain-file" / "settings.json", "{}"), SystemError);
}

TEST(Defaults, MarketPagesFollowEndpointsInMarketOrder)
{
    const auto urls = default_market_urls();
    // Stops the test on a mismatch, since the loop indexes both lists with one counter.
    ASSERT_EQ(urls.size(), DEFAULT_MARKETS.size());
    for (std::size_t i = 0; i < urls.size(); ++i) {
        EXPECT_EQ(urls[i].first, DEFAULT_MARKETS[i]);
    }
    EXPECT_EQ(urls[0].second, "https://skinport.com/market");
    EXPECT_EQ(urls[3].second, "https://dmarket.com/ingame-items/item-list/csgo-skins");
    EXPECT_EQ(urls[7].second, "https://skinbaron.de/en/csgo");
    EXPECT_EQ(market_web_service("SIH Market"), "sih_web");
    // An unknown market gives an empty name, not an exception.
    EXPECT_EQ(market_web_service("Unknown"), "");
}

} // namespace
} // namespace vintrel
