/*
 * Checks how item pictures are drawn, fetched, cached and previewed in the item selection dialog.
 * The fixture builds a catalog whose links lead to the harness's loopback server; a test declares
 * the answers first, then opens the grid, whose cards send the requests. Results are read back
 * from three places: the server's request list, the pixmap stored on each card, and the picture
 * cache. Solid colours tell one answer from another by a single centre pixel. Where something must
 * not happen there is no event to wait for, so the tests pause for a fixed time and then look.
 */
#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "dialogs/item_pictures.h"
#include "dialogs/item_selection_dialog.h"
#include "gui/gui_harness.h"
#include "storage/interface_options.h"
#include "storage/item_catalog.h"
#include "storage/picture_cache.h"

namespace vintrel {
namespace {

using test::GuiHarness;

// PNG is lossless, so a test can compare pixels with the exact colour it filled in.
QByteArray png_bytes(QColor color = QColor(0x30, 0x90, 0xd0), QSize size = {92, 58})
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The centre is canvas-coloured on a placeholder and picture-coloured once a picture is drawn,
// which is what has_picture() relies on.
QRgb centre_pixel(const QPixmap& picture)
{
    return picture.toImage().pixel(picture.width() / 2, picture.height() / 2);
}

TEST(ItemPictureDrawing, FittingLetterboxesAndTheMarkTakesTheThemesAccent)
{
    // The width decides the scale: 368 to 184 is one half, so the height goes from 58 to 29.
    // Centred on row 58, the picture covers roughly rows 44 to 72, which leaves row 10 in the
    // upper band.
    const QPixmap wide = fitted_pixmap(png_bytes(Qt::white, {368, 58}), CARD_PICTURE_SIZE);
    ASSERT_EQ(wide.size(), CARD_PICTURE_SIZE);
    const QImage image = wide.toImage();
    // 184 x 29 in the middle, bands of the canvas colour above and below.
    EXPECT_EQ(image.pixel(92, 10), qRgb(0x07, 0x0a, 0x0e));
    EXPECT_EQ(image.pixel(92, 58), qRgb(0xff, 0xff, 0xff));
    EXPECT_TRUE(fitted_pixmap("not a picture", CARD_PICTURE_SIZE).isNull());
    EXPECT_EQ(placeholder_pixmap().size(), CARD_PICTURE_SIZE);

    const QPixmap plain = placeholder_pixmap();
    // An unselected card must come back pixel for pixel; the comparison goes through QImage
    // because QPixmap has no equality operator.
    EXPECT_EQ(decorate_card_pixmap(plain, false, DEFAULT_THEME, QFont()).toImage(), plain.toImage());
    const struct
    {
        std::string_view theme;
        QRgb accent;
    } themes[] = {{DEFAULT_THEME, qRgb(0xe4, 0x37, 0x3f)},
                  {WHITE_THEME, qRgb(0xc9, 0x2f, 0x36)},
                  {DARK_THEME, qRgb(0x85, 0x23, 0x32)}};
    for (const auto& [theme, accent] : themes) {
        const QImage marked = decorate_card_pixmap(plain, true, theme, QFont()).toImage();
        EXPECT_EQ(marked.pixel(3, 58), accent) << theme; // the frame
        EXPECT_EQ(marked.pixel(13, 23), accent) << theme; // the badge
        // The centre keeps the canvas colour, so the mark stays at the edge and does not tint the
        // picture.
        EXPECT_EQ(marked.pixel(92, 58), qRgb(0x07, 0x0a, 0x0e)) << theme;
    }
}

// Items whose picture links point at the loopback server, so each test decides what
// every picture answers.
class ItemPicturesTest : public ::testing::Test
{
protected:
    ItemPicturesTest()
    {
        std::vector<CatalogItem> items;
        // Item 0 is "MP9 | Finish 1000" and item 149 is "MP9 | Finish 1149". Four digits
        // throughout keep alphabetical and numeric order the same, and no name is the start of
        // another, so a search for "finish 1000" finds one item. The tests depend on this when
        // they take row i for item i.
        for (int i = 0; i < 150; ++i) {
            const std::string finish = "Finish " + std::to_string(1000 + i);
            items.push_back({"MP9 | " + finish, "MP9", finish, "Скины", {"Field-Tested"}, false, link(i)});
        }
        // An empty link gives a card that has nothing to request; its name sorts after every
        // "Finish", so it does not shift their rows.
        items.push_back({"MP9 | No Picture", "MP9", "No Picture", "Скины", {"Field-Tested"}, false, ""});
        m_catalog = ItemCatalog(std::move(items));
    }

