#pragma once

#include <QWidget>

class QKeyEvent;
class QMouseEvent;

namespace vintrel {

// A metric card that acts as a button: the pointing hand, focus by tab and click, and
// `clicked` on a left-button release inside the card or on Return, Enter or Space.
class ClickableMetricCard : public QWidget
{
    Q_OBJECT

public:
    explicit ClickableMetricCard(QWidget* parent = nullptr);

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};

} // namespace vintrel
