// libFuzzer entry: every input is a price, count or time text, and JSON when it parses.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string_view>

#include "fuzz/parser_properties.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        if (const auto problem = vintrel::fuzzing::parser_problem(text); !problem.empty()) {
            std::fprintf(stderr, "%s\n", problem.c_str());
            std::abort();
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "a parser threw: %s\n", error.what());
        std::abort();
    }
    return 0;
}
