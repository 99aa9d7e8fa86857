#include "database/dbhandler.h"
#include "integrations/grammar/grammarbackendmanager.h"
#include "integrations/grammar/languagetoolhttpclient.h"
#include "integrations/grammar/languagetoolservermanager.h"
#include "services/store/settingsservice.h"
#include "support/fakelanguagetool.h"
#include "support/stublanguagetool.h"
#include "support/testhome.h"
#include "utils/processliveness.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

using namespace larkspan;
using test::StubLanguageTool;

class TestGrammarServer : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void startsOnTheFirstFreePortWithoutAllowOrigin();
    void serverThatExitsAtOnceIsReported();
    void answerFromAnotherProcessIsNotTrusted();
    void serverIgnoringTerminateIsKilledAfterFiveSeconds();
    void externalServerIsLeftAlone();
    void backendMessages();

private:
    QString stub(StubLanguageTool::Variant variant);
    QTemporaryDir m_jars;
};

namespace {

bool answers(int port) {
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
    const bool ok = socket.waitForConnected(500);
    socket.abort();
    return ok;
}

int portOf(const QString &url) { return url.section(QLatin1Char(':'), -1).toInt(); }

} // namespace

void TestGrammarServer::initTestCase() { QVERIFY(m_jars.isValid()); }

QString TestGrammarServer::stub(StubLanguageTool::Variant variant) {
    QString error;
    const QString folder = StubLanguageTool::build(m_jars.path(), variant, &error);
    if (folder.isEmpty())
        qWarning("%s", qPrintable(error));
    return folder;
}

void TestGrammarServer::startsOnTheFirstFreePortWithoutAllowOrigin() {
    test::TestHome home;
    DBHandler db;
    SettingsService settings(db);
    const QString install = stub(StubLanguageTool::Variant::Serve);
    QVERIFY(!install.isEmpty());
    settings.setGlobal("grammar_languagetool_path", install.toStdString());

    // 8081 to 8083 taken (by us, or by anything else on this machine).
    std::vector<std::unique_ptr<QTcpServer>> holders;
    for (int port = 8081; port <= 8083; ++port) {
        auto holder = std::make_unique<QTcpServer>();
        holder->listen(QHostAddress::LocalHost, quint16(port));
        holders.push_back(std::move(holder));
    }
    int expected = 0;
    for (int port = 8084; port <= 8090 && !expected; ++port)
        if (!answers(port))
            expected = port;
    QVERIFY(expected > 0);

    LanguageToolServerManager manager(&settings);
    manager.ensureRunning();
    QVERIFY2(manager.lastError().isEmpty(), qPrintable(manager.lastError()));
    QVERIFY(manager.started());
    QCOMPARE(manager.effectiveUrl(), QStringLiteral("http://127.0.0.1:%1").arg(expected));
    QVERIFY(LanguageToolHttpClient::probeServer(manager.effectiveUrl(), 3));

    QFile args(install + "/launch-args.txt");
    QVERIFY(args.open(QIODevice::ReadOnly));
    const QStringList launched = QString::fromUtf8(args.readAll()).split('\n');
    args.close();
    QCOMPARE(launched, QStringList({"--port", QString::number(expected)}));

    // A second call while it runs starts nothing.
    const qint64 pid = manager.processId();
    QVERIFY(QFile::remove(install + "/launch-args.txt"));
    manager.ensureRunning();
    QCOMPARE(manager.processId(), pid);
    QVERIFY(!QFile::exists(install + "/launch-args.txt"));

    manager.shutdownIfStarted();
    QVERIFY(!manager.started());
    QTRY_VERIFY_WITH_TIMEOUT(!isProcessAlive(pid), 5000);
    QVERIFY(manager.effectiveUrl().isEmpty());
    manager.shutdownIfStarted(); // a second call does nothing
}

void TestGrammarServer::serverThatExitsAtOnceIsReported() {
    test::TestHome home;
    DBHandler db;
    SettingsService settings(db);
    const QString install = stub(StubLanguageTool::Variant::ExitAtOnce);
    QVERIFY(!install.isEmpty());
    settings.setGlobal("grammar_languagetool_path", install.toStdString());
    LanguageToolServerManager manager(&settings);
    manager.ensureRunning();
    QCOMPARE(manager.lastError(),
             QStringLiteral("LanguageTool server exited immediately after launch. Check that the install folder really "
                            "contains languagetool-server.jar and that Java is functioning."));
    QVERIFY(!manager.started());
    QVERIFY(manager.effectiveUrl().isEmpty());
}

