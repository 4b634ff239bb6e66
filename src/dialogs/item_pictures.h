#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <QByteArray>
#include <QFont>
#include <QObject>
#include <QPixmap>
#include <QSize>
#include <QString>

class QLabel;
class QListWidget;
class QListWidgetItem;
class QNetworkAccessManager;

namespace vintrel {

struct CatalogItem;
class ItemCatalog;

// Item-data roles of a card of the item grid.
inline constexpr int CATALOG_NAME_ROLE = Qt::UserRole;
// Whether the card's thumbnail was already asked for since the grid was filled.
inline constexpr int THUMBNAIL_STATE_ROLE = Qt::UserRole + 1;
// The card's picture without the selection mark.
inline constexpr int CARD_PIXMAP_ROLE = Qt::UserRole + 3;

inline constexpr QSize CARD_PICTURE_SIZE {184, 116};
inline constexpr QSize PREVIEW_PICTURE_SIZE {440, 286};
// Cards nearer than this to the visible part of the grid are loaded ahead of scrolling.
inline constexpr int THUMBNAIL_CATCHMENT_PIXELS = 180;
// The first cards of a grid are always loaded, wherever they sit.
inline constexpr int ALWAYS_LOADED_CARDS = 12;

// The cache file of a picture link (see picture_cache_path).
QString image_cache_path(const std::string& link);
// Writes a cache file; failures are ignored.
void save_image_cache(const QString& path, const QByteArray& data);

// The picture scaled smoothly to fit `size`, centred on a canvas of exactly `size`
// filled with the picture background; a null pixmap when the bytes are no picture.
QPixmap fitted_pixmap(const QByteArray& data, QSize size);
// The empty card picture.
QPixmap placeholder_pixmap();
// An unselected card's picture unchanged; a selected card's with a frame and a check
// mark in the theme's accent.
QPixmap decorate_card_pixmap(const QPixmap& picture, bool selected, std::string_view theme, const QFont& font);

// Downloads picture links through the picture host endpoints, asynchronously on the
// GUI thread's event loop, and reads the per-user cache.
class PictureDownloader : public QObject
{
    Q_OBJECT

public:
    explicit PictureDownloader(QObject* parent = nullptr);

    // The cached bytes of a link, or nothing when there are none or they cannot be read.
    static std::optional<QByteArray> cached(const std::string& link);

    // GETs the link; `done` gets the body, or nothing on a network or HTTP error. It
    // runs on the GUI thread, and never after `context` is gone.
    void get(const std::string& link, QObject* context, std::function<void(std::optional<QByteArray>)> done);

private:
    QNetworkAccessManager* m_network;
};

// The card thumbnails and the large preview of the item selection dialog. Only cards
// that are visible or near it are loaded, each at most once per filling of the grid;
// answers for a grid that was refilled (older generation) or for a preview that was
// replaced (other token) are dropped.
class ItemPictures : public QObject
{
    Q_OBJECT

public:
    // `restyle` draws a card again from its stored picture and selection state.
    // `catalog` outlives this object.
    ItemPictures(const ItemCatalog& catalog, QListWidget* cards, QLabel* preview, std::string theme,
                 std::function<void(QListWidgetItem*)> restyle, QObject* parent);

    int generation() const { return m_generation; }
    // Called whenever the grid is refilled: answers for the old cards are dropped.
    void start_generation() { ++m_generation; }

    // Shows the item's large picture, from the cache or the network.
    void update_item_image(const CatalogItem& item);
    // Forgets the preview that was asked for, so a late answer is dropped.
    void clear_preview_token() { m_preview_token.clear(); }

    // Loads the thumbnails of the qualifying cards after the current event.
    void schedule_visible_thumbnails();
    void load_visible_thumbnails();
    void load_card_thumbnail(const CatalogItem& item, int generation);
    bool set_card_thumbnail(const QString& name, const QByteArray& data, int generation);

    QPixmap decorate(const QPixmap& picture, bool selected) const;

private:
    const ItemCatalog& m_catalog;
    QListWidget* m_cards;
    QLabel* m_preview;
    std::string m_theme;
    std::function<void(QListWidgetItem*)> m_restyle;
    PictureDownloader* m_downloader;
    std::string m_preview_token;
    int m_generation = 0;
};

} // namespace vintrel
