/*
 * Builds the interface font and its substitutes from one ordered list of families.
 */
#include "presentation/interface_font.h"

namespace vintrel {

QStringList interface_font_families()
{
    return {QString::fromLatin1(INTERFACE_FONT_FAMILY), QStringLiteral("Noto Sans"), QStringLiteral("DejaVu Sans")};
}

void install_font_fallbacks()
{
    // `mid(1)` drops the first family, the one being substituted.
    QFont::insertSubstitutions(QString::fromLatin1(INTERFACE_FONT_FAMILY), interface_font_families().mid(1));
}

QFont interface_font(qreal point_size)
{
    QFont font;
    font.setFamilies(interface_font_families());
    font.setPointSizeF(point_size);
    return font;
}

} // namespace vintrel
