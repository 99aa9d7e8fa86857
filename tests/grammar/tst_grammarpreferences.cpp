/*
 * Drives the grammar server part of the preferences without a person at the screen: prompts are
 * answered from a queue and recorded, and fake servers on this computer play both the grammar
 * server and the download site. Most tests work on a GrammarServerSetup joined to two bare line
 * edits; those that need the real buttons or Save open a PreferencesDialog. An answer has to be
 * queued before the action that asks for it, and the recorded prompts are read afterwards. Several
 * tests run a timer beside a long action, since its ticks show that the event loop still turns.
 */
#include "database/dbhandler.h"
#include "gui/common/scripteduserprompts.h"
#include "gui/settings/grammarserversetup.h"
#include "gui/settings/preferencesdialog.h"
#include "integrations/grammar/languagetoolservermanager.h"
#include "integrations/grammar/languagetoolhttpclient.h"
#include "integrations/grammar/setuphelper.h"
#include "services/images/imageservice.h"
#include "services/store/settingsservice.h"
#include "support/fakelanguagetool.h"
#include "support/stublanguagetool.h"
#include "support/testhome.h"
#include "utils/zipwriter.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

using namespace larkspan;
using test::FakeLanguageTool;

// The preferences' grammar server buttons and the clear-text warning on Save.
class TestGrammarPreferences : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void checkSetupReportsTheFieldsAsTyped();
    void aServerAnsweringAnythingButACheckIsNoServer();
    void checkSetupReportsTypedFieldsAndTheLifecycleNote();
    void checkSetupKeepsTheWindowTurningWhileTheServerStalls();
    void browseWarnsAboutAFolderWithoutTheJar();
    void setUpInstallsStoresThePathAndReports();
    void setUpStartsTheServerWhileTheWindowTurns();
    void cancelDuringTheDownloadStoresNothing();
    void aStalledDownloadKeepsTheWindowTurningAndCancels();
    void answeringNoChangesNothing();
    void progressTexts();
    void aRemoteHttpServerNeedsTheAuthorsConsent_data();
    void aRemoteHttpServerNeedsTheAuthorsConsent();

private:
    // The order of creation matters: the settings refer to the database, the images to both, and
    // the set-up to the settings, the prompts and the widgets. cleanup() therefore takes them down
    // by hand.
    std::unique_ptr<test::TestHome> m_home;
    std::unique_ptr<DBHandler> m_db;
    std::unique_ptr<SettingsService> m_settings;
    std::unique_ptr<ImageService> m_images;
    // Plays the grammar server whose address is typed into the URL field; its mode decides how it
    // answers.
    std::unique_ptr<FakeLanguageTool> m_host;
    // Set-up downloads over HTTPS only: a host of their own.
    std::unique_ptr<FakeLanguageTool> m_downloads;
    // Lives as long as the test object, so its records would carry over from one test to the next
    // if init() did not clear them.
    ScriptedUserPrompts m_prompts;
    std::unique_ptr<QWidget> m_window;
    // Both line edits are children of m_window, which deletes them; the pointers are valid only
    // from init() until cleanup() resets the window.
    QLineEdit *m_url = nullptr;
    QLineEdit *m_path = nullptr;
    std::unique_ptr<GrammarServerSetup> m_setup;
};

void TestGrammarPreferences::init() {
    m_home = std::make_unique<test::TestHome>();
    m_db = std::make_unique<DBHandler>();
    m_settings = std::make_unique<SettingsService>(*m_db);
    m_images = std::make_unique<ImageService>(*m_db, m_settings.get());
    m_host = std::make_unique<FakeLanguageTool>();
    // Starts without an install, since several tests depend on isInstalled() being false or on the
    // first-time question being asked.
    QDir(setup_helper::defaultInstallRoot()).removeRecursively();
    // The download host has a certificate of its own making, so the same certificate is handed
    // over below as the CA bundle; without it the HTTPS downloads would fail. Both are new for
    // each test, and so the sources are set each time.
    const FakeLanguageTool::Tls tls = FakeLanguageTool::makeSelfSignedTls(m_home->path());
    QVERIFY(tls.isValid());
    m_downloads = std::make_unique<FakeLanguageTool>(tls);
    setup_helper::DownloadSources sources;
    sources.languageToolSite = m_downloads->url();
    sources.adoptiumApi = m_downloads->url();
    sources.caBundlePath = tls.certificatePath;
    setup_helper::setDownloadSources(sources);
    m_prompts.clear();
    m_window = std::make_unique<QWidget>();
    m_url = new QLineEdit(m_window.get());
    m_path = new QLineEdit(m_window.get());
    m_setup = std::make_unique<GrammarServerSetup>(*m_url, *m_path, *m_settings, m_prompts, *m_window);
}

