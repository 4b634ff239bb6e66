/*
 * Lets the user tick cases from the catalogue and type a Steam price for each, in the chosen
 * display currency, while the prices handed in and out are in euros. The constructor settles
 * currency, theme and rate first, and build runs only when that worked, because the cards convert
 * their prices with the rate. The cards in m_cards are the shared state: the filter, the summary,
 * the bulk buttons and the result getters all read the check boxes and price fields directly. A
 * price of 0 stands for "no price" throughout. Edits reach the filter and summary through signals
 * that are connected after the cards are filled, so filling them triggers no refresh.
 */
#include "dialogs/case_selection_dialog.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iostream>

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFocusEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "currency/display_currency.h"
#include "dialogs/item_pictures.h"
#include "presentation/button_animations.h"
#include "presentation/interface_theme.h"
#include "presentation/widget_translation.h"
#include "shell/branding.h"
#include "shell/errors.h"
#include "storage/case_catalog.h"
#include "storage/interface_options.h"
#include "storage/settings_store.h"

namespace vintrel {

namespace {

// Used both as the top of the price field's range and as the cap in to_display, so a converted
// price cannot exceed what the field accepts.
constexpr double MAX_PRICE = 100000000.0;
constexpr int CASE_PICTURE_HEIGHT = 104;
const QSize CASE_PICTURE_SIZE(104, 96);

// Written in the default theme's colours; the theme unit maps them.
const char* const CASE_STYLE_SHEET = R"(
QDialog#caseSelectionDialog {
    background: #090b0f;
}
QWidget {
    color: #e8ebef;
    font-family: "Segoe UI";
    font-size: 13px;
}
QLabel#sectionTitle {
    font-size: 17px;
    font-weight: 800;
    border-left: 3px solid #e4373f;
    padding: 2px 0 2px 10px;
}
QLabel#notice {
    color: #c8d3df;
    background: #111820;
    border-left: 3px solid #5f8fb7;
    border-radius: 6px;
    padding: 8px 12px;
}
QLabel#summary {
    color: #eef1f5;
    background: #0b1511;
    border: 1px solid #2e6c4a;
    border-left: 3px solid #5fd08c;
    border-radius: 6px;
    padding: 8px 12px;
    font-weight: 700;
}
QLabel#groupTitle {
    font-size: 15px;
    font-weight: 700;
}
QLabel#groupDescription {
    color: #8f9aa8;
    background: #0d1117;
    border-radius: 6px;
    padding: 6px 10px;
}
QFrame#caseCard {
    background: #10141a;
    border: 1px solid #343b45;
    border-radius: 9px;
}
QFrame#caseCard QLabel, QFrame#caseCard QCheckBox {
    background: transparent;
}
QLabel#caseImage {
    background: #0b0e13;
    border-radius: 6px;
    color: #87919e;
}
QScrollArea, QWidget#caseGridContent {
    background: #0b0e13;
    border: none;
}
QLabel#priceCaption {
    color: #87919e;
    font-size: 11px;
}
QLineEdit, QDoubleSpinBox {
    background: #090c10;
    border: 1px solid #3a414b;
    border-radius: 6px;
    padding: 5px 8px;
    color: #e8ebef;
}
QPushButton {
    color: #f4f6f8;
    background: #181d24;
    border: 1px solid #454e5a;
    border-radius: 8px;
    padding: 7px 14px;
    font-weight: 700;
}
QPushButton:hover {
    background: #222831;
}
QPushButton:checked {
    border: 1px solid #e4373f;
}
QDialogButtonBox QPushButton {
    min-width: 120px;
}
QCheckBox::indicator {
    width: 18px;
    height: 18px;
    border: 2px solid #687483;
    border-radius: 4px;
    background: #090c10;
}
QCheckBox::indicator:checked {
    background: #e4373f;
    border-color: #e4373f;
}
QTabWidget::pane {
    border: 1px solid #2d333c;
    border-radius: 6px;
    background: #090b0f;
}
QTabBar::tab {
    background: #141920;
    color: #aeb7c3;
    min-width: 120px;
    padding: 8px 14px;
    border-bottom: 2px solid transparent;
}
QTabBar::tab:selected {
    background: #20262f;
    color: #ffffff;
    font-weight: 700;
    border-bottom: 2px solid #e4373f;
}
QTabBar::tab:disabled {
    color: #58616d;
}
)";

