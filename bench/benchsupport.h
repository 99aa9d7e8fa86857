#pragma once

#include "gui/common/scripteduserprompts.h"

#include <QChar>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

class QWidget;

namespace benchmark {
class State;
}

namespace larkspan {
class DBHandler;
class MainWindow;
class ManuscriptService;
}

namespace larkspan::bench {

// Sets HOME to a temporary folder for the benchmark process.
QString useTemporaryHome();

// What generateLargeManuscript built, so benchmarks can pick nodes.
struct GeneratedManuscript {
    QString manuscriptId;
    QString path;
    QStringList chapterIds;
    QStringList sceneIds; // the prose leaves, in reading order
    qint64 contentBytes = 0;
};

// One stored leaf in the editor's rich-text form (Qt's HTML export): about
// `words` words in short paragraphs with some italic and bold runs, around
// 6 KB for 375 words. `seed` makes it reproducible.
QString richTextLeaf(int words, unsigned seed);

// A novel-sized manuscript: a new file created through the manuscript
// service (it becomes the handler's open manuscript) with `leaves` scenes in
// chapters of ten, `words` words spread over them, each scene's content in
// the editor's rich-text form, written in one transaction.
GeneratedManuscript generateLargeManuscript(DBHandler &handler, int leaves = 400, int words = 150000);

} // namespace larkspan::bench

namespace larkspan::bench {

// The value at fraction `p` (0.5 for the median) of `samples`, nearest rank.
double percentile(std::vector<double> samples, double p);

// One run of a program under /usr/bin/time -v: wall and CPU time and peak
// memory, as the benchmarks against other tools compare them.
struct Timed {
    double wallSeconds = 0;
    double cpuSeconds = 0; // user + system: steadier than wall time on a busy machine
    double peakMb = 0;
    bool ok = false;
};
Timed timeProgram(const QString &program, const QStringList &arguments);
// Each iteration one timed run of the program, its wall time the iteration's;
// the last run's peak memory and CPU time become counters.
void reportTimedRun(benchmark::State &state, const QString &program, const QStringList &arguments);
// The generated book's text as Markdown (chapter headings and every scene's
// paragraphs with their emphasis), written to `path` after `frontMatter`:
// what pandoc converts beside the program's own export.
void writeBookAsMarkdown(DBHandler &db, const GeneratedManuscript &book, const QString &path,
                         const QString &frontMatter = {});

// A shown main window over a profile of its own and a generated manuscript,
// closed again, whose prompts choose that manuscript when File > Open asks.
struct WindowBook {
    WindowBook();
    ~WindowBook();
    std::unique_ptr<DBHandler> db;
    std::unique_ptr<ManuscriptService> manuscripts;
    ScriptedUserPrompts prompts;
    std::unique_ptr<MainWindow> window;
    GeneratedManuscript generated;
    double generationMs = 0;
};
// Built once per process, on first use.
WindowBook &windowBook(int leaves, int words);

// The words the editor benchmarks' scenes are written in.
extern const char *const SCENE_WORDS[24];

// A scene added to the window's generated book: windowBook(leaves, words)
// opened through File > Open, then a new scene `title` in its middle
// chapter with `pictures` inline placements (the i-th picture's bytes from
// `pictureBytes(i)`) and the content `markup` builds from their ids.
// `beforeScene` adds what the markup's tokens stand for (after the open,
// before the scene). Built once per process, on first use.
struct SceneInWindow {
    WindowBook &book;
    QString sceneId;
};
SceneInWindow &sceneInWindow(int leaves, int words, const QString &title, int pictures,
                             const std::function<QByteArray(int)> &pictureBytes,
                             const std::function<QString(const QStringList &placementIds)> &markup,
                             const std::function<void(MainWindow &, const QString &manuscriptId)> &beforeScene = {});

// The Index chapter's markup with `count` terms as an index would hold
// them: the names and places of the generated books, some things, and
// two-word phrases, one paragraph each.
QString indexTermsHtml(int count);

// The main of a benchmark that drives widgets: offscreen, one QApplication.
int runWidgetBenchmarks(int argc, char **argv);

// Runs the event loop until `deadline`, so timers, paints and queued work
// happen between a script's keys as they would for an author.
void runLoopUntil(std::chrono::steady_clock::time_point deadline);

// One key press and release of a letter or space, as typed.
void sendCharacter(QWidget *target, QChar character);

// The calling thread's CPU time in milliseconds, to tell a benchmark's own
// work from time spent waiting on the disk or other processes.
double threadCpuMs();

// The floor a save is read against, as bench_keystroke_baseline measures
// it: one UPDATE of a ~6 KB scene content, one character longer at each
// keystroke, in its own transaction, rotating over the book's scenes. Each
// call is one keystroke; it returns its wall time in milliseconds.
class BaselineUpdate {
public:
    BaselineUpdate(DBHandler &handler, const GeneratedManuscript &manuscript);
    double keystroke();

private:
    DBHandler &m_handler;
    QStringList m_sceneIds;
    QString m_base;
    qsizetype m_typed = 0;
};

} // namespace larkspan::bench
