#pragma once

#include <string>
#include <string_view>

#include <QDialog>
#include <QRect>

class QPushButton;
class QTextBrowser;

namespace vintrel {

// The guide as rich text, in Russian and in English. Both have the same structure:
// a title, an introduction, the sections, and the legal notes last.
extern const char* const MANUAL_HTML;
extern const char* const MANUAL_HTML_EN;

// The guide of the active language: Russian for "ru", English for every other one.
// The documents are not passed through the translation catalogue.
const char* manual_document_for(std::string_view language);

// The dialog's size and place on a screen's available area: 76 % of its width within
// 760..1050 and 86 % of its height within 580..860, centred (rounding down), so a
// small screen gets the minimum size reaching past its edges.
QRect manual_dialog_geometry(const QRect& available);

// The read-only guide, opened modally from the main window (a new dialog every time).
class UserManualDialog : public QDialog
{
    Q_OBJECT

public:
    explicit UserManualDialog(QWidget* parent = nullptr);

    // Initial size and position on the parent's screen, or the primary screen.
    void resize_for_screen(QWidget* parent);
    void apply_style();

private:
    std::string m_theme;
    QTextBrowser* m_browser = nullptr;
    QPushButton* m_close_button = nullptr;
};

} // namespace vintrel