// The set-up goes first because it refers to the line edits, and the window that owns them
// follows. The services go before the database they were built on, and the home folder last.
void TestGrammarPreferences::cleanup() {
    m_setup.reset();
    m_window.reset();
    m_host.reset();
    m_downloads.reset();
    // Each test's HOME goes with it, before the next one's is made.
    m_images.reset();
    m_settings.reset();
    m_db.reset();
    m_home.reset();
}

void TestGrammarPreferences::checkSetupReportsTheFieldsAsTyped() {
    m_setup->onGrammarTestConnection();
    QCOMPARE(m_prompts.asked().size(), 1);
    // The report puts a blank line between its paragraphs, so splitting there gives one entry per
    // finding: the verdict, the server address, the install path and Java.
    QStringList lines = m_prompts.asked()[0].text.split("\n\n");
    // Neither a server nor an install: not set up, whatever Java there is,
    // and the two ways to set it up.
    QCOMPARE(lines.value(0), QStringLiteral("\u2717 Grammar checking is not set up. Either enter the address of a "
                                            "running LanguageTool server under \"Server URL\", or click 'Set up "
                                            "LanguageTool\u2026' to download LanguageTool and run it on this computer."));
    QCOMPARE(lines.value(1), QStringLiteral("\u2022 No external server URL set."));
    QCOMPARE(lines.value(2), QStringLiteral("\u2022 No local install path set."));
    // Java may or may not be on the machine running the test, so the expected start of this
    // paragraph follows what findJava() reports.
    const bool java = !setup_helper::findJava().isEmpty();
    QVERIFY(lines.value(3).startsWith(java ? "\u2713 Java runtime (" : "\u2717 No Java runtime found."));
    QCOMPARE(m_prompts.asked()[0].kind, QStringLiteral("warning"));
    QCOMPARE(m_prompts.asked()[0].title, QStringLiteral("LanguageTool setup issues"));
}

// A server that answers, but not as a grammar checker, is no server.
void TestGrammarPreferences::aServerAnsweringAnythingButACheckIsNoServer() {
    m_prompts.clear();
    m_host->setMode(FakeLanguageTool::Mode::Scripted);
    // Valid JSON over a working connection, yet without anything a grammar check returns; it must
    // be reported just like a server that cannot be reached.
    m_host->setScriptedAnswer("{}");
    m_url->setText(m_host->url());
    m_setup->onGrammarTestConnection();
    QCOMPARE(m_prompts.asked()[0].text.split("\n\n").value(0),
             "\u2717 Server URL not reachable: " + m_host->url() + "\n    (URL wrong, server not running, or firewalled.)");
    QCOMPARE(m_prompts.asked()[0].title, QStringLiteral("LanguageTool setup issues"));
    QVERIFY(!LanguageToolHttpClient::probeServer(m_host->url()));
    // Closer to a real answer: the software is named, but "matches" is an object and not a list,
    // so the probe still says no.
    m_host->setScriptedAnswer(R"({"software": {"name": "LanguageTool"}, "matches": {}})");
    QVERIFY(!LanguageToolHttpClient::probeServer(m_host->url()));
    // The same address passes once the answers are proper, which shows that their content was the
    // reason for the refusals.
    m_host->setMode(FakeLanguageTool::Mode::Normal);
    QVERIFY(LanguageToolHttpClient::probeServer(m_host->url()));
}

