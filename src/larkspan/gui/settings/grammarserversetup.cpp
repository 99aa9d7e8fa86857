/*
 * Serves the grammar settings' server URL and install folder fields: it picks a folder, tests what
 * is configured, asks before text goes out unencrypted, and downloads and starts a local server.
 * Slow calls go through runWhileTheWindowTurns(), which spins a nested event loop until a worker
 * thread is done, so input still arrives in the middle of a method. m_busy marks the probe and the
 * server start, and the test and the set-up both return at once while it is set. The server
 * manager is optional: without one the test leaves out the running server and the set-up ends by
 * advising a restart.
 */
#include "gui/settings/grammarserversetup.h"

#include "gui/common/userprompts.h"
#include "integrations/grammar/languagetoolhttpclient.h"
#include "integrations/grammar/languagetoolservermanager.h"
#include "integrations/grammar/setuphelper.h"
#include "services/store/settingsservice.h"
#include "utils/errorlog.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QHostAddress>
#include <QLineEdit>
#include <QProgressDialog>
#include <QTimer>
#include <QUrl>
#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

namespace larkspan {

namespace {

// What the set-up's worker last told of its progress, and the author's Cancel.
struct SetupProgress {
    // Guards done, total, phase and fresh, which are written together on the worker and read
    // together by the timer. The cancelled flag is atomic and is read outside the lock.
    std::mutex mutex;
    qint64 done = 0;
    qint64 total = 0;
    QString phase;
    // Set with each report and cleared once shown, so a timer tick without news leaves the dialog
    // alone.
    bool fresh = false;
    std::atomic<bool> cancelled = false;
};

QString phaseLabel(const QString &phase) {
    if (phase == QLatin1String("lt-download"))
        return QStringLiteral("Downloading LanguageTool");
    if (phase == QLatin1String("lt-extract"))
        return QStringLiteral("Extracting LanguageTool");
    if (phase == QLatin1String("jre-download"))
        return QStringLiteral("Downloading Java runtime");
    if (phase == QLatin1String("jre-extract"))
        return QStringLiteral("Extracting Java runtime");
    // A phase without a label of its own is shown by its raw name.
    return phase;
}

} // namespace

GrammarServerSetup::GrammarServerSetup(QLineEdit &serverUrlEdit, QLineEdit &installPathEdit, SettingsService &settings,
                                       UserPrompts &prompts, QWidget &window)
    : QObject(&window), m_serverUrlEdit(serverUrlEdit), m_installPathEdit(installPathEdit), m_settings(settings),
      m_prompts(prompts), m_window(window) {}

void GrammarServerSetup::setServerManager(LanguageToolServerManager *manager, std::function<void()> refreshAvailability) {
    m_manager = manager;
    m_refreshAvailability = std::move(refreshAvailability);
}

QString GrammarServerSetup::progressText(qint64 done, qint64 total, const QString &phase) {
    const QString label = phaseLabel(phase);
    // Only the download phases show amounts; the others get the label alone.
    if (!phase.endsWith(QLatin1String("-download")))
        return label + QStringLiteral("\u2026");
    // Whole mebibytes, rounded down: 52428800 of 262144000 bytes reads "50 MB / 250 MB". A total
    // of 0 means the size is unknown, and the second half is left out.
    QString text = label + QStringLiteral("\u2026 %1 MB").arg(done / 1048576);
    if (total != 0)
        text += QStringLiteral(" / %1 MB").arg(total / 1048576);
    return text;
}

bool GrammarServerSetup::needsCleartextWarning(const QString &url) {
    const QString trimmed = url.trimmed();
    if (trimmed.isEmpty())
        return false;
    // Input without a scheme is taken as http here, so a bare host name does not slip past the
    // https check.
    const QUrl parsed = QUrl::fromUserInput(trimmed);
    if (parsed.scheme() == QLatin1String("https"))
        return false;
    const QString host = parsed.host();
    if (host == QLatin1String("localhost"))
        return false;
    // QHostAddress parses literal addresses only and looks up no names, so any host name other
    // than localhost gives a null address and counts as remote.
    const QHostAddress address(host);
    return address.isNull() || !address.isLoopback();
}

// True means go ahead: either no warning was due or the user chose Yes. No is the default button,
// so pressing Enter does not agree.
bool GrammarServerSetup::confirmCleartext(const QString &url) {
    if (!needsCleartextWarning(url))
        return true;
    return m_prompts.question(&m_window, QStringLiteral("LanguageTool"),
                              QStringLiteral("The server %1 is not on this computer and does not use https: the "
                                             "manuscript's text would travel to it in clear, readable by anyone on "
                                             "the way.\n\nUse this server anyway?")
                                  .arg(url.trimmed()),
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
}

void GrammarServerSetup::onGrammarBrowsePath() {
    const QString typed = m_installPathEdit.text().trimmed();
    const QString start = typed.isEmpty() ? QDir::homePath() : typed;
    const QString folder =
        m_prompts.getExistingDirectory(&m_window, QStringLiteral("Select LanguageTool install folder"), start);
    if (folder.isEmpty())
        return;
    // The folder goes into the field before it is checked and stays there even when the jar is
    // missing; the warning only informs.
    m_installPathEdit.setText(folder);
    if (!setup_helper::isInstalled(folder))
        m_prompts.warning(&m_window, QStringLiteral("LanguageTool"),
                          QStringLiteral("languagetool-server.jar was not found in:\n%1\n\nPick the folder produced by "
                                         "extracting the LanguageTool ZIP (it contains languagetool-server.jar at the "
                                         "top level).")
                              .arg(folder));
}

// Blocks the caller but not the window, and returns only after the worker is joined, so `work` may
// capture the caller's locals by reference. It must not touch widgets, and callers must expect
// other slots to run before this returns.
void GrammarServerSetup::runWhileTheWindowTurns(const std::function<void()> &work) {
    // Work that waits on the network (a server that takes the connection and
    // never answers holds a probe for its whole time-out) runs on a thread of
    // its own; the window keeps painting and answering meanwhile.
    std::exception_ptr failure;
    // Made before the thread starts, so the worker has a loop to post to. If the work ends before
    // exec() begins, the queued quit waits and ends the loop as soon as it turns.
    QEventLoop loop;
    std::thread worker([&work, &failure, &loop] {
        // An exception that left the thread's function would end the program, so it is carried
        // over instead.
        try {
            work();
        } catch (...) {
            failure = std::current_exception(); // raised again on the GUI thread
        }
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    // The join comes before `failure` is read, and before the locals the worker refers to go out
    // of scope.
    worker.join();
    if (failure)
        std::rethrow_exception(failure);
}

void GrammarServerSetup::onGrammarTestConnection() {
    if (m_busy)
        return;
    // Both fields are copied up front, so edits made while the probe runs do not mix into the
    // report.
    const QString url = m_serverUrlEdit.text().trimmed();
    const QString path = m_installPathEdit.text().trimmed();
    QStringList lines;
    bool good = true;
    if (!url.isEmpty()) {
        // Set before the nested loop starts, since a second click on the test can arrive while it
        // turns.
        setBusy(true);
        QApplication::setOverrideCursor(Qt::WaitCursor);
        bool reachable = false;
        runWhileTheWindowTurns([&url, &reachable] { reachable = LanguageToolHttpClient::probeServer(url, 3.0); });
        QApplication::restoreOverrideCursor();
        setBusy(false);
        if (reachable) {
            lines << QStringLiteral("\u2713 Server URL reachable: ") + url;
        } else {
            lines << QStringLiteral("\u2717 Server URL not reachable: ") + url +
                         QStringLiteral("\n    (URL wrong, server not running, or firewalled.)");
            good = false;
        }
    } else {
        lines << QStringLiteral("\u2022 No external server URL set.");
    }
    if (!path.isEmpty()) {
        if (QFileInfo(path).isDir()) {
            if (setup_helper::isInstalled(path)) {
                lines << QStringLiteral("\u2713 LanguageTool install found at: ") + path;
            } else {
                lines << QStringLiteral("\u2717 Folder exists but languagetool-server.jar is missing in: ") + path;
                good = false;
            }
        } else {
            lines << QStringLiteral("\u2717 Local install path does not exist: ") + path;
            good = false;
        }
    } else {
        lines << QStringLiteral("\u2022 No local install path set.");
    }
    const QString systemJava = setup_helper::systemJava();
    // The bundled runtime is looked up only when the system has none, so the report names one Java
    // at most.
    const QString bundled = systemJava.isEmpty() ? setup_helper::bundledJreExecutable() : QString();
    if (!systemJava.isEmpty()) {
        lines << QStringLiteral("\u2713 Java runtime (system): ") + systemJava;
    } else if (!bundled.isEmpty()) {
        lines << QStringLiteral("\u2713 Java runtime (bundled): ") + bundled;
    } else {
        lines << QStringLiteral("\u2717 No Java runtime found. Click 'Set up LanguageTool\u2026' to download Temurin "
                                "JRE 21 (~50 MB).");
        // Missing Java counts against the set-up only where a local server would need it. With a
        // URL and no install path the line is still listed, but the verdict stays good.
        if (!path.isEmpty() || url.isEmpty())
            good = false;
    }
    QString running;
    if (m_manager) {
        // A server that is not running adds at most a note and leaves the verdict as it was.
        running = m_manager->effectiveUrl();
        if (!running.isEmpty())
            lines << QStringLiteral("\u2713 Auto-started LanguageTool server running at: ") + running;
        else if (!m_manager->lastError().isEmpty())
            lines << QStringLiteral("  Lifecycle note: ") + m_manager->lastError();
    }
    // With neither a server nor an install there is nothing to check with,
    // whatever else is present.
    if (url.isEmpty() && path.isEmpty() && running.isEmpty()) {
        lines.prepend(QStringLiteral("\u2717 Grammar checking is not set up. Either enter the address of a running "
                                     "LanguageTool server under \"Server URL\", or click 'Set up LanguageTool\u2026' "
                                     "to download LanguageTool and run it on this computer."));
        // Needed on its own: with both fields empty and Java present, no earlier check has failed.
        good = false;
    }
    const QString text = lines.join(QStringLiteral("\n\n"));
    if (good)
        m_prompts.information(&m_window, QStringLiteral("LanguageTool setup looks good"), text);
    else
        m_prompts.warning(&m_window, QStringLiteral("LanguageTool setup issues"), text);
}

// The flag changes before the signal goes out, so a slot that calls back into this object meets
// the new state.
void GrammarServerSetup::setBusy(bool busy) {
    m_busy = busy;
    emit busyChanged(busy);
}

void GrammarServerSetup::onGrammarSetup() {
    if (m_busy)
        return;
    // Looks in the default folder, not the one in the path field; an install elsewhere counts as
    // absent here and the download is offered.
    const bool ltPresent = setup_helper::isInstalled(setup_helper::defaultInstallRoot());
    const bool javaPresent = !setup_helper::findJava().isEmpty();
    const QString version = setup_helper::LANGUAGETOOL_VERSION;
    QString question;
    if (ltPresent && javaPresent)
        question = QStringLiteral("LanguageTool and a Java runtime are already installed.\n\nReinstall LanguageTool "
                                  "from scratch?  (~250 MB download)");
    else if (ltPresent)
        question = QStringLiteral("LanguageTool is installed, but no Java runtime was found.\n\nDownload a bundled Java "
                                  "runtime (Temurin JRE 21, about 50 MB) into ~/.Larkspan/jre?");
    else if (javaPresent)
        question = QStringLiteral("Download LanguageTool %1 (about 250 MB) into ~/.Larkspan/languagetool?").arg(version);
    else
        question = QStringLiteral("Download LanguageTool %1 (about 250 MB) and a bundled Java runtime (about 50 MB) "
                                  "into ~/.Larkspan?")
                       .arg(version);
    if (m_prompts.question(&m_window, QStringLiteral("Set up LanguageTool"), question, QMessageBox::Yes | QMessageBox::No,
                           QMessageBox::Yes) != QMessageBox::Yes)
        return;

    QProgressDialog progressDialog(QStringLiteral("Preparing\u2026"), QStringLiteral("Cancel"), 0, 100, &m_window);
    progressDialog.setObjectName(QStringLiteral("grammarSetupProgress"));
    progressDialog.setWindowTitle(QStringLiteral("Set up LanguageTool"));
    // The nested loops below go on delivering input; while the dialog shows, its modality keeps
    // that input from the window beneath.
    progressDialog.setWindowModality(Qt::WindowModal);
    progressDialog.setMinimumDuration(0);
    // One dialog serves several phases, each of which may reach 100, so a full bar must not close
    // or reset it between them.
    progressDialog.setAutoClose(false);
    progressDialog.setAutoReset(false);
    progressDialog.setValue(0);
    progressDialog.show();
    // The downloads run on a thread of their own (a stalled host holds a read
    // for a minute); the dialog follows what they last told and hands Cancel back.
    auto told = std::make_shared<SetupProgress>();
    // Called on the worker, so it only stores the figures and leaves the widgets to the timer. Its
    // return value turns false after Cancel, which means the installer learns of it at its next
    // report.
    const setup_helper::ProgressCallback progress = [told](qint64 done, qint64 total, const QString &phase) {
        {
            const std::lock_guard lock(told->mutex);
            told->done = done;
            told->total = total;
            told->phase = phase;
            told->fresh = true;
        }
        return !told->cancelled;
    };
    // Lives on the window's thread and fires inside the nested loops of runWhileTheWindowTurns(),
    // up to twenty times a second however often the worker reports.
    QTimer follow;
    follow.setInterval(50);
    connect(&follow, &QTimer::timeout, &progressDialog, [&progressDialog, told] {
        if (progressDialog.wasCanceled()) {
            told->cancelled = true;
            return;
        }
        const std::lock_guard lock(told->mutex);
        if (!told->fresh)
            return;
        told->fresh = false;
        progressDialog.setLabelText(progressText(told->done, told->total, told->phase));
        // 75 MB of 250 MB sets the bar to 30. Without a known total the bar keeps its last value
        // and only the label moves.
        if (told->total > 0)
            progressDialog.setValue(int(told->done * 100 / told->total));
    });
    follow.start();

    // LanguageTool is left out only when it is present and Java alone is missing. With both
    // present, the Yes above was consent to a reinstall, so the step runs.
    const bool ltStep = !(ltPresent && !javaPresent);
    std::optional<setup_helper::SetupResult> lt;
    if (ltStep) {
        runWhileTheWindowTurns(
            [&lt, &progress] { lt = setup_helper::install(setup_helper::defaultInstallRoot(), progress); });
        if (!lt->ok) {
            progressDialog.close();
            m_prompts.warning(&m_window, QStringLiteral("Set up LanguageTool"), lt->message);
            return;
        }
    }
    std::optional<setup_helper::SetupResult> jre;
    // Asked afresh instead of trusting javaPresent, which dates from before the question and the
    // LanguageTool download.
    if (setup_helper::findJava().isEmpty()) {
        runWhileTheWindowTurns(
            [&jre, &progress] { jre = setup_helper::installJre(setup_helper::defaultJreRoot(), progress); });
        if (!jre->ok) {
            progressDialog.close();
            // If the first step ran, the message says that LanguageTool did install. The return
            // comes before the path field and the setting are written, so both keep their old
            // values.
            m_prompts.warning(&m_window, QStringLiteral("Set up LanguageTool"),
                              lt ? QStringLiteral("LanguageTool installed, but the Java runtime failed:\n\n") + jre->message
                                 : jre->message);
            return;
        }
    }
    // Stopped before the dialog closes, so no late tick writes to it.
    follow.stop();
    progressDialog.close();
    // When the LanguageTool step was skipped, the install found at the start is in the default
    // folder.
    const QString root = lt ? lt->installRoot : setup_helper::defaultInstallRoot();
    m_installPathEdit.setText(root);
    // A failed write does not end the set-up: the folder is already in the field and the server
    // start is still tried.
    try {
        m_settings.setGlobal(QStringLiteral("grammar_languagetool_path"), root.toStdString());
    } catch (const std::exception &error) {
        ignoreError(error, "the install folder is stored again by Save");
    }
    bool started = false;
    if (m_manager) {
        try {
            // Comes after the folder is stored, so that a refreshed snapshot can include it.
            m_manager->refreshSettingsSnapshot();
            setBusy(true);
            // The inner handler exists to clear the busy flag before the outer one absorbs the
            // error; otherwise the test and the set-up would stay locked out.
            try {
                runWhileTheWindowTurns([manager = m_manager] { manager->ensureRunning(); });
            } catch (...) {
                setBusy(false);
                throw; // handled below
            }
            setBusy(false);
            // Success is judged by whether the manager now has an address, not by ensureRunning()
            // returning without an exception.
            started = !m_manager->effectiveUrl().isEmpty();
            if (m_refreshAvailability)
                m_refreshAvailability();
        } catch (const std::exception &error) {
            ignoreError(error, "a server that fails to start is started at the next launch");
            started = false;
        }
    }
    // Only the steps that ran add their message, so a set-up that fetched Java alone does not
    // mention a LanguageTool download.
    QStringList parts;
    if (lt)
        parts << lt->message;
    if (jre)
        parts << jre->message;
    parts << (started ? QStringLiteral("LanguageTool is now running \u2014 grammar checking is enabled.")
                      : QStringLiteral("Close and reopen Larkspan to start the local LanguageTool server automatically."));
    m_prompts.information(&m_window, QStringLiteral("Set up LanguageTool"), parts.join(QStringLiteral("\n\n")));
}

} // namespace larkspan
