// A keystroke in the content editor of the running window, on a 10,000-word
// scene, with the "Spell" box ticked and with it cleared, in one run. With
// spelling on, only the touched paragraph is checked again, each of its
// words answered from memory (custom words included: no query per word).
// A keystroke is timed from the key event to the end of the event-loop turn
// that follows it, where the paragraph's deferred re-check runs.
// Target: the p95 with spelling on at most 1.3 times the p95 with it off.
#include "benchsupport.h"

#include "gui/editor/resizableimagetextedit.h"
#include "gui/editor/spellcheckcommands.h"
#include "gui/outline/outlineview.h"
#include "gui/shell/mainwindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QTextBlock>
#include <QTextCursor>
#include <benchmark/benchmark.h>
#include <chrono>
#include <random>
#include <vector>

using namespace larkspan;

namespace {

// 200 paragraphs of 50 words.
QString longScene(const QStringList &) {
    std::mt19937 random(5);
    std::uniform_int_distribution<int> pick(0, int(std::size(bench::SCENE_WORDS)) - 1);
    QString html;
    for (int paragraph = 0; paragraph < 200; ++paragraph) {
        html += QStringLiteral("<p>");
        for (int word = 0; word < 50; ++word) {
            html += QString::fromLatin1(bench::SCENE_WORDS[pick(random)]);
            html += word + 1 < 50 ? QStringLiteral(" ") : QStringLiteral(".");
        }
        html += QStringLiteral("</p>");
    }
    return html;
}

bench::SceneInWindow &scene() {
    return bench::sceneInWindow(40, 20000, QStringLiteral("Spelling"), 0, {}, longScene);
}

void openScene(bool spellingOn) {
    bench::SceneInWindow &s = scene();
    MainWindow &window = *s.book.window;
    auto *box = window.findChild<QCheckBox *>(QStringLiteral("spellCheckBox"));
    if (!box->isEnabled())
        qFatal("no spelling dictionary: the Spell box is disabled");
    if (box->isChecked() != spellingOn)
        box->click();
    const QModelIndex item = window.tree()->indexOfNode(s.sceneId);
    window.tree()->setCurrentIndex(window.tree()->model()->index(0, 0));
    QApplication::processEvents();
    window.tree()->setCurrentIndex(item);
    QApplication::processEvents();
    QTextCursor cursor(window.contentEdit()->document()->findBlockByNumber(100));
    cursor.movePosition(QTextCursor::EndOfBlock);
    window.contentEdit()->setTextCursor(cursor);
    window.contentEdit()->setFocus();
    QApplication::processEvents();
}

// Each word is misspelt while it is half typed and accepted once whole.
const QString TYPED = QStringLiteral(" and the lantern was lit");

void sendKey(QWidget *target, QChar character) {
    const int key =
        character == QLatin1Char(' ') ? int(Qt::Key_Space) : int(Qt::Key_A) + (character.toLower().unicode() - 'a');
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(character));
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(character));
    QApplication::sendEvent(target, &press);
    QApplication::sendEvent(target, &release);
}

double offP95 = 0;

void typeInto(benchmark::State &state, bool spellingOn) {
    openScene(spellingOn);
    MainWindow &window = *scene().book.window;
    QWidget *editor = window.contentEdit();
    std::vector<double> samples;
    int typed = 0;
    for (auto _ : state) {
        const QChar character = TYPED.at(typed++ % TYPED.size());
        const auto start = std::chrono::steady_clock::now();
        sendKey(editor, character);
        QApplication::processEvents();
        const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        samples.push_back(took.count());
        state.SetIterationTime(took.count() / 1000.0);
    }
    const double p95 = bench::percentile(samples, 0.95);
    state.counters["p50_ms"] = bench::percentile(samples, 0.50);
    state.counters["p95_ms"] = p95;
    if (!spellingOn) {
        offP95 = p95;
        return;
    }
    if (offP95 > 0) {
        state.counters["x_off_p95"] = p95 / offP95;
        state.counters["within_1_3x"] = p95 <= 1.3 * offP95 ? 1 : 0;
    }
}

void bmKeystrokeSpellingOff(benchmark::State &state) { typeInto(state, false); }
void bmKeystrokeSpellingOn(benchmark::State &state) { typeInto(state, true); }

} // namespace

BENCHMARK(bmKeystrokeSpellingOff)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(300);
BENCHMARK(bmKeystrokeSpellingOn)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(300);

int main(int argc, char **argv) { return bench::runWidgetBenchmarks(argc, argv); }
