// The market settings and API guide tabs of the settings dialog, with the connection
// checks and the SkinsTrack reload, which run on threads of their own.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QTabWidget>
#include <QVBoxLayout>

#include "dialogs/settings_dialog.h"
#include "dialogs/settings_dialog_parts.h"
#include "markets/connection_tests.h"
#include "markets/skinstrack_quota.h"
#include "presentation/widget_translation.h"
#include "shell/config.h"
#include "shell/endpoints.h"
#include "shell/errors.h"
#include "shell/i18n.h"
#include "ui/browser_launcher.h"
#include "ui/market_branding.h"

namespace vintrel {

namespace {

// One key field of a market card. The market has to equal the card's name exactly, since
// add_market_card compares the two. The service is the id under which the stored key, the input
// field and the status label are all kept, so it must be unique among the fields.
struct ApiField
{
    const char* market;
    const char* service;
    const char* label;
    const char* description;
};

// Several entries may name one market, as the two DMarket keys do; they become separate rows in
// the order given here. A market without an entry, such as Skinport, gets a card with no key
// field.
constexpr ApiField MARKET_API_FIELDS[] = {
    {"CSFloat", CSFLOAT_API_KEY, "API-ключ", "Нужен для получения активных листингов CSFloat"},
    {"Market CSGO", MARKET_CSGO_API_KEY, "API-ключ (необязательно)",
     "Без ключа работают лучшие цены; с ключом сканер получает до 50 отдельных офферов каждого выбранного кейса"},
    {"DMarket", DMARKET_PUBLIC_API_KEY, "Public Key", "Публичный ключ Trading API из настроек аккаунта DMarket"},
    {"DMarket", DMARKET_SECRET_API_KEY, "Secret Key",
     "Секретный ключ для подписи запросов; хранится через Windows DPAPI"},
    {"Waxpeer", WAXPEER_API_KEY, "API-ключ (необязательно)",
     "Без ключа работают минимальные цены; с ключом сканер получает до 50 точных офферов каждого выбранного кейса"},
    {"ShadowPay", SHADOWPAY_API_KEY, "Merchant API-ключ",
     "Read-only подключение активных офферов ShadowPay; сканер не вызывает методы покупки или вывода"},
    {"SkinBaron", SKINBARON_API_KEY, "Одобренный API-ключ",
     "Read-only поиск цен и офферов; сначала запросите доступ у поддержки SkinBaron и разрешите методы "
     "Search/GetPriceList"},
    {"SIH Market", SIH_MARKET_API_KEY, "Project API Key", "Ключ проекта SIH Market для получения списка предметов"},
};

// Markets on this list get a public status in the card's header. Being listed does not rule out a
// key field: Waxpeer and Market CSGO have both.
constexpr std::string_view PUBLIC_API_MARKETS[] = {"Waxpeer", "Skinport", "Market CSGO", "White.Market"};

struct GuideEntry
{
    const char* name;
    const char* description;
    // An Endpoints web service, or empty when `site` is the page's site.
    const char* service;
    const char* site;
    const char* path;
};

// The documentation sites have no Endpoints id: they are only opened in the browser.
constexpr GuideEntry API_GUIDE_ENTRIES[] = {
    {"Skinport", "Личный ключ не нужен: Vintrel использует официальный публичный API цен.", "",
     "https://docs.skinport.com", "/"},
    {"CSFloat", "Откройте профиль CSFloat → Developer, создайте API-ключ и вставьте его в «Настройки маркетов».",
     "csfloat_web", "", "/profile"},
    {"Market CSGO",
     "Публичные цены работают без ключа. Private Key нужен для более подробных офферов и создаётся в настройках API "
     "маркета.",
     "market_csgo_web", "", "/en/api/content/start"},
    {"DMarket", "В настройках Trading API создайте Public Key и Secret Key. В Vintrel вставляются оба ключа.", "",
     "https://docs.dmarket.com", "/v1/swagger.html"},
    {"Waxpeer",
     "Публичные минимальные цены работают без ключа. Личный API-ключ нужен для точных офферов и глубины рынка.", "",
     "https://docs.waxpeer.com", "/"},
    {"White.Market", "Личный ключ не нужен: Vintrel использует официальную публичную выгрузку цен.", "",
     "https://api.white.market", "/docs_partner/index.html"},
    {"ShadowPay", "Запросите Merchant API-доступ у поддержки ShadowPay. После одобрения вставьте Merchant API-ключ.",
     "shadowpay_web", "", "/profile"},
    {"SkinBaron",
     "Сначала запросите у поддержки одобренный API-ключ с правами Search/GetPriceList, затем вставьте его в Vintrel.",
     "skinbaron_web", "", "/en/profile"},
    {"SIH Market", "Откройте Skin Provider, создайте проект и скопируйте Project API Key.", "sih_web", "",
     "/skinprovider#projects"},
    {"Skinstrack",
     "Откройте Dashboard → Developer, создайте бесплатный Steam API Key и вставьте его как источник "
     "Steam-reference.",
     "", "https://skinstrack.com", "/dashboard"},
};

// The site and the path are simply joined, so in the table the site has no slash at its end and
// the path begins with one.
QString guide_page(const GuideEntry& entry)
{
    if (*entry.service != '\0') {
        return QString::fromStdString(Endpoints::url(entry.service, entry.path));
    }
    return QString::fromUtf8(entry.site) + QString::fromUtf8(entry.path);
}

// text_setting takes its fallback as a std::string, while the defaults passed in here are held as
// string views.
std::string stored_string(const SettingsMap& settings, const char* key, std::string_view fallback)
{
    return text_setting(settings, key, std::string(fallback));
}

} // namespace

// A worker's way back to the dialog: statuses and the result are posted to the
// receiver while it lives; the dialog cuts the link before it goes away, so a worker
// that outlives it (a request still waiting for its time-out) touches nothing.
struct SettingsDialog::WorkerLink
{
    // Guards receiver and finished. cancel stays outside it as an atomic, so a worker can look at
    // it in the middle of its work without taking the lock.
    std::mutex mutex;
    QObject* receiver = nullptr;
    std::atomic<bool> cancel {false};
    std::condition_variable finished_signal;
    // Kept beside the signal so that a worker which finished before cut began to wait is still
    // noticed; a bare notification would be lost in that case.
    bool finished = false;

