#pragma once

#include <filesystem>

namespace vintrel {

// Asset files delivered beside the program. They are optional: every user tests
// that the file exists and goes without the picture when it does not.
std::filesystem::path assets_dir();
std::filesystem::path app_icon_path();
std::filesystem::path brand_logo_path();

} // namespace vintrel
