/*
 * Tests the decisions made at program start: command line, stored preference, icon, version line,
 * consent, and what a second launch does while another instance holds the profile. Scripted
 * prompts take the place of a user, so dialogs are answered in code and counted. The instance
 * tests use two services on one temporary profile. Where the second has to wait for an answer it
 * runs on its own thread, while the test thread keeps its event loop turning for the first.
 */
#include "database/dbhandler.h"
#include "gui/common/scripteduserprompts.h"
#include "gui/startup/instancedialogs.h"
#include "gui/startup/launcher.h"
#include "gui/startup/telemetryconsentdialog.h"
#include "services/store/settingsservice.h"
#include "support/testhome.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <atomic>

using namespace larkspan;

class TestLauncher : public QObject {
    Q_OBJECT
private slots:
    void autoTakeOverIsRemovedEveryTime();
    void forceQuitPreference_data();
    void forceQuitPreference();
    void missingIconsGiveOneWarning();
    void splashVersionLine();
    void majorVersions_data();
    void majorVersions();
    void consentIsAskedOncePerMajorAndStored_data();
    void consentIsAskedOncePerMajorAndStored();
    void secondLaunchFocusSendsRaise();
    void secondLaunchCancelSendsNothing();
    void takeOverWaitsForAnOwnerStillStarting();
    void takeOverWithoutOwnerPidEndsLaunch();
    void secondInstanceDetailsLeaveOutUnknowns();
};

void TestLauncher::autoTakeOverIsRemovedEveryTime() {
    bool found = false;
    const QStringList kept = Launcher::stripAutoTakeOver({"larkspan", "--auto-take-over", "-x", "--auto-take-over"}, &found);
    QVERIFY(found);
    QCOMPARE(kept, QStringList({"larkspan", "-x"}));
    // The flag is still true from the call above, so this also checks that it is set to false
    // rather than left alone.
    Launcher::stripAutoTakeOver({"larkspan"}, &found);
    QVERIFY(!found);
}

void TestLauncher::forceQuitPreference_data() {
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<bool>("expected");
    QTest::newRow("set") << QByteArray(R"({"defaults": {"single_instance_force_quit_on_launch": true}})") << true;
    QTest::newRow("false") << QByteArray(R"({"defaults": {"single_instance_force_quit_on_launch": false}})") << false;
    QTest::newRow("missing key") << QByteArray(R"({"defaults": {}})") << false;
    // The key counts only inside "defaults"; at the top level it is ignored.
    QTest::newRow("not at top level") << QByteArray(R"({"single_instance_force_quit_on_launch": true})") << false;
    QTest::newRow("invalid json") << QByteArray("{nope") << false;
    // An empty config writes no file at all, so the profile folder stays empty.
    QTest::newRow("no file") << QByteArray() << false;
}

