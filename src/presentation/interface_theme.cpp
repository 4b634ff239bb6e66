/*
 * Turns style sheets and single colours written for the default theme into those of the dark or
 * white theme. A theme name is normalized first, then picks a colour map for the text and a
 * `ThemeColors` row for accent and selection. `themed_stylesheet` maps the window's sheet, then
 * appends rules already in their final colours. `apply_theme_palette` sets the matching highlight
 * on a widget's palette, and `stored_theme` reads the chosen theme from the settings.
 */
#include "presentation/interface_theme.h"

#include <algorithm>
#include <array>
#include <exception>
#include <utility>

#include <QColor>
#include <QPalette>
#include <QWidget>

namespace vintrel {

namespace {

// The colours of the theme's own rules.
struct ThemeColors
{
    // Colours the focus borders, the bar beside a selected item, the palette's highlight and the
    // button tints.
    const char* accent;
    const char* selection_background;
    const char* selection_text;
    // Used for the palette only; the style sheet rules take `selection_text`.
    const char* highlighted_text;
};

// The selection backgrounds of the dark and white rows equal what the maps below make of #4b1d21
// (#351017 and #f3d7da), so a change to one belongs in the other too.
constexpr ThemeColors DEFAULT_COLORS {"#d83a42", "#4b1d21", "#ffffff", "#ffffff"};
constexpr ThemeColors DARK_COLORS {"#7f2432", "#351017", "#ffffff", "#ffffff"};
constexpr ThemeColors WHITE_COLORS {"#d83a42", "#f3d7da", "#20252b", "#20252b"};

// An id that is neither dark nor white gets the default row. The rows are constants, so the
// reference stays valid.
const ThemeColors& colors_of(std::string_view theme)
{
    const std::string_view id = normalize_theme(theme);
    if (id == DARK_THEME) {
        return DARK_COLORS;
    }
    if (id == WHITE_THEME) {
        return WHITE_COLORS;
    }
    return DEFAULT_COLORS;
}

// Default colour to dark colour: surfaces deepen towards black and the reds turn
// burgundy; text, borders and the status colours keep their values.
constexpr std::array<std::pair<std::string_view, std::string_view>, 43> DARK_COLOR_MAP {{
    {"#090b0f", "#010203"}, {"#090c10", "#020304"}, {"#0a0d11", "#030405"}, {"#0b0e13", "#040507"},
    {"#0d1014", "#050608"}, {"#0d1116", "#05070a"}, {"#0d1117", "#06080b"}, {"#0f1217", "#07090c"},
    {"#10141a", "#080a0e"}, {"#11151a", "#090c10"}, {"#11151b", "#090c11"}, {"#111820", "#081019"},
    {"#13171d", "#0b0e13"}, {"#141920", "#0c1015"}, {"#151a20", "#0d1117"}, {"#151a21", "#0d1218"},
    {"#17191d", "#0e1115"}, {"#181d24", "#10141a"}, {"#1a1f26", "#12171e"}, {"#20252d", "#171c24"},
    {"#20262f", "#181e26"}, {"#242a33", "#1a2028"}, {"#252b33", "#1b2129"}, {"#252b34", "#1b222b"},
    {"#26313c", "#1c2732"}, {"#241316", "#190b0e"}, {"#251114", "#180a0d"}, {"#4b1d21", "#351017"},
    {"#743038", "#57202a"}, {"#7c343a", "#60212b"}, {"#a82329", "#501019"}, {"#b62a31", "#631722"},
    {"#b62f37", "#6b1b27"}, {"#b72b32", "#681925"}, {"#c92f36", "#741b29"}, {"#d7353d", "#78202d"},
    {"#d83a42", "#812230"}, {"#e34a53", "#94303f"}, {"#e4373f", "#852332"}, {"#e43a42", "#8b2636"},
    {"#f04a51", "#9b3243"}, {"#ff6268", "#a43748"}, {"#ff6a70", "#ad4050"},
}};

// Default colour to white-theme colour: dark surfaces become light, light text dark,
// borders light greys and bright status colours shades that read on white; the reds of
// buttons and accents stay.
constexpr std::array<std::pair<std::string_view, std::string_view>, 107> WHITE_COLOR_MAP {{
    {"#090b0f", "#f2f4f7"}, {"#090c10", "#ffffff"}, {"#0a0d11", "#f6f8fa"}, {"#0b0e13", "#f0f3f6"},
    {"#0d1014", "#e8edf2"}, {"#0d1116", "#f8fafc"}, {"#0d1117", "#f6f8fb"}, {"#0f1217", "#ffffff"},
    {"#10141a", "#f7f9fb"}, {"#101a16", "#edf8f1"}, {"#11151a", "#f5f7fa"}, {"#11151b", "#f7f9fb"},
    {"#111820", "#f2f6fa"}, {"#13171d", "#f1f4f7"}, {"#141920", "#edf1f5"}, {"#151a20", "#eef2f6"},
    {"#151a21", "#ebeff4"}, {"#17191d", "#fff8ee"}, {"#181d24", "#edf1f5"}, {"#1a1f26", "#e7ecf2"},
    {"#1d232b", "#e3e8ee"}, {"#20252d", "#e4e9ef"}, {"#20262f", "#e4e9ef"}, {"#211b10", "#fff7e7"},
    {"#222831", "#e1e7ed"}, {"#242a33", "#dce3ea"}, {"#252b33", "#dce3ea"}, {"#252b34", "#dae1e8"},
    {"#26313c", "#d7e0e8"}, {"#343941", "#d5d9de"}, {"#262c34", "#d8dfe6"}, {"#272d35", "#d1d8e0"},
    {"#292f38", "#d2d9e1"}, {"#2b323b", "#cbd3dc"}, {"#2b333d", "#cbd4de"}, {"#2c3139", "#c8d0da"},
    {"#2c333d", "#ccd4dd"}, {"#2d333c", "#c8d1db"}, {"#303640", "#c4cdd7"}, {"#303741", "#c3ccd6"},
    {"#303946", "#bec8d3"}, {"#343b45", "#c5ced8"}, {"#344759", "#b8c9d8"}, {"#3a414b", "#b9c3ce"},
    {"#3a424d", "#b8c2cd"}, {"#3b424c", "#b9c2cc"}, {"#3c434d", "#aeb8c3"}, {"#454b54", "#aeb7c1"},
    {"#454e5a", "#aab5c1"}, {"#51484a", "#d4c2ae"}, {"#526171", "#9eacba"}, {"#545d69", "#aab4bf"},
    {"#555e6a", "#a8b2bd"}, {"#58616d", "#a6b0bb"}, {"#59636f", "#929eaa"}, {"#616b77", "#929daa"},
    {"#69727e", "#8995a1"}, {"#e8ebef", "#20252b"}, {"#eef1f5", "#20252b"}, {"#edf0f4", "#22282f"},
    {"#f0f2f5", "#1d2329"}, {"#f1f3f6", "#161a20"}, {"#f2f4f7", "#171c22"}, {"#f4f6f8", "#15191e"},
    {"#f5f6f8", "#15191e"}, {"#dce2e8", "#303841"}, {"#dfe3e8", "#2d343c"}, {"#d4d8de", "#3d4650"},
    {"#c8d3df", "#43505d"}, {"#aeb5bf", "#56616e"}, {"#aeb6c1", "#56616e"}, {"#aeb7c3", "#56616e"},
    {"#9eb0c2", "#566b7d"}, {"#9aa4b1", "#5d6875"}, {"#90a4ae", "#60717a"}, {"#8f9aa8", "#63707d"},
    {"#8d96a3", "#65707d"}, {"#89929d", "#68727d"}, {"#87919e", "#687480"}, {"#858d98", "#737c87"},
    {"#7e8996", "#697581"}, {"#737d8a", "#6a7581"}, {"#727c88", "#69747f"}, {"#68727f", "#6d7782"},
    {"#00e676", "#07883e"}, {"#76ff03", "#3f8f12"}, {"#69f0ae", "#168655"}, {"#8ee0ac", "#237947"},
    {"#76d69b", "#237947"}, {"#2d5d42", "#81b495"}, {"#0b1511", "#edf8f1"}, {"#2e6c4a", "#81b495"},
    {"#5fd08c", "#2e9a5b"}, {"#ffd54f", "#9a6b00"}, {"#ffb74d", "#a75c00"}, {"#e2bc68", "#8a630e"},
    {"#f0c56b", "#8a630e"}, {"#6e5627", "#c5aa72"}, {"#d39b42", "#a96f14"}, {"#ff858c", "#b3212c"},
    {"#ff8d93", "#b3212c"}, {"#ffb8bb", "#a52a33"}, {"#241316", "#fff0f1"}, {"#251114", "#fff0f1"},
    {"#4b1d21", "#f3d7da"}, {"#743038", "#d8a1a6"}, {"#7c343a", "#d59ba1"},
}};

// The main window's header stays dark on the white theme. Appended after mapping, so
// these colours are never mapped.
constexpr const char* WHITE_HEADER_RULES = R"(
QWidget#headerPanel { background-color: #171b21; border-color: #3c444e; }
QWidget#headerPanel QLabel#terminalTitle, QWidget#headerPanel QLabel#brandLogo { color: #f1f3f6; }
QWidget#headerPanel QLabel#terminalSubtitle { color: #aeb6c1; }
QWidget#headerPanel QPushButton#settingsButton, QWidget#headerPanel QPushButton#topButton {
    color: #ffffff; background-color: #252b34; border-color: #59636f;
}
QWidget#headerPanel QPushButton#settingsButton:hover, QWidget#headerPanel QPushButton#topButton:hover {
    background-color: #303741; border-color: #d83a42;
}
QWidget#headerPanel QLabel#systemBadge { color: #8ee0ac; background-color: #101a16; border-color: #2d5d42; }
)";

