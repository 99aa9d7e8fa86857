/*
 * Pins the fixed texts and tables the store relies on: the names of the node types, the table of
 * special chapters, and the removal of the table that wraps a stored document. Each lookup is fed
 * rows from its data function, covering accepted values as well as near misses such as another
 * letter case or an empty string. The functions under test are called directly, so no database is
 * opened here.
 */
#include "services/store/nodetype.h"
#include "services/store/specialchapters.h"
#include "support/testhome.h"
#include "utils/errors.h"
#include "utils/markuphygiene.h"

#include <QApplication>
#include <QtTest>

using namespace larkspan;

class TestNodeRecords : public QObject {
    Q_OBJECT
private slots:
    void nodeTypeText_data();
    void nodeTypeText();
    void specialChapterTable_data();
    void specialChapterTable();
    void specialChapterTableOrder();
    void rootFrameTable_data();
    void rootFrameTable();
};

// Matching is exact: capitals, a leading blank or an unknown level are refused, not corrected.
void TestNodeRecords::nodeTypeText_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::newRow("manuscript") << "manuscript" << true;
    QTest::newRow("chapter") << "chapter" << true;
    QTest::newRow("scene") << "scene" << true;
    QTest::newRow("section") << "section" << true;
    QTest::newRow("capitalised") << "Chapter" << false;
    QTest::newRow("blank around") << " scene" << false;
    QTest::newRow("other level") << "part" << false;
    QTest::newRow("empty") << "" << false;
}

void TestNodeRecords::nodeTypeText() {
    QFETCH(QString, text);
    QFETCH(bool, valid);
    const auto type = nodeTypeFromString(text);
    // A mismatch ends the test here, so the optional is dereferenced below only when it holds a
    // value.
    QCOMPARE(type.has_value(), valid);
    if (valid) {
        QCOMPARE(toString(*type), text);
        QVERIFY(parseNodeType(text) == *type);
    } else {
        // The two parsers differ only in how they refuse: nodeTypeFromString gives an empty
        // optional, while parseNodeType throws InvalidValue for the same text.
        QVERIFY_THROWS_EXCEPTION(InvalidValue, parseNodeType(text));
    }
}

// Positions count within an anchor, not over the whole book: title is front 1 and epilogue is back
// 1, so a position means nothing without its anchor. Only appendix may occur more than once. The
// two epigraphs have different keys but share the group "epigraph".
void TestNodeRecords::specialChapterTable_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("anchor");
    QTest::addColumn<int>("position");
    QTest::addColumn<QString>("title");
    QTest::addColumn<bool>("unique");
    QTest::addColumn<bool>("editable");
    QTest::addColumn<QString>("group");
    QTest::newRow("front_cover") << "front_cover" << "front" << 0 << "Front Cover" << true << false << "";
    QTest::newRow("title") << "title" << "front" << 1 << "Title" << true << true << "";
    QTest::newRow("dedication") << "dedication" << "front" << 2 << "Dedication" << true << true << "";
    QTest::newRow("foreword") << "foreword" << "front" << 3 << "Foreword" << true << true << "";
    QTest::newRow("preface") << "preface" << "front" << 4 << "Preface" << true << true << "";
    QTest::newRow("prologue") << "prologue" << "front" << 5 << "Prologue" << true << true << "";
    QTest::newRow("contents") << "contents" << "front" << 6 << "Contents" << true << false << "";
    QTest::newRow("epigraph_front") << "epigraph_front" << "front" << 7 << "Epigraph" << true << true << "epigraph";
    QTest::newRow("epilogue") << "epilogue" << "back" << 1 << "Epilogue" << true << true << "";
    QTest::newRow("acknowledgments") << "acknowledgments" << "back" << 2 << "Acknowledgments" << true << true << "";
    QTest::newRow("appendix") << "appendix" << "back" << 3 << "Appendix" << false << true << "";
    QTest::newRow("epigraph_back") << "epigraph_back" << "back" << 800 << "Epigraph" << true << true << "epigraph";
    QTest::newRow("bibliography") << "bibliography" << "back" << 900 << "Bibliography" << true << false << "";
    QTest::newRow("about_author") << "about_author" << "back" << 950 << "About the Author" << true << true << "";
    QTest::newRow("index") << "index" << "back" << 999 << "Index" << true << true << "";
    QTest::newRow("back_cover") << "back_cover" << "back" << 1000 << "Back Cover" << true << false << "";
}

