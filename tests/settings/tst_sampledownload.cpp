/*
 * Runs the sample download dialog against a local HTTPS server and checks what it shows, what it
 * requests and what ends up on disk. The fixture pairs a throwaway home, database and sample
 * service with a server that answers from an in-memory map of paths to bodies. A typical test
 * publishes freshly signed bundles plus an index into that map, opens a dialog on the index, waits
 * for its list, clicks download and compares status line, table, request log and files. Bundles
 * are signed with a seed whose public key the service is given, so the two have to come from the
 * same setup. Publishing must come before the dialog is constructed, because construction starts
 * the index fetch.
 */
#include "database/dbhandler.h"
#include "database/schemainstaller.h"
#include "database/sqliteconnection.h"
#include "gui/common/scripteduserprompts.h"
#include "gui/settings/sampledownloaddialog.h"
#include "services/samples/samplebundle.h"
#include "services/samples/samplemanuscriptservice.h"
#include "support/fakehttpserver.h"
#include "support/testhome.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTableWidget>
#include <QtTest>

using namespace larkspan;
using samplebundle::SampleVersion;

namespace {

// Fills a 32-byte signing seed; bounded(256) yields 0 to 255, so each byte value can occur. It
// feeds both the service's accepted public key and the signing in bundle().
QByteArray randomSeed() {
    QByteArray seed(32, '\0');
    for (char &byte : seed)
        byte = static_cast<char>(QRandomGenerator::global()->bounded(256));
    return seed;
}

// Used as the key in m_files and as the path part of the index URL, so what publish() stores is
// what the dialog asks for.
const QString indexPath = QStringLiteral("/samples/index.json");
const QString notGenuine = QStringLiteral("this file is not a genuine Larkspan sample (signature does not verify)");

} // namespace

