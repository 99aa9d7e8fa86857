/*
 * Checks the dialog that compares a restore point with the open manuscript, driving it through a
 * real window. A typical test writes scene text, takes a snapshot, changes the text and calls
 * compare(), which opens the dialog through the restore-point command and runs a callback once the
 * rows are shown. The callback copies panel rows and labels into locals, and the assertions run
 * after the dialog has closed. The order matters: the snapshot holds whatever the scene contained
 * when it was taken, and the dialog fills in only after a worker finishes.
 */
#include "gui/common/changegate.h"
#include "gui/settings/restorepointcommands.h"
#include "gui/settings/snapshotcomparisondialog.h"
#include "gui/shell/manuscriptfilecommands.h"
#include "services/history/restorepointservice.h"
#include "services/store/editservice.h"
#include "services/store/manuscriptservice.h"
#include "services/structure/structureservice.h"
#include "support/windowfixture.h"

#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QApplication>
#include <QTextBlock>
#include <QtTest>

using namespace larkspan;

// The comparison of a restore point with the current manuscript, opened
// from the restore-point commands of the running window.
class TestSnapshotComparisonDialog : public QObject, protected test::WindowFixture {
    Q_OBJECT
private slots:
    // Qt Test calls init() before and cleanup() after each test function, and once per data row,
    // so no row sees the manuscript of another.
    void init();
    void cleanup();

    void rowsAndColours_data();
    void rowsAndColours();
    void identicalFilesHaveNoDifferences();
    void navigationWrapsBothWays();
    void scopesListChaptersAndAnewChapterIsAllAdded();
    void aScopeIsComparedOnceAndShownAgainAtOnce();
    void unreadableSnapshotSaysSoInsteadOfComparing();
    void progressShowsWhileTheWorkerCompares();
    void thePanelsScrollTogether();

private:
    // Carries values out of the compare() callback. A failing QCOMPARE only returns from the
    // function it stands in, so the checks are made in the test body and not in the lambda.
    struct Seen {
        QStringList left, right;       // "op:text" per block, op by colour
        QString stats, counter, title;
        QStringList scopes;
        bool prev = false, next = false;
    };
    static QString opOf(const QTextBlock &block);
    static QStringList blocks(QPlainTextEdit *panel);
    // Compares `snapshot` with the open manuscript; `work` runs on the shown dialog.
    void compare(const QString &snapshot, const std::function<void(SnapshotComparisonDialog &)> &work);
    static bool waitShown(SnapshotComparisonDialog &dialog);
    void setScene(const QString &html) { m_window->services().edit->updateContent(NodeType::SCENE, m_scene, html); }
    QString snapshot() {
        return m_window->restorePointCommands().gate().createRestorePoint(QStringLiteral("snap"), true).path;
    }

    QString m_id, m_chapter, m_scene;
};

void TestSnapshotComparisonDialog::init() {
    setUpWindowFixture();
    m_id = m_manuscripts->createManuscript(QStringLiteral("Book"), QStringLiteral("Ann"));
    QVERIFY(showWindow());
    // The chapter and its scene are created before the manuscript is activated, through a service
    // bound directly to the new id. Prompts are cleared last so that nothing recorded during
    // set-up carries over into the test.
    StructureService structure(m_window->dbHandler(), m_id);
    m_chapter = structure.createChapter(QStringLiteral("Arrival")).first();
    m_scene = structure.createScene(m_chapter, QString()).first();
    m_window->manuscriptFileCommands().activateManuscript(m_id, QStringLiteral("Book"));
    m_prompts.clear();
}

void TestSnapshotComparisonDialog::cleanup() { tearDownWindowFixture(); }

// Turns a row's formatting into one character, so that a test compares colour and text together.
// Removed and added rows must match in both background and ink, and a filler row must be grey and
// empty. Anything else comes back as the raw colours, for example "#ffe6e6/#000000", so a failed
// comparison shows what was painted.
QString TestSnapshotComparisonDialog::opOf(const QTextBlock &block) {
    const QBrush background = block.blockFormat().background();
    if (background.style() == Qt::NoBrush)
        return QStringLiteral("=");
    const QString colour = background.color().name();
    QString ink;
    // An empty block has no fragment to read a text colour from, so ink stays an empty string.
    if (block.begin() != block.end())
        ink = block.begin().fragment().charFormat().foreground().color().name();
    if (colour == "#ffe6e6" && ink == "#cc0000")
        return QStringLiteral("-");
    if (colour == "#e6ffe6" && ink == "#006600")
        return QStringLiteral("+");
    if (colour == "#f4f4f4" && block.text().isEmpty())
        return QStringLiteral(" ");
    return colour + "/" + ink;
}