void TestGrammarPreferences::checkSetupReportsTypedFieldsAndTheLifecycleNote() {
    // Typed, not saved: an answering address and a folder without the jar.
    m_prompts.clear();
    // The spaces around the address must not reach the report, which is compared with the bare
    // address below.
    m_url->setText(" " + m_host->url() + " ");
    m_path->setText(m_home->path());
    LanguageToolServerManager manager(m_settings.get());
    // Run before the check so that the manager has a last error to tell; the lifecycle note
    // repeats that text.
    manager.ensureRunning();
    m_setup->setServerManager(&manager, {});
    m_setup->onGrammarTestConnection();
    const QStringList lines = m_prompts.asked()[0].text.split("\n\n");
    // With something typed in, the verdict paragraph is absent and the server line comes first.
    QCOMPARE(lines.value(0), "\u2713 Server URL reachable: " + m_host->url());
    QCOMPARE(lines.value(1), "\u2717 Folder exists but languagetool-server.jar is missing in: " + m_home->path());
    QCOMPARE(lines.value(3), "  Lifecycle note: " + manager.lastError());
    QCOMPARE(m_prompts.asked()[0].kind, QStringLiteral("warning"));
    QCOMPARE(m_prompts.asked()[0].title, QStringLiteral("LanguageTool setup issues"));
    QVERIFY(m_settings->get("grammar_languagetool_server_url").get<std::string>().empty()); // nothing stored
}

void TestGrammarPreferences::checkSetupKeepsTheWindowTurningWhileTheServerStalls() {
    m_host->setMode(FakeLanguageTool::Mode::Stall);
    // The server holds its answer for 20 seconds, so the check is still waiting when the timer
    // reaches its third tick, about 30 ms in.
    m_host->setStallMs(20000);
    PreferencesDialog dialog(*m_settings, *m_images, m_prompts);
    dialog.findChild<QLineEdit *>("grammar_languagetool_server_url")->setText(m_host->url());
    auto *button = dialog.findChild<QPushButton *>("grammarCheckSetupButton");
    QVERIFY(button);
    // Ticks while the probe waits on the server; a second check asked for meanwhile.
    int ticks = 0;
    bool enabledMeanwhile = true;
    QTimer beat;
    beat.setInterval(10);
    connect(&beat, &QTimer::timeout, this, [&] {
        // Acts on the third tick alone: earlier and later ones are just counted.
        if (++ticks != 3)
            return;
        enabledMeanwhile = button->isEnabled() || dialog.findChild<QPushButton *>("grammarSetupButton")->isEnabled();
        // Asks for a second check while the first is still waiting. It must be dropped, which the
        // single prompt and the single request counted at the end confirm.
        dialog.grammarSetup().onGrammarTestConnection();
    });
    beat.start();
    // click() returns only when the check has ended, so all the ticks counted here fell within it.
    // That works because the check lets the event loop run while it waits.
    button->click();
    beat.stop();
    QVERIFY2(ticks >= 3, qPrintable(QString::number(ticks)));
    QVERIFY(!enabledMeanwhile);
    // Both buttons were off during the check and have to come back afterwards, even though it
    // ended in a failure.
    QVERIFY(button->isEnabled());
    QVERIFY(dialog.findChild<QPushButton *>("grammarSetupButton")->isEnabled());
    QCOMPARE(m_prompts.asked().size(), 1);
    QCOMPARE(m_prompts.asked()[0].text.split("\n\n").value(0),
             "\u2717 Server URL not reachable: " + m_host->url() + "\n    (URL wrong, server not running, or firewalled.)");
    QCOMPARE(m_host->checks().size(), 1);
    m_host->setMode(FakeLanguageTool::Mode::Normal);
}

void TestGrammarPreferences::browseWarnsAboutAFolderWithoutTheJar() {
    // This answer is a folder and not a button: it stands for what the author picks in the folder
    // prompt.
    m_prompts.queueAnswer(m_home->path());
    m_setup->onGrammarBrowsePath();
    // The picked folder stays in the field although the jar is missing; the prompt warns and does
    // not undo the choice.
    QCOMPARE(m_path->text(), m_home->path());
    QCOMPARE(m_prompts.asked().last().kind, QStringLiteral("warning"));
    QCOMPARE(m_prompts.asked().last().text,
             "languagetool-server.jar was not found in:\n" + m_home->path() +
                 "\n\nPick the folder produced by extracting the LanguageTool ZIP (it contains languagetool-server.jar "
                 "at the top level).");
}

