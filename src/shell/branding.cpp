/*
 * Builds the paths of the program's icon and logo under project_dir(), without checking that the
 * files exist.
 */
#include "shell/branding.h"

#include "shell/app_paths.h"

namespace vintrel {

std::filesystem::path assets_dir()
{
    return project_dir() / "assets";
}

std::filesystem::path app_icon_path()
{
    return assets_dir() / "vintra-icon.ico";
}

std::filesystem::path brand_logo_path()
{
    return assets_dir() / "vintra-logo-transparent.png";
}

} // namespace vintrel
