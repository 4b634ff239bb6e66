#pragma once

#include <string>
#include <string_view>

namespace vintrel {

// The text without the ASCII blanks (space, tab, line breaks, form feed, vertical
// tab) around it, as market names and fields, codes and numbers are read.
std::string_view trim_blanks(std::string_view text);

// `text` without the white space around it: the ASCII blanks and separators, and the
// no-break, ideographic and other Unicode spaces that web pages, office documents
// and any editor may leave behind. Bytes that are no well-formed UTF-8 are never
// white space.
std::string_view trim_white_space(std::string_view text);

// ASCII letters lowered; other bytes are kept.
std::string ascii_lower(std::string_view text);

// Whether two texts are equal but for the case of ASCII letters.
bool equals_ignoring_case(std::string_view a, std::string_view b);

} // namespace vintrel
