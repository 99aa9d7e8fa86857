/*
 * Exercises the crash service directly, without an application loop that fails: exceptions are
 * handed to capture(), and the returned report, the files in the folder and the subscribers are
 * then compared. Most tests give the service a temporary folder, so file counts start at zero. The
 * clock override and the terminate handler belong to the whole process, so the tests that change
 * them have to put them back.
 */
#include "services/app/crashservice.h"
#include "support/testhome.h"
#include "utils/clock.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <stdexcept>

using namespace larkspan;

class TestCrashService : public QObject {
    Q_OBJECT
private slots:
    // Runs after each test, also after a failed one, so a fixed clock can't leak into the next.
    void cleanup() { Clock::clearOverride(); }
    void reportEndsWithTypeAndMessage();
    void capturesInTheSameSecondGetNumberedNames();
    void pruningKeepsTheNewestAndIgnoresOtherFiles();
    void failingSubscriberDoesNotStopTheNext();
    void installTwiceKeepsTheFirstHandler();
    void defaultFolderIsInTheProfile();
};

// Packs the error into an exception_ptr without throwing it, which is the form capture() takes.
static std::exception_ptr failure(const char *message) {
    return std::make_exception_ptr(std::runtime_error(message));
}

void TestCrashService::reportEndsWithTypeAndMessage() {
    QTemporaryDir dir;
    CrashService service(dir.path());
    QVERIFY(!service.mostRecentTraceback().has_value());
    const QString report = service.capture(failure("boom"));
    QVERIFY(report.endsWith(QStringLiteral("std::runtime_error: boom\n")));
    QCOMPARE(service.mostRecentTraceback().value(), report);
}

void TestCrashService::capturesInTheSameSecondGetNumberedNames() {
    QTemporaryDir dir;
    // A fixed clock puts both captures in the same second, so their names would collide without
    // the number.
    Clock::setOverride([] { return QDateTime(QDate(2026, 12, 21), QTime(3, 4, 5), Qt::UTC); });
    CrashService service(dir.path());
    service.capture(failure("one"));
    service.capture(failure("two"));
    const QStringList names = QDir(dir.path()).entryList(QDir::Files, QDir::Name);
    // The second capture comes first in this list: the names differ first after the Z, where '-'
    // sorts before '.'. The unnumbered file is the older one, as its content confirms below.
    QCOMPARE(names, QStringList({"crash-20261221T030405Z-1.txt", "crash-20261221T030405Z.txt"}));
    QFile first(QDir(dir.path()).filePath("crash-20261221T030405Z.txt"));
    QVERIFY(first.open(QIODevice::ReadOnly));
    QVERIFY(first.readAll().endsWith("std::runtime_error: one\n"));
}

void TestCrashService::pruningKeepsTheNewestAndIgnoresOtherFiles() {
    QTemporaryDir dir;
    const QDir folder(dir.path());
    const QDateTime base = QDateTime::currentDateTime().addDays(-1);
    for (int i = 0; i < 20; ++i) {
        QFile file(folder.filePath(QStringLiteral("crash-old%1.txt").arg(i, 2, 10, QLatin1Char('0'))));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("x");
        // Written out before the time is set, because a write left for the destructor would move
        // the modification time to now.
        file.flush();
        // The times rise by one second per file, all a day back, so crash-old00 is the oldest and
        // the new report the newest.
        file.setFileTime(base.addSecs(i), QFileDevice::FileModificationTime);
    }
    QFile other(folder.filePath("notes.txt"));
    QVERIFY(other.open(QIODevice::WriteOnly));
    other.close();
    CrashService service(dir.path());
    service.capture(failure("new"));
    const QStringList crashes = folder.entryList({"crash-*.txt"}, QDir::Files);
    // Twenty old reports and the new one make 21; pruning drops one, crash-old00, and keeps 20.
    QCOMPARE(crashes.size(), 20);
    QVERIFY(!crashes.contains("crash-old00.txt"));
    QVERIFY(crashes.contains("crash-old01.txt"));
    QVERIFY(folder.exists("notes.txt"));
}

void TestCrashService::failingSubscriberDoesNotStopTheNext() {
    QTemporaryDir dir;
    CrashService service(dir.path());
    QStringList seen;
    // Subscribed first on purpose, so the second subscriber is reached only if this exception is
    // contained.
    service.subscribe([](const QString &) { throw std::runtime_error("subscriber broke"); });
    service.subscribe([&seen](const QString &report) { seen << report; });
    service.capture(failure("boom"));
    QCOMPARE(seen.size(), 1);
    QCOMPARE(QDir(dir.path()).entryList({"crash-*.txt"}, QDir::Files).size(), 1);
}

void TestCrashService::installTwiceKeepsTheFirstHandler() {
    QTemporaryDir dir;
    const std::terminate_handler original = std::get_terminate();
    {
        CrashService service(dir.path());
        service.install();
        // The second call must not remember the service's own handler as the previous one, or
        // uninstall() would put that back instead of the original.
        service.install();
        QCOMPARE(CrashService::installedInstance(), &service);
        service.uninstall();
        QVERIFY(std::get_terminate() == original);
        QVERIFY(CrashService::installedInstance() == nullptr);
    }
}

void TestCrashService::defaultFolderIsInTheProfile() {
    // Must be in place before the service is built without a folder, since the default path is
    // then expected inside this home.
    test::TestHome home;
    CrashService service;
    QCOMPARE(service.crashDir(), home.filePath(".Larkspan/crashes"));
    // Building the service only works out the path; the folder isn't created yet.
    QVERIFY(!QFileInfo::exists(service.crashDir()));
}

LARKSPAN_TEST_MAIN(TestCrashService)
#include "tst_crashservice.moc"
