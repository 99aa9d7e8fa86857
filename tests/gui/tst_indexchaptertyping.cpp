#include "database/dbhandler.h"
#include "gui/common/nodeselection.h"
#include "gui/editor/editorcommands.h"
#include "gui/editor/indexhitscatchup.h"
#include "shellbook.h"

#include <QTextBlock>
#include <QTextCursor>

using namespace larkspan;

// Typing in the Index chapter through the window: each key stores the
// chapter's text; its terms and their hits follow once the typing pauses, or
// at once when the chapter is left, and are then those a rebuild makes.
// Typing in prose stores its own scene's hits at once and the later scenes'
// the same way.
class TestIndexChapterTyping : public QObject, protected test::ShellBook {
    Q_OBJECT
private slots:
    void cleanup() { tearDownWindowFixture(); }

    void termsAndHitsFollowOnceTypingPauses();
    void leavingTheChapterStoresThemAtOnce();
    void aWordTypedInProseMovesLaterHitsOnceTypingPauses();

private:
    QString index() const { return m_special.value(QStringLiteral("index")); }
    void openIndexBook() {
        openBook({QStringLiteral("<p>The oak by the river.</p>"), QStringLiteral("<p>A heron on the river.</p>")},
                 {QStringLiteral("index")});
        m_window->services().edit->updateContent({NodeType::CHAPTER, index()}, QStringLiteral("<p>oak</p>"));
        reopen();
        clickNode(index());
        QTextCursor cursor(m_window->contentEdit()->document()->lastBlock());
        cursor.movePosition(QTextCursor::EndOfBlock);
        m_window->contentEdit()->setTextCursor(cursor);
        m_window->contentEdit()->setFocus();
    }
    QStringList terms() {
        QStringList out;
        for (const Row &row : m_window->dbHandler()
                                  .execute(QStringLiteral("SELECT term FROM index_terms WHERE manuscript_id = ? "
                                                          "ORDER BY source_line"),
                                           {m_id})
                                  .rows())
            out << row.value(0).toString();
        return out;
    }
    QStringList hits() {
        QStringList out;
        for (const Row &row :
             m_window->dbHandler()
                 .execute(QStringLiteral("SELECT t.term, h.node_id, h.match_start FROM index_hits h JOIN index_terms t "
                                         "ON t.id = h.term_id WHERE h.manuscript_id = ? ORDER BY 1, 2, 3"),
                          {m_id})
                 .rows())
            out << row.value(0).toString() + QLatin1Char('|') + row.value(1).toString() + QLatin1Char('|') +
                       row.value(2).toString();
        return out;
    }
    QString stored() {
        return m_window->dbHandler()
            .execute(QStringLiteral("SELECT content FROM chapters WHERE id = ?"), {index()})
            .scalar()
            .toString();
    }
    IndexHitsCatchUp &catchUp() { return m_window->editorCommands().indexHitsCatchUp(); }
    // Both scenes lie on the first page, which has one hit per term: scene A's.
    QString riverHit() { return QStringLiteral("river|%1|15").arg(m_scenes.at(0)); }
};

void TestIndexChapterTyping::termsAndHitsFollowOnceTypingPauses() {
    openIndexBook();
    const QString oak = QStringLiteral("oak|%1|4").arg(m_scenes.at(0));
    QCOMPARE(hits(), QStringList{oak});
    QTest::keyClick(m_window->contentEdit(), Qt::Key_Return);
    QTest::keyClicks(m_window->contentEdit(), QStringLiteral("river"));
    // The chapter holds every key; the new term is not matched on the keystroke.
    QVERIFY2(stored().contains(QStringLiteral("river")), qPrintable(stored()));
    QVERIFY(catchUp().isPending());
    QCOMPARE(terms(), QStringList{QStringLiteral("oak")});
    QTRY_VERIFY(!catchUp().isPending());
    QCOMPARE(terms(), (QStringList{QStringLiteral("oak"), QStringLiteral("river")}));
    QCOMPARE(hits(), (QStringList{oak, riverHit()}));
    QCOMPARE(m_window->selection().nodeId().value_or(QString()), index());
}

void TestIndexChapterTyping::leavingTheChapterStoresThemAtOnce() {
    openIndexBook();
    QTest::keyClick(m_window->contentEdit(), Qt::Key_Return);
    QTest::keyClicks(m_window->contentEdit(), QStringLiteral("river"));
    QVERIFY(catchUp().isPending());
    clickNode(m_scenes.at(1));
    QVERIFY(!catchUp().isPending());
    QCOMPARE(terms(), (QStringList{QStringLiteral("oak"), QStringLiteral("river")}));
    QVERIFY(hits().contains(riverHit()));
}

void TestIndexChapterTyping::aWordTypedInProseMovesLaterHitsOnceTypingPauses() {
    // Pages of 50 words: scene A's 49 words put B's two oaks on pages one
    // and two. A word typed at A's start puts both on page two.
    QStringList words;
    for (int i = 0; i < 49; ++i)
        words << QStringLiteral("w");
    openBook({QStringLiteral("<p>%1</p>").arg(words.join(QLatin1Char(' '))), QStringLiteral("<p>oak w oak</p>")},
             {QStringLiteral("index")});
    for (const auto &[key, value] : {std::pair{"index_page_size", "\"Custom\""},
                                     std::pair{"index_custom_words_per_page", "50"}})
        m_window->dbHandler().execute(
            QStringLiteral("INSERT OR REPLACE INTO manuscript_settings (key, value) VALUES (?, ?)"),
            {QString::fromLatin1(key), QString::fromLatin1(value)});
    m_window->services().edit->updateContent({NodeType::CHAPTER, index()}, QStringLiteral("<p>oak</p>"));
    reopen();
    const QString first = QStringLiteral("oak|%1|0").arg(m_scenes.at(1));
    const QString second = QStringLiteral("oak|%1|6").arg(m_scenes.at(1));
    QCOMPARE(hits(), (QStringList{first, second}));
    clickNode(m_scenes.at(0));
    m_window->contentEdit()->moveCursor(QTextCursor::Start);
    m_window->contentEdit()->setFocus();
    QTest::keyClicks(m_window->contentEdit(), QStringLiteral("x "));
    QVERIFY(catchUp().isPending());
    QTRY_VERIFY(!catchUp().isPending());
    QCOMPARE(hits(), QStringList{first});
    // Typed and taken out again, then the scene left before the pause.
    QTest::keyClick(m_window->contentEdit(), Qt::Key_Backspace);
    QTest::keyClick(m_window->contentEdit(), Qt::Key_Backspace);
    QVERIFY(catchUp().isPending());
    clickNode(m_scenes.at(2));
    QVERIFY(!catchUp().isPending());
    QCOMPARE(hits(), (QStringList{first, second}));
}

QTEST_MAIN(TestIndexChapterTyping)
#include "tst_indexchaptertyping.moc"
