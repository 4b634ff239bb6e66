/*
 * Loads, scales and decorates the pictures of an item grid and of one large preview, with the disk
 * cache asked before the network. Cached bytes that decode are shown at once; otherwise a download
 * starts and its answer arrives later on the event loop. By then the grid may have been refilled
 * or another item previewed, so the answer is compared with the current generation or token before
 * it touches a widget. An answer goes into the cache only after it has decoded and been shown.
 * Whoever refills the grid must raise the generation and then schedule a thumbnail pass.
 */
#include "dialogs/item_pictures.h"

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPainter>
#include <QPen>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include "presentation/widget_translation.h"
#include "shell/text.h"
#include "storage/interface_options.h"
#include "storage/item_catalog.h"
#include "storage/picture_cache.h"

namespace vintrel {

namespace {

const QColor CANVAS_COLOR(0x07, 0x0a, 0x0e);
// A picture that does not come in this time is given up; the card keeps its placeholder.
constexpr int PICTURE_TRANSFER_TIMEOUT_MS = 20000;
// Item pictures are a few hundred kilobytes; a larger answer is no picture worth
// holding in memory and is cut off.
constexpr qint64 MAX_PICTURE_BYTES = 8 * 1024 * 1024;

QColor selection_accent(std::string_view theme)
{
    if (theme == DARK_THEME) {
        return QColor(0x85, 0x23, 0x32);
    }
    if (theme == WHITE_THEME) {
        return QColor(0xc9, 0x2f, 0x36);
    }
    return QColor(0xe4, 0x37, 0x3f);
}

} // namespace

QString image_cache_path(const std::string& link)
{
    return QString::fromStdString(picture_cache_path(link).string());
}

void save_image_cache(const QString& path, const QByteArray& data)
{
    save_picture_cache(path.toStdString(), std::string_view(data.constData(), static_cast<std::size_t>(data.size())));
}

QPixmap fitted_pixmap(const QByteArray& data, QSize size)
{
    QImage image;
    if (data.isEmpty() || !image.loadFromData(data) || image.isNull()) {
        return {};
    }
    const QImage scaled = image.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QPixmap canvas(size);
    canvas.fill(CANVAS_COLOR);
    QPainter painter(&canvas);
    // Centres the picture: one of 512 x 256 on a 184 x 116 canvas is scaled to 184 x 92 and drawn
    // at x 0, y 12.
    painter.drawImage((size.width() - scaled.width()) / 2, (size.height() - scaled.height()) / 2, scaled);
    painter.end();
    return canvas;
}

QPixmap placeholder_pixmap()
{
    // Built on the first call, not at program start, because a QPixmap needs the application
    // object. Later calls share the same pixel data.
    static const QPixmap placeholder = [] {
        QPixmap canvas(CARD_PICTURE_SIZE);
        canvas.fill(CANVAS_COLOR);
        return canvas;
    }();
    return placeholder;
}

QPixmap decorate_card_pixmap(const QPixmap& picture, bool selected, std::string_view theme, const QFont& font)
{
    // The copy shares its pixels until the painter writes to it, so the undecorated picture that
    // the caller holds stays as it was.
    QPixmap copy = picture;
    if (!selected || picture.isNull()) {
        return copy;
    }
    const QColor accent = selection_accent(theme);
    QPainter painter(&copy);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(QPen(accent, 5));
    painter.setBrush(Qt::NoBrush);
    // The 5 wide pen reaches 2.5 to each side. On a 184 wide picture the line runs from 3 to 180,
    // so the stroke ends at 182.5 and is not clipped.
    painter.drawRoundedRect(QRectF(3, 3, picture.width() - 7, picture.height() - 7), 9, 9);
    const QRectF badge(9, 9, 28, 28);
    painter.setPen(Qt::NoPen);
    painter.setBrush(accent);
    painter.drawEllipse(badge);
    QFont mark = font;
    mark.setPointSize(14);
    mark.setBold(true);
    painter.setFont(mark);
    painter.setPen(QColor(0xff, 0xff, 0xff));
    painter.drawText(badge, Qt::AlignCenter, QStringLiteral("✓"));
    painter.end();
    return copy;
}

PictureDownloader::PictureDownloader(QObject* parent)
    : QObject(parent)
    , m_network(new QNetworkAccessManager(this))
{
    m_network->setTransferTimeout(PICTURE_TRANSFER_TIMEOUT_MS);
}

std::optional<QByteArray> PictureDownloader::cached(const std::string& link)
{
    auto bytes = read_picture_cache(link);
    if (!bytes) {
        return std::nullopt;
    }
    return QByteArray(bytes->data(), static_cast<qsizetype>(bytes->size()));
}

void PictureDownloader::get(const std::string& link, QObject* context,
                            std::function<void(std::optional<QByteArray>)> done)
{
    const QUrl url(QString::fromStdString(picture_request_url(link)));
    QNetworkReply* reply = m_network->get(QNetworkRequest(url));
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
        // Counts the bytes received, since the announced total may be unknown. The abort makes the
        // reply finish with an error, so `done` gets nothing.
        if (received > MAX_PICTURE_BYTES) {
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::finished, context, [reply, done = std::move(done)] {
        // The reply is the sender of this signal, so it may not be deleted directly here; it also
        // has to live until its body is read below.
        reply->deleteLater();
        if (reply->error() != QNetworkReply::NoError) {
            done(std::nullopt);
            return;
        }
        done(reply->readAll());
    });
}

ItemPictures::ItemPictures(const ItemCatalog& catalog, QListWidget* cards, QLabel* preview, std::string theme,
                           std::function<void(QListWidgetItem*)> restyle, QObject* parent)
    : QObject(parent)
    , m_catalog(catalog)
    , m_cards(cards)
    , m_preview(preview)
    , m_theme(std::move(theme))
    , m_restyle(std::move(restyle))
    , m_downloader(new PictureDownloader(this))
{ }

void ItemPictures::update_item_image(const CatalogItem& item)
{
    const std::string link(trim_white_space(item.image));
    m_preview->setPixmap(QPixmap());
    if (link.empty()) {
        m_preview_token.clear();
        m_preview->setText(translated(QStringLiteral("Изображение недоступно")));
        return;
    }
    const std::string token = picture_link_digest(link);
    // Set before the cache is asked, so a download still running for the item shown earlier is
    // dropped even when this picture comes from the cache.
    m_preview_token = token;
    if (const auto bytes = PictureDownloader::cached(link)) {
        const QPixmap picture = fitted_pixmap(*bytes, PREVIEW_PICTURE_SIZE);
        if (!picture.isNull()) {
            m_preview->setPixmap(picture);
            return;
        }
    }
    m_preview->setText(translated(QStringLiteral("Загрузка крупного изображения…")));
    m_downloader->get(link, this, [this, link, token](std::optional<QByteArray> body) {
        // The token depends on the link alone: going from one item to another and back accepts the
        // first answer too, which is the right picture.
        if (m_preview_token != token) {
            return;
        }
        if (!body) {
            m_preview->setText(translated(QStringLiteral("Изображение временно недоступно")));
            return;
        }
        const QPixmap picture = fitted_pixmap(*body, PREVIEW_PICTURE_SIZE);
        if (picture.isNull()) {
            m_preview->setText(translated(QStringLiteral("Не удалось открыть изображение")));
            return;
        }
        m_preview->setPixmap(picture);
        save_image_cache(image_cache_path(link), *body);
    });
}

void ItemPictures::schedule_visible_thumbnails()
{
    // Runs once control is back in the event loop. Several passes may queue up; the state role
    // keeps the later ones from asking twice.
    QTimer::singleShot(0, this, &ItemPictures::load_visible_thumbnails);
}

void ItemPictures::load_visible_thumbnails()
{
    if (m_cards == nullptr || m_cards->count() == 0) {
        return;
    }
    const int generation = m_generation;
    // For a viewport 600 pixels high this spans y from -180 to 779, in the same viewport
    // coordinates that visualItemRect uses.
    const QRect catchment
        = m_cards->viewport()->rect().adjusted(0, -THUMBNAIL_CATCHMENT_PIXELS, 0, THUMBNAIL_CATCHMENT_PIXELS);
    const auto& by_name = m_catalog.by_name();
    for (int index = 0; index < m_cards->count(); ++index) {
        QListWidgetItem* card = m_cards->item(index);
        if (card->data(THUMBNAIL_STATE_ROLE).toBool()) {
            continue;
        }
        if (index >= ALWAYS_LOADED_CARDS && !m_cards->visualItemRect(card).intersects(catchment)) {
            continue;
        }
        // Marked before the picture is there, so a failed download is not repeated at each scroll;
        // the card is tried again after a refill.
        card->setData(THUMBNAIL_STATE_ROLE, true);
        const auto found = by_name.find(card->data(CATALOG_NAME_ROLE).toString().toStdString());
        if (found != by_name.end()) {
            load_card_thumbnail(found->second, generation);
        }
    }
}

void ItemPictures::load_card_thumbnail(const CatalogItem& item, int generation)
{
    const std::string link(trim_white_space(item.image));
    if (link.empty()) {
        return;
    }
    // The answer finds its card by name, as a card pointer could dangle after a refill.
    const QString name = QString::fromStdString(item.name);
    if (const auto bytes = PictureDownloader::cached(link)) {
        if (set_card_thumbnail(name, *bytes, generation)) {
            return;
        }
    }
    m_downloader->get(link, this, [this, link, name, generation](std::optional<QByteArray> body) {
        if (generation != m_generation || !body) {
            return;
        }
        if (set_card_thumbnail(name, *body, generation)) {
            save_image_cache(image_cache_path(link), *body);
        }
    });
}

// Returns true only when a card took the picture, which lets the caller store a downloaded body or
// skip the download after a cache hit.
bool ItemPictures::set_card_thumbnail(const QString& name, const QByteArray& data, int generation)
{
    if (generation != m_generation) {
        return false;
    }
    const QPixmap picture = fitted_pixmap(data, CARD_PICTURE_SIZE);
    if (picture.isNull()) {
        return false;
    }
    for (int index = 0; index < m_cards->count(); ++index) {
        QListWidgetItem* card = m_cards->item(index);
        if (card->data(CATALOG_NAME_ROLE).toString() != name) {
            continue;
        }
        card->setData(CARD_PIXMAP_ROLE, picture);
        if (m_catalog.by_name().contains(name.toStdString())) {
            m_restyle(card);
        } else {
            card->setIcon(QIcon(picture));
        }
        return true;
    }
    return false;
}

QPixmap ItemPictures::decorate(const QPixmap& picture, bool selected) const
{
    return decorate_card_pixmap(picture, selected, m_theme, m_cards->font());
}

} // namespace vintrel
