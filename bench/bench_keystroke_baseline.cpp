// The floor every save-road benchmark is read against: one UPDATE of a
// scene's ~6 KB content in its own transaction, on a novel-sized file.
#include "benchsupport.h"

#include "database/dbhandler.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>

using namespace larkspan;

namespace {

// Built once: the benchmark function runs several times while the library
// settles on an iteration count.
struct Book {
    QString home = bench::useTemporaryHome();
    DBHandler handler{home};
    bench::GeneratedManuscript manuscript = bench::generateLargeManuscript(handler);
};

Book &book() {
    static Book instance;
    return instance;
}

} // namespace

static void bmKeystrokeUpdate(benchmark::State &state) {
    DBHandler &handler = book().handler;
    const bench::GeneratedManuscript &manuscript = book().manuscript;
    const QString base = bench::richTextLeaf(375, 7);
    qsizetype typed = 0;
    int index = 0;
    for (auto _ : state) {
        // Each keystroke adds one character to the paragraph being typed.
        const QString content = base.left(base.size() - 18) + QString(typed % 40 + 1, QLatin1Char('x')) +
                                QStringLiteral("</p></body></html>");
        ++typed;
        const QString &sceneId = manuscript.sceneIds[index++ % manuscript.sceneIds.size()];
        handler.beginTransaction();
        handler.execute(QStringLiteral("UPDATE scenes SET content = ? WHERE id = ?"), {content, sceneId});
        handler.commitTransaction();
    }
    state.counters["leaves"] = double(manuscript.sceneIds.size());
    state.counters["content_bytes"] = double(base.toUtf8().size());
    state.counters["book_MB"] = double(manuscript.contentBytes) / (1024.0 * 1024.0);
}
BENCHMARK(bmKeystrokeUpdate)->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
