/*
 * Encrypts bytes so that only the current user account can read them back, and keeps decrypted
 * text in SecretString, which overwrites its buffer when it is destroyed or assigned to. On
 * Windows both directions go through DPAPI, and the system manages the key. Elsewhere the data is
 * sealed with XChaCha20-Poly1305 from libsodium under a master key file in the user's
 * configuration folder. There, encrypting creates the key on first use, while decrypting insists
 * on an existing one. Failures of the system calls, the key file or the blob checks are reported
 * as SystemError.
 */
#include "storage/user_secret.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

#include <sodium.h>

#include "shell/errors.h"

#ifdef _WIN32
#include <dpapi.h>
#include <windows.h>
#else
#include "shell/app_paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace vintrel {

// Uses sodium_memzero because a compiler may drop a plain memset on memory that is not read again.
// Null or zero size does nothing, so a destructor may call this for a buffer that was never
// filled.
void wipe_memory(void* data, std::size_t size) noexcept
{
    if (data != nullptr && size > 0) {
        sodium_memzero(data, size);
    }
}

SecretString::SecretString(std::string_view text)
    : m_bytes(text)
{ }

SecretString::SecretString(SecretBytes bytes) noexcept
    : m_bytes(std::move(bytes))
{ }

SecretString::SecretString(const SecretString& other)
    : m_bytes(other.m_bytes)
{ }

SecretString::SecretString(SecretString&& other) noexcept
    : m_bytes(std::move(other.m_bytes))
{
    // A short string is copied out of the other's inline buffer, not moved.
    other.wipe();
}

// The old text is wiped before the copy, since assigning a longer string could free the old buffer
// with its contents still in it. The self check is needed because wiping first would otherwise
// destroy the source too.
SecretString& SecretString::operator=(const SecretString& other)
{
    if (this != &other) {
        wipe();
        m_bytes = other.m_bytes;
    }
    return *this;
}

SecretString& SecretString::operator=(SecretString&& other) noexcept
{
    if (this != &other) {
        wipe();
        m_bytes = std::move(other.m_bytes);
        other.wipe();
    }
    return *this;
}

SecretString::~SecretString()
{
    wipe();
}

void SecretString::wipe() noexcept
{
    // Growing to the capacity never reallocates, and makes the whole buffer, the
    // inline one of a short string included, legal to overwrite.
    m_bytes.resize(m_bytes.capacity());
    wipe_memory(m_bytes.data(), m_bytes.size());
    m_bytes.clear();
}

namespace {

// On Windows this is the label stored with the DPAPI blob. Elsewhere it is the associated data of
// the cipher, so changing a single character there makes every blob written earlier fail to
// decrypt.
constexpr char DESCRIPTION[] = "Vintrel encrypted settings";

} // namespace

#ifdef _WIN32

namespace {

[[noreturn]] void throw_last_error(const char* operation)
{
    // Read before anything else, because the calls below may replace the thread's last error.
    const DWORD code = ::GetLastError();
    wchar_t* text = nullptr;
    const DWORD length
        = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string message;
    if (length > 0) {
        // The first conversion only measures the UTF-8 length, the second fills the buffer of that
        // size.
        const int size
            = ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
        message.resize(static_cast<std::size_t>(size));
        ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), message.data(), size, nullptr, nullptr);
    }
    ::LocalFree(text);
    // System messages end with a line break, which would split the composed error text.
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) {
        message.pop_back();
    }
    throw SystemError(std::string(operation) + ": [WinError " + std::to_string(code) + "] " + message);
}

// DATA_BLOB counts bytes in a DWORD, so a longer input is refused instead of having its size cut.
// The result borrows the caller's bytes without copying, so they must outlive it. The const_cast
// is there only because the structure has no const form; both callers pass it as input.
DATA_BLOB input_blob(std::string_view bytes)
{
    if (bytes.size() > std::numeric_limits<DWORD>::max()) {
        throw SystemError("Слишком большой объём данных для шифрования");
    }
    return DATA_BLOB {static_cast<DWORD>(bytes.size()), reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
}

} // namespace

