// Switching the running window to a 10,000-word scene holding 20 inline
// pictures of 2 to 4 megapixels, from another scene, until the outline's
// selection handler has loaded it: in the markup view ("Show Tokens") and in
// the resolved view ("Show Text & Images"), where every picture is shown at
// its display size: decoded on a first visit, kept afterwards. Reported:
// the median and the 95th percentile of each, and of first visits (the
// kept pictures dropped before each switch); the target is under 150 ms.
#include "benchsupport.h"

#include "gui/editor/editorcommands.h"
#include "gui/editor/resizableimagetextedit.h"
#include "gui/editor/resolvedviewcontroller.h"
#include "gui/outline/outlineview.h"
#include "services/structure/outlinemodel.h"
#include "gui/shell/mainwindow.h"
#include "gui/shell/manuscriptfilecommands.h"
#include "gui/common/openmanuscript.h"
#include "services/images/imageservice.h"
#include "services/store/editservice.h"
#include "services/structure/structureservice.h"

#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QImage>
#include <QPainter>
#include <QTextBlock>
#include <benchmark/benchmark.h>
#include <chrono>
#include <random>
#include <vector>

using namespace larkspan;

namespace {

// A photograph-sized picture with gradients, so it neither compresses to
// nothing nor decodes trivially: 2 to 4 megapixels.
QByteArray pictureBytes(int seed) {
    const int width = 1600 + (seed % 5) * 100;
    const int height = 1250 + (seed % 3) * 250;
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, width, height);
    gradient.setColorAt(0, QColor::fromHsv((seed * 37) % 360, 200, 230));
    gradient.setColorAt(1, QColor::fromHsv((seed * 91) % 360, 120, 60));
    painter.fillRect(image.rect(), gradient);
    std::mt19937 random{unsigned(seed)};
    std::uniform_int_distribution<int> spot(0, std::max(width, height));
    for (int i = 0; i < 400; ++i)
        painter.fillRect(spot(random) % width, spot(random) % height, 40, 30,
                         QColor::fromHsv(spot(random) % 360, 150, 180));
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 85);
    return bytes;
}

// 200 paragraphs of 50 words, a picture in every tenth.
QString illustratedScene(const QStringList &placementIds) {
    std::mt19937 random(7);
    std::uniform_int_distribution<int> pick(0, int(std::size(bench::SCENE_WORDS)) - 1);
    QString html;
    for (int paragraph = 0; paragraph < 200; ++paragraph) {
        html += QStringLiteral("<p>");
        for (int word = 0; word < 50; ++word) {
            if (word == 25 && paragraph % 10 == 0)
                html += QStringLiteral("[[img:") + placementIds.at(paragraph / 10) + QStringLiteral("]] ");
            html += QString::fromLatin1(bench::SCENE_WORDS[pick(random)]);
            html += word + 1 < 50 ? QStringLiteral(" ") : QStringLiteral(".");
        }
        html += QStringLiteral("</p>");
    }
    return html;
}

struct Scene {
    bench::WindowBook &w;
    QString sceneId;
    QString otherId;
};

Scene &scene() {
    static Scene instance = [] {
        bench::SceneInWindow &added =
            bench::sceneInWindow(40, 20000, QStringLiteral("Pictures"), 20, pictureBytes, illustratedScene);
        return Scene{added.book, added.sceneId, added.book.generated.sceneIds.first()};
    }();
    return instance;
}

void switchTo(bool resolvedView, benchmark::State &state, bool coldPictures = false) {
    Scene &s = scene();
    MainWindow &window = *s.w.window;
    auto *box = window.findChild<QCheckBox *>(QStringLiteral("tokensCheckBox"));
    if (box->isChecked() != resolvedView)
        box->click();
    const QModelIndex item = window.tree()->indexOfNode(s.sceneId);
    const QModelIndex other = window.tree()->indexOfNode(s.otherId);
    if (!item.isValid() || !other.isValid())
        qFatal("the illustrated scene is not in the outline");
    std::vector<double> samples;
    for (auto _ : state) {
        state.PauseTiming();
        window.tree()->setCurrentIndex(other);
        QApplication::processEvents();
        // A first visit: no picture decoded yet.
        if (coldPictures)
            window.services().images->inlinePictures().clear();
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        window.tree()->setCurrentIndex(item);
        const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        samples.push_back(took.count());
        state.SetIterationTime(took.count() / 1000.0);
        state.PauseTiming();
        if (window.editorCommands().resolvedView()->inResolvedView() != resolvedView)
            qFatal("the illustrated scene did not open in the wanted view");
        QApplication::processEvents();
        state.ResumeTiming();
    }
    const double p95 = bench::percentile(samples, 0.95);
    state.counters["p50_ms"] = bench::percentile(samples, 0.50);
    state.counters["p95_ms"] = p95;
    state.counters["under_150ms"] = p95 < 150.0 ? 1 : 0;
}

void bmSwitchMarkupView(benchmark::State &state) { switchTo(false, state); }
void bmSwitchResolvedView(benchmark::State &state) { switchTo(true, state); }
void bmSwitchResolvedViewFirstVisit(benchmark::State &state) { switchTo(true, state, true); }

} // namespace

BENCHMARK(bmSwitchMarkupView)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(bmSwitchResolvedView)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(bmSwitchResolvedViewFirstVisit)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

int main(int argc, char **argv) { return larkspan::bench::runWidgetBenchmarks(argc, argv); }