// Falls back to "EUR" when the key is absent and also when reading or normalising the settings
// throws, so damaged settings do not stop the dialog from opening.
std::string stored_display_currency()
{
    try {
        const auto settings = load_settings();
        const auto found = settings.find("display_currency");
        return found != settings.end() ? normalize_display_currency(*found) : std::string("EUR");
    } catch (const std::exception&) {
        return "EUR";
    }
}

// Case folding makes the search ignore case, and trimming makes a query of blanks count as no
// query. Card names are folded in apply_filter but not trimmed.
QString casefolded(const QString& text)
{
    return text.trimmed().toCaseFolded();
}

} // namespace

ScrollSafeDoubleSpinBox::ScrollSafeDoubleSpinBox(QWidget* parent)
    : QDoubleSpinBox(parent)
{
    setRange(0.0, MAX_PRICE);
    setDecimals(2);
    setSingleStep(0.01);
    // valueChanged then fires when an edit is finished, by Enter or loss of focus, and not at each
    // key. Otherwise a card could be hidden by the "without price" filter after its first typed
    // digit.
    setKeyboardTracking(false);
    setButtonSymbols(QAbstractSpinBox::NoButtons);
    // Only a click or the keyboard focuses the field, never the wheel.
    setFocusPolicy(Qt::StrongFocus);
    lineEdit()->installEventFilter(this);
}

// Lets a comma and a point both serve as the decimal separator: where the locale uses a comma,
// "1.5" becomes "1,5", and where it uses a point, "1,5" becomes "1.5".
QString ScrollSafeDoubleSpinBox::with_locale_separator(QString text) const
{
    const QString decimal = locale().decimalPoint();
    const QString other = decimal == QStringLiteral(",") ? QStringLiteral(".") : QStringLiteral(",");
    text.replace(other, decimal);
    return text;
}

// The text is taken by reference, so the swapped separator also appears in the field. One
// character replaces one, which keeps the cursor position valid.
QValidator::State ScrollSafeDoubleSpinBox::validate(QString& text, int& pos) const
{
    text = with_locale_separator(text);
    return QDoubleSpinBox::validate(text, pos);
}

// Converts the separator again because parsing can be handed text that has not passed through
// validate; both have to read the same text alike.
double ScrollSafeDoubleSpinBox::valueFromText(const QString& text) const
{
    return QDoubleSpinBox::valueFromText(with_locale_separator(text));
}

// The minimum is 0, the value that means "no price" and is shown as the special text instead of a
// number.
bool ScrollSafeDoubleSpinBox::at_minimum() const
{
    return value() <= minimum();
}

// Selects the whole content and remembers to do so again at the next printable key, so typing
// replaces the "no price" text even if the selection is lost in between.
void ScrollSafeDoubleSpinBox::arm_replacement()
{
    selectAll();
    m_replace_on_next_key = true;
}

void ScrollSafeDoubleSpinBox::wheelEvent(QWheelEvent* event)
{
    // Handed to the page around the field, so the page scrolls under the pointer; the
    // value is left alone.
    event->ignore();
    for (QWidget* outer = parentWidget(); outer != nullptr; outer = outer->parentWidget()) {
        if (auto* area = qobject_cast<QAbstractScrollArea*>(outer)) {
            // The larger movement picks the bar: a delta of (120, 0) goes to the horizontal one,
            // (0, 120) to the vertical one, and a tie also to the vertical one.
            QScrollBar* bar = std::abs(event->angleDelta().x()) > std::abs(event->angleDelta().y())
                ? area->horizontalScrollBar()
                : area->verticalScrollBar();
            QCoreApplication::sendEvent(bar, event);
            // The bar has already had the event through sendEvent; accepting it here keeps Qt from
            // passing it on to the parents and scrolling a second time. With no scroll area around
            // the field, the event stays ignored.
            event->accept();
            return;
        }
    }
}

