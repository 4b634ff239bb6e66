#include "storage/case_catalog.h"

#include <algorithm>
#include <iterator>
#include <mutex>
#include <set>
#include <vector>

#include "shell/app_paths.h"
#include "shell/errors.h"

namespace vintrel {

const std::map<std::string_view, std::string_view> CASE_GROUP_SHORT_LABELS {
    {CASE_GROUP_ACTIVE, "Активный"},
    {CASE_GROUP_ARMORY, "Операции"},
    {CASE_GROUP_REMOVED, "Убраны"},
    {CASE_GROUP_OLD, "Старые"},
};

const std::map<std::string_view, std::string_view> CASE_GROUP_DESCRIPTIONS {
    {CASE_GROUP_ACTIVE, "Кейсы и терминалы, которые сейчас можно получить в еженедельном наборе наград."},
    {CASE_GROUP_ARMORY, "Кейсы, которые получали за пропуск, миссии и звёзды операций или Armory."},
    {CASE_GROUP_REMOVED, "Более новые кейсы, которые уже убрали из еженедельной выдачи."},
    {CASE_GROUP_OLD, "Ранние и старые кейсы CS:GO, большая часть которых заметно дороже новых."},
};

namespace {

// The same rule as check_case_groups, evaluated by the compiler so that an edit of
// the tables that breaks it does not build.
constexpr bool groups_cover_names_exactly()
{
    std::size_t grouped = 0;
    for (const auto& group : CASE_GROUPS) {
        for (const auto name : group.cases) {
            ++grouped;
            std::size_t in_groups = 0;
            for (const auto& other : CASE_GROUPS) {
                in_groups += static_cast<std::size_t>(std::count(other.cases.begin(), other.cases.end(), name));
            }
            if (in_groups != 1 || std::count(CASE_NAMES.begin(), CASE_NAMES.end(), name) != 1) {
                return false;
            }
        }
    }
    return grouped == CASE_NAMES.size();
}

static_assert(groups_cover_names_exactly(), "every case must belong to exactly one case group");

std::string quoted_list(const std::set<std::string_view>& names)
{
    std::string text = "[";
    for (const auto name : names) {
        if (text.size() > 1) {
            text += ", ";
        }
        text += "'";
        text += name;
        text += "'";
    }
    return text + "]";
}

} // namespace

void check_case_groups(std::span<const std::string_view> names, std::span<const CaseGroup> groups)
{
    std::set<std::string_view> grouped;
    for (const auto& group : groups) {
        for (const auto name : group.cases) {
            if (!grouped.insert(name).second) {
                throw RuntimeError("В группах каталога кейсов найдены повторяющиеся названия.");
            }
        }
    }
    const std::set<std::string_view> catalog(names.begin(), names.end());
    if (grouped == catalog) {
        return;
    }
    std::set<std::string_view> missing;
    std::set<std::string_view> extra;
    std::set_difference(catalog.begin(), catalog.end(), grouped.begin(), grouped.end(),
                        std::inserter(missing, missing.end()));
    std::set_difference(grouped.begin(), grouped.end(), catalog.begin(), catalog.end(),
                        std::inserter(extra, extra.end()));
    throw RuntimeError("Группы каталога кейсов заполнены неверно. Нет: " + quoted_list(missing)
                       + "; лишние: " + quoted_list(extra));
}

void check_case_catalog()
{
    static std::once_flag checked;
    std::call_once(checked, [] { check_case_groups(CASE_NAMES, CASE_GROUPS); });
}

std::string case_image_filename(std::string_view name)
{
    std::string file;
    bool gap = false;
    for (const char raw : name) {
        char ch = raw;
        if (ch >= 'A' && ch <= 'Z') {
            ch = static_cast<char>(ch - 'A' + 'a');
        }
        if ((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9')) {
            if (gap && !file.empty()) {
                file += '_';
            }
            gap = false;
            file += ch;
        } else {
            gap = true;
        }
    }
    return file + ".png";
}

std::filesystem::path case_image_path(std::string_view name)
{
    return project_dir() / CASE_IMAGES_DIR / case_image_filename(name);
}

} // namespace vintrel