    template <typename Function>
    void post(Function function)
    {
        // The lock covers both the test and the posting, so cut cannot clear the receiver between
        // them. Qt then runs the functor in the receiver's own thread, which is what lets it touch
        // widgets.
        const std::lock_guard lock(mutex);
        if (receiver != nullptr) {
            QMetaObject::invokeMethod(receiver, std::move(function), Qt::QueuedConnection);
        }
    }

    void finish()
    {
        // To be called last by a worker, after its final post, since cut stops waiting once
        // finished is set.
        const std::lock_guard lock(mutex);
        finished = true;
        finished_signal.notify_all();
    }

    // Cuts the link and waits a moment for the worker; one still in a request is left
    // to end on its own.
    void cut(std::chrono::milliseconds patience)
    {
        // Set before the lock is taken, so the worker can see the request even while another
        // thread holds the mutex.
        cancel = true;
        std::unique_lock lock(mutex);
        // From here on post drops whatever it is given. wait_for releases the mutex while it
        // waits, so the worker can still enter post and finish; keeping it locked would hold the
        // worker up for the whole wait.
        receiver = nullptr;
        finished_signal.wait_for(lock, patience, [this] { return finished; });
    }
};

// ---------------------------------------------------------------- market settings

void SettingsDialog::create_market_settings_tab()
{
    m_market_settings_tab = new QWidget(m_tabs);
    m_market_settings_tab->setObjectName(QStringLiteral("market_settings_tab"));
    auto* tab_layout = new QVBoxLayout(m_market_settings_tab);
    tab_layout->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(m_market_settings_tab);
    scroll->setObjectName(QStringLiteral("marketSettingsScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // With no horizontal bar, anything wider than the view would be cut off, so the content has to
    // fit the width of the page.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget();
    content->setObjectName(QStringLiteral("marketSettingsContent"));
    auto* layout = new QVBoxLayout(content);
    layout->setSpacing(12);
    scroll->setWidget(content);
    tab_layout->addWidget(scroll);

    layout->addWidget(settings_note("apiNotice",
                                    "Включение маркетов, ссылки и API находятся в одном месте. API-ключи шифруются "
                                    "Windows DPAPI и не сохраняются открытым текстом.",
                                    content));
    if (m_api_key_problem) {
        // The store's own message: the file is kept and how to get the keys back.
        auto* problem = new QLabel(QString::fromStdString(*m_api_key_problem), content);
        problem->setObjectName(QStringLiteral("warning"));
        problem->setWordWrap(true);
        problem->setProperty("apiKeyFileProblem", true);
        layout->addWidget(problem);
    }

    auto* browser_group = new QGroupBox(settings_text("Браузер и авторизованный профиль"), content);
    auto* browser_grid = new QGridLayout(browser_group);
    browser_grid->setColumnStretch(1, 1);
    browser_grid->addWidget(new QLabel(settings_text("Открывать офферы через:"), browser_group), 0, 0);
    m_market_browser_combo = new QComboBox(browser_group);
    m_market_browser_combo->setObjectName(QStringLiteral("market_browser_combo"));
    m_market_browser_combo->addItem(settings_text("Браузер Windows по умолчанию"), QStringLiteral("system"));
    m_market_browser_combo->addItem(QStringLiteral("Google Chrome"), QStringLiteral("chrome"));
    m_market_browser_combo->addItem(QStringLiteral("Microsoft Edge"), QStringLiteral("edge"));
    const int browser = m_market_browser_combo->findData(
        QString::fromStdString(stored_string(m_settings, "market_browser", DEFAULT_MARKET_BROWSER)));
    // findData gives -1 for a stored browser that is not in the list; the maximum turns that into
    // entry 0, the system browser.
    m_market_browser_combo->setCurrentIndex(std::max(browser, 0));
    browser_grid->addWidget(m_market_browser_combo, 0, 1);
    browser_grid->addWidget(new QLabel(settings_text("Профиль браузера:"), browser_group), 1, 0);
    m_market_browser_profile_combo = new QComboBox(browser_group);
    m_market_browser_profile_combo->setObjectName(QStringLiteral("market_browser_profile_combo"));
    // Editable because a profile may have a name beyond the four offered. setEditText below works
    // only on an editable box, and it puts the stored name over the first entry, which adding the
    // items had selected.
    m_market_browser_profile_combo->setEditable(true);
    m_market_browser_profile_combo->addItems({QStringLiteral("Default"), QStringLiteral("Profile 1"),
                                              QStringLiteral("Profile 2"), QStringLiteral("Profile 3")});
    m_market_browser_profile_combo->setEditText(
        QString::fromStdString(stored_string(m_settings, "market_browser_profile", DEFAULT_MARKET_BROWSER_PROFILE)));
    browser_grid->addWidget(m_market_browser_profile_combo, 1, 1);
    browser_grid->addWidget(settings_note("apiDescription",
                                          "Выберите профиль, в котором вы уже вошли в аккаунты маркетов. Пароли сканер "
                                          "не получает и не хранит.",
                                          browser_group),
                            2, 0, 1, 2);
    layout->addWidget(browser_group);

    layout->addWidget(settings_note("subsectionTitle", "МАРКЕТЫ ДЛЯ СКАНИРОВАНИЯ", content));
    auto* cards = new QVBoxLayout();
    cards->setSpacing(10);
    // Gathers the cards' names from three places: the default markets, the enabled ones and those
    // that have a page address. A market outside the defaults thus keeps its card after being
    // switched off, as long as its address is stored. Repeated names are harmless, since
    // add_market_card skips them.
    std::vector<std::string> names(DEFAULT_MARKETS.begin(), DEFAULT_MARKETS.end());
    if (const auto found = m_settings.find("enabled_markets"); found != m_settings.end() && found->is_array()) {
        for (const auto& name : *found) {
            if (name.is_string()) {
                names.push_back(name.get<std::string>());
            }
        }
    }
    if (const auto found = m_settings.find("market_urls"); found != m_settings.end() && found->is_object()) {
        for (const auto& [name, page] : found->items()) {
            (void)page;
            names.push_back(name);
        }
    }
    for (const auto& name : names) {
        add_market_card(name, cards);
    }
    layout->addLayout(cards);

    auto* source_group = new QGroupBox(settings_text("Дополнительный источник Steam-цен"), content);
    auto* source_grid = new QGridLayout(source_group);
    source_grid->setHorizontalSpacing(10);
    source_grid->setVerticalSpacing(7);
    source_grid->setColumnStretch(1, 1);
    // Row 1 is the lowest the helper can place: it puts the field in grid row 1 and the
    // description in row 2. This call also registers the SkinsTrack field that the at() below
    // looks up, so it has to come first.
    add_api_input_row(source_grid, 1, SKINSTRACK_API_KEY, QStringLiteral("Skinstrack — Free Steam API Key"),
                      settings_text("Бесплатный Steam-reference: 50 обновлений в месяц, локальный кэш 16 часов"));
    layout->addWidget(source_group);

    // Two rows: the reload button's caption grows with the count and would otherwise
    // widen the page beyond the window.
    auto* actions = new QHBoxLayout();
    auto* reload_row = new QHBoxLayout();
    m_show_api_keys_checkbox = new QCheckBox(settings_text("Показать ключи"), content);
    m_show_api_keys_checkbox->setObjectName(QStringLiteral("show_api_keys_checkbox"));
    connect(m_show_api_keys_checkbox, &QCheckBox::toggled, this, &SettingsDialog::toggle_api_key_visibility);
    actions->addWidget(m_show_api_keys_checkbox);
    actions->addStretch(1);
    m_refresh_skinstrack_button = new QPushButton(settings_text("Обновить Steam-цены (−1 запрос)"), content);
    m_refresh_skinstrack_button->setObjectName(QStringLiteral("apiTestButton"));
    m_refresh_skinstrack_button->setProperty("action", QStringLiteral("refresh_skinstrack"));
    m_test_all_apis_button = new QPushButton(settings_text("Проверить все подключения"), content);
    m_test_all_apis_button->setObjectName(QStringLiteral("apiTestButton"));
    m_test_all_apis_button->setProperty("action", QStringLiteral("test_all_apis"));
    reload_row->addStretch(1);
    reload_row->addWidget(m_refresh_skinstrack_button);
    actions->addWidget(m_test_all_apis_button);
    layout->addLayout(actions);
    layout->addLayout(reload_row);
    connect(m_test_all_apis_button, &QPushButton::clicked, this, &SettingsDialog::test_all_apis);
    connect(m_refresh_skinstrack_button, &QPushButton::clicked, this, &SettingsDialog::refresh_skinstrack_prices);
    // The caption depends on the key in effect, so it follows each change in the field. The direct
    // call after this one gives the button its first caption, as no text has changed yet.
    connect(m_api_key_inputs.at(SKINSTRACK_API_KEY), &QLineEdit::textChanged, this,
            &SettingsDialog::update_skinstrack_refresh_button);
    update_skinstrack_refresh_button();

    layout->addStretch(1);
    m_tabs->addTab(m_market_settings_tab, settings_text("Настройки маркетов"));
}

// Builds the card of one market once. A name that already has a card returns at once, so the first
// mention decides the card's place. The card's widgets are also entered in the member lists under
// the market's name.
void SettingsDialog::add_market_card(const std::string& market, QVBoxLayout* cards)
{
    const auto known = [&market](const auto& entry) { return entry.first == market; };
    if (std::any_of(m_market_cards.begin(), m_market_cards.end(), known)) {
        return;
    }
    // While the page is being built, the cards' layout is not yet part of it and this parent is
    // null. The card gets its real parent when that layout is added to the page.
    auto* card = new QGroupBox(cards->parentWidget());
    card->setObjectName(QStringLiteral("marketCard"));
    auto* layout = new QVBoxLayout(card);
    layout->setSpacing(8);

    auto* header = new QHBoxLayout();
    auto* checkbox = new QCheckBox(QString::fromStdString(market), card);
    checkbox->setObjectName(QStringLiteral("marketCheckbox"));
    if (const auto logo = market_logo_path(market)) {
        checkbox->setIcon(market_logo_icon(market));
        checkbox->setIconSize(QSize(24, 24));
    }
    bool enabled = false;
    if (const auto found = m_settings.find("enabled_markets"); found != m_settings.end() && found->is_array()) {
        // Looks for a JSON string equal to the name; elements of other types do not match. If the
        // list is missing, even a default market starts unticked.
        enabled = std::find(found->begin(), found->end(), market) != found->end();
    }
    checkbox->setChecked(enabled);
    m_market_checkboxes.emplace_back(market, checkbox);
    header->addWidget(checkbox);
    header->addStretch(1);
    const bool is_public = std::find(std::begin(PUBLIC_API_MARKETS), std::end(PUBLIC_API_MARKETS), market)
        != std::end(PUBLIC_API_MARKETS);
    QLabel* header_status = nullptr;
    if (is_public) {
        header_status = new QLabel(card);
        header_status->setObjectName(QStringLiteral("apiStatus"));
        // The status labels of markets and of key services share one map. A key row whose service
        // id equals the market's name replaces this entry, so the header's label is remembered
        // separately for the check further down.
        m_api_status_labels[market] = header_status;
        header->addWidget(header_status);
    }
    layout->addLayout(header);

    auto* grid = new QGridLayout();
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(7);
    grid->setColumnStretch(1, 1);
    grid->addWidget(new QLabel(settings_text("Ссылка на маркет:"), card), 0, 0);
    auto* page = new QLineEdit(card);
    page->setObjectName(QStringLiteral("marketUrlInput"));
    page->setPlaceholderText(settings_text("https://адрес-маркета/"));
    // A stored address that is not empty wins; otherwise the market's default is used. A market
    // that has neither shows an empty field with the placeholder.
    std::string page_text;
    if (const auto found = m_settings.find("market_urls"); found != m_settings.end() && found->is_object()) {
        if (const auto stored = found->find(market); stored != found->end() && stored->is_string()) {
            page_text = stored->get<std::string>();
        }
    }
    if (page_text.empty()) {
        for (const auto& [name, url] : default_market_urls()) {
            if (name == market) {
                page_text = url;
            }
        }
    }
    page->setText(QString::fromStdString(page_text));
    m_market_url_inputs[market] = page;
    grid->addWidget(page, 0, 1);
    auto* open = new QPushButton(settings_text("Открыть"), card);
    open->setObjectName(QStringLiteral("marketOpenButton"));
    // The field is read at the moment of the click, so an address that was typed but not yet saved
    // is the one opened.
    connect(open, &QPushButton::clicked, this, [this, page] { open_configured_market(page->text()); });
    grid->addWidget(open, 0, 2);
    // Raised before each use, so the first key is row 1 and leaves grid row 0 to the page address.
    // For DMarket the Public Key takes grid rows 1 and 2 and the Secret Key rows 3 and 4.
    int row = 0;
    for (const auto& field : MARKET_API_FIELDS) {
        if (market == field.market) {
            add_api_input_row(grid, ++row, field.service, settings_text(field.label) + QStringLiteral(":"),
                              settings_text(field.description));
        }
    }
    layout->addLayout(grid);
    if (is_public) {
        // Goes through the map after the key rows are in place, so it reaches whichever label is
        // registered under the market's name by now. If a key row has taken that entry, its saved
        // or missing text is replaced by this one.
        set_api_status(market, "● PUBLIC API", "public");
    }
    if (header_status != nullptr && m_api_status_labels[market] != header_status) {
        // Waxpeer's key row took over its status: the header shows none.
        header_status->hide();
    }
    cards->addWidget(card);
    m_market_cards.emplace_back(market, card);
}

// Adds one key field with its status and description, and enters the field and the label under the
// service id. The field's entry is what brings the service into the connection check, the
// show-keys switch and effective_api_key.
void SettingsDialog::add_api_input_row(QGridLayout* grid, int row, const std::string& service, const QString& label,
                                       const QString& description)
{
    // Null for a market card, whose grid joins the card's layout only after its rows are made; the
    // widgets get their parent at that point. The SkinsTrack grid already has one.
    QWidget* parent = grid->parentWidget();
    const auto stored = m_api_keys.find(service);
    const bool has_key = stored != m_api_keys.end() && !stored->second.empty();

    // A stored key never comes back into a field: the field stays empty and says that a
    // key is kept; typing replaces it, and the button beside it removes it.
    auto* field_row = new QWidget(parent);
    auto* field = new QLineEdit(field_row);
    field->setObjectName(QStringLiteral("apiKeyInput"));
    field->setProperty("service", QString::fromStdString(service));
    field->setEchoMode(QLineEdit::Password);
    field->setPlaceholderText(has_key ? settings_text("•••••••• ключ сохранён — введите новый, чтобы заменить")
                                      : settings_text("Вставьте API-ключ"));
    m_api_key_inputs[service] = field;

    auto* field_layout = new QHBoxLayout(field_row);
    field_layout->setContentsMargins(0, 0, 0, 0);
    field_layout->setSpacing(6);
    field_layout->addWidget(field, 1);
    if (has_key) {
        auto* remove = new QPushButton(settings_text("Удалить ключ"), field_row);
        remove->setObjectName(QStringLiteral("apiKeyRemoveButton"));
        // Copies the service id, since the parameter is a reference that does not outlive this
        // call. Disabling the button shows that the removal is noted; a key typed afterwards still
        // counts, as typed text comes first.
        connect(remove, &QPushButton::clicked, this, [this, service, remove] {
            mark_api_key_removed(service);
            remove->setEnabled(false);
        });
        field_layout->addWidget(remove);
    }

    auto* status = new QLabel(parent);
    status->setObjectName(QStringLiteral("apiStatus"));
    // Assigns over any label already listed under this id, and the statuses below then go to the
    // new one.
    m_api_status_labels[service] = status;
    if (has_key) {
        set_api_status(service, "● СОХРАНЁН", "saved");
    } else {
        set_api_status(service, "● НЕ ДОБАВЛЕН", "missing");
    }
    auto* about = new QLabel(description, parent);
    about->setObjectName(QStringLiteral("apiDescription"));
    about->setWordWrap(true);

    // Each logical row takes two grid rows: row 1 uses 1 and 2, row 2 uses 3 and 4. Rows are
    // counted from 1, as row 0 would give the grid row -1.
    grid->addWidget(new QLabel(label, parent), 2 * row - 1, 0);
    grid->addWidget(field_row, 2 * row - 1, 1);
    grid->addWidget(status, 2 * row - 1, 2);
    grid->addWidget(about, 2 * row, 1, 1, 2);
}

// Only notes the removal: m_api_keys keeps the stored key, and effective_api_key hides it from now
// on. The service must have a field, or at() throws.
void SettingsDialog::mark_api_key_removed(const std::string& service)
{
    m_removed_api_keys.insert(service);
    if (QLineEdit* field = m_api_key_inputs.at(service)) {
        field->clear();
        // This text is set after the dialog's texts were translated, so it has to be translated
        // here.
        field->setPlaceholderText(translated(settings_text("Вставьте API-ключ")));
    }
    // Clearing a field that was already empty sends no textChanged, so the caption is refreshed
    // explicitly. With a saved key the empty field is the usual case.
    update_skinstrack_refresh_button();
}

// The one place that decides which key counts: text in the field first, then a noted removal, then
// the stored key. The order matters: a new key typed after a removal is used, while an empty field
// after a removal must not bring the old key back.
SecretString SettingsDialog::effective_api_key(const std::string& service) const
{
    const auto field = m_api_key_inputs.find(service);
    if (field != m_api_key_inputs.end()) {
        // Spaces around a pasted key are dropped, and a field holding only spaces counts as empty.
        // The bytes need a variable of their own because the view below points into them.
        const QByteArray typed = field->second->text().trimmed().toUtf8();
        if (!typed.isEmpty()) {
            return SecretString(std::string_view(typed.constData(), static_cast<std::size_t>(typed.size())));
        }
    }
    if (m_removed_api_keys.contains(service)) {
        return {};
    }
    const auto stored = m_api_keys.find(service);
    return stored != m_api_keys.end() ? stored->second : SecretString();
}

// Sets the text and the state that the style sheet can select on. An id without a label is
// ignored, so a check may report on a service that has no row here.
void SettingsDialog::set_api_status(const std::string& service, const std::string& text, const std::string& state)
{
    const auto found = m_api_status_labels.find(service);
    if (found == m_api_status_labels.end() || found->second == nullptr) {
        return;
    }
    QLabel* label = found->second;
    label->setText(tr_text(text));
    label->setProperty("state", QString::fromStdString(state));
    // Qt does not apply style rules again by itself when a dynamic property changes. Without these
    // two calls the label would show the new text in the look of the old state.
    label->style()->unpolish(label);
    label->style()->polish(label);
}

// Only newly typed text can become visible, because stored keys are not put into the fields.
void SettingsDialog::toggle_api_key_visibility(bool visible)
{
    for (const auto& [service, field] : m_api_key_inputs) {
        field->setEchoMode(visible ? QLineEdit::Normal : QLineEdit::Password);
    }
}

// Used by the market cards and by the guide's pages alike. Browser and profile are read from the
// boxes at the time of the call, so a choice that was not saved yet already applies.
void SettingsDialog::open_configured_market(const QString& url)
{
    const std::string browser = m_market_browser_combo->currentData().toString().toStdString();
    const auto launch = open_market_url(url, browser, m_market_browser_profile_combo->currentText());
    if (!launch.success) {
        QMessageBox::warning(this, translated(settings_text("Не удалось открыть маркет")), translated(launch.message));
    }
}

// ---------------------------------------------------------------- API guide

void SettingsDialog::create_api_guide_tab()
{
    auto* tab = new QWidget(m_tabs);
    tab->setObjectName(QStringLiteral("apiGuideTab"));
    auto* tab_layout = new QVBoxLayout(tab);
    tab_layout->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(tab);
    scroll->setObjectName(QStringLiteral("apiGuideScroll"));
    scroll->viewport()->setObjectName(QStringLiteral("apiGuideViewport"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget();
    content->setObjectName(QStringLiteral("apiGuideContent"));
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(14);
    scroll->setWidget(content);
    tab_layout->addWidget(scroll);

    // Returns the panel together with its layout, because the caller still has to fill the one and
    // place the other on the page. The title is already in the layout, so whatever is added comes
    // below it.
    const auto panel = [content](const char* title, int spacing) {
        auto* widget = new QWidget(content);
        widget->setObjectName(QStringLiteral("apiGuidePanel"));
        widget->setAttribute(Qt::WA_StyledBackground, true);
        auto* panel_layout = new QVBoxLayout(widget);
        panel_layout->setContentsMargins(16, 14, 16, 14);
        panel_layout->setSpacing(spacing);
        panel_layout->addWidget(settings_note("apiGuidePanelTitle", title, widget));
        return std::pair {widget, panel_layout};
    };
    auto [about, about_layout] = panel("Что такое API-ключ", 8);
    about_layout->addWidget(settings_note("",
                                          "API-ключ — это персональный код, который позволяет Vintrel получать цены и "
                                          "доступные предложения от выбранного маркета.",
                                          about));
    layout->addWidget(about);
    auto [safety, safety_layout] = panel("Безопасность API-ключей", 9);
    safety_layout->addWidget(settings_note("warningNotice",
                                           "Никому не показывайте API-ключи и не отправляйте их в чат, поддержку или "
                                           "на скриншотах. Если ключ попал в сеть, немедленно удалите его в настройках "
                                           "маркета и создайте новый.",
                                           safety));
    safety_layout->addWidget(
        settings_note("apiNotice",
                      "Vintrel не отправляет API-ключи на серверы Vintrel и не хранит их в облаке. "
                      "Ключи сохраняются только на вашем устройстве в зашифрованном хранилище "
                      "Windows DPAPI, привязанном к вашей учётной записи Windows. При работе ключ "
                      "передаётся только API выбранного маркета.",
                      safety));
    safety_layout->addWidget(settings_note("",
                                           "Vintrel использует подключённые ключи только для чтения цен и доступных "
                                           "предложений. Программа не выполняет автоматические покупки или вывод "
                                           "средств.",
                                           safety));
    layout->addWidget(safety);
    layout->addWidget(settings_note("subsectionTitle", "ГДЕ ПОЛУЧИТЬ API-КЛЮЧ", content));

    auto* markets = new QWidget(content);
    markets->setObjectName(QStringLiteral("apiGuideMarketsContainer"));
    auto* grid = new QGridLayout(markets);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(12);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    int index = 0;
    for (const auto& entry : API_GUIDE_ENTRIES) {
        auto* card = new QWidget(markets);
        card->setObjectName(QStringLiteral("apiGuideMarketCard"));
        card->setAttribute(Qt::WA_StyledBackground, true);
        // The card may not grow beyond the height its content asks for, so a short card beside a
        // longer one keeps its own size.
        card->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
        auto* card_layout = new QVBoxLayout(card);
        card_layout->setContentsMargins(16, 13, 16, 13);
        card_layout->setSpacing(9);
        auto* header = new QHBoxLayout();
        auto* logo = new QLabel(card);
        logo->setObjectName(QStringLiteral("apiGuideMarketLogo"));
        // The place of the logo is reserved even when there is none, so the titles begin at the
        // same distance in every card.
        logo->setFixedSize(24, 24);
        if (market_logo_path(entry.name)) {
            logo->setPixmap(market_logo_icon(entry.name).pixmap(22, 22));
        }
        header->addWidget(logo);
        auto* title = new QLabel(QString::fromUtf8(entry.name), card);
        title->setObjectName(QStringLiteral("apiGuideMarketTitle"));
        header->addWidget(title, 1);
        card_layout->addLayout(header);
        auto* description = settings_note("apiDescription", entry.description, card);
        description->setAlignment(Qt::AlignTop | Qt::AlignLeft);
        card_layout->addWidget(description, 1);
        auto* open = new QPushButton(settings_text("Открыть официальную страницу"), card);
        open->setObjectName(QStringLiteral("apiGuideOpenButton"));
        // Worked out once while the card is built and copied into the lambda; unlike a market
        // card's address, it cannot be edited in the dialog.
        const QString page = guide_page(entry);
        connect(open, &QPushButton::clicked, this, [this, page] { open_configured_market(page); });
        card_layout->addWidget(open);
        // Fills two columns from left to right: entry 0 goes to row 0, column 0, entry 1 to row 0,
        // column 1, and the last of the ten, entry 9, to row 4, column 1.
        grid->addWidget(card, index / 2, index % 2);
        ++index;
    }
    layout->addWidget(markets);
    layout->addWidget(settings_note("notice",
                                    "Получите нужные ключи на официальных страницах, затем вернитесь в соседнюю "
                                    "вкладку и сохраните их.",
                                    content));
    auto* back = new QPushButton(settings_text("Перейти к настройкам маркетов"), content);
    back->setObjectName(QStringLiteral("apiGuideSettingsButton"));
    connect(back, &QPushButton::clicked, this, [this] { m_tabs->setCurrentWidget(m_market_settings_tab); });
    layout->addWidget(back, 0, Qt::AlignLeft);
    layout->addStretch(1);
    m_tabs->addTab(tab, settings_text("Как получить API-ключ"));
}

// ---------------------------------------------------------------- connection checks

bool SettingsDialog::connection_tests_running() const
{
    // The link doubles as the running flag: it is set when a check starts and cleared by its final
    // report or by stop_workers.
    return m_tests_link != nullptr;
}

// Kept apart from the connection check's link, so a reload and a check may run at the same time.
bool SettingsDialog::skinstrack_refresh_running() const
{
    return m_refresh_link != nullptr;
}

// Starts one background check of all connections. Statuses arrive one by one through
// set_api_status while it runs, and connection_tests_finished gets the complete list at the end. A
// call during a running check does nothing.
void SettingsDialog::test_all_apis()
{
    if (m_tests_link) {
        return;
    }
    m_test_all_apis_button->setEnabled(false);
    m_test_all_apis_button->setText(tr_text("Проверка подключений…"));

    // The keys are gathered before the thread starts, since the fields may be read only in the GUI
    // thread. Services without a key in effect are left out of the input.
    ConnectionTestInput input;
    for (const auto& [service, field] : m_api_key_inputs) {
        (void)field;
        const SecretString key = effective_api_key(service);
        if (!key.empty()) {
            input.keys[service] = key;
        }
    }
    auto link = std::make_shared<WorkerLink>();
    // Written without the lock because the worker does not exist yet.
    link->receiver = this;
    m_tests_link = link;
    // The dialog is only reached through functors posted to it, which Qt drops once it
    // is gone; the worker itself holds nothing of the dialog.
    SettingsDialog* dialog = this;
    std::thread([link, dialog, input = std::move(input)] {
        std::vector<ConnectionCheck> checks;
        try {
            // The qualification is needed: inside a member function the plain name would find the
            // dialog's own method of the same name.
            checks = vintrel::test_all_apis(
                input,
                [&link, dialog](const std::string& service, const std::string& text, const std::string& state) {
                    // Runs in the worker, so it only posts. The strings are captured by copy,
                    // because the references end with this callback while the functor waits in the
                    // event queue.
                    link->post([dialog, from = link.get(), service, text, state] {
                        // A report may still be queued when its run has been stopped. The pointer
                        // serves only for comparison and is not followed: if the dialog holds
                        // another link or none, the report is dropped.
                        if (dialog->m_tests_link.get() == from) {
                            dialog->set_api_status(service, text, state);
                        }
                    });
                },
                &link->cancel);
        } catch (const std::exception& error) {
            // An exception that left the thread function would end the program. It is turned into
            // a result line instead, so the final report still arrives and frees the button.
            ConnectionCheck failed;
            failed.result_line = "✕ " + describe_error(error);
            failed.result_template = failed.result_line;
            checks.push_back(std::move(failed));
        }
        // A run the dialog has cut (it was closed) reports nothing more.
        link->post([dialog, from = link.get(), checks] {
            if (dialog->m_tests_link.get() == from) {
                dialog->connection_tests_finished(checks);
            }
        });
        // Follows the last post, so a cut that is waiting returns only when the worker has nothing
        // more to send.
        link->finish();
    }).detach();
}

// Runs in the GUI thread as the last step of a check. It joins the results with line breaks
// between them, so there is none after the last, and shows them in one box.
void SettingsDialog::connection_tests_finished(const std::vector<ConnectionCheck>& checks)
{
    // Cleared before the box opens. The box runs its own event loop until it is closed, and during
    // that time the check must already count as finished.
    m_tests_link.reset();
    std::string lines;
    for (const auto& check : checks) {
        if (!lines.empty()) {
            lines += '\n';
        }
        // Translated as a whole before its values go in.
        lines += translated_result_line(check);
    }
    m_test_all_apis_button->setEnabled(true);
    m_test_all_apis_button->setText(tr_text("Проверить все подключения"));
    QMessageBox::information(this, tr_text("Проверка всех подключений"), QString::fromStdString(lines));
}

// Ends both background runs from the dialog's side and has to run before the dialog is destroyed.
// Without a running worker it returns at once.
void SettingsDialog::stop_workers()
{
    // Together at most about two seconds: a check that waits longer for its answer is
    // left to its time-out and reports to nobody.
    for (auto* link : {&m_tests_link, &m_refresh_link}) {
        // Resetting the link after the cut also disposes of reports that were queued earlier, as
        // they no longer match it. The reload's call is not given the cancel flag, so for it the
        // cut only ends the reporting.
        if (*link) {
            (*link)->cut(std::chrono::milliseconds(1000));
            link->reset();
        }
    }
}

// ---------------------------------------------------------------- SkinsTrack reload

void SettingsDialog::update_skinstrack_refresh_button()
{
    // The key rows are built before this button, so a call may come while it does not exist yet.
    if (m_refresh_skinstrack_button == nullptr) {
        return;
    }
    // Uses the key in effect rather than the stored one, so the caption also follows a key just
    // typed or removed.
    const SecretString key = effective_api_key(SKINSTRACK_API_KEY);
    m_refresh_skinstrack_button->setText(
        QString::fromStdString(skinstrack_refresh_button_text(m_settings, key.view())));
}

// Reloads the Steam prices in a thread of its own. A running reload, a missing key and a refused
// question each end it before anything has changed; only after them is the button disabled and the
// worker started.
void SettingsDialog::refresh_skinstrack_prices()
{
    if (m_refresh_link) {
        return;
    }
    const SecretString key = effective_api_key(SKINSTRACK_API_KEY);
    if (key.empty()) {
        QMessageBox::warning(this, tr_text("Ключ Skinstrack не добавлен"),
                             tr_text("Сначала вставьте бесплатный API-ключ Skinstrack."));
        return;
    }
    // "No" is the default button, so pressing Enter by habit does not spend one of the month's
    // requests.
    const auto answer = QMessageBox::question(
        this, tr_text("Обновить Steam-reference"),
        tr_text("Будет потрачен 1 из 50 бесплатных запросов Skinstrack за месяц. Бесплатный источник может "
                "кэшировать Steam-цены до 4 часов, поэтому повторный запрос может вернуть те же значения. "
                "Продолжить?"),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes) {
        return;
    }
    m_refresh_skinstrack_button->setEnabled(false);
    set_api_status(SKINSTRACK_API_KEY, "● ЗАГРУЗКА", "checking");

    // The worker gets its own copy of the settings with the dialog's case prices and
    // auto-fill switch, which the case selection may have changed since the opening.
    SettingsMap settings = m_settings;
    // Built afresh from the dialog's map, so it replaces the stored prices completely: a price
    // dropped in the case selection is missing from the worker's copy too.
    auto prices = SettingsMap::object();
    for (const auto& [name, price] : m_manual_case_prices) {
        prices[name] = price;
    }
    settings["manual_case_prices"] = prices;
    settings["auto_fill_manual_case_prices"] = m_auto_fill_manual_case_prices;

    auto link = std::make_shared<WorkerLink>();
    link->receiver = this;
    m_refresh_link = link;
    SettingsDialog* dialog = this;
    // The lambda is mutable so that the reload can write into its captured settings, which then
    // travel back with the report. The key is captured as well, because the view passed below
    // points into it.
    std::thread([link, dialog, key, settings = std::move(settings)]() mutable {
        SkinstrackRefreshOutcome outcome;
        try {
            outcome = vintrel::refresh_skinstrack_prices(settings, key.view());
        } catch (const std::exception& error) {
            // A failure fills the same outcome as a finished reload, so the report below needs no
            // separate path and the button is enabled again in either case.
            outcome.succeeded = false;
            outcome.error = describe_error(error);
            outcome.message = outcome.error;
            outcome.status_text = "● ОШИБКА";
            outcome.status_state = API_STATE_ERROR;
        }
        // The settings are copied into the functor, so the dialog reads data that the worker's
        // thread no longer changes.
        link->post([dialog, from = link.get(), outcome, settings] {
            if (dialog->m_refresh_link.get() == from) {
                dialog->skinstrack_refresh_finished(outcome, settings);
            }
        });
        link->finish();
    }).detach();
}

// Runs in the GUI thread and merges the worker's results into the dialog. Only the quota values
// and, after a change, the case prices are taken; replacing m_settings as a whole would undo
// whatever else changed in it during the reload.
void SettingsDialog::skinstrack_refresh_finished(const SkinstrackRefreshOutcome& outcome,
                                                 const SettingsMap& worker_settings)
{
    m_refresh_link.reset();
    // What the reload recorded in the file is taken into the dialog's copies, so a later
    // save writes the same.
    for (const char* key : {"skinstrack_quota_remaining", "skinstrack_quota_limit", "skinstrack_quota_month",
                            "skinstrack_quota_key_id"}) {
        // A quota value that the worker's settings lack leaves the dialog's own one as it was.
        if (const auto found = worker_settings.find(key); found != worker_settings.end()) {
            m_settings[key] = *found;
        }
    }
    if (outcome.changed > 0) {
        if (const auto found = worker_settings.find("manual_case_prices");
            found != worker_settings.end() && found->is_object()) {
            // The JSON value is replaced as a whole, while the map below is updated name by name:
            // entries known only to the dialog stay, and values that are not numbers are passed
            // over.
            m_settings["manual_case_prices"] = *found;
            for (const auto& [name, price] : found->items()) {
                if (price.is_number()) {
                    m_manual_case_prices[name] = price.get<double>();
                }
            }
        }
        update_case_selection_button();
    }
    set_api_status(SKINSTRACK_API_KEY, outcome.status_text, outcome.status_state);
    // The caption is rebuilt after the quota values were taken over above; done earlier, it would
    // still show the old count.
    m_refresh_skinstrack_button->setEnabled(true);
    update_skinstrack_refresh_button();
    if (outcome.succeeded) {
        QMessageBox::information(this, tr_text("Steam-reference проверен"), QString::fromStdString(outcome.message));
    } else {
        QMessageBox::critical(this, tr_text("Skinstrack не обновлён"), tr_text(outcome.error));
    }
}

} // namespace vintrel