void ScrollSafeDoubleSpinBox::focusInEvent(QFocusEvent* event)
{
    // The base class goes first because it may set a selection of its own on focus; arming
    // afterwards makes the full selection the one that stays.
    QDoubleSpinBox::focusInEvent(event);
    if (at_minimum()) {
        arm_replacement();
    }
}

// An unpriced field swallows the left click, since the base handler could put the caret inside the
// "no price" text and drop the selection. A field with a price gets the normal click behaviour.
void ScrollSafeDoubleSpinBox::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && at_minimum()) {
        setFocus(Qt::MouseFocusReason);
        // Needed besides focusInEvent, which does not run again when the field already has the
        // focus.
        arm_replacement();
        event->accept();
        return;
    }
    QDoubleSpinBox::mousePressEvent(event);
}

bool ScrollSafeDoubleSpinBox::eventFilter(QObject* watched, QEvent* event)
{
    // The text part of the field is its own child widget, which gets the clicks.
    if (watched == lineEdit() && event->type() == QEvent::MouseButtonPress) {
        const auto* press = static_cast<QMouseEvent*>(event);
        if (press->button() == Qt::LeftButton && at_minimum()) {
            setFocus(Qt::MouseFocusReason);
            arm_replacement();
            // Returning true stops the press before the line edit sees it, so it cannot clear the
            // selection just made.
            return true;
        }
    }
    return QDoubleSpinBox::eventFilter(watched, event);
}

// Only a printable character uses up the flag; Tab, the arrows and Backspace leave it set. After
// arming, typing "7" and then "5" gives 75: the first key replaces the content, the second finds
// the flag cleared and is added.
void ScrollSafeDoubleSpinBox::keyPressEvent(QKeyEvent* event)
{
    if (m_replace_on_next_key && !event->text().isEmpty() && event->text().at(0).isPrint()) {
        selectAll();
        m_replace_on_next_key = false;
    }
    QDoubleSpinBox::keyPressEvent(event);
}

// A currency passed in by the caller wins over the stored one. For "EUR" no rate is requested and
// m_rate_per_eur keeps its initial value. If the rate cannot be had, the reason is kept in
// m_failure and build is skipped, so the dialog has no cards or controls.
CaseSelectionDialog::CaseSelectionDialog(const CaseSelectionState& initial, QWidget* parent)
    : QDialog(parent)
    , m_currency(initial.display_currency ? normalize_display_currency(*initial.display_currency)
                                          : stored_display_currency())
    , m_theme(stored_theme())
{
    try {
        if (m_currency != "EUR") {
            m_rate_per_eur = display_currency_rate(m_currency);
        }
    } catch (const std::exception& error) {
        m_failure = describe_error(error);
        std::cerr << "The case selection dialog was not opened: " << *m_failure << std::endl;
        return;
    }
    build(initial);
}

CaseSelectionDialog::~CaseSelectionDialog() = default;

// A dialog whose constructor failed reports Rejected without being shown, so a caller that acts
// only on Accepted handles it like a cancelled one.
int CaseSelectionDialog::exec()
{
    if (m_failure) {
        return QDialog::Rejected;
    }
    return QDialog::exec();
}

// Negative, zero, infinite and NaN prices become 0, which the field shows as "no price". Otherwise
// the euro price is multiplied by the units per euro: 2.5 euros at a rate of 40 is shown as 100.
double CaseSelectionDialog::to_display(double eur) const
{
    if (!std::isfinite(eur) || eur <= 0.0) {
        return 0.0;
    }
    const double shown = (Decimal::from_double(eur) * m_rate_per_eur).to_double();
    return std::min(shown, MAX_PRICE);
}

