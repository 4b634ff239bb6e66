/*
 * Exercises the encrypted key file and the master key behind it with real files in temporary
 * directories. Keys go from a map through trimming, JSON and encryption into api_keys_file(), and
 * loading takes the same way back. The master key lies apart, under XDG_CONFIG_HOME, so pointing
 * that variable elsewhere plays the part of another user. A load turns unreadable content into an
 * empty map, whereas saving or updating over such a file must throw SystemError and leave it as it
 * was. Further tests run writers and readers at the same time, in threads and in processes.
 */
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <latch>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "shell/app_paths.h"
#include "shell/errors.h"
#include "storage/api_key_store.h"
#include "storage/user_secret.h"
#include "support/test_environment.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vintrel {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDataDir;

using Entries = std::vector<std::pair<std::string, std::string>>;

// Plain pairs, so a failing comparison prints the texts.
Entries entries(const ApiKeys& keys)
{
    // Follows the map's own iteration order, so a comparison of two results checks the order of
    // the keys as well as their texts.
    Entries result;
    for (const auto& [service, key] : keys) {
        result.emplace_back(service, std::string(key.view()));
    }
    return result;
}

unsigned mode_of(const fs::path& path)
{
    struct stat info
    { };
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    // The mask drops the file type and keeps the permission, set-id and sticky bits, so a result
    // can be compared with 0600 directly.
    return info.st_mode & 07777;
}

// Decrypts the key file but does not parse it, so a test can compare the exact JSON bytes that
// were encrypted.
std::string stored_plain_content()
{
    const auto blob = read_file(api_keys_file());
    EXPECT_TRUE(blob.has_value());
    return std::string(unprotect_for_current_user(blob.value_or("")).view());
}

// The plain text of a blob, or a marker when this user cannot decrypt it.
std::string unprotected(const std::string& blob)
{
    // Only SystemError means "cannot decrypt" here; another exception passes through and fails the
    // test.
    try {
        return std::string(unprotect_for_current_user(blob).view());
    } catch (const SystemError&) {
        return "(cannot decrypt)";
    }
}

// Each test gets a fresh directory, made before its body runs and gone after it. Tests that need a
// new directory for every case use plain TEST and create one inside their loop.
class ApiKeyStore : public ::testing::Test
{
protected:
    TempDataDir m_dir;
};

TEST_F(ApiKeyStore, NoKeyFileReadsAsEmptyAndCreatesNothing)
{
    EXPECT_TRUE(load_api_keys().empty());
    EXPECT_TRUE(get_api_key(CSFLOAT_API_KEY).empty());
    // Checked after both reads, so a folder made as a side effect of loading would show up here.
    EXPECT_FALSE(fs::exists(m_dir.data_dir()));
    EXPECT_FALSE(fs::exists(m_dir.config_home()));
}

TEST_F(ApiKeyStore, SavedKeysReadBackTrimmedWithBlankEntriesDropped)
{
    save_api_keys({
        {SKINBARON_API_KEY, SecretString("  skinbaron-secret-0123456789 ")},
        {CSFLOAT_API_KEY, SecretString("\t\ncsfloat\r\n")},
        {WAXPEER_API_KEY, SecretString("   ")},
        {SHADOWPAY_API_KEY, SecretString("")},
        {SIH_MARKET_API_KEY, SecretString("\xc2\xa0sih key\xe3\x80\x80")}, // no-break and ideographic spaces
        {SKINSTRACK_API_KEY, SecretString("\xe3\x80\x80\t")},
        {DMARKET_SECRET_API_KEY, SecretString("ключ")},
    });

    // Entries that are blank after trimming have vanished, including the one made of an
    // ideographic space and a tab. The rest stand in the order in which they were saved, not
    // sorted by name.
    const Entries expected = {
        {SKINBARON_API_KEY, "skinbaron-secret-0123456789"},
        {CSFLOAT_API_KEY, "csfloat"},
        {SIH_MARKET_API_KEY, "sih key"},
        {DMARKET_SECRET_API_KEY, "ключ"},
    };
    EXPECT_EQ(entries(load_api_keys()), expected);
    for (const auto& [service, key] : expected) {
        EXPECT_EQ(get_api_key(service), key) << service;
    }
    EXPECT_TRUE(get_api_key(WAXPEER_API_KEY).empty());
    EXPECT_TRUE(get_api_key("Unknown").empty());
    EXPECT_EQ(read_file(api_keys_file())->find("skinbaron-secret"), std::string::npos) << "stored in clear";
}

