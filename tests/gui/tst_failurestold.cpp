#include "support/windowfixture.h"
#include "utils/stderrlog.h"

#include <QAction>
#include <QCheckBox>
#include <QMenuBar>
#include <QStatusBar>
#include <QtTest>

using namespace larkspan;

// A choice the window stores as it is made, refused by a file that takes no
// writes: the author reads why on the status bar, standard error gets the
// same line, and a file that takes writes again hears nothing of it.
class TestFailuresTold : public QObject, protected test::WindowFixture {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void aRefusedChoiceIsToldAndLogged_data();
    void aRefusedChoiceIsToldAndLogged();

private:
    void flip(const QString &control);
    QStringList m_stderr;
};

void TestFailuresTold::init() {
    setUpWindowFixture();
    QVERIFY(showWindow());
    m_stderr.clear();
    setStderrSink([this](const QString &line) { m_stderr << line; });
}

void TestFailuresTold::cleanup() {
    setStderrSink({});
    tearDownWindowFixture();
}

void TestFailuresTold::flip(const QString &control) {
    if (control == QLatin1String("tokens")) {
        auto *box = part<QCheckBox>(QStringLiteral("tokensCheckBox"));
        QVERIFY(box->isEnabled());
        box->click();
        return;
    }
    QAction *action = test::menuEntry(m_window->menuBar(), control);
    QVERIFY(action);
    QVERIFY(action->isEnabled());
    action->trigger();
}

void TestFailuresTold::aRefusedChoiceIsToldAndLogged_data() {
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("what");
    QTest::newRow("typewriter mode") << QStringLiteral("View>Typewriter Mode")
                                     << QStringLiteral("The typewriter switch could not be saved");
    QTest::newRow("tokens box") << QStringLiteral("tokens") << QStringLiteral("The token view choice could not be saved");
}

void TestFailuresTold::aRefusedChoiceIsToldAndLogged() {
    QFETCH(QString, control);
    QFETCH(QString, what);
    const SceneBook book = createBookWithScene(QStringLiteral("Night Watch"), QStringLiteral("<p>Deck</p>"));
    clickNode(book.sceneId);

    // Stored without a word while the file takes writes.
    flip(control);
    QVERIFY2(m_stderr.isEmpty(), qPrintable(m_stderr.join(QLatin1Char('\n'))));

    m_db->execute(QStringLiteral("PRAGMA query_only = ON"));
    flip(control);
    m_db->execute(QStringLiteral("PRAGMA query_only = OFF"));
    QCOMPARE(m_stderr.size(), 1);
    QVERIFY2(m_stderr.first().startsWith(QStringLiteral("Larkspan: ") + what + QStringLiteral(": ")),
             qPrintable(m_stderr.first()));
    // The store's own words go to the log; the author reads what happened and what to do.
    QVERIFY2(m_stderr.first().contains(QStringLiteral("readonly")), qPrintable(m_stderr.first()));
    const QString shown = m_window->statusBar()->currentMessage();
    QVERIFY2(shown.startsWith(what + QStringLiteral(": The manuscript file could not be read or changed. Check ")),
             qPrintable(shown));
    QVERIFY2(!shown.contains(QStringLiteral("readonly")), qPrintable(shown));

    m_stderr.clear();
    flip(control);
    QVERIFY2(m_stderr.isEmpty(), qPrintable(m_stderr.join(QLatin1Char('\n'))));
}

LARKSPAN_TEST_MAIN(TestFailuresTold)
#include "tst_failurestold.moc"
