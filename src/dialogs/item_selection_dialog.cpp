/*
 * Runs a picker for exact market names. A category, a search text and a tick box filter the
 * catalog into a tree; a tree row fills a grid of cards, and a card fills the options column, from
 * which variants enter or leave the selection. The set of selected names is the single result: the
 * list, the summary and the card marks are redrawn from it by one refresh after a change.
 * Rebuilding the tree empties the grid, and refilling the grid drops the current item. Groups and
 * current item are pointers into the catalog, which must outlive the dialog unchanged.
 */
#include "dialogs/item_selection_dialog.h"

#include <algorithm>
#include <filesystem>

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QStyle>
#include <QStyleOption>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "dialogs/item_pictures.h"
#include "presentation/button_animations.h"
#include "presentation/interface_theme.h"
#include "presentation/widget_translation.h"
#include "shell/branding.h"
#include "shell/text.h"
#include "storage/interface_options.h"
#include "storage/item_catalog.h"
#include "storage/settings_store.h"

namespace vintrel {

namespace {

// Each keystroke restarts the timer, so the tree is rebuilt once typing has paused this long, not
// once per letter.
constexpr int SEARCH_DELAY_MS = 220;
// Joins section and weapon to one group key. on_tree_selection takes the weapon from behind the
// first separator, so a section name must not contain one.
const QChar UNIT_SEPARATOR(0x1f);
// Weapon keys always start with a section name, so a key that starts with the
// separator cannot be one of them.
const QString SEARCH_KEY = QString(UNIT_SEPARATOR) + QStringLiteral("search");

// Written in the default theme's colours; the theme unit maps them.
const char* const ITEM_STYLE_SHEET = R"(
QDialog#itemSelectionDialog {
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
QLabel#columnTitle {
    color: #f4f6f8;
    font-size: 14px;
    font-weight: 700;
    padding: 2px 0;
}
QLabel#mutedText {
    color: #8793a1;
    font-size: 12px;
}
QLabel#selectedItem {
    color: #ffffff;
    font-size: 15px;
    font-weight: 700;
    border-left: 3px solid #e4373f;
    padding: 2px 0 2px 10px;
}
QLabel#itemImage {
    color: #7f8b99;
    background: #070a0e;
    border-radius: 8px;
}
QLabel#summary {
    color: #eef1f5;
    background: #0b1511;
    border: 1px solid #2e6c4a;
    border-left: 3px solid #5fd08c;
    border-radius: 6px;
    padding: 8px 12px;
}
QLineEdit, QComboBox, QTreeWidget, QListWidget {
    background: #090c10;
    border: 1px solid #3a414b;
    border-radius: 6px;
    padding: 4px 6px;
}
QTreeWidget::item {
    min-height: 31px;
}
QTreeWidget::item:hover {
    background: #171d25;
}
QTreeWidget::item:selected {
    background: #4a1720;
}
QScrollArea#optionsScroll, QWidget#optionsPane {
    background: #090b0f;
    border: none;
}
QListWidget#itemCards {
    background: #07090d;
}
QListWidget#itemCards::item {
    background: #10151b;
    border: 1px solid #303943;
    border-radius: 9px;
    padding: 4px;
}
QListWidget#itemCards::item:hover {
    background: #171e26;
}
QListWidget#itemCards::item:selected {
    background: #48151d;
    border: 2px solid #e4373f;
}
QGroupBox {
    border: 1px solid #2d333c;
    border-radius: 8px;
    margin-top: 12px;
    font-weight: 700;
}
QGroupBox::title {
    subcontrol-origin: margin;
    left: 12px;
    padding: 0 4px;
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
QCheckBox:disabled {
    color: #58616d;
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
QPushButton:disabled {
    color: #58616d;
}
QDialogButtonBox QPushButton {
    min-width: 120px;
}
)";

// The picture grid, the tree's hover and the selected item's caption are drawn in
// colours that the theme map keeps dark (they suit pictures and the dark themes); on the
// white theme they would leave dark text on dark cards and a white caption on white.
// Appended after mapping, so these colours are used as written.
const char* const ITEM_WHITE_RULES = R"(
QLabel#selectedItem { color: #15191e; }
QLabel#mutedText { color: #5d6875; }
QLabel#itemImage { color: #5d6875; background: #e4e9ef; }
QTreeWidget::item:hover { background: #edf1f5; }
QListWidget#itemCards { background: #eef2f6; }
QListWidget#itemCards::item { color: #20252b; background: #ffffff; border: 1px solid #c8d1db; }
QListWidget#itemCards::item:hover { background: #f5f7fa; }
QListWidget#itemCards::item:selected { color: #15191e; background: #fff0f1; border: 2px solid #c92f36; }
)";

QString qstring(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// For texts set while the dialog is in use. The constructor translates the widget tree once, which
// does not reach a text that is set afterwards.
QString tr_text(const char* russian)
{
    return translated(QString::fromUtf8(russian));
}

// "AK-47 | Redline" -> "AK-47" and "Redline" on two lines.
QString card_text(const QString& name)
{
    // Splits at the first separator; a later one stays in the second line. A name without any
    // keeps its single line.
    const auto bar = name.indexOf(QStringLiteral(" | "));
    if (bar < 0) {
        return name;
    }
    return name.left(bar) + QLatin1Char('\n') + name.mid(bar + 3);
}

// Categories shown without the wear and variant groups. Hiding is visual only:
// update_options_panel still sets the boxes behind it, and add_variants reads the ticked ordinary
// box although the user cannot see it.
bool hides_variant_groups(std::string_view category)
{
    return category == ITEM_CATEGORY_AGENTS || category == ITEM_CATEGORY_CAPSULES
        || category == ITEM_CATEGORY_SOUVENIR_PACKAGES;
}

// The large preview: the picture is made at one size, and shown scaled down (never
// up) when the options column is narrower, instead of widening the column past its
// scroll area, which would cut the picture and the groups below it at the edge.
class PreviewLabel : public QLabel
{
public:
    using QLabel::QLabel;

    QSize minimumSizeHint() const override
    {
        // A label asks for the full width of its pixmap. Capped, a 440 wide picture asks for 160,
        // and a narrower hint is left alone; the height is not limited here.
        QSize size = QLabel::minimumSizeHint();
        size.setWidth(std::min(size.width(), MINIMUM_WIDTH));
        return size;
    }

    QSize sizeHint() const override
    {
        // The preferred width is capped as well. The column's layout still stretches the label to
        // the width that is there, so a wide column shows the picture in full size.
        QSize size = QLabel::sizeHint();
        size.setWidth(std::min(size.width(), MINIMUM_WIDTH));
        return size;
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        const QPixmap picture = pixmap();
        const QRect room = contentsRect();
        if (picture.isNull() || (picture.width() <= room.width() && picture.height() <= room.height())) {
            QLabel::paintEvent(event);
            return;
        }
        QPainter painter(this);
        QStyleOption option;
        // The label's own painting is skipped on this path, so the style sheet's background has to
        // be drawn here before the picture.
        option.initFrom(this);
        style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
        // A 440 x 286 picture in a room of 300 x 320 becomes 300 x 195 and sits 62 pixels below
        // the top of that room.
        const QSize fitted = picture.size().scaled(room.size(), Qt::KeepAspectRatio);
        const QRect target(room.x() + (room.width() - fitted.width()) / 2,
                           room.y() + (room.height() - fitted.height()) / 2, fitted.width(), fitted.height());
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawPixmap(target, picture);
    }

private:
    static constexpr int MINIMUM_WIDTH = 160;
};

// Keeps a vertically scrolling area at least as wide as its content needs.
class ColumnWidthKeeper : public QObject
{
public:
    // The area must already have its content widget, which is watched here. As a child of the area
    // the keeper is deleted together with it.
    explicit ColumnWidthKeeper(QScrollArea* area)
        : QObject(area)
        , m_area(area)
    {
        area->widget()->installEventFilter(this);
        update();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Qt sends the content a LayoutRequest when something inside it was added, removed or
        // changed its size needs, for instance when the wear boxes are rebuilt.
        if (event->type() == QEvent::LayoutRequest && watched == m_area->widget()) {
            update();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void update()
    {
        QWidget* content = m_area->widget();
        // The style has to be applied before measuring, since its fonts and paddings enter the
        // size hint.
        content->ensurePolished();
        // Room for the vertical scroll bar is included even while it is hidden, so content is not
        // cut when the bar appears.
        m_area->setMinimumWidth(content->minimumSizeHint().width() + m_area->verticalScrollBar()->sizeHint().width());
    }

    QScrollArea* m_area;
};

} // namespace

ItemSelectionDialog::ItemSelectionDialog(const std::vector<std::string>& selected_items,
                                         const std::string& initial_category, QWidget* parent)
    : ItemSelectionDialog(item_catalog(), selected_items, initial_category, parent)
{ }

ItemSelectionDialog::ItemSelectionDialog(const ItemCatalog& catalog, const std::vector<std::string>& selected_items,
                                         const std::string& initial_category, QWidget* parent)
    : QDialog(parent)
    , m_catalog(catalog)
    , m_theme(stored_theme())
{
    // Names are trimmed and blank ones dropped, but none is checked against the catalog: an
    // unknown name appears in the list, is returned by selected_items(), and can be removed
    // through the list.
    for (const auto& name : selected_items) {
        const auto trimmed = trim_white_space(name);
        if (!trimmed.empty()) {
            m_selected.emplace(trimmed);
        }
    }
    setObjectName(QStringLiteral("itemSelectionDialog"));
    setWindowTitle(QStringLiteral("Выбор предметов"));
    setWindowFlag(Qt::WindowMaximizeButtonHint, true);
    setWindowFlag(Qt::WindowMinimizeButtonHint, true);
    setSizeGripEnabled(true);
    const auto icon = app_icon_path();
    std::error_code missing;
    if (std::filesystem::is_regular_file(icon, missing)) {
        setWindowIcon(QIcon(QString::fromStdString(icon.string())));
    }
    resize(1400, 850);
    setMinimumSize(1080, 700);

    // Has to exist before build_widgets, which connects the search field to it, and before
    // rebuild_tree, which stops it.
    m_search_timer = new QTimer(this);
    m_search_timer->setSingleShot(true);
    m_search_timer->setInterval(SEARCH_DELAY_MS);
    connect(m_search_timer, &QTimer::timeout, this, &ItemSelectionDialog::rebuild_tree);

    build_widgets(initial_category);
    // Needs the widgets and the picture loader from build_widgets, because rebuilding also empties
    // the grid and resets the options column.
    rebuild_tree();
    refresh_selected_list();
    localize_widget_tree(this);
    apply_style();
    keep_options_column_wide_enough();
}

void ItemSelectionDialog::keep_options_column_wide_enough()
{
    // The options column scrolls down but never sideways, so the splitter may not make it
    // narrower than its content (measured translated and styled, and again whenever an
    // item fills the wear boxes), or boxes and buttons would be cut at its edge in a
    // narrow dialog.
    auto* scroll = findChild<QScrollArea*>(QStringLiteral("optionsScroll"));
    if (scroll != nullptr && scroll->widget() != nullptr) {
        new ColumnWidthKeeper(scroll);
    }
}

ItemSelectionDialog::~ItemSelectionDialog() = default;

void ItemSelectionDialog::build_widgets(const std::string& initial_category)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 16, 18, 16);
    layout->setSpacing(10);

    auto* title = new QLabel(QStringLiteral("VINTREL  /  ITEM CATALOG"), this);
    title->setObjectName(QStringLiteral("sectionTitle"));
    layout->addWidget(title);
    auto* notice
        = new QLabel(QStringLiteral("Названия и фильтры хранятся локально. Изображения загружаются только для "
                                    "просмотра и сохраняются в кэше. Выберите категорию, оружие и точный "
                                    "предмет — при сканировании Vintrel проверит только добавленные варианты."),
                     this);
    notice->setObjectName(QStringLiteral("notice"));
    notice->setWordWrap(true);
    layout->addWidget(notice);

    auto* tools = new QHBoxLayout();
    m_category = new QComboBox(this);
    m_category->setObjectName(QStringLiteral("itemCategory"));
    // An initial category that is not in the list opens the dialog on the first one.
    int initial_index = 0;
    for (std::size_t i = 0; i < EXACT_ITEM_CATEGORIES.size(); ++i) {
        const QString category = qstring(EXACT_ITEM_CATEGORIES[i]);
        // The catalog's own category string is kept as item data, so rebuild_tree can compare it
        // whatever text the box shows after translation.
        m_category->addItem(category, category);
        if (EXACT_ITEM_CATEGORIES[i] == initial_category) {
            initial_index = static_cast<int>(i);
        }
    }
    m_category->setCurrentIndex(initial_index);
    tools->addWidget(m_category);
    m_only_selected = new QCheckBox(QStringLiteral("Только выбранные"), this);
    m_only_selected->setObjectName(QStringLiteral("onlySelectedItems"));
    m_only_selected->setToolTip(
        QStringLiteral("Показать только предметы, у которых уже добавлен хотя бы один вариант."));
    tools->addWidget(m_only_selected);
    m_search = new QLineEdit(this);
    m_search->setObjectName(QStringLiteral("itemSearch"));
    m_search->setPlaceholderText(QStringLiteral("Поиск предмета: AK-47, Redline, Karambit, агент, капсула..."));
    tools->addWidget(m_search, 1);
    layout->addLayout(tools);

    auto* splitter = new QSplitter(Qt::Horizontal, this);
    splitter->setChildrenCollapsible(false);

    auto* left = new QWidget(splitter);
    auto* left_layout = new QVBoxLayout(left);
    left_layout->setContentsMargins(0, 0, 0, 0);
    auto* tree_title = new QLabel(QStringLiteral("1. Категория  →  2. Оружие"), left);
    tree_title->setObjectName(QStringLiteral("columnTitle"));
    left_layout->addWidget(tree_title);
    m_tree = new QTreeWidget(left);
    m_tree->setObjectName(QStringLiteral("catalogTree"));
    m_tree->setHeaderHidden(true);
    m_tree->setIndentation(18);
    left_layout->addWidget(m_tree, 1);

    auto* middle = new QWidget(splitter);
    auto* middle_layout = new QVBoxLayout(middle);
    middle_layout->setContentsMargins(8, 0, 8, 0);
    m_cards_heading = new QLabel(QStringLiteral("3. Выберите оружие слева"), middle);
    m_cards_heading->setObjectName(QStringLiteral("columnTitle"));
    middle_layout->addWidget(m_cards_heading);
    m_cards = new QListWidget(middle);
    m_cards->setObjectName(QStringLiteral("itemCards"));
    m_cards->setViewMode(QListView::IconMode);
    m_cards->setResizeMode(QListView::Adjust);
    m_cards->setMovement(QListView::Static);
    m_cards->setDragEnabled(false);
    m_cards->setWrapping(true);
    m_cards->setWordWrap(true);
    m_cards->setSpacing(8);
    m_cards->setIconSize(CARD_PICTURE_SIZE);
    // The cell is 8 pixels larger each way than the 212 x 166 size hint that fill_cards gives a
    // card, which leaves a gap between neighbours.
    m_cards->setGridSize(QSize(220, 174));
    m_cards->setUniformItemSizes(true);
    m_cards->setSelectionMode(QAbstractItemView::SingleSelection);
    middle_layout->addWidget(m_cards, 1);

    // The options column scrolls when the window is too low for all of it, instead of
    // squeezing its parts over each other.
    auto* right_scroll = new QScrollArea(splitter);
    right_scroll->setObjectName(QStringLiteral("optionsScroll"));
    right_scroll->setFrameShape(QFrame::NoFrame);
    right_scroll->setWidgetResizable(true);
    right_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Created without a parent; setWidget makes the scroll area its owner.
    auto* right = new QWidget();
    right->setObjectName(QStringLiteral("optionsPane"));
    right_scroll->setWidget(right);
    auto* right_layout = new QVBoxLayout(right);
    right_layout->setContentsMargins(8, 0, 0, 0);
    m_selected_item = new QLabel(QStringLiteral("Выберите карточку предмета"), right);
    m_selected_item->setObjectName(QStringLiteral("selectedItem"));
    m_selected_item->setWordWrap(true);
    right_layout->addWidget(m_selected_item);
    m_preview = new PreviewLabel(QStringLiteral("Крупное изображение предмета"), right);
    m_preview->setObjectName(QStringLiteral("itemImage"));
    m_preview->setAlignment(Qt::AlignCenter);
    m_preview->setMinimumHeight(250);
    m_preview->setMaximumHeight(320);
    right_layout->addWidget(m_preview);

    m_wear_group = new QGroupBox(QStringLiteral("4. Износ"), right);
    m_wear_group->setObjectName(QStringLiteral("wearGroup"));
    m_wear_group->setMinimumHeight(150);
    m_wear_grid = new QGridLayout(m_wear_group);
    m_wear_grid->setContentsMargins(16, 22, 16, 16);
    m_wear_grid->setHorizontalSpacing(18);
    m_wear_grid->setVerticalSpacing(10);
    right_layout->addWidget(m_wear_group);

    m_variant_group = new QGroupBox(QStringLiteral("5. Вариант"), right);
    m_variant_group->setObjectName(QStringLiteral("variantGroup"));
    auto* variant_layout = new QVBoxLayout(m_variant_group);
    m_ordinary = new QCheckBox(QStringLiteral("Обычный"), m_variant_group);
    m_ordinary->setObjectName(QStringLiteral("ordinaryVariant"));
    m_ordinary->setToolTip(QStringLiteral("Искать обычную версию выбранного скина."));
    variant_layout->addWidget(m_ordinary);
    m_stattrak = new QCheckBox(QStringLiteral("StatTrak™"), m_variant_group);
    m_stattrak->setObjectName(QStringLiteral("stattrakVariant"));
    m_stattrak->setToolTip(
        QStringLiteral("Искать StatTrak™-версию выбранного скина. Можно включить вместе с обычной."));
    variant_layout->addWidget(m_stattrak);
    auto* variant_note
        = new QLabel(QStringLiteral("Можно выбрать обычную версию, StatTrak™ или обе одновременно."), m_variant_group);
    variant_note->setObjectName(QStringLiteral("mutedText"));
    variant_note->setWordWrap(true);
    variant_layout->addWidget(variant_note);
    right_layout->addWidget(m_variant_group);

    auto* add_row = new QHBoxLayout();
    m_all_wears = new QPushButton(QStringLiteral("Все износы"), right);
    m_all_wears->setObjectName(QStringLiteral("allWears"));
    add_row->addWidget(m_all_wears);
    m_add = new QPushButton(QStringLiteral("+ Добавить в поиск"), right);
    m_add->setObjectName(QStringLiteral("addVariants"));
    add_row->addWidget(m_add, 1);
    right_layout->addLayout(add_row);
    m_remove = new QPushButton(QStringLiteral("Убрать предмет из поиска"), right);
    m_remove->setObjectName(QStringLiteral("removeItem"));
    m_remove->setToolTip(QStringLiteral("Удалить из поиска все выбранные износы и варианты этого предмета."));
    m_remove->setEnabled(false);
    right_layout->addWidget(m_remove);
    auto* list_title = new QLabel(QStringLiteral("Выбранные точные варианты"), right);
    list_title->setObjectName(QStringLiteral("columnTitle"));
    right_layout->addWidget(list_title);
    m_selected_list = new QListWidget(right);
    m_selected_list->setObjectName(QStringLiteral("selectedVariants"));
    m_selected_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    right_layout->addWidget(m_selected_list, 1);
    auto* list_row = new QHBoxLayout();
    auto* remove_listed = new QPushButton(QStringLiteral("Удалить выбранные"), right);
    remove_listed->setObjectName(QStringLiteral("removeListedVariants"));
    list_row->addWidget(remove_listed);
    auto* clear = new QPushButton(QStringLiteral("Очистить список"), right);
    clear->setObjectName(QStringLiteral("clearVariants"));
    list_row->addWidget(clear);
    right_layout->addLayout(list_row);

    // Extra width goes to the grid and the options column in the ratio 2 to 1, while the tree
    // keeps its width. The starting sizes add up to the dialog's 1400 pixels.
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 2);
    splitter->setStretchFactor(2, 1);
    splitter->setSizes({270, 690, 440});
    layout->addWidget(splitter, 1);

    m_summary = new QLabel(this);
    m_summary->setObjectName(QStringLiteral("summary"));
    m_summary->setWordWrap(true);
    layout->addWidget(m_summary);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Save)->setText(QStringLiteral("Сохранить"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Отмена"));
    // Both buttons just close the dialog. Cancel does not undo edits to the selection, so a caller
    // has to look at the dialog's result before it uses selected_items().
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    m_pictures = new ItemPictures(
        m_catalog, m_cards, m_preview, m_theme, [this](QListWidgetItem* card) { restyle_card(card); }, this);

    // Connected after the initial category was set and the widgets were made, so no handler runs
    // on a half-built dialog.
    connect(m_category, &QComboBox::currentIndexChanged, this, &ItemSelectionDialog::rebuild_tree);
    connect(m_only_selected, &QCheckBox::toggled, this, &ItemSelectionDialog::rebuild_tree);
    // start() on a running timer restarts its interval. The overload is named because textChanged
    // carries a string and QTimer also has a start that takes a time.
    connect(m_search, &QLineEdit::textChanged, m_search_timer, qOverload<>(&QTimer::start));
    connect(m_tree, &QTreeWidget::itemSelectionChanged, this, &ItemSelectionDialog::on_tree_selection);
    connect(m_tree, &QTreeWidget::itemClicked, this, &ItemSelectionDialog::on_section_click);
    connect(m_cards, &QListWidget::itemSelectionChanged, this, &ItemSelectionDialog::on_card_selection);
    connect(m_cards, &QListWidget::itemDoubleClicked, this, &ItemSelectionDialog::focus_options);
    connect(m_cards->verticalScrollBar(), &QScrollBar::valueChanged, m_pictures,
            &ItemPictures::schedule_visible_thumbnails);
    connect(m_all_wears, &QPushButton::clicked, this, &ItemSelectionDialog::check_all_wears);
    connect(m_add, &QPushButton::clicked, this, &ItemSelectionDialog::add_variants);
    connect(m_remove, &QPushButton::clicked, this, &ItemSelectionDialog::remove_current_item);
    connect(remove_listed, &QPushButton::clicked, this, &ItemSelectionDialog::remove_listed_variants);
    connect(clear, &QPushButton::clicked, this, &ItemSelectionDialog::clear_selected);
}

const QString& ItemSelectionDialog::search_text_of(std::size_t index)
{
    // The texts for the whole catalog are built on the first search and kept. They are parallel to
    // items(), so one index serves both, and the returned reference stays valid as the vector is
    // not changed again.
    if (m_search_texts.empty()) {
        const auto& items = m_catalog.items();
        m_search_texts.reserve(items.size());
        for (const auto& item : items) {
            // The section in Russian and as the tree shows it, so either finds it.
            const QString section = QString::fromStdString(catalog_section(item));
            const QString shown = translated(section);
            // Folded like the query in rebuild_tree, so matching ignores case. A section whose
            // translation is the same text goes in once.
            m_search_texts.push_back(
                (section + (shown == section ? QString() : QLatin1Char(' ') + shown)
                 + QString::fromStdString(" " + item.weapon + " " + item.name + " " + item.pattern))
                    .toCaseFolded());
        }
    }
    return m_search_texts[index];
}

bool ItemSelectionDialog::stattrak_available(const CatalogItem& item) const
{
    // Gloves are excluded even when their catalog flag says StatTrak. variants_of, the options
    // column and add_variants ask here, so they agree on which names exist.
    return item.stattrak && item.category != ITEM_CATEGORY_GLOVES;
}

// Lists the names this item can put into the selection: an item with five wears and StatTrak gives
// ten, one with neither gives a single name. Comparison with the selection is by exact string, so
// the names must come from the same market_hash_name calls as in add_variants.
std::vector<std::string> ItemSelectionDialog::variants_of(const CatalogItem& item) const
{
    std::vector<std::string> names;
    const bool stattrak = stattrak_available(item);
    const auto add = [&](std::string_view wear) {
        names.push_back(market_hash_name(item, wear));
        if (stattrak) {
            names.push_back(market_hash_name(item, wear, true));
        }
    };
    // An empty wear stands for an item that has none.
    if (item.wears.empty()) {
        add("");
    }
    for (const auto& wear : item.wears) {
        add(wear);
    }
    return names;
}

int ItemSelectionDialog::selected_variant_count(const CatalogItem& item) const
{
    // Spares building the variant names when nothing can match; a restyle of the grid comes
    // through here card by card.
    if (m_selected.empty()) {
        return 0;
    }
    int count = 0;
    for (const auto& name : variants_of(item)) {
        count += m_selected.contains(name) ? 1 : 0;
    }
    return count;
}

void ItemSelectionDialog::rebuild_tree()
{
    ++m_tree_rebuilds;
    // This run reads the search text itself, so a delayed rebuild still pending would repeat it.
    m_search_timer->stop();
    const QString query = m_search->text().trimmed().toCaseFolded();
    const std::string category = m_category->currentData().toString().toStdString();
    const bool only_selected = m_only_selected->isChecked();

    std::vector<const CatalogItem*> matching;
    const auto& items = m_catalog.items();
    for (std::size_t i = 0; i < items.size(); ++i) {
        const auto& item = items[i];
        if (item.category != category || (only_selected && selected_variant_count(item) == 0)) {
            continue;
        }
        // The search texts are built only once a query exists, so opening the dialog does not pay
        // for them.
        if (!query.isEmpty() && !search_text_of(i).contains(query)) {
            continue;
        }
        matching.push_back(&item);
    }

    m_groups.clear();
    {
        // Clearing a tree with a selected row would call on_tree_selection in the middle of the
        // rebuild.
        const QSignalBlocker quiet(m_tree);
        m_tree->clear();
    }
    // The old cards may not match the new filter. This also sets m_current to null, which the
    // callers of refresh_selected_list have to reckon with.
    fill_cards({}, tr_text("3. Выберите оружие слева"));

    QFont bold = m_tree->font();
    bold.setBold(true);
    // A search ignores sections: its matches, still limited to the chosen category, share one row
    // in catalog order.
    if (!query.isEmpty()) {
        auto* row = new QTreeWidgetItem(m_tree);
        row->setText(0,
                     tr_text("Результаты поиска ({count})")
                         .replace(QStringLiteral("{count}"), QString::number(matching.size())));
        row->setData(0, Qt::UserRole, SEARCH_KEY);
        row->setFont(0, bold);
        m_groups[SEARCH_KEY] = matching;
        // Selecting the row runs on_tree_selection at once, which looks the group up, so the group
        // must be stored by now.
        m_tree->setCurrentItem(row);
        return;
    }

    std::map<std::string, std::map<std::string, std::vector<const CatalogItem*>>> sections;
    for (const auto* item : matching) {
        sections[catalog_section(*item)][item->weapon].push_back(item);
    }
    m_tree->setUpdatesEnabled(false);
    // Fixes the order of the sections. A section that is not in this list gets no row, so a new
    // one has to be added there.
    for (const auto section_name : ITEM_SECTION_ORDER) {
        const auto found = sections.find(std::string(section_name));
        if (found == sections.end()) {
            continue;
        }
        auto& weapons = found->second;
        std::size_t total = 0;
        std::vector<std::string> order;
        for (auto& [weapon, group] : weapons) {
            total += group.size();
            order.push_back(weapon);
        }
        // The map gives byte order, where MP9 comes before Mac; compared without case, Mac comes
        // first.
        std::stable_sort(order.begin(), order.end(), [](const std::string& a, const std::string& b) {
            return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) < 0;
        });
        auto* section_row = new QTreeWidgetItem(m_tree);
        section_row->setText(0, QStringLiteral("%1  ·  %2").arg(translated(qstring(section_name))).arg(total));
        // An empty key marks a heading without cards of its own; both tree handlers test for it.
        section_row->setData(0, Qt::UserRole, QString());
        section_row->setFont(0, bold);
        for (const auto& weapon : order) {
            auto& group = weapons[weapon];
            std::stable_sort(group.begin(), group.end(),
                             [](const CatalogItem* a, const CatalogItem* b) { return a->name < b->name; });
            const QString key = qstring(section_name) + UNIT_SEPARATOR + QString::fromStdString(weapon);
            auto* weapon_row = new QTreeWidgetItem(section_row);
            weapon_row->setText(0, QStringLiteral("%1  (%2)").arg(QString::fromStdString(weapon)).arg(group.size()));
            weapon_row->setData(0, Qt::UserRole, key);
            // Moved only after the row's label has read the size, because the source is left
            // without its items.
            m_groups[key] = std::move(group);
        }
    }
    // Skins open collapsed to their sections; the other categories show their weapon rows at once.
    if (category != ITEM_CATEGORY_SKINS) {
        m_tree->expandAll();
    }
    m_tree->setUpdatesEnabled(true);
}

