/*
 * Tests the signing of DMarket requests, first as a bare header list and then as sent to a
 * loopback server. Key pairs come from fixed seeds and a ManualClock sets the timestamp, so
 * expected header values can be written as literals. Signatures are verified through libsodium
 * against a message the test assembles itself, which checks both the layout of the message and the
 * key. Errors are turned into text and compared whole, so the error type and its wording are both
 * pinned.
 */
#include <array>
#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sodium.h>

#include "markets/dmarket_signing.h"
#include "shell/clock.h"
#include "shell/errors.h"
#include "support/loopback_server.h"

namespace vintrel {
namespace {

constexpr const char* OFFERS_PATH = "/marketplace-api/v2/offers";
constexpr const char* SIGN_PREFIX = "dmar ed25519 ";

// These are full outputs of describe_error, so the error type and a colon precede the message, and
// a change of one word in the message fails KeyForms.
constexpr const char* KEYS_MISSING = "MarketError: Добавьте Public Key и Secret Key в Настройки → API → DMarket.";
constexpr const char* KEYS_NOT_HEX = "MarketError: Ключи DMarket должны состоять из шестнадцатеричных символов.";
constexpr const char* PUBLIC_KEY_LENGTH = "MarketError: Public Key DMarket должен содержать 64 символа.";
constexpr const char* SECRET_KEY_LENGTH = "MarketError: Secret Key DMarket должен содержать 64 или 128 символов.";
constexpr const char* KEYS_NOT_A_PAIR = "MarketError: Public Key и Secret Key DMarket не образуют одну пару.";

// sodium_bin2hex ends its output with a NUL and needs room for it: 32 bytes take a buffer of 65
// characters. The NUL is then dropped, or it would count as a 65th character of the returned
// string.
std::string to_hex(const unsigned char* bytes, std::size_t size)
{
    std::string text(size * 2 + 1, '\0');
    sodium_bin2hex(text.data(), text.size(), bytes, size);
    text.pop_back();
    return text;
}

// A key pair from a fixed seed, as hex: the seed, libsodium's 64-byte secret key and
// the public key.
struct TestKeys
{
    std::string seed;
    // The first 64 digits repeat `seed` and the last 64 repeat `public_key`, which is how
    // libsodium lays out an Ed25519 secret key. KeyForms relies on this to splice a key from two
    // pairs.
    std::string secret;
    std::string public_key;
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_bytes {};
};

// The seed bytes count up from first_byte, so 1 gives 01 02 ... 20 in hex and 101 gives 65 66 ...
// 84. The same argument yields the same pair in every run.
TestKeys make_keys(unsigned char first_byte)
{
    // A return of 1 means libsodium was initialised already, so just a negative value is a
    // failure.
    if (sodium_init() < 0) {
        throw std::runtime_error("libsodium");
    }
    std::array<unsigned char, crypto_sign_SEEDBYTES> seed {};
    for (std::size_t i = 0; i < seed.size(); ++i) {
        seed[i] = static_cast<unsigned char>(first_byte + i);
    }
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret {};
    TestKeys keys;
    crypto_sign_seed_keypair(keys.public_bytes.data(), secret.data(), seed.data());
    keys.seed = to_hex(seed.data(), seed.size());
    keys.secret = to_hex(secret.data(), secret.size());
    keys.public_key = to_hex(keys.public_bytes.data(), keys.public_bytes.size());
    return keys;
}

std::string upper(std::string text)
{
    for (char& c : text) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

// "ab cd ef ..." with a blank between every pair of digits.
std::string spaced_pairs(const std::string& hex)
{
    std::string out;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        out += (out.empty() ? "" : " ") + hex.substr(i, 2);
    }
    return out;
}

// Returns the first header with exactly this name, upper and lower case being distinct. A name
// that is not there gives a marker text, so it cannot pass for an empty header, and
// signature_verifies rejects it for lacking the prefix.
std::string header_of(const HeaderList& headers, const std::string& name)
{
    for (const auto& [key, value] : headers) {
        if (key == name) {
            return value;
        }
    }
    return "<missing>";
}

// Whether X-Request-Sign holds a valid Ed25519 signature of exactly `message`.
bool signature_verifies(const std::string& request_sign, const std::string& message, const TestKeys& keys)
{
    // Searching backwards from position 0 can match at the very start or nowhere, so this is a
    // starts-with test.
    if (request_sign.rfind(SIGN_PREFIX, 0) != 0) {
        return false;
    }
    const std::string hex = request_sign.substr(std::string(SIGN_PREFIX).size());
    std::array<unsigned char, crypto_sign_BYTES> signature {};
    std::size_t length = 0;
    // 128 lower-case hex digits and nothing else.
    if (hex.size() != 128 || hex.find_first_of("ABCDEF") != std::string::npos
        || sodium_hex2bin(signature.data(), signature.size(), hex.data(), hex.size(), nullptr, &length, nullptr) != 0
        || length != signature.size()) {
        return false;
    }
    return crypto_sign_verify_detached(signature.data(), reinterpret_cast<const unsigned char*>(message.data()),
                                       message.size(), keys.public_bytes.data())
        == 0;
}

std::string failure_of(const std::function<void()>& action)
{
    try {
        action();
    } catch (const std::exception& error) {
        return describe_error(error);
    }
    return "no error";
}

TEST(DMarketSigningTest, SignsMethodPathQueryAndTimestamp)
{
    ManualClock clock(1700000000);
    const auto keys = make_keys(1);
    const std::string path = "/marketplace-api/v2/offers?gameId=a8db&priceTo=500&orderBy=price&orderDir=asc&limit=100";

    for (const auto& secret : {keys.seed, keys.secret}) {
        const auto headers = dmarket_signed_headers("get", path, SecretString(keys.public_key), SecretString(secret));
        ASSERT_EQ(headers.size(), 5u);
        EXPECT_EQ(headers[0], (std::pair<std::string, std::string> {"X-Api-Key", keys.public_key}));
        EXPECT_EQ(headers[1], (std::pair<std::string, std::string> {"X-Sign-Date", "1700000000"}));
        EXPECT_EQ(headers[2].first, "X-Request-Sign");
        EXPECT_EQ(headers[3], (std::pair<std::string, std::string> {"Accept", "application/json"}));
        EXPECT_EQ(headers[4], (std::pair<std::string, std::string> {"User-Agent", "Vintrel-CS2-Scanner/1.0"}));
        // The method is signed in upper case, with nothing between the parts.
        EXPECT_TRUE(signature_verifies(headers[2].second, "GET" + path + "1700000000", keys));
        // Both near misses have to fail: a lower-case method, and a timestamp one second later
        // than X-Sign-Date. They also show that signature_verifies can say no.
        EXPECT_FALSE(signature_verifies(headers[2].second, "get" + path + "1700000000", keys));
        EXPECT_FALSE(signature_verifies(headers[2].second, "GET" + path + "1700000001", keys));
    }
    // Ed25519 is deterministic: the seed and the full secret key sign alike.
    EXPECT_EQ(header_of(dmarket_signed_headers("GET", "/x", SecretString(keys.public_key), SecretString(keys.seed)),
                        "X-Request-Sign"),
              header_of(dmarket_signed_headers("GET", "/x", SecretString(keys.public_key), SecretString(keys.secret)),
                        "X-Request-Sign"));
}

TEST(DMarketSigningTest, TimestampIsWholeSecondsOfTheClock)
{
    // The fraction is cut off, not rounded: rounding 1700000123.987 would give 1700000124. The
    // signed text has to hold the same digits as X-Sign-Date.
    ManualClock clock(1700000123.987);
    const auto keys = make_keys(1);
    const auto headers = dmarket_signed_headers("GET", "/x", SecretString(keys.public_key), SecretString(keys.seed));
    EXPECT_EQ(header_of(headers, "X-Sign-Date"), "1700000123");
    EXPECT_TRUE(signature_verifies(header_of(headers, "X-Request-Sign"), "GET/x1700000123", keys));
}

// Runs one table of key texts through dmarket_signed_headers. Outer blanks, blanks between digit
// pairs and upper case are tolerated, while a blank that splits a pair is not. The rows also
// settle which message wins: 65 digits are reported as not hex, since an odd digit makes no byte,
// and 96 digits, being whole bytes, as a wrong length.
TEST(DMarketSigningTest, KeyForms)
{
    ManualClock clock(1700000000);
    const auto keys = make_keys(1);
    const auto other = make_keys(101);
    struct Case
    {
        const char* label;
        std::string public_key;
        std::string secret_key;
        std::string outcome;
    };
    // In the last row the seed half matches the public key but the second half names another pair,
    // so comparing just the seed with the Public Key would let it through.
    const std::vector<Case> cases = {
        {"seed", keys.public_key, keys.seed, "signed"},
        {"full secret key", keys.public_key, keys.secret, "signed"},
        {"upper case with blanks around", upper(keys.public_key) + " ", "\t" + upper(keys.secret) + "\n", "signed"},
        {"blanks between digit pairs", spaced_pairs(keys.public_key), spaced_pairs(keys.seed), "signed"},
        {"empty public key", "", keys.seed, KEYS_MISSING},
        {"blank secret key", keys.public_key, "   ", KEYS_MISSING},
        {"blank inside a digit pair", keys.public_key.substr(0, 1) + " " + keys.public_key.substr(1), keys.seed,
         KEYS_NOT_HEX},
        {"odd number of digits", keys.public_key, keys.seed + "a", KEYS_NOT_HEX},
        {"non-hex character", keys.public_key, "g" + keys.seed.substr(1), KEYS_NOT_HEX},
        {"non-hex in the public key", "zz" + keys.public_key.substr(2), keys.seed, KEYS_NOT_HEX},
        {"NUL between pairs", keys.public_key.substr(0, 2) + std::string(1, '\0') + keys.public_key.substr(2),
         keys.seed, KEYS_NOT_HEX},
        {"short public key", keys.public_key.substr(2), keys.seed, PUBLIC_KEY_LENGTH},
        {"long public key", keys.public_key + "00", keys.seed, PUBLIC_KEY_LENGTH},
        {"secret of 96 digits", keys.public_key, keys.secret.substr(0, 96), SECRET_KEY_LENGTH},
        {"secret of 2 digits", keys.public_key, "ab", SECRET_KEY_LENGTH},
        {"seed of another pair", keys.public_key, other.seed, KEYS_NOT_A_PAIR},
        {"full key of another pair", keys.public_key, other.secret, KEYS_NOT_A_PAIR},
        {"full key whose public half differs", keys.public_key, keys.secret.substr(0, 64) + other.public_key,
         KEYS_NOT_A_PAIR},
    };
    for (const auto& c : cases) {
        std::string outcome = "signed";
        HeaderList headers;
        const auto failure = failure_of([&] {
            // If this throws, the assignment does not happen and `headers` stays empty, so its
            // content is checked for the signed rows alone.
            headers = dmarket_signed_headers("GET", "/x", SecretString(c.public_key), SecretString(c.secret_key));
        });
        EXPECT_EQ(failure == "no error" ? outcome : failure, c.outcome) << c.label;
        if (failure == "no error") {
            EXPECT_EQ(header_of(headers, "X-Api-Key"), keys.public_key) << c.label;
            EXPECT_TRUE(signature_verifies(header_of(headers, "X-Request-Sign"), "GET/x1700000000", keys)) << c.label;
        } else {
            // Error text may not carry key material. Looking for the first 16 digits also catches
            // a shortened quote of a key.
            for (const auto& key : {keys.seed, keys.secret, keys.public_key, other.seed}) {
                EXPECT_EQ(failure.find(key.substr(0, 16)), std::string::npos) << c.label;
            }
        }
    }
}

TEST(DMarketSigningTest, SignedGetSendsExactlyTheTextItSigned)
{
    ManualClock clock(1700000000);
    const auto keys = make_keys(1);
    test::LoopbackServer server;
    const auto endpoint = server.serve_as("dmarket_api");
    // Pins the form encoding: a blank becomes +, & becomes %26, / becomes %2F, % becomes %25 and ★
    // its three UTF-8 bytes %E2%98%85. Parameters keep the order in which they are passed.
    server.on("GET", OFFERS_PATH)
        .expect_raw_query("gameId=a8db&title=Dreams+%26+Nightmares+Case&note=%E2%98%85+%2F+50%25&limit=1")
        .respond(418, "teapot");

    const auto response = dmarket_get(
        OFFERS_PATH, {{"gameId", "a8db"}, {"title", "Dreams & Nightmares Case"}, {"note", "★ / 50%"}, {"limit", "1"}},
        SecretString(keys.public_key), SecretString(keys.secret), 20.0);

    // Any status comes back as it is.
    EXPECT_EQ(response.status, 418);
    EXPECT_EQ(response.body, "teapot");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& sent = requests[0];
    EXPECT_EQ(sent.header("X-Api-Key"), keys.public_key);
    EXPECT_EQ(sent.header("X-Sign-Date"), "1700000000");
    EXPECT_EQ(sent.header("Accept"), "application/json");
    EXPECT_EQ(sent.header("User-Agent"), "Vintrel-CS2-Scanner/1.0");
    // The message is rebuilt from the path and raw query that reached the server. Encoding the
    // parameters once for the signature and again, differently, for the request would fail here.
    EXPECT_TRUE(signature_verifies(sent.header("X-Request-Sign").value_or(""),
                                   "GET" + sent.path + "?" + sent.raw_query + "1700000000", keys));
    // gtest evaluates the streamed part when the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(server.failures().empty()) << server.failures().front();

    // Without parameters the path alone is signed and sent.
    server.clear_requests();
    server.on("GET", OFFERS_PATH).expect_raw_query("").respond(200, "{}");
    dmarket_get(OFFERS_PATH, {}, SecretString(keys.public_key), SecretString(keys.seed));
    ASSERT_EQ(server.requests().size(), 1u);
    // With no parameters the signed text has no question mark: path and timestamp touch.
    EXPECT_TRUE(signature_verifies(server.requests()[0].header("X-Request-Sign").value_or(""),
                                   std::string("GET") + OFFERS_PATH + "1700000000", keys));
    EXPECT_TRUE(server.failures().empty()) << server.failures().front();
}

TEST(DMarketSigningTest, BadKeysSendNothing)
{
    const auto keys = make_keys(1);
    test::LoopbackServer server;
    const auto endpoint = server.serve_as("dmarket_api");
    // The server would answer 200, so a request sent in spite of the bad key would surface as "no
    // error" and in requests().
    server.on("GET", OFFERS_PATH).respond(200, "{}");
    EXPECT_EQ(failure_of([&] {
                  dmarket_get(OFFERS_PATH, {{"gameId", "a8db"}}, SecretString(keys.public_key),
                              SecretString(keys.secret.substr(0, 96)));
              }),
              SECRET_KEY_LENGTH);
    EXPECT_TRUE(server.requests().empty());
}

} // namespace
} // namespace vintrel
