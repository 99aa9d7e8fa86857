/*
 * Holds each severity to its stored token and its display word, and checks which of two severities
 * counts as worse. The data rows take one value at a time out to its key and label and back from
 * the key, while the other tests cover tokens that match nothing and the ranking.
 */
#include "services/analysis/severity.h"

#include <QtTest>

using namespace larkspan;

Q_DECLARE_METATYPE(Severity)

// The one vocabulary the analyses share: each value keeps the token it has
// always been written under and one word the author reads.
class TestSeverity : public QObject {
    Q_OBJECT
private slots:
    void tokensAndWords_data() {
        QTest::addColumn<Severity>("severity");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("label");
        QTest::newRow("ok") << Severity::Ok << "ok" << "OK";
        QTest::newRow("info") << Severity::Info << "info" << "Info";
        QTest::newRow("warning") << Severity::Warning << "warning" << "Warning";
        QTest::newRow("error") << Severity::Error << "error" << "Error";
        QTest::newRow("action") << Severity::ActionRequired << "action_required" << "Action required";
    }
    void tokensAndWords() {
        QFETCH(Severity, severity);
        QTEST(severityKey(severity), "key");
        QTEST(severityLabel(severity), "label");
        QFETCH(QString, key);
        // The lookup returns an optional. Comparing it directly makes an unmatched token fail here
        // instead of being dereferenced.
        QVERIFY(severityFromKey(key) == severity);
    }

    void unknownTokenIsNone() {
        // The capitalised word is the label, not the token: the lookup is case-sensitive.
        QVERIFY(!severityFromKey(QStringLiteral("Warning")).has_value());
        QVERIFY(!severityFromKey(QString()).has_value());
    }

    void worseOfRanksFromOkUp() {
        QCOMPARE(int(worseOf(Severity::Info, Severity::Warning)), int(Severity::Warning));
        QCOMPARE(int(worseOf(Severity::Error, Severity::Warning)), int(Severity::Error));
        QCOMPARE(int(worseOf(Severity::Ok, Severity::ActionRequired)), int(Severity::ActionRequired));
    }
};

QTEST_GUILESS_MAIN(TestSeverity)
#include "tst_severity.moc"
