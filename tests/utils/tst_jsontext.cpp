/*
 * Checks that jsonLoads() reports unreadable text as a JsonParseError, whether the syntax is
 * broken or a number is too large for a double, so a caller needs to catch just that one type.
 */
#include <QtTest>

#include "support/testhome.h"
#include "utils/errors.h"
#include "utils/jsontext.h"

using namespace larkspan;

class TestJsonText : public QObject {
    Q_OBJECT
private slots:
    void unreadableTextIsAParseError_data();
    void unreadableTextIsAParseError();
};

void TestJsonText::unreadableTextIsAParseError_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("syntax") << "{\"a\": }";
    QTest::newRow("empty") << "";
    // The parser reports these as out of range, not as a syntax error.
    QTest::newRow("number beyond a double") << "1e400";
    // The number is buried in nested arrays and negative, so the range error must be translated at
    // any depth and for either sign.
    QTest::newRow("inside an item") << "{\"accessed\": {\"date-parts\": [[2021, -1e999]]}}";
}

void TestJsonText::unreadableTextIsAParseError() {
    QFETCH(QString, text);
    QVERIFY_THROWS_EXCEPTION(JsonParseError, jsonLoads(text));
}

LARKSPAN_TEST_MAIN(TestJsonText)
#include "tst_jsontext.moc"
