#pragma once

#include <string_view>

#include <QObject>
#include <QString>

class QApplication;
class QEvent;
class QGraphicsColorizeEffect;
class QPushButton;

namespace vintrel {

// Tints every enabled push button of the application in the theme's accent colour
// for a moment when the pointer enters it or presses it, through a colourize effect
// whose strength is animated. Installed as the application's event filter; it only
// watches, and every event goes on to its receiver unchanged.
class ButtonInteractionAnimator : public QObject
{
    Q_OBJECT

public:
    ButtonInteractionAnimator(QApplication* app, std::string_view theme);

    void set_theme(std::string_view theme);
    const QString& theme() const { return m_theme; }

    bool eventFilter(QObject* watched, QEvent* event) override;

    // The tint of a button this animator has handled, or null.
    static QGraphicsColorizeEffect* tint_of(QPushButton* button);

private:
    void animate(QPushButton* button, qreal target, int duration_ms);

    QString m_theme;
    QString m_accent;
};

// The application's one animator, created on first use and given `theme` on every
// later call (so it always has the theme of the window styled last); null while no Qt
// application exists.
ButtonInteractionAnimator* install_button_animations(std::string_view theme);

} // namespace vintrel
