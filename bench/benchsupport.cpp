/*
 * Generates reproducible manuscripts and supplies the measuring tools that the benchmark programs
 * share. Text starts in richTextLeaf, goes into a manuscript file through generateLargeManuscript,
 * and from there is either written out as Markdown or opened in a real main window driven by
 * scripted prompts. The window and the extra scene are kept in two process-wide pointers, built on
 * first use and released by runWidgetBenchmarks while the application object still exists. Timings
 * come from inside the process through the steady clock and the thread's CPU clock, or from a
 * child process through the report of the time program.
 */
#include "benchsupport.h"

#include <ctime>

#include "database/dbhandler.h"
#include "gui/shell/mainwindow.h"
#include "gui/common/openmanuscript.h"
#include "gui/shell/manuscriptfilecommands.h"
#include "services/images/imageservice.h"
#include "services/store/editservice.h"
#include "services/structure/structureservice.h"
#include "gui/settings/manuscriptselectiondialog.h"
#include "services/store/manuscriptservice.h"
#include "utils/ids.h"

#include <QApplication>
#include <QFile>
#include <QTextDocument>
#include <QProcess>
#include <QRegularExpression>
#include <cstdio>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QKeyEvent>
#include <QTimer>
#include <QListWidget>
#include <QPushButton>
#include <benchmark/benchmark.h>

#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <random>