std::string protect_for_current_user(std::string_view plain)
{
    // Widening char by char is enough because the label is plain ASCII; the loop copies the
    // terminating zero as well.
    wchar_t description[sizeof DESCRIPTION];
    for (std::size_t i = 0; i < sizeof DESCRIPTION; ++i) {
        description[i] = static_cast<wchar_t>(DESCRIPTION[i]);
    }
    DATA_BLOB input = input_blob(plain);
    DATA_BLOB output {};
    if (!::CryptProtectData(&input, description, nullptr, nullptr, nullptr, 0, &output)) {
        throw_last_error("CryptProtectData");
    }
    // Frees the buffer DPAPI allocated, even when building the returned string throws.
    struct Release
    {
        DATA_BLOB& blob;
        ~Release() { ::LocalFree(blob.pbData); }
    } release {output};
    return std::string(reinterpret_cast<const char*>(output.pbData), output.cbData);
}

SecretString unprotect_for_current_user(std::string_view blob)
{
    DATA_BLOB input = input_blob(blob);
    DATA_BLOB output {};
    if (!::CryptUnprotectData(&input, nullptr, nullptr, nullptr, nullptr, 0, &output)) {
        throw_last_error("CryptUnprotectData");
    }
    // The output holds plain text, so it is wiped before it is freed. The destructor runs after
    // the return value has been built, so the copy is already complete.
    struct Release
    {
        DATA_BLOB& blob;
        ~Release()
        {
            wipe_memory(blob.pbData, blob.cbData);
            ::LocalFree(blob.pbData);
        }
    } release {output};
    return SecretString(std::string_view(reinterpret_cast<const char*>(output.pbData), output.cbData));
}

#else

namespace {

// Blob layout: magic, format version, nonce, ciphertext with its tag.
constexpr char MAGIC[] = {'V', 'N', 'T', 'K'};
constexpr unsigned char VERSION = 1;
// Four magic bytes and one version byte, 5 in all.
constexpr std::size_t HEADER_SIZE = sizeof MAGIC + 1;
constexpr std::size_t NONCE_SIZE = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t TAG_SIZE = crypto_aead_xchacha20poly1305_ietf_ABYTES;
constexpr std::size_t KEY_SIZE = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;

const unsigned char* associated_data()
{
    return reinterpret_cast<const unsigned char*>(DESCRIPTION);
}
// Leaves out the terminating zero: 26 bytes of text from a 27-byte array.
constexpr std::size_t ASSOCIATED_DATA_SIZE = sizeof DESCRIPTION - 1;

// The static makes initialization run once even with several threads, and its outcome is
// remembered, so after a failure each later call throws too. sodium_init returns 1 when the
// library was already initialized, which counts as success.
void ensure_sodium()
{
    static const bool ready = ::sodium_init() >= 0;
    if (!ready) {
        throw SystemError("Не удалось инициализировать libsodium");
    }
}

// Not copyable, so the key stays in one place, and the destructor wipes it on every way out of a
// function, exceptions included.
struct MasterKey
{
    unsigned char bytes[KEY_SIZE] = {};

