#include "database/dbhandler.h"
#include "gui/analysis/analysiscommands.h"
#include "gui/shell/mainwindow.h"
#include "services/store/settingsservice.h"
#include "support/fakehttpserver.h"
#include "support/testhome.h"
#include "support/windowfixture.h"

#include <QCheckBox>
#include <QLabel>
#include <QtTest>
#include <memory>

using namespace larkspan;

// The status bar's Zotero and LanguageTool indicators leave "Checking…" and
// follow what is there; the Spell and Grammar boxes, whose checking is still
// to come, stay off and say so.
class TestIntegrationIndicators : public QObject, protected test::WindowFixture {
    Q_OBJECT
private slots:
    void init() { setUpWindowFixture(); }
    void cleanup() { tearDownWindowFixture(); }

    void zoteroIndicatorFollowsTheLocalApi();
    void closingTheWindowDuringAProbeIsSafe();
    void grammarIndicatorFollowsAKnownServer_data();
    void grammarIndicatorFollowsAKnownServer();
};

namespace {

const QString ON = QStringLiteral("#4CAF50");
const QString OFF = QStringLiteral("#9E9E9E");

} // namespace

void TestIntegrationIndicators::zoteroIndicatorFollowsTheLocalApi() {
    auto zotero = std::make_unique<test::FakeHttpServer>();
    zotero->setReply({200, "[]", "application/json", 0});
    MainWindowOptions options;
    options.zoteroProbeIntervalMs = 50;
    options.zoteroBaseUrl = zotero->url(QStringLiteral("/api"));
    QVERIFY(showWindow(options));
    auto *label = part<QLabel>(QStringLiteral("zoteroStatusLabel"));
    QTRY_VERIFY2(label->text().contains(ON), qPrintable(label->text()));
    QCOMPARE(label->toolTip(), QStringLiteral("Zotero is running \u2014 import references via Citation \u2192 Insert "
                                              "Citation."));
    QVERIFY(!zotero->requests().isEmpty());
    QCOMPARE(zotero->requests().first().path, QByteArray("/api/users/0/collections?limit=1"));

    // Zotero quits: the next probe turns the indicator off.
    zotero.reset();
    QTRY_VERIFY2(label->text().contains(OFF), qPrintable(label->text()));
    QVERIFY(label->toolTip().startsWith(QStringLiteral("Zotero is not running (or its local API is off).")));
}

void TestIntegrationIndicators::closingTheWindowDuringAProbeIsSafe() {
    test::FakeHttpServer zotero;
    // Slower than the close below: the answer arrives after the window is gone.
    zotero.setReply({200, "[]", "application/json", 400});
    MainWindowOptions options;
    options.zoteroBaseUrl = zotero.url(QStringLiteral("/api"));
    QVERIFY(showWindow(options));
    QTRY_VERIFY(!zotero.requests().isEmpty());
    m_window->close();
    m_window.reset();
    // The late answer is delivered to nobody.
    QTest::qWait(600);
}

void TestIntegrationIndicators::grammarIndicatorFollowsAKnownServer_data() {
    QTest::addColumn<QString>("serverUrl");
    QTest::addColumn<bool>("on");
    QTest::newRow("no server") << QString() << false;
    QTest::newRow("a server set by the author") << QStringLiteral("http://127.0.0.1:8081") << true;
}

void TestIntegrationIndicators::grammarIndicatorFollowsAKnownServer() {
    QFETCH(QString, serverUrl);
    QFETCH(bool, on);
    SettingsService(*m_db).setGlobal(QStringLiteral("grammar_languagetool_server_url"), serverUrl.toStdString());
    QVERIFY(showWindow());
    createManuscriptThroughMenu(QStringLiteral("Harbour Lights"));
    auto *label = part<QLabel>(QStringLiteral("languageToolStatusLabel"));
    QVERIFY2(label->text().contains(on ? ON : OFF), qPrintable(label->text()));
    QVERIFY(label->toolTip().startsWith(on ? QStringLiteral("LanguageTool detected")
                                           : QStringLiteral("LanguageTool not detected.")));
    // With a manuscript open the Grammar box is usable exactly when an address
    // is known; Spell follows its dictionary, whatever the grammar server does.
    auto *spell = part<QCheckBox>(QStringLiteral("spellCheckBox"));
    auto *grammar = part<QCheckBox>(QStringLiteral("grammarCheckBox"));
    QVERIFY(spell->isEnabled() && spell->isChecked());
    QCOMPARE(grammar->isEnabled(), on);
    QCOMPARE(grammar->isChecked(), on);
    QCOMPARE(spell->toolTip(), QStringLiteral("Enable inline spell checking for this manuscript"));
    QCOMPARE(grammar->toolTip(), on ? QStringLiteral("Inline grammar checking \u2014 optional external LanguageTool "
                                                     "integration (configure in Preferences \u2192 Grammar)")
                                    : QStringLiteral("Grammar checking unavailable \u2014 LanguageTool was not detected "
                                                     "(configure it in Preferences \u2192 Grammar)."));
}

LARKSPAN_TEST_MAIN(TestIntegrationIndicators)
#include "tst_integrationindicators.moc"