namespace larkspan::bench {

namespace {

// Scene text is drawn by index from this list, so adding, removing or reordering words changes
// every generated manuscript and makes results hard to compare with earlier runs.
const char *const WORDS[] = {
    "the", "of", "and", "a", "to", "in", "was", "he", "she", "it", "that", "her", "his", "with", "had", "for", "as",
    "at", "on", "not", "but", "they", "from", "by", "all", "there", "were", "one", "been", "said", "would", "could",
    "into", "when", "what", "only", "little", "over", "before", "after", "never", "window", "river", "garden", "light",
    "morning", "evening", "letter", "silence", "doorway", "lantern", "harbour", "promise", "remember", "quietly",
    "suddenly", "shadow", "winter", "summer", "kitchen", "mother", "father", "stranger", "carriage", "staircase",
    "whispered", "answered", "turned", "looked", "walked", "waited", "listened", "believed", "opened", "closed",
    "across", "beneath", "between", "through", "against", "without", "already", "perhaps", "almost", "nothing",
    "something", "everything", "somewhere", "forgotten", "glass", "stone", "paper", "candle", "voice", "hands",
    "eyes", "face", "heart", "road", "house", "town", "field", "sky", "rain", "wind", "fire", "sea", "bridge",
    "Ellen", "Thomas", "Margaret", "Arthur", "Hollow", "Marsh", "Greyford", "Linden"};
// Follows the list by itself; the random index runs from 0 to WORD_COUNT - 1.
constexpr int WORD_COUNT = int(sizeof WORDS / sizeof *WORDS);

// Has the form of the HTML that QTextDocument writes, qrichtext marker included, so generated
// scenes carry the same kind of overhead as text saved from a Qt editor.
const QString HEADER = QStringLiteral(
    "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0//EN\" \"http://www.w3.org/TR/REC-html40/strict.dtd\">\n"
    "<html><head><meta name=\"qrichtext\" content=\"1\" /><meta charset=\"utf-8\" /><style type=\"text/css\">\n"
    "p, li { white-space: pre-wrap; }\n"
    "hr { height: 1px; border-width: 0; }\n"
    "li.unchecked::marker { content: \"\\2610\"; }\n"
    "li.checked::marker { content: \"\\2612\"; }\n"
    "</style></head><body style=\" font-family:'Liberation Sans'; font-size:11pt; font-weight:400; "
    "font-style:normal;\">\n");
const QString PARAGRAPH = QStringLiteral(
    "<p style=\" margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; "
    "text-indent:0px;\">");

} // namespace

// The directory is static: repeated calls return the same path, and it is removed with its
// contents when the process ends.
QString useTemporaryHome() {
    static QTemporaryDir dir;
    qputenv("HOME", dir.path().toUtf8());
    return dir.path();
}

// The same word count and seed give the same text with a given standard library. One engine feeds
// all the draws, so an extra or missing draw shifts everything after it. A count of zero or less
// gives a document with no paragraphs.
QString richTextLeaf(int words, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> pick(0, WORD_COUNT - 1);
    std::uniform_int_distribution<int> paragraphLength(10, 26);
    std::uniform_int_distribution<int> percent(0, 99);

    QString html = HEADER;
    int written = 0;
    bool firstParagraph = true;
    while (written < words) {
        html += firstParagraph ? PARAGRAPH : QStringLiteral("\n") + PARAGRAPH;
        firstParagraph = false;
        // Cutting the last paragraph to what is left makes the total exact. With 370 of 375 words
        // written and a draw of 18, it gets 5 words, fewer than the usual minimum of 10.
        const int length = std::min(paragraphLength(random), words - written);
        const bool dialogue = percent(random) < 35;
        if (dialogue)
            html += QStringLiteral("“");
        for (int i = 0; i < length; ++i) {
            QString word = QString::fromUtf8(WORDS[pick(random)]);
            // Must come before the styling below: once the word is wrapped in a span, its first
            // character is the angle bracket.
            if (i == 0)
                word[0] = word[0].toUpper();
            // One draw decides both styles: 0 to 2 gives italic and 3 gives bold, so about 3 words
            // in 100 are italic and 1 is bold.
            const int style = percent(random);
            if (style < 3)
                word = QStringLiteral("<span style=\" font-style:italic;\">%1</span>").arg(word);
            else if (style < 4)
                word = QStringLiteral("<span style=\" font-weight:700;\">%1</span>").arg(word);
            html += word;
            // The last word gets no separator because the full stop follows it directly. No number
            // is drawn for it either.
            if (i + 1 < length)
                html += percent(random) < 8 ? QStringLiteral(", ") : QStringLiteral(" ");
        }
        html += dialogue ? QStringLiteral(".”") : QStringLiteral(".");
        html += QStringLiteral("</p>");
        written += length;
    }
    html += QStringLiteral("</body></html>");
    return html;
}

// Fills chapters with ten scenes each and records the ids in book order. The words are divided
// evenly and the remainder is dropped: 200,000 words over 400 scenes gives 500 each, while 1,000
// over 300 gives 3 each, 900 in all.
GeneratedManuscript generateLargeManuscript(DBHandler &handler, int leaves, int words) {
    ManuscriptService service(handler, handler.defaultProjectDir);
    GeneratedManuscript out;
    out.manuscriptId = service.createManuscript(QStringLiteral("The Long Benchmark"), QStringLiteral("A. Writer"));
    // The path is dereferenced, so this relies on createManuscript having set it.
    out.path = *service.manuscriptPath;

    const int perLeaf = std::max(1, words / std::max(1, leaves));
    // Rounds up, so a partly filled chapter still counts: 400 scenes give 40 chapters and 401 give
    // 41.
    const int chapters = std::max(1, (leaves + 9) / 10);
    // All rows go in under one transaction, which avoids a commit for each chapter and scene.
    handler.transaction([&] {
        int scene = 0;
        for (int c = 0; c < chapters && scene < leaves; ++c) {
            const QString chapterId = newUuid();
            out.chapterIds << chapterId;
            handler.execute(QStringLiteral("INSERT INTO chapters (id, manuscript_id, title, description, content, "
                                           "position, chapter_anchor) VALUES (?, ?, ?, ?, NULL, ?, ?)"),
                            {chapterId, out.manuscriptId, QStringLiteral("Chapter %1").arg(c + 1),
                             QStringLiteral("Where the story turns, part %1.").arg(c + 1), c + 1,
                             QStringLiteral("normal")});
            // s restarts in each chapter and sets title and position, while scene runs through the
            // whole book and sets the seed. The 25th scene is thus the fifth of chapter 3, with
            // seed 25, and no two scenes share a seed.
            for (int s = 0; s < 10 && scene < leaves; ++s, ++scene) {
                const QString sceneId = newUuid();
                out.sceneIds << sceneId;
                const QString content = richTextLeaf(perLeaf, unsigned(scene + 1));
                // Counted in UTF-8 bytes, not QString characters: each curly quotation mark takes
                // three.
                out.contentBytes += content.toUtf8().size();
                handler.execute(QStringLiteral("INSERT INTO scenes (id, chapter_id, title, description, content, "
                                               "position) VALUES (?, ?, ?, ?, ?, ?)"),
                                {sceneId, chapterId, QStringLiteral("Scene %1").arg(s + 1),
                                 QStringLiteral("A short plan of scene %1.").arg(scene + 1), content, s + 1});
            }
        }
    });
    return out;
}

} // namespace larkspan::bench