void ItemSelectionDialog::on_section_click(QTreeWidgetItem* row)
{
    // A click on a section heading folds or unfolds it. The search row is at top level too, but
    // has a key and is therefore left out.
    if (row != nullptr && row->parent() == nullptr && row->data(0, Qt::UserRole).toString().isEmpty()) {
        row->setExpanded(!row->isExpanded());
    }
}

void ItemSelectionDialog::on_tree_selection()
{
    const auto rows = m_tree->selectedItems();
    if (rows.isEmpty()) {
        return;
    }
    const QString key = rows.front()->data(0, Qt::UserRole).toString();
    const auto found = m_groups.find(key);
    // A section heading has no group, so the grid keeps the cards it showed before.
    if (key.isEmpty() || found == m_groups.end()) {
        return;
    }
    const auto& items = found->second;
    QString heading;
    if (key == SEARCH_KEY) {
        heading = tr_text("3. Результаты поиска: ") + QString::number(items.size());
    } else {
        heading = QStringLiteral("3. ") + key.mid(key.indexOf(UNIT_SEPARATOR) + 1) + QStringLiteral(": ")
            + QString::number(items.size()) + tr_text(" предметов");
    }
    // The items are passed by reference out of m_groups, so fill_cards may not trigger a rebuild,
    // which would clear them while they are read.
    fill_cards(items, heading);
}

