/*
 * Gives errors their kind, text and call stack, and keeps secrets out of shown text. An Error
 * records raw return addresses when it is constructed, and describe_error() later turns any
 * exception into one line with a kind. Hiding a secret scans the text once, testing at each
 * position for the plain secret and then for its JSON-escaped form.
 */
#include "shell/errors.h"

#include <new>
#include <typeinfo>

#include <execinfo.h>

namespace vintrel {

namespace {

constexpr std::string_view HIDDEN = "***";

// How a JSON writer puts the byte `c` inside a string: quote, backslash and the
// control characters escaped, everything else as it is.
std::string_view json_string_form(char c, std::array<char, 6>& buffer)
{
    switch (c) {
    case '"':
        return "\\\"";
    case '\\':
        return "\\\\";
    case '\b':
        return "\\b";
    case '\f':
        return "\\f";
    case '\n':
        return "\\n";
    case '\r':
        return "\\r";
    case '\t':
        return "\\t";
    default:
        break;
    }
    const auto byte = static_cast<unsigned char>(c);
    // Bytes from 0x80 up also take this branch, so UTF-8 sequences pass through unescaped.
    if (byte >= 0x20) {
        buffer[0] = c;
        return {buffer.data(), 1};
    }
    constexpr std::string_view HEX = "0123456789abcdef";
    buffer = {'\\', 'u', '0', '0', HEX[byte >> 4], HEX[byte & 0xF]};
    return {buffer.data(), buffer.size()};
}

// The length of `secret`'s JSON string form when it starts at `at` in `text`, else 0.
std::size_t json_form_length_at(std::string_view text, std::size_t at, std::string_view secret)
{
    std::array<char, 6> buffer {};
    std::size_t position = at;
    for (const char c : secret) {
        const auto form = json_string_form(c, buffer);
        // The position moves only past matched text, so it never exceeds the size and compare()
        // cannot throw. At the end of the text the compared part is empty and matches no form.
        if (text.compare(position, form.size(), form) != 0) {
            buffer.fill('\0');
            return 0;
        }
        position += form.size();
    }
    buffer.fill('\0');
    return position - at;
}

} // namespace

Error::Error(std::string kind, const std::string& text)
    : std::runtime_error(text)
    , m_kind(std::move(kind))
{
    // The first frame is this constructor itself.
    std::array<void*, MAX_STACK_FRAMES + 1> frames {};
    // The array has one slot more than is kept, to make room for the dropped first frame: 10
    // captured frames leave 9.
    const int count = ::backtrace(frames.data(), static_cast<int>(frames.size()));
    for (int i = 1; i < count; ++i) {
        m_stack[static_cast<std::size_t>(i - 1)] = frames[static_cast<std::size_t>(i)];
    }
    m_stack_size = count > 1 ? count - 1 : 0;
}

std::string describe_error(const std::exception& error)
{
    // The own hierarchy is tested first because only it carries a kind; the standard types below
    // are matched from specific to general.
    if (const auto* own = dynamic_cast<const Error*>(&error)) {
        return own->kind() + ": " + own->what();
    }
    if (dynamic_cast<const std::bad_alloc*>(&error)) {
        return std::string("MemoryError: ") + error.what();
    }
    if (dynamic_cast<const std::invalid_argument*>(&error) || dynamic_cast<const std::out_of_range*>(&error)) {
        return std::string("ValueError: ") + error.what();
    }
    return std::string("RuntimeError: ") + error.what();
}

std::string hide_secret(std::string text, std::string_view secret)
{
    // An empty secret would match everywhere. A text shorter than the secret cannot hold its JSON
    // form either, since escaping never shortens a byte.
    if (secret.empty() || text.size() < secret.size()) {
        return text;
    }
    std::string shown;
    shown.reserve(text.size());
    const std::string_view view = text;
    std::size_t at = 0;
    while (at < view.size()) {
        // For the secret a"b, the text a\"b fails the plain test but matches the escaped form with
        // length 4, so all four bytes become one mask.
        std::size_t length = view.compare(at, secret.size(), secret) == 0 ? secret.size() : 0;
        if (length == 0) {
            length = json_form_length_at(view, at, secret);
        }
        if (length > 0) {
            shown += HIDDEN;
            at += length;
        } else {
            shown += view[at++];
        }
    }
    return shown;
}

} // namespace vintrel