// The download dialog against a samples site on 127.0.0.1: the index, the
// table of what is newer, and downloading, verifying and installing bundles.
class TestSampleDownload : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this before each test function and again for each data row, so no published
    // file, installed sample or request carries over. The order matters: the home supplies the
    // paths, and the seed must exist before the service derives its public key from it.
    void init() {
        m_home = std::make_unique<test::TestHome>();
        m_db = std::make_unique<DBHandler>(m_home->path());
        m_seed = randomSeed();
        m_service = std::make_unique<SampleManuscriptService>(*m_db, m_home->filePath("shipped"),
                                                              QStringList{samplebundle::publicKeyHexFromSeed(m_seed)});
        m_server = std::make_unique<test::FakeHttpServer>(test::FakeHttpServer::Scheme::Https);
        m_files.clear();
        m_delays.clear();
        // The lambda looks in m_files when a request arrives, not when the handler is set, so
        // tests can publish afterwards. A path without an entry in m_delays gets value()'s default
        // of 0, meaning no delay.
        m_server->setHandler([this](const test::FakeHttpServer::Request &request) {
            const QString path = QString::fromUtf8(request.path);
            if (!m_files.contains(path))
                return test::FakeHttpServer::Reply{404, "not here", "text/plain", 0};
            return test::FakeHttpServer::Reply{200, m_files.value(path), "application/octet-stream", m_delays.value(path)};
        });
    }
    // Tears down in the reverse of the order in init(), so the service goes before the database it
    // was constructed with, and the home directory goes last.
    void cleanup() {
        m_server.reset();
        m_service.reset();
        m_db.reset();
        m_home.reset();
    }

    void indexFailures_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("expected");
        QTest::newRow("404") << 404 << QByteArray() << "No samples have been published yet.";
        QTest::newRow("500") << 500 << QByteArray("x")
                             << "Could not reach the samples list. Check your connection and try again.\n(HTTP Error 500)";
        QTest::newRow("not JSON") << 200 << QByteArray("<html>") << "The samples list could not be read.";
        // The byte 0xff can't occur in valid UTF-8, while the JSON around it is well formed, so
        // this row fails on the encoding alone.
        QTest::newRow("not UTF-8") << 200 << QByteArray("{\"samples\": [{\"title\": \"\xff\"}]}")
                                   << "The samples list could not be read.";
        // A readable list without entries gets its own message, different from both the 404 text
        // and the unreadable-list text.
        QTest::newRow("empty list") << 200 << QByteArray("{\"format\": 2, \"samples\": []}") << "No samples are published yet.";
    }
    void indexFailures() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, expected);
        // Three ways to produce the answer: a 200 body goes into m_files, a 404 comes from leaving
        // m_files empty, and any other status needs a handler of its own. The body column
        // therefore has no effect in the 500 row.
        if (status == 200)
            m_files.insert(indexPath, body);
        else if (status != 404)
            m_server->setHandler([status](const test::FakeHttpServer::Request &) {
                return test::FakeHttpServer::Reply{status, "x", "text/plain", 0};
            });
        SampleDownloadDialog dialog(*m_service, nullptr, options());
        // Read straight after construction, before QTRY_COMPARE starts processing events, so the
        // opening text is still in place.
        QCOMPARE(dialog.statusLine()->text(), QStringLiteral("Checking for samples\u2026"));
        QVERIFY(!dialog.downloadButton()->isEnabled());
        QTRY_COMPARE(dialog.statusLine()->text(), expected);
        QVERIFY(!dialog.downloadButton()->isEnabled());
        QCOMPARE(dialog.table()->rowCount(), 0);
        // The site is told who asks.
        QCOMPARE(m_server->requests().value(0).headers.value("user-agent"), QByteArray("Larkspan-Samples"));
    }

    void unreachableSite() {
        SampleDownloadOptions unreachable = options();
        // Port 1 is expected to have no listener, so the failure is a refused connection rather
        // than an HTTP status.
        unreachable.indexUrl = QStringLiteral("https://127.0.0.1:1/samples/index.json");
        SampleDownloadDialog dialog(*m_service, nullptr, unreachable);
        QTRY_VERIFY(!dialog.statusLine()->text().startsWith("Checking"));
        const QString text = dialog.statusLine()->text();
        // The reason in brackets comes from the network layer, so only its frame is fixed. The
        // prefix is 72 characters and the closing bracket makes 73; requiring more than 75 means a
        // reason of at least three characters must be present.
        QVERIFY2(text.startsWith("Could not reach the samples list. Check your connection and try again.\n(")
                     && text.endsWith(')') && text.size() > 75,
                 qPrintable(text));
    }

    void noSiteAsksNothing() {
        // Clears any value inherited from the environment of whoever runs the tests, which would
        // otherwise supply a default index URL.
        qunsetenv("LARKSPAN_SITE_URL");
        QCOMPARE(SampleDownloadDialog::defaultIndexUrl(), QString());
        SampleDownloadDialog dialog(*m_service, nullptr, SampleDownloadOptions{});
        QVERIFY(!dialog.isFetching());
        QCOMPARE(dialog.statusLine()->text(), QStringLiteral("No samples site is set up for this copy of Larkspan."));
        QVERIFY(!dialog.downloadButton()->isEnabled());
        // defaultIndexUrl() reads the variable on each call. The trailing slash checks the
        // joining: the result has one slash before "samples", not two.
        qputenv("LARKSPAN_SITE_URL", "http://127.0.0.1:9/");
        QCOMPARE(SampleDownloadDialog::defaultIndexUrl(), QStringLiteral("http://127.0.0.1:9/samples/index.json"));
        // The environment belongs to the whole process, so the variable is removed again before
        // later tests run.
        qunsetenv("LARKSPAN_SITE_URL");
        QVERIFY(m_server->requests().isEmpty());
    }

    // Covers the three cases of the version comparison: lamp is installed at 1.2 and published at
    // 1.3, moth is not installed, and owl is 2.0 on both sides and so gets no row.
    void rowsShowWhatIsNewer() {
        m_service->installBundleBytes(bundle("lamp", {1, 2}, "Lamp"));
        m_service->installBundleBytes(bundle("owl", {2, 0}, "Owl"));
        publish({{"lamp", {1, 3}, "Lamp", "A lighthouse", {"history"}},
                 {"moth", {1, 0}, "Moth", "", {"history", "images"}},
                 {"owl", {2, 0}, "Owl", "Up to date", {}}});
        SampleDownloadDialog dialog(*m_service, nullptr, options());
        QTRY_COMPARE(dialog.statusLine()->text(),
                     QStringLiteral("2 samples to download. Tick the ones you want, then choose Download selected."));
        QVERIFY(dialog.downloadButton()->isEnabled());
        // Both listed samples carry the "history" feature and end with this note. Moth also has
        // "images", yet its text is the same, so that feature adds nothing to the note.
        const QString leftOut = QStringLiteral(
            "This version of Larkspan leaves out: a character's changing details held on one entity -- they arrive as "
            "several numbered entries instead, one for each stretch of the book, so every value is kept.");
        // The description and the note are joined by two spaces. Moth has an empty description, so
        // its cell holds the note alone, without leading spaces.
        QCOMPARE(rowTexts(dialog), (QList<QStringList>{
                                       {"Lamp", "Update available (v1.2 \u2192 v1.3)", "A lighthouse  " + leftOut},
                                       {"Moth", "New", leftOut}}));
        // Rows start ticked, so the other tests can click download without choosing anything
        // first. The tick cell can't be selected, which keeps selection separate from ticking.
        QCOMPARE(dialog.table()->item(0, 0)->checkState(), Qt::Checked);
        QVERIFY(!(dialog.table()->item(0, 0)->flags() & Qt::ItemIsSelectable));
        QCOMPARE(dialog.statusForSample("lamp").value_or(QString()), QStringLiteral("update"));
        QCOMPARE(dialog.statusForSample("moth").value_or(QString()), QStringLiteral("new"));
        // A sample without a row yields an empty optional rather than a status string.
        QVERIFY(!dialog.statusForSample("owl").has_value());
        QCOMPARE(dialog.table()->horizontalHeaderItem(1)->text(), QStringLiteral("Sample"));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Download latest Samples"));
    }

    void countsAndUpToDate_data() {
        QTest::addColumn<bool>("installFirst");
        QTest::addColumn<QString>("expected");
        QTest::newRow("one row") << false
                                 << "1 sample to download. Tick the ones you want, then choose Download selected.";
        QTest::newRow("installed already") << true << "All samples are up to date.";
    }
    void countsAndUpToDate() {
        QFETCH(bool, installFirst);
        QFETCH(QString, expected);
        if (installFirst)
            m_service->installBundleBytes(bundle("lamp", {1, 3}, "Lamp"));
        publish({{"lamp", {1, 3}, "Lamp", "", {}}});
        SampleDownloadDialog dialog(*m_service, nullptr, options());
        QTRY_COMPARE(dialog.statusLine()->text(), expected);
        // The button is enabled just when the table has something to offer: one row enables it, an
        // up-to-date list leaves it disabled.
        QCOMPARE(dialog.downloadButton()->isEnabled(), !installFirst);
    }

    void goodAndBadBundles_data() {
        QTest::addColumn<bool>("firstGood");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QStringList>("left");
        // The line about opening a sample appears when at least one was installed; the row where
        // both are refused ends after the reasons.
        QTest::newRow("second refused")
            << true << "Installed: Lamp.\nNot installed:\n  Moth: " + notGenuine + "\nUse Help \u2192 Select Sample to open one."
            << QStringList{"Moth"};
        QTest::newRow("every one refused")
            << false << "Not installed:\n  Lamp: " + notGenuine + "\n  Moth: " + notGenuine << QStringList{"Lamp", "Moth"};
    }
    void goodAndBadBundles() {
        QFETCH(bool, firstGood);
        QFETCH(QString, expected);
        QFETCH(QStringList, left);
        publish({{"lamp", {1, 0}, "Lamp", "", {}}, {"moth", {1, 0}, "Moth", "", {}}});
        // Alters the title after signing and after the index was written, so the index still says
        // "Moth" but the signature no longer matches. The replacement has the same length, which
        // leaves the bundle's size and inner offsets as they were. It takes effect only if the
        // bundle holds the title uncompressed in exactly this compact spelling.
        m_files["/samples/moth.lksample"].replace("\"title\":\"Moth\"", "\"title\":\"Moti\"");
        if (!firstGood)
            m_files["/samples/lamp.lksample"].replace("\"title\":\"Lamp\"", "\"title\":\"Lamb\"");
        SampleDownloadDialog dialog(*m_service, nullptr, options());
        QTRY_VERIFY(dialog.downloadButton()->isEnabled());
        dialog.downloadButton()->click();
        // Checked directly after the click, while no events have been processed, so the progress
        // text can't yet have been replaced by the result.
        QCOMPARE(dialog.statusLine()->text(), QStringLiteral("Downloading 2 samples\u2026"));
        QVERIFY(!dialog.downloadButton()->isEnabled());
        QTRY_VERIFY(!dialog.statusLine()->text().startsWith("Downloading"));
        QCOMPARE(dialog.statusLine()->text(), expected);
        // Installed samples leave the table and refused ones stay, so column 1 lists what could
        // still be tried.
        QCOMPARE(column(dialog, 1), left);
        QCOMPARE(dialog.installed().size(), firstGood ? 1 : 0);
        // Nothing of a refused bundle stays on disk.
        const QDir downloaded(m_service->downloadedSamplesDir());
        // Hidden files are included so that a leftover temporary file with a dotted name would
        // also make this fail.
        QCOMPARE(downloaded.entryList(QDir::Files | QDir::Hidden),
                 firstGood ? QStringList{"lamp.lksample"} : QStringList{});
    }

    void downloadStopsAtTheFirstFailure() {
        publish({{"a", {1, 0}, "A", "", {}}, {"b", {1, 0}, "B", "", {}}, {"c", {1, 0}, "C", "", {}}});
        // Removed after publishing, so the index still lists b and the default handler answers its
        // download with 404.
        m_files.remove("/samples/b.lksample");
        SampleDownloadDialog dialog(*m_service, nullptr, options());
        QTRY_VERIFY(dialog.downloadButton()->isEnabled());
        dialog.downloadButton()->click();
        QTRY_VERIFY(!dialog.statusLine()->text().startsWith("Downloading"));
        QCOMPARE(dialog.statusLine()->text(),
                 QStringLiteral("Installed: A.\nThe download stopped early: HTTP Error 404\nUse Help \u2192 Select Sample to open one."));
        QStringList asked;
        for (const auto &request : m_server->requests())
            asked << QString::fromUtf8(request.path);
        // The exact request list proves that bundles are fetched one at a time in index order: a
        // succeeds, b fails, and c is never requested.
        QCOMPARE(asked, (QStringList{indexPath, "/samples/a.lksample", "/samples/b.lksample"}));
        // Both the failed sample and the one not reached remain available for another attempt.
        QCOMPARE(column(dialog, 1), (QStringList{"B", "C"}));
    }

    void nothingTickedFetchesNothing() {
        publish({{"lamp", {1, 0}, "Lamp", "", {}}});
        // Records the question instead of opening a modal box, which would block the test. It is
        // declared before the dialog so that it outlives the dialog holding its pointer.
        ScriptedUserPrompts prompts;
        SampleDownloadOptions withPrompts = options();
        withPrompts.prompts = &prompts;
        SampleDownloadDialog dialog(*m_service, nullptr, withPrompts);
        QTRY_VERIFY(dialog.downloadButton()->isEnabled());
        dialog.table()->item(0, 0)->setCheckState(Qt::Unchecked);
        QVERIFY(dialog.selectedRows().isEmpty());
        dialog.downloadButton()->click();
        QCOMPARE(prompts.asked().size(), 1);
        QCOMPARE(prompts.asked().first().title, QStringLiteral("Download latest Samples"));
        QCOMPARE(prompts.asked().first().text, QStringLiteral("Tick at least one sample first."));
        QVERIFY(!dialog.isFetching());
        // The single request is the index fetched at construction; the click added none.
        QCOMPARE(m_server->requests().size(), 1);
    }

    // The dialog outlives its fetch: closing waits for it, and a fetch that
    // outlasts the wait is still installed by the closed dialog, which goes
    // only afterwards.
    void closingWhileDownloading_data() {
        QTest::addColumn<int>("waitMs");
        QTest::addColumn<bool>("installedBeforeClose");
        // The reply is delayed by 700, which lies between the two waits: 20000 leaves time for the
        // fetch to finish inside reject(), while 50 runs out first.
        QTest::newRow("the close waits") << 20000 << true;
        QTest::newRow("the fetch outlasts the wait") << 50 << false;
    }
    void closingWhileDownloading() {
        QFETCH(int, waitMs);
        QFETCH(bool, installedBeforeClose);
        publish({{"lamp", {1, 0}, "Lamp", "", {}}});
        m_delays.insert("/samples/lamp.lksample", 700);
        SampleDownloadOptions slow = options();
        slow.stopWaitMs = waitMs;
        // Allocated on the heap because deleteWhenIdle() destroys the dialog itself; the QPointer
        // turns null when that happens, which is how the test sees it.
        QPointer<SampleDownloadDialog> dialog = new SampleDownloadDialog(*m_service, nullptr, slow);
        dialog->show();
        QTRY_VERIFY(dialog->downloadButton()->isEnabled());
        dialog->downloadButton()->click();
        QVERIFY(dialog->isFetching());
        dialog->reject();
        QVERIFY(!dialog->isVisible());
        const QString stored = QDir(m_service->downloadedSamplesDir()).filePath("lamp.lksample");
        // The file and the fetching state are opposite sides of one fact: either reject() waited
        // until the bundle was installed, or it returned with the fetch still running.
        QCOMPARE(QFile::exists(stored), installedBeforeClose);
        QCOMPARE(dialog->isFetching(), !installedBeforeClose);
        dialog->deleteWhenIdle();
        QTRY_VERIFY(dialog.isNull());
        // Once the dialog is gone the file must exist in both rows, which shows that deletion came
        // after installation and not instead of it.
        QVERIFY(QFile::exists(stored));
        QCOMPARE(m_service->sampleChoices().value("lamp").source, QStringLiteral("mine"));
    }

    // Redirects are followed over HTTPS; an answer that is not a body is no sample.
    void redirectsAndOtherAnswers_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("location");
        QTest::addColumn<QString>("expected");
        QTest::newRow("moved over https") << 302 << "https" << "Installed: Lamp.\nUse Help \u2192 Select Sample to open one.";
        // The expected text is left empty because the wording of this failure comes from the
        // network layer; the test checks its prefix instead.
        QTest::newRow("moved down to http") << 302 << "http" << "";
        QTest::newRow("a redirect without a target") << 302 << "" << "The download stopped early: HTTP Error 302";
        QTest::newRow("not modified") << 304 << "" << "The download stopped early: HTTP Error 304";
        QTest::newRow("an informational answer") << 300 << "" << "The download stopped early: HTTP Error 300";
    }
    void redirectsAndOtherAnswers() {
        QFETCH(int, status);
        QFETCH(QString, location);
        QFETCH(QString, expected);
        publish({{"lamp", {1, 0}, "Lamp", "", {}}});
        // Moves the bundle to a new path while the index keeps naming the old one, so the sample
        // can be obtained only by following the redirect.
        m_files.insert("/moved/lamp.lksample", m_files.take("/samples/lamp.lksample"));
        // The http target differs from the https one in its scheme alone, so the downgrade is what
        // separates the two rows. Rows without a location get an empty target.
        const QString target = location == "https" ? m_server->url("/moved/lamp.lksample")
                               : location == "http" ? QString(m_server->url("/moved/lamp.lksample")).replace("https:", "http:")
                                                    : QString();
        // Replaces the handler from init(), since one path now needs a chosen status. The status
        // and target are captured by value, so the handler keeps its own copies.
        m_server->setHandler([this, status, target](const test::FakeHttpServer::Request &request) {
            const QString path = QString::fromUtf8(request.path);
            if (path == "/samples/lamp.lksample") {
                // The Location header is added only for a non-empty target, which leaves the
                // remaining rows with a bare status and an empty body.
                test::FakeHttpServer::Reply reply{status, "", "text/plain", 0};
                if (!target.isEmpty())
                    reply.headers << qMakePair(QByteArray("Location"), target.toUtf8());
                return reply;
            }
            if (!m_files.contains(path))
                return test::FakeHttpServer::Reply{404, "not here", "text/plain", 0};
            return test::FakeHttpServer::Reply{200, m_files.value(path), "application/octet-stream", 0};
        });
        SampleDownloadDialog dialog(*m_service, nullptr, options());
        QTRY_VERIFY(dialog.downloadButton()->isEnabled());
        dialog.downloadButton()->click();
        QTRY_VERIFY(!dialog.statusLine()->text().startsWith("Downloading"));
        const QString text = dialog.statusLine()->text();
        const QString stored = QDir(m_service->downloadedSamplesDir()).filePath("lamp.lksample");
        if (location == "http") {
            QVERIFY2(text.startsWith("The download stopped early: ") && !text.contains("Installed"), qPrintable(text));
        } else {
            QCOMPARE(text, expected);
        }
        QCOMPARE(QFile::exists(stored), location == "https");
        QStringList asked;
        for (const auto &request : m_server->requests())
            asked << QString::fromUtf8(request.path);
        // Checks the request log as well as the disk: a refused redirect must not lead to a
        // request for the moved file.
        QCOMPARE(asked.contains("/moved/lamp.lksample"), location == "https");
    }

    // The samples site is only read over verified TLS.
    void aPlainHttpSiteIsRefused() {
        test::FakeHttpServer plain;
        // This is a valid, empty list, so reading it would give "No samples are published yet."
        // The failure text checked below can't come from a bad body.
        plain.setReply({200, "{\"format\": 2, \"samples\": []}"});
        SampleDownloadOptions overHttp = options();
        overHttp.indexUrl = plain.url(indexPath);
        SampleDownloadDialog dialog(*m_service, nullptr, overHttp);
        QTRY_VERIFY(!dialog.statusLine()->text().startsWith("Checking"));
        QVERIFY(dialog.statusLine()->text().startsWith("Could not reach the samples list."));
        // Nothing reached the server, so the address was turned down before a request was sent,
        // not after an answer.
        QVERIFY(plain.requests().isEmpty());
    }

    // A body goes to disk as it comes, and one past the cap is refused.
    void aDownloadPastTheCapIsRefused() {
        publish({{"lamp", {1, 0}, "Lamp", "", {}}});
        SampleDownloadOptions capped = options();
        capped.maxBundleBytes = 4096;
        // Guards the premise of the test: if bundles ever shrank to 4096 bytes or less, the cap
        // would not be hit and the checks below would prove nothing.
        QVERIFY(m_files.value("/samples/lamp.lksample").size() > 4096);
        SampleDownloadDialog dialog(*m_service, nullptr, capped);
        QTRY_VERIFY(dialog.downloadButton()->isEnabled());
        dialog.downloadButton()->click();
        QTRY_VERIFY(!dialog.statusLine()->text().startsWith("Downloading"));
        QCOMPARE(dialog.statusLine()->text(),
                 QStringLiteral("The download stopped early: the download is larger than a sample can be"));
        QVERIFY(!QFile::exists(QDir(m_service->downloadedSamplesDir()).filePath("lamp.lksample")));
    }

    // Closing never waits on the network: the download carries on behind the
    // closed dialog and is installed when it ends.
    void closingDoesNotWaitForTheDownload() {
        publish({{"lamp", {1, 0}, "Lamp", "", {}}});
        m_delays.insert("/samples/lamp.lksample", 1500);
        // Keeps the default stopWaitMs, unlike closingWhileDownloading, so this shows how a close
        // behaves without a configured wait.
        SampleDownloadOptions plain = options();
        QPointer<SampleDownloadDialog> dialog = new SampleDownloadDialog(*m_service, nullptr, plain);
        dialog->show();
        QTRY_VERIFY(dialog->downloadButton()->isEnabled());
        dialog->downloadButton()->click();
        dialog->reject();
        QVERIFY(!dialog->isVisible());
        // The reply is held back by 1500, so still fetching here means reject() returned without
        // waiting for it.
        QVERIFY(dialog->isFetching());
        dialog->deleteWhenIdle();
        // The default QTRY timeout is five seconds; ten leaves room for the delayed reply, the
        // installation and the deferred deletion.
        QTRY_VERIFY_WITH_TIMEOUT(dialog.isNull(), 10000);
        QVERIFY(QFile::exists(QDir(m_service->downloadedSamplesDir()).filePath("lamp.lksample")));
    }

    // Cancel stops the download at its next piece; nothing of it is kept.
    void cancelStopsTheDownload() {
        publish({{"lamp", {1, 0}, "Lamp", "", {}}});
        m_delays.insert("/samples/lamp.lksample", 800);
        SampleDownloadDialog dialog(*m_service, nullptr, options());
        // The dialog has to be shown, because isVisible() on a child widget is false while its
        // window is hidden, whatever the button's own state.
        dialog.show();
        QTRY_VERIFY(dialog.downloadButton()->isEnabled());
        QVERIFY(!dialog.cancelButton()->isVisible());
        dialog.downloadButton()->click();
        QVERIFY(dialog.cancelButton()->isVisible());
        dialog.cancelButton()->click();
        // Cancelling is a request, not an immediate stop: the fetch may go on until the delayed
        // reply produces something, so the test waits for it to end before reading the result.
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.isFetching(), 10000);
        QTRY_VERIFY(!dialog.statusLine()->text().startsWith("Downloading"));
        QCOMPARE(dialog.statusLine()->text(), QStringLiteral("The download stopped early: the download was cancelled"));
        QVERIFY(!dialog.cancelButton()->isVisible());
        QVERIFY(!QFile::exists(QDir(m_service->downloadedSamplesDir()).filePath("lamp.lksample")));
        // The cancelled sample keeps its row and the button works again, so the user can retry
        // without reopening the dialog.
        QVERIFY(dialog.downloadButton()->isEnabled());
    }