// Selection and focus in the theme's colours; appended last so they win over a
// window's rules for the same selectors.
QString common_rules(const ThemeColors& colors)
{
    // The three-argument `arg` fills all places in one pass: %1 is the selection background, %2
    // its text and %3 the accent.
    return QStringLiteral(R"(
QLineEdit, QComboBox, QSpinBox, QDoubleSpinBox, QAbstractItemView {
    selection-background-color: %1; selection-color: %2; outline: none;
}
QLineEdit:focus, QComboBox:focus, QSpinBox:focus, QDoubleSpinBox:focus, QAbstractItemView:focus {
    border-color: %3; outline: none;
}
QComboBox QAbstractItemView::item:selected, QListView::item:selected, QTreeView::item:selected,
QTableView::item:selected {
    color: %2; background-color: %1; border-left: 3px solid %3;
}
)")
        .arg(QString::fromLatin1(colors.selection_background), QString::fromLatin1(colors.selection_text),
             QString::fromLatin1(colors.accent));
}

// ASCII digits only, where `QChar::isDigit` would also take those of other scripts. This keeps the
// Latin-1 key below at exactly seven bytes.
bool is_hex_digit(QChar c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// Copies the sheet in one pass, replacing each # with six hex digits that the map lists. The
// output is not scanned again, which matters because some results are keys themselves: on the dark
// map #11151a becomes #090c10 and stays so, where a chain of replacements would carry it on to
// #020304. Short forms such as #fff and colours by name are left as written.
template <std::size_t N>
QString map_colors(const QString& sheet, const std::array<std::pair<std::string_view, std::string_view>, N>& map)
{
    QString result;
    result.reserve(sheet.size());
    qsizetype i = 0;
    while (i < sheet.size()) {
        const QChar c = sheet[i];
        bool six_digits = c == u'#';
        // The bound is tested before the character is read, so a # near the end of the sheet is no
        // colour. In "#fff;" the test fails at the fourth character after the #, and in a selector
        // such as "#headerPanel" at the first.
        for (qsizetype k = 1; six_digits && k <= 6; ++k) {
            six_digits = i + k < sheet.size() && is_hex_digit(sheet[i + k]);
        }
        if (!six_digits) {
            // Only this one character is copied; those after it are looked at in their own turn.
            result.append(c);
            ++i;
            continue;
        }
        // Only the first six digits of a longer run count; the rest is copied as it is.
        const QString colour = sheet.mid(i, 7);
        // The map's keys are in lower case, so the lookup is too, while an unlisted colour keeps
        // its own spelling. `wanted` points into `key`, which must live until the search is done.
        const QByteArray key = colour.toLower().toLatin1();
        const std::string_view wanted(key.constData(), static_cast<std::size_t>(key.size()));
        const auto found
            = std::find_if(map.begin(), map.end(), [wanted](const auto& row) { return row.first == wanted; });
        if (found != map.end()) {
            result.append(QLatin1String(found->second.data(), static_cast<qsizetype>(found->second.size())));
        } else {
            result.append(colour);
        }
        // Past the # and its six digits, whether replaced or not.
        i += 7;
    }
    return result;
}

} // namespace

