/*
 * Fades a colour tint on push buttons as the mouse enters, leaves, presses and releases them.
 * `install_button_animations` finds or makes the one animator, a child of the application; its
 * event filter turns each of those events into a target strength and a duration, and `animate`
 * runs the button's effect there from its present strength. The effect belongs to the button and
 * the animation to the effect, both found again by object name, so the animator keeps only the
 * theme and its accent.
 */
#include "presentation/button_animations.h"

#include <QApplication>
#include <QColor>
#include <QEasingCurve>
#include <QEvent>
#include <QGraphicsColorizeEffect>
#include <QMouseEvent>
#include <QPropertyAnimation>
#include <QPushButton>

#include "presentation/interface_theme.h"

namespace vintrel {

namespace {

// Names that mark the effect and animation as this animator's own.
constexpr const char* TINT_NAME = "buttonInteractionTint";
constexpr const char* ANIMATION_NAME = "buttonInteractionAnimation";

// Fractions of the effect's full strength of 1.0. A click runs from 0.075 up to 0.23, then back to
// 0.075, or to 0 when the button is let go outside.
constexpr qreal HOVER_STRENGTH = 0.075;
constexpr qreal PRESSED_STRENGTH = 0.23;

} // namespace

ButtonInteractionAnimator::ButtonInteractionAnimator(QApplication* app, std::string_view theme)
    : QObject(app)
{
    set_theme(theme);
    if (app != nullptr) {
        app->installEventFilter(this);
    }
}

void ButtonInteractionAnimator::set_theme(std::string_view theme)
{
    // The view's size is passed along because a view need not end in a null character. Tints
    // already showing take the new accent at their next animation.
    const std::string_view id = normalize_theme(theme);
    m_theme = QString::fromLatin1(id.data(), static_cast<qsizetype>(id.size()));
    m_accent = accent_color(theme);
}

QGraphicsColorizeEffect* ButtonInteractionAnimator::tint_of(QPushButton* button)
{
    auto* effect = qobject_cast<QGraphicsColorizeEffect*>(button->graphicsEffect());
    // The name tells this animator's effect from a colourize effect that a window set for itself.
    return effect != nullptr && effect->objectName() == QLatin1String(TINT_NAME) ? effect : nullptr;
}

bool ButtonInteractionAnimator::eventFilter(QObject* watched, QEvent* event)
{
    // Every event of the application passes here: the type test is the cheap one.
    const QEvent::Type type = event->type();
    if (type != QEvent::Enter && type != QEvent::Leave && type != QEvent::MouseButtonPress
        && type != QEvent::MouseButtonRelease) {
        return false;
    }
    auto* button = qobject_cast<QPushButton*>(watched);
    if (button == nullptr || !button->isEnabled()) {
        return false;
    }
    switch (type) {
    case QEvent::Enter:
        animate(button, HOVER_STRENGTH, 135);
        break;
    case QEvent::Leave:
        animate(button, 0.0, 150);
        break;
    case QEvent::MouseButtonPress:
        animate(button, PRESSED_STRENGTH, 65);
        break;
    // Only a release gets here, after the type test above, so the cast to a mouse event holds. The
    // position is in the button's own coordinates, as `rect()` is.
    default: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        const bool over = button->rect().contains(mouse->position().toPoint());
        animate(button, over ? HOVER_STRENGTH : 0.0, 125);
        break;
    }
    }
    return false;
}

void ButtonInteractionAnimator::animate(QPushButton* button, qreal target, int duration_ms)
{
    QGraphicsColorizeEffect* effect = tint_of(button);
    if (effect == nullptr) {
        // A button that carries an effect of its window's own keeps it untinted.
        if (button->graphicsEffect() != nullptr) {
            return;
        }
        // Setting an effect deletes the button's former one, hence the return above. A new effect
        // starts at full strength, so it is set to 0 first to fade in from nothing.
        effect = new QGraphicsColorizeEffect(button);
        effect->setObjectName(QLatin1String(TINT_NAME));
        effect->setStrength(0.0);
        button->setGraphicsEffect(effect);
    }
    effect->setColor(QColor(m_accent));

    auto* animation = effect->findChild<QPropertyAnimation*>(QLatin1String(ANIMATION_NAME));
    if (animation == nullptr) {
        animation = new QPropertyAnimation(effect, "strength", effect);
        animation->setObjectName(QLatin1String(ANIMATION_NAME));
        animation->setEasingCurve(QEasingCurve::OutCubic);
    }
    // Starting from the present strength lets an interrupted fade turn round without a jump.
    animation->stop();
    animation->setDuration(duration_ms);
    animation->setStartValue(effect->strength());
    animation->setEndValue(target);
    animation->start();
}

ButtonInteractionAnimator* install_button_animations(std::string_view theme)
{
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (app == nullptr) {
        return nullptr;
    }
    // The constructor makes the animator a direct child of the application, so no deeper search is
    // needed.
    if (auto* animator = app->findChild<ButtonInteractionAnimator*>(QString(), Qt::FindDirectChildrenOnly)) {
        animator->set_theme(theme);
        return animator;
    }
    return new ButtonInteractionAnimator(app, theme);
}

} // namespace vintrel