TEST_F(ApiKeyStore, PlainContentIsCompactJsonInMapOrder)
{
    save_api_keys({
        {SKINSTRACK_API_KEY, SecretString(" st ")},
        {CSFLOAT_API_KEY, SecretString("a\"b\\c/\x01")},
        {WAXPEER_API_KEY, SecretString("  ")},
        {SIH_MARKET_API_KEY, SecretString("ключ-é")},
    });
    // Keys are trimmed and blank ones dropped before encoding. Quote, backslash and the control
    // byte 0x01 are escaped, while the slash and the non-ASCII letters stay as they are.
    EXPECT_EQ(stored_plain_content(),
              "{\"Skinstrack\": \"st\", \"CSFloat\": \"a\\\"b\\\\c/\\u0001\", "
              "\"SIH Market\": \"ключ-é\"}");

    // Saving nothing but blank keys still writes a file, holding an empty object.
    save_api_keys({{CSFLOAT_API_KEY, SecretString("   ")}});
    EXPECT_EQ(stored_plain_content(), "{}");
}

TEST_F(ApiKeyStore, SaveReplacesTheWholeFile)
{
    save_api_keys({{CSFLOAT_API_KEY, SecretString("one")}, {WAXPEER_API_KEY, SecretString("two")}});
    save_api_keys({{WAXPEER_API_KEY, SecretString("three")}});
    EXPECT_EQ(entries(load_api_keys()), (Entries {{WAXPEER_API_KEY, "three"}}));
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(m_dir.data_dir())) {
        names.push_back(entry.path().filename().string());
    }
    // A directory is listed in no fixed order. The lock file beside the key file is meant to stay;
    // a third name would be a leftover.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string> {API_KEYS_FILE_NAME, std::string(API_KEYS_FILE_NAME) + ".lock"}))
        << "temporary files left behind";
}

TEST_F(ApiKeyStore, UnreadableKeyFilesReadAsEmptyAndStayUntouched)
{
    save_api_keys({{CSFLOAT_API_KEY, SecretString("csfloat-key")}});
    const std::string good = *read_file(api_keys_file());
    // Returns a copy of the good blob with the lowest bit of one byte flipped, the smallest damage
    // a check can be asked to notice.
    const auto changed = [&good](std::size_t index) {
        std::string bytes = good;
        bytes[index] = static_cast<char>(bytes[index] ^ 0x01);
        return bytes;
    };

    // The offsets follow the blob's layout: byte 0 lies in the magic, byte 4 is the version, byte
    // 10 lies in the nonce and the last byte in the tag. The four contents passed through
    // protect_for_current_user decrypt correctly and fail only later, when the text is read as
    // JSON.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"empty file", ""},
        {"header only", good.substr(0, 5)},
        {"truncated", good.substr(0, good.size() - 3)},
        {"other magic", changed(0)},
        {"unknown version", changed(4)},
        {"tampered nonce", changed(10)},
        {"tampered ciphertext", changed(good.size() - 20)},
        {"tampered tag", changed(good.size() - 1)},
        {"plain JSON written by hand", R"({"CSFloat": "hand-edited"})"},
        {"not JSON", protect_for_current_user("CSFloat=abc")},
        {"truncated JSON", protect_for_current_user(R"({"CSFloat": "abc)")},
        {"top level not an object", protect_for_current_user(R"([["CSFloat", "abc"]])")},
        {"not UTF-8", protect_for_current_user("{\"CSFloat\": \"ab\xff\xfe\"}")},
    };
    for (const auto& [label, bytes] : cases) {
        SCOPED_TRACE(label);
        m_dir.write(API_KEYS_FILE_NAME, bytes);
        EXPECT_TRUE(load_api_keys().empty());
        EXPECT_TRUE(get_api_key(CSFLOAT_API_KEY).empty());
        // A failed load must neither repair nor remove the file, since the user may still be able
        // to recover it.
        EXPECT_EQ(read_file(api_keys_file()), bytes);
    }
}