// Taken from the theme's row, not through the map: on the dark theme the accent is #7f2432, while
// #d83a42 written in a sheet becomes #812230.
QString accent_color(std::string_view theme)
{
    return QString::fromLatin1(colors_of(theme).accent);
}

// Expects a sheet in the default theme's colours. One that has been through here already would be
// mapped a second time and get the appended rules twice, so a change of theme has to start from
// the original sheet.
QString themed_stylesheet(const QString& stylesheet, std::string_view theme)
{
    const std::string_view id = normalize_theme(theme);
    QString sheet = stylesheet;
    if (id == DARK_THEME) {
        sheet = map_colors(stylesheet, DARK_COLOR_MAP);
    } else if (id == WHITE_THEME) {
        sheet = map_colors(stylesheet, WHITE_COLOR_MAP);
        // Has to follow the mapping: the header's #252b34, for one, is a key of the white map and
        // would turn into the light #dae1e8.
        sheet += QString::fromLatin1(WHITE_HEADER_RULES);
    }
    return sheet + common_rules(colors_of(id));
}

// Written in the default colours, so it has to be part of the sheet before `themed_stylesheet`
// maps it. The white theme then changes all three colours, the dark one only the track, from
// #0d1014 to #050608.
QString scroll_bar_rules()
{
    return QStringLiteral(R"(
QScrollBar:vertical, QScrollBar:horizontal { background: #0d1014; border: none; margin: 0px; }
QScrollBar:vertical { width: 12px; }
QScrollBar:horizontal { height: 12px; }
QScrollBar::handle:vertical, QScrollBar::handle:horizontal { background: #3c434d; border-radius: 5px; margin: 2px; }
QScrollBar::handle:vertical { min-height: 24px; }
QScrollBar::handle:horizontal { min-width: 24px; }
QScrollBar::handle:vertical:hover, QScrollBar::handle:horizontal:hover { background: #59636f; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0px; height: 0px; }
QScrollBar::add-page, QScrollBar::sub-page { background: none; }
)");
}

// `name()` gives # and six lower-case digits, the form of the map's keys, so one colour is mapped
// just as a sheet is. A colour the map lacks keeps its red, green and blue: #1d232b stays on the
// dark theme and becomes #e3e8ee on the white one.
QColor themed_color(const QColor& color, std::string_view theme)
{
    const std::string_view id = normalize_theme(theme);
    if (id == DARK_THEME) {
        return QColor(map_colors(color.name(), DARK_COLOR_MAP));
    }
    if (id == WHITE_THEME) {
        return QColor(map_colors(color.name(), WHITE_COLOR_MAP));
    }
    return color;
}

void apply_theme_palette(QWidget* widget, std::string_view theme)
{
    if (widget == nullptr) {
        return;
    }
    const ThemeColors& colors = colors_of(theme);
    // Starts from the widget's present palette, so its other roles keep their colours. Without a
    // colour group, `setColor` sets the role for active, inactive and disabled widgets alike.
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Highlight, QColor(QString::fromLatin1(colors.accent)));
    palette.setColor(QPalette::HighlightedText, QColor(QString::fromLatin1(colors.highlighted_text)));
    widget->setPalette(palette);
}

// The result is a string of its own, not a view, so it does not depend on how long `settings`
// lives.
std::string stored_theme(const SettingsMap& settings)
{
    return std::string(normalize_theme(text_setting(settings, "interface_theme", "")));
}

std::string stored_theme()
{
    // Settings that fail to load with a standard exception still give a theme, so a caller needs
    // no handler for that. The settings are loaded anew on each call.
    try {
        return stored_theme(load_settings());
    } catch (const std::exception&) {
        return std::string(normalize_theme(""));
    }
}

} // namespace vintrel