void TestGrammarPreferences::setUpInstallsStoresThePathAndReports() {
    if (setup_helper::findJava().isEmpty())
        QSKIP("the Java step would run; this machine has Java on the search path for the JDK tests");
    ZipWriter zip;
    // The jar sits in a folder named after the release, as in the archive being imitated. Its
    // content is three letters, which is enough here because no server manager is set and nothing
    // starts it.
    zip.add("LanguageTool-6.4/languagetool-server.jar", "jar");
    FakeLanguageTool::Reply reply;
    reply.body = zip.toBytes();
    m_downloads->serve("/download/LanguageTool-6.4.zip", reply);
    // The field first points somewhere else, so the comparison below proves that the set-up
    // replaces it with the install root.
    m_path->setText(m_home->filePath("elsewhere"));
    m_prompts.queueAnswer(int(QMessageBox::Yes));
    m_setup->onGrammarSetup();
    QCOMPARE(m_prompts.asked()[0].text, QStringLiteral("Download LanguageTool 6.4 (about 250 MB) into ~/.Larkspan/languagetool?"));
    QCOMPARE(m_path->text(), setup_helper::defaultInstallRoot());
    // The path is stored by the set-up itself, with no Save needed.
    QCOMPARE(QString::fromStdString(m_settings->get("grammar_languagetool_path").get<std::string>()),
             setup_helper::defaultInstallRoot());
    QCOMPARE(m_prompts.asked().last().kind, QStringLiteral("information"));
    QCOMPARE(m_prompts.asked().last().text,
             "LanguageTool 6.4 installed into " + setup_helper::defaultInstallRoot() +
                 ".\n\nClose and reopen Larkspan to start the local LanguageTool server automatically.");
    // Installed now, Java present: the reinstall question.
    m_prompts.clear();
    // The second run finds the install made by the first and so asks about reinstalling; No ends
    // it there.
    m_prompts.queueAnswer(int(QMessageBox::No));
    m_setup->onGrammarSetup();
    QCOMPARE(m_prompts.asked()[0].text, QStringLiteral("LanguageTool and a Java runtime are already installed.\n\n"
                                                       "Reinstall LanguageTool from scratch?  (~250 MB download)"));
}

void TestGrammarPreferences::setUpStartsTheServerWhileTheWindowTurns() {
    if (setup_helper::findJava().isEmpty())
        QSKIP("the Java step would run; this machine has Java on the search path for the JDK tests");
    QTemporaryDir jars;
    QString error;
    // Builds a jar that can really be started. Where it cannot be compiled the test is skipped
    // with the reason, not failed.
    const QString stub = test::StubLanguageTool::build(jars.path(), test::StubLanguageTool::Variant::SlowStart, &error);
    if (stub.isEmpty())
        QSKIP(qPrintable("the stand-in server could not be compiled: " + error));
    QFile jar(stub + "/languagetool-server.jar");
    QVERIFY(jar.open(QIODevice::ReadOnly));
    ZipWriter zip;
    zip.add("LanguageTool-6.4/languagetool-server.jar", jar.readAll());
    FakeLanguageTool::Reply reply;
    reply.body = zip.toBytes();
    m_downloads->serve("/download/LanguageTool-6.4.zip", reply);
    LanguageToolServerManager manager(m_settings.get());
    // With a manager set, the set-up goes on to start the server after installing; without one it
    // ends by asking for a restart, as in the test before.
    m_setup->setServerManager(&manager, {});
    // The stand-in listens only after two seconds: the window turns meanwhile.
    bool busy = false;
    int ticksWhileBusy = 0;
    // The signal follows the set-up from start to end, so ticks are counted only while it is at
    // work and the flag must be false again afterwards.
    connect(m_setup.get(), &GrammarServerSetup::busyChanged, this, [&busy](bool now) { busy = now; });
    QTimer beat;
    beat.setInterval(10);
    connect(&beat, &QTimer::timeout, this, [&] {
        if (busy)
            ++ticksWhileBusy;
    });
    beat.start();
    m_prompts.queueAnswer(int(QMessageBox::Yes));
    m_setup->onGrammarSetup();
    beat.stop();
    // Read before the shutdown and checked after it: a failing QVERIFY leaves the function at
    // once, and the server process would be left running.
    const bool started = manager.started();
    manager.shutdownIfStarted();
    QVERIFY(started);
    QVERIFY2(ticksWhileBusy > 0, "the window stood still while the server started");
    QVERIFY(!busy);
    QVERIFY(m_prompts.asked().last().text.endsWith(
        QStringLiteral("LanguageTool is now running \u2014 grammar checking is enabled.")));
}