// One way to lose access to stored keys. The test saves two keys, calls spoil, checks that nothing
// overwrites the file, and then calls restore if there is one.
struct SpoiledKeyFile
{
    const char* label;
    // Makes the stored keys unreadable; `blob` is the key file as saved.
    std::function<void(const TempDataDir&, const std::string& blob)> spoil;
    // Undoes it, so the test can show that every key survived; null where nothing can.
    std::function<void(const TempDataDir&, const std::string& blob)> restore;
    // A piece of the Russian message that belongs to this cause, so a general error text would not
    // satisfy the test.
    const char* named_in_message;
};

// A key file that exists but cannot be read, or whose master key is missing, refused
// or another one, must never be replaced by the empty map its load gave plus one key.
TEST(ApiKeyStoreUnreadableFile, IsNeverOverwrittenAndSaysHowToRecover)
{
    // The original master key is parked under the test's own root, so restoring it is a plain
    // rename.
    const auto master_aside = [](const TempDataDir& dir) { return dir.root() / "master.key.aside"; };
    const std::vector<SpoiledKeyFile> cases = {
        {"master key missing",
         [&](const TempDataDir& dir, const std::string&) { fs::rename(master_key_file(), master_aside(dir)); },
         [&](const TempDataDir& dir, const std::string&) { fs::rename(master_aside(dir), master_key_file()); },
         "не найден"},
        {"master key replaced by another one",
         [&](const TempDataDir& dir, const std::string&) {
             fs::rename(master_key_file(), master_aside(dir));
             // With the master key moved away, protecting any text creates a new one; the blob
             // itself is not needed. The later restore renames the old key over this new one.
             protect_for_current_user("creates a fresh master key");
         },
         [&](const TempDataDir& dir, const std::string&) { fs::rename(master_aside(dir), master_key_file()); },
         "Не удалось расшифровать"},
        {"master key refused", [](const TempDataDir&, const std::string&) { ::chmod(master_key_file().c_str(), 0644); },
         [](const TempDataDir&, const std::string&) { ::chmod(master_key_file().c_str(), 0600); }, "chmod 600"},
        {"key file damaged",
         [](const TempDataDir& dir, const std::string& blob) {
             std::string bytes = blob;
             // The last byte is part of the authentication tag, so decryption must refuse the blob
             // although the rest is intact.
             bytes.back() = static_cast<char>(bytes.back() ^ 1);
             dir.write(API_KEYS_FILE_NAME, bytes);
         },
         [](const TempDataDir& dir, const std::string& blob) { dir.write(API_KEYS_FILE_NAME, blob); },
         "Не удалось расшифровать"},
        // Tests run as root, whom file modes do not stop; a folder cannot be read either.
        {"a folder in the key file's place",
         [](const TempDataDir& dir, const std::string&) {
             fs::remove(dir.data_dir() / API_KEYS_FILE_NAME);
             fs::create_directory(dir.data_dir() / API_KEYS_FILE_NAME);
         },
         nullptr, "не обычный файл"},
    };
    for (const auto& spoiled : cases) {
        SCOPED_TRACE(spoiled.label);
        TempDataDir dir;
        save_api_keys({{CSFLOAT_API_KEY, SecretString("csfloat-secret-value")},
                       {WAXPEER_API_KEY, SecretString("waxpeer-secret-value")}});
        const std::string blob = *read_file(api_keys_file());
        spoiled.spoil(dir, blob);
        // Taken after the spoiling, because what has to survive is the state that the failed load
        // met, not the good file.
        const auto before = read_file(api_keys_file());

        EXPECT_TRUE(load_api_keys().empty());
        // load_api_keys gives the same empty map as for a missing file; only the checked variant
        // tells the two apart.
        const auto checked = load_api_keys_checked();
        EXPECT_TRUE(checked.keys.empty());
        ASSERT_TRUE(checked.problem.has_value());
        const std::string message = checked.problem->message();
        EXPECT_NE(message.find(api_keys_file().string()), std::string::npos) << message;
        EXPECT_NE(message.find(spoiled.named_in_message), std::string::npos) << message;
        EXPECT_NE(message.find("переименуйте или удалите"), std::string::npos) << message;
        // Every key in this test ends in "secret-value", so one search shows that no stored key
        // leaked into the message.
        EXPECT_EQ(message.find("secret-value"), std::string::npos) << message;
        ASSERT_TRUE(api_key_file_problem().has_value());
        EXPECT_EQ(api_key_file_problem()->message(), message);

        try {
            save_api_keys({{SKINBARON_API_KEY, SecretString("skinbaron-secret-value")}});
            ADD_FAILURE() << "saved over a key file that could not be read";
        } catch (const SystemError& error) {
            // Saving must report the very text that the checked load gave, so the user reads one
            // explanation whichever way the problem is met.
            EXPECT_EQ(std::string(error.what()), message);
        }
        bool changed = false;
        // The flag shows the order inside update_api_keys: the failed read has to stop it before
        // the callback sees an empty map.
        EXPECT_THROW(update_api_keys([&](ApiKeys&) { changed = true; }), SystemError);
        EXPECT_FALSE(changed) << "the change ran on keys that were never read";
        EXPECT_EQ(read_file(api_keys_file()), before);

        // An empty std::function tests as false, which skips the folder case, where the key file
        // was really removed. Elsewhere, reading both old keys again proves that the refused
        // writes cost nothing.
        if (spoiled.restore) {
            spoiled.restore(dir, blob);
            EXPECT_FALSE(api_key_file_problem().has_value());
            EXPECT_EQ(entries(load_api_keys()),
                      (Entries {{CSFLOAT_API_KEY, "csfloat-secret-value"}, {WAXPEER_API_KEY, "waxpeer-secret-value"}}));
        }
    }
}

