/*
 * Gives tests an isolated environment, fixture bytes and child programs whose streams are files.
 * TempDataDir creates its folder and then holds one ScopedEnv per variable, so dropping those
 * objects undoes the redirection. RunningProgram hands the current environ to its child, so a
 * program started while a TempDataDir is alive sees the redirected folders too. The environment is
 * shared by the whole process and changed here without a lock, so ScopedEnv and TempDataDir must
 * come and go while no other thread uses it.
 */
#include "support/test_environment.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "shell/app_paths.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace vintrel::test {

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value)
    : m_name(std::move(name))
{
    // The old value is copied before setenv can invalidate the pointer. A variable set to "" is
    // stored as "", an unset one leaves m_old empty, so the destructor can tell them apart.
    if (const char* old = std::getenv(m_name.c_str())) {
        m_old = old;
    }
    if (value) {
        ::setenv(m_name.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(m_name.c_str());
    }
}

// Objects for the same name must be destroyed in reverse order of creation, or an inner value is
// put back last.
ScopedEnv::~ScopedEnv()
{
    if (m_old) {
        ::setenv(m_name.c_str(), m_old->c_str(), 1);
    } else {
        ::unsetenv(m_name.c_str());
    }
}

TempDataDir::TempDataDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "vintrel-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs a writable string, which then holds the real
    // path.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot create a temporary folder");
    }
    m_root = pattern;
    std::filesystem::create_directories(home());
    m_env["VINTREL_DATA_DIR"] = std::make_unique<ScopedEnv>("VINTREL_DATA_DIR", data_dir().string());
    m_env["HOME"] = std::make_unique<ScopedEnv>("HOME", home().string());
    m_env["XDG_CONFIG_HOME"] = std::make_unique<ScopedEnv>("XDG_CONFIG_HOME", config_home().string());
    m_env["XDG_CACHE_HOME"] = std::make_unique<ScopedEnv>("XDG_CACHE_HOME", cache_home().string());
    m_env["LOCALAPPDATA"] = std::make_unique<ScopedEnv>("LOCALAPPDATA", std::nullopt);
}

TempDataDir::~TempDataDir()
{
    // Restores the variables while the folder still exists; left to member destruction, this would
    // happen only after the removal below.
    m_env.clear();
    // The error_code overload reports a failed removal without throwing, which in a destructor
    // would end the process.
    std::error_code ignored;
    std::filesystem::remove_all(m_root, ignored);
}

std::filesystem::path TempDataDir::write(const std::string& relative, const std::string& bytes) const
{
    const auto path = data_dir() / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    return path;
}

std::filesystem::path fixture_file(const std::string& relative)
{
    return std::filesystem::path(VINTREL_FIXTURES_DIR) / relative;
}

std::string fixture(const std::string& relative)
{
    const auto path = fixture_file(relative);
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("missing fixture " + path.string());
    }
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::filesystem::path shared_data_file(const std::string& name)
{
    return std::filesystem::path(VINTREL_SHARED_DATA_DIR) / name;
}

RunningProgram::RunningProgram(std::filesystem::path folder, std::vector<std::string> words, const std::string& input)
    : m_folder(std::move(folder))
{
    std::filesystem::create_directories(m_folder);
    // Must come before the spawn: the child's descriptor 0 is opened without O_CREAT, so a missing
    // file would make the start fail.
    write_file_atomically(m_folder / "in", input);
    // These pointers borrow the storage of `words`, which must stay unchanged until posix_spawn
    // returns.
    std::vector<char*> argv;
    for (auto& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, (m_folder / "in").c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, (m_folder / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, (m_folder / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // A runner that ignores or blocks these signals would otherwise pass that on.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    posix_spawnattr_setsigdefault(&attributes, &signals);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    // Without these flags the signal sets above would be ignored.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = 0;
    // posix_spawn does not search PATH, so the first word must be a path. It returns an error
    // number instead of setting errno.
    const int spawned = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // After a failed start m_pid stays -1, so finish() and the destructor do nothing.
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << words.front();
        return;
    }
    m_pid = pid;
}

RunningProgram::~RunningProgram()
{
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
}

// With a limit, polls every 20 ms: for 0.05 seconds it checks at about 0, 20 and 40 ms and kills
// at about 60 ms. Once the child is reaped m_pid becomes -1, so a later call returns nullopt and
// the destructor cannot signal a reused process id.
std::optional<ProgramOutcome> RunningProgram::finish(std::optional<double> limit)
{
    if (m_pid <= 0) {
        return std::nullopt;
    }
    int wait_status = 0;
    if (limit) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(*limit);
        while (::waitpid(m_pid, &wait_status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() >= deadline) {
                ::kill(m_pid, SIGKILL);
                ::waitpid(m_pid, nullptr, 0);
                m_pid = -1;
                return std::nullopt;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    } else {
        ::waitpid(m_pid, &wait_status, 0);
    }
    m_pid = -1;
    ProgramOutcome outcome;
    // An exit with status 3 gives 3; an end by signal gives -1.
    outcome.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
    outcome.out = read_file(m_folder / "out").value_or("");
    outcome.err = read_file(m_folder / "err").value_or("");
    return outcome;
}

ProgramOutcome run_program(const std::filesystem::path& folder, std::vector<std::string> words,
                           const std::string& input)
{
    RunningProgram program(folder, std::move(words), input);
    return program.finish().value_or(ProgramOutcome {});
}

} // namespace vintrel::test