namespace larkspan::bench {

// Picks the nearest actual sample, without interpolating. With 300 samples, p = 0.95 gives 0.95 *
// 299 + 0.5 = 284.55, so index 284 of the sorted values. The vector is taken by value, so sorting
// leaves the caller's order alone. No samples give 0.
double percentile(std::vector<double> samples, double p) {
    if (samples.empty())
        return 0;
    std::sort(samples.begin(), samples.end());
    const size_t index = std::min(samples.size() - 1, size_t(p * double(samples.size() - 1) + 0.5));
    return samples[index];
}

// 375 words is the size of one scene in a 150,000-word, 400-scene book, so the baseline writes a
// row about as large as the window does.
BaselineUpdate::BaselineUpdate(DBHandler &handler, const GeneratedManuscript &manuscript)
    : m_handler(handler), m_sceneIds(manuscript.sceneIds), m_base(richTextLeaf(375, 7)) {}

// The closing tags, 18 characters long, are cut off, a run of x is added and the tags are put
// back. The run grows from 1 to 40 and then starts again from the unchanged base, so the text
// stays about the same size however many calls are made. HTML that ends differently would need
// another length here.
double BaselineUpdate::keystroke() {
    // Each keystroke adds one character to the paragraph being typed.
    const QString content = m_base.left(m_base.size() - 18) + QString(m_typed % 40 + 1, QLatin1Char('x')) +
                            QStringLiteral("</p></body></html>");
    // Successive calls go round the scenes in turn. The manuscript must have at least one scene,
    // or the remainder would divide by zero.
    const QString &sceneId = m_sceneIds[int(m_typed % m_sceneIds.size())];
    ++m_typed;
    // Started after the text is built, so the returned time covers only the transaction: begin,
    // update and commit.
    const auto start = std::chrono::steady_clock::now();
    m_handler.beginTransaction();
    m_handler.execute(QStringLiteral("UPDATE scenes SET content = ? WHERE id = ?"), {content, sceneId});
    m_handler.commitTransaction();
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    return took.count();
}

} // namespace larkspan::bench