TEST_F(ApiKeyStore, MissingOrEmptyKeyFileIsNoProblem)
{
    EXPECT_FALSE(api_key_file_problem().has_value());
    // A file of zero bytes holds no keys that could be lost, so it counts as "no keys yet" and the
    // update below may write over it.
    m_dir.write(API_KEYS_FILE_NAME, "");
    EXPECT_FALSE(load_api_keys_checked().problem.has_value());
    update_api_keys([](ApiKeys& keys) { keys[CSFLOAT_API_KEY] = SecretString("k"); });
    EXPECT_EQ(entries(load_api_keys()), (Entries {{CSFLOAT_API_KEY, "k"}}));
}

TEST_F(ApiKeyStore, UpdateChangesOnlyWhatItsCallbackChanges)
{
    save_api_keys({{CSFLOAT_API_KEY, SecretString("one")}, {WAXPEER_API_KEY, SecretString("two")}});
    update_api_keys([](ApiKeys& keys) {
        keys.erase(CSFLOAT_API_KEY);
        keys[SKINBARON_API_KEY] = SecretString(" three ");
    });
    // The untouched key keeps its place and the new one follows it. " three " comes back trimmed,
    // so an update treats its values as a full save does.
    EXPECT_EQ(entries(load_api_keys()), (Entries {{WAXPEER_API_KEY, "two"}, {SKINBARON_API_KEY, "three"}}));

    const auto before = read_file(api_keys_file());
    // The callback empties the map before it throws. Nothing of that may reach the disk, and the
    // caller must get the original ValueError.
    EXPECT_THROW(update_api_keys([](ApiKeys& keys) {
                     keys.clear();
                     throw ValueError("changed my mind");
                 }),
                 ValueError);
    EXPECT_EQ(read_file(api_keys_file()), before);
}

// Runs `work` in `count` child processes at once and waits for all of them; true when
// every child exited with 0.
bool in_processes(int count, const std::function<void(int)>& work)
{
    std::vector<pid_t> children;
    for (int index = 0; index < count; ++index) {
        const pid_t child = ::fork();
        if (child == 0) {
            int status = 0;
            // An exception must not leave the child's branch, or the copied process would go on
            // running the test. Since gtest failures in a child stay in that child, the exit
            // status is the only result the parent sees.
            try {
                work(index);
            } catch (...) {
                status = 1;
            }
            ::_exit(status);
        }
        children.push_back(child);
    }
    bool all_done = true;
    for (const pid_t child : children) {
        int status = 0;
        // all_done stands last on purpose: if it came first, one failed child would short-circuit
        // the expression and the remaining children would not be waited for.
        all_done = ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0 && all_done;
    }
    return all_done;
}

