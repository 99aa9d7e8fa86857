// Opening the comparison of two 150,000-word snapshots in which 1 % of the
// paragraphs were rewritten: the time from opening the dialog until the
// first difference is shown in both panels. Reading and matching run on
// the dialog's worker; the figure includes filling the two panels.
#include "benchsupport.h"
#include "database/dbhandler.h"
#include "database/schemainstaller.h"
#include "database/sqliteconnection.h"
#include "gui/settings/snapshotcomparisondialog.h"
#include "utils/ids.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTimer>
#include <benchmark/benchmark.h>

using namespace larkspan;

namespace {

// Each word is one draw from a list of 25, so the caller's seed fixes the text. The rewritten
// paragraphs draw from the same generator as the others, so changing a word count shifts all the
// text after it.
QString sentence(QRandomGenerator &rng, int words) {
    static const char *vocabulary[] = {"the", "harbour", "light", "was", "cold", "and", "she", "walked", "towards",
                                       "sea", "without", "a", "word", "while", "gulls", "circled", "over", "boats",
                                       "rain", "lantern", "quietly", "remembered", "letters", "from", "winter"};
    QStringList out;
    for (int i = 0; i < words; ++i)
        out << QLatin1String(vocabulary[rng.bounded(int(std::size(vocabulary)))]);
    return out.join(QLatin1Char(' '));
}

// Removing the old file first matters because the schema and the rows are written from scratch on
// every run.
QString newManuscriptFile(const QString &path) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile::remove(path);
    SchemaInstaller installer;
    installer.schemaPath = DBHandler::defaultSchemaPath();
    installer.installSchema(path);
    return path;
}

// The two paths are set when the pair is created. The counts start at zero and are filled in while
// the text is generated.
struct SnapshotPair {
    QString snapshot;
    QString current;
    int paragraphs = 0;
    int changed = 0;
};

// 50 chapters of 5 scenes of 20 paragraphs of 30 words: 150,000 words in
// 5,000 paragraphs; every hundredth paragraph is rewritten in the newer file.
const SnapshotPair &snapshotPair() {
    // Both files are generated once, on the first call, and their connections close when the
    // lambda returns. The dialog therefore opens finished files.
    static const SnapshotPair pair = [] {
        const QString home = bench::useTemporaryHome();
        SnapshotPair files{newManuscriptFile(home + QStringLiteral("/Projects/snapshot.larkspan")),
                           newManuscriptFile(home + QStringLiteral("/Projects/current.larkspan"))};
        SqliteConnection a(files.snapshot), b(files.current);
        // Manuscript, chapters and scenes share their ids across the two files, so only scene
        // content differs.
        const QString manuscriptId = newUuid();
        QRandomGenerator rng(29);
        a.begin();
        b.begin();
        for (SqliteConnection *db : {&a, &b})
            db->execute(QStringLiteral("INSERT INTO manuscript (id, title) VALUES (?, 'Pair')"), {manuscriptId});
        // This counter runs on through all scenes and chapters and is never reset, because the
        // choice of rewritten paragraphs depends on the position in the whole book.
        int paragraph = 0;
        for (int c = 0; c < 50; ++c) {
            const QString chapterId = newUuid();
            for (SqliteConnection *db : {&a, &b})
                db->execute(QStringLiteral("INSERT INTO chapters (id, manuscript_id, title, position) VALUES (?, ?, ?, ?)"),
                            {chapterId, manuscriptId, QStringLiteral("Chapter %1").arg(c + 1), c + 1});
            for (int s = 0; s < 5; ++s) {
                QString oldHtml, newHtml;
                for (int p = 0; p < 20; ++p, ++paragraph) {
                    const QString text = sentence(rng, 30);
                    oldHtml += QStringLiteral("<p>%1.</p>").arg(text);
                    // The paragraphs numbered 57, 157 and so on up to 4957 are rewritten, 50 of
                    // the 5,000. A rewritten paragraph replaces the old one, so both files keep
                    // the same number of paragraphs.
                    if (paragraph % 100 == 57) {
                        newHtml += QStringLiteral("<p>%1.</p>").arg(sentence(rng, 30));
                        ++files.changed;
                    } else {
                        newHtml += QStringLiteral("<p>%1.</p>").arg(text);
                    }
                }
                const QString sceneId = newUuid();
                a.execute(QStringLiteral("INSERT INTO scenes (id, chapter_id, title, content, position) VALUES (?, ?, '', ?, ?)"),
                          {sceneId, chapterId, oldHtml, s + 1});
                b.execute(QStringLiteral("INSERT INTO scenes (id, chapter_id, title, content, position) VALUES (?, ?, '', ?, ?)"),
                          {sceneId, chapterId, newHtml, s + 1});
            }
        }
        a.commit();
        b.commit();
        files.paragraphs = paragraph;
        return files;
    }();
    return pair;
}

void bmComparisonFirstDifferenceShown(benchmark::State &state) {
    const SnapshotPair &files = snapshotPair();
    int differences = 0;
    for (auto _ : state) {
        // The clock starts before the dialog is constructed, so work done in the constructor
        // counts as opening time.
        QElapsedTimer clock;
        clock.start();
        SnapshotComparisonDialog dialog(files.snapshot, files.current);
        dialog.show();
        // The comparison may already be shown at this point. Waiting for the signal then would
        // miss it and hold the loop until the time limit.
        if (!dialog.shownComparison()) {
            QEventLoop loop;
            QObject::connect(&dialog, &SnapshotComparisonDialog::comparisonShown, &loop, &QEventLoop::quit);
            // The limit of 60 seconds ends the wait if the signal never comes. The timer is tied
            // to the loop object, so it cannot fire after the loop is gone.
            QTimer::singleShot(60000, &loop, &QEventLoop::quit);
            loop.exec();
        }
        // Nanoseconds become the seconds the library expects: 250,000,000 gives 0.25. The time is
        // taken before closing, so tearing the dialog down is not part of it.
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
        differences = dialog.differenceCount();
        state.PauseTiming();
        dialog.close();
        // Events left over from closing are handled here, before the dialog is destroyed and the
        // next pass starts.
        QApplication::processEvents();
        state.ResumeTiming();
    }
    // With 50 paragraphs changed by construction, the counters let a reader set the number of
    // differences the dialog found beside the number that were made.
    state.counters["paragraphs"] = files.paragraphs;
    state.counters["changed"] = files.changed;
    state.counters["differences"] = differences;
}
// Manual time makes the library report the value given to SetIterationTime instead of its own
// measurement of the loop.
BENCHMARK(bmComparisonFirstDifferenceShown)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

// The same comparison without the panels: reading both files and matching.
void bmComparisonWorkerOnly(benchmark::State &state) {
    const SnapshotPair &files = snapshotPair();
    for (auto _ : state) {
        // The comparison is called directly, with no dialog or event loop. Set against the
        // benchmark above, it shows how much of the opening time goes to the window and its
        // panels.
        const auto comparison = SnapshotComparisonDialog::compare(files.snapshot, files.current, QString());
        benchmark::DoNotOptimize(comparison);
    }
}
BENCHMARK(bmComparisonWorkerOnly)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char **argv) { return larkspan::bench::runWidgetBenchmarks(argc, argv); }