    MasterKey() = default;
    MasterKey(const MasterKey&) = delete;
    MasterKey& operator=(const MasterKey&) = delete;
    ~MasterKey() { wipe_memory(bytes, sizeof bytes); }
};

class FileDescriptor
{
public:
    explicit FileDescriptor(int fd)
        : m_fd(fd)
    { }
    ~FileDescriptor()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return m_fd; }
    // Gives up ownership: the destructor then sees -1 and does not close the descriptor a second
    // time.
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

std::string key_file_problem(const fs::path& path, const std::string& problem)
{
    return "Файл ключа шифрования " + path.string() + " " + problem;
}

// Permission bits as four octal digits, as chmod takes them: a regular file with mode 0100644
// gives "0644".
std::string mode_text(mode_t mode)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// A read may return fewer bytes than asked or be interrupted by a signal, so it repeats until
// `size` bytes have arrived. An end of file before that counts as failure.
bool read_all(int fd, unsigned char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t got = ::read(fd, data, size);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        data += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

bool write_all(int fd, const unsigned char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// False when there is no master key yet. A key file that others may read or change,
// that belongs to someone else, or that is not a 32-byte file is refused: encrypting
// under a key another account knows would protect nothing.
bool read_master_key(const fs::path& path, MasterKey& key)
{
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        // Only a file that does not exist means "no key yet". Any other failure throws, so an
        // unreadable key is not taken for a missing one.
        if (errno == ENOENT) {
            return false;
        }
        throw SystemError(key_file_problem(path, std::string("не читается: ") + std::strerror(errno)));
    }
    struct stat info
    { };
    // Asks about the open descriptor, not the path, so the checks below describe the very file the
    // key is read from.
    if (::fstat(fd.get(), &info) != 0) {
        throw SystemError(key_file_problem(path, std::string("не читается: ") + std::strerror(errno)));
    }
    if (!S_ISREG(info.st_mode)) {
        throw SystemError(key_file_problem(path, "не является обычным файлом"));
    }
    if (info.st_uid != ::geteuid()) {
        throw SystemError(key_file_problem(path, "принадлежит другому пользователю"));
    }
    // Any group or other bit is enough to refuse: 0640 & 077 leaves 040, while 0600 leaves 0.
    if ((info.st_mode & 077) != 0) {
        throw SystemError(key_file_problem(path,
                                           "доступен другим пользователям (права " + mode_text(info.st_mode)
                                               + "); оставьте доступ только владельцу (chmod 600)"));
    }
    if (info.st_size != static_cast<off_t>(KEY_SIZE) || !read_all(fd.get(), key.bytes, sizeof key.bytes)) {
        throw SystemError(key_file_problem(
            path, "повреждён: размер " + std::to_string(info.st_size) + " байт вместо " + std::to_string(KEY_SIZE)));
    }
    return true;
}

// Creates the missing folders of `dir` readable by the owner only.
void make_private_dirs(const fs::path& dir)
{
    if (dir.empty()) {
        return;
    }
    struct stat info
    { };
    if (::stat(dir.c_str(), &info) == 0) {
        if (!S_ISDIR(info.st_mode)) {
            throw SystemError("Не удалось создать папку " + dir.string() + ": " + std::strerror(ENOTDIR));
        }
        return;
    }
    // Parents come first, since mkdir creates one level only. The recursion ends at an existing
    // folder, whose permissions are left as they are, or at the root.
    if (dir.has_relative_path() && dir.parent_path() != dir) {
        make_private_dirs(dir.parent_path());
    }
    if (::mkdir(dir.c_str(), 0700) != 0) {
        // Another thread or process may have created the folder since the stat above.
        if (errno == EEXIST) {
            return;
        }
        throw SystemError("Не удалось создать папку " + dir.string() + ": " + std::strerror(errno));
    }
    ::chmod(dir.c_str(), 0700);
}

// Flushes the directory entry, so that the new key's name survives a crash. Best effort: a failure
// here is ignored, as the key is already in place.
void sync_dir(const fs::path& dir)
{
    FileDescriptor fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() >= 0) {
        ::fsync(fd.get());
    }
}

// Writes a fresh key to a private temporary file and links it into place only if no
// key exists there yet, so two threads or processes saving at once end up sharing
// whichever key was published first.
void create_master_key(const fs::path& path, MasterKey& key)
{
    const auto dir = path.parent_path();
    make_private_dirs(dir);
    const auto fail = [&path](int code) {
        throw SystemError("Не удалось создать файл ключа шифрования " + path.string() + ": " + std::strerror(code));
    };

    ::randombytes_buf(key.bytes, sizeof key.bytes);
    // Kept in the key's own folder because neither a hard link nor a rename can cross file
    // systems. mkstemp replaces the X's in place, so the string then holds the real name.
    std::string temporary = (dir / ("." + path.filename().string() + ".XXXXXX")).string();
    FileDescriptor fd(::mkstemp(temporary.data()));
    if (fd.get() < 0) {
        fail(errno);
    }
    // Contents are flushed and the file closed before it gets its final name, so no other process
    // can find a partly written key there.
    if (::fchmod(fd.get(), 0600) != 0 || !write_all(fd.get(), key.bytes, sizeof key.bytes) || ::fsync(fd.get()) != 0
        || ::close(fd.release()) != 0) {
        // Saved first, because unlink may change errno.
        const int code = errno;
        ::unlink(temporary.c_str());
        fail(code);
    }

    int code = 0;
    if (::link(temporary.c_str(), path.c_str()) != 0) {
        code = errno;
        if (code != EEXIST) {
            // File systems without hard links still offer an exclusive rename.
            code = ::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
        }
    }
    ::unlink(temporary.c_str());
    if (code == 0) {
        sync_dir(dir);
        return;
    }
    // Another writer published its key first. Reading it replaces the key generated here, which
    // must not be used: nothing encrypted under it could be opened later. The file passes the same
    // ownership and permission checks as any other.
    if (code == EEXIST) {
        if (read_master_key(path, key)) {
            return;
        }
        code = ENOENT;
    }
    fail(code);
}

// `create` is true for encryption only. For decryption a new key would be useless, as it cannot
// open an existing blob, so a missing file is an error.
void load_master_key(MasterKey& key, bool create)
{
    const auto path = master_key_file();
    if (read_master_key(path, key)) {
        return;
    }
    if (!create) {
        throw SystemError("Ключ шифрования " + path.string() + " не найден");
    }
    create_master_key(path, key);
}

} // namespace