void ItemSelectionDialog::fill_cards(const std::vector<const CatalogItem*>& items, const QString& heading)
{
    // Thumbnails still on their way were asked for the old cards; a new generation makes them
    // void.
    m_pictures->start_generation();
    m_cards_heading->setText(heading);
    m_cards->setUpdatesEnabled(false);
    {
        // With signals blocked on_card_selection does not run, hence the reset of m_current and
        // the options column by hand below.
        const QSignalBlocker quiet(m_cards);
        m_cards->clear();
    }
    m_current = nullptr;
    update_options_panel();
    const QPixmap placeholder = placeholder_pixmap();
    for (const auto* item : items) {
        const QString name = QString::fromStdString(item->name);
        auto* card = new QListWidgetItem();
        card->setData(CATALOG_NAME_ROLE, name);
        card->setData(THUMBNAIL_STATE_ROLE, false);
        card->setData(CARD_PIXMAP_ROLE, placeholder);
        card->setTextAlignment(Qt::AlignHCenter | Qt::AlignTop);
        card->setSizeHint(QSize(212, 166));
        m_cards->addItem(card);
        restyle_card(card);
    }
    m_cards->setUpdatesEnabled(true);
    m_pictures->schedule_visible_thumbnails();
}

// Redraws a card from two sources, the selection and the stored undecorated picture, so it can be
// repeated without stacking frames. ItemPictures also calls it when a thumbnail has arrived.
void ItemSelectionDialog::restyle_card(QListWidgetItem* card)
{
    const QString name = card->data(CATALOG_NAME_ROLE).toString();
    const auto& by_name = m_catalog.by_name();
    const auto found = by_name.find(name.toStdString());
    const int count = found != by_name.end() ? selected_variant_count(found->second) : 0;
    QFont font = m_cards->font();
    if (count > 0) {
        card->setText(QStringLiteral("✓ ") + card_text(name));
        font.setBold(true);
        card->setToolTip(name + QLatin1Char('\n') + tr_text("Выбрано вариантов: ") + QString::number(count));
    } else {
        card->setText(card_text(name));
        font.setBold(false);
        card->setToolTip(name);
    }
    card->setFont(font);
    QPixmap picture = card->data(CARD_PIXMAP_ROLE).value<QPixmap>();
    if (picture.isNull()) {
        picture = placeholder_pixmap();
        card->setData(CARD_PIXMAP_ROLE, picture);
    }
    card->setIcon(QIcon(m_pictures->decorate(picture, count > 0)));
}