void TestNodeRecords::specialChapterTable() {
    QFETCH(QString, key);
    QFETCH(QString, anchor);
    QFETCH(int, position);
    QFETCH(QString, title);
    QFETCH(bool, unique);
    QFETCH(bool, editable);
    QFETCH(QString, group);
    const auto entry = specialChapterConfig(key);
    QVERIFY(entry.has_value());
    QCOMPARE(entry->anchor, anchor);
    QCOMPARE(entry->position, position);
    QCOMPARE(entry->title, title);
    QCOMPARE(entry->unique, unique);
    QCOMPARE(entry->editable, editable);
    QCOMPARE(entry->uniqueGroup, group);
}

// The table lists the front entries by rising position and then the back entries, also by rising
// position. Keys are case-sensitive, and "normal", the anchor of ordinary chapters, is not a
// special type.
void TestNodeRecords::specialChapterTableOrder() {
    QStringList keys;
    for (const SpecialChapterConfig &entry : specialChapterConfig())
        keys << entry.key;
    QCOMPARE(keys, (QStringList{"front_cover", "title", "dedication", "foreword", "preface", "prologue", "contents",
                                "epigraph_front", "epilogue", "acknowledgments", "appendix", "epigraph_back",
                                "bibliography", "about_author", "index", "back_cover"}));
    QVERIFY(!specialChapterConfig(QStringLiteral("Index")));
    QVERIFY(!isSpecialChapterType(QStringLiteral("normal")));
}

void TestNodeRecords::rootFrameTable_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("expected");
    const QString head = QStringLiteral("<html><head></head><body style=\" font-size:11pt;\">\n");
    QTest::newRow("no wrapper, unchanged") << head + "<p>Plain <b>text</b></p></body></html>"
                                           << head + "<p>Plain <b>text</b></p></body></html>";
    // The opening run is removed up to the end of the td tag, with the line breaks between its
    // tags. The line break after the td belongs to the content and stays, so the result has two in
    // a row: one from head and this one.
    QTest::newRow("wrapper removed")
        << head + "<table border=\"0\" style=\" -qt-table-type: root; margin-top:4px;\">\n<tr>\n"
                  "<td style=\"border: none;\">\n<p>One</p>\n<p>Two</p></td></tr></table></body></html>"
        << head + "\n<p>One</p>\n<p>Two</p></body></html>";
    // Tag names and the value "root" match in any letter case, and the blank after the colon may
    // be missing.
    QTest::newRow("any letter case")
        << "<TABLE style=\"-qt-table-type:ROOT\"><TR><TD><p>x</p></TD></TR></TABLE></BODY>"
        << "<p>x</p></BODY>";
    // The opening and closing parts are handled apart. The closing tags go only when they stand
    // directly before the body's end; here a paragraph comes between, so they stay although the
    // opening is removed.
    QTest::newRow("closing part not before body end")
        << head + "<table style=\"-qt-table-type: root\"><tr><td><p>x</p></td></tr></table><p>after</p></body>"
        << head + "<p>x</p></td></tr></table><p>after</p></body>";
    // Unlike its value, the property name must be in lower case, so this text comes back
    // unchanged.
    QTest::newRow("marker in other case is not the marker")
        << "<table style=\"-QT-TABLE-TYPE: root\"><tr><td>x</td></tr></table></body>"
        << "<table style=\"-QT-TABLE-TYPE: root\"><tr><td>x</td></tr></table></body>";
    QTest::newRow("ordinary table kept") << "<table style=\"-qt-table-type: frame\"><tr><td>x</td></tr></table></body>"
                                         << "<table style=\"-qt-table-type: frame\"><tr><td>x</td></tr></table></body>";
    QTest::newRow("empty") << "" << "";
}

void TestNodeRecords::rootFrameTable() {
    QFETCH(QString, stored);
    QFETCH(QString, expected);
    QCOMPARE(stripRootFrameTable(stored), expected);
    // QString compares null and empty as equal, so the "empty" row cannot tell them apart; this
    // checks that a null text stays null.
    QVERIFY(stripRootFrameTable(QString()).isNull());
}

LARKSPAN_TEST_MAIN(TestNodeRecords)
#include "tst_noderecords.moc"