// The order matters in places: the picture downloader has to exist before the cards ask for
// pictures, and the cards have to exist before their signals are connected and before the first
// filter and summary run.
void CaseSelectionDialog::build(const CaseSelectionState& initial)
{
    setObjectName(QStringLiteral("caseSelectionDialog"));
    setWindowTitle(QStringLiteral("Выбор кейсов и ручных Steam-цен"));
    const auto icon = app_icon_path();
    std::error_code missing;
    // The overload with an error code returns false for a missing or unreadable path instead of
    // throwing, so the dialog merely goes without an icon.
    if (std::filesystem::is_regular_file(icon, missing)) {
        setWindowIcon(QIcon(QString::fromStdString(icon.string())));
    }
    resize(1060, 760);
    setMinimumSize(820, 620);
    m_pictures = new PictureDownloader(this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 16, 18, 16);
    layout->setSpacing(10);

    auto* title = new QLabel(QStringLiteral("VINTREL  /  CASE CATALOG"), this);
    title->setObjectName(QStringLiteral("sectionTitle"));
    layout->addWidget(title);

    const QString symbol = QString::fromStdString(display_currency_symbol(m_currency));
    // The pack translates the text with its placeholders, which are filled in after.
    auto* notice = new QLabel(translated(QStringLiteral("Вводите видимую цену продажи в Steam до комиссии. При ручном "
                                                        "режиме выбранные кейсы не запрашивают цену Steam. Текущая "
                                                        "валюта: {currency} ({symbol})."))
                                  .replace(QStringLiteral("{currency}"), QString::fromStdString(m_currency))
                                  .replace(QStringLiteral("{symbol}"), symbol),
                              this);
    notice->setObjectName(QStringLiteral("notice"));
    notice->setWordWrap(true);
    layout->addWidget(notice);

    auto* tools = new QHBoxLayout();
    m_search = new QLineEdit(this);
    m_search->setObjectName(QStringLiteral("caseSearch"));
    m_search->setPlaceholderText(QStringLiteral("Поиск кейса..."));
    tools->addWidget(m_search, 1);
    auto* select_all = new QPushButton(QStringLiteral("Выбрать все"), this);
    select_all->setObjectName(QStringLiteral("selectAllCases"));
    auto* select_none = new QPushButton(QStringLiteral("Снять все"), this);
    select_none->setObjectName(QStringLiteral("selectNoCases"));
    m_only_selected = new QPushButton(QStringLiteral("Только выбранные"), this);
    m_only_selected->setObjectName(QStringLiteral("onlySelectedCases"));
    m_only_selected->setCheckable(true);
    m_without_price = new QPushButton(QStringLiteral("Без цены"), this);
    m_without_price->setObjectName(QStringLiteral("casesWithoutPrice"));
    m_without_price->setCheckable(true);
    auto* remove_unpriced = new QPushButton(QStringLiteral("Убрать без цен"), this);
    remove_unpriced->setObjectName(QStringLiteral("removeUnpricedCases"));
    remove_unpriced->setToolTip(QStringLiteral("Снять выбор со всех кейсов, для которых цена не указана"));
    for (auto* button : {select_all, select_none, m_only_selected, m_without_price, remove_unpriced}) {
        tools->addWidget(button);
    }
    layout->addLayout(tools);

    m_manual_mode
        = new QCheckBox(QStringLiteral("Использовать ручные Steam-цены для кейсов (без запросов Steam)"), this);
    m_manual_mode->setObjectName(QStringLiteral("useManualPrices"));
    m_manual_mode->setChecked(initial.use_manual_prices);
    layout->addWidget(m_manual_mode);
    m_auto_fill = new QCheckBox(QStringLiteral("После обновления Steam-цен автоматически заполнять ручные цены"), this);
    m_auto_fill->setObjectName(QStringLiteral("autoFillManualPrices"));
    m_auto_fill->setChecked(initial.auto_fill_manual_prices);
    m_auto_fill->setToolTip(QStringLiteral("Сохраняет успешно полученные цены кейсов из прямого Steam-сканирования и "
                                           "Steam-reference Skinstrack. Цены самих маркетов не записываются."));
    layout->addWidget(m_auto_fill);

    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName(QStringLiteral("caseTabs"));
    std::size_t total = 0;
    for (const auto& group : CASE_GROUPS) {
        total += group.cases.size();
    }
    // With room for all cases reserved, emplace_back below does not move cards that are already
    // built.
    m_cards.reserve(total);
    for (const auto& group : CASE_GROUPS) {
        auto* page = new QWidget();
        auto* page_layout = new QVBoxLayout(page);
        page_layout->setContentsMargins(8, 10, 8, 8);
        page_layout->setSpacing(9);
        auto* group_title
            = new QLabel(QString::fromUtf8(group.title.data(), static_cast<qsizetype>(group.title.size())));
        group_title->setObjectName(QStringLiteral("groupTitle"));
        page_layout->addWidget(group_title);
        // A group needs an entry under its exact title here and in CASE_GROUP_SHORT_LABELS,
        // because at() has no fallback for an unknown title.
        const auto description = CASE_GROUP_DESCRIPTIONS.at(group.title);
        auto* group_description
            = new QLabel(QString::fromUtf8(description.data(), static_cast<qsizetype>(description.size())));
        group_description->setObjectName(QStringLiteral("groupDescription"));
        group_description->setWordWrap(true);
        page_layout->addWidget(group_description);

        auto* scroll = new QScrollArea();
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        auto* content = new QWidget();
        content->setObjectName(QStringLiteral("caseGridContent"));
        auto* grid = new QGridLayout(content);
        grid->setSpacing(10);
        grid->setColumnStretch(0, 1);
        grid->setColumnStretch(1, 1);
        int index = 0;
        for (const auto name_view : group.cases) {
            const std::string name(name_view);
            // The filter uses this to count matches per tab. The case name is the key here and in
            // the price maps, so names have to be unique across groups; a repeated one would be
            // counted under the later group.
            m_group_of[name] = std::string(group.title);
            CaseCard& card = m_cards.emplace_back();
            // Two cards per row, filled from the left: the fifth case has index 4 and lands in row
            // 2, column 0.
            grid->addWidget(build_card(name, initial, card), index / 2, index % 2);
            ++index;
        }
        // The first row after the cards takes the spare height, so a short list stays at the top.
        // Five cases fill rows 0 to 2 and (5 + 1) / 2 gives row 3; four fill rows 0 and 1 and give
        // row 2.
        grid->setRowStretch((index + 1) / 2, 1);
        scroll->setWidget(content);
        page_layout->addWidget(scroll, 1);

        const auto short_label = CASE_GROUP_SHORT_LABELS.at(group.title);
        // Tabs are added in the order of CASE_GROUPS, and apply_filter relies on tab number and
        // group index being the same.
        const int tab
            = m_tabs->addTab(page,
                             QStringLiteral("%1 (%2)").arg(
                                 QString::fromUtf8(short_label.data(), static_cast<qsizetype>(short_label.size())),
                                 QString::number(group.cases.size())));
        m_tabs->setTabToolTip(tab, QString::fromUtf8(group.title.data(), static_cast<qsizetype>(group.title.size())));
    }
    layout->addWidget(m_tabs, 1);

    m_summary = new QLabel(this);
    m_summary->setObjectName(QStringLiteral("summary"));
    m_summary->setWordWrap(true);
    layout->addWidget(m_summary);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Save)->setText(QStringLiteral("Сохранить"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Отмена"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    connect(m_search, &QLineEdit::textChanged, this, &CaseSelectionDialog::apply_filter);
    connect(m_only_selected, &QPushButton::toggled, this, &CaseSelectionDialog::apply_filter);
    connect(m_without_price, &QPushButton::toggled, this, &CaseSelectionDialog::apply_filter);
    connect(m_manual_mode, &QCheckBox::toggled, this, &CaseSelectionDialog::refresh_summary);
    connect(select_all, &QPushButton::clicked, this, [this] { set_all_checked(true); });
    connect(select_none, &QPushButton::clicked, this, [this] { set_all_checked(false); });
    connect(remove_unpriced, &QPushButton::clicked, this, &CaseSelectionDialog::uncheck_unpriced);
    for (const auto& card : m_cards) {
        // Both signals need both updates: with "only selected" on, unticking a case has to hide
        // its card, and with "without price" on, entering a price has to do the same.
        const auto changed = [this] {
            refresh_summary();
            apply_filter();
        };
        connect(card.checkbox, &QCheckBox::toggled, this, changed);
        connect(card.price_input, &QDoubleSpinBox::valueChanged, this, changed);
    }

    localize_widget_tree(this);
    apply_style();
    refresh_summary();
    // The captions of the tabs as localize_widget_tree translated them are rebuilt by
    // the filter from the short labels, so both paths give the same text.
    apply_filter();
}

// Fills the entry already placed in m_cards and returns its frame, which the grid layout takes
// over as parent. The initial tick and price are set here, before any signal is connected.
QWidget* CaseSelectionDialog::build_card(const std::string& name, const CaseSelectionState& initial, CaseCard& card)
{
    const QString text = QString::fromStdString(name);
    card.name = name;
    card.widget = new QFrame();
    card.widget->setObjectName(QStringLiteral("caseCard"));
    auto* layout = new QVBoxLayout(card.widget);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(7);

    card.image = new QLabel(card.widget);
    card.image->setObjectName(QStringLiteral("caseImage"));
    card.image->setAlignment(Qt::AlignCenter);
    card.image->setFixedHeight(CASE_PICTURE_HEIGHT);
    load_case_picture(name, card.image);
    layout->addWidget(card.image);

    // "&" would mark a keyboard shortcut in a check box label ("Dreams & Nightmares Case").
    card.checkbox = new QCheckBox(QString(text).replace(QLatin1Char('&'), QStringLiteral("&&")), card.widget);
    card.checkbox->setToolTip(text);
    card.checkbox->setChecked(initial.selected_cases.contains(name));
    layout->addWidget(card.checkbox);

    auto* caption = new QLabel(QStringLiteral("Цена продажи в Steam до комиссии"), card.widget);
    caption->setObjectName(QStringLiteral("priceCaption"));
    caption->setWordWrap(true);
    layout->addWidget(caption);

    card.price_input = new ScrollSafeDoubleSpinBox(card.widget);
    card.price_input->setObjectName(QStringLiteral("casePrice"));
    const QString suffix = QString::fromStdString(display_currency_suffix(m_currency));
    card.price_input->setSuffix(suffix);
    // Qt shows this text in place of the number at the minimum and does not add the suffix to it,
    // so the suffix is appended by hand.
    card.price_input->setSpecialValueText(QStringLiteral("Цена не указана") + suffix);
    double price = 0.0;
    if (const auto found = initial.manual_prices.find(name); found != initial.manual_prices.end()) {
        m_initial_prices[name] = found->second;
        price = to_display(found->second);
    }
    card.price_input->setValue(price);
    // Read back from the field, not taken from price, because the field rounds to 2 decimals:
    // 1.2345 is held as 1.23. manual_prices compares against this rounded value to tell whether
    // the user changed the price.
    m_opened_values[name] = card.price_input->value();
    layout->addWidget(card.price_input);
    return card.widget;
}

// Tries the local image file, then the cached bytes for the link, then a download. A source that
// exists but does not decode as a picture falls through to the next one.
void CaseSelectionDialog::load_case_picture(const std::string& name, QLabel* label)
{
    const auto show = [label](const QPixmap& picture) {
        // Fits the picture into 104 by 96 without distorting it; one of 208 by 96 becomes 104 by
        // 48.
        label->setPixmap(picture.scaled(CASE_PICTURE_SIZE, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    };
    const auto file = case_image_path(name);
    std::error_code missing;
    if (std::filesystem::is_regular_file(file, missing)) {
        QPixmap picture(QString::fromStdString(file.string()));
        if (!picture.isNull()) {
            show(picture);
            return;
        }
    }
    // Set before the slower sources are tried. A picture found later replaces the text, and it
    // stays when there is no link or when the download fails or does not decode.
    label->setText(QStringLiteral("Нет изображения"));
    const std::string link(case_image_link(name));
    if (link.empty()) {
        return;
    }
    if (const auto bytes = PictureDownloader::cached(link)) {
        QPixmap picture;
        if (picture.loadFromData(*bytes)) {
            show(picture);
            return;
        }
    }
    // The body is saved only after it has decoded, so a reply that is not a picture does not end
    // up in the cache.
    m_pictures->get(link, label, [label, link, show](std::optional<QByteArray> body) {
        QPixmap picture;
        if (body && picture.loadFromData(*body)) {
            show(picture);
            save_image_cache(image_cache_path(link), *body);
        }
    });
}

// Applies to all cards, including those hidden by the filter or on another tab.
void CaseSelectionDialog::set_all_checked(bool checked)
{
    for (const auto& card : m_cards) {
        // Without blocking, each changed box would run the filter and the summary over all cards.
        // They run once after the loop instead, which is also why those two calls must not be
        // dropped.
        const QSignalBlocker quiet(card.checkbox);
        card.checkbox->setChecked(checked);
    }
    apply_filter();
    refresh_summary();
}

// Looks at the price alone, so hidden cards are unticked too; prices and the ticks of priced cases
// stay as they are.
void CaseSelectionDialog::uncheck_unpriced()
{
    for (const auto& card : m_cards) {
        if (card.price_input->value() <= 0.0) {
            const QSignalBlocker quiet(card.checkbox);
            card.checkbox->setChecked(false);
        }
    }
    apply_filter();
    refresh_summary();
}

// A card is shown when it meets all the active conditions together: the name contains the query,
// it is ticked, it has no price. Hiding a card changes neither its tick nor its price.
void CaseSelectionDialog::apply_filter()
{
    if (m_tabs == nullptr) {
        return;
    }
    const QString query = casefolded(m_search->text());
    const bool only_selected = m_only_selected->isChecked();
    const bool without_price = m_without_price->isChecked();
    const bool filtering = !query.isEmpty() || only_selected || without_price;
    std::map<std::string, int> shown;
    for (const auto& card : m_cards) {
        const bool visible = (query.isEmpty() || QString::fromStdString(card.name).toCaseFolded().contains(query))
            && (!only_selected || card.checkbox->isChecked()) && (!without_price || card.price_input->value() <= 0.0);
        card.widget->setHidden(!visible);
        // Counts the computed flag because isVisible() is also false for cards on a tab that is
        // not in front.
        if (visible) {
            ++shown[m_group_of[card.name]];
        }
    }
    int first_showing = -1;
    for (int tab = 0; tab < static_cast<int>(CASE_GROUPS.size()); ++tab) {
        const auto& group = CASE_GROUPS[static_cast<std::size_t>(tab)];
        const auto short_label = CASE_GROUP_SHORT_LABELS.at(group.title);
        const QString label
            = translated(QString::fromUtf8(short_label.data(), static_cast<qsizetype>(short_label.size())));
        const int count = shown[std::string(group.title)];
        const QString size = QString::number(group.cases.size());
        // For a group of 12 cases with 3 matches the caption ends in "(3/12)"; without a filter it
        // ends in "(12)".
        m_tabs->setTabText(tab,
                           filtering ? QStringLiteral("%1 (%2/%3)").arg(label, QString::number(count), size)
                                     : QStringLiteral("%1 (%2)").arg(label, size));
        // Tabs without a match can be opened again as soon as no filter is active.
        m_tabs->setTabEnabled(tab, count > 0 || !filtering);
        if (count > 0 && first_showing < 0) {
            first_showing = tab;
        }
    }
    // Moves to the first tab with a match only if the current one has none, so typing does not
    // pull the user away from a tab that still shows results. With no match anywhere,
    // first_showing is still -1 and no tab is chosen here.
    if (filtering && first_showing >= 0
        && shown[std::string(CASE_GROUPS[static_cast<std::size_t>(m_tabs->currentIndex())].title)] == 0) {
        m_tabs->setCurrentIndex(first_showing);
    }
}

QString CaseSelectionDialog::summary_text() const
{
    return m_summary != nullptr ? m_summary->text() : QString();
}

// Prices are counted for ticked cases only, so the last count is a plain difference: 5 ticked with
// 3 priced leaves 2 without a price. Cards hidden by the filter count as well.
void CaseSelectionDialog::refresh_summary()
{
    if (m_summary == nullptr) {
        return;
    }
    int selected = 0;
    int priced = 0;
    for (const auto& card : m_cards) {
        if (card.checkbox->isChecked()) {
            ++selected;
            if (card.price_input->value() > 0.0) {
                ++priced;
            }
        }
    }
    const QString separator = QStringLiteral("  •  ");
    const QString mode
        = translated(m_manual_mode->isChecked() ? QStringLiteral("ручные цены") : QStringLiteral("Steam/reference"));
    // The arguments of one arg() call are filled in together, so a "%" sequence inside a
    // translated word is not taken for a placeholder.
    m_summary->setText(
        QStringLiteral("%1: %2 %3 %4")
            .arg(translated(QStringLiteral("Выбрано")), QString::number(selected), translated(QStringLiteral("из")),
                 QString::number(m_cards.size()))
        + separator + QStringLiteral("%1: %2").arg(translated(QStringLiteral("с ценой")), QString::number(priced))
        + separator
        + QStringLiteral("%1: %2").arg(translated(QStringLiteral("без цены")), QString::number(selected - priced))
        + separator + QStringLiteral("%1: %2").arg(translated(QStringLiteral("режим")), mode));
}

void CaseSelectionDialog::apply_style()
{
    apply_theme_palette(this, m_theme);
    // The scroll bar rules are joined on before the theme mapping, so their colours are mapped
    // along with the rest.
    setStyleSheet(themed_stylesheet(QString::fromUtf8(CASE_STYLE_SHEET) + scroll_bar_rules(), m_theme));
    install_button_animations(m_theme);
}

// Names come in catalogue order, whatever the order of ticking, and include ticked cases that the
// filter hides.
std::vector<std::string> CaseSelectionDialog::selected_cases() const
{
    std::vector<std::string> names;
    for (const auto& card : m_cards) {
        if (card.checkbox->isChecked()) {
            names.push_back(card.name);
        }
    }
    return names;
}

// Prices in euros by case name, for unticked cases too. A case at 0 is left out, so a missing name
// means "no price".
std::map<std::string, double> CaseSelectionDialog::manual_prices() const
{
    std::map<std::string, double> prices;
    for (const auto& card : m_cards) {
        const double value = card.price_input->value();
        if (value <= 0.0) {
            continue;
        }
        const auto initial = m_initial_prices.find(card.name);
        // An untouched field returns the stored euro price, not one worked back from the rounded
        // display value: 1.2345 shown as 1.23 is saved as 1.2345 again. Exact comparison works
        // because both numbers were read from the same field.
        if (initial != m_initial_prices.end() && initial->second > 0.0 && value == m_opened_values.at(card.name)) {
            prices[card.name] = initial->second;
            continue;
        }
        // Dividing by the units per euro undoes to_display: 100 at a rate of 40 gives 2.5 euros.
        // Endless fractions are cut to 8 places, so 10 at a rate of 3 gives 3.33333333.
        prices[card.name] = (Decimal::from_double(value) / m_rate_per_eur).round_places(8).to_double();
    }
    return prices;
}

bool CaseSelectionDialog::use_manual_prices() const
{
    // The null test covers a dialog that was never built; it answers false, as does
    // auto_fill_manual_prices.
    return m_manual_mode != nullptr && m_manual_mode->isChecked();
}

bool CaseSelectionDialog::auto_fill_manual_prices() const
{
    return m_auto_fill != nullptr && m_auto_fill->isChecked();
}

} // namespace vintrel
