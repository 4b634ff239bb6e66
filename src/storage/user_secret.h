#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace vintrel {

// Overwrites `size` bytes in a way the optimiser cannot drop.
void wipe_memory(void* data, std::size_t size) noexcept;

// An allocator that wipes every block before giving it back, so a string that grows
// or shrinks leaves no copy of a secret behind in freed memory.
template <typename T>
struct WipingAllocator
{
    using value_type = T;

    WipingAllocator() noexcept = default;
    template <typename U>
    WipingAllocator(const WipingAllocator<U>&) noexcept
    { }

    T* allocate(std::size_t count) { return std::allocator<T>().allocate(count); }
    void deallocate(T* block, std::size_t count) noexcept
    {
        wipe_memory(block, count * sizeof(T));
        std::allocator<T>().deallocate(block, count);
    }

    template <typename U>
    bool operator==(const WipingAllocator<U>&) const noexcept
    {
        return true;
    }
};

// Bytes that are wiped when their heap block is released.
using SecretBytes = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;

// A secret text (an API key, a decrypted key file) that wipes its memory, including
// the inline buffer of short strings, when it is destroyed or overwritten.
class SecretString
{
public:
    SecretString() = default;
    explicit SecretString(std::string_view text);
    explicit SecretString(const char* text)
        : SecretString(std::string_view(text))
    { }
    explicit SecretString(SecretBytes bytes) noexcept;
    SecretString(const SecretString& other);
    SecretString(SecretString&& other) noexcept;
    SecretString& operator=(const SecretString& other);
    SecretString& operator=(SecretString&& other) noexcept;
    ~SecretString();

    std::string_view view() const noexcept { return m_bytes; }
    const char* c_str() const noexcept { return m_bytes.c_str(); }
    std::size_t size() const noexcept { return m_bytes.size(); }
    bool empty() const noexcept { return m_bytes.empty(); }

    friend bool operator==(const SecretString& left, const SecretString& right) noexcept
    {
        return left.view() == right.view();
    }
    friend bool operator==(const SecretString& left, std::string_view right) noexcept { return left.view() == right; }

private:
    void wipe() noexcept;

    SecretBytes m_bytes;
};

// Encrypts `plain` so that only the same user account can decrypt it and returns an
// opaque blob. On Windows this is DPAPI for the current user; elsewhere it is
// XChaCha20-Poly1305 under a random per-user master key kept outside the data
// directory (created on first use). Throws SystemError when that key cannot be
// created or is refused.
std::string protect_for_current_user(std::string_view plain);

// The plain bytes of a blob from protect_for_current_user. Throws SystemError when the
// blob was made for another user or machine, is damaged, or the master key is missing
// or refused; callers treat that as "no data".
SecretString unprotect_for_current_user(std::string_view blob);

#ifndef _WIN32
// The master key: `vintrel/master.key` under $XDG_CONFIG_HOME (default ~/.config).
// It must be a 32-byte regular file of this user that no one else may read.
std::filesystem::path master_key_file();
#endif

} // namespace vintrel
