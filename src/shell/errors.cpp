#include "shell/errors.h"

#include <new>
#include <typeinfo>

namespace vintrel {

Error::Error(std::string kind, const std::string& text)
    : std::runtime_error(text)
    , m_kind(std::move(kind))
{ }

std::string describe_error(const std::exception& error)
{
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

} // namespace vintrel