namespace larkspan::bench {

// Defined here, where the window, service and database types are complete, because destroying the
// unique_ptr members needs their full definitions.
WindowBook::WindowBook() = default;
WindowBook::~WindowBook() = default;

namespace {
// Released before the application object goes, which widgets need.
std::unique_ptr<WindowBook> gWindowBook;
} // namespace

// Needs a live QApplication. Only the first call's sizes count; later calls get the same book
// whatever they ask for.
WindowBook &windowBook(int leaves, int words) {
    if (gWindowBook)
        return *gWindowBook;
    gWindowBook = [leaves, words] {
        useTemporaryHome();
        // On the heap, so the service and prompts handed to the window keep their addresses when
        // the lambda returns.
        auto b = std::make_unique<WindowBook>();
        b->db = std::make_unique<DBHandler>();
        b->manuscripts = std::make_unique<ManuscriptService>(*b->db, b->db->defaultProjectDir);
        b->window = std::make_unique<MainWindow>(*b->manuscripts, b->prompts);
        b->window->resize(1400, 900);
        b->window->show();
        QApplication::processEvents(); // the first show's start-up turn: nothing to reopen yet
        QElapsedTimer clock;
        clock.start();
        b->generated = generateLargeManuscript(*b->db, leaves, words);
        b->generationMs = double(clock.nsecsElapsed()) / 1e6;
        // Ends the generator's connection, so the manuscript is later opened through the window's
        // own command.
        b->db->closeConnection();
        const QString id = b->generated.manuscriptId;
        // Stands in for the user when a dialog appears: in the manuscript chooser it selects the
        // row of the generated id and clicks Open, and it rejects every other dialog. The id is
        // captured by value because the handler is called long after this function has returned.
        b->prompts.dialogHandler = [id](QDialog &dialog) {
            auto *chooser = qobject_cast<ManuscriptSelectionDialog *>(&dialog);
            if (!chooser)
                return int(QDialog::Rejected);
            chooser->list()->setCurrentRow(int(chooser->ids().indexOf(id)));
            chooser->openButton()->click();
            return dialog.result();
        };
        return b;
    }();
    return *gWindowBook;
}

// The words use only lower-case a to z, which sendCharacter can turn into key codes. The size is
// fixed: one word too many does not compile, and one too few leaves a null pointer at the end.
const char *const SCENE_WORDS[24] = {"harbour", "light", "rain",  "across", "the",    "quay",  "lantern", "slowly",
                                     "under",   "grey",  "sky",   "boats",  "waited", "her",   "hands",   "cold",
                                     "morning", "tide",  "rope",  "gulls",  "called", "along", "stone",   "wall"};

namespace {
// Holds a reference to the window book, so it has to be released first.
std::unique_ptr<SceneInWindow> gScene;
} // namespace

// Opens the book and adds one scene to its middle chapter, once per process; later calls ignore
// their arguments. beforeScene may be empty, and pictureBytes is used only if pictures is above
// zero, but markup is always called and must be set.
SceneInWindow &sceneInWindow(int leaves, int words, const QString &title, int pictures,
                             const std::function<QByteArray(int)> &pictureBytes,
                             const std::function<QString(const QStringList &placementIds)> &markup,
                             const std::function<void(MainWindow &, const QString &manuscriptId)> &beforeScene) {
    if (gScene)
        return *gScene;
    WindowBook &book = windowBook(leaves, words);
    MainWindow &window = *book.window;
    // The chooser this opens is answered by the dialog handler that windowBook installed.
    window.manuscriptFileCommands().openManuscript();
    QApplication::processEvents();
    const QString manuscriptId = book.generated.manuscriptId;
    if (window.manuscript().id().value_or(QString()) != manuscriptId)
        qFatal("the generated manuscript did not open in the window");
    if (beforeScene)
        beforeScene(window, manuscriptId);
    // With 40 chapters this is index 20, the chapter titled Chapter 21.
    const QString chapterId = book.generated.chapterIds.at(book.generated.chapterIds.size() / 2);
    const QString sceneId = window.services().structure->createScene(chapterId, title).first();
    // The order is forced by the ids: a placement needs the scene's id, and the markup needs the
    // placements' ids, so the scene is created empty and gets its content last.
    QStringList placements;
    for (int i = 0; i < pictures; ++i) {
        const ImageRecord image = window.services().images->insertImage(manuscriptId, pictureBytes(i));
        PlacementFields fields;
        fields.nodeId = sceneId;
        fields.nodeType = QStringLiteral("scene");
        placements << window.services().images->createPlacement(manuscriptId, image.id, PLACEMENT_INLINE, fields).id;
    }
    window.services().edit->updateContent({NodeType::SCENE, sceneId}, markup(placements));
    // The scene was added through the services, not through a window command, so the change is
    // announced here; the event pass after it runs what the announcement queued.
    window.manuscript().session()->announceStructureChanged(manuscriptId);
    QApplication::processEvents();
    gScene = std::make_unique<SceneInWindow>(SceneInWindow{book, sceneId});
    return *gScene;
}

int runWidgetBenchmarks(int argc, char **argv) {
    // Qt reads this when the application object is constructed, so setting it later would have no
    // effect.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Both must go before app is destroyed at the end of this function, since widgets cannot
    // outlive it, and the scene goes before the book it refers to.
    gScene.reset();
    gWindowBook.reset();
    return 0;
}

// The time program writes its report to standard error, after whatever the measured program
// printed there, so the figures are found by searching the text. It also passes on the program's
// exit code. A figure whose line is not found keeps its initial value.
Timed timeProgram(const QString &program, const QStringList &arguments) {
    QProcess process;
    process.start(QStringLiteral("/usr/bin/time"), QStringList{QStringLiteral("-v"), program} + arguments);
    // Fifteen minutes, in milliseconds; Qt's default of 30 seconds could cut off a long
    // conversion.
    process.waitForFinished(900000);
    const QString report = QString::fromLocal8Bit(process.readAllStandardError());
    Timed timed;
    timed.ok = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    const QRegularExpressionMatch rss =
        QRegularExpression(QStringLiteral("Maximum resident set size \\(kbytes\\): (\\d+)")).match(report);
    if (rss.hasMatch())
        timed.peakMb = rss.captured(1).toDouble() / 1024.0;
    // The hours group is optional, and a group that did not match converts to 0. So 1:02:03 gives
    // 3600 + 120 + 3 = 3723 seconds, and 2:05.50 gives 125.5.
    const QRegularExpressionMatch wall = QRegularExpression(
        QStringLiteral("Elapsed \\(wall clock\\) time \\(h:mm:ss or m:ss\\): (?:(\\d+):)?(\\d+):([\\d.]+)")).match(report);
    if (wall.hasMatch())
        timed.wallSeconds = wall.captured(1).toDouble() * 3600 + wall.captured(2).toDouble() * 60 + wall.captured(3).toDouble();
    // The two are added up: 1.50 s of user time and 0.25 s of system time make 1.75 s.
    for (const char *kind : {"User", "System"}) {
        const QRegularExpressionMatch cpu =
            QRegularExpression(QStringLiteral("%1 time \\(seconds\\): ([\\d.]+)").arg(QLatin1String(kind))).match(report);
        if (cpu.hasMatch())
            timed.cpuSeconds += cpu.captured(1).toDouble();
    }
    if (!timed.ok)
        std::fprintf(stderr, "%s failed: %s\n", program.toLocal8Bit().constData(), report.toLocal8Bit().constData());
    return timed;
}


// Benchmarks that use this must be registered with UseManualTime, or the wall time passed in is
// ignored. A failed run ends the benchmark with an error and no counters.
void reportTimedRun(benchmark::State &state, const QString &program, const QStringList &arguments) {
    Timed last;
    for (auto _ : state) {
        last = timeProgram(program, arguments);
        if (!last.ok) {
            state.SkipWithError("the program failed");
            return;
        }
        state.SetIterationTime(last.wallSeconds);
    }
    // Peak memory and CPU time are those of the last run, not an average over the iterations.
    state.counters["peak_MB"] = last.peakMb;
    state.counters["cpu_s"] = last.cpuSeconds;
}

// Headings are numbered from the chapter's index, which matches the titles generateLargeManuscript
// stores. Each scene's HTML goes through a QTextDocument, so a QGuiApplication must exist.
void writeBookAsMarkdown(DBHandler &db, const GeneratedManuscript &book, const QString &path,
                         const QString &frontMatter) {
    QString markdown = frontMatter;
    for (int c = 0; c < book.chapterIds.size(); ++c) {
        markdown += QStringLiteral("# Chapter %1\n\n").arg(c + 1);
        for (const Row &row :
             db.execute(QStringLiteral("SELECT content FROM scenes WHERE chapter_id = ? ORDER BY position"),
                        {book.chapterIds[c]})
                 .rows()) {
            QTextDocument document;
            document.setHtml(row[0].toString());
            markdown += document.toMarkdown() + QLatin1Char('\n');
        }
    }
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(markdown.toUtf8());
}

// Gives the first count terms, one per paragraph: 20 single words, then pairs with every second
// word for one first word before the next. 15 times 20 pairs plus the singles make 320, so a
// larger count still gives 320.
QString indexTermsHtml(int count) {
    const QStringList single{"Ellen",   "Thomas",  "Margaret", "Arthur", "Hollow",  "Marsh",     "Greyford",
                             "Linden",  "river",   "harbour",  "lantern", "garden", "bridge",    "carriage",
                             "kitchen", "doorway", "candle",   "letter", "winter",  "staircase"};
    const QStringList first{"the", "a", "her", "his", "old", "cold", "quiet", "little", "dark", "far", "open",
                            "Ellen", "Thomas", "Margaret", "Arthur"};
    const QStringList second{"river", "garden", "window", "letter", "lantern", "harbour", "bridge", "house", "road",
                             "field", "stone", "glass", "candle", "voice", "Hollow", "Marsh", "Greyford", "Linden",
                             "kitchen", "staircase"};
    QStringList terms;
    for (const QString &term : single)
        if (terms.size() < count)
            terms << term;
    for (const QString &a : first)
        for (const QString &b : second)
            if (terms.size() < count && a != b)
                terms << a + QLatin1Char(' ') + b;
    QString html;
    for (const QString &term : terms)
        html += QStringLiteral("<p>") + term + QStringLiteral("</p>");
    return html;
}

// Counts only the calling thread, kernel time included and waiting excluded. Only the difference
// between two readings on the same thread means anything.
double threadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1e6;
}

