/*
 * Builds the authentication headers of a DMarket request and sends signed GETs. Both hex keys are
 * decoded into self-wiping buffers, checked for length and for belonging together, and brought to
 * libsodium's 64-byte secret form. That form signs the method, path with query and timestamp as
 * one text. The GET helper encodes the query first, since the signature covers it, and then sends
 * that same text. A failed key check throws before any request goes out.
 */
#include "markets/dmarket_signing.h"

#include <array>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <sodium.h>

#include "engine/market_helpers.h"
#include "engine/response_cache.h"
#include "shell/clock.h"
#include "shell/errors.h"

namespace vintrel {

namespace {

constexpr const char* SIGNER_UNAVAILABLE = "Встроенный модуль подписи DMarket не загрузился: ";
constexpr const char* KEYS_MISSING = "Добавьте Public Key и Secret Key в Настройки → API → DMarket.";
constexpr const char* KEYS_NOT_HEX = "Ключи DMarket должны состоять из шестнадцатеричных символов.";
constexpr const char* PUBLIC_KEY_LENGTH = "Public Key DMarket должен содержать 64 символа.";
constexpr const char* SECRET_KEY_LENGTH = "Secret Key DMarket должен содержать 64 или 128 символов.";
constexpr const char* KEYS_NOT_A_PAIR = "Public Key и Secret Key DMarket не образуют одну пару.";

constexpr const char* ASCII_BLANKS = " \t\n\v\f\r";
constexpr std::size_t SEED_BYTES = crypto_sign_SEEDBYTES;
constexpr std::size_t PUBLIC_KEY_BYTES = crypto_sign_PUBLICKEYBYTES;
constexpr std::size_t SECRET_KEY_BYTES = crypto_sign_SECRETKEYBYTES;

// Key material that libsodium wipes when it goes, whichever way the signing ends.
class WipedBytes
{
public:
    // The size is fixed here and the vector never grows, so no reallocation can leave an unwiped
    // copy of key bytes behind.
    explicit WipedBytes(std::size_t size)
        : m_bytes(size)
    { }
    ~WipedBytes() { sodium_memzero(m_bytes.data(), m_bytes.size()); }
    // Copying is deleted, which also rules out implicit moves, so the key bytes stay in the one
    // buffer the destructor wipes.
    WipedBytes(const WipedBytes&) = delete;
    WipedBytes& operator=(const WipedBytes&) = delete;