void TestGrammarPreferences::cancelDuringTheDownloadStoresNothing() {
    if (setup_helper::findJava().isEmpty())
        QSKIP("needs Java on the search path");
    FakeLanguageTool::Reply reply;
    // 4 MB in pieces of 64 KB makes 64 pieces; with 30 ms for each, the download takes about 1.9
    // seconds, and the cancel at 400 ms falls well inside it.
    reply.body = QByteArray(4 * 1024 * 1024, 'x');
    reply.chunkBytes = 64 * 1024;
    reply.chunkDelayMs = 30;
    m_downloads->serve("/download/LanguageTool-6.4.zip", reply);
    m_prompts.queueAnswer(int(QMessageBox::Yes));
    QTimer::singleShot(400, [this] {
        // Found by its object name while onGrammarSetup() is still running; if no dialog is open,
        // nothing is cancelled and the checks below fail.
        if (auto *progress = m_window->findChild<QProgressDialog *>(QStringLiteral("grammarSetupProgress")))
            progress->cancel();
    });
    m_setup->onGrammarSetup();
    QCOMPARE(m_prompts.asked().last().kind, QStringLiteral("warning"));
    QCOMPARE(m_prompts.asked().last().text, QStringLiteral("LanguageTool download cancelled."));
    // A cancelled download leaves neither a stored path nor an install behind.
    QVERIFY(m_settings->get("grammar_languagetool_path").get<std::string>().empty());
    QVERIFY(!setup_helper::isInstalled());
}

void TestGrammarPreferences::aStalledDownloadKeepsTheWindowTurningAndCancels() {
    ZipWriter zip;
    // The archive is complete and would install, so the cancel alone accounts for the empty
    // result.
    zip.add("LanguageTool-6.4/languagetool-server.jar", "jar");
    FakeLanguageTool::Reply reply;
    reply.body = zip.toBytes();
    reply.delayMs = 2000; // not a byte for two seconds
    m_downloads->serve("/download/LanguageTool-6.4.zip", reply);
    // A GUI thread held by the download could not tick before its first byte.
    int ticksBeforeAByte = 0;
    QTimer beat;
    beat.setInterval(10);
    connect(&beat, &QTimer::timeout, this, [&] {
        auto *progress = m_window->findChild<QProgressDialog *>(QStringLiteral("grammarSetupProgress"));
        // Counts only while the dialog still shows its first label, meaning that no progress has
        // been reported yet. Five such ticks take about 50 ms, far less than the two seconds of
        // silence.
        if (!progress || progress->labelText() != QStringLiteral("Preparing\u2026"))
            return;
        // Compared with == so that the cancel is sent once, even if further ticks arrive before
        // the dialog closes.
        if (++ticksBeforeAByte == 5)
            progress->cancel();
    });
    beat.start();
    m_prompts.queueAnswer(int(QMessageBox::Yes));
    m_setup->onGrammarSetup();
    beat.stop();
    QVERIFY2(ticksBeforeAByte >= 5, qPrintable(QString::number(ticksBeforeAByte)));
    QCOMPARE(m_prompts.asked().last().kind, QStringLiteral("warning"));
    QCOMPARE(m_prompts.asked().last().text, QStringLiteral("LanguageTool download cancelled."));
    QVERIFY(m_settings->get("grammar_languagetool_path").get<std::string>().empty());
    QVERIFY(!setup_helper::isInstalled());
}