QStringList TestSnapshotComparisonDialog::blocks(QPlainTextEdit *panel) {
    QStringList out;
    for (QTextBlock block = panel->document()->begin(); block.isValid(); block = block.next())
        out << opOf(block) + ":" + block.text();
    return out;
}

// A comparison that has already finished will not signal again, so the state is checked before the
// spy starts waiting. The wait runs the event loop and gives up with false after 20 seconds.
bool TestSnapshotComparisonDialog::waitShown(SnapshotComparisonDialog &dialog) {
    if (dialog.shownComparison() && !dialog.isComparing())
        return true;
    QSignalSpy shown(&dialog, &SnapshotComparisonDialog::comparisonShown);
    return shown.wait(20000);
}

void TestSnapshotComparisonDialog::compare(const QString &snapshotPath,
                                           const std::function<void(SnapshotComparisonDialog &)> &work) {
    bool opened = false;
    // Handles the dialog while the command below is still running. Other dialogs are rejected and
    // leave opened false. If the comparison times out, work is skipped but the dialog is still
    // closed, so callers need starting values that fail their own checks. The int cast gives both
    // returns the same type, as the lambda's deduced return type requires.
    m_prompts.dialogHandler = [&](QDialog &dialog) {
        auto *comparison = qobject_cast<SnapshotComparisonDialog *>(&dialog);
        if (!comparison)
            return int(QDialog::Rejected);
        opened = true;
        comparison->show();
        if (waitShown(*comparison))
            work(*comparison);
        return test::clickDialogButton(dialog, QStringLiteral("Close"));
    };
    m_window->restorePointCommands().compareRestorePointFromDialog(snapshotPath);
    // A failure here leaves only compare(); the calling test continues with its starting values.
    QVERIFY(opened);
}

void TestSnapshotComparisonDialog::rowsAndColours_data() {
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    QTest::addColumn<QStringList>("left");
    QTest::addColumn<QStringList>("right");
    QTest::addColumn<QString>("stats");
    QTest::newRow("one paragraph edited")
        << "<p>Same</p><p>Old</p>" << "<p>Same</p><p>New</p>"
        << QStringList({"=:[Chapter: Arrival]", "=:Same", "-:Old"})
        << QStringList({"=:[Chapter: Arrival]", "=:Same", "+:New"}) << "+1 added  \u22121 removed  2 unchanged";
    // The shorter side is padded: C stands opposite A, a filler stands opposite B, and End lines
    // up again. Fillers are not counted, hence one added and two removed.
    QTest::newRow("two replaced by one")
        << "<p>A</p><p>B</p><p>End</p>" << "<p>C</p><p>End</p>"
        << QStringList({"=:[Chapter: Arrival]", "-:A", "-:B", "=:End"})
        << QStringList({"=:[Chapter: Arrival]", "+:C", " :", "=:End"}) << "+1 added  \u22122 removed  2 unchanged";
    QTest::newRow("one added")
        << "<p>A</p>" << "<p>A</p><p>B</p>"
        << QStringList({"=:[Chapter: Arrival]", "=:A", " :"})
        << QStringList({"=:[Chapter: Arrival]", "=:A", "+:B"}) << "+1 added  \u22120 removed  2 unchanged";
}

void TestSnapshotComparisonDialog::rowsAndColours() {
    QFETCH(QString, before);
    QFETCH(QString, after);
    QFETCH(QStringList, left);
    QFETCH(QStringList, right);
    QFETCH(QString, stats);
    setScene(before);
    // Taken between the two edits, so the snapshot holds the "before" text and the manuscript the
    // "after" text.
    const QString path = snapshot();
    setScene(after);
    Seen seen;
    compare(path, [&](SnapshotComparisonDialog &dialog) {
        seen.left = blocks(dialog.snapshotPanel());
        seen.right = blocks(dialog.currentPanel());
        seen.stats = dialog.statsLabel()->text();
        seen.counter = dialog.counterLabel()->text();
    });
    QCOMPARE(seen.left, left);
    QCOMPARE(seen.right, right);
    QCOMPARE(seen.stats, stats);
    // Adjacent changed rows form one difference, so even two paragraphs replaced by one count as a
    // single stop.
    QCOMPARE(seen.counter, QString("Diff 1 of 1"));
}

