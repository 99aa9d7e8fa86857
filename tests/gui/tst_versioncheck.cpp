/*
 * Tests the update check at three levels. Version parsing and the choice of offers run on
 * manifests handed over by a callable, without a network. The full path runs through
 * ApplicationCommands in a real window, which fetches the manifest from a local HTTP server and
 * shows a VersionUpdateDialog. The dialog is also built directly, to see how it treats manifest
 * text and which page it opens. LARKSPAN_SITE_URL names the site to ask, so it must be set before
 * a check starts, and it is cleared after each test so that it can't leak into the next.
 */
#include "gui/help/versionupdatedialog.h"
#include "gui/shell/applicationcommands.h"
#include "services/app/versioncheckservice.h"
#include "services/store/settingsservice.h"
#include "support/fakehttpserver.h"
#include "support/windowfixture.h"
#include "utils/version.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

using namespace larkspan;

// The version check over an injected manifest, and the notice the running
// window shows over a manifest served on the loopback.
class TestVersionCheck : public QObject, protected test::WindowFixture {
    Q_OBJECT
private slots:
    void init() { setUpWindowFixture(); }
    void cleanup() {
        qunsetenv("LARKSPAN_SITE_URL");
        tearDownWindowFixture();
    }

    void versionsCompare_data();
    void versionsCompare();
    void offers_data();
    void offers();
    void noticeOverALoopbackManifest_data();
    void noticeOverALoopbackManifest();
    void serverTextStaysText_data();
    void serverTextStaysText();
    void withoutASiteNothingIsAsked();
    void actingOnAnOfferOpensItsPageAndDismissesIt_data();
    void actingOnAnOfferOpensItsPageAndDismissesIt();

private:
    // Flattens an offer into one line so that a data row can state it as a string. A dash stands
    // both for no offer at all and for each unset field, as in "2.1.80 newest=3.0.05 desc=-
    // notes=-".
    static QString describe(const std::optional<UpdateAvailable> &offer) {
        if (!offer)
            return QStringLiteral("-");
        return QStringLiteral("%1 newest=%2 desc=%3 notes=%4")
            .arg(offer->latestVersion, offer->newestVersion.value_or(QStringLiteral("-")),
                 offer->description.value_or(QStringLiteral("-")), offer->releaseNotesUrl.value_or(QStringLiteral("-")));
    }
    // Matches the exact button text. Null means there is no such button, which the tests use to
    // check that a notice leaves one out.
    static QPushButton *button(QDialog &dialog, const QString &text) {
        for (QPushButton *b : dialog.findChildren<QPushButton *>())
            if (b->text() == text)
                return b;
        return nullptr;
    }
    // Runs the window's check against `server` and gives the notice shown, if any.
    VersionUpdateDialog *runCheck(test::FakeHttpServer &server) {
        qputenv("LARKSPAN_SITE_URL", server.url(QStringLiteral("/")).toUtf8());
        auto *commands = m_window->findChild<ApplicationCommands *>();
        // The spy is attached before the check starts, so the finishing signal is counted whenever
        // it comes. A timeout only logs a warning; the caller then sees whatever dialog exists, or
        // null.
        QSignalSpy finished(commands, &ApplicationCommands::versionCheckFinished);
        commands->runVersionCheck();
        if (!finished.wait(10000))
            qWarning("the version check never finished");
        return commands->versionUpdateDialog();
    }
};

// The third part is compared character by character: 4R is below 50 because 4 is below 5, whatever
// follows. Where the first characters are equal, a letter ranks above a digit, so 51 is below 5A.
// The spaces around one value show that the text is trimmed.
void TestVersionCheck::versionsCompare_data() {
    QTest::addColumn<QString>("lower");
    QTest::addColumn<QString>("higher");
    QTest::newRow("letter fix after digit epic") << QStringLiteral("0.16.4R") << QStringLiteral("0.16.50");
    QTest::newRow("fix digit") << QStringLiteral("0.16.50") << QStringLiteral("0.16.51");
    QTest::newRow("letter above digit") << QStringLiteral("0.16.51") << QStringLiteral(" 0.16.5A ");
    QTest::newRow("running") << QStringLiteral("2.1.74") << QStringLiteral("2.1.7a");
}

