#pragma once

#include <array>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vintrel {

// Every operation that cannot do its job throws an Error. The kind is a short fixed
// name ("TimeoutError", "MarketError", ...) and what() is the text; boundaries show
// both as "{kind}: {text}". No text ever carries an API key.
class Error : public std::runtime_error
{
public:
    Error(std::string kind, const std::string& text);

    const std::string& kind() const noexcept { return m_kind; }

    // The return addresses of the calls that led to where the error was made,
    // innermost first. Taken then, because by the time a handler sees the error the
    // stack has unwound; turned into names only when a failure report is written.
    std::span<void* const> stack() const noexcept { return {m_stack.data(), static_cast<std::size_t>(m_stack_size)}; }

private:
    static constexpr int MAX_STACK_FRAMES = 48;

    std::string m_kind;
    std::array<void*, MAX_STACK_FRAMES> m_stack {};
    int m_stack_size = 0;
};

#define VINTREL_DECLARE_ERROR(Name)                                                                                    \
    class Name : public Error                                                                                          \
    {                                                                                                                  \
    public:                                                                                                            \
        explicit Name(const std::string& text)                                                                         \
            : Error(#Name, text)                                                                                       \
        { }                                                                                                            \
    }

// A non-success HTTP status: "HTTP 503 for https://host/path" (the query is never shown).
VINTREL_DECLARE_ERROR(HttpStatusError);
VINTREL_DECLARE_ERROR(TimeoutError);
VINTREL_DECLARE_ERROR(ConnectionError);
VINTREL_DECLARE_ERROR(InvalidJsonError);
VINTREL_DECLARE_ERROR(ValueError);
VINTREL_DECLARE_ERROR(RuntimeError);
// An adapter's own (Russian) message.
VINTREL_DECLARE_ERROR(MarketError);
// File and platform failures.
VINTREL_DECLARE_ERROR(SystemError);

#undef VINTREL_DECLARE_ERROR

// "{kind}: {text}" for any exception; errors outside the hierarchy get a kind from
// their standard type ("RuntimeError" for std::exception in general).
std::string describe_error(const std::exception& error);

// `text` with every occurrence of `secret` replaced by "***": as it is, and as a JSON
// writer puts it inside a string (with `"` and `\` escaped), since a market may echo
// a key inside a JSON object that is then shown in its JSON form.
std::string hide_secret(std::string text, std::string_view secret);

} // namespace vintrel
