#include "ui/main_window.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include "presentation/button_animations.h"
#include "presentation/interface_theme.h"
#include "presentation/manual_dialog.h"
#include "presentation/widget_translation.h"
#include "shell/branding.h"
#include "storage/settings_store.h"

namespace vintrel {

namespace {

// Written in the default theme's colours; the theme unit maps them.
const char* const MAIN_WINDOW_STYLE_SHEET = R"(
QMainWindow, QWidget#centralWidget {
    background: #090b0f;
}
QWidget {
    color: #e8ebef;
    font-family: "Segoe UI";
    font-size: 14px;
}
QWidget#headerPanel {
    background: #0f1217;
    border: 1px solid #2c3139;
    border-left: 3px solid #e4373f;
    border-radius: 10px;
}
QLabel#brandLogo {
    color: #f4f6f8;
    font-size: 30px;
    font-weight: 800;
}
QLabel#terminalTitle {
    color: #f1f3f6;
    font-size: 15px;
    font-weight: 800;
}
QLabel#terminalSubtitle {
    color: #727c88;
    font-size: 10px;
    font-weight: 700;
    letter-spacing: 2px;
}
QLabel#subtitle {
    color: #8d96a3;
    font-size: 13px;
}
QPushButton {
    background: #181d24;
    border: 1px solid #3a424d;
    border-radius: 8px;
    padding: 9px 14px;
    font-weight: 600;
}
QPushButton:hover {
    background: #222831;
}
QPushButton:pressed {
    background: #10141a;
}
QPushButton#topButton {
    min-width: 96px;
    background: #151a20;
    border: 1px solid #555e6a;
}
QPushButton#topButton:hover {
    color: #ffffff;
    border-color: #a82f38;
}
)";

bool file_exists(const std::filesystem::path& path)
{
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

std::string stored_theme()
{
    const auto settings = load_settings();
    const auto found = settings.find("interface_theme");
    return std::string(normalize_theme(found != settings.end() && found->is_string() ? found->get<std::string>() : ""));
}

} // namespace

MainWindow::MainWindow()
{
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(QStringLiteral("Vintrel | CS2 Scanner"));
    if (file_exists(app_icon_path())) {
        setWindowIcon(QIcon(QString::fromStdString(app_icon_path().string())));
    }
    resize(1440, 820);

    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("centralWidget"));
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(30, 24, 30, 24);
    layout->setSpacing(12);

    auto* header = new QWidget(central);
    header->setObjectName(QStringLiteral("headerPanel"));
    header->setAttribute(Qt::WA_StyledBackground, true);
    auto* header_layout = new QHBoxLayout(header);
    header_layout->setContentsMargins(18, 10, 14, 10);
    header_layout->setSpacing(10);

    auto* brand = new QLabel(QStringLiteral("Vintrel"), header);
    brand->setObjectName(QStringLiteral("brandLogo"));
    if (file_exists(brand_logo_path())) {
        const QPixmap logo(QString::fromStdString(brand_logo_path().string()));
        if (!logo.isNull()) {
            brand->setPixmap(logo.scaledToHeight(64, Qt::SmoothTransformation));
        }
    }
    header_layout->addWidget(brand);

    auto* titles = new QVBoxLayout();
    titles->setContentsMargins(4, 0, 0, 0);
    titles->setSpacing(0);
    auto* title = new QLabel(QStringLiteral("CS2 MARKET INTELLIGENCE"), header);
    title->setObjectName(QStringLiteral("terminalTitle"));
    auto* subtitle = new QLabel(QStringLiteral("ARBITRAGE WORKSTATION"), header);
    subtitle->setObjectName(QStringLiteral("terminalSubtitle"));
    titles->addWidget(title);
    titles->addWidget(subtitle);
    header_layout->addLayout(titles);
    header_layout->addStretch(1);

    m_manual_button = new QPushButton(QStringLiteral("Руководство"), header);
    m_manual_button->setObjectName(QStringLiteral("topButton"));
    connect(m_manual_button, &QPushButton::clicked, this, &MainWindow::open_manual);
    header_layout->addWidget(m_manual_button);
    layout->addWidget(header);

    auto* tagline = new QLabel(QStringLiteral("Мульти-источниковый поиск прибыльных предложений CS2"), central);
    tagline->setObjectName(QStringLiteral("subtitle"));
    tagline->setAlignment(Qt::AlignCenter);
    layout->addWidget(tagline);
    layout->addStretch(1);

    setCentralWidget(central);
    localize_widget_tree(this);
    apply_style();
}

void MainWindow::open_manual()
{
    UserManualDialog dialog(this);
    dialog.exec();
}

void MainWindow::apply_style()
{
    const std::string theme = stored_theme();
    apply_theme_palette(this, theme);
    setStyleSheet(themed_stylesheet(QString::fromUtf8(MAIN_WINDOW_STYLE_SHEET), theme));
    install_button_animations(theme);
}

} // namespace vintrel
