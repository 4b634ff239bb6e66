/*
 * Holds the two complete texts of the user guide as HTML, one Russian and one English, with no
 * logic of its own. `manual_document_for` picks one of them and the dialog hands it to its text
 * browser as UTF-8, so this source has to stay in that encoding. The include is needed for more
 * than the names: constants at namespace scope are private to their source unit by default, and
 * the `extern` declarations in the header are what make these two visible to the dialog.
 */
#include "presentation/manual_dialog.h"

namespace vintrel {

// The class names `lead` and `legal` and the tags h1, h2 and li are what the dialog's document
// style sheet selects, so renaming a class here silently drops its size and spacing. Colours are
// left out of the markup so that the text takes the browser's colour in every theme. The button
// and option names in bold are plain text and do not come from the catalogue: when a label in the
// program changes, it has to be changed here by hand. The raw literal ends at the first closing
// parenthesis followed directly by a double quote, so the text must not contain that pair.
const char* const MANUAL_HTML = R"(
<h1>Руководство Vintrel CS2 Scanner</h1>
<p class="lead">Vintrel CS2 Scanner анализирует предложения на торговых площадках предметов CS2,
сравнивает их с ценой Steam и рассчитывает ожидаемую прибыль по вашей формуле расходов.
Программа ничего не покупает: найденное предложение вы открываете сами, проверяете его
и принимаете решение.</p>

<h2>Быстрый старт</h2>
<ol>
<li>Откройте <b>Настройки</b> и выберите валюту отображения и оформление.</li>
<li>Включите нужные маркеты и добавьте требуемые API-ключи.</li>
<li>Выберите кейсы и введите их цены Steam вручную или загрузите их.</li>
<li>Проверьте формулу расходов, минимальный ROI и максимальную цену покупки.</li>
<li>Нажмите <b>Сканировать рынок</b>.</li>
</ol>

<h2>Главное окно</h2>
<p>Вверху главного окна четыре показателя:</p>
<ul>
<li><b>Включено маркетов</b> — сколько площадок участвует в сканировании. Маркет даёт
предложения, только если его провайдер работает и указан нужный ему ключ.</li>
<li><b>Категорий</b> — сколько категорий предметов включено. Кейсы и терминалы — основная
категория этой версии.</li>
<li><b>Источник цены</b> — с чем сравниваются предложения: прямая цена Steam, ручная цена
кейса или внешний справочный источник.</li>
<li><b>Найдено сделок</b> — сколько предложений прошло фильтры. Щелчок по карточке
открывает подробную сводку.</li>
</ul>

<h2>Параметры сканирования</h2>
<ul>
<li><b>Мин. доходность (ROI)</b> — ROI = чистая прибыль ÷ стоимость покупки × 100 %.
Предложения с меньшей доходностью не показываются.</li>
<li><b>Макс. цена покупки</b> — более дорогие предложения не учитываются.</li>
<li><b>Автообновление</b> повторяет сканирование с выбранным интервалом; без него
сканирование запускается только вручную.</li>
</ul>

<h2>Результаты</h2>
<p>Таблица показывает предмет, площадку, цену Steam, данные партии, среднюю цену покупки,
вложение, чистую прибыль, ROI, качество данных и время проверки.</p>
<p>Кнопка <b>Открыть предложение</b> только открывает страницу маркета в браузере. Перед
покупкой проверьте название предмета, его наличие и текущую цену.</p>

<h2>Настройки маркетов и API</h2>
<p>На вкладке маркетов можно включать и выключать площадки, хранить их адреса, выбирать
браузер и его профиль, вводить ключи и проверять подключение. Ключи хранятся только на этом
компьютере, в зашифрованном файле, который может прочитать лишь ваша учётная запись.</p>
<ul>
<li><b>Skinport</b> — публичные цены, ключ не нужен.</li>
<li><b>Market.CSGO</b> — публичные лучшие цены; приватный ключ даёт подробные предложения.</li>
<li><b>CSFloat</b> — ключ из раздела Developer в профиле.</li>
<li><b>SkinBaron</b> — доступ к API выдаётся после одобрения; используются только методы
чтения Search и GetPriceList, покупок нет.</li>
<li><b>DMarket</b> — Public Key и Secret Key из Trading API.</li>
<li><b>SIH Market</b> — Project API Key из Skin Provider.</li>
<li><b>Waxpeer</b> — публичные минимальные цены; личный ключ даёт точные уровни цен для
партий кейсов.</li>
<li><b>White.Market</b> — официальный снимок минимальных цен без ключа; устаревшие снимки
отклоняются.</li>
<li><b>ShadowPay</b> — ключ Merchant API для чтения активных предложений; покупка и вывод
средств не вызываются.</li>
<li><b>Skinstrack</b> — дополнительный источник справочных цен Steam.</li>
</ul>
<p>Проверка подключения показывает, отвечает ли API, не хватает ли ключа или провайдер ещё
не подключён.</p>

<h2>Фильтр кейсов</h2>
<p>Каталог кейсов позволяет выбрать кейсы, найти их по названию и ввести ручную цену Steam.
Кнопка удаления кейсов без цены убирает из выбора те, для которых цена не указана. Колесо
мыши прокручивает список и не меняет цены.</p>
<p>С ручными ценами Steam программа не запрашивает цены Steam для выбранных кейсов, а
автоматическое заполнение переносит только успешно подтверждённые прямые цены Steam.</p>

<h2>Партия кейсов</h2>
<ul>
<li><b>Кейсов в партии</b> задаёт размер партии.</li>
<li><b>Бюджет партии</b> ограничивает общую стоимость партии.</li>
<li><b>Только полная партия</b> скрывает неполные результаты.</li>
<li><b>Ценовой буфер</b> защищает оценки, построенные на неполных данных API.</li>
</ul>

<h2>Формула</h2>
<p>Каждую статью расходов можно включить, выключить, переименовать, изменить или удалить.
Включённые комиссии применяются одна за другой, и в итоге получаются чистая прибыль и ROI.</p>

<h2>Если сделки не находятся</h2>
<ol>
<li>Проверьте включённые маркеты и ключи.</li>
<li>Убедитесь, что кейсы выбраны и для них есть цены.</li>
<li>Временно снизьте минимальный ROI и повысьте максимальную цену.</li>
<li>Запустите проверку подключения в настройках маркетов.</li>
</ol>

<h2>Правовая информация</h2>
<div class="legal">
<p>Vintrel CS2 Scanner — независимый инструмент анализа рынка. Он не является продуктом
Valve Corporation, Steam или подключённых торговых площадок. Их названия, товарные знаки и
изображения принадлежат их владельцам и служат только для обозначения рыночных данных.</p>
<p>Программа ничего не продаёт, не совершает автоматических покупок и не управляет
средствами. Данные API других сторон могут меняться или приходить с задержкой, и прибыль
не гарантируется. Все действия на сайтах других сторон вы выполняете лично.</p>
<p>У Steam и у каждой площадки свои условия использования. Соблюдайте их и проверяйте
каждое предложение перед сделкой.</p>
</div>
)";

