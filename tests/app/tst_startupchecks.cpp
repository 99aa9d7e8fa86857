/*
 * Checks the start-up component report together with the LanguageTool manager and the Zotero
 * client. A StartupCheckWorker emits updates of four strings (key, status, detail, source), which
 * runWorker collects into a list for the fast and slow tests to compare. The other tests call the
 * static text helpers, the manager or the client directly. A fake HTTP server, a shell script or
 * an injected fetch function answers in place of the real programs. Where settings are needed, the
 * home, the database handler, the settings and the manager are built in that order and go away in
 * reverse.
 */
#include "database/dbhandler.h"
#include "integrations/grammar/languagetoolservermanager.h"
#include "services/store/settingsservice.h"
#include "services/app/startupcheckworker.h"
#include "services/citations/zoteroservice.h"
#include "support/fakehttpserver.h"
#include "support/testhome.h"

#include <QApplication>
#include <QDir>
#include <QSignalSpy>
#include <QtTest>
#include <sqlite3.h>

using namespace larkspan;

class TestStartupChecks : public QObject {
    Q_OBJECT
private slots:
    void fastWorkerReportsEveryRowInOrder();
    void slowWorkerWithoutInstallWarnsWithTheFirstSentence();
    void languageToolVersionAndAddress();
    void externalServerIsNeverStarted();
    void installFolderChecks();
    void javaVersionTextFromFirstLine();
    void zoteroRequestsAndParsing();
    void zoteroOverHttp();
    void manifestListsTheComponentsForABugReport();
};

using Updates = QList<QStringList>;

// Runs the worker to its end and returns its updates in the order they were emitted. The direct
// connection appends in the emitting thread while the caller is blocked in wait(), so the two do
// not touch the list at the same time. Use it once for a worker: the connection stays in place and
// refers to a local list.
static Updates runWorker(StartupCheckWorker &worker) {
    Updates updates;
    QObject::connect(&worker, &StartupCheckWorker::checkUpdated, &worker,
                     [&](const QString &k, const QString &s, const QString &d, const QString &src) { updates << QStringList{k, s, d, src}; },
                     Qt::DirectConnection);
    QSignalSpy done(&worker, &StartupCheckWorker::finishedAll);
    worker.start();
    worker.wait(30000);
    // Delivers signals that were queued for this thread while it was blocked.
    QCoreApplication::processEvents();
    return updates;
}

void TestStartupChecks::fastWorkerReportsEveryRowInOrder() {
    test::TestHome home;
    StartupCheckWorker worker(nullptr, StartupCheckWorker::MODE_FAST, nullptr, 0);
    const Updates updates = runWorker(worker);
    // Leaving out the "checking" updates keeps only the concluding one of a row, so the comparison
    // below catches a wrong order, a missing row and a row that concludes twice.
    QStringList concluded;
    for (const QStringList &u : updates)
        if (u[1] != "checking")
            concluded << u[0];
    QCOMPARE(concluded, QStringList({"os", "runtime", "qt", "sqlite", "enchant", "hunspell", "pdf_text", "rtf_text", "zotero"}));
    // Finds the concluding update of a row. The empty list for an unknown key must not be indexed;
    // the comparison above has already ended the test if one of these keys is missing.
    auto row = [&](const QString &key) {
        for (const QStringList &u : updates)
            if (u[0] == key && u[1] != "checking")
                return u;
        return QStringList();
    };
    QCOMPARE(row("os")[1], QString("ok"));
    QCOMPARE(row("os")[3], QString("system"));
    QVERIFY(row("os")[2].endsWith(")"));
    // Expects the version of the library linked at run time, not the one of the header.
    QCOMPARE(row("sqlite")[2], QString::fromLatin1(sqlite3_libversion()));
    QCOMPARE(row("enchant")[1], QString("ok"));
    // The install script brings the en_GB and en_US dictionaries.
    QCOMPARE(row("hunspell")[1], QString("ok"));
    // Only the start is compared, so further installed dictionaries may follow these two.
    QVERIFY(row("hunspell")[2].startsWith("en_GB, en_US"));
    QVERIFY(row("pdf_text")[2].startsWith("Poppler "));
    QCOMPARE(row("rtf_text")[1], QString("warn"));
    // This row fits only a machine on which no Zotero answers.
    QCOMPARE(row("zotero"), QStringList({"zotero", "warn", "Not running — citations integration disabled", ""}));
}