void ItemSelectionDialog::restyle_cards()
{
    for (int i = 0; i < m_cards->count(); ++i) {
        restyle_card(m_cards->item(i));
    }
}

void ItemSelectionDialog::on_card_selection()
{
    const auto cards = m_cards->selectedItems();
    // Reset first, so an empty selection or an unknown name ends in the panel's empty state.
    m_current = nullptr;
    if (!cards.isEmpty()) {
        const auto& by_name = m_catalog.by_name();
        const auto found = by_name.find(cards.front()->data(CATALOG_NAME_ROLE).toString().toStdString());
        if (found != by_name.end()) {
            m_current = &found->second;
        }
    }
    update_options_panel();
}

void ItemSelectionDialog::update_options_panel()
{
    // Taking an entry out of a layout leaves its widget alive in the group box, so both are
    // deleted. The box pointers collected for the last item are invalid from then on and are
    // cleared right after.
    while (QLayoutItem* entry = m_wear_grid->takeAt(0)) {
        delete entry->widget();
        delete entry;
    }
    m_wear_boxes.clear();

    if (m_current == nullptr) {
        m_selected_item->setText(tr_text("Выберите карточку предмета"));
        // Without this, a large picture still loading for the last item would replace the hint.
        m_pictures->clear_preview_token();
        m_preview->setPixmap(QPixmap());
        m_preview->setText(tr_text("Крупное изображение предмета"));
        auto* hint = new QLabel(tr_text("Выберите предмет, чтобы настроить вариант"), m_wear_group);
        hint->setObjectName(QStringLiteral("mutedText"));
        hint->setWordWrap(true);
        m_wear_grid->addWidget(hint, 0, 0, 1, 2);
        // The last item may have belonged to a category that hides these groups.
        m_wear_group->setVisible(true);
        m_variant_group->setVisible(true);
        m_ordinary->setEnabled(false);
        m_ordinary->setChecked(false);
        m_stattrak->setEnabled(false);
        m_stattrak->setChecked(false);
        m_all_wears->setEnabled(false);
        m_remove->setText(tr_text("Убрать предмет из поиска"));
        m_remove->setEnabled(false);
        return;
    }

    const CatalogItem& item = *m_current;
    m_selected_item->setText(translated(QString::fromStdString(catalog_section(item))) + QStringLiteral("  →  ")
                             + QString::fromStdString(item.weapon) + QLatin1Char('\n')
                             + QString::fromStdString(item.name));
    m_pictures->update_item_image(item);

    const bool hidden_groups = hides_variant_groups(item.category);
    m_wear_group->setVisible(!hidden_groups);
    m_variant_group->setVisible(!hidden_groups);
    if (item.category == ITEM_CATEGORY_AGENTS) {
        m_remove->setText(tr_text("Убрать этого агента из поиска"));
    } else if (item.category == ITEM_CATEGORY_CAPSULES) {
        m_remove->setText(tr_text("Убрать эту капсулу из поиска"));
    } else if (item.category == ITEM_CATEGORY_SOUVENIR_PACKAGES) {
        m_remove->setText(tr_text("Убрать этот набор из поиска"));
    } else {
        m_remove->setText(tr_text("Убрать этот скин из поиска"));
    }

    // The boxes show wears and variants apart: with ordinary Field-Tested and StatTrak Minimal
    // Wear selected, both wears and both variants are ticked. The exact pairs stand in the list of
    // selected names.
    std::vector<std::string> selected_variants;
    for (const auto& name : variants_of(item)) {
        if (m_selected.contains(name)) {
            selected_variants.push_back(name);
        }
    }
    if (!item.wears.empty()) {
        for (std::size_t i = 0; i < item.wears.size(); ++i) {
            const auto& wear = item.wears[i];
            auto* box = new QCheckBox(QString::fromStdString(wear), m_wear_group);
            // Names are matched by their ending, so ordinary and StatTrak names both tick the box
            // of their wear, for example one ending in (Field-Tested).
            const std::string suffix = " (" + wear + ")";
            box->setChecked(std::any_of(selected_variants.begin(), selected_variants.end(),
                                        [&](const std::string& name) { return name.ends_with(suffix); }));
            // Two columns, filled row by row: the third wear, index 2, goes to row 1, column 0.
            m_wear_grid->addWidget(box, static_cast<int>(i / 2), static_cast<int>(i % 2));
            m_wear_boxes.emplace_back(wear, box);
        }
        m_all_wears->setEnabled(true);
    } else {
        m_wear_grid->addWidget(new QLabel(tr_text("Без износа"), m_wear_group), 0, 0);
        m_all_wears->setEnabled(false);
    }

    const bool stattrak = stattrak_available(item);
    const auto has_stattrak = [](const std::string& name) { return name.find("StatTrak™") != std::string::npos; };
    m_ordinary->setEnabled(true);
    m_stattrak->setEnabled(stattrak);
    // With nothing selected the ordinary box is ticked as a default; otherwise it mirrors the
    // selection, so an item chosen only as StatTrak leaves it unticked.
    m_ordinary->setChecked(selected_variants.empty()
                           || std::any_of(selected_variants.begin(), selected_variants.end(),
                                          [&](const std::string& name) { return !has_stattrak(name); }));
    m_stattrak->setChecked(stattrak && std::any_of(selected_variants.begin(), selected_variants.end(), has_stattrak));
    m_remove->setEnabled(!selected_variants.empty());
}

