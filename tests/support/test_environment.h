#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vintrel::test {

// Sets an environment variable (or unsets it with nullopt) and restores the old
// value when it goes out of scope.
class ScopedEnv
{
public:
    ScopedEnv(std::string name, const std::optional<std::string>& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

// A fresh temporary folder with its own data directory, home and config home:
// VINTREL_DATA_DIR, HOME, XDG_CONFIG_HOME and XDG_CACHE_HOME point into it and LOCALAPPDATA is
// unset, so nothing a test does touches the real home. Removed with its contents
// on destruction.
class TempDataDir
{
public:
    TempDataDir();
    ~TempDataDir();
    TempDataDir(const TempDataDir&) = delete;
    TempDataDir& operator=(const TempDataDir&) = delete;

    const std::filesystem::path& root() const { return m_root; }
    std::filesystem::path data_dir() const { return m_root / "data"; }
    std::filesystem::path home() const { return m_root / "home"; }
    std::filesystem::path config_home() const { return m_root / "config"; }
    std::filesystem::path cache_home() const { return m_root / "cache"; }

    // Writes a file below the data directory and returns its path.
    std::filesystem::path write(const std::string& relative, const std::string& bytes) const;

private:
    std::filesystem::path m_root;
    std::map<std::string, std::unique_ptr<ScopedEnv>> m_env;
};

// The bytes of a fixture file under tests/support/fixtures.
std::string fixture(const std::string& relative);

// The path of a fixture file under tests/support/fixtures.
std::filesystem::path fixture_file(const std::string& relative);

// A file of the shared item data (cs2_market_hash_names.txt and friends).
std::filesystem::path shared_data_file(const std::string& name);

// How a program run to its end went.
struct ProgramOutcome
{
    // The exit status, or -1 when the program did not exit normally or did not start.
    int status = -1;
    std::string out;
    std::string err;
};

// A program started in the background with this process's environment and `input`
// on its standard input; standard input, output and error go through files in
// `folder`, so a chatty program never blocks on a pipe. It starts with SIGINT and
// SIGTERM at their default actions and unblocked, whatever the test runner set. Killed
// and reaped on destruction if it is still running.
class RunningProgram
{
public:
    RunningProgram(std::filesystem::path folder, std::vector<std::string> words, const std::string& input = {});
    ~RunningProgram();
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    // The process id, or -1 when the program did not start.
    int pid() const { return m_pid; }
    // Waits for the program to end, at most `limit` seconds when given; nullopt when it
    // was still running then (it is killed) or did not start.
    std::optional<ProgramOutcome> finish(std::optional<double> limit = std::nullopt);

private:
    std::filesystem::path m_folder;
    int m_pid = -1;
};

// Runs `words` (the program's path, then its arguments) to its end as RunningProgram
// starts it.
ProgramOutcome run_program(const std::filesystem::path& folder, std::vector<std::string> words,
                           const std::string& input = {});

} // namespace vintrel::test