// Two writers for different services at the same moment (two "keys set" runs, or the
// window and the command line) must both keep their key.
TEST_F(ApiKeyStore, ConcurrentWritersInTwoProcessesKeepEveryKey)
{
    save_api_keys({{SKINSTRACK_API_KEY, SecretString("kept")}});
    constexpr int rounds = 25;
    const char* services[] = {CSFLOAT_API_KEY, WAXPEER_API_KEY};
    ASSERT_TRUE(in_processes(2, [&](int index) {
        for (int round = 0; round < rounds; ++round) {
            const std::string service = std::string(services[index]) + " " + std::to_string(round);
            // Each call reads the whole map, adds one key and writes the whole map back. If the
            // two processes could overlap between reading and writing, the later writer would drop
            // the key the other had just added.
            update_api_keys([&](ApiKeys& keys) { keys[service] = SecretString("key-" + service); });
        }
    }));
    const auto keys = load_api_keys();
    // One key from the start plus 25 from each of the two writers makes 51; no names coincide,
    // because each carries its service and round.
    EXPECT_EQ(keys.size(), 1u + 2 * rounds);
    EXPECT_EQ(keys.at(SKINSTRACK_API_KEY), "kept");
    for (const char* service : services) {
        for (int round = 0; round < rounds; ++round) {
            const std::string name = std::string(service) + " " + std::to_string(round);
            EXPECT_EQ(keys.count(name), 1u) << name << " was lost";
        }
    }
}

TEST_F(ApiKeyStore, EntriesThatAreNotKeysAreLeftOut)
{
    // The object as a whole is valid, so only the unsuitable entries go: a number, a blank string,
    // a null and a list. One bad entry must not cost the user the good one.
    m_dir.write(API_KEYS_FILE_NAME,
                protect_for_current_user(
                    R"({"CSFloat": 5, "Waxpeer": "wx", "SkinBaron": " \t", "ShadowPay": null, "SIH Market": ["x"]})"));
    EXPECT_EQ(entries(load_api_keys()), (Entries {{WAXPEER_API_KEY, "wx"}}));
}

TEST_F(ApiKeyStore, FileOfAnotherUserReadsAsEmpty)
{
    save_api_keys({{CSFLOAT_API_KEY, SecretString("mine")}});
    const auto blob = read_file(api_keys_file());
    {
        const auto other_config = m_dir.root() / "other-config";
        // Only the configuration folder changes; the key file stays where it is. So the first load
        // below meets a missing master key, and the loads after the protect call meet a wrong one.
        ScopedEnv other_user("XDG_CONFIG_HOME", other_config.string());
        EXPECT_TRUE(load_api_keys().empty());
        EXPECT_FALSE(fs::exists(other_config)) << "loading must not create a master key";

        protect_for_current_user("something");
        EXPECT_TRUE(fs::exists(other_config / "vintrel" / "master.key"));
        EXPECT_TRUE(load_api_keys().empty());
        EXPECT_TRUE(get_api_key(CSFLOAT_API_KEY).empty());
        EXPECT_EQ(read_file(api_keys_file()), blob);
    }
    // Leaving the block puts the old folder back, and the key is readable again, so nothing above
    // damaged the file.
    EXPECT_EQ(get_api_key(CSFLOAT_API_KEY), "mine");
}

TEST_F(ApiKeyStore, MasterKeyIsCreatedPrivateOnFirstSaveAndKept)
{
    const auto folder = m_dir.config_home() / "vintrel";
    EXPECT_EQ(master_key_file(), folder / "master.key");

    save_api_keys({{CSFLOAT_API_KEY, SecretString("k")}});
    EXPECT_EQ(mode_of(m_dir.config_home()), 0700u);
    EXPECT_EQ(mode_of(folder), 0700u);
    EXPECT_EQ(mode_of(master_key_file()), 0600u);
    EXPECT_TRUE(fs::is_regular_file(master_key_file()));
    // The key is exactly 32 bytes long; a file of another size is refused as damaged, as the
    // "wrong size" case further down shows.
    EXPECT_EQ(fs::file_size(master_key_file()), 32u);
    // The distance between a begin and an end iterator is the number of entries, so the folder may
    // hold master.key and nothing else.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1)
        << "temporary files left behind";

    const auto master_key = read_file(master_key_file());
    save_api_keys({{CSFLOAT_API_KEY, SecretString("k2")}});
    // A second save has to reuse the master key, since a new one would make every blob protected
    // earlier undecryptable.
    EXPECT_EQ(read_file(master_key_file()), master_key);
    EXPECT_EQ(get_api_key(CSFLOAT_API_KEY), "k2");
}

