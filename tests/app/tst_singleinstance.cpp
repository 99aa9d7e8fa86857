/*
 * Takes the lock, its record and the message socket through their normal life, with two or three
 * services in one process playing separate launches. Each test that takes the lock has a temporary
 * profile of its own, so no test meets another's owner. Messages travel over a real socket: a raw
 * client on a worker thread writes to the primary's key, and the primary, which must have acquired
 * the lock and started listening, answers from the main thread's event loop and emits
 * messageReceived.
 */
#include "services/app/singleinstanceservice.h"
#include "support/testhome.h"
#include "utils/processliveness.h"

#include <QApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

using namespace larkspan;

class TestSingleInstance : public QObject {
    Q_OBJECT
private slots:
    void keyIsStableAndNormalised();
    void recordRoundTripAndCut();
    void secondServiceOnTheSameProfileIsSecondary();
    void messagesAreTrimmedAcknowledgedAndEmitted_data();
    void messagesAreTrimmedAcknowledgedAndEmitted();
    void blankMessageGetsNoReply();
    void sendWithoutListenerFails();
    void releaseTwiceAndOnSecondaryIsHarmless();
    void forceKillWithoutOwnerTouchesNothing();
    void strangerPidIsNotOurInstance();
};

// The sender blocks on its reply, so it runs on a thread of its own while
// the primary answers from this thread's event loop.
static void sendFromThread(const QString &key, const QString &profile, const QByteArray &raw, QByteArray *reply) {
    bool done = false;
    QThread *thread = QThread::create([&] {
        // Made inside the lambda, so the socket belongs to the thread that blocks on it.
        QLocalSocket socket;
        socket.connectToServer(key);
        if (socket.waitForConnected(3000)) {
            socket.write(raw);
            socket.waitForBytesWritten(3000);
            // A message that gets no answer leaves *reply untouched, after at most 1500 ms.
            if (socket.waitForReadyRead(1500))
                *reply = socket.readAll();
        }
        done = true;
    });
    Q_UNUSED(profile);
    thread->start();
    // This wait keeps the event loop turning, which the primary needs to answer. Calling
    // thread->wait() here instead would block the loop, and the reply could not come.
    QTRY_VERIFY_WITH_TIMEOUT(done, 6000);
    // The flag is set just before the thread function returns, so the thread may still be running;
    // it must have finished before it is deleted.
    thread->wait();
    delete thread;
}

// The key depends on the cleaned path alone: "/home/x/./.Larkspan/" and "/home/x/y/../.Larkspan"
// both reduce to "/home/x/.Larkspan". Its length is 9 for "larkspan-" plus 16 hex digits, 25 in
// all.
void TestSingleInstance::keyIsStableAndNormalised() {
    const QString a = SingleInstanceService::instanceKeyFor("/home/x/.Larkspan");
    QCOMPARE(a, SingleInstanceService::instanceKeyFor("/home/x/./.Larkspan/"));
    QCOMPARE(a, SingleInstanceService::instanceKeyFor("/home/x/y/../.Larkspan"));
    QVERIFY(a != SingleInstanceService::instanceKeyFor("/home/z/.Larkspan"));
    QVERIFY(a.startsWith("larkspan-"));
    QCOMPARE(a.size(), 9 + 16);
    // sha256 of the UTF-8 path, first 16 hex digits
    QCOMPARE(a, "larkspan-" + QCryptographicHash::hash("/home/x/.Larkspan", QCryptographicHash::Sha256).toHex().left(16));
}

// The record has a fixed size: 4 bytes of magic, 4 of pid and 64 of version make 72. The pid is
// stored low byte first, so 4242, which is 0x1092, becomes 92 10 00 00.
void TestSingleInstance::recordRoundTripAndCut() {
    const QByteArray record = SingleInstanceService::encodeRecord(4242, "2.1.0");
    QCOMPARE(record.size(), 72);
    QCOMPARE(record.left(4), QByteArray("LKVR"));
    QCOMPARE(record.mid(4, 4), QByteArray("\x92\x10\x00\x00", 4));
    const auto decoded = SingleInstanceService::decodeRecord(record);
    QVERIFY(decoded.has_value());
    QCOMPARE(decoded->first, 4242);
    QCOMPARE(decoded->second, QString("2.1.0"));

    const QString longVersion = QString(63, 'a') + QChar(0xE9); // the é straddles byte 64
    const auto cut = SingleInstanceService::decodeRecord(SingleInstanceService::encodeRecord(1, longVersion));
    // In UTF-8 the text takes 63 + 2 = 65 bytes. The cut at 64 leaves half of the é, which decodes
    // to the replacement character.
    QCOMPARE(cut->second, QString(63, 'a') + QChar(0xFFFD));
    // One byte short is refused, and so is a record of the right size, 4 + 68 = 72, with the wrong
    // magic.
    QVERIFY(!SingleInstanceService::decodeRecord(QByteArray(71, 'x')).has_value());
    QVERIFY(!SingleInstanceService::decodeRecord("XXXX" + QByteArray(68, '\0')).has_value());
}