private:
    // Describes one sample for publish(). Tests fill it by position in braces, so the order of the
    // fields is part of how they are called.
    struct Published {
        QString id;
        SampleVersion version;
        QString title;
        QString description;
        QStringList features;
    };

    // Returns a fresh copy each time, so a test can change one setting without affecting others.
    // The CA bundle lets the server's test certificate pass verification. It needs m_server, whose
    // address goes into the URL.
    SampleDownloadOptions options() const {
        SampleDownloadOptions options;
        options.indexUrl = m_server->url(indexPath);
        options.caBundlePath = test::FakeHttpServer::testCaBundle();
        return options;
    }
    // Builds a real signed bundle and returns its bytes: a new database gets the schema and one
    // manuscript, buildBundle() signs it with m_seed, and the file is read back. The random
    // numbers in the file names keep several bundles within one test from overwriting each other.
    QByteArray bundle(const QString &id, SampleVersion version, const QString &title, const QString &description = {},
                      const QStringList &features = {}) {
        const QString database = m_home->filePath(QStringLiteral("db-%1.larkspan").arg(QRandomGenerator::global()->generate()));
        SchemaInstaller().installSchema(database);
        {
            // The block closes the connection before buildBundle() reads the database file, so the
            // inserted row is written out and the file is no longer held open.
            SqliteConnection db(database);
            // The manuscript id is derived from the sample id, so "lamp" becomes "m-lamp".
            db.execute("INSERT INTO manuscript (id, title) VALUES (?, ?)", {"m-" + id, title});
        }
        samplebundle::ManifestFields fields;
        fields.sampleId = id;
        fields.major = version.major;
        fields.minor = version.minor;
        fields.title = title;
        fields.description = description;
        fields.features = features;
        const QString path = m_home->filePath(QStringLiteral("out-%1.lksample").arg(QRandomGenerator::global()->generate()));
        samplebundle::buildBundle(path, database, m_seed, fields);
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    }
    // Puts each bundle and then the index into m_files, so "lamp" is served at
    // "/samples/lamp.lksample". A second call would replace the index but leave earlier bundles in
    // the map.
    void publish(const QList<Published> &samples) {
        QList<OrderedJson> rows;
        for (const Published &sample : samples) {
            const QByteArray bytes = bundle(sample.id, sample.version, sample.title, sample.description, sample.features);
            const QString file = samplebundle::bundleFilename(sample.id);
            m_files.insert("/samples/" + file, bytes);
            // One scratch file is reused for all samples; WriteOnly truncates it each time. It
            // must be closed before readHeader() opens it by path, or buffered bytes could be
            // missing.
            const QString headerPath = m_home->filePath("header.lksample");
            QFile out(headerPath);
            out.open(QIODevice::WriteOnly);
            out.write(bytes);
            out.close();
            // The entry is made from the manifest read back out of the bundle, not from the
            // struct, so index and signed content agree until a test alters one of them.
            rows << samplebundle::indexEntry(samplebundle::readHeader(headerPath).manifest, file, bytes.size());
        }
        const QString written = m_home->filePath("index.json");
        samplebundle::writeIndex(written, rows);
        QFile index(written);
        index.open(QIODevice::ReadOnly);
        m_files.insert(indexPath, index.readAll());
    }
    // Reads the displayed text of one column from top to bottom. Every cell in it must have an
    // item, since item() returns null for an unset cell.
    static QStringList column(const SampleDownloadDialog &dialog, int column) {
        QStringList texts;
        for (int row = 0; row < dialog.table()->rowCount(); ++row)
            texts << dialog.table()->item(row, column)->text();
        return texts;
    }
    // Leaves out column 0, which holds the tick box, and returns columns 1 to 3 of each row:
    // title, status and description.
    static QList<QStringList> rowTexts(const SampleDownloadDialog &dialog) {
        QList<QStringList> rows;
        for (int row = 0; row < dialog.table()->rowCount(); ++row)
            rows << QStringList{dialog.table()->item(row, 1)->text(), dialog.table()->item(row, 2)->text(),
                                dialog.table()->item(row, 3)->text()};
        return rows;
    }

    // Declared first and so destroyed last, which keeps the directory in place for the members
    // after it even without cleanup().
    std::unique_ptr<test::TestHome> m_home;
    std::unique_ptr<DBHandler> m_db;
    std::unique_ptr<SampleManuscriptService> m_service;
    std::unique_ptr<test::FakeHttpServer> m_server;
    // Signs the bundles built in a test; changing it after init() would make the service refuse
    // them.
    QByteArray m_seed;
    // Maps a request path to the body served for it; a missing path means 404.
    QMap<QString, QByteArray> m_files;
    // Holds back the reply for a path, giving a test time to close or cancel while the download is
    // still running.
    QMap<QString, int> m_delays;
};

// The moc include that follows is needed because the Q_OBJECT class is defined in a .cpp file, so
// its generated code must be compiled here, where the class is visible.
LARKSPAN_TEST_MAIN(TestSampleDownload)
#include "tst_sampledownload.moc"