void ItemSelectionDialog::focus_options()
{
    // Reached by a double click, whose first press has already selected the card, so these are the
    // boxes of that item.
    if (!m_wear_boxes.empty()) {
        m_wear_boxes.front().second->setFocus();
    } else if (m_ordinary->isEnabled()) {
        m_ordinary->setFocus();
    } else if (m_stattrak->isEnabled()) {
        m_stattrak->setFocus();
    }
}

void ItemSelectionDialog::check_all_wears()
{
    // Ticking changes the boxes alone; the names enter the selection through add_variants.
    for (const auto& [wear, box] : m_wear_boxes) {
        box->setChecked(true);
    }
}

// Writes the ticked wears and variants into the selection. Each check that fails shows a message
// and returns before the selection is touched.
void ItemSelectionDialog::add_variants()
{
    if (m_current == nullptr) {
        QMessageBox::information(this, tr_text("Предмет не выбран"), tr_text("Сначала выберите карточку предмета."));
        return;
    }
    const CatalogItem& item = *m_current;
    std::vector<std::string> wears;
    for (const auto& [wear, box] : m_wear_boxes) {
        if (box->isChecked()) {
            wears.push_back(wear);
        }
    }
    if (!item.wears.empty() && wears.empty()) {
        QMessageBox::information(this, tr_text("Износ не выбран"), tr_text("Выберите хотя бы один доступный износ."));
        return;
    }
    if (item.wears.empty()) {
        // One empty wear makes the loop run once for an item without wears, the same convention as
        // in variants_of.
        wears.emplace_back();
    }
    const bool stattrak_exists = stattrak_available(item);
    const bool ordinary = m_ordinary->isEnabled() && m_ordinary->isChecked();
    const bool stattrak = m_stattrak->isEnabled() && m_stattrak->isChecked() && stattrak_exists;
    if (!ordinary && !stattrak) {
        QMessageBox::information(this, tr_text("Вариант не выбран"),
                                 tr_text("Включите «Обычный», «StatTrak™» или оба варианта."));
        return;
    }
    for (const auto& wear : wears) {
        // Both names of a ticked wear are removed first, so the boxes replace earlier choices
        // instead of adding to them: if ordinary and StatTrak were selected and only StatTrak is
        // ticked, the ordinary name goes. Wears left unticked keep their names.
        m_selected.erase(market_hash_name(item, wear));
        if (stattrak_exists) {
            m_selected.erase(market_hash_name(item, wear, true));
        }
        if (ordinary) {
            m_selected.insert(market_hash_name(item, wear));
        }
        if (stattrak) {
            m_selected.insert(market_hash_name(item, wear, true));
        }
    }
    refresh_selected_list();
}

