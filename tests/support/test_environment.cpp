#include "support/test_environment.h"

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "shell/app_paths.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace vintrel::test {

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value)
    : m_name(std::move(name))
{
    if (const char* old = std::getenv(m_name.c_str())) {
        m_old = old;
    }
    if (value) {
        ::setenv(m_name.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(m_name.c_str());
    }
}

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
    m_env.clear();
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

ProgramOutcome run_program(const std::filesystem::path& folder, std::vector<std::string> words,
                           const std::string& input)
{
    std::filesystem::create_directories(folder);
    write_file_atomically(folder / "in", input);
    std::vector<char*> argv;
    for (auto& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, (folder / "in").c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, (folder / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, (folder / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ProgramOutcome outcome;
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << words.front();
        return outcome;
    }
    int wait_status = 0;
    waitpid(pid, &wait_status, 0);
    outcome.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
    outcome.out = read_file(folder / "out").value_or("");
    outcome.err = read_file(folder / "err").value_or("");
    return outcome;
}

} // namespace vintrel::test
