/*
 * Launches LanguageToolServerManager on stub installs and checks which process it accepts as its
 * own server. A typical test sets up a TestHome, a DBHandler and a SettingsService in that order,
 * and writes the stub's folder to the global setting. It then calls ensureRunning(), which returns
 * nothing, so the outcome is read from started(), effectiveUrl(), processId() and lastError().
 * shutdownIfStarted() ends what was launched. Where a foreign program has to hold the port, a
 * PortTaker thread plays it and counts the bytes it gets, and GrammarBackendManager shows whether
 * a client would still be handed out.
 */
#include "database/dbhandler.h"
#include "integrations/grammar/grammarbackendmanager.h"
#include "integrations/grammar/grammarunavailable.h"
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
#include <QSemaphore>
#include <QThread>
#include <QtTest>
#include <atomic>
#include <csignal>
#include <memory>
#include <thread>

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
    void aListenerThatTakesThePortWhileJavaStartsGetsNothing();
    void aServerThatEndedIsNoAddressAndItsPortTakerGetsNothing();

private:
    QString stub(StubLanguageTool::Variant variant);
    // Shared by the tests of this class as the place where stub installs are built. The folder
    // goes away with the test object, so installs stay usable across tests.
    QTemporaryDir m_jars;
};

namespace {

// Tells whether something accepts connections on the loopback port. It connects and sends no data,
// so a PortTaker's byte count is not raised by it. A refused connection comes back early; the 500
// ms are the upper limit.
bool answers(int port) {
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
    const bool ok = socket.waitForConnected(500);
    socket.abort();
    return ok;
}

int portOf(const QString &url) { return url.section(QLatin1Char(':'), -1).toInt(); }

// Another program on the loopback port: it listens, answers every request as
// a LanguageTool server would, and counts the bytes it was sent.
class PortTaker : public QThread {
public:
    explicit PortTaker(int port) : m_port(port) {
        start();
        // Waits until run() has tried to listen, so listening() is final once the constructor
        // returns. The semaphore is released after a failed listen too, so this cannot hang on a
        // port that is taken.
        m_ready.acquire();
    }
    ~PortTaker() override {
        // The thread uses the members below, so it must have ended before they are destroyed. With
        // nobody connecting, the loop sees the flag within about 50 ms.
        m_stop = true;
        wait();
    }
    bool listening() const { return m_listening; }
    qint64 received() const { return m_received; }

protected:
    void run() override {
        // Created inside run() so that the server and its sockets belong to this thread. There is
        // no event loop here; the blocking waitFor calls do the work instead.
        QTcpServer server;
        m_listening = server.listen(QHostAddress::LocalHost, quint16(m_port));
        m_ready.release();
        const QByteArray body = R"({"software": {"name": "LanguageTool"}, "matches": []})";
        while (!m_stop) {
            if (!server.waitForNewConnection(50))
                continue;
            // nextPendingConnection() returns a child of the server. Owning it here deletes it at
            // the end of the round, before the server goes, so it is not deleted twice.
            std::unique_ptr<QTcpSocket> peer(server.nextPendingConnection());
            // Counts what has arrived by the first read, which may be less than the whole request.
            // That is enough, since the tests compare the count with zero.
            if (peer->waitForReadyRead(1000))
                m_received += peer->readAll().size();
            peer->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                        QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
            // Without an event loop the answer has to be pushed out here, before the socket is
            // closed and deleted.
            peer->waitForBytesWritten(1000);
            peer->disconnectFromHost();
        }
    }

private:
    int m_port;
    QSemaphore m_ready;
    // These three cross threads: the test's thread sets m_stop and reads the other two, which
    // run() writes.
    std::atomic<bool> m_stop = false;
    std::atomic<bool> m_listening = false;
    std::atomic<qint64> m_received = 0;
};

} // namespace

void TestGrammarServer::initTestCase() { QVERIFY(m_jars.isValid()); }

