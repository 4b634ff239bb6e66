#pragma once

#include <QMainWindow>

class QPushButton;

namespace vintrel {

// The application's only top-level window. So far it holds its header (brand, titles
// and the guide's button) and the subtitle; the scan controls, the metric cards and
// the results table come next.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    MainWindow();

    // Shows the guide modally, a new dialog every time.
    void open_manual();
    void apply_style();

private:
    QPushButton* m_manual_button = nullptr;
};

} // namespace vintrel