void ItemSelectionDialog::remove_current_item()
{
    if (m_current == nullptr) {
        return;
    }
    // Kept aside because the refresh may rebuild the tree, which sets m_current to null. The
    // pointer itself stays good, as it leads into the catalog and not into the grid.
    const CatalogItem* item = m_current;
    for (const auto& name : variants_of(*item)) {
        m_selected.erase(name);
    }
    refresh_selected_list();
    // With the filter on, the rebuild has emptied the grid and the options column, so there is no
    // item to show. Otherwise the ticks are worked out again from the changed selection.
    if (!m_only_selected->isChecked()) {
        m_current = item;
        update_options_panel();
    }
}

// Has to run after every change of m_selected. It rewrites the list, the summary line, the marks
// on the cards and the state of the remove button.
void ItemSelectionDialog::refresh_selected_list()
{
    m_selected_list->clear();
    for (const auto& name : m_selected) {
        auto* row = new QListWidgetItem(QString::fromStdString(name), m_selected_list);
        row->setData(Qt::UserRole, QString::fromStdString(name));
    }
    // The pack translates the text with its placeholder, which is filled in after.
    m_summary->setText(translated(QStringLiteral("Точных вариантов в поиске: {count}. Прайс-листы фильтруются "
                                                 "локально; точечные API получают только выбранные названия."))
                           .replace(QStringLiteral("{count}"), QString::number(m_selected.size())));
    restyle_cards();
    if (m_current != nullptr) {
        m_remove->setEnabled(selected_variant_count(*m_current) > 0);
    }
    // An item may have gained its first variant or lost its last, so the filtered tree is out of
    // date. After this m_current is null.
    if (m_only_selected->isChecked()) {
        rebuild_tree();
    }
}

