/*
 * Runs the program from its command line to its exit status. main() tries for the single-instance
 * lock before it creates the settings services, asks for telemetry consent before it sends the
 * install event, and then shows the splash while two workers run the start-up checks. The
 * services, workers and splash are locals of main(), and the handlers capture many of them by
 * reference, so the order of declaration and shutdown matters. showMainWindow builds the window,
 * either when the splash goes or at once when the pauses are off. relaunchApp() starts a new
 * process that takes over from this one.
 */
#include "gui/startup/launcher.h"

#include "buildid.h"

#include "database/dbhandler.h"
#include "gui/shell/mainwindow.h"
#include "gui/common/qtuserprompts.h"
#include "gui/common/themeservice.h"
#include "gui/planning/timelinepalette.h"
#include "gui/startup/fileiconengine.h"
#include "gui/startup/instancedialogs.h"
#include "gui/startup/larkspanapplication.h"
#include "gui/startup/larkspansplash.h"
#include "gui/startup/quitrequest.h"
#include "gui/startup/shippedicons.h"
#include "gui/shell/applicationcommands.h"
#include "gui/startup/telemetryconsentdialog.h"
#include "integrations/grammar/languagetoolservermanager.h"
#include "services/app/crashservice.h"
#include "services/citations/cslciteprocsession.h"
#include "services/store/manuscriptservice.h"
#include "services/store/settingsservice.h"
#include "services/app/startupcheckworker.h"
#include "services/app/telemetryservice.h"
#include "utils/errorlog.h"
#include "utils/errors.h"
#include "utils/perftimer.h"
#include "utils/stderrlog.h"
#include "utils/version.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QTimer>
#include <cstdio>
#include <memory>