// Shown for every language except Russian, so a reader of Arabic gets this text too. It has the
// same ten h2 sections in the same order as the Russian guide, but it is not a
// sentence-by-sentence translation: the filter section, for instance, speaks of items here and of
// cases there. A change to one guide therefore has to be carried over to the other by meaning,
// since nothing in the code compares them. Line breaks in the source collapse to spaces in HTML,
// so paragraphs can be wrapped freely, and quotes need no escaping inside the raw literal.
const char* const MANUAL_HTML_EN = R"(
<h1>Vintrel CS2 Scanner Guide</h1>
<p class="lead">Vintrel CS2 Scanner analyses offers on CS2 item marketplaces, compares them with
the Steam price and calculates the expected profit with your own expense formula. It never
buys anything: you open the offer it found, check it and decide yourself.</p>

<h2>Quick start</h2>
<ol>
<li>Open <b>Settings</b> and choose the display currency and the appearance.</li>
<li>Enable the markets you want and add the API keys they need.</li>
<li>Choose the items and enter their Steam prices or fetch them.</li>
<li>Check the expense formula, the minimum ROI and the maximum purchase price.</li>
<li>Press <b>Scan market</b>.</li>
</ol>

<h2>Main window</h2>
<p>The top of the main window shows four figures:</p>
<ul>
<li><b>Enabled markets</b>: how many marketplaces take part in the scan. A market delivers
offers only when its provider works and the key it needs is stored.</li>
<li><b>Categories</b>: how many item categories are enabled.</li>
<li><b>Price source</b>: what the offers are compared with: the direct Steam price, a manual
case price or an external reference source.</li>
<li><b>Deals found</b>: how many offers passed the filters. Clicking the card opens a
detailed summary.</li>
</ul>

