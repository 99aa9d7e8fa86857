#include "support/testhome.h"
#include "utils/imagetokens.h"

#include <QApplication>
#include <QtTest>

using namespace larkspan;

namespace {
const QString ID = QStringLiteral("0f8e2c1a-7b3d-4e5f-9a6b-1c2d3e4f5a6b");
const QString ID_UPPER = ID.toUpper();
const QString ID2 = QStringLiteral("aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee");
} // namespace

class TestImageTokens : public QObject {
    Q_OBJECT
private slots:
    void tokenAndUrl();
    void extract_data();
    void extract();
    void tokensToTags_data();
    void tokensToTags();
    void tagsToTokens_data();
    void tagsToTokens();
    void roundTripLowerCasesTheId();
    void verticalAlignmentMap_data();
    void verticalAlignmentMap();
};

void TestImageTokens::tokenAndUrl() {
    QCOMPARE(token_for(ID), "[[img:" + ID + "]]");
    QCOMPARE(token_for(ID_UPPER), "[[img:" + ID_UPPER + "]]");
    QCOMPARE(image_url_for(ID), "image:" + ID);
    QCOMPARE(DEFAULT_INLINE_MAX_EDGE_PX, 400);
}

void TestImageTokens::extract_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("ids");
    QTest::newRow("empty") << QString() << QStringList();
    QTest::newRow("canonical") << "<p>a [[img:" + ID + "]] b</p>" << QStringList{ID};
    QTest::newRow("upper case id and IMG") << "[[IMG:" + ID_UPPER + "]]" << QStringList{ID};
    QTest::newRow("blanks and a line break") << "[[ img :\t" + ID + "\n]]" << QStringList{ID};
    QTest::newRow("unicode blanks") << QString("[[\u2003img\u00a0:") + ID + "\u2028]]" << QStringList{ID};
    QTest::newRow("two, one repeated") << "[[img:" + ID + "]][[img:" + ID2 + "]][[img:" + ID_UPPER + "]]"
                                       << QStringList{ID, ID2};
    QTest::newRow("not a uuid") << "[[img:0f8e2c1a-7b3d-4e5f-9a6b-1c2d3e4f5a6]] [[img:abc]]" << QStringList();
    QTest::newRow("citation token") << "[[cite:smith2020]]" << QStringList();
}

void TestImageTokens::extract() {
    QFETCH(QString, text);
    QFETCH(QStringList, ids);
    QCOMPARE(extract_placement_uuids(text), QSet<QString>(ids.begin(), ids.end()));
    QCOMPARE(has_inline_image_tokens(text), !ids.isEmpty());
}

void TestImageTokens::tokensToTags_data() {
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("expected");
    QTest::newRow("empty") << "" << "";
    QTest::newRow("canonical") << "<p>x[[img:" + ID + "]]y</p>" << "<p>x<img src=\"image:" + ID + "\" />y</p>";
    QTest::newRow("upper case") << "[[ IMG : " + ID_UPPER + " ]]" << "<img src=\"image:" + ID + "\" />";
    QTest::newRow("line break before ]]") << "[[img:" + ID + "\n]]" << "<img src=\"image:" + ID + "\" />";
    QTest::newRow("bad id stays text") << "[[img:not-a-uuid]]" << "[[img:not-a-uuid]]";
}

void TestImageTokens::tokensToTags() {
    QFETCH(QString, html);
    QFETCH(QString, expected);
    QCOMPARE(tokens_to_image_tags(html), expected);
}

void TestImageTokens::tagsToTokens_data() {
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("expected");
    const QString token = "[[img:" + ID + "]]";
    QTest::newRow("empty") << "" << "";
    QTest::newRow("plain element") << "<p><img src=\"image:" + ID + "\" /></p>" << "<p>" + token + "</p>";
    QTest::newRow("with width and height from Qt")
        << "<img src=\"image:" + ID + "\" width=\"300\" height=\"200\" />" << token;
    QTest::newRow("attributes before src, no slash")
        << "<IMG style=\"vertical-align: middle;\" SRC=\"image:" + ID_UPPER + "\">" << token;
    QTest::newRow("data url untouched") << "<img src=\"data:image/png;base64,AAAA\" />"
                                        << "<img src=\"data:image/png;base64,AAAA\" />";
    QTest::newRow("single quotes untouched") << "<img src='image:" + ID + "' />" << "<img src='image:" + ID + "' />";
    QTest::newRow("other scheme untouched") << "<img src=\"file:" + ID + "\" />" << "<img src=\"file:" + ID + "\" />";
}

void TestImageTokens::tagsToTokens() {
    QFETCH(QString, html);
    QFETCH(QString, expected);
    QCOMPARE(image_tags_to_tokens(html), expected);
}

void TestImageTokens::roundTripLowerCasesTheId() {
    const QString stored = "<p>Before [[img:" + ID_UPPER + "]] after</p>";
    const QString shown = tokens_to_image_tags(stored);
    QCOMPARE(shown, "<p>Before <img src=\"image:" + ID + "\" /> after</p>");
    QCOMPARE(image_tags_to_tokens(shown), "<p>Before [[img:" + ID + "]] after</p>");
}

void TestImageTokens::verticalAlignmentMap_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("alignment");
    QTest::newRow("top") << "top" << int(QTextCharFormat::AlignTop);
    QTest::newRow("middle") << "Middle" << int(QTextCharFormat::AlignMiddle);
    QTest::newRow("baseline") << "baseline" << int(QTextCharFormat::AlignBaseline);
    QTest::newRow("bottom") << "BOTTOM" << int(QTextCharFormat::AlignBottom);
    QTest::newRow("empty") << "" << int(QTextCharFormat::AlignBaseline);
    QTest::newRow("unknown") << "left" << int(QTextCharFormat::AlignBaseline);
}

void TestImageTokens::verticalAlignmentMap() {
    QFETCH(QString, value);
    QFETCH(int, alignment);
    QCOMPARE(int(verticalAlignmentFor(value)), alignment);
}

LARKSPAN_TEST_MAIN(TestImageTokens)
#include "tst_imagetokens.moc"