void TestStartupChecks::slowWorkerWithoutInstallWarnsWithTheFirstSentence() {
    test::TestHome home;
    DBHandler db;
    SettingsService settings(db);
    LanguageToolServerManager manager(&settings);
    StartupCheckWorker worker(&manager, StartupCheckWorker::MODE_SLOW, nullptr, 0);
    const Updates updates = runWorker(worker);
    // Each component first reports "checking" and then its result. The entry at index 1 is left
    // uncompared, as the Java found depends on the machine.
    QCOMPARE(updates.at(0), QStringList({"java", "checking", "", ""}));
    QCOMPARE(updates.at(2), QStringList({"languagetool", "checking", "Starting…", ""}));
    QCOMPARE(updates.last(), QStringList({"languagetool", "warn", "No local LanguageTool install is configured", ""}));
}

void TestStartupChecks::languageToolVersionAndAddress() {
    test::FakeHttpServer server;
    server.setReply({200, R"({"software": {"name": "LanguageTool", "version": "6.4"}, "matches": []})"});
    // The address ends in a slash, yet the request path is "/v2/check" with a single one, so the
    // slash is trimmed before the path is added.
    QCOMPARE(StartupCheckWorker::languageToolVersionText(server.url("/")), QString("LanguageTool 6.4"));
    QCOMPARE(server.requests().first().path, QByteArray("/v2/check"));
    QCOMPARE(server.requests().first().body, QByteArray("language=en-GB&text=ok"));
    QVERIFY(probeServer(server.url()));
    // A 200 answer alone does not make it a LanguageTool server: without JSON the version text
    // falls back to "running", and probeServer says no.
    server.setReply({200, "<html>not json</html>", "text/html"});
    QCOMPARE(StartupCheckWorker::languageToolVersionText(server.url()), QString("running"));
    QVERIFY(!probeServer(server.url()));
    QCOMPARE(StartupCheckWorker::displayAddress("http://127.0.0.1:8082/"), QString("127.0.0.1:8082"));
}

void TestStartupChecks::externalServerIsNeverStarted() {
    test::TestHome home;
    DBHandler db;
    SettingsService settings(db);
    test::FakeHttpServer server;
    server.setReply({200, R"({"software": {"name": "LanguageTool", "version": "6.3"}})"});
    // With an address set by the user, the manager takes that server as it is: ensureRunning
    // reports no error, starts nothing and hands the address back.
    settings.setGlobal("grammar_languagetool_server_url", server.url().toStdString());
    LanguageToolServerManager manager(&settings);
    manager.ensureRunning();
    QVERIFY(manager.lastError().isEmpty());
    QVERIFY(!manager.started());
    QCOMPARE(manager.effectiveUrl(), server.url());
    // Must leave a server alone that the manager did not start; the worker below still gets its
    // version from it.
    manager.shutdownIfStarted();

    StartupCheckWorker worker(&manager, StartupCheckWorker::MODE_SLOW, nullptr, 0);
    // Done on this thread before the worker gets to use the manager from its own.
    manager.refreshSettingsSnapshot();
    const Updates updates = runWorker(worker);
    // Two spaces stand between version and address in the row text. The source "user-supplied"
    // marks a server the program did not bring itself.
    const QString expected = "LanguageTool 6.3  (" + StartupCheckWorker::displayAddress(server.url()) + ")";
    QCOMPARE(updates.last(), QStringList({"languagetool", "ok", expected, "user-supplied"}));
}

void TestStartupChecks::installFolderChecks() {
    test::TestHome home;
    DBHandler db;
    SettingsService settings(db);
    LanguageToolServerManager manager(&settings);
    const QString install = home.filePath("lt");
    QDir().mkpath(install + "/nested");
    // The only jar is an empty file in a subfolder. ensureRunning must still report it as missing
    // under the configured folder, and leave the effective address empty, instead of trying to
    // start it.
    QFile jar(install + "/nested/languagetool-server.jar");
    QVERIFY(jar.open(QIODevice::WriteOnly));
    jar.close();
    settings.setGlobal("grammar_languagetool_path", install.toStdString());
    manager.ensureRunning();
    QCOMPARE(manager.lastError(), "languagetool-server.jar not found under " + install + ". Check the install folder in Preferences → Grammar.");
    QVERIFY(manager.effectiveUrl().isEmpty());
}

void TestStartupChecks::javaVersionTextFromFirstLine() {
    test::TestHome home;
    const QString script = home.filePath("java");
    QFile file(script);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Writes to stderr, as a real "java -version" does. From the first line only the quoted number
    // is kept, giving "OpenJDK 21.0.2"; the rest of that line and the second line are dropped.
    file.write("#!/bin/sh\necho 'openjdk version \"21.0.2\" 2024-01-16' >&2\necho 'second line' >&2\n");
    file.close();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QCOMPARE(StartupCheckWorker::javaVersionText(script), QString("OpenJDK 21.0.2"));
    // Truncating keeps the file's permissions, so the script can still be run.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // This time the line goes to stdout and has no quoted version, so it is passed on whole.
    file.write("#!/bin/sh\necho 'Some Java 9' \n");
    file.close();
    QCOMPARE(StartupCheckWorker::javaVersionText(script), QString("Some Java 9"));
    // A program that cannot be run gives the neutral text "installed", not an error or an empty
    // string.
    QCOMPARE(StartupCheckWorker::javaVersionText(home.filePath("missing")), QString("installed"));
}

