#pragma once

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <QDialog>
#include <QString>

class QCheckBox;
class QComboBox;
class QGridLayout;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

namespace vintrel {

struct CatalogItem;
class ItemCatalog;
class ItemPictures;

// The exact item variants a scan compares across markets: a category, a weapon in
// the tree, an item card, its wears and its ordinary and StatTrak™ versions. The
// dialog works on its own copy of the names; the caller takes selected_items() only
// after Save.
class ItemSelectionDialog : public QDialog
{
    Q_OBJECT

public:
    explicit ItemSelectionDialog(const std::vector<std::string>& selected_items,
                                 const std::string& initial_category = "Скины", QWidget* parent = nullptr);
    // Over another catalog than the program's (tests); `catalog` outlives the dialog.
    ItemSelectionDialog(const ItemCatalog& catalog, const std::vector<std::string>& selected_items,
                        const std::string& initial_category = "Скины", QWidget* parent = nullptr);
    ~ItemSelectionDialog() override;

    // The selected full market names, sorted.
    std::vector<std::string> selected_items() const;

    // Rebuilds the tree from the category, the filter and the search text at once.
    void rebuild_tree();
    // How often the tree was rebuilt (the search waits for typing to pause).
    int tree_rebuild_count() const { return m_tree_rebuilds; }
    const CatalogItem* current_item() const { return m_current; }
    ItemPictures& pictures() { return *m_pictures; }

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void keep_options_column_wide_enough();
    void build_widgets(const std::string& initial_category);
    void on_tree_selection();
    void on_section_click(QTreeWidgetItem* row);
    void fill_cards(const std::vector<const CatalogItem*>& items, const QString& heading);
    void restyle_card(QListWidgetItem* card);
    void restyle_cards();
    void on_card_selection();
    void update_options_panel();
    void focus_options();
    void check_all_wears();
    void add_variants();
    void remove_current_item();
    void refresh_selected_list();
    void remove_listed_variants();
    void clear_selected();
    void apply_style();

    std::vector<std::string> variants_of(const CatalogItem& item) const;
    int selected_variant_count(const CatalogItem& item) const;
    bool stattrak_available(const CatalogItem& item) const;
    const QString& search_text_of(std::size_t index);

    const ItemCatalog& m_catalog;
    std::set<std::string> m_selected;
    std::map<QString, std::vector<const CatalogItem*>> m_groups;
    const CatalogItem* m_current = nullptr;
    std::vector<std::pair<std::string, QCheckBox*>> m_wear_boxes;
    std::string m_theme;
    // Case-folded "section weapon name pattern" per catalog row, made on the first search.
    std::vector<QString> m_search_texts;
    int m_tree_rebuilds = 0;

    QTimer* m_search_timer = nullptr;
    QComboBox* m_category = nullptr;
    QCheckBox* m_only_selected = nullptr;
    QLineEdit* m_search = nullptr;
    QTreeWidget* m_tree = nullptr;
    QLabel* m_cards_heading = nullptr;
    QListWidget* m_cards = nullptr;
    QLabel* m_selected_item = nullptr;
    QLabel* m_preview = nullptr;
    QGroupBox* m_wear_group = nullptr;
    QGridLayout* m_wear_grid = nullptr;
    QGroupBox* m_variant_group = nullptr;
    QCheckBox* m_ordinary = nullptr;
    QCheckBox* m_stattrak = nullptr;
    QPushButton* m_all_wears = nullptr;
    QPushButton* m_add = nullptr;
    QPushButton* m_remove = nullptr;
    QListWidget* m_selected_list = nullptr;
    QLabel* m_summary = nullptr;
    ItemPictures* m_pictures = nullptr;
};

} // namespace vintrel
