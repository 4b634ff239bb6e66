/*
 * Builds the window that shows the user guide and closes with a single button. The constructor
 * reads the stored theme, creates the widgets with Russian texts, picks the guide for the active
 * language, then translates, styles and sizes the finished window, in that order. The guide's own
 * text is chosen as a whole document, while the title and the button go through the translation
 * walk. Two style sheets are at work: one with colours for the widgets, which is mapped to the
 * theme, and one with sizes for the HTML inside the browser.
 */
#include "presentation/manual_dialog.h"

#include <algorithm>

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QPushButton>
#include <QScreen>
#include <QTextBrowser>
#include <QVBoxLayout>

#include "presentation/button_animations.h"
#include "presentation/interface_font.h"
#include "presentation/interface_theme.h"
#include "presentation/widget_translation.h"
#include "shell/branding.h"
#include "shell/i18n.h"
#include "storage/settings_store.h"

namespace vintrel {

namespace {

// Written in the default theme's colours; the theme unit maps them. The button text is
// a near-white that the white theme turns dark, so it stays readable on the light
// button there.
const char* const MANUAL_STYLE_SHEET = R"(
QDialog#userManualDialog {
    background: #090b0f;
}
QTextBrowser#manualBrowser {
    color: #e8ebef;
    background: #0f1217;
    border: 1px solid #2d333c;
    border-left: 3px solid #d7353d;
    border-radius: 9px;
    padding: 18px;
    font-family: "Segoe UI";
    font-size: 14px;
    selection-background-color: #6b2026;
}
QScrollBar:vertical {
    background: #0d1014;
    width: 12px;
    margin: 0;
    border-radius: 5px;
}
QScrollBar::handle:vertical {
    background: #3c434d;
    border-radius: 5px;
    min-height: 24px;
}
QScrollBar::handle:vertical:hover {
    background: #59636f;
}
QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical {
    height: 0;
}
QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical {
    background: none;
}
QPushButton {
    color: #f4f6f8;
    background: #181d24;
    border: 1px solid #454e5a;
    border-radius: 8px;
    padding: 10px 22px;
    min-width: 120px;
    font-weight: 700;
}
QPushButton:hover {
    background: #222831;
    border-color: #d7353d;
}
)";

// Only sizes and spacing: the colours are the browser's, so every theme reads them.
const char* const MANUAL_DOCUMENT_STYLE = R"(
h1 { font-size: 22pt; font-weight: 800; margin-bottom: 6px; }
h2 { font-size: 14pt; font-weight: 700; margin-top: 18px; margin-bottom: 4px; }
p.lead { font-size: 12pt; margin-bottom: 8px; }
li { margin-bottom: 3px; }
div.legal { font-size: 9pt; }
)";

// Plain integer division rounds towards zero, which would turn -3 into -1; here -3 gives -((3 + 1)
// / 2) = -2, and -4 gives -2. The argument is negative when the dialog is larger than the
// available area.
int floor_half(int value)
{
    // Python's floor division: a dialog taller than the screen sits half a pixel higher.
    return value >= 0 ? value / 2 : -((-value + 1) / 2);
}

} // namespace

const char* manual_document_for(std::string_view language)
{
    // The match is exact, so a longer tag such as "ru-RU" would get the English guide.
    return language == "ru" ? MANUAL_HTML : MANUAL_HTML_EN;
}

QRect manual_dialog_geometry(const QRect& available)
{
    // The fraction is cut to whole pixels, raised to the minimum and then capped. An area of 1920
    // x 1040 at (0, 0) gives 1459 and 894, capped to 1050 x 860 and placed at (435, 90). An area
    // of 720 x 500 gives 547 and 430, raised to 760 x 580 and placed at (-20, -40).
    const int width = std::min(std::max(static_cast<int>(available.width() * 0.76), 760), 1050);
    const int height = std::min(std::max(static_cast<int>(available.height() * 0.86), 580), 860);
    return {available.left() + floor_half(available.width() - width),
            available.top() + floor_half(available.height() - height), width, height};
}

UserManualDialog::UserManualDialog(QWidget* parent)
    : QDialog(parent)
    , m_theme(stored_theme())
{
    setObjectName(QStringLiteral("userManualDialog"));
    setWindowTitle(QStringLiteral("Руководство — Vintrel CS2 Scanner"));
    setWindowFlag(Qt::WindowMaximizeButtonHint, true);
    const auto icon = app_icon_path();
    // With the error code the check returns false instead of throwing, so a missing or unreadable
    // icon leaves the window without its own icon and the guide still opens.
    std::error_code error;
    if (std::filesystem::is_regular_file(icon, error)) {
        setWindowIcon(QIcon(QString::fromStdString(icon.string())));
    }

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 18, 18, 14);
    layout->setSpacing(12);

    m_browser = new QTextBrowser(this);
    m_browser->setObjectName(QStringLiteral("manualBrowser"));
    // A click on a link in the guide neither replaces the shown document nor starts another
    // program.
    m_browser->setOpenLinks(false);
    m_browser->setOpenExternalLinks(false);
    const QFont font = interface_font(10);
    m_browser->setFont(font);
    m_browser->document()->setDefaultFont(font);
    // Must come before setHtml: the document applies its default style sheet while HTML is being
    // parsed, so text that is already loaded would keep its old sizes.
    m_browser->document()->setDefaultStyleSheet(QString::fromUtf8(MANUAL_DOCUMENT_STYLE));
    m_browser->setHtml(QString::fromUtf8(manual_document_for(current_language())));
    layout->addWidget(m_browser, 1);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    m_close_button = new QPushButton(QStringLiteral("Закрыть"), this);
    m_close_button->setObjectName(QStringLiteral("closeButton"));
    connect(m_close_button, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(m_close_button);
    layout->addLayout(buttons);

    // The walk reaches only widgets that already exist, so it has to follow the creation of the
    // button and the setting of the title.
    localize_widget_tree(this);
    apply_style();
    resize_for_screen(parent);
}

void UserManualDialog::resize_for_screen(QWidget* parent)
{
    // Using the parent's screen keeps the guide on the same monitor as the window that opened it.
    QScreen* screen = parent != nullptr ? parent->screen() : QGuiApplication::primaryScreen();
    // Qt reports no primary screen when none is connected; the dialog then gets a fixed size and
    // its position is left to the window system.
    if (screen == nullptr) {
        resize(940, 720);
        return;
    }
    const QRect geometry = manual_dialog_geometry(screen->availableGeometry());
    resize(geometry.size());
    move(geometry.topLeft());
}

void UserManualDialog::apply_style()
{
    // Palette, sheet and button animations share the theme read at construction, so calling this
    // again after the stored theme has changed still shows the old one.
    apply_theme_palette(this, m_theme);
    setStyleSheet(themed_stylesheet(QString::fromUtf8(MANUAL_STYLE_SHEET), m_theme));
    install_button_animations(m_theme);
}

} // namespace vintrel