void TestGrammarPreferences::answeringNoChangesNothing() {
    m_prompts.queueAnswer(int(QMessageBox::No));
    m_setup->onGrammarSetup();
    // No has to stop everything before it begins: one question, no request to the download host
    // and no progress dialog.
    QCOMPARE(m_prompts.asked().size(), 1);
    QVERIFY(m_downloads->requests().isEmpty());
    QVERIFY(!m_window->findChild<QProgressDialog *>());
}

void TestGrammarPreferences::progressTexts() {
    // Sizes are cut to whole megabytes, so the 3 extra bytes vanish here, and 1048575 bytes, one
    // short of a megabyte, show as 0 MB in the next case. A total of 0 drops the "/ total" part.
    QCOMPARE(GrammarServerSetup::progressText(5 * 1048576 + 3, 250 * 1048576, "lt-download"),
             QStringLiteral("Downloading LanguageTool\u2026 5 MB / 250 MB"));
    QCOMPARE(GrammarServerSetup::progressText(1048575, 0, "jre-download"), QStringLiteral("Downloading Java runtime\u2026 0 MB"));
    // Extracting shows no sizes, whatever numbers are passed; a stage without a text of its own
    // appears under its raw name.
    QCOMPARE(GrammarServerSetup::progressText(1, 2, "lt-extract"), QStringLiteral("Extracting LanguageTool\u2026"));
    QCOMPARE(GrammarServerSetup::progressText(1, 2, "other"), QStringLiteral("other\u2026"));
}

// Scheme and host decide together: plain HTTP is accepted without a question on this computer
// alone, and HTTPS also elsewhere. An address in the local network counts as remote.
void TestGrammarPreferences::aRemoteHttpServerNeedsTheAuthorsConsent_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("warned");
    QTest::newRow("loopback address") << "http://127.0.0.1:8081" << false;
    QTest::newRow("localhost") << "http://localhost:8081/" << false;
    QTest::newRow("remote https") << "https://grammar.example.org" << false;
    QTest::newRow("remote http") << "http://grammar.example.org:8081" << true;
    QTest::newRow("LAN address") << "http://192.168.1.20:8081" << true;
}

void TestGrammarPreferences::aRemoteHttpServerNeedsTheAuthorsConsent() {
    QFETCH(QString, url);
    QFETCH(bool, warned);
    QCOMPARE(GrammarServerSetup::needsCleartextWarning(url), warned);
    // Runs each address with both answers. Rows without a warning get no answer queued, so their
    // two passes must end alike.
    for (const bool agree : {false, true}) {
        m_prompts.clear();
        // Emptied for each pass, or the address saved in one could pass for the result of the
        // next.
        m_settings->setGlobal("grammar_languagetool_server_url", "");
        PreferencesDialog dialog(*m_settings, *m_images, m_prompts);
        dialog.findChild<QLineEdit *>("grammar_languagetool_server_url")->setText(url);
        if (warned)
            m_prompts.queueAnswer(int(agree ? QMessageBox::Yes : QMessageBox::No));
        dialog.saveButton()->click();
        const QString stored = QString::fromStdString(m_settings->get("grammar_languagetool_server_url").get<std::string>());
        bool asked = false;
        // Looks for this one question among all recorded prompts, so any other prompt during the
        // save does not count.
        for (const ScriptedUserPrompts::Record &record : m_prompts.asked())
            asked = asked || (record.kind == "question" && record.text.contains("in clear"));
        QCOMPARE(asked, warned);
        // Reads as (!warned || agree) ? url : empty. "remote http" answered with No therefore
        // stores nothing, while "localhost" is stored as typed, with its closing slash.
        QCOMPARE(stored, !warned || agree ? url : QString());
    }
}

LARKSPAN_TEST_MAIN(TestGrammarPreferences)
#include "tst_grammarpreferences.moc"