void ItemSelectionDialog::remove_listed_variants()
{
    const CatalogItem* item = m_current;
    // No row is deleted while the loop runs; refresh_selected_list rebuilds the list afterwards,
    // and the pointers are not used any more by then.
    for (auto* row : m_selected_list->selectedItems()) {
        const QVariant stored = row->data(Qt::UserRole);
        m_selected.erase((stored.isValid() ? stored.toString() : row->text()).toStdString());
    }
    refresh_selected_list();
    if (item != nullptr && !m_only_selected->isChecked()) {
        m_current = item;
        update_options_panel();
    }
}

void ItemSelectionDialog::clear_selected()
{
    m_selected.clear();
    refresh_selected_list();
    // Tested after the refresh, as a rebuild in there clears m_current.
    if (m_current != nullptr && !m_only_selected->isChecked()) {
        update_options_panel();
    }
}

void ItemSelectionDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Cards have their final places only once the dialog is laid out for showing, so the visible
    // ones are looked for again.
    m_pictures->schedule_visible_thumbnails();
}

void ItemSelectionDialog::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    // A larger grid uncovers more cards. The null check covers a resize that comes before
    // build_widgets has made the loader.
    if (m_pictures != nullptr) {
        m_pictures->schedule_visible_thumbnails();
    }
}

void ItemSelectionDialog::apply_style()
{
    apply_theme_palette(this, m_theme);
    QString sheet = themed_stylesheet(QString::fromUtf8(ITEM_STYLE_SHEET) + scroll_bar_rules(), m_theme);
    if (m_theme == WHITE_THEME) {
        // Their selectors repeat ones from the main sheet, and of equal rules the later wins, so
        // they must come last.
        sheet += QString::fromLatin1(ITEM_WHITE_RULES);
    }
    setStyleSheet(sheet);
    install_button_animations(m_theme);
}

std::vector<std::string> ItemSelectionDialog::selected_items() const
{
    // A copy, in the order in which the list shows the names.
    return {m_selected.begin(), m_selected.end()};
}

} // namespace vintrel