void TestVersionCheck::versionsCompare() {
    QFETCH(QString, lower);
    QFETCH(QString, higher);
    QVERIFY(VersionCheckService::parseVersion(lower) < VersionCheckService::parseVersion(higher));
    QCOMPARE(VersionCheckService::parseVersion(QStringLiteral("2.1.7a")),
             VersionCheckService::parseVersion(QStringLiteral("2.1.7A")));
    // Rejected are a third part that is missing, empty or one character long, one that starts with
    // a letter or ends in punctuation, and a first part that is no number.
    for (const char *bad : {"2.1.5", "2.1", "x.1.74", "2.1.7-", "2.1.a4", "2.1."})
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, VersionCheckService::parseVersion(QLatin1String(bad)));
}

void TestVersionCheck::offers_data() {
    QTest::addColumn<QString>("current");
    QTest::addColumn<QByteArray>("manifest");
    QTest::addColumn<QString>("dismissedLine");
    QTest::addColumn<QString>("dismissedUpgrade");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("upgrade");
    const QByteArray both = R"({"latest":"3.0.05","lines":{"2":"2.1.80","3":{"version":"3.0.05","description":"A new line."}},
                                "release_notes_url":"https://example.test/notes"})";
    const QString notes = QStringLiteral("notes=https://example.test/notes");
    // Here latest is in the running line, so it becomes the line update, and newest stays unset
    // because nothing is above it.
    QTest::newRow("only latest") << "2.1.74" << QByteArray(R"({"latest":"2.1.80"})") << QString() << QString()
                                 << "2.1.80 newest=- desc=- notes=-" << "-";
    // The line update also names 3.0.05 as the newest version. It has no description, since its
    // line is a bare string, while the release notes address is shared by both offers.
    QTest::newRow("line update and upgrade") << "2.1.74" << both << QString() << QString()
                                             << "2.1.80 newest=3.0.05 desc=- " + notes
                                             << "3.0.05 newest=- desc=A new line. " + notes;
    QTest::newRow("line dismissed") << "2.1.74" << both << "2.1.80" << QString() << "-"
                                    << "3.0.05 newest=- desc=A new line. " + notes;
    // A dismissal covers versions up to the dismissed one: 2.1.8A ranks above 2.1.80, so the line
    // update is offered again.
    QTest::newRow("line dismissed, 2.1.8A published")
        << "2.1.74" << QByteArray(R"({"latest":"3.0.05","lines":{"2":{"version":"2.1.8A"}}})") << "2.1.80" << QString()
        << "2.1.8A newest=3.0.05 desc=- notes=-" << "3.0.05 newest=- desc=- notes=-";
    QTest::newRow("upgrade dismissed") << "2.1.74" << both << QString() << "3.0.05"
                                       << "2.1.80 newest=3.0.05 desc=- " + notes << "-";
    QTest::newRow("upgrade dismissed, 3.0.06 published")
        << "2.1.74" << QByteArray(R"({"latest":"3.0.06","lines":{"3":{"Description":"Big."}}})") << QString()
        << "3.0.05" << "-" << "3.0.06 newest=- desc=Big. notes=-";
    // 1.0.00 is below the offered 2.1.80 and hides nothing, and a stored upgrade dismissal that is
    // no version doesn't stop the check.
    QTest::newRow("older dismissal changes nothing")
        << "2.1.74" << QByteArray(R"({"latest":"2.1.80"})") << "1.0.00" << "junk" << "2.1.80 newest=- desc=- notes=-"
        << "-";
    QTest::newRow("running the newest") << "3.0.05" << QByteArray(R"({"latest":"3.0.05"})") << QString() << QString()
                                        << "-" << "-";
    QTest::newRow("line key written differently")
        << "2.1.74" << QByteArray(R"({"lines":{"02":"2.1.80"}})") << QString() << QString() << "-" << "-";
    // A version that parseVersion would reject gives no offer here instead of an exception.
    QTest::newRow("one-character third part") << "2.1.74" << QByteArray(R"({"latest":"2.1.8"})") << QString()
                                              << QString() << "-" << "-";
    // A latest that holds only spaces falls back to the version key, and a blank notes address
    // counts as unset.
    QTest::newRow("version when latest is blank, blank notes")
        << "2.1.74" << QByteArray(R"({"latest":" ","version":"2.1.75","release_notes_url":"  "})") << QString()
        << QString() << "2.1.75 newest=- desc=- notes=-" << "-";
    QTest::newRow("not an object") << "2.1.74" << QByteArray(R"(["2.1.80"])") << QString() << QString() << "-" << "-";
}