TEST_F(ApiKeyStore, MasterKeyFolderFallsBackToHomeConfig)
{
    // An unset, an empty and a relative value all lead to the same place: .config in the home
    // directory. A relative path would otherwise depend on the directory the program was started
    // from.
    for (const auto& value : {std::optional<std::string>(), std::optional<std::string>(""),
                              std::optional<std::string>("relative/config")}) {
        SCOPED_TRACE(value.value_or("(unset)"));
        ScopedEnv config("XDG_CONFIG_HOME", value);
        EXPECT_EQ(master_key_file(), m_dir.home() / ".config" / "vintrel" / "master.key");
    }
}

// One kind of bad master key. Unlike SpoiledKeyFile it changes only the master key, which spoil
// receives as its path.
struct MasterKeyProblem
{
    const char* label;
    std::function<void(const fs::path&)> spoil;
    const char* named_in_message;
    // Giving a file to another user takes root's rights, so that case cannot be set up by an
    // ordinary user.
    bool needs_root;
};

TEST(ApiKeyStoreMasterKey, UnsafeOrDamagedMasterKeyIsRefused)
{
    const std::vector<MasterKeyProblem> cases = {
        {"readable by others", [](const fs::path& key) { ::chmod(key.c_str(), 0644); }, "0644", false},
        {"writable by the group", [](const fs::path& key) { ::chmod(key.c_str(), 0620); }, "0620", false},
        {"owned by another user", [](const fs::path& key) { ASSERT_EQ(::chown(key.c_str(), 4242, 4242), 0); },
         "принадлежит другому пользователю", true},
        {"wrong size", [](const fs::path& key) { fs::resize_file(key, 16); }, "повреждён", false},
        {"a folder",
         [](const fs::path& key) {
             fs::remove(key);
             fs::create_directory(key);
         },
         "не является обычным файлом", false},
    };
    for (const auto& problem : cases) {
        SCOPED_TRACE(problem.label);
        // Goes on to the next case; GTEST_SKIP would leave the whole test and lose the cases that
        // follow.
        if (problem.needs_root && ::geteuid() != 0) {
            continue;
        }
        TempDataDir dir;
        save_api_keys({{CSFLOAT_API_KEY, SecretString("csfloat-secret-value")}});
        const auto blob = read_file(api_keys_file());
        // Has to come after the save, which is what creates the master key.
        problem.spoil(master_key_file());

        EXPECT_TRUE(load_api_keys().empty());
        EXPECT_TRUE(get_api_key(CSFLOAT_API_KEY).empty());
        try {
            save_api_keys({{CSFLOAT_API_KEY, SecretString("replacement-secret-value")}});
            ADD_FAILURE() << "save succeeded";
        } catch (const SystemError& error) {
            const std::string text = error.what();
            EXPECT_NE(text.find(master_key_file().string()), std::string::npos) << text;
            EXPECT_NE(text.find(problem.named_in_message), std::string::npos) << text;
            // The stored key and the refused replacement both end in "secret-value", so this
            // covers either of them.
            EXPECT_EQ(text.find("secret-value"), std::string::npos) << text;
        }
        EXPECT_EQ(read_file(api_keys_file()), blob);
    }
}

