// The timeline view over a long book: 1,500 placed scenes in 250 ordinal
// columns by 6 threads (the main timeline and five named ones). Showing it
// builds every card; moving one card into another existing cell moves that
// card alone; a move that opens a new column builds the grid again; a
// keystroke on the Story Time page repaints the one card it changes.
#include "benchsupport.h"

#include "database/dbhandler.h"
#include "gui/planning/timelinedropzone.h"
#include "gui/planning/timelinenodecard.h"
#include "gui/planning/timelinepanel.h"
#include "services/planning/timelineservice.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <benchmark/benchmark.h>
#include <memory>

using namespace larkspan;

namespace {

constexpr int SCENES = 1500;
constexpr int THREADS = 6;

struct TimelineBook {
    std::unique_ptr<DBHandler> db;
    bench::GeneratedManuscript generated;
    std::unique_ptr<TimelineService> timeline;
};

QString threadName(int index) { return index == 0 ? QString() : QStringLiteral("Thread %1").arg(index); }

TimelineBook &book() {
    static TimelineBook instance = [] {
        bench::useTemporaryHome();
        TimelineBook b;
        b.db = std::make_unique<DBHandler>();
        b.generated = bench::generateLargeManuscript(*b.db, SCENES, 60000);
        b.timeline = std::make_unique<TimelineService>(*b.db);
        b.db->transaction([&] {
            for (int i = 0; i < b.generated.sceneIds.size(); ++i) {
                const QString thread = threadName(i % THREADS);
                b.timeline->save(NodeRef{NodeType::SCENE, b.generated.sceneIds.at(i)}, 10 * (i / THREADS + 1),
                                 QStringLiteral("Day %1").arg(i / THREADS + 1), std::nullopt,
                                 thread.isEmpty() ? std::nullopt : std::optional<QString>(thread),
                                 QStringLiteral("What happens in scene %1, briefly.").arg(i + 1));
            }
        });
        return b;
    }();
    return instance;
}

void settle() {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

void drop(QWidget *target, const QString &nodeId) {
    QMimeData mime;
    mime.setData(QString::fromLatin1(TIMELINE_NODE_MIME), (nodeId + QStringLiteral("|scene")).toUtf8());
    QDragEnterEvent enter(QPoint(3, 3), Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QDropEvent dropEvent(QPointF(3, 3), Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &dropEvent);
    settle();
}

TimelineDropZone *findZone(TimelinePanel &panel, TimelineDropTarget::Kind kind, std::optional<qint64> ordinal,
                           std::optional<qint64> left = std::nullopt, std::optional<qint64> right = std::nullopt) {
    for (TimelineDropZone *zone : panel.dropZones()) {
        const TimelineDropTarget &t = zone->target();
        if (t.kind == kind && t.thread == QLatin1String("Main Timeline") && t.ordinal == ordinal && t.left == left &&
            t.right == right)
            return zone;
    }
    return nullptr;
}

struct ShownPanel {
    TimelinePanel panel;
    ShownPanel() {
        TimelineBook &b = book();
        panel.setServices(b.timeline.get());
        panel.resize(1400, 900);
        panel.show();
        panel.load(b.generated.manuscriptId);
        settle();
    }
};

// Load, lay out and paint the grid and the strip from a fresh read.
void bmShowTimeline(benchmark::State &state) {
    TimelineBook &b = book();
    TimelinePanel panel;
    panel.setServices(b.timeline.get());
    panel.resize(1400, 900);
    panel.show();
    for (auto _ : state) {
        panel.load(b.generated.manuscriptId);
        settle();
    }
    state.counters["cards"] = panel.placedCount();
}
BENCHMARK(bmShowTimeline)->Unit(benchmark::kMillisecond)->Iterations(10);

// One card dropped into another existing cell of its row, and back.
void bmMoveOneCard(benchmark::State &state) {
    TimelineBook &b = book();
    ShownPanel shown;
    const QString node = b.generated.sceneIds.at(0);
    bool forth = true;
    for (auto _ : state) {
        drop(findZone(shown.panel, TimelineDropTarget::Kind::Cell, forth ? 20 : 10), node);
        forth = !forth;
    }
}
BENCHMARK(bmMoveOneCard)->Unit(benchmark::kMillisecond)->Iterations(40);

// A drop that opens a new column (the trailing strip), then closes it again:
// both build the grid anew.
void bmMoveOpeningAColumn(benchmark::State &state) {
    TimelineBook &b = book();
    ShownPanel shown;
    const QString node = b.generated.sceneIds.at(0);
    const qint64 last = 10 * (SCENES / THREADS);
    bool out = true;
    for (auto _ : state) {
        if (out)
            drop(findZone(shown.panel, TimelineDropTarget::Kind::Strip, std::nullopt, last, std::nullopt), node);
        else
            drop(findZone(shown.panel, TimelineDropTarget::Kind::Cell, 10), node);
        out = !out;
    }
}
BENCHMARK(bmMoveOpeningAColumn)->Unit(benchmark::kMillisecond)->Iterations(10);

// A keystroke in the Story Time notes: the save, then the timeline follows.
void bmNotesKeystroke(benchmark::State &state) {
    TimelineBook &b = book();
    ShownPanel shown;
    const QString node = b.generated.sceneIds.at(7);
    QString notes;
    for (auto _ : state) {
        notes += QLatin1Char('x');
        b.timeline->save(NodeRef{NodeType::SCENE, node}, 20, std::nullopt, std::nullopt, QStringLiteral("Thread 1"),
                         notes);
        shown.panel.updateNode(NodeRef{NodeType::SCENE, node});
        shown.panel.scrollToNode(NodeRef{NodeType::SCENE, node});
        settle();
    }
}
BENCHMARK(bmNotesKeystroke)->Unit(benchmark::kMillisecond)->Iterations(50);

} // namespace

int main(int argc, char **argv) { return bench::runWidgetBenchmarks(argc, argv); }