void TestLauncher::forceQuitPreference() {
    QFETCH(QByteArray, config);
    QFETCH(bool, expected);
    QTemporaryDir profile;
    if (!config.isEmpty()) {
        QFile file(profile.filePath("config.json"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The file closes at the end of this block, which puts the bytes on disk before the
        // preference is read.
        file.write(config);
    }
    QCOMPARE(Launcher::readForceQuitPreference(profile.path()), expected);
}

void TestLauncher::missingIconsGiveOneWarning() {
    QTemporaryDir empty;
    QString warning;
    QVERIFY(Launcher::buildAppIcon(empty.path(), &warning).isNull());
    QCOMPARE(warning, "WARNING: Larkspan app icon assets missing from " + empty.path() + " — running with default Qt icon.");
    const QIcon shipped = Launcher::buildAppIcon(QStringLiteral(LARKSPAN_SOURCE_RESOURCES_DIR) + "/icons", &warning);
    QVERIFY(!shipped.isNull());
    // One for each size from 16 to 512 that the folder ships.
    QCOMPARE(shipped.availableSizes().size(), 7);
}

void TestLauncher::splashVersionLine() {
    QCOMPARE(Launcher::splashVersionLine("2.1.74", {}), QString("v2.1.74"));
    // The build part, with its two spaces on either side of the dot, appears only when there is a
    // build text.
    QCOMPARE(Launcher::splashVersionLine("2.1.74", "abc1234"), QString("v2.1.74  \u00B7  build abc1234"));
}

void TestLauncher::majorVersions_data() {
    QTest::addColumn<QString>("version");
    QTest::addColumn<int>("major");
    QTest::newRow("suffix") << "1.0.0Q" << 1;
    QTest::newRow("plain") << "2.0.0" << 2;
    QTest::newRow("empty") << "" << 0;
    QTest::newRow("garbage") << "garbage" << 0;
    // The leading digits count up to the first other character, so "12abc.3" gives 12. They have
    // to start the text: " 3.1" in the next row gives 0.
    QTest::newRow("digits then letters") << "12abc.3" << 12;
    QTest::newRow("leading blank") << " 3.1" << 0;
    QTest::newRow("zero major") << "0.16.5A" << 0;
}

void TestLauncher::majorVersions() {
    QFETCH(QString, version);
    QFETCH(int, major);
    QCOMPARE(parseMajorVersion(version), major);
    // With 0 stored, any major above 0 asks. Major 0 never does, so "0.16.5A" and unreadable
    // versions start without the dialog.
    QCOMPARE(shouldShowConsent(version, 0), major > 0);
    // A major that is already stored isn't asked about again.
    QVERIFY(!shouldShowConsent(version, major));
}

void TestLauncher::consentIsAskedOncePerMajorAndStored_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("telemetryBox");
    QTest::addColumn<bool>("profilingBox");
    QTest::addColumn<bool>("telemetry");
    QTest::addColumn<bool>("profiling");
    // The two box columns are what the user ticks, the last two what must be stored. Declining or
    // pressing Escape stores false for both, even with both boxes ticked.
    QTest::newRow("enable both") << "enable" << true << true << true << true;
    QTest::newRow("enable profiling only") << "enable" << false << true << false << true;
    QTest::newRow("enable none") << "enable" << false << false << false << false;
    QTest::newRow("decline") << "decline" << true << true << false << false;
    QTest::newRow("escape") << "escape" << true << true << false << false;
}

void TestLauncher::consentIsAskedOncePerMajorAndStored() {
    QFETCH(QString, button);
    QFETCH(bool, telemetryBox);
    QFETCH(bool, profilingBox);
    QFETCH(bool, telemetry);
    QFETCH(bool, profiling);
    test::TestHome home;
    DBHandler db;
    SettingsService settings(db);
    ScriptedUserPrompts prompts;
    int shown = 0;
    QString title;
    // Called in place of running the dialog. It sets the boxes, shows the dialog, presses the real
    // button or key, and returns the result that this left behind.
    prompts.dialogHandler = [&](QDialog &dialog) -> int {
        ++shown;
        auto &consent = dynamic_cast<TelemetryConsentDialog &>(dialog);
        title = consent.windowTitle();
        // Set in every row, so the outcome doesn't depend on how the boxes start out.
        consent.telemetryBox()->setChecked(telemetryBox);
        consent.profilingBox()->setChecked(profilingBox);
        dialog.show();
        if (button == "enable")
            QTest::mouseClick(consent.enableButton(), Qt::LeftButton);
        else if (button == "decline")
            QTest::mouseClick(consent.declineButton(), Qt::LeftButton);
        else
            QTest::keyClick(&dialog, Qt::Key_Escape);
        return dialog.result();
    };
    Launcher::runTelemetryConsent(settings, prompts, "2.1.74");
    QCOMPARE(shown, 1);
    QCOMPARE(title, QString("Help improve Larkspan"));
    // The major is stored whatever the answer was, also after declining. That is why 2.5.0 below
    // stays silent, while 3.0.0 asks once more because 3 is above the stored 2.
    QCOMPARE(settings.get("telemetry_consent_major_version").get<int>(), 2);
    QCOMPARE(settings.get("telemetry_enabled").get<bool>(), telemetry);
    QCOMPARE(settings.get("profiling_enabled").get<bool>(), profiling);
    Launcher::runTelemetryConsent(settings, prompts, "2.5.0");
    QCOMPARE(shown, 1);
    Launcher::runTelemetryConsent(settings, prompts, "3.0.0");
    QCOMPARE(shown, 2);
}

void TestLauncher::secondLaunchFocusSendsRaise() {
    QTemporaryDir profile;
    SingleInstanceService primary(profile.path(), "2.1.74");
    QCOMPARE(primary.acquire().status, AcquireStatus::PRIMARY);
    QVERIFY(primary.startListening());
    QSignalSpy messages(&primary, &SingleInstanceService::messageReceived);

    // The secondary runs on its own thread: its send waits for the primary,
    // which answers from this thread's event loop.
    bool result = true;
    bool done = false;
    QThread *thread = QThread::create([&] {
        // Created inside the thread, because a QObject belongs to the thread that makes it and its
        // events are handled there.
        SingleInstanceService second(profile.path(), "2.1.74");
        const AcquireResult acquired = second.acquire();
        ScriptedUserPrompts prompts;
        prompts.dialogHandler = [](QDialog &dialog) {
            auto &chooser = dynamic_cast<SecondInstanceDialog &>(dialog);
            // Stands for a click on the focus button: the launcher reads the chosen action from
            // the dialog.
            chooser.selectedAction = SecondInstanceDialog::ACTION_FOCUS;
            return int(QDialog::Accepted);
        };
        result = Launcher::handleSecondaryLaunch(second, acquired, profile.path(), QIcon(), false, prompts);
        done = true;
    });
    thread->start();
    // This waits by running the event loop, which lets the primary answer. Calling thread->wait()
    // first would block that loop, and the secondary would wait in vain.
    QTRY_VERIFY_WITH_TIMEOUT(done, 8000);
    // Needed although done is set: the thread may still be leaving its function, and deleting a
    // running QThread aborts the program.
    thread->wait();
    delete thread;
    // False tells the caller to end this launch, as the running instance has been asked to come
    // forward.
    QVERIFY(!result);
    QCOMPARE(messages.count(), 1);
    QCOMPARE(messages.at(0).at(0).toString(), QString("RAISE"));
}

void TestLauncher::secondLaunchCancelSendsNothing() {
    QTemporaryDir profile;
    SingleInstanceService primary(profile.path(), "2.1.74");
    primary.acquire();
    primary.startListening();
    QSignalSpy messages(&primary, &SingleInstanceService::messageReceived);
    // Can share the thread with the primary here, since nothing is sent and so no answer is
    // awaited.
    SingleInstanceService second(profile.path(), "2.1.74");
    const AcquireResult acquired = second.acquire();
    ScriptedUserPrompts prompts; // no handler: the dialog is rejected, which counts as cancel
    QVERIFY(!Launcher::handleSecondaryLaunch(second, acquired, profile.path(), QIcon(), false, prompts));
    // Leaves the event loop 50 ms to deliver a message, so that a stray one would be counted
    // below.
    QTest::qWait(50);
    QCOMPARE(messages.count(), 0);
    // Exactly one dialog was put up, so the launch ended by the cancel and not before asking.
    QCOMPARE(prompts.asked().size(), 1);
}

void TestLauncher::takeOverWaitsForAnOwnerStillStarting() {
    // The owner has taken the lock and does not listen yet, as for a moment
    // at every start: the take-over asks it rather than ending it.
    QTemporaryDir profile;
    SingleInstanceService primary(profile.path(), "2.1.74");
    QCOMPARE(primary.acquire().status, AcquireStatus::PRIMARY);
    QObject::connect(&primary, &SingleInstanceService::messageReceived, &primary, [&primary](const QString &message) {
        if (message == SingleInstanceService::MSG_FORCE_QUIT)
            primary.release();
    }, Qt::QueuedConnection); // not inside the handler of the socket that brought it

    // Written by the second thread and polled by this one, hence atomic. It marks the moment when
    // the take-over has been chosen.
    std::atomic<bool> chosen = false;
    std::atomic<bool> done = false;
    bool result = false;
    QStringList asked;
    QThread *thread = QThread::create([&] {
        SingleInstanceService second(profile.path(), "2.1.74");
        const AcquireResult acquired = second.acquire();
        ScriptedUserPrompts prompts;
        prompts.dialogHandler = [&chosen](QDialog &dialog) {
            // Cast by pointer because a second kind of dialog may arrive here. For that one the
            // cast gives null, where a reference cast would throw.
            if (auto *chooser = dynamic_cast<SecondInstanceDialog *>(&dialog)) {
                chooser->selectedAction = SecondInstanceDialog::ACTION_FORCE_QUIT;
                chosen = true;
                return int(QDialog::Accepted);
            }
            return int(QDialog::Rejected); // the stuck-instance dialog: leave the owner alone
        };
        result = Launcher::handleSecondaryLaunch(second, acquired, profile.path(), QIcon(), false, prompts);
        // Only the titles are carried out, as the prompts object ends with the thread's function.
        // They are read after the thread has been joined.
        for (const auto &question : prompts.asked())
            asked << question.title;
        done = true;
    });
    thread->start();
    QTRY_VERIFY_WITH_TIMEOUT(chosen, 8000);
    // Listening starts only once the take-over is chosen, so the secondary has to keep trying
    // until the owner can hear it.
    QVERIFY(primary.startListening());
    QTRY_VERIFY_WITH_TIMEOUT(done, 20000);
    thread->wait();
    delete thread;
    // True means that this launch may go on as the new owner of the profile.
    QVERIFY(result);
    // One question only, the chooser. A second would be the stuck-instance dialog, which means the
    // owner had not answered in time.
    QCOMPARE(asked.size(), 1);
    // The owner gave up the lock itself, through the handler connected above, and was not ended by
    // force.
    QVERIFY(!primary.holdsLock());
}

void TestLauncher::takeOverWithoutOwnerPidEndsLaunch() {
    QTemporaryDir profile;
    SingleInstanceService second(profile.path(), "2.1.74");
    // Built by hand to stand for a lock that is held but tells neither process nor version, so no
    // primary is needed.
    AcquireResult unreadable{AcquireStatus::SECONDARY, std::nullopt, std::nullopt, QString("lock held but payload unreadable")};
    ScriptedUserPrompts prompts;
    // Auto take-over: no dialog; nobody acknowledges; no pid to kill.
    QVERIFY(!Launcher::handleSecondaryLaunch(second, unreadable, profile.path(), QIcon(), true, prompts));
    // Auto take-over must stay silent even when it fails, so neither the chooser nor the
    // stuck-instance dialog may appear.
    QVERIFY(prompts.asked().isEmpty());
}

void TestLauncher::secondInstanceDetailsLeaveOutUnknowns() {
    SecondInstanceDialog known(4242, QString("2.1.70"), "/home/a/.Larkspan");
    QCOMPARE(known.detailsLabel()->text(), QString("Process ID: 4242\nVersion: 2.1.70\nProfile: /home/a/.Larkspan"));
    SecondInstanceDialog unknown(std::nullopt, QString(), "/home/a/.Larkspan");
    // An unknown process or version drops its whole line, with no empty label left behind.
    QCOMPARE(unknown.detailsLabel()->text(), QString("Profile: /home/a/.Larkspan"));
    // Enter brings the running instance forward. In the stuck-instance dialog below the default is
    // cancel, so Enter never ends a process in either dialog.
    QVERIFY(known.focusButton()->isDefault());
    StuckInstanceDialog stuck(4242);
    QCOMPARE(stuck.killButton()->text(), QString("Force-terminate process 4242"));
    QVERIFY(stuck.cancelButton()->isDefault());
    // Cancel is set before any button is pressed, so closing the dialog without a choice counts as
    // leaving the process alone.
    QCOMPARE(stuck.selectedAction, StuckInstanceDialog::ACTION_CANCEL);
}

LARKSPAN_TEST_MAIN(TestLauncher)
#include "tst_launcher.moc"