    unsigned char* data() { return m_bytes.data(); }
    const unsigned char* data() const { return m_bytes.data(); }
    std::size_t capacity() const { return m_bytes.size(); }

private:
    std::vector<unsigned char> m_bytes;
};

void ensure_signer()
{
    // sodium_init() returns 1 when the library is already initialised, so calling this before each
    // signature is fine; only a negative result is a failure.
    if (sodium_init() < 0) {
        throw MarketError(SIGNER_UNAVAILABLE
                          + describe_error(SystemError("sodium_init() не смог инициализировать libsodium")));
    }
}

// Hex digits of either case, with blanks allowed between digit pairs only; the number
// of bytes, or nullopt for a non-hex character or an odd number of digits.
std::optional<std::size_t> decode_hex(std::string_view hex, WipedBytes& out)
{
    // libsodium would skip a NUL byte as if it were one of the blanks.
    if (hex.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    std::size_t length = 0;
    // With nullptr as the end pointer, libsodium reports failure unless it consumed the whole
    // text, so trailing junk is rejected rather than cut off.
    if (sodium_hex2bin(out.data(), out.capacity(), hex.data(), hex.size(), ASCII_BLANKS, &length, nullptr) != 0) {
        return std::nullopt;
    }
    return length;
}

std::string lower_hex(const unsigned char* bytes, std::size_t size)
{
    // sodium_bin2hex also writes a terminating NUL: 32 bytes need 65 characters, and dropping the
    // last leaves 64.
    std::string text(size * 2 + 1, '\0');
    sodium_bin2hex(text.data(), text.size(), bytes, size);
    text.pop_back();
    return text;
}

std::string upper_ascii(std::string_view text)
{
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return out;
}

} // namespace

HeaderList dmarket_signed_headers(std::string_view method, std::string_view path_with_query,
                                  const SecretString& public_key, const SecretString& secret_key)
{
    ensure_signer();

    const auto public_text = trim_blanks(public_key.view());
    const auto secret_text = trim_blanks(secret_key.view());
    if (public_text.empty() || secret_text.empty()) {
        throw MarketError(KEYS_MISSING);
    }

    // Two digits make one byte, so half the text length always has room: 64 digits get 33 bytes. A
    // key that is too long therefore still decodes and fails the length check below, not the hex
    // check.
    WipedBytes public_bytes(public_text.size() / 2 + 1);
    WipedBytes secret_bytes(secret_text.size() / 2 + 1);
    const auto public_length = decode_hex(public_text, public_bytes);
    const auto secret_length = decode_hex(secret_text, secret_bytes);
    if (!public_length || !secret_length) {
        throw MarketError(KEYS_NOT_HEX);
    }
    // This has to come before the comparisons below, which read 32 bytes from a buffer that a
    // short key would have made smaller.
    if (*public_length != PUBLIC_KEY_BYTES) {
        throw MarketError(PUBLIC_KEY_LENGTH);
    }

    WipedBytes expanded(SECRET_KEY_BYTES);
    if (*secret_length == SECRET_KEY_BYTES) {
        std::memcpy(expanded.data(), secret_bytes.data(), SECRET_KEY_BYTES);
    } else if (*secret_length == SEED_BYTES) {
        std::array<unsigned char, PUBLIC_KEY_BYTES> derived_public {};
        // Expands the seed into the 64-byte form that signing needs and derives the public key it
        // belongs to.
        crypto_sign_seed_keypair(derived_public.data(), expanded.data(), secret_bytes.data());
        if (sodium_memcmp(derived_public.data(), public_bytes.data(), PUBLIC_KEY_BYTES) != 0) {
            throw MarketError(KEYS_NOT_A_PAIR);
        }
    } else {
        throw MarketError(SECRET_KEY_LENGTH);
    }
    // libsodium's secret key ends with the public key it signs for.
    if (sodium_memcmp(expanded.data() + SEED_BYTES, public_bytes.data(), PUBLIC_KEY_BYTES) != 0) {
        throw MarketError(KEYS_NOT_A_PAIR);
    }

    // Cut to whole seconds once, so the signed text and X-Sign-Date carry the same digits:
    // 1700000000.9 becomes 1700000000.
    const std::string timestamp = std::to_string(static_cast<long long>(std::floor(clock::now())));
    // The three parts are joined without separators: "get", "/x?limit=5" and 1700000000 give
    // "GET/x?limit=51700000000".
    std::string message = upper_ascii(method);
    message += path_with_query;
    message += timestamp;

    std::array<unsigned char, crypto_sign_BYTES> signature {};
    // The length output may be nullptr because an Ed25519 signature always fills
    // crypto_sign_BYTES.
    crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                         message.size(), expanded.data());

    return {
        // Written from the decoded bytes, so blanks or capitals in the stored key never reach DMarket.
        {"X-Api-Key", lower_hex(public_bytes.data(), PUBLIC_KEY_BYTES)},
        {"X-Sign-Date", timestamp},
        {"X-Request-Sign", "dmar ed25519 " + lower_hex(signature.data(), signature.size())},
        {"Accept", "application/json"},
        {"User-Agent", USER_AGENT},
    };
}

HttpResponse dmarket_get(std::string_view path, const QueryParams& params, const SecretString& public_key,
                         const SecretString& secret_key, double timeout_seconds, HttpClient& http,
                         std::size_t max_body_bytes)
{
    std::string path_with_query(path);
    // Without parameters no '?' is added, so the signed text is the bare path.
    if (!params.empty()) {
        path_with_query += '?';
        path_with_query += encode_query(params);
    }
    HttpRequest request;
    // The address carries the query exactly as signed; no parameters are handed to the
    // client, so nothing encodes it a second time.
    request.url = DMARKET_API_URL.url() + path_with_query;
    request.headers = dmarket_signed_headers("GET", path_with_query, public_key, secret_key);
    request.timeout_seconds = timeout_seconds;
    request.max_body_bytes = max_body_bytes;
    return http.send(request);
}

} // namespace vintrel