// Both services live in this process, so the owner's pid is our own; the version tells them apart,
// and it must be the owner's 2.0.0, not the asker's 2.0.1.
void TestSingleInstance::secondServiceOnTheSameProfileIsSecondary() {
    QTemporaryDir profile;
    SingleInstanceService primary(profile.path(), "2.0.0");
    QCOMPARE(primary.acquire().status, AcquireStatus::PRIMARY);
    SingleInstanceService second(profile.path(), "2.0.1");
    const AcquireResult result = second.acquire();
    QCOMPARE(result.status, AcquireStatus::SECONDARY);
    QCOMPARE(result.ownerPid.value(), QCoreApplication::applicationPid());
    QCOMPARE(result.ownerVersion.value(), QString("2.0.0"));
    primary.release();
    QVERIFY(second.waitForLockRelease(2000));
    QVERIFY(!second.ownerPid().has_value());
}

void TestSingleInstance::messagesAreTrimmedAcknowledgedAndEmitted_data() {
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<QString>("emitted");
    QTest::newRow("raise with blanks") << QByteArray(" RAISE\n") << "RAISE";
    QTest::newRow("force quit") << QByteArray("FORCE_QUIT") << "FORCE_QUIT";
    // Text that is no known command is still acknowledged and passed on, so judging it is left to
    // whoever receives the signal.
    QTest::newRow("unknown text") << QByteArray("HELLO") << "HELLO";
}

void TestSingleInstance::messagesAreTrimmedAcknowledgedAndEmitted() {
    QFETCH(QByteArray, raw);
    QFETCH(QString, emitted);
    QTemporaryDir profile;
    SingleInstanceService primary(profile.path(), "2.0.0");
    QCOMPARE(primary.acquire().status, AcquireStatus::PRIMARY);
    QVERIFY(primary.startListening());
    QSignalSpy spy(&primary, &SingleInstanceService::messageReceived);
    QByteArray reply;
    sendFromThread(primary.key(), profile.path(), raw, &reply);
    QCOMPARE(reply, QByteArray("ACK"));
    // Retried, so the test doesn't depend on the signal being emitted before the reply is sent.
    QTRY_COMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toString(), emitted);
}

void TestSingleInstance::blankMessageGetsNoReply() {
    QTemporaryDir profile;
    SingleInstanceService primary(profile.path(), "2.0.0");
    primary.acquire();
    QVERIFY(primary.startListening());
    QSignalSpy spy(&primary, &SingleInstanceService::messageReceived);
    QByteArray reply;
    sendFromThread(primary.key(), profile.path(), "   \n", &reply);
    QVERIFY(reply.isEmpty());
    QCOMPARE(spy.count(), 0);
}

void TestSingleInstance::sendWithoutListenerFails() {
    QTemporaryDir profile;
    SingleInstanceService service(profile.path(), "2.0.0");
    QVERIFY(!service.sendMessage(SingleInstanceService::MSG_RAISE, 300));
}

// The third service shows the outcome: after a release by the secondary and two by the primary,
// the profile can be acquired afresh.
void TestSingleInstance::releaseTwiceAndOnSecondaryIsHarmless() {
    QTemporaryDir profile;
    SingleInstanceService primary(profile.path(), "2.0.0");
    primary.acquire();
    primary.startListening();
    SingleInstanceService second(profile.path(), "2.0.0");
    QCOMPARE(second.acquire().status, AcquireStatus::SECONDARY);
    second.release();
    primary.release();
    primary.release();
    SingleInstanceService third(profile.path(), "2.0.0");
    QCOMPARE(third.acquire().status, AcquireStatus::PRIMARY);
}

void TestSingleInstance::forceKillWithoutOwnerTouchesNothing() {
    QTemporaryDir profile;
    SingleInstanceService service(profile.path(), "2.0.0");
    QVERIFY(!service.forceKillOwner());
}

// Being alive is not enough to count as an instance: the sleeper runs, but it is another program,
// and pid 1 is refused as well.
void TestSingleInstance::strangerPidIsNotOurInstance() {
    QProcess sleeper;
    sleeper.start("sleep", {"30"});
    QVERIFY(sleeper.waitForStarted());
    QVERIFY(isProcessAlive(sleeper.processId()));
    QVERIFY(!SingleInstanceService::isOwnInstance(sleeper.processId()));
    QVERIFY(!SingleInstanceService::isOwnInstance(1));
    QVERIFY(SingleInstanceService::isOwnInstance(QCoreApplication::applicationPid()));
    sleeper.kill();
    sleeper.waitForFinished();
    // To kill(), pid 0 means the caller's own process group, so 0 must not pass for a live
    // process.
    QVERIFY(!isProcessAlive(0));
}

LARKSPAN_TEST_MAIN(TestSingleInstance)
#include "tst_singleinstance.moc"