void TestStartupChecks::zoteroRequestsAndParsing() {
    QStringList asked;
    QByteArray answer;
    // Stands in for the HTTP request. It holds the answer by reference, so each new value assigned
    // below is what the next call of the service receives.
    auto fetch = [&](const QString &address, double) {
        asked << address;
        return answer;
    };
    // The extra slashes at the ends of both parts must not show up doubled or trailing in the
    // addresses asked for.
    ZoteroService service("http://127.0.0.1:23119/api/", fetch, 1.5, "/users/0/");
    // Of the four entries two survive: the key may stand inside "data" or beside it, while an
    // entry without a key and a bare number are skipped. The result is sorted by name, so Alpha
    // comes first although it was sent second.
    answer = R"([{"data": {"key": "B", "name": "beta"}}, {"key": "A", "data": {"name": "Alpha"}}, {"data": {}}, 7])";
    const auto collections = service.listCollections();
    QCOMPARE(asked.last(), QString("http://127.0.0.1:23119/api/users/0/collections?limit=200"));
    QCOMPARE(collections.size(), 2);
    QCOMPARE(collections[0].name, QString("Alpha"));
    QCOMPARE(collections[1].key, QString("B"));

    // Items may come wrapped in an object or, as further down, as a bare array. The 3 is skipped,
    // which leaves two.
    answer = R"({"items": [{"id": "x"}, 3, {"id": "y"}]})";
    QCOMPARE(service.listItems({}, "two words", 150).size(), 2);
    QCOMPARE(asked.last(), QString("http://127.0.0.1:23119/api/users/0/items?format=csljson&limit=150&q=two+words"));
    answer = R"([{"id": "z"}])";
    QCOMPARE(service.listItems("K1").size(), 1);
    // A collection key changes the path; with no search text there is no "q" parameter, and the
    // limit defaults to 100.
    QCOMPARE(asked.last(), QString("http://127.0.0.1:23119/api/users/0/collections/K1/items?format=csljson&limit=100"));
    // Valid JSON of the wrong shape counts as no items, whereas text that is not JSON throws.
    answer = R"({"items": 5})";
    QVERIFY(service.listItems().isEmpty());
    answer = "not json";
    // Caught by hand because the message is checked too, not just the type.
    try {
        service.listItems();
        QFAIL("expected ZoteroUnavailable");
    } catch (const ZoteroUnavailable &error) {
        QVERIFY(error.message().startsWith("Invalid JSON from Zotero: "));
    }
    // The answer is still not JSON; isAvailable turns the failure into false and does not let the
    // exception out.
    QVERIFY(!service.isAvailable());
}

void TestStartupChecks::zoteroOverHttp() {
    test::FakeHttpServer zotero;
    ZoteroService service(zotero.url("/api"));
    QVERIFY(service.isAvailable());
    // The availability check asks for a single collection, which keeps the answer small.
    QCOMPARE(zotero.requests().first().path, QByteArray("/api/users/0/collections?limit=1"));
    QCOMPARE(zotero.requests().first().headers.value("accept"), QByteArray("application/json"));
    zotero.setReply({500, "oops", "text/plain"});
    // The same 500 answer is a plain false here, but an exception from listCollections, whose
    // caller must be able to tell failure from an empty library.
    QVERIFY(!service.isAvailable());
    QVERIFY_THROWS_EXCEPTION(ZoteroUnavailable, service.listCollections());
}

void TestStartupChecks::manifestListsTheComponentsForABugReport() {
    test::TestHome home;
    DBHandler db;
    SettingsService settings(db);
    LanguageToolServerManager manager(&settings);
    const auto manifest = StartupCheckWorker::dependencyManifest(&manager);
    QStringList keys;
    for (const StartupCheckWorker::Component &component : manifest)
        keys << component.key;
    // The same order as the fast rows, without Zotero and with the two slow components at the end.
    QCOMPARE(keys, QStringList({"os", "runtime", "qt", "sqlite", "enchant", "hunspell", "pdf_text", "rtf_text", "java", "languagetool"}));
    QCOMPARE(manifest.last().version, QString("not running"));
    QCOMPARE(manifest.last().source, QString());
    QVERIFY(manifest[2].version.contains(" (Qt "));
    // The double space used in the splash rows must not reach the report.
    QVERIFY(!manifest[2].version.contains("  ("));
    // Without a manager the list is one entry shorter than the 10 above.
    QCOMPARE(StartupCheckWorker::dependencyManifest().size(), 9);
}

LARKSPAN_TEST_MAIN(TestStartupChecks)
#include "tst_startupchecks.moc"