namespace larkspan {

namespace {

// Only the exact text "0" turns a flag off. A variable that is set to anything else, even "false"
// or nothing at all, counts as on.
bool envFlag(const char *name, bool fallback) {
    if (!qEnvironmentVariableIsSet(name))
        return fallback;
    return qEnvironmentVariable(name) != QLatin1String("0");
}

} // namespace

// Removes every exact occurrence and keeps the order of the rest: "larkspan --auto-take-over
// a.txt" becomes "larkspan a.txt" with *found set to true. *found is written in both cases, and
// found may be null.
QStringList Launcher::stripAutoTakeOver(const QStringList &arguments, bool *found) {
    QStringList kept;
    bool seen = false;
    for (const QString &argument : arguments) {
        if (argument == QLatin1String("--auto-take-over"))
            seen = true;
        else
            kept << argument;
    }
    if (found)
        *found = seen;
    return kept;
}

QString Launcher::iconsFolder() { return shippedIconsFolder(); }

QIcon Launcher::buildAppIcon(const QString &iconsDir, QString *missingWarning) {
    // The files are read when a size is first asked for, not here.
    auto *engine = new FileIconEngine;
    for (int size : {16, 32, 48, 64, 128, 256, 512}) {
        const QString file = QDir(iconsDir).filePath(QStringLiteral("icon-%1.png").arg(size));
        if (QFileInfo::exists(file))
            engine->addFile(file, QSize(size, size), QIcon::Normal, QIcon::Off);
    }
    // The icon takes ownership of the engine, so it is not deleted here.
    const QIcon icon(engine);
    if (icon.isNull() && missingWarning)
        *missingWarning = QStringLiteral("WARNING: Larkspan app icon assets missing from %1 — running with default Qt icon.").arg(iconsDir);
    return icon;
}

QString Launcher::getGitHash() { return QStringLiteral(LARKSPAN_BUILD_ID); }

// Reads the file directly because the answer is needed before the lock is settled, when no
// settings service exists yet. A missing file, key or object gives false.
bool Launcher::readForceQuitPreference(const QString &profileDir) {
    QFile file(QDir(profileDir).filePath(QStringLiteral("config.json")));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    try {
        const OrderedJson config = OrderedJson::parse(file.readAll().toStdString());
        // The config is const, so a lookup cannot add a missing key; the type and contains()
        // checks have to come before each one.
        if (!config.is_object() || !config.contains("defaults") || !config["defaults"].is_object())
            return false;
        const OrderedJson &defaults = config["defaults"];
        if (!defaults.contains("single_instance_force_quit_on_launch"))
            return false;
        const OrderedJson &value = defaults["single_instance_force_quit_on_launch"];
        // Values that are not booleans are judged by whether they are zero or empty: 0, null and
        // an empty string or list give false, while 2 gives true, and so does the string "false",
        // because it is not empty.
        if (value.is_boolean())
            return value.get<bool>();
        if (value.is_number())
            return value.get<double>() != 0;
        if (value.is_string())
            return !value.get<std::string>().empty();
        return !value.is_null() && !value.empty();
    } catch (const OrderedJson::exception &error) {
        ignoreError(error, "an unreadable config file leaves the preference at its default; the settings service reports the file when it loads it");
        return false;
    }
}

// Returns true when this launch may go on and false when it should exit. It escalates in steps:
// ask the owner to quit, wait for the lock, and only then kill the process.
bool Launcher::handleSecondaryLaunch(SingleInstanceService &singleInstance, const AcquireResult &acquireResult,
                                        const QString &profileDir, const QIcon &appIcon, bool autoTakeOver,
                                        UserPrompts &prompts) {
    // An automatic take-over starts from this value and skips both dialogs, so it can go as far as
    // the kill without asking anyone.
    QString action = SecondInstanceDialog::ACTION_FORCE_QUIT;
    if (!autoTakeOver) {
        SecondInstanceDialog dialog(acquireResult.ownerPid, acquireResult.ownerVersion, profileDir);
        if (!appIcon.isNull())
            dialog.setWindowIcon(appIcon);
        prompts.execDialog(dialog);
        action = dialog.selectedAction;
    }
    if (action == SecondInstanceDialog::ACTION_FOCUS) {
        singleInstance.askOwner(SingleInstanceService::MSG_RAISE);
        return false;
    }
    // Covers Cancel and a dialog closed without a choice.
    if (action != SecondInstanceDialog::ACTION_FORCE_QUIT)
        return false;
    // The wait runs only if askOwner() succeeded. If either step fails, the code below goes on to
    // the forced path.
    if (singleInstance.askOwner(SingleInstanceService::MSG_FORCE_QUIT) && singleInstance.waitForLockRelease())
        return true;
    // Without a known process ID there is nothing to name in the dialog or to kill, so the launch
    // gives up.
    if (!acquireResult.ownerPid)
        return false;
    if (!autoTakeOver) {
        StuckInstanceDialog stuck(*acquireResult.ownerPid);
        if (!appIcon.isNull())
            stuck.setWindowIcon(appIcon);
        prompts.execDialog(stuck);
        if (stuck.selectedAction != StuckInstanceDialog::ACTION_FORCE_KILL)
            return false;
    }
    if (!singleInstance.forceKillOwner()) {
        printStderr(QStringLiteral("ERROR: Larkspan could not force-terminate the existing instance (PID %1).  This "
                                   "launch will exit.  Try terminating the other process manually and relaunching.")
                        .arg(*acquireResult.ownerPid));
        return false;
    }
    // Killing the process is not enough; the launch goes on only if the lock is seen to be
    // released.
    return singleInstance.waitForLockRelease();
}

// Asks for consent when shouldShowConsent() says so for this version, and stores the answer.
// quitRequest may be null, in which case a quit during the dialog is not looked for.
void Launcher::runTelemetryConsent(SettingsService &settings, UserPrompts &prompts, const QString &version,
                                   const QuitRequest *quitRequest) {
    int consented = 0;
    // Accepts the number as an integer or as text such as "2". Any other type, or text that is not
    // a number, counts as 0.
    const OrderedJson stored = settings.get(QStringLiteral("telemetry_consent_major_version"));
    if (stored.is_number_integer())
        consented = stored.get<int>();
    else if (stored.is_string())
        consented = jsonString(stored).trimmed().toInt();
    if (!shouldShowConsent(version, consented))
        return;
    TelemetryConsentDialog dialog(nullptr, version);
    prompts.execDialog(dialog);
    // A quit that arrives while the dialog is open is not an answer, so nothing is stored and the
    // stored consent version stays as it was.
    if (quitRequest && quitRequest->requested())
        return;
    settings.setGlobal(QStringLiteral("telemetry_consent_major_version"), parseMajorVersion(version));
    // Both switches depend on the main choice: a ticked telemetry or profiling box is still stored
    // as false unless the choice was CONSENT_ENABLED.
    const bool enabled = dialog.choice() == CONSENT_ENABLED;
    settings.setGlobal(QStringLiteral("telemetry_enabled"), enabled && dialog.telemetryEnabled());
    settings.setGlobal(QStringLiteral("profiling_enabled"), enabled && dialog.profilingEnabled());
}

// Version "2.1.0" with build "abc" gives "v2.1.0  ·  build abc"; with an empty build id only
// "v2.1.0" is left.
QString Launcher::splashVersionLine(const QString &version, const QString &buildId) {
    QString line = QStringLiteral("v") + version;
    if (!buildId.isEmpty())
        line += QStringLiteral("  \u00B7  build ") + buildId;
    return line;
}

int Launcher::main(int argc, char **argv) {
    // 1. The command line, with --auto-take-over taken out before Qt sees it.
    QStringList rawArguments;
    for (int i = 0; i < argc; ++i)
        rawArguments << QString::fromLocal8Bit(argv[i]);
    bool autoTakeOverFlag = false;
    const QStringList arguments = stripAutoTakeOver(rawArguments, &autoTakeOverFlag);
    // kept owns the argument bytes and keptPointers points into them. Qt holds on to argc and argv
    // for the life of the application object, so these two and keptCount have to outlive app,
    // which they do by being declared before it.
    std::vector<QByteArray> kept;
    for (const QString &argument : arguments)
        kept.push_back(argument.toLocal8Bit());
    std::vector<char *> keptPointers;
    for (QByteArray &bytes : kept)
        keptPointers.push_back(bytes.data());
    // The usual null at the end of argv; keptCount is taken from kept and does not include it.
    keptPointers.push_back(nullptr);
    int keptCount = int(kept.size());

    // 2. The crash hook, before anything else can fail.
    CrashService crashService;
    crashService.install();

    // 3-4. The application and its icon.
    LarkspanApplication app(keptCount, keptPointers.data());
    QApplication::setApplicationName(QStringLiteral("Larkspan"));
    QString iconWarning;
    const QIcon appIcon = buildAppIcon(iconsFolder(), &iconWarning);
    if (appIcon.isNull())
        printStderr(iconWarning);
    else
        QApplication::setWindowIcon(appIcon);
    // A take-over can ask this instance to quit before its event loop runs.
    QuitRequest quitRequest;
    QString signalProblem;
    if (!quitRequest.watchTerminationSignal(&signalProblem))
        printStderr(QStringLiteral("WARNING: Larkspan will not quit cleanly on SIGTERM: %1.").arg(signalProblem));

    // Pauses that let the author see each check; a test or benchmark run
    // turns them off.
    const bool pauses = envFlag("LARKSPAN_STARTUP_PAUSES", true);
    const bool exitAfterShow = envFlag("LARKSPAN_EXIT_AFTER_SHOW", false);

    // 5-8. Build id and the single-instance lock.
    const QString buildId = getGitHash();
    const QString profileDir = QDir::home().filePath(QStringLiteral(".Larkspan"));
    const QString version = QString::fromLatin1(VERSION);
    SingleInstanceService singleInstance(profileDir, version);
    // The flag is tested first, so the config file is read only when the flag was not given.
    const bool autoTakeOver = autoTakeOverFlag || readForceQuitPreference(profileDir);
    QtUserPrompts prompts;
    const AcquireResult acquired = singleInstance.acquire();
    // A secondary launch that may not go on ends here with status 0, before it creates any
    // settings or telemetry service. A lock error, by contrast, only warns and lets the start-up
    // continue.
    if (acquired.status == AcquireStatus::SECONDARY) {
        if (!handleSecondaryLaunch(singleInstance, acquired, profileDir, appIcon, autoTakeOver, prompts))
            return 0;
    } else if (acquired.status == AcquireStatus::ERROR) {
        printStderr(QStringLiteral("WARNING: Larkspan single-instance lock failed: %1.  Continuing without lock "
                                   "protection -- if another Larkspan is running, your config.json may be corrupted.")
                        .arg(acquired.errorMessage.value_or(QString())));
    }
    if (!singleInstance.startListening())
        printStderr(QStringLiteral("WARNING: Larkspan could not start its single-instance listener; second launches "
                                   "will not be able to focus or take over this instance."));
    // Heard from the start, so a take-over that comes during the start-up is
    // never acknowledged and then lost.
    QObject::connect(&singleInstance, &SingleInstanceService::messageReceived, &quitRequest, [&](const QString &message) {
        if (message == SingleInstanceService::MSG_FORCE_QUIT)
            quitRequest.request();
    });

    // 9-11. Profile, settings, telemetry and consent. The install count waits
    // for the author's consent, so it is sent after the question.
    DBHandler dbHandler;
    // Runs before the settings service is created, so that service starts from a file that has
    // been dealt with. If recovery throws, the launch stops with status 1.
    try {
        dbHandler.recoverUnreadableConfig();
    } catch (const LarkspanError &error) {
        prompts.critical(nullptr, QStringLiteral("Settings File Unreadable"), error.message());
        return 1;
    }
    SettingsService settings(dbHandler);
    TelemetryService telemetry(settings, TelemetryService::configuredEndpoint());
    runTelemetryConsent(settings, prompts, version, &quitRequest);
    // The take-over message may have come while the consent dialog was open.
    if (quitRequest.requested())
        return 0;
    // The telemetry service was created before the question was asked, so it has to pick up the
    // answer before the install event below.
    telemetry.refreshEnabled();
    try {
        telemetry.sendInstallEvent();
    } catch (const std::exception &error) {
        // Telemetry never stops the launch; the failure is only logged.
        printStderr(QStringLiteral("WARNING: the install event was not sent: ") + errorDetail(error));
    }

    // 12. Theme.
    applyTheme(app, readActiveTheme(&settings));
    // The timeline takes its colours from the theme once; a change shows at the next start.
    TimelinePalette::refresh();
    installDarkTitleBarHook(app);

    // The program's own CSL processor renders chips, the Bibliography page
    // and exports; registered before any worker thread renders citations.
    setCiteprocEngine(CslCiteprocSession::factory());

    // 13-16. Manuscript service, timings, grammar server manager.
    ManuscriptService manuscriptService(dbHandler, dbHandler.defaultProjectDir);
    // Each timing is sent under its own event name with one property: 250 ms arrives as
    // duration_ms 250.
    perftimer::configureTelemetry([&telemetry](const QString &eventName, qint64 durationMs) {
        OrderedJson props = OrderedJson::object();
        props["duration_ms"] = durationMs;
        telemetry.track(eventName, props);
    });
    OrderedJson startedProps = OrderedJson::object();
    startedProps["version"] = toStd(buildId.isEmpty() ? QStringLiteral("no-hash") : buildId);
    telemetry.track(QStringLiteral("app_started"), startedProps);
    LanguageToolServerManager grammarServerManager(&settings);
    grammarServerManager.refreshSettingsSnapshot();

    // 17. Quit and message handlers.
    std::unique_ptr<MainWindow> window;
    // The order matters: app_quit is tracked before the flush so that it can go out with it, and
    // the lock is released last, so a launch waiting for it does not start while the grammar
    // server is still being shut down.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [&] {
        OrderedJson props = OrderedJson::object();
        props["session_seconds"] = telemetry.sessionSeconds();
        telemetry.track(QStringLiteral("app_quit"), props);
        telemetry.flushBlocking(3.0);
        grammarServerManager.shutdownIfStarted();
        singleInstance.release();
    });
    QObject::connect(&singleInstance, &SingleInstanceService::messageReceived, &app, [&](const QString &message) {
        if (message == SingleInstanceService::MSG_RAISE) {
            // Until the window has been built there is nothing to raise, and the message is
            // dropped.
            if (!window)
                return;
            // Clears only the minimized bit, so a maximized window comes back maximized.
            window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
            window->show();
            window->raise();
            window->activateWindow();
        }
    });

    // 18. The splash and its rows.
    LarkspanSplash splash(splashVersionLine(version, buildId));
    if (!pauses)
        splash.setDismissDelayRange(0, 0);
    // The list order is the order on the splash. The keys have to match those the workers report,
    // and "loading_complete" is the one finish() sets, because setCheck() ignores a key it does
    // not know. Twelve rows of 24 pixels take 288; below a 96 pixel icon they run from 236 to 524
    // on the 600 pixel card.
    const QList<std::pair<QString, QString>> rows{
        {QStringLiteral("os"), QStringLiteral("Operating system")},
        {QStringLiteral("runtime"), StartupCheckWorker::runtimeLabel()},
        {QStringLiteral("qt"), StartupCheckWorker::qtLabel()},
        {QStringLiteral("java"), QStringLiteral("Java runtime")},
        {QStringLiteral("languagetool"), QStringLiteral("LanguageTool")},
        {QStringLiteral("zotero"), QStringLiteral("Zotero")},
        {QStringLiteral("sqlite"), QStringLiteral("SQLite")},
        {QStringLiteral("enchant"), QStringLiteral("Spell-check binding")},
        {QStringLiteral("hunspell"), QStringLiteral("Hunspell dictionaries")},
        {QStringLiteral("pdf_text"), QStringLiteral("PDF text extraction")},
        {QStringLiteral("rtf_text"), QStringLiteral("RTF text extraction")},
        {QStringLiteral("loading_complete"), QStringLiteral("Loading complete")},
    };
    for (const auto &[key, label] : rows)
        splash.addCheck(key, label);
    splash.show();
    // The event loop is not running yet, so this gives the splash a chance to paint before the
    // set-up goes on.
    QCoreApplication::processEvents();

    // 19. The two check workers; the window is built once both are done.
    const int delay = pauses ? StartupCheckWorker::PER_CHECK_DELAY_MS : 0;
    StartupCheckWorker fast(&grammarServerManager, StartupCheckWorker::MODE_FAST, nullptr, delay);
    StartupCheckWorker slow(&grammarServerManager, StartupCheckWorker::MODE_SLOW, nullptr, delay);
    bool fastDone = false;
    bool slowDone = false;
    auto showMainWindow = [&] {
        // A quit may have been requested while the checks ran; building the window would then be
        // wasted work.
        if (quitRequest.requested())
            return;
        try {
            MainWindowOptions options;
            options.relaunch = [](QWidget *parent, const QString &failureMessage) {
                relaunchApp(parent, failureMessage);
            };
            window = std::make_unique<MainWindow>(manuscriptService, prompts, options, buildId, &crashService,
                                                  &grammarServerManager);
            // A choice changed in the preferences counts from the next event on.
            QObject::connect(window.get(), &MainWindow::preferencesAccepted, window.get(),
                             [&telemetry] { telemetry.refreshEnabled(); });
        } catch (...) {
            // Last resort: whatever stopped the window from being built, of
            // any type, goes to the crash report before the application quits.
            try {
                // The report itself may throw, hence the inner try: the quit below has to be
                // reached in that case too.
                crashService.handleUncaught(std::current_exception());
            } catch (const std::exception &error) {
                printStderr(QStringLiteral("ERROR: the main window could not be built, and the crash report "
                                           "could not be written: ") +
                            errorText(error));
            }
            QCoreApplication::quit();
            return;
        }
        window->show();
        // Once per run, after the window is up; silent without a configured site.
        if (auto *commands = window->findChild<ApplicationCommands *>()) {
            commands->runVersionCheck();
            commands->runMessageCheck();
        }
        // The zero timer shows the warning once control is back in the event loop, after the
        // window is up. The text is captured by value because it is made here, and with the window
        // as context the warning is dropped if the window goes first.
        if (const auto &recovery = dbHandler.configRecovery())
            QTimer::singleShot(0, window.get(), [&, text = DBHandler::configRecoveryMessage(*recovery)] {
                prompts.warning(window.get(), QStringLiteral("Settings Reset"), text);
            });
        if (exitAfterShow)
            QTimer::singleShot(0, &app, [] {
                // Start-up measurements read this line: the window is up.
                std::fputs("shown\n", stdout);
                // Output to a pipe is usually buffered; the flush lets a waiting reader see the
                // line at once.
                std::fflush(stdout);
                QCoreApplication::quit();
            });
    };
    // With the pauses on, the author watches each check and the window
    // follows them. Without, nothing the window needs waits on a check (a
    // Java or dictionary lookup can take a while): it is built at once, and
    // the splash goes when the checks are done.
    auto maybeFinish = [&] {
        // Whichever worker ends second gets past this test, so finish() runs once, whatever the
        // order.
        if (fastDone && slowDone)
            splash.finish(pauses ? std::function<void()>(showMainWindow) : std::function<void()>());
    };
    // Queued connections deliver the workers' signals through the main thread's event loop. The
    // splash and the two done flags are thus touched by that thread alone and need no lock.
    for (StartupCheckWorker *worker : {&fast, &slow}) {
        QObject::connect(worker, &StartupCheckWorker::checkUpdated, &splash, &LarkspanSplash::setCheck, Qt::QueuedConnection);
    }
    QObject::connect(&fast, &StartupCheckWorker::finishedAll, &app, [&] { fastDone = true; maybeFinish(); }, Qt::QueuedConnection);
    QObject::connect(&slow, &StartupCheckWorker::finishedAll, &app, [&] { slowDone = true; maybeFinish(); }, Qt::QueuedConnection);
    // Started only after every connection is made, so no early result is lost.
    fast.start();
    slow.start();
    if (!pauses)
        QTimer::singleShot(0, &app, showMainWindow);

    // 20. The event loop.
    const int status = quitRequest.exec();
    // The workers hold a pointer to the grammar server manager, so both have to end before the
    // locals of main() are destroyed.
    fast.wait();
    slow.wait();
    // As a local declared before the splash and the workers, the window would otherwise be
    // destroyed after them. Resetting it here takes it down while everything it was given still
    // exists.
    window.reset();
    return status;
}

// Starts a new instance and asks this one to quit. Returns false, with this instance still
// running, if the new process could not be started. An empty program means the current executable.
bool relaunchApp(QWidget *parent, const QString &failureMessage, const QString &program) {
    // Drops the program name. main() stripped the take-over flag before Qt saw the arguments, so
    // it is normally added again here; with it the new process takes over without showing the
    // instance dialogs.
    QStringList arguments = QCoreApplication::arguments().mid(1);
    if (!arguments.contains(QStringLiteral("--auto-take-over")))
        arguments << QStringLiteral("--auto-take-over");
    if (!QProcess::startDetached(program.isEmpty() ? QCoreApplication::applicationFilePath() : program, arguments)) {
        QtUserPrompts().warning(parent, QStringLiteral("Relaunch failed"),
                             failureMessage.isEmpty()
                                 ? QStringLiteral("Larkspan could not spawn a new process.  Your change is saved; "
                                                  "close and reopen Larkspan to apply it.")
                                 : failureMessage);
        return false;
    }
    // Reached only once the new process has started, so a failed relaunch does not leave the user
    // without a window.
    QCoreApplication::quit();
    return true;
}

} // namespace larkspan
