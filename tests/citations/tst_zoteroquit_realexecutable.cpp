// Starts the real larkspan executable beside a fake Zotero on its own port
// that holds each answer back, and quits the program while a probe waits.
#include "services/app/singleinstanceservice.h"
#include "support/testhome.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QProcess>
#include <QSemaphore>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtTest>

using namespace larkspan;

namespace {

// Zotero's local API on 127.0.0.1:23119, answering every request late.
class SlowZotero : public QThread {
public:
    // Returns only after run() has tried to listen, so listening() gives the final answer straight
    // away.
    SlowZotero() {
        start();
        m_ready.acquire();
    }
    // Ends the event loop in run() and waits for the thread, which still uses the mutex and the
    // counter until then.
    ~SlowZotero() override {
        quit();
        wait();
    }
    // Needs no lock: the value is written once, before the semaphore is released, and not changed
    // afterwards.
    bool listening() const { return m_listening; }
    int requests() const {
        QMutexLocker lock(&m_mutex);
        return m_requests;
    }

protected:
    // The server lives on this thread's stack and is served by exec() here. It goes on answering
    // while the test's thread blocks in calls such as waitForFinished().
    void run() override {
        QTcpServer server;
        m_listening = server.listen(QHostAddress::LocalHost, 23119);
        QObject::connect(&server, &QTcpServer::newConnection, &server, [this, &server] {
            while (QTcpSocket *socket = server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    if (!socket->readAll().contains("\r\n\r\n"))
                        return;
                    {
                        QMutexLocker lock(&m_mutex);
                        // Counted when the request arrives and not when it is answered, so the
                        // test can tell that a probe is waiting.
                        ++m_requests;
                    }
                    // Long enough to be quit during, shorter than the probe's time-out.
                    QTimer::singleShot(700, socket, [socket] {
                        socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
                                      "Connection: close\r\n\r\n[]");
                        socket->disconnectFromHost();
                    });
                });
                // The socket is also the context of the timer above. If the program hangs up
                // first, the late answer is dropped with it.
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        // Released even if listen() failed, or the constructor would wait forever.
        m_ready.release();
        exec();
    }

private:
    QSemaphore m_ready;
    bool m_listening = false;
    mutable QMutex m_mutex;
    int m_requests = 0;
};

} // namespace

class TestZoteroQuitRealExecutable : public QObject {
    Q_OBJECT
private slots:
    void quittingDuringAProbeEndsCleanly();
};

void TestZoteroQuitRealExecutable::quittingDuringAProbeEndsCleanly() {
    SlowZotero zotero;
    // The port can't be chosen freely as in the other tests, so a Zotero running on this machine
    // makes the test stop here.
    QVERIFY2(zotero.listening(), "port 23119 is taken on this machine");
    QTemporaryDir home;
    const QString profile = home.filePath(".Larkspan");
    QVERIFY(QDir().mkpath(profile));
    QFile config(profile + "/config.json");
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write("{\"defaults\": {\"telemetry_consent_major_version\": 2}}");
    config.close();

    QProcess larkspan;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Points the program at the temporary profile written above, away from the user's own.
    env.insert("HOME", home.path());
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("LARKSPAN_STARTUP_PAUSES", "0");
    larkspan.setProcessEnvironment(env);
    larkspan.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    larkspan.start(QStringLiteral(LARKSPAN_BINARY_DIR) + "/larkspan");
    QVERIFY(larkspan.waitForStarted(5000));
    // The start-up check asks first; the window's own probe is the next
    // request, and it is still waiting for its answer when the quit arrives.
    QTRY_VERIFY_WITH_TIMEOUT(zotero.requests() >= 2 || larkspan.state() != QProcess::Running, 30000);
    QCOMPARE(larkspan.state(), QProcess::Running);
    // The running program is addressed through the same profile directory it was started with.
    QVERIFY(SingleInstanceService(profile, "probe").sendMessage(SingleInstanceService::MSG_FORCE_QUIT, 2000));
    if (!larkspan.waitForFinished(10000)) {
        // Leaves no process behind that would still use the temporary home when it is deleted.
        larkspan.kill();
        larkspan.waitForFinished(3000);
        QFAIL("the program did not end after the quit");
    }
    // NormalExit rules out a crash, and the exit code then rules out an orderly end with an error.
    QCOMPARE(larkspan.exitStatus(), QProcess::NormalExit);
    QCOMPARE(larkspan.exitCode(), 0);
}

LARKSPAN_TEST_MAIN(TestZoteroQuitRealExecutable)
#include "tst_zoteroquit_realexecutable.moc"
