/*
 * Drives the item selection dialog through its widgets, found by object name, and checks the
 * market names it hands back. One fixture gives it a six-row catalog, so that counts and texts can
 * be spelled out exactly; the other opens it over the program's own catalog for search and
 * translation. The helpers build on each other: open the dialog, search to bring up cards, pick
 * one, tick wears and variants, press the add button. A search set by a test is followed by a
 * direct tree rebuild, because the dialog itself waits for a pause in typing. The interface
 * language outlives a test, so both fixtures put Russian back.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include "dialogs/item_pictures.h"
#include "dialogs/item_selection_dialog.h"
#include "gui/gui_harness.h"
#include "gui/untranslated_text.h"
#include "shell/i18n.h"
#include "storage/item_catalog.h"

namespace vintrel {
namespace {

using test::GuiHarness;
using Names = std::vector<std::string>;

// A vector copy of WEAR_ORDER, in the same order, for catalog rows that come in the full range of
// wears.
const std::vector<std::string> ALL_WEARS(WEAR_ORDER.begin(), WEAR_ORDER.end());

// A small catalog whose gloves claim a StatTrak™ version, which the dialog must still
// never offer.
ItemCatalog small_catalog()
{
    // A row starts with the full market name, the weapon, the finish, the category and the wears,
    // followed by the StatTrak™ flag. The numbers expected below rest on these rows: the two AK-47
    // skins, for instance, make the tree show "Винтовка  ·  2". The agent has an empty wear list,
    // which is what hides the wear choice for it.
    return ItemCatalog({
        {"AK-47 | Redline", "AK-47", "Redline", "Скины", {"Minimal Wear", "Field-Tested", "Well-Worn"}, true, ""},
        {"AK-47 | Vulcan", "AK-47", "Vulcan", "Скины", ALL_WEARS, true, ""},
        {"AWP | Asiimov", "AWP", "Asiimov", "Скины", {"Field-Tested"}, true, ""},
        {"★ Karambit | Doppler", "Karambit", "Doppler", "Ножи", {"Factory New", "Minimal Wear"}, true, ""},
        {"★ Sport Gloves | Vice", "Sport Gloves", "Vice", "Перчатки", ALL_WEARS, true, ""},
        {"'The Doctor' Romanov | Sabre", "Sabre", "", "Агенты", {}, false, ""},
    });
}

class ItemSelectionDialogTest : public ::testing::Test
{
protected:
    // gtest destroys the fixture even when an ASSERT cut the test short, so a changed language
    // cannot reach the next test.
    ~ItemSelectionDialogTest() override { set_language("ru"); }

    // The names in selected are full market names with wear and StatTrak™ mark, as
    // selected_items() returns them, not catalog names.
    ItemSelectionDialog& open(const Names& selected, const std::string& category = "Скины")
    {
        return harness.show_window<ItemSelectionDialog>(m_catalog, selected, category);
    }

    static QListWidget* cards(ItemSelectionDialog& dialog)
    {
        return test::find_child<QListWidget>(&dialog, "itemCards");
    }

    // Compares the catalog name stored on the card, because the visible text is split over two
    // lines and gains a check mark once a variant is selected. It sees just the cards now listed,
    // so a search or a choice in the tree has to come first. A missing card is reported as a
    // failure and gives null.
    static QListWidgetItem* card(ItemSelectionDialog& dialog, const QString& name)
    {
        auto* list = cards(dialog);
        for (int i = 0; i < list->count(); ++i) {
            if (list->item(i)->data(CATALOG_NAME_ROLE).toString() == name) {
                return list->item(i);
            }
        }
        ADD_FAILURE() << "no card " << name.toStdString();
        return nullptr;
    }

    // Rebuilds at once instead of waiting for the typing pause, so the caller can read the cards
    // on its next line.
    static void search(ItemSelectionDialog& dialog, const QString& text)
    {
        test::find_child<QLineEdit>(&dialog, "itemSearch")->setText(text);
        dialog.rebuild_tree();
    }

    // Searches for the full name first, so the card is listed whichever tree node was current. A
    // failed ASSERT here leaves this helper alone; the calling test goes on.
    static void pick(ItemSelectionDialog& dialog, const QString& name)
    {
        search(dialog, name);
        auto* found = card(dialog, name);
        ASSERT_NE(found, nullptr);
        // The card is chosen in the list, as a user would do it, and current_item() then shows
        // that the dialog followed.
        cards(dialog)->setCurrentItem(found);
        ASSERT_NE(dialog.current_item(), nullptr);
    }

    // Looks the box up by its label within the wear group, so the item must have been picked
    // before. Returns null after reporting a failure.
    static QCheckBox* wear(ItemSelectionDialog& dialog, const QString& name)
    {
        for (auto* box : test::find_child<QGroupBox>(&dialog, "wearGroup")->findChildren<QCheckBox*>()) {
            if (box->text() == name) {
                return box;
            }
        }
        ADD_FAILURE() << "no wear box " << name.toStdString();
        return nullptr;
    }

    // Sets each wear box one way or the other, so what the dialog had ticked for the item
    // beforehand does not matter, then both variant boxes, then presses add. The names added are
    // wears times variants.
    static void choose(ItemSelectionDialog& dialog, const QStringList& wears, bool ordinary, bool stattrak)
    {
        for (auto* box : test::find_child<QGroupBox>(&dialog, "wearGroup")->findChildren<QCheckBox*>()) {
            box->setChecked(wears.contains(box->text()));
        }
        test::find_child<QCheckBox>(&dialog, "ordinaryVariant")->setChecked(ordinary);
        test::find_child<QCheckBox>(&dialog, "stattrakVariant")->setChecked(stattrak);
        test::click(test::find_child<QPushButton>(&dialog, "addVariants"));
    }

    // Declared before the harness, so it is destroyed after it: a dialog given this catalog must
    // not find it gone while the harness is torn down.
    ItemCatalog m_catalog = small_catalog();
    GuiHarness harness;
};

TEST_F(ItemSelectionDialogTest, PicksVariantsAcrossCategoriesAndWearsAsSortedMarketNames)
{
    // One name is padded and not in the catalog, the other is empty. The first must come back
    // trimmed, the second must vanish.
    auto& dialog = open({"  Unknown Sticker  ", ""});
    pick(dialog, "AK-47 | Redline");
    choose(dialog, {"Field-Tested", "Minimal Wear"}, true, true);
    pick(dialog, "AWP | Asiimov");
    choose(dialog, {"Field-Tested"}, false, true);
    // The category is switched by position, and index 1 has to list the knives. What was added
    // under the first category must survive the switch.
    test::find_child<QComboBox>(&dialog, "itemCategory")->setCurrentIndex(1);
    pick(dialog, "★ Karambit | Doppler");
    choose(dialog, {"Factory New"}, false, true);

    // Seven names: two wears times two variants for Redline, then one each for Asiimov, Karambit
    // and the sticker. The order is that of the bytes, which puts "StatTrak™" before "Unknown" and
    // the multi-byte star last. On a knife the StatTrak™ mark follows the star.
    EXPECT_EQ(dialog.selected_items(),
              (Names {
                  "AK-47 | Redline (Field-Tested)",
                  "AK-47 | Redline (Minimal Wear)",
                  "StatTrak™ AK-47 | Redline (Field-Tested)",
                  "StatTrak™ AK-47 | Redline (Minimal Wear)",
                  "StatTrak™ AWP | Asiimov (Field-Tested)",
                  "Unknown Sticker",
                  "★ StatTrak™ Karambit | Doppler (Factory New)",
              }));
    auto* list = test::find_child<QListWidget>(&dialog, "selectedVariants");
    EXPECT_EQ(list->count(), 7);
    EXPECT_EQ(test::find_child<QLabel>(&dialog, "summary")->text(),
              "Точных вариантов в поиске: 7. Прайс-листы фильтруются локально; точечные API получают только выбранные "
              "названия.");
}

TEST_F(ItemSelectionDialogTest, AddingReplacesOnlyTheCheckedWears)
{
    // Two names of one skin that differ in both wear and variant, so replacing the whole skin, or
    // a whole variant, would show in the result.
    auto& dialog = open({"StatTrak™ AK-47 | Redline (Field-Tested)", "AK-47 | Redline (Minimal Wear)"});
    pick(dialog, "AK-47 | Redline");
    // The panel shows what is selected: both wears, both variants.
    EXPECT_TRUE(wear(dialog, "Field-Tested")->isChecked());
    EXPECT_TRUE(wear(dialog, "Minimal Wear")->isChecked());
    EXPECT_FALSE(wear(dialog, "Well-Worn")->isChecked());
    EXPECT_TRUE(test::find_child<QCheckBox>(&dialog, "stattrakVariant")->isChecked());

    // Field-Tested is ticked with both variants and so gains its ordinary name. Minimal Wear is
    // unticked by this call, yet keeps the name it had: an unticked wear is left alone, not
    // removed.
    choose(dialog, {"Field-Tested"}, true, true);
    EXPECT_EQ(dialog.selected_items(),
              (Names {"AK-47 | Redline (Field-Tested)", "AK-47 | Redline (Minimal Wear)",
                      "StatTrak™ AK-47 | Redline (Field-Tested)"}));
}

TEST_F(ItemSelectionDialogTest, GlovesNeverOfferStatTrakAndAgentsHaveNoWears)
{
    auto& dialog = open({}, "Перчатки");
    pick(dialog, "★ Sport Gloves | Vice");
    auto* stattrak = test::find_child<QCheckBox>(&dialog, "stattrakVariant");
    EXPECT_FALSE(stattrak->isEnabled());
    EXPECT_FALSE(stattrak->isChecked());
    // setChecked() works on a disabled box too, so this forces the tick that a user cannot make.
    // Adding must still yield just the ordinary gloves, whatever the box or the catalog flag says.
    stattrak->setChecked(true);
    choose(dialog, {"Factory New"}, true, true);
    EXPECT_EQ(dialog.selected_items(), (Names {"★ Sport Gloves | Vice (Factory New)"}));

    // Index 3 has to list the agents. With no wears and no variants to choose, add takes the bare
    // catalog name, without a wear in brackets.
    test::find_child<QComboBox>(&dialog, "itemCategory")->setCurrentIndex(3);
    pick(dialog, "'The Doctor' Romanov | Sabre");
    // isHidden() tells whether the group itself was hidden, whereas a false isVisible() could also
    // come from a parent that is not on screen.
    EXPECT_TRUE(test::find_child<QGroupBox>(&dialog, "wearGroup")->isHidden());
    EXPECT_TRUE(test::find_child<QGroupBox>(&dialog, "variantGroup")->isHidden());
    EXPECT_EQ(test::find_child<QPushButton>(&dialog, "removeItem")->text(), "Убрать этого агента из поиска");
    test::click(test::find_child<QPushButton>(&dialog, "addVariants"));
    EXPECT_EQ(dialog.selected_items(), (Names {"'The Doctor' Romanov | Sabre", "★ Sport Gloves | Vice (Factory New)"}));
}

TEST_F(ItemSelectionDialogTest, AddingWithoutAWearOrVariantExplainsWhy)
{
    auto& dialog = open({});
    // Presses add and compares the title of the message box that follows. The driver is armed
    // before the click, because a box run by exec() would keep the click from returning until
    // something closes it.
    const auto expect_box = [&](const QString& title) {
        QString shown;
        auto driver = test::on_next_modal([&](QWidget* box) {
            shown = box->windowTitle();
            box->close();
        });
        test::click(test::find_child<QPushButton>(&dialog, "addVariants"));
        // Waits until no modal widget is left, so that the next press reaches the dialog and not a
        // box still closing.
        test::wait_until([&] { return driver->ran() && QApplication::activeModalWidget() == nullptr; });
        EXPECT_EQ(shown, title);
    };
    // Nothing picked yet.
    expect_box("Предмет не выбран");
    // The complaints come in the order item, wear, variant, and each step here mends one of them
    // to reach the next. Vulcan has no selected variants, so its wear boxes start unticked.
    pick(dialog, "AK-47 | Vulcan");
    expect_box("Износ не выбран");
    wear(dialog, "Factory New")->setChecked(true);
    test::find_child<QCheckBox>(&dialog, "ordinaryVariant")->setChecked(false);
    expect_box("Вариант не выбран");
    // None of the three refused presses may have added a name.
    EXPECT_TRUE(dialog.selected_items().empty());
}

TEST_F(ItemSelectionDialogTest, ReopeningMarksTheSelectedCardsAndCancelReturnsNothing)
{
    const Names chosen {"AK-47 | Vulcan (Factory New)"};
    auto& dialog = open(chosen);
    // A lower-case search lists both AK-47 skins, one selected and one not, for comparison.
    search(dialog, "ak-47");
    auto* vulcan = card(dialog, "AK-47 | Vulcan");
    auto* redline = card(dialog, "AK-47 | Redline");
    EXPECT_EQ(vulcan->text(), "✓ AK-47\nVulcan");
    EXPECT_TRUE(vulcan->font().bold());
    EXPECT_EQ(vulcan->toolTip(), "AK-47 | Vulcan\nВыбрано вариантов: 1");
    EXPECT_EQ(redline->text(), "AK-47\nRedline");
    EXPECT_FALSE(redline->font().bold());

    // A separate dialog, because exec() blocks: the driver works inside its event loop. It adds a
    // variant and then cancels, and exec() must report Rejected even though the selection had been
    // changed.
    ItemSelectionDialog modal(m_catalog, chosen);
    auto driver = test::on_next_modal([&](QWidget*) {
        pick(modal, "AK-47 | Redline");
        choose(modal, {"Field-Tested"}, true, false);
        modal.reject();
    });
    EXPECT_EQ(modal.exec(), QDialog::Rejected);
    EXPECT_TRUE(driver->ran());
}

TEST_F(ItemSelectionDialogTest, OnlySelectedShowsSelectedItemsAndDropsThemOnRemoval)
{
    auto& dialog = open({"AK-47 | Redline (Well-Worn)", "AWP | Asiimov (Field-Tested)"});
    test::find_child<QCheckBox>(&dialog, "onlySelectedItems")->setChecked(true);
    auto* tree = test::find_child<QTreeWidget>(&dialog, "catalogTree");
    // With the filter on, the counts cover selected items: the rifles show 1 although the catalog
    // holds two AK-47 skins.
    ASSERT_EQ(tree->topLevelItemCount(), 2);
    EXPECT_EQ(tree->topLevelItem(0)->text(0), "Винтовка  ·  1");
    EXPECT_EQ(tree->topLevelItem(1)->text(0), "Снайперская винтовка  ·  1");

    // Cards belong to a weapon node, the child of a section, so it is made current before the list
    // is read.
    tree->setCurrentItem(tree->topLevelItem(0)->child(0));
    ASSERT_EQ(cards(dialog)->count(), 1);
    cards(dialog)->setCurrentRow(0);
    test::click(test::find_child<QPushButton>(&dialog, "removeItem"));
    EXPECT_EQ(dialog.selected_items(), (Names {"AWP | Asiimov (Field-Tested)"}));
    // The rifle section held nothing else that was selected, so it leaves the tree at once. The
    // cards and the current item are cleared with it, which keeps a second press from acting on an
    // item no longer shown.
    EXPECT_EQ(tree->topLevelItemCount(), 1);
    EXPECT_EQ(cards(dialog)->count(), 0);
    EXPECT_EQ(dialog.current_item(), nullptr);
}

TEST_F(ItemSelectionDialogTest, TreeGroupsBySectionAndWeapon)
{
    auto& dialog = open({});
    auto* tree = test::find_child<QTreeWidget>(&dialog, "catalogTree");
    // The rows of the default category fall into two sections, rifles and sniper rifles; knives,
    // gloves and the agent belong to other categories.
    ASSERT_EQ(tree->topLevelItemCount(), 2);
    auto* rifles = tree->topLevelItem(0);
    EXPECT_EQ(rifles->text(0), "Винтовка  ·  2");
    EXPECT_FALSE(rifles->isExpanded());
    // A scroll area gets its mouse events through the viewport, and visualItemRect() is given in
    // viewport coordinates. One plain click on the section row must open it.
    test::click(tree->viewport(), tree->visualItemRect(rifles).center());
    EXPECT_TRUE(rifles->isExpanded());
    ASSERT_EQ(rifles->childCount(), 1);
    EXPECT_EQ(rifles->child(0)->text(0), "AK-47  (2)");

    tree->setCurrentItem(rifles->child(0));
    QStringList titles;
    // Several labels share this object name, so the expected title is looked for among them
    // instead of at a fixed position.
    for (auto* label : dialog.findChildren<QLabel*>("columnTitle")) {
        titles << label->text();
    }
    EXPECT_TRUE(titles.contains("3. AK-47: 2 предметов")) << titles.join(" / ").toStdString();
    EXPECT_EQ(cards(dialog)->count(), 2);
    EXPECT_EQ(cards(dialog)->item(0)->data(CATALOG_NAME_ROLE).toString(), "AK-47 | Redline");
}

// Over the program's own catalog: searches fold case in both scripts, and typing waits
// for a pause before the tree is rebuilt.
class ItemSearchTest : public ::testing::Test
{
protected:
    ~ItemSearchTest() override { set_language("ru"); }

    // Keeps the order of the list, so comparing with an exact list checks the order of the cards
    // as well.
    static QStringList card_names(ItemSelectionDialog& dialog)
    {
        QStringList names;
        auto* list = test::find_child<QListWidget>(&dialog, "itemCards");
        for (int i = 0; i < list->count(); ++i) {
            names << list->item(i)->data(CATALOG_NAME_ROLE).toString();
        }
        return names;
    }

    GuiHarness harness;
};

TEST_F(ItemSearchTest, TypingRebuildsOnceAfterAPauseWithFoldedCyrillicAndLatin)
{
    auto& dialog = harness.show_window<ItemSelectionDialog>(Names {});
    // Opening the dialog may already have built the tree, so later counts are compared with this
    // one and not with zero.
    const int before = dialog.tree_rebuild_count();
    auto* field = test::find_child<QLineEdit>(&dialog, "itemSearch");
    test::type_text(field, "REDLINE");
    EXPECT_EQ(dialog.tree_rebuild_count(), before);
    ASSERT_TRUE(test::wait_until([&] { return dialog.tree_rebuild_count() > before; }));
    // Waits on after the first rebuild, so that a second one caused by the same seven keystrokes
    // would be counted.
    QTest::qWait(300);
    EXPECT_EQ(dialog.tree_rebuild_count(), before + 1);
    auto* tree = test::find_child<QTreeWidget>(&dialog, "catalogTree");
    // A search puts one result node in place of the sections, with the number of items found in
    // its title.
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    EXPECT_EQ(tree->topLevelItem(0)->text(0), "Результаты поиска (2)");
    EXPECT_EQ(card_names(dialog), (QStringList {"AK-47 | Redline", "AWP | Redline"}));

    // The section is searched too: "Винтовка" finds rifles and sniper rifles.
    field->setText(QStringLiteral("ВИНТОВКА"));
    dialog.rebuild_tree();
    const QStringList rifles = card_names(dialog);
    EXPECT_TRUE(rifles.contains("AK-47 | Redline"));
    EXPECT_TRUE(rifles.contains("AWP | Redline"));
    EXPECT_FALSE(rifles.contains("Glock-18 | Fade"));
}

TEST_F(ItemSearchTest, EnglishInterfaceTranslatesTheDialogAndKeepsFilteringByCatalogCategory)
{
    // Set before the dialog is built, so that its texts are created in English. The category is
    // still passed by its Russian name, the key the catalog uses.
    set_language("en");
    auto& dialog = harness.show_window<ItemSelectionDialog>(Names {"AK-47 | Redline (Field-Tested)"}, "Ножи");
    test::expect_no_untranslated_text(&dialog);
    auto* category = test::find_child<QComboBox>(&dialog, "itemCategory");
    EXPECT_EQ(category->currentText(), "Knives");
    auto* tree = test::find_child<QTreeWidget>(&dialog, "catalogTree");
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    // Just the start is compared, since the number after it depends on the program's catalog.
    EXPECT_TRUE(tree->topLevelItem(0)->text(0).startsWith("Knife  ·  ")) << tree->topLevelItem(0)->text(0).toStdString();

    test::find_child<QLineEdit>(&dialog, "itemSearch")->setText("karambit | doppler");
    dialog.rebuild_tree();
    EXPECT_TRUE(tree->topLevelItem(0)->text(0).startsWith("Search results (")) << tree->topLevelItem(0)->text(0).toStdString();
    auto* list = test::find_child<QListWidget>(&dialog, "itemCards");
    ASSERT_GT(list->count(), 0);
    // Picking a card brings up texts about the item that the first check could not see, hence the
    // second check below.
    list->setCurrentRow(0);
    test::expect_no_untranslated_text(&dialog);
}

} // namespace
} // namespace vintrel
