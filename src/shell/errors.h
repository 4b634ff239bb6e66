#pragma once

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

private:
    std::string m_kind;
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

} // namespace vintrel