void TestVersionCheck::offers() {
    QFETCH(QString, current);
    QFETCH(QByteArray, manifest);
    QFETCH(QString, dismissedLine);
    QFETCH(QString, dismissedUpgrade);
    QFETCH(QString, line);
    QFETCH(QString, upgrade);
    // An empty column stands for no stored dismissal, which the service takes as nullopt.
    auto orNone = [](const QString &s) { return s.isEmpty() ? std::nullopt : std::optional<QString>(s); };
    const UpdateCheck check = VersionCheckService::checkForUpdates(
        current, orNone(dismissedLine), orNone(dismissedUpgrade), QString(), 5.0,
        [&] { return std::optional<OrderedJson>(OrderedJson::parse(manifest.toStdString())); });
    QCOMPARE(describe(check.lineUpdate), line);
    QCOMPARE(describe(check.upgrade), upgrade);
    // The result converts to true when at least one of the two offers is present.
    QCOMPARE(bool(check), line != QLatin1String("-") || upgrade != QLatin1String("-"));
}

void TestVersionCheck::noticeOverALoopbackManifest_data() {
    QTest::addColumn<QByteArray>("manifest");
    QTest::addColumn<QString>("legacy"); // dismissed_update_version left by an earlier release
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("stored");
    // Both offers would be possible here, and the notice shows the line update first. Each kind of
    // offer has its own settings key, so dismissing one leaves the other alone.
    QTest::newRow("line update") << QByteArray(R"({"latest":"3.0.05","lines":{"2":"2.1.80"}})") << QString()
                                 << "Update available" << "dismissed_line_version" << "2.1.80";
    QTest::newRow("upgrade once the line update was dismissed")
        << QByteArray(R"({"latest":"3.0.05","lines":{"2":"2.1.80","3":{"version":"3.0.05"}}})") << "2.1.80"
        << "Upgrade available" << "dismissed_upgrade_version" << "3.0.05";
}

void TestVersionCheck::noticeOverALoopbackManifest() {
    QFETCH(QByteArray, manifest);
    QFETCH(QString, legacy);
    QFETCH(QString, title);
    QFETCH(QString, key);
    QFETCH(QString, stored);
    test::FakeHttpServer server;
    server.setReply({200, manifest});
    QVERIFY(showWindow());
    SettingsService &settings = *m_window->services().settings;
    // With 2.1.80 dismissed under the older key, the line update drops out and the upgrade is
    // shown. The stored 2.9.99 is below 3.0.05 and so doesn't hide it.
    if (!legacy.isEmpty()) {
        settings.setGlobal(QStringLiteral("dismissed_update_version"), legacy.toStdString());
        // The older key counts for the line only while the newer one is unset.
        settings.setGlobal(QStringLiteral("dismissed_upgrade_version"), "2.9.99");
    }
    VersionUpdateDialog *notice = runCheck(server);
    QVERIFY(notice);
    QCOMPARE(server.requests().size(), 1);
    QCOMPARE(server.requests().first().path, QByteArray("/latest-version.json"));
    QCOMPARE(server.requests().first().headers.value("user-agent"),
             QByteArray("Larkspan/") + VERSION + " (version-check)");
    QCOMPARE(notice->windowTitle(), title);
    QVERIFY(notice->isVisible());
    QCOMPARE(notice->windowModality(), Qt::NonModal);
    // The manifest gives no release_notes_url, so there is nothing for this button to open.
    QVERIFY(!button(*notice, QStringLiteral("View release notes")));
    // The window stays usable while the notice is up.
    QVERIFY(m_window->menuBar()->isEnabled());
    auto *box = notice->findChild<QCheckBox *>(QStringLiteral("updateDismissBox"));
    QCOMPARE(box->text(), QStringLiteral("Don't remind me about v") + stored);
    // Ticking the box and then putting the notice off must leave the offered version under the key
    // for its kind, without opening a page.
    box->click();
    button(*notice, QStringLiteral("Remind me later"))->click();
    QVERIFY(!notice->isVisible());
    QCOMPARE(QString::fromStdString(settings.get(key).get<std::string>()), stored);
    QVERIFY(m_prompts.openedUrls().isEmpty());
}

