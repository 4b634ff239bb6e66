#pragma once

#include <string_view>

namespace vintrel {

// `text` without the white space around it: the ASCII blanks and separators, and the
// no-break, ideographic and other Unicode spaces that web pages, office documents
// and any editor may leave behind. Bytes that are no well-formed UTF-8 are never
// white space.
std::string_view trim_white_space(std::string_view text);

} // namespace vintrel