    std::string link(int i) const { return harness.server().base_url() + path(i); }
    static std::string path(int i) { return "/pictures/" + std::to_string(1000 + i) + ".png"; }

    void serve_all(double delay = 0.0)
    {
        for (int i = 0; i < 150; ++i) {
            auto route = harness.server().on("GET", path(i)).respond(200, m_picture.toStdString());
            if (delay > 0) {
                route.delay(delay);
            }
        }
    }

    // The dialog with every MP9 card in the grid.
    ItemSelectionDialog& open_grid()
    {
        auto& dialog = harness.show_window<ItemSelectionDialog>(m_catalog, std::vector<std::string> {});
        m_cards = test::find_child<QListWidget>(&dialog, "itemCards");
        // The search is in lower case although the names say "MP9", so these tests need matching
        // that ignores case. The direct rebuild_tree() call fills the grid without waiting for
        // whatever the text change sets off.
        test::find_child<QLineEdit>(&dialog, "itemSearch")->setText("mp9");
        dialog.rebuild_tree();
        return dialog;
    }

    // A multiset keeps repeats, so a picture requested twice shows up as a count of 2.
    std::multiset<std::string> requested_paths() const
    {
        std::multiset<std::string> paths;
        for (const auto& request : harness.server().requests()) {
            paths.insert(request.path);
        }
        return paths;
    }

    // Gives null for a row outside the grid, and has_picture() does not check for it: call both
    // only after the grid is filled.
    QListWidgetItem* card(int i) const { return m_cards->item(i); }
    bool has_picture(int i) const
    {
        return centre_pixel(card(i)->data(CARD_PIXMAP_ROLE).value<QPixmap>()) != qRgb(0x07, 0x0a, 0x0e);
    }