fs::path master_key_file()
{
    // Relative values are invalid for XDG variables and are ignored.
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const fs::path home = config != nullptr && config[0] == '/' ? fs::path(config) : home_dir() / ".config";
    return home / "vintrel" / "master.key";
}

std::string protect_for_current_user(std::string_view plain)
{
    ensure_sodium();
    MasterKey key;
    load_master_key(key, true);

    // Sized for the whole blob up front: 10 bytes of plain text take 5 + 24 + 10 + 16 = 55. The
    // cipher then writes straight into it, behind a nonce drawn anew for each call, so equal texts
    // give different blobs.
    std::string blob(HEADER_SIZE + NONCE_SIZE + plain.size() + TAG_SIZE, '\0');
    auto* out = reinterpret_cast<unsigned char*>(blob.data());
    std::memcpy(out, MAGIC, sizeof MAGIC);
    out[sizeof MAGIC] = VERSION;
    unsigned char* nonce = out + HEADER_SIZE;
    ::randombytes_buf(nonce, NONCE_SIZE);
    unsigned long long written = 0;
    ::crypto_aead_xchacha20poly1305_ietf_encrypt(nonce + NONCE_SIZE, &written,
                                                 reinterpret_cast<const unsigned char*>(plain.data()), plain.size(),
                                                 associated_data(), ASSOCIATED_DATA_SIZE, nullptr, nonce, key.bytes);
    blob.resize(HEADER_SIZE + NONCE_SIZE + written);
    return blob;
}

SecretString unprotect_for_current_user(std::string_view blob)
{
    ensure_sodium();
    // The minimum is the 45 bytes of an encrypted empty text. It also keeps the size subtractions
    // below from wrapping around. Format checks come before the key is loaded, so foreign data is
    // reported as such even when no key file exists.
    if (blob.size() < HEADER_SIZE + NONCE_SIZE + TAG_SIZE
        || blob.substr(0, sizeof MAGIC) != std::string_view(MAGIC, sizeof MAGIC)) {
        throw SystemError("Зашифрованные данные повреждены или записаны в чужом формате");
    }
    if (static_cast<unsigned char>(blob[sizeof MAGIC]) != VERSION) {
        throw SystemError("Зашифрованные данные записаны в неизвестной версии формата");
    }
    MasterKey key;
    load_master_key(key, false);

    const auto* nonce = reinterpret_cast<const unsigned char*>(blob.data()) + HEADER_SIZE;
    const unsigned char* cipher = nonce + NONCE_SIZE;
    const std::size_t cipher_size = blob.size() - HEADER_SIZE - NONCE_SIZE;
    // For a 55-byte blob the cipher part is 26 bytes, of which 10 are text and 16 the tag.
    SecretBytes plain(cipher_size - TAG_SIZE, '\0');
    unsigned long long length = 0;
    // The tag is verified over ciphertext and associated data, so a changed byte in either,
    // another nonce or another key all end in the same error, and no plain text is returned.
    if (::crypto_aead_xchacha20poly1305_ietf_decrypt(reinterpret_cast<unsigned char*>(plain.data()), &length, nullptr,
                                                     cipher, cipher_size, associated_data(), ASSOCIATED_DATA_SIZE,
                                                     nonce, key.bytes)
        != 0) {
        throw SystemError("Не удалось расшифровать данные: они повреждены или зашифрованы для другого пользователя");
    }
    plain.resize(length);
    return SecretString(std::move(plain));
}

#endif

} // namespace vintrel