// Keeps events running while it waits. A deadline already past still gets one pass, so a caller
// that is behind schedule does not starve repaints and timers.
void runLoopUntil(std::chrono::steady_clock::time_point deadline) {
    const double left =
        std::chrono::duration<double, std::milli>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
        QApplication::processEvents();
        return;
    }
    QEventLoop loop;
    // Rounds to the nearest millisecond: 12.3 becomes 12 and 12.6 becomes 13, so the loop may end
    // slightly before the deadline. The precise type avoids the 5 per cent tolerance of Qt's
    // default coarse timers.
    QTimer::singleShot(int(left + 0.5), Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// Key codes are right only for a space and the letters a to z: c gives Key_A + 2, which is Key_C.
// A capital gives the same code, with no Shift modifier, and differs only in the event's text.
void sendCharacter(QWidget *target, QChar character) {
    const int key = character == QLatin1Char(' ')
                        ? int(Qt::Key_Space)
                        : int(Qt::Key_A) + (character.toLower().unicode() - 'a');
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(character));
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(character));
    // sendEvent delivers directly, so the target has handled the press before this returns. It
    // does not take ownership, which is why events on the stack will do.
    QApplication::sendEvent(target, &press);
    QApplication::sendEvent(target, &release);
}

} // namespace larkspan::bench
