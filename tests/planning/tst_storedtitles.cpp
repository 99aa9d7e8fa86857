/*
 * Checks that titles and thread names that look like markup come out unchanged on the corkboard
 * and on the timeline. Before each test a two-scene book is opened in a window, and that window is
 * taken down afterwards. The tests store a marked-up string, open the view the way a user would
 * and judge the label by its text and its text format together.
 */
#include "gui/common/breadcrumbbar.h"
#include "gui/common/openmanuscript.h"
#include "gui/planning/corkboardcard.h"
#include "gui/planning/corkboardview.h"
#include "planning/timelinebook.h"
#include "services/store/editservice.h"

#include <QLabel>
#include <QTextDocument>
#include <QtTest>

using namespace larkspan;

namespace {

// Rendered as markup this would read "One & Two", so a label that interprets tags or entities
// differs visibly from one that doesn't.
const QString MARKED_UP = QStringLiteral("<i>One</i> &amp; <b>Two</b>");

// The label shows its text as typed: no tag or entity is read as markup.
bool showsAsTyped(const QLabel *label) {
    // With AutoText, QLabel decides by content: "Plain" passes here, while MARKED_UP fails because
    // its tags make mightBeRichText true.
    return label->textFormat() == Qt::PlainText ||
           (label->textFormat() == Qt::AutoText && !Qt::mightBeRichText(label->text()));
}

QString describe(const QLabel *label) {
    return label->text() + QStringLiteral(" (format ") + QString::number(int(label->textFormat())) +
           QLatin1Char(')');
}

} // namespace

// Titles and thread names are the author's text: the planning views show
// them as typed, however much they look like markup.
class TestStoredTitles : public QObject, protected test::TimelineBook {
    Q_OBJECT
private slots:
    void init() { openBook(2); }
    void cleanup() { tearDownWindowFixture(); }

    void corkboardLabelsShowTitlesAsTyped_data();
    void corkboardLabelsShowTitlesAsTyped();
    void timelineThreadRowsShowNamesAsTyped();

private:
    CorkboardView &board() { return *part<CorkboardView>(QStringLiteral("corkboard")); }
};

void TestStoredTitles::corkboardLabelsShowTitlesAsTyped_data() {
    QTest::addColumn<QString>("where");
    QTest::newRow("the detail panel's title") << QStringLiteral("detail");
    QTest::newRow("the breadcrumb's current level") << QStringLiteral("breadcrumb");
}

void TestStoredTitles::corkboardLabelsShowTitlesAsTyped() {
    QFETCH(QString, where);
    m_window->services().edit->updateTitle({NodeType::CHAPTER, m_chapter}, MARKED_UP);
    // The title was written straight through the service, so the session's announcement is made by
    // hand before the corkboard opens.
    m_window->manuscript().session()->announceStructureChanged(m_window->manuscript().session()->manuscriptId());
    QAction *entry = test::menuEntry(m_window->menuBar(), QStringLiteral("View>Corkboard"));
    QVERIFY(entry);
    entry->trigger();
    settle();
    QCOMPARE(board().level(), CorkboardView::Level::CHAPTERS);
    QTest::mouseClick(board().cardFor(m_chapter), Qt::LeftButton, {}, QPoint(20, 20));

    QLabel *shown = nullptr;
    if (where == QLatin1String("detail")) {
        shown = board().findChild<QLabel *>(QStringLiteral("corkboardDetailTitle"));
    } else {
        QTest::mouseDClick(board().cardFor(m_chapter), Qt::LeftButton, {}, QPoint(20, 20));
        settle();
        QCOMPARE(board().level(), CorkboardView::Level::SCENES);
        // There is no break: the last term that isn't hidden is kept and taken for the current
        // level.
        for (QLabel *label : board().breadcrumbBar()->findChildren<QLabel *>(QStringLiteral("crumbTerm")))
            if (!label->isHidden())
                shown = label;
    }
    QVERIFY(shown);
    // text() returns the source string even if the label renders it as markup, so this comparison
    // needs the format check after it.
    QCOMPARE(shown->text(), MARKED_UP);
    QVERIFY2(showsAsTyped(shown), qPrintable(describe(shown)));
}

void TestStoredTitles::timelineThreadRowsShowNamesAsTyped() {
    place(0, 10, MARKED_UP);
    place(1, 20, QStringLiteral("Plain"));
    showTimeline();
    settle();
    QStringList shown;
    for (QLabel *label : panel().findChildren<QLabel *>(QStringLiteral("timelineThreadLabel"))) {
        if (label->isHidden())
            continue;
        shown << label->text();
        QVERIFY2(showsAsTyped(label), qPrintable(describe(label)));
    }
    // Without this a panel with no thread labels would pass, as the loop above would have checked
    // nothing.
    QVERIFY2(shown.contains(MARKED_UP), qPrintable(shown.join(QLatin1Char('|'))));
}

QTEST_MAIN(TestStoredTitles)
#include "tst_storedtitles.moc"