void TestVersionCheck::serverTextStaysText_data() {
    QTest::addColumn<QString>("notes");
    QTest::addColumn<bool>("offered");
    QTest::newRow("https notes") << QStringLiteral("https://example.test/notes") << true;
    QTest::newRow("file notes") << QStringLiteral("file:///etc/passwd") << false;
    QTest::newRow("program link") << QStringLiteral("javascript:alert(1)") << false;
}

// The description comes from the manifest, so its tags must appear as typed and not be rendered.
// The notes button exists only for the https address; the file and javascript addresses get none.
// Opened addresses are recorded by m_prompts, so the test can read them back.
void TestVersionCheck::serverTextStaysText() {
    QFETCH(QString, notes);
    QFETCH(bool, offered);
    UpdateAvailable update;
    update.latestVersion = QStringLiteral("2.1.80");
    update.description = QStringLiteral("<b>bold</b> <img src=\"file:///etc/hosts\"> <a href=\"file:///\">x</a>");
    update.releaseNotesUrl = notes;
    VersionUpdateDialog notice(update, m_prompts);
    notice.show();
    auto *description = notice.findChild<QLabel *>(QStringLiteral("updateDescription"));
    QCOMPARE(description->textFormat(), Qt::PlainText);
    QCOMPARE(description->text(), *update.description);
    QPushButton *view = button(notice, QStringLiteral("View release notes"));
    QCOMPARE(view != nullptr, offered);
    if (view) {
        view->click();
        QCOMPARE(m_prompts.openedUrls().size(), 1);
        QCOMPARE(m_prompts.openedUrls().first().toString(), notes);
        // Reading the notes is not an answer to the offer, so the notice stays open, unlike after
        // Download update.
        QVERIFY(notice.isVisible());
    }
}

// Needs LARKSPAN_SITE_URL to be unset. The signal count is read straight after the call, without
// waiting, so the check must report its end before runVersionCheck returns.
void TestVersionCheck::withoutASiteNothingIsAsked() {
    QVERIFY(showWindow());
    auto *commands = m_window->findChild<ApplicationCommands *>();
    QSignalSpy finished(commands, &ApplicationCommands::versionCheckFinished);
    commands->runVersionCheck();
    QCOMPARE(finished.size(), 1);
    QVERIFY(!commands->versionUpdateDialog());
}

// The page depends on whether a newer version than the offered one is known: without one it is the
// plain download page, with 3.0.05 above 2.1.80 it is the page of older versions.
void TestVersionCheck::actingOnAnOfferOpensItsPageAndDismissesIt_data() {
    QTest::addColumn<QString>("newest");
    QTest::addColumn<QString>("page");
    QTest::newRow("the newest build") << QString() << QStringLiteral("http://127.0.0.1:9/download");
    QTest::newRow("an older build than the newest")
        << QStringLiteral("3.0.05") << QStringLiteral("http://127.0.0.1:9/download/older-versions");
}

void TestVersionCheck::actingOnAnOfferOpensItsPageAndDismissesIt() {
    QFETCH(QString, newest);
    QFETCH(QString, page);
    // Both expected pages start with this address, so it is set before the notice is built.
    qputenv("LARKSPAN_SITE_URL", "http://127.0.0.1:9/");
    UpdateAvailable update;
    update.latestVersion = QStringLiteral("2.1.80");
    if (!newest.isEmpty())
        update.newestVersion = newest;
    // Declared before the notice, because the callback holds a reference to it.
    QStringList dismissed;
    VersionUpdateDialog notice(update, m_prompts, nullptr, [&](const QString &v) { dismissed << v; });
    notice.show();
    button(notice, QStringLiteral("Download update"))->click();
    QCOMPARE(m_prompts.openedUrls().size(), 1);
    QCOMPARE(m_prompts.openedUrls().first().toString(), page);
    // The callback gets the offered version once, not the newest one, although the dismiss box was
    // never ticked.
    QCOMPARE(dismissed, QStringList{QStringLiteral("2.1.80")});
    QCOMPARE(notice.result(), int(QDialog::Accepted));
}

LARKSPAN_TEST_MAIN(TestVersionCheck)
#include "tst_versioncheck.moc"