void TestSnapshotComparisonDialog::identicalFilesHaveNoDifferences() {
    setScene(QStringLiteral("<p>One</p><p>Two</p>"));
    const QString path = snapshot();
    Seen seen;
    compare(path, [&](SnapshotComparisonDialog &dialog) {
        seen.stats = dialog.statsLabel()->text();
        seen.counter = dialog.counterLabel()->text();
        seen.prev = dialog.previousButton()->isEnabled();
        seen.next = dialog.nextButton()->isEnabled();
        seen.title = dialog.windowTitle();
    });
    // The three unchanged rows are the chapter heading, One and Two. This check also fails if the
    // callback never ran, which the button flags, false from the start, would not reveal.
    QCOMPARE(seen.stats, QString("+0 added  \u22120 removed  3 unchanged"));
    QCOMPARE(seen.counter, QString("No differences"));
    QVERIFY(!seen.prev && !seen.next);
    QCOMPARE(seen.title, "Compare Snapshot \u2014 " + QFileInfo(path).fileName());
}

// The unchanged paragraphs split the edits into three differences. From the first, Previous wraps
// to the third, Next wraps back to the first, and another Next reaches the second.
void TestSnapshotComparisonDialog::navigationWrapsBothWays() {
    setScene(QStringLiteral("<p>a</p><p>keep</p><p>b</p><p>keep too</p><p>c</p>"));
    const QString path = snapshot();
    setScene(QStringLiteral("<p>A</p><p>keep</p><p>B</p><p>keep too</p><p>C</p>"));
    QStringList counters;
    int cursorBlock = -1;
    compare(path, [&](SnapshotComparisonDialog &dialog) {
        counters << dialog.counterLabel()->text();
        QTest::mouseClick(dialog.previousButton(), Qt::LeftButton);
        counters << dialog.counterLabel()->text();
        cursorBlock = dialog.currentPanel()->textCursor().blockNumber();
        QTest::mouseClick(dialog.nextButton(), Qt::LeftButton);
        counters << dialog.counterLabel()->text();
        QTest::mouseClick(dialog.nextButton(), Qt::LeftButton);
        counters << dialog.counterLabel()->text();
    });
    QCOMPARE(counters, QStringList({"Diff 1 of 3", "Diff 3 of 3", "Diff 1 of 3", "Diff 2 of 3"}));
    // Blocks count from zero: heading 0, A 1, keep 2, B 3, keep too 4, C 5. Each edit replaces one
    // paragraph with one, so no filler shifts the numbers.
    QCOMPARE(cursorBlock, 5);
}

void TestSnapshotComparisonDialog::scopesListChaptersAndAnewChapterIsAllAdded() {
    setScene(QStringLiteral("<p>First</p>"));
    const QString path = snapshot();
    auto &structure = *m_window->services().structure;
    // Created after the snapshot, so this chapter exists only in the current manuscript.
    const QString later = structure.createChapter(QStringLiteral("Later")).first();
    m_window->services().edit->updateContent(NodeType::CHAPTER, later, QStringLiteral("<p>x</p><p>y</p>"));
    Seen seen;
    compare(path, [&](SnapshotComparisonDialog &dialog) {
        for (int i = 0; i < dialog.scopeCombo()->count(); ++i)
            seen.scopes << dialog.scopeCombo()->itemText(i);
        // The combo box stores the chapter id as item data. waitShown() accepts a finished
        // comparison at once, so it depends on the dialog already reporting the new one as
        // running, or having none shown, when this call returns.
        dialog.scopeCombo()->setCurrentIndex(dialog.scopeCombo()->findData(later));
        if (!waitShown(dialog))
            return;
        seen.left = blocks(dialog.snapshotPanel());
        seen.right = blocks(dialog.currentPanel());
    });
    QCOMPARE(seen.scopes, QStringList({"Whole Manuscript", "Arrival", "Later"}));
    // The snapshot side has only fillers, and a single-chapter scope shows no heading row.
    QCOMPARE(seen.left, QStringList({" :", " :"}));
    QCOMPARE(seen.right, QStringList({"+:x", "+:y"}));
}

