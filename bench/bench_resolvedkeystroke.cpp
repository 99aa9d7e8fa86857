// One keystroke in the content editor of the running window until the
// scene's row holds it, on a 10,000-word scene with 200 merge-token chips
// and 10 inline images: first in the markup view, then in the resolved view
// ("Show Text & Images") on the same scene, in one run. The resolved view
// writes each accepted keystroke through its markup document and stores it
// on the same signal the markup view saves on, so delivering the key event
// is the time from keystroke to stored row. Reported: the median and the
// 95th percentile of each, and the resolved view's ratios to the markup's.
#include "benchsupport.h"

#include "database/dbhandler.h"
#include "gui/common/nodeselection.h"
#include "gui/common/openmanuscript.h"
#include "gui/common/chipmap.h"
#include "gui/editor/editorcommands.h"
#include "gui/editor/resizableimagetextedit.h"
#include "gui/editor/resolvedviewcontroller.h"
#include "gui/outline/outlineview.h"
#include "services/structure/outlinemodel.h"
#include "gui/shell/mainwindow.h"
#include "gui/shell/manuscriptfilecommands.h"
#include "services/entities/entityservice.h"
#include "services/images/imageservice.h"
#include "services/store/editservice.h"
#include "services/store/queryservice.h"
#include "services/structure/structureservice.h"

#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QImage>
#include <QKeyEvent>
#include <QTextBlock>
#include <QTextCursor>
#include <benchmark/benchmark.h>
#include <chrono>
#include <random>
#include <vector>

using namespace larkspan;

namespace {

QByteArray pngBytes(int seed) {
    QImage image(64, 48, QImage::Format_ARGB32);
    image.fill(QColor::fromHsv((seed * 37) % 360, 180, 200));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// 200 paragraphs of 50 words, a merge token in each, an image token in
// every twentieth.
QString chippedScene(const QStringList &placementIds) {
    std::mt19937 random(11);
    std::uniform_int_distribution<int> pick(0, int(std::size(bench::SCENE_WORDS)) - 1);
    QString html;
    for (int paragraph = 0; paragraph < 200; ++paragraph) {
        html += QStringLiteral("<p>");
        for (int word = 0; word < 50; ++word) {
            if (word == 20)
                html += QStringLiteral("&lt;&lt;hero:primary_name&gt;&gt; ");
            if (word == 35 && paragraph % 20 == 0)
                html += QStringLiteral("[[img:") + placementIds.at(paragraph / 20) + QStringLiteral("]] ");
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
};

Scene &scene() {
    static Scene instance = [] {
        bench::SceneInWindow &added = bench::sceneInWindow(
            40, 20000, QStringLiteral("Chips"), 10, pngBytes, chippedScene,
            [](MainWindow &window, const QString &manuscriptId) {
                window.services().entities->createEntity(QStringLiteral("character"), manuscriptId,
                                                         QStringLiteral("Karl Voss"),
                                                         QStringList{QStringLiteral("hero")});
            });
        return Scene{added.book, added.sceneId};
    }();
    return instance;
}

QString storedContent(DBHandler &db, const QString &sceneId) {
    return db.execute(QStringLiteral("SELECT content FROM scenes WHERE id = ?"), {sceneId}).scalar().toString();
}

void openScene(bool resolvedView) {
    Scene &s = scene();
    MainWindow &window = *s.w.window;
    auto *box = window.findChild<QCheckBox *>(QStringLiteral("tokensCheckBox"));
    if (box->isChecked() != resolvedView)
        box->click();
    const QModelIndex item = window.tree()->indexOfNode(s.sceneId);
    if (!item.isValid())
        qFatal("the chipped scene is not in the outline");
    // Choosing another node and coming back loads the scene in the chosen view.
    window.tree()->setCurrentIndex(window.tree()->model()->index(0, 0));
    QApplication::processEvents();
    window.tree()->setCurrentIndex(item);
    QApplication::processEvents();
    ResolvedViewController *resolved = window.editorCommands().resolvedView();
    if (resolved->inResolvedView() != resolvedView || window.contentEdit()->isReadOnly())
        qFatal("the chipped scene is not open in the wanted view");
    // The end of a paragraph in the middle of the scene.
    QTextCursor cursor(window.contentEdit()->document()->findBlockByNumber(100));
    cursor.movePosition(QTextCursor::EndOfBlock);
    window.contentEdit()->setTextCursor(cursor);
    window.contentEdit()->setFocus();
    QApplication::processEvents();
}

const QString TYPED = QStringLiteral(" and the lantern was lit");

void sendKey(QWidget *target, QChar character) {
    const int key =
        character == QLatin1Char(' ') ? int(Qt::Key_Space) : int(Qt::Key_A) + (character.toLower().unicode() - 'a');
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(character));
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(character));
    QApplication::sendEvent(target, &press);
    QApplication::sendEvent(target, &release);
}

double markupP50 = 0;
double markupP95 = 0;

void typeInto(benchmark::State &state, bool resolvedView) {
    Scene &s = scene();
    openScene(resolvedView);
    MainWindow &window = *s.w.window;
    QWidget *editor = window.contentEdit();
    std::vector<double> samples;
    int typed = 0;
    int unsaved = 0;
    QString before = storedContent(*s.w.db, s.sceneId);
    for (auto _ : state) {
        const QChar character = TYPED.at(typed++ % TYPED.size());
        const auto start = std::chrono::steady_clock::now();
        sendKey(editor, character);
        const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        samples.push_back(took.count());
        state.SetIterationTime(took.count() / 1000.0);

        state.PauseTiming();
        const QString after = storedContent(*s.w.db, s.sceneId);
        if (after == before)
            ++unsaved;
        before = after;
        QApplication::processEvents();
        state.ResumeTiming();
    }
    const double p50 = bench::percentile(samples, 0.50);
    const double p95 = bench::percentile(samples, 0.95);
    state.counters["p50_ms"] = p50;
    state.counters["p95_ms"] = p95;
    state.counters["unsaved"] = unsaved;
    state.counters["chips"] = double(window.editorCommands().resolvedView()->chipMap().size());
    state.counters["content_bytes"] = double(before.toUtf8().size());
    if (!resolvedView) {
        markupP50 = p50;
        markupP95 = p95;
        return;
    }
    if (markupP50 > 0) {
        state.counters["x_markup_p50"] = p50 / markupP50;
        state.counters["x_markup_p95"] = p95 / markupP95;
    }
    // Read against the targets: under 16 ms at the 95th percentile, at most twice the markup view's.
    state.counters["p95_under_16ms"] = p95 < 16.0 ? 1 : 0;
    state.counters["within_2x_markup"] = markupP95 > 0 && p95 <= 2.0 * markupP95 ? 1 : 0;
}

void bmMarkupViewKeystroke(benchmark::State &state) { typeInto(state, false); }
void bmResolvedViewKeystroke(benchmark::State &state) { typeInto(state, true); }

} // namespace

BENCHMARK(bmMarkupViewKeystroke)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(bmResolvedViewKeystroke)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

int main(int argc, char **argv) { return larkspan::bench::runWidgetBenchmarks(argc, argv); }