<h2>Scan parameters</h2>
<ul>
<li><b>Min. return (ROI)</b>: ROI = net profit ÷ purchase cost × 100 %. Offers with a lower
return are not shown.</li>
<li><b>Max. purchase price</b>: dearer offers are left out.</li>
<li><b>Auto refresh</b> repeats the scan at the chosen interval; without it a scan starts only
when you start it.</li>
</ul>

<h2>Results</h2>
<p>The table shows the item, the market, the Steam price, the batch figures, the average
purchase price, the investment, the net profit, the ROI, the data quality and the time of the
check.</p>
<p>The <b>Open listing</b> button only opens the market's page in your browser. Before buying,
check the item's name, its availability and the current price.</p>

<h2>Market and API settings</h2>
<p>The markets tab switches marketplaces on and off, stores their addresses, chooses the browser
and its profile, takes the API keys and tests the connections. Keys are stored only on this
computer, in an encrypted file that only your user account can read.</p>
<ul>
<li><b>Skinport</b>: public prices, no key needed.</li>
<li><b>Market.CSGO</b>: public best prices; a private key gives detailed offers.</li>
<li><b>CSFloat</b>: a key from the Developer section of your profile.</li>
<li><b>SkinBaron</b>: API access needs approval; only the read-only Search and GetPriceList
methods are used, nothing is bought.</li>
<li><b>DMarket</b>: the Public Key and the Secret Key of the Trading API.</li>
<li><b>SIH Market</b>: the Project API Key from Skin Provider.</li>
<li><b>Waxpeer</b>: public minimum prices; a personal key gives exact price levels for case
batches.</li>
<li><b>White.Market</b>: the official minimum-price snapshot, no key needed; stale snapshots
are refused.</li>
<li><b>ShadowPay</b>: a Merchant API key for reading active offers; no purchase or withdrawal
calls are made.</li>
<li><b>Skinstrack</b>: an additional source of reference Steam prices.</li>
</ul>
<p>The connection test tells you whether an API answers, a key is missing or a provider is not
connected yet.</p>

<h2>Item filters</h2>
<p>Choose exact cases or item variants by name. Manual case prices are used without asking
Steam for prices. Removing the cases without a price leaves them out of the next scan. The
mouse wheel scrolls the list without changing any price.</p>

<h2>Case batches</h2>
<ul>
<li><b>Cases per batch</b> sets the size of a batch.</li>
<li><b>Batch budget</b> limits the total cost of a batch.</li>
<li><b>Complete batch only</b> hides incomplete results.</li>
<li><b>Price buffer</b> protects estimates that rest on incomplete API data.</li>
</ul>

<h2>Formula</h2>
<p>Each expense can be enabled, disabled, renamed, changed or deleted. The enabled fees are
applied one after the other, giving the final net profit and ROI.</p>

<h2>If no deals are found</h2>
<ol>
<li>Check the enabled markets and their keys.</li>
<li>Make sure items are selected and their comparison prices are available.</li>
<li>Lower the minimum ROI and raise the maximum price for a while.</li>
<li>Run the connection test in the market settings.</li>
</ol>

<h2>Legal information</h2>
<div class="legal">
<p>Vintrel CS2 Scanner is an independent market-analysis tool. It is not a product of Valve
Corporation, Steam or the connected marketplaces. Their names, trademarks and images belong to
their owners and serve only to identify market data.</p>
<p>The program sells nothing, makes no automatic purchases and controls no funds. Data from
other parties' APIs may change or arrive late, and no profit is guaranteed.</p>
<p>Steam and each marketplace have their own terms, which you must follow. Check every offer
before a deal.</p>
</div>
)";

} // namespace vintrel