// Builds the stub for one behaviour and returns its install folder, or an empty string after
// logging the reason. QVERIFY returns without a value, so it cannot stand in this function;
// callers check the result instead.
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
        // The holders live until the test returns. Dropping one earlier would free its port and
        // let the manager choose a lower one than expected.
        holders.push_back(std::move(holder));
    }
    int expected = 0;
    // Finds the first port from 8084 on that nobody answers, which is the one the manager should
    // choose. If 8084 is in use and 8085 is not, expected becomes 8085; if it stays 0, the whole
    // range is taken and the test stops.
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
    // The stub leaves its arguments one per line, so exactly two entries are allowed. Any further
    // option, such as one that sets an allowed origin, would make the lists differ.
    QCOMPARE(launched, QStringList({"--port", QString::number(expected)}));

    // A second call while it runs starts nothing.
    const qint64 pid = manager.processId();
    // With the old file gone, a second launch would give itself away by writing a new one.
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
    // Compared in full because this is the text that explains the failure, and an exit right after
    // launch has to be told apart from a port held by another program.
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
    // createTool() returns a client and a message; a null client means that none was made.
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
    // shutdownIfStarted() blocks while it waits for the process. The lower bound shows that the
    // stub got its five seconds to end by itself, the upper one that the kill follows soon after.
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
    // Both settings are filled on purpose. A usable install folder is there, yet the configured
    // address wins and nothing is launched, hence the process id of 0 below.
    settings.setGlobal("grammar_languagetool_server_url", external.url().toStdString());
    settings.setGlobal("grammar_languagetool_path", stub(StubLanguageTool::Variant::Serve).toStdString());
    LanguageToolServerManager manager(&settings);
    manager.ensureRunning();
    QVERIFY(manager.lastError().isEmpty());
    QVERIFY(!manager.started());
    QCOMPARE(manager.processId(), 0);
    manager.shutdownIfStarted();
    // Still answering after shutdownIfStarted(), which ends just the process that the manager
    // launched itself.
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
    // Before ensureRunning() the manager has no error to pass on, so the general sentence and the
    // hint are joined. Afterwards its lastError() becomes the message as it stands.
    QCOMPARE(message, "Grammar checking is not configured. " + GrammarBackendManager::SETUP_HINT);
    manager.ensureRunning();
    auto [still, after] = backend.createTool("en-GB");
    QVERIFY(!still);
    // The reason says where to set it up; the hint would say it twice.
    QCOMPARE(after, manager.lastError());
    QVERIFY(after.startsWith("No local LanguageTool install is configured."));
    QCOMPARE(after.count(QStringLiteral("Open Preferences")), 1);
    // A configured address counts even with nothing listening there.
    settings.setGlobal("grammar_languagetool_server_url", "http://127.0.0.1:9");
    QVERIFY(backend.isAvailable());
    QVERIFY(backend.createTool("en-GB").first);
}

// The stub listens only two seconds after it starts: the test's listener
// takes the chosen port first.
void TestGrammarServer::aListenerThatTakesThePortWhileJavaStartsGetsNothing() {
    test::TestHome home;
    DBHandler db;
    SettingsService settings(db);
    const QString install = stub(StubLanguageTool::Variant::SlowStart);
    QVERIFY(!install.isEmpty());
    settings.setGlobal("grammar_languagetool_path", install.toStdString());
    LanguageToolServerManager manager(&settings);
    // ensureRunning() blocks until the launch is decided, so it runs on a thread of its own and
    // leaves the test free to take the port meanwhile. The manager is not to be touched before
    // join().
    std::thread starting([&] { manager.ensureRunning(); });
    // The child writes its arguments as it starts, before it listens.
    auto launchArgs = [&] {
        QFile args(install + "/launch-args.txt");
        return args.open(QIODevice::ReadOnly) ? QString::fromUtf8(args.readAll()) : QString();
    };
    QTRY_VERIFY_WITH_TIMEOUT(!launchArgs().isEmpty(), 10000);
    // The file reads "--port", then the number, so index 1 is the port. A missing second line
    // would give 0 and fail the next check.
    const int port = launchArgs().split('\n').value(1).toInt();
    QVERIFY(port >= 8081);
    PortTaker taker(port);
    QVERIFY(taker.listening());
    starting.join();
    QVERIFY(!manager.started());
    QVERIFY(manager.effectiveUrl().isEmpty());
    QVERIFY2(manager.lastError().contains("another program answers on port"), qPrintable(manager.lastError()));
    // The manager reached its verdict without sending a single byte to the program that holds the
    // port.
    QCOMPARE(taker.received(), 0);
    QVERIFY(!GrammarBackendManager(&settings, &manager).createTool("en-GB").first);
}

// The launched server dies (killed by anything but this program) and
// another program takes its port: a client made before gets nothing through,
// and the quit handler signals nothing.
void TestGrammarServer::aServerThatEndedIsNoAddressAndItsPortTakerGetsNothing() {
    test::TestHome home;
    DBHandler db;
    SettingsService settings(db);
    const QString install = stub(StubLanguageTool::Variant::Serve);
    QVERIFY(!install.isEmpty());
    settings.setGlobal("grammar_languagetool_path", install.toStdString());
    LanguageToolServerManager manager(&settings);
    manager.ensureRunning();
    QVERIFY2(manager.started(), qPrintable(manager.lastError()));
    const int port = portOf(manager.effectiveUrl());
    // The backend manager is a temporary that is gone after this statement, while the client it
    // made is used further down.
    auto [client, message] = GrammarBackendManager(&settings, &manager).createTool("en-GB");
    QVERIFY2(client, qPrintable(message));
    QVERIFY(client->check(QStringLiteral("It works.")).isEmpty());
    QCOMPARE(::kill(pid_t(manager.processId()), SIGKILL), 0);
    // The port has to fall silent first, or the PortTaker could not listen on it.
    QTRY_VERIFY_WITH_TIMEOUT(!answers(port), 5000);
    PortTaker taker(port);
    QVERIFY(taker.listening());
    // Empty although shutdownIfStarted() has not run: the address depends on the launched process
    // still being alive.
    QVERIFY(manager.effectiveUrl().isEmpty());
    QVERIFY_THROWS_EXCEPTION(GrammarUnavailable, client->check(QStringLiteral("Private prose.")));
    QCOMPARE(taker.received(), 0);
    QElapsedTimer clock;
    clock.start();
    manager.shutdownIfStarted();
    // Far below the five seconds granted to a live server that ignores the request to end.
    QVERIFY(clock.elapsed() < 1000);
}

LARKSPAN_TEST_MAIN(TestGrammarServer)
#include "tst_grammarserver.moc"
