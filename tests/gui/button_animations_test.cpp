/*
 * Checks the tint that buttons get on hover and press, by sending made-up pointer events and
 * watching the strength of the colorize effect change. ButtonInteractionAnimator keeps one effect
 * with one animation per button, and the helpers read both back from the button. The animator
 * belongs to the application and outlives a test, so the fixture installs the default theme anew
 * before it shows its window.
 */
#include <gtest/gtest.h>

#include <QEnterEvent>
#include <QEvent>
#include <QGraphicsColorizeEffect>
#include <QGraphicsDropShadowEffect>
#include <QMouseEvent>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QSignalSpy>

#include "gui/gui_harness.h"
#include "presentation/button_animations.h"

namespace vintrel {
namespace {

using test::wait_until;

void send_enter(QPushButton* button)
{
    // sendEvent delivers at once, so the animator has handled the event when the helper returns,
    // and the real pointer is not involved.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), button->mapToGlobal(QPointF(5, 5)));
    QApplication::sendEvent(button, &enter);
}

void send_leave(QPushButton* button)
{
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(button, &leave);
}

void send_mouse(QPushButton* button, QEvent::Type type, QPointF at)
{
    // Qt's rule for the held buttons: a press includes the button that caused it, a release no
    // longer does.
    QMouseEvent event(type, at, button->mapToGlobal(at), Qt::LeftButton,
                      type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(button, &event);
}

qreal strength(QPushButton* button)
{
    // -1.0 stands for no effect at all, so reaches(button, 0.0) cannot pass on a button that was
    // never given a tint.
    QGraphicsColorizeEffect* tint = ButtonInteractionAnimator::tint_of(button);
    return tint == nullptr ? -1.0 : tint->strength();
}

bool reaches(QPushButton* button, qreal target)
{
    return wait_until([&] { return qAbs(strength(button) - target) < 1e-6; });
}

QPropertyAnimation* animation_of(QPushButton* button)
{
    // The animation is a child of the effect. Call this after an event has created the effect, as
    // a missing one is not checked for.
    return ButtonInteractionAnimator::tint_of(button)->findChild<QPropertyAnimation*>();
}

class ButtonAnimation : public ::testing::Test
{
protected:
    ButtonAnimation()
    {
        install_button_animations("vintrel_default");
        button = new QPushButton(QStringLiteral("Scan"), &window);
        button->resize(120, 40);
        test::GuiHarness::show_and_wait(window);
    }

    QWidget window;
    QPushButton* button = nullptr;
};

TEST_F(ButtonAnimation, HoverAndPressTintInTheAccent)
{
    // Showing the window may already have sent the pointer over it: start untinted.
    send_leave(button);
    ASSERT_TRUE(reaches(button, 0.0));
    send_enter(button);
    EXPECT_EQ(ButtonInteractionAnimator::tint_of(button)->color().name(), "#d83a42");
    EXPECT_TRUE(reaches(button, 0.075));
    send_leave(button);
    EXPECT_TRUE(reaches(button, 0.0));

    // A press during the hover tint continues from the tint reached so far.
    send_enter(button);
    // Wait for some tint, so that the press interrupts the hover animation on its way to 0.075.
    ASSERT_TRUE(wait_until([&] { return strength(button) > 0.0; }));
    send_mouse(button, QEvent::MouseButtonPress, QPointF(10, 10));
    QPropertyAnimation* animation = animation_of(button);
    EXPECT_GT(animation->startValue().toDouble(), 0.0);
    // No events are processed between the press and this line, so the strength still equals the
    // start value of the new animation.
    EXPECT_DOUBLE_EQ(animation->startValue().toDouble(), strength(button));
    EXPECT_DOUBLE_EQ(animation->endValue().toDouble(), 0.23);
    EXPECT_EQ(animation->duration(), 65);
    EXPECT_EQ(animation->easingCurve().type(), QEasingCurve::OutCubic);
    EXPECT_TRUE(reaches(button, 0.23));

    // Released over the button back to the hover tint, elsewhere to none.
    send_mouse(button, QEvent::MouseButtonRelease, QPointF(10, 10));
    EXPECT_TRUE(reaches(button, 0.075));
    send_mouse(button, QEvent::MouseButtonPress, QPointF(10, 10));
    // The point (-20, 300) lies outside the 120 by 40 button. The way back takes 125, against 65
    // for the press.
    send_mouse(button, QEvent::MouseButtonRelease, QPointF(-20, 300));
    EXPECT_EQ(animation_of(button)->duration(), 125);
    EXPECT_TRUE(reaches(button, 0.0));
    // One effect and one animation per button, reused.
    EXPECT_EQ(animation_of(button), animation);
}

TEST_F(ButtonAnimation, DisabledButtonKeepsItsTintUntilEnabledAgain)
{
    send_mouse(button, QEvent::MouseButtonPress, QPointF(10, 10));
    ASSERT_TRUE(reaches(button, 0.23));
    // Leave and release arrive while the button is disabled and must not start a fade: the tint
    // stays at 0.23. The next leave after enabling takes it to 0.
    button->setEnabled(false);
    send_leave(button);
    send_mouse(button, QEvent::MouseButtonRelease, QPointF(-20, 300));
    EXPECT_NE(animation_of(button)->state(), QAbstractAnimation::Running);
    EXPECT_DOUBLE_EQ(strength(button), 0.23);
    button->setEnabled(true);
    send_leave(button);
    EXPECT_TRUE(reaches(button, 0.0));
}

TEST_F(ButtonAnimation, OneAnimatorWithTheLastThemeAndEventsPassOn)
{
    ButtonInteractionAnimator* first = install_button_animations("vintrel_white");
    // The theme name is normalised: " Dark " loses its spaces, ignores case and becomes
    // vintrel_dark.
    ButtonInteractionAnimator* second = install_button_animations(" Dark ");
    EXPECT_EQ(first, second);
    EXPECT_EQ(second->theme(), "vintrel_dark");
    EXPECT_EQ(qApp->findChildren<ButtonInteractionAnimator*>(QString(), Qt::FindDirectChildrenOnly).size(), 1);

    send_enter(button);
    EXPECT_EQ(ButtonInteractionAnimator::tint_of(button)->color().name(), "#7f2432");

    // The animator sees the mouse events first and has to let them through, or the button would
    // not report its click.
    QSignalSpy clicked(button, &QPushButton::clicked);
    test::click(button);
    EXPECT_EQ(clicked.count(), 1);

    // A button with an effect of its own keeps it.
    auto* shadowed = new QPushButton(QStringLiteral("Shadow"), &window);
    auto* shadow = new QGraphicsDropShadowEffect(shadowed);
    shadowed->setGraphicsEffect(shadow);
    shadowed->show();
    // QWidget::setGraphicsEffect deletes the effect it replaces, so installing a tint here would
    // destroy the shadow.
    send_enter(shadowed);
    EXPECT_EQ(shadowed->graphicsEffect(), shadow);
    install_button_animations("vintrel_default");
}

} // namespace
} // namespace vintrel
