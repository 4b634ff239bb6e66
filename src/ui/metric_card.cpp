/*
 * Makes a plain widget act like a button: a left-button release or Return, Enter or Space emits
 * the same clicked() signal, and the style sheet paints its background.
 */
#include "ui/metric_card.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOption>

namespace vintrel {

ClickableMetricCard::ClickableMetricCard(QWidget* parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_StyledBackground, true);
    setCursor(Qt::PointingHandCursor);
    // Takes focus by Tab as well as by click; without focus, keyPressEvent would receive no keys.
    setFocusPolicy(Qt::StrongFocus);
    setProperty("clickable", true);
}

void ClickableMetricCard::paintEvent(QPaintEvent* /*event*/)
{
    // A plain QWidget subclass draws its style-sheet background only when asked to.
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}

void ClickableMetricCard::mouseReleaseEvent(QMouseEvent* event)
{
    // Dragging off the card before releasing cancels the click: at width 100, x = 120 emits
    // nothing.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        emit clicked();
    }
    QWidget::mouseReleaseEvent(event);
}

void ClickableMetricCard::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        event->accept();
        emit clicked();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

} // namespace vintrel