TEST(ApiKeyStoreThreads, ConcurrentFirstSavesShareOneMasterKey)
{
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        TempDataDir dir;
        // Holds both threads until each has arrived, so that they look for the still missing
        // master key at nearly the same moment. Twenty rounds give the race more chances to
        // appear.
        std::latch start(2);
        std::string blobs[2];
        std::atomic<int> failures {0};
        const auto save = [&](int index) {
            start.arrive_and_wait();
            try {
                // Each thread protects a text of its own before saving. Had each made its own
                // master key, one of the two blobs could not be decrypted with the key that
                // remained on disk.
                blobs[index] = protect_for_current_user("thread " + std::to_string(index));
                save_api_keys({{CSFLOAT_API_KEY, SecretString("key-" + std::to_string(index))}});
            } catch (const std::exception&) {
                // An exception that left the thread's function would end the whole program, so it
                // is counted and checked after the joins.
                ++failures;
            }
        };
        std::thread first(save, 0);
        std::thread second(save, 1);
        first.join();
        second.join();

        ASSERT_EQ(failures, 0);
        EXPECT_EQ(unprotected(blobs[0]), "thread 0");
        EXPECT_EQ(unprotected(blobs[1]), "thread 1");
        const auto key = get_api_key(CSFLOAT_API_KEY);
        // Either thread may save last, and the later save replaces the earlier one; both results
        // are right.
        EXPECT_TRUE(key == "key-0" || key == "key-1") << key.view();
    }
}

TEST_F(ApiKeyStore, ReaderNeverMeetsHalfWrittenFile)
{
    // The two contents differ in length and in number of keys, so a file cut short or mixed from
    // both could not load as either of them.
    const ApiKeys first = {{CSFLOAT_API_KEY, SecretString(std::string(4000, 'a'))}};
    const ApiKeys second
        = {{CSFLOAT_API_KEY, SecretString(std::string(6000, 'b'))}, {WAXPEER_API_KEY, SecretString("w")}};
    save_api_keys(first);

    std::atomic<bool> done {false};
    // These counters need no atomics: only the reader changes them, and the main thread looks at
    // them after join.
    int reads = 0;
    int bad_reads = 0;
    std::thread reader([&] {
        while (!done) {
            const auto keys = load_api_keys();
            ++reads;
            // An unreadable file loads as an empty map, which equals neither content, so damage
            // found while decrypting counts as a bad read too.
            if (keys != first && keys != second) {
                ++bad_reads;
            }
        }
    });
    for (int i = 0; i < 100; ++i) {
        save_api_keys(i % 2 == 0 ? second : first);
    }
    done = true;
    reader.join();
    EXPECT_GT(reads, 0);
    EXPECT_EQ(bad_reads, 0);
}

TEST_F(ApiKeyStore, ProtectedBytesRoundTripForTheSameUserOnly)
{
    // The length 9 is needed because a string built from a bare literal would end at its first
    // zero byte, here the very first one.
    for (const auto& plain : {std::string(), std::string("a"), std::string("\0binary\xff\0", 9)}) {
        const auto blob = protect_for_current_user(plain);
        EXPECT_EQ(unprotected(blob), plain);
        // Protecting the same text twice must give different blobs, which shows that each call
        // takes a new nonce.
        EXPECT_NE(protect_for_current_user(plain), blob) << "nonce reused";
    }
    const auto blob = protect_for_current_user("secret");
    ScopedEnv other_user("XDG_CONFIG_HOME", (m_dir.root() / "other").string());
    EXPECT_EQ(unprotected(blob), "(cannot decrypt)");
}

TEST(SecretString, CopiesAndMovesKeepTheText)
{
    // Tries 5 and 100 characters, since std::string commonly keeps short texts inside the object
    // and long ones on the heap, and moving differs between the two.
    for (const auto& text : {std::string("short"), std::string(100, 'L')}) {
        SCOPED_TRACE(text.size());
        SecretString original(text);
        SecretString copy(original);
        SecretString assigned(std::string(50, 'x'));
        assigned = copy;
        SecretString moved(std::move(copy));
        SecretString move_assigned("y");
        move_assigned = std::move(moved);
        // Assigning an object to itself must not wipe the text before copying it.
        assigned = assigned;
        EXPECT_EQ(original, text);
        EXPECT_EQ(assigned, text);
        EXPECT_EQ(move_assigned, text);
        // Asks for more than std::string promises: a moved-from secret has to be empty, not merely
        // in some valid state.
        EXPECT_TRUE(moved.empty());
    }
}

} // namespace
} // namespace vintrel
