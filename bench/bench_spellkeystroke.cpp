// A keystroke in a 10,000-word scene with the spelling underlines on, and
// the same keystroke with them off. With spelling on only the touched
// paragraph is checked again, each of its words answered from memory.
// Target: the keystroke's p95 at most 1.3 times the one with spelling off.
#include "benchsupport.h"

#include "database/dbhandler.h"
#include "gui/editor/spellcheckhighlighter.h"
#include "services/spelling/spellcheckservice.h"
#include "services/store/manuscriptservice.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTextBlock>
#include <QTextEdit>
#include <QKeyEvent>
#include <benchmark/benchmark.h>
#include <vector>

using namespace larkspan;

namespace {

struct Scene {
    QString home = bench::useTemporaryHome();
    DBHandler db{home};
    ManuscriptService manuscripts{db, db.defaultProjectDir};
    QString manuscriptId = manuscripts.createManuscript(QStringLiteral("Keystrokes"));
    SpellCheckService spelling{db, manuscriptId};
    QTextEdit editor;
    SpellCheckHighlighter *highlighter = nullptr;

    Scene() {
        editor.resize(900, 700);
        editor.setHtml(bench::richTextLeaf(10000, 11));
        highlighter = new SpellCheckHighlighter(editor.document(), &spelling, &editor);
        editor.show();
        QApplication::processEvents();
    }
};

Scene &scene() {
    static Scene instance;
    return instance;
}

void typeInTheMiddle(benchmark::State &state, bool spellingOn) {
    Scene &s = scene();
    if (!s.spelling.available()) {
        state.SkipWithError(s.spelling.unavailableReason().toStdString().c_str());
        return;
    }
    s.highlighter->setEnabled(spellingOn);
    QApplication::processEvents();
    QTextCursor caret(s.editor.document()->findBlockByNumber(s.editor.document()->blockCount() / 2));
    caret.movePosition(QTextCursor::EndOfWord);
    s.editor.setTextCursor(caret);
    std::vector<double> samples;
    int typed = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        // A letter, or a space every sixth key, so words end and get checked.
        const bool space = ++typed % 6 == 0;
        QKeyEvent press(QEvent::KeyPress, space ? Qt::Key_Space : Qt::Key_E, Qt::NoModifier,
                        space ? QStringLiteral(" ") : QStringLiteral("e"));
        QApplication::sendEvent(&s.editor, &press);
        // The deferred re-check and the repaint run on the next turns.
        QApplication::processEvents();
        samples.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    state.counters["p50_ms"] = bench::percentile(samples, 0.5);
    state.counters["p95_ms"] = bench::percentile(samples, 0.95);
    state.counters["blocks"] = s.editor.document()->blockCount();
}

} // namespace

static void bmKeystrokeSpellingOff(benchmark::State &state) { typeInTheMiddle(state, false); }
BENCHMARK(bmKeystrokeSpellingOff)->Unit(benchmark::kMillisecond)->Iterations(400);

static void bmKeystrokeSpellingOn(benchmark::State &state) { typeInTheMiddle(state, true); }
BENCHMARK(bmKeystrokeSpellingOn)->Unit(benchmark::kMillisecond)->Iterations(400);

int main(int argc, char **argv) { return bench::runWidgetBenchmarks(argc, argv); }
