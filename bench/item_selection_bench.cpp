// The item selection dialog over the program's full catalog: opening it, and a search
// that rebuilds the tree and the cards, with every picture in a warm cache. Real
// widgets on the offscreen platform; the data and cache folders are temporary.
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QLineEdit>
#include <QListWidget>
#include <QTemporaryDir>

#include "dialogs/item_selection_dialog.h"
#include "presentation/interface_font.h"
#include "storage/item_catalog.h"
#include "storage/picture_cache.h"

namespace {

using vintrel::ItemSelectionDialog;

// Every catalog picture cached as a small PNG, as after the dialog was used a while.
void warm_picture_cache()
{
    QImage image(184, 116, QImage::Format_RGB32);
    image.fill(QColor(0x30, 0x60, 0x90));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    for (const auto& item : vintrel::load_item_catalog()) {
        if (!item.image.empty()) {
            vintrel::save_picture_cache(vintrel::picture_cache_path(item.image), bytes.toStdString());
        }
    }
}

void BM_OpenItemDialog(benchmark::State& state)
{
    const std::vector<std::string> selected {"AK-47 | Redline (Field-Tested)", "★ Karambit | Doppler (Factory New)"};
    for (auto _ : state) {
        auto dialog = std::make_unique<ItemSelectionDialog>(selected);
        dialog->show();
        QApplication::processEvents();
        benchmark::DoNotOptimize(dialog.get());
        state.PauseTiming();
        dialog.reset();
        QApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["catalog_items"] = static_cast<double>(vintrel::load_item_catalog().size());
}
BENCHMARK(BM_OpenItemDialog)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// A search as the debounce timer runs it: the tree and the cards are rebuilt and the
// visible cards take their pictures from the cache.
void BM_SearchItemDialog(benchmark::State& state, const char* first, const char* second)
{
    ItemSelectionDialog dialog(std::vector<std::string> {});
    dialog.show();
    QApplication::processEvents();
    auto* field = dialog.findChild<QLineEdit*>(QStringLiteral("itemSearch"));
    auto* cards = dialog.findChild<QListWidget*>(QStringLiteral("itemCards"));
    bool flip = false;
    for (auto _ : state) {
        field->setText(QString::fromUtf8(flip ? first : second));
        flip = !flip;
        dialog.rebuild_tree();
        QApplication::processEvents();
        benchmark::DoNotOptimize(cards->count());
    }
    state.counters["cards"] = static_cast<double>(cards->count());
}
BENCHMARK_CAPTURE(BM_SearchItemDialog, weapon, "ak-47", "awp")->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK_CAPTURE(BM_SearchItemDialog, finish, "redline", "asiimov")->Unit(benchmark::kMillisecond)->MinTime(3.0);
// Nearly every skin matches a single letter: the largest grid a search makes.
BENCHMARK_CAPTURE(BM_SearchItemDialog, broad, "a", "e")->Unit(benchmark::kMillisecond)->MinTime(3.0);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QTemporaryDir folder;
    if (!folder.isValid()) {
        return 1;
    }
    qputenv("VINTREL_DATA_DIR", folder.filePath("data").toUtf8());
    qputenv("XDG_CONFIG_HOME", folder.filePath("config").toUtf8());
    qputenv("XDG_CACHE_HOME", folder.filePath("cache").toUtf8());
    QApplication app(argc, argv);
    vintrel::install_font_fallbacks();
    warm_picture_cache();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