    // Mutable because the const helpers call server(), which is not a const method.
    mutable GuiHarness harness;
    ItemCatalog m_catalog;
    QListWidget* m_cards = nullptr;
    QByteArray m_picture = png_bytes();
};

TEST_F(ItemPicturesTest, ScrollingRequestsEachShownCardOnceAndNoOtherCard)
{
    serve_all();
    open_grid();
    ASSERT_TRUE(test::wait_until([&] { return has_picture(0); }));
    QTest::qWait(50);

    const auto requested_before_scrolling = requested_paths();
    // Cards up to 180 pixels above or below the visible area may load ahead. The first 12 are
    // expected whatever the window shows.
    const QRect catchment = m_cards->viewport()->rect().adjusted(0, -180, 0, 180);
    for (int i = 0; i < 150; ++i) {
        const bool near = i < 12 || m_cards->visualItemRect(card(i)).intersects(catchment);
        EXPECT_EQ(requested_before_scrolling.count(path(i)), near ? 1U : 0U) << i;
    }
    // If everything had been requested already, the scrolling below would prove nothing.
    ASSERT_LT(requested_before_scrolling.size(), 150U);

    auto* bar = m_cards->verticalScrollBar();
    while (bar->value() < bar->maximum()) {
        // Half a page at a time brings every card through the visible area; the clamp makes the
        // last step land on the maximum, which ends the loop.
        bar->setValue(std::min(bar->value() + bar->pageStep() / 2, bar->maximum()));
        QApplication::processEvents();
    }
    // This counts requests, not different paths, so a repeat could end the wait early; the pause
    // and the count per path below would reveal it.
    ASSERT_TRUE(test::wait_until([&] { return requested_paths().size() >= 150U; }));
    QTest::qWait(50);
    const auto requested = requested_paths();
    for (int i = 0; i < 150; ++i) {
        EXPECT_EQ(requested.count(path(i)), 1U) << i;
    }
    // With each of the 150 paths seen once, this total leaves no room for any other request.
    EXPECT_EQ(requested.size(), 150U);
    EXPECT_TRUE(harness.server().failures().empty());
    ASSERT_TRUE(test::wait_until([&] { return has_picture(149); }));
    EXPECT_EQ(read_picture_cache(link(149)), m_picture.toStdString());
}

TEST_F(ItemPicturesTest, CachedPictureNeedsNoRequestAndADamagedOneIsFetchedAgain)
{
    serve_all();
    // The cache is seeded before the dialog exists: item 0 with a good picture, item 1 with bytes
    // that do not decode.
    save_picture_cache(picture_cache_path(link(0)), m_picture.toStdString());
    save_picture_cache(picture_cache_path(link(1)), "damaged");
    open_grid();
    ASSERT_TRUE(test::wait_until([&] { return has_picture(0) && has_picture(1); }));
    QTest::qWait(50);
    const auto requested = requested_paths();
    EXPECT_EQ(requested.count(path(0)), 0U);
    EXPECT_EQ(requested.count(path(1)), 1U);
    EXPECT_EQ(read_picture_cache(link(1)), m_picture.toStdString());
}

TEST_F(ItemPicturesTest, RefilledGridDropsAnswersForTheOldCards)
{
    const QByteArray late = png_bytes(Qt::red);
    const QByteArray current = png_bytes(Qt::yellow);
    test::Reply slow(200, late.toStdString());
    slow.delay_seconds = 0.5;
    // Replies go out in order of request: red after 0.5 s for the first, yellow at once for the
    // second.
    harness.server().on("GET", path(0)).respond_sequence({slow, test::Reply(200, current.toStdString())});
    auto& dialog = harness.show_window<ItemSelectionDialog>(m_catalog, std::vector<std::string> {});
    m_cards = test::find_child<QListWidget>(&dialog, "itemCards");
    test::find_child<QLineEdit>(&dialog, "itemSearch")->setText("finish 1000");
    dialog.rebuild_tree();
    // The first request must have reached the server before the refill, or the slow red reply
    // would not belong to the old card.
    ASSERT_TRUE(test::wait_until([&] { return harness.server().requests().size() == 1; }));

    // Filled again while the first answer is on its way: the second request answers
    // first, and the first answer must change neither the card nor the cache.
    dialog.rebuild_tree();
    ASSERT_TRUE(test::wait_until([&] { return has_picture(0); }));
    // Longer than the 0.5 s delay, so the red answer has had time to arrive and be dropped.
    QTest::qWait(700);
    ASSERT_EQ(harness.server().requests().size(), 2U);
    EXPECT_EQ(centre_pixel(card(0)->data(CARD_PIXMAP_ROLE).value<QPixmap>()), qRgb(0xff, 0xff, 0x00));
    EXPECT_EQ(read_picture_cache(link(0)), current.toStdString());
}

TEST_F(ItemPicturesTest, UndecodableAnswerKeepsThePlaceholderAndWritesNoCacheFile)
{
    for (int i = 0; i < 150; ++i) {
        harness.server().on("GET", path(i)).respond(200, "<html>not a picture</html>");
    }
    open_grid();
    // Status 200 alone must not count as success: the pause after a dozen requests gives their
    // answers time to be tried and rejected.
    ASSERT_TRUE(test::wait_until([&] { return harness.server().requests().size() >= 12; }));
    QTest::qWait(100);
    EXPECT_FALSE(has_picture(0));
    EXPECT_FALSE(std::filesystem::exists(picture_cache_path(link(0))));
}

TEST_F(ItemPicturesTest, PreviewShowsTheLatestItemOnlyAndSaysWhyWhenThereIsNone)
{
    // Item 0 answers late, item 1 at once, item 2 with no picture, item 3 is missing.
    harness.server().on("GET", path(0)).respond(200, m_picture.toStdString()).delay(0.3);
    harness.server().on("GET", path(1)).respond(200, png_bytes(Qt::yellow).toStdString());
    harness.server().on("GET", path(2)).respond(200, "not a picture");
    harness.server().on("GET", path(3)).respond(404, "");
    for (int i = 4; i < 150; ++i) {
        harness.server().on("GET", path(i)).respond(200, m_picture.toStdString());
    }
    auto& dialog = open_grid();
    auto* preview = test::find_child<QLabel>(&dialog, "itemImage");
    // Finds the card by its stored catalog name and makes it current, as picking it in the grid
    // would.
    const auto show_card = [&](const QString& name) {
        for (int i = 0; i < m_cards->count(); ++i) {
            if (m_cards->item(i)->data(CATALOG_NAME_ROLE).toString() == name) {
                m_cards->setCurrentRow(i);
                return;
            }
        }
        ADD_FAILURE() << "no card " << name.toStdString();
    };

    show_card("MP9 | Finish 1000");
    EXPECT_EQ(preview->text(), "Загрузка крупного изображения…");
    show_card("MP9 | Finish 1001");
    ASSERT_TRUE(test::wait_until([&] { return !preview->pixmap().isNull(); }));
    // Item 0 answers after 300 ms, so by 400 ms its late picture has had its chance to replace the
    // yellow one.
    QTest::qWait(400);
    EXPECT_EQ(centre_pixel(preview->pixmap()), qRgb(0xff, 0xff, 0x00));

    show_card("MP9 | Finish 1000");
    show_card("MP9 | No Picture");
    EXPECT_EQ(preview->text(), "Изображение недоступно");
    QTest::qWait(400);
    EXPECT_EQ(preview->text(), "Изображение недоступно");
    EXPECT_TRUE(preview->pixmap().isNull());

    show_card("MP9 | Finish 1000");
    // Clearing the selection leaves the current row as it was, so the hint has to return on the
    // selection change alone.
    m_cards->clearSelection();
    EXPECT_EQ(preview->text(), "Крупное изображение предмета");
    QTest::qWait(400);
    EXPECT_EQ(preview->text(), "Крупное изображение предмета");

    show_card("MP9 | Finish 1002");
    // The two failures read differently: item 2 answers 200 with bytes that do not decode, item 3
    // answers 404.
    ASSERT_TRUE(test::wait_until([&] { return preview->text() == "Не удалось открыть изображение"; }));
    show_card("MP9 | Finish 1003");
    ASSERT_TRUE(test::wait_until([&] { return preview->text() == "Изображение временно недоступно"; }));
}

TEST_F(ItemPicturesTest, PreviewFitsTheOptionsColumnInsteadOfWideningIt)
{
    serve_all();
    auto& dialog = open_grid();
    dialog.resize(1100, 760);
    auto* preview = test::find_child<QLabel>(&dialog, "itemImage");
    auto* scroll = test::find_child<QScrollArea>(&dialog, "optionsScroll");
    m_cards->setCurrentRow(0);
    ASSERT_TRUE(test::wait_until([&] { return !preview->pixmap().isNull(); }));
    // Lets pending layout work triggered by the new picture run before widths are measured.
    QApplication::processEvents();

    // The picture is made at its full size; the column keeps to the room it has, so
    // neither the picture nor the groups below it are cut at the edge.
    ASSERT_LT(scroll->viewport()->width(), preview->pixmap().width());
    EXPECT_LE(scroll->widget()->width(), scroll->viewport()->width());
    EXPECT_LE(preview->width(), scroll->viewport()->width());
}

} // namespace
} // namespace vintrel
