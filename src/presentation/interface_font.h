#pragma once

#include <QFont>
#include <QStringList>

namespace vintrel {

// The interface font the style sheets name.
inline constexpr const char* INTERFACE_FONT_FAMILY = "Segoe UI";

// The families asked for in turn: Segoe UI where it is installed (Windows), then the
// fonts a Linux desktop has. Scripts those lack (Arabic, CJK, Thai...) come from the
// system's own fallback fonts.
QStringList interface_font_families();

// Makes every request for the interface font (style sheets included) fall back to
// Noto Sans and then DejaVu Sans where Segoe UI is missing. Once per process, before
// the first window is built.
void install_font_fallbacks();

// The interface font at a size in points.
QFont interface_font(qreal point_size);

} // namespace vintrel
