// The image library grid over 200 stored pictures: the first fill, which
// decodes every one, and a search keystroke after it, which finds every icon
// in the cache.
#include "benchsupport.h"

#include "database/dbhandler.h"
#include "gui/images/imageiconcache.h"
#include "gui/images/imagelibrarypanel.h"
#include "gui/images/imagelibrarylistwidget.h"
#include "services/images/imageservice.h"
#include "services/store/settingsservice.h"

#include <QBuffer>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <benchmark/benchmark.h>
#include <memory>

using namespace larkspan;

namespace {

// Times three ways of refilling one library panel. A Library is built on the first call of
// library() and shared by the benchmarks: its constructor paints and stores the pictures, then
// creates the panel on the same image service. The first fill empties the icon cache in each pass,
// while the search and refresh passes leave it alone. Each benchmark selects the manuscript
// itself, so none relies on another having run.
constexpr int IMAGES = 200;

// 200 photographs' worth of PNGs, 800 x 600 with a gradient so they do not
// compress to nothing.
struct Library {
    // Members are constructed in this order and depend on it: the handler takes home, the
    // manuscript and settings take the handler, and images takes the handler and settings.
    QString home = bench::useTemporaryHome();
    DBHandler handler{home};
    bench::GeneratedManuscript manuscript = bench::generateLargeManuscript(handler, 10, 2000);
    SettingsService settings{handler};
    ImageService images{handler, &settings};
    ScriptedUserPrompts prompts;
    std::unique_ptr<ImageLibraryPanel> panel;

    Library() {
        for (int i = 0; i < IMAGES; ++i) {
            QImage picture(800, 600, QImage::Format_RGB32);
            QPainter painter(&picture);
            QLinearGradient gradient(0, 0, 800, 600);
            gradient.setColorAt(0, QColor::fromHsv((i * 7) % 360, 200, 220));
            gradient.setColorAt(1, QColor::fromHsv((i * 13) % 360, 120, 90));
            painter.fillRect(picture.rect(), gradient);
            painter.drawText(40, 40, QString::number(i));
            painter.end();
            QByteArray bytes;
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            picture.save(&buffer, "PNG");
            // Every picture carries "harbour", while keyword0 to keyword9 fall to 20 pictures
            // each.
            images.insertImage(manuscript.manuscriptId, bytes, std::nullopt, QStringLiteral("picture %1").arg(i),
                               QStringLiteral("harbour keyword%1").arg(i % 10));
        }
        panel = std::make_unique<ImageLibraryPanel>(&images, nullptr, &prompts);
        panel->resize(300, 800);
    }
};

Library &library() {
    // Never deleted, so the panel is not torn down during static destruction, when the
    // QApplication may be gone; built on first use because a widget needs that application to
    // exist.
    static Library *instance = new Library;
    return *instance;
}

} // namespace

static void bmImageLibraryFirstFill(benchmark::State &state) {
    Library &l = library();
    for (auto _ : state) {
        l.panel->iconCache().clear();
        l.panel->setManuscript(l.manuscript.manuscriptId);
    }
    state.counters["images"] = l.panel->grid()->count();
}
BENCHMARK(bmImageLibraryFirstFill)->Unit(benchmark::kMillisecond);

static void bmImageLibrarySearchKeystroke(benchmark::State &state) {
    Library &l = library();
    l.panel->setManuscript(l.manuscript.manuscriptId);
    auto *search = l.panel->findChild<QLineEdit *>(QStringLiteral("imageLibrarySearch"));
    // Read after the fill above, so the difference reported below leaves out icons that
    // setManuscript() decoded.
    const int decodes = l.panel->iconCache().decodeCount();
    bool typed = false;
    for (auto _ : state) {
        // One keystroke each way: "h" narrows to nothing less, then back.
        search->setText(typed ? QString() : QStringLiteral("h"));
        // The alternation matters: setting the text a QLineEdit already holds emits no textChanged
        // signal.
        typed = !typed;
    }
    state.counters["images"] = l.panel->grid()->count();
    state.counters["decodes_during_typing"] = l.panel->iconCache().decodeCount() - decodes;
}
BENCHMARK(bmImageLibrarySearchKeystroke)->Unit(benchmark::kMillisecond);

static void bmImageLibraryRefresh(benchmark::State &state) {
    Library &l = library();
    l.panel->setManuscript(l.manuscript.manuscriptId);
    for (auto _ : state)
        l.panel->refresh();
    state.counters["images"] = l.panel->grid()->count();
}
BENCHMARK(bmImageLibraryRefresh)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv) { return bench::runWidgetBenchmarks(argc, argv); }