void TestSnapshotComparisonDialog::aScopeIsComparedOnceAndShownAgainAtOnce() {
    setScene(QStringLiteral("<p>a</p>"));
    const QString path = snapshot();
    setScene(QStringLiteral("<p>b</p>"));
    // Starts as true so that the test fails if the callback stops early.
    bool comparingAfterReturn = true;
    QString stats;
    compare(path, [&](SnapshotComparisonDialog &dialog) {
        dialog.scopeCombo()->setCurrentIndex(1);
        if (!waitShown(dialog))
            return;
        dialog.scopeCombo()->setCurrentIndex(0);
        // Back on a scope already compared: no worker, the rows are there.
        comparingAfterReturn = dialog.isComparing();
        stats = dialog.statsLabel()->text();
    });
    QVERIFY(!comparingAfterReturn);
    // The whole manuscript was compared on opening. Its one unchanged row is the chapter heading.
    QCOMPARE(stats, QString("+1 added  \u22121 removed  1 unchanged"));
}

void TestSnapshotComparisonDialog::unreadableSnapshotSaysSoInsteadOfComparing() {
    const QString broken = m_home->filePath("broken.larkspan");
    QFile file(broken);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("not a database at all");
    file.close();
    QString stats, counter;
    int rows = -1;
    compare(broken, [&](SnapshotComparisonDialog &dialog) {
        stats = dialog.statsLabel()->text();
        counter = dialog.counterLabel()->text();
        rows = dialog.currentPanel()->document()->blockCount();
    });
    QVERIFY2(stats.contains("could not be read"), qPrintable(stats));
    QCOMPARE(counter, QString("No differences"));
    // An empty text document still has one block, so 1 means that no rows were filled in.
    QCOMPARE(rows, 1);
}

void TestSnapshotComparisonDialog::progressShowsWhileTheWorkerCompares() {
    setScene(QStringLiteral("<p>a</p>"));
    const QString path = snapshot();
    // Built directly because compare() would wait for the result first. The checks before
    // waitShown() run without returning to the event loop.
    SnapshotComparisonDialog dialog(path, *m_manuscripts->manuscriptPath, m_window.get());
    // Nothing is read on the GUI thread: the rows arrive from the worker.
    QVERIFY(!dialog.shownComparison());
    // The dialog is never shown here, so isVisible() would be false throughout; isVisibleTo()
    // tells whether the bar would appear along with the dialog.
    QVERIFY(dialog.progressBar()->isVisibleTo(&dialog));
    QVERIFY(!dialog.nextButton()->isEnabled());
    QVERIFY(waitShown(dialog));
    QVERIFY(!dialog.progressBar()->isVisibleTo(&dialog));
    QCOMPARE(dialog.counterLabel()->text(), QString("No differences"));
}

void TestSnapshotComparisonDialog::thePanelsScrollTogether() {
    QString before, after;
    for (int i = 0; i < 80; ++i) {
        before += QStringLiteral("<p>line %1</p>").arg(i);
        after += QStringLiteral("<p>line %1%2</p>").arg(i).arg(i % 10 == 0 ? QStringLiteral(" changed") : QString());
    }
    setScene(before);
    const QString path = snapshot();
    setScene(after);
    QList<int> followed;
    compare(path, [&](SnapshotComparisonDialog &dialog) {
        // A scroll bar clamps values to its range. The fixed height leaves most rows out of view,
        // and processing events lets the layout settle before 20 and 35 are set.
        dialog.resize(1000, 600);
        QApplication::processEvents();
        auto *left = dialog.snapshotPanel()->verticalScrollBar();
        auto *right = dialog.currentPanel()->verticalScrollBar();
        left->setValue(20);
        followed << right->value();
        // Scrolls from the other side, to show that the link works in both directions.
        right->setValue(35);
        followed << left->value();
    });
    QCOMPARE(followed, QList<int>({20, 35}));
}

// The test class is declared with Q_OBJECT in a source file, so its moc output has to be included
// here, after the class definition.
LARKSPAN_TEST_MAIN(TestSnapshotComparisonDialog)
#include "tst_snapshotcomparisondialog.moc"
