/*
 * Runs hide_secret over a table of texts and checks that the secret, raw or escaped as in JSON,
 * comes out as "***".
 */
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "shell/errors.h"

namespace vintrel {
namespace {

TEST(ErrorsTest, HideSecretFindsTheKeyRawAndAsAJsonWriterEscapesIt)
{
    // The quote, the backslash and the newline are all escaped by dump(), so the echoed text
    // doesn't contain this raw form.
    const std::string key = "k\"ey\\1\n";
    // The market's error object, shown in its JSON form as the adapters do.
    const std::string echoed = nlohmann::json({{"message", "bad key " + key}, {"key", key}}).dump();
    ASSERT_EQ(echoed.find(key), std::string::npos) << "the raw form alone would miss it";

    struct Case
    {
        std::string text;
        std::string secret;
        std::string shown;
    };
    const Case cases[] = {
        {echoed, key, R"({"key":"***","message":"bad key ***"})"},
        {"bad key " + key + "!", key, "bad key ***!"},
        {"abcabcabc", "abc", "*********"},
        {"no key here", key, "no key here"},
        {"anything", "", "anything"},
        {"ab", "abc", "ab"},
        {"ctl \\u0001 x", std::string("\x01 x"), "ctl ***"},
    };
    // Adjacent matches are masked one by one, three giving nine stars; an empty secret changes
    // nothing.
    for (const auto& c : cases) {
        EXPECT_EQ(hide_secret(c.text, c.secret), c.shown) << c.text;
    }
}

} // namespace
} // namespace vintrel