void TestGrammarServer::answerFromAnotherProcessIsNotTrusted() {
    test::TestHome home;
    DBHandler db;
    SettingsService settings(db);
    const QString install = stub(StubLanguageTool::Variant::Handoff);
    QVERIFY(!install.isEmpty());
    settings.setGlobal("grammar_languagetool_path", install.toStdString());
    LanguageToolServerManager manager(&settings);
    manager.ensureRunning();
    // The launched child ended; what answers on its port is someone else's.
    QVERIFY(!manager.started());
    QVERIFY(manager.effectiveUrl().isEmpty());
    QVERIFY2(manager.lastError().contains("another program answers on port"), qPrintable(manager.lastError()));
    GrammarBackendManager backend(&settings, &manager);
    QVERIFY(!backend.isAvailable());
    QVERIFY(!backend.createTool("en-GB").first);
}

void TestGrammarServer::serverIgnoringTerminateIsKilledAfterFiveSeconds() {
    test::TestHome home;
    DBHandler db;
    SettingsService settings(db);
    const QString install = stub(StubLanguageTool::Variant::IgnoreTerm);
    QVERIFY(!install.isEmpty());
    settings.setGlobal("grammar_languagetool_path", install.toStdString());
    LanguageToolServerManager manager(&settings);
    manager.ensureRunning();
    QVERIFY2(manager.started(), qPrintable(manager.lastError()));
    const qint64 pid = manager.processId();
    const int port = portOf(manager.effectiveUrl());
    QElapsedTimer clock;
    clock.start();
    manager.shutdownIfStarted();
    QVERIFY(clock.elapsed() >= 5000);
    QVERIFY(clock.elapsed() < 9000);
    QTRY_VERIFY_WITH_TIMEOUT(!isProcessAlive(pid), 3000);
    QTRY_VERIFY_WITH_TIMEOUT(!answers(port), 3000);
}

void TestGrammarServer::externalServerIsLeftAlone() {
    test::TestHome home;
    DBHandler db;
    SettingsService settings(db);
    test::FakeLanguageTool external;
    settings.setGlobal("grammar_languagetool_server_url", external.url().toStdString());
    settings.setGlobal("grammar_languagetool_path", stub(StubLanguageTool::Variant::Serve).toStdString());
    LanguageToolServerManager manager(&settings);
    manager.ensureRunning();
    QVERIFY(manager.lastError().isEmpty());
    QVERIFY(!manager.started());
    QCOMPARE(manager.processId(), 0);
    manager.shutdownIfStarted();
    QVERIFY(LanguageToolHttpClient::probeServer(external.url(), 3));
    GrammarBackendManager backend(&settings, &manager);
    QVERIFY(backend.isAvailable());
    QCOMPARE(backend.effectiveUrl(), external.url());
}

void TestGrammarServer::backendMessages() {
    test::TestHome home;
    DBHandler db;
    SettingsService settings(db);
    LanguageToolServerManager manager(&settings);
    GrammarBackendManager backend(&settings, &manager);
    auto [none, message] = backend.createTool("en-GB");
    QVERIFY(!none);
    QCOMPARE(message, "Grammar checking is not configured. " + GrammarBackendManager::SETUP_HINT);
    manager.ensureRunning();
    auto [still, after] = backend.createTool("en-GB");
    QVERIFY(!still);
    QVERIFY(after.startsWith("No local LanguageTool install is configured."));
    QVERIFY(after.endsWith("\n" + GrammarBackendManager::SETUP_HINT));
    // A configured address counts even with nothing listening there.
    settings.setGlobal("grammar_languagetool_server_url", "http://127.0.0.1:9");
    QVERIFY(backend.isAvailable());
    QVERIFY(backend.createTool("en-GB").first);
}

LARKSPAN_TEST_MAIN(TestGrammarServer)
#include "tst_grammarserver.moc"
