#include <QtTest>

#include "support/testhome.h"

#include "../../tools/csldiff/laternotetitlecheck.h"

#include <QJsonObject>

using namespace larkspan;

// The differential run's check for the reference's title in a later note
// whose author the cite leaves out: only the cited work's own title, right
// before the note it points back to, may be what the reference adds.

class TestCslLaterNoteTitle : public QObject {
    Q_OBJECT
private slots:
    void onlyTheCitedTitleBeforeTheNoteIsTaken_data();
    void onlyTheCitedTitleBeforeTheNoteIsTaken();
};

void TestCslLaterNoteTitle::onlyTheCitedTitleBeforeTheNoteIsTaken_data() {
    QTest::addColumn<QString>("ours");
    QTest::addColumn<QString>("ref");
    QTest::addColumn<bool>("suppressed");
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("the title, in title case") << "(n 95)." << "Birds of the Northern Coast (n 95)." << true << QString() << true;
    QTest::newRow("the title, quoted") << "(n 48)." << "‘Birds of the northern coast’ (n 48)." << true << QString() << true;
    QTest::newRow("the title, in italics") << "(n 48)." << "<i>Birds of the Northern Coast</i> (n 48)." << true << QString()
                                           << true;
    QTest::newRow("after the prefix") << "e.g., (n 48) paras 7, 9." << "e.g., Birds of the Northern Coast (n 48) paras 7, 9." << true
                                      << QStringLiteral("e.g., ") << true;
    // Names of the work left out, or another work's title, are no title of
    // this one: the difference stays ours.
    QTest::newRow("names") << "(n 95)." << "Smith (n 95)." << true << QString() << false;
    QTest::newRow("another title") << "(n 95)." << "Light and Matter (n 95)." << true << QString() << false;
    QTest::newRow("the author shown") << "Smith (n 95)." << "Smith, Birds of the Northern Coast (n 95)." << false << QString()
                                      << false;
    QTest::newRow("not before the note") << "(n 95) 42." << "(n 95) Birds of the Northern Coast 42." << true << QString() << false;
    QTest::newRow("something else besides") << "(n 95)." << "Birds of the Northern Coast (n 96)." << true << QString() << false;
    QTest::newRow("the author not suppressed") << "(n 95)." << "Birds of the Northern Coast (n 95)." << false << QString() << false;
}

void TestCslLaterNoteTitle::onlyTheCitedTitleBeforeTheNoteIsTaken() {
    QFETCH(QString, ours);
    QFETCH(QString, ref);
    QFETCH(bool, suppressed);
    QFETCH(QString, prefix);
    QFETCH(bool, accepted);
    CslCite c;
    c.id = QStringLiteral("w1");
    c.suppressAuthor = suppressed;
    c.prefix = prefix;
    const auto itemOf = [](const QString &id) {
        return id == QLatin1String("w1") ? QJsonObject{{"id", "w1"}, {"title", "Birds of the northern coast"}} : QJsonObject();
    };
    QCOMPARE(LaterNoteTitleCheck::accepts(ours, ref, {c}, itemOf), accepted);
}

LARKSPAN_TEST_MAIN(TestCslLaterNoteTitle)
#include "tst_csllaternotetitle.moc"
