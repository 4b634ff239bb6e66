/*
 * Runs run_scanner in forked children with small callables in place of the application, then
 * judges each run from the outside. The evidence is the exit status, the scanner.log in the
 * temporary data directory and, where that log cannot be opened, the file that received the
 * child's standard error. Runs that share one TempDataDir append to the same log, so those tests
 * split the text into blocks before checking it.
 */
#include <cstdio>
#include <stdexcept>

#include <gtest/gtest.h>

#include "shell/app_paths.h"
#include "shell/errors.h"
#include "shell/run_scanner.h"
#include "support/test_environment.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vintrel {

// A function with a name of its own that the report's stack must show; outside the
// anonymous namespace, so that the test program exports its name.
namespace stack_witness {
int fail_while_writing_settings(int depth);

// Without noinline the calls could be merged into the test's lambda, and the name the report must
// show might have no frame of its own.
[[gnu::noinline]] int fail_while_writing_settings(int depth)
{
    if (depth > 0) {
        return fail_while_writing_settings(depth - 1) + 1;
    }
    throw SystemError("settings.json cannot be written");
}
} // namespace stack_witness

namespace {

// The entry redirects the whole process's output, so each run happens in a child.
// The child's original standard error goes to `stderr_file`.
int run_in_child(const std::function<int()>& application_start, const std::filesystem::path& stderr_file = "/dev/null")
{
    // Text still in stdio's buffers would be copied into the child and could come out twice.
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        // The child swaps its standard error before run_scanner starts, and leaves through _exit
        // so that the copied process runs neither the remaining tests nor any exit handlers.
        const int fd = ::open(stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, STDERR_FILENO);
        ::_exit(run_scanner(application_start));
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child ended by a signal gives -1, which no exit status can equal, so a crash cannot pass
    // for a result.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Cuts at each newline and drops whatever follows the last one, so "a\n\nb" gives "a" and "".
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    return lines;
}

TEST(Entry, TwoStartsAppendTwoBlocksAndCaptureAllOutput)
{
    test::TempDataDir temp;
    EXPECT_EQ(run_in_child([] {
                  // printf goes through stdio's buffer while the write after it goes straight to
                  // the descriptor. The order checked at the end holds only if the printed line is
                  // not kept back until exit.
                  std::printf("from stdio\n");
                  ::write(STDERR_FILENO, "from C write\n", 13);
                  return 0;
              }),
              0);
    EXPECT_EQ(run_in_child([] { return 7; }), 7);

    const auto lines = lines_of(read_file(temp.data_dir() / "scanner.log").value_or(""));
    // The first run leaves five lines (blank, start, signer, two of output) and the silent second
    // run three, so the blocks begin at 0 and 5.
    ASSERT_EQ(lines.size(), 8u);
    for (std::size_t block : {0u, 5u}) {
        EXPECT_EQ(lines[block], "");
        EXPECT_TRUE(lines[block + 1].starts_with("[")) << lines[block + 1];
        EXPECT_TRUE(lines[block + 1].ends_with("] CS2 Scanner started")) << lines[block + 1];
        EXPECT_TRUE(lines[block + 2].starts_with("DMarket signer ready: /")) << lines[block + 2];
        EXPECT_NE(lines[block + 2].find("libsodium"), std::string::npos);
    }
    EXPECT_EQ(lines[3], "from stdio");
    EXPECT_EQ(lines[4], "from C write");
}

TEST(Entry, ApplicationFailureIsLoggedAndEndsWithErrorStatus)
{
    test::TempDataDir temp;
    EXPECT_EQ(run_in_child([]() -> int { throw SystemError("settings.json cannot be written"); }), 1);
    const auto log = read_file(temp.data_dir() / "scanner.log").value_or("");
    EXPECT_NE(log.find("SystemError: settings.json cannot be written"), std::string::npos);
    EXPECT_NE(log.find("Call stack:"), std::string::npos);
}

TEST(Entry, FailureReportShowsTheStackWhereTheErrorWasRaised)
{
    test::TempDataDir temp;
    EXPECT_EQ(run_in_child([] { return stack_witness::fail_while_writing_settings(3); }), 1);
    // A standard exception carries no stack, so this run must admit that instead of printing one.
    EXPECT_EQ(run_in_child([]() -> int { throw std::runtime_error("from a library"); }), 1);

    const auto log = read_file(temp.data_dir() / "scanner.log").value_or("");
    // Both runs write to one log. Searching again from one character past the first start line
    // finds the second, which divides the text; the second run's timestamp stays in the first
    // half.
    const auto second_start = log.find("CS2 Scanner started", log.find("CS2 Scanner started") + 1);
    ASSERT_NE(second_start, std::string::npos) << log;
    const auto own = log.substr(0, second_start);
    const auto foreign = log.substr(second_start);

    const auto stack = own.find("Call stack:\n");
    ASSERT_NE(stack, std::string::npos) << own;
    EXPECT_NE(own.find("stack_witness::fail_while_writing_settings(int)", stack), std::string::npos)
        << "the frames of the code that threw, demangled\n"
        << own;

    EXPECT_NE(foreign.find("RuntimeError: from a library\nCall stack: not known"), std::string::npos) << foreign;
    EXPECT_EQ(foreign.find("  "), std::string::npos) << "no frames of the handler passed off as the stack\n" << foreign;
}

TEST(Entry, UnopenableLogEndsStartUpWithoutTouchingAnything)
{
    test::TempDataDir temp;
    // A plain file where the data directory should be.
    std::fclose(std::fopen((temp.root() / "blocked").c_str(), "w"));
    // No directory can be made beneath a plain file, whatever the user's rights, so opening the
    // log has to fail.
    test::ScopedEnv blocked("VINTREL_DATA_DIR", (temp.root() / "blocked" / "data").string());
    const auto marker = temp.root() / "application-started";
    EXPECT_EQ(run_in_child(
                  [&] {
                      // The callable would run in the child, where setting a variable is invisible
                      // to the parent; a file on disk can be seen by both.
                      std::fclose(std::fopen(marker.c_str(), "w"));
                      return 0;
                  },
                  temp.root() / "stderr.txt"),
              1);
    EXPECT_FALSE(std::filesystem::exists(marker));
    const auto message = read_file(temp.root() / "stderr.txt").value_or("");
    EXPECT_TRUE(message.starts_with("SystemError: ")) << message;
    EXPECT_NE(message.find("blocked"), std::string::npos) << message;
}

TEST(Entry, StartLineFormat)
{
    // Only the length and some separators are compared, because the digits depend on the machine's
    // time zone; the sample text is this moment in UTC.
    const auto line = start_line(1'700'000'000.0);
    ASSERT_EQ(line.size(), std::string("[2023-11-14 22:13:20] CS2 Scanner started").size());
    EXPECT_EQ(line[5], '-');
    EXPECT_EQ(line[11], ' ');
    EXPECT_EQ(line[14], ':');
}

} // namespace
} // namespace vintrel
