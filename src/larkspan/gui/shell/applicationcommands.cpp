/*
 * Runs the application-wide commands against the context the window hands over, from help and bug
 * reports to update checks, messages, profiling and licences. The two network checks copy what
 * they need, fetch on a worker thread and queue the result back to this object's event loop, where
 * dialogs open and the finished signals go out. Captured crashes take a similar queued route into
 * the bug report dialog. Which messages have been read is kept in the settings, so the unread
 * count is worked out afresh from there and new state has to be saved before the count is
 * refreshed.
 */
#include "gui/shell/applicationcommands.h"

#include "database/dbhandler.h"
#include "gui/common/clickablelabel.h"
#include "gui/common/userprompts.h"
#include "gui/help/bugreportdialog.h"
#include "gui/help/helpdialog.h"
#include "gui/help/helptopiceditordialog.h"
#include "gui/help/newsdialog.h"
#include "gui/help/versionupdatedialog.h"
#include "gui/settings/aboutdialog.h"
#include "gui/settings/licencesdialog.h"
#include "gui/settings/performancediagnosticsdialog.h"
#include "services/app/crashservice.h"
#include "services/app/helpcontentservice.h"
#include "services/app/motdservice.h"
#include "services/app/versioncheckservice.h"
#include "services/store/settingsservice.h"
#include "utils/errorlog.h"
#include "utils/errors.h"
#include "utils/jsontext.h"
#include "utils/perftimer.h"
#include "utils/version.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QFile>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <cstdio>
#include <exception>

namespace larkspan {

namespace {

// Judges a setting by its JSON type rather than its meaning: 0, "", [], {} and null are false. A
// non-empty string is true whatever it says, so "0" and "false" both count as true.
bool truthValue(const OrderedJson &value) {
    if (value.is_boolean())
        return value.get<bool>();
    if (value.is_number())
        return value.get<double>() != 0.0;
    if (value.is_string())
        return !value.get<std::string>().empty();
    if (value.is_array() || value.is_object())
        return !value.empty();
    return false;
}

// Whole megabytes; an empty or zero value means the 10 MB default.
int megabytes(const OrderedJson &value) {
    if (value.is_null())
        return 10;
    int mb = 0;
    if (value.is_number_integer()) {
        mb = value.get<int>();
    } else if (value.is_number()) {
        // The conversion drops the fraction: 2.9 gives 2, while 0.5 gives 0 and so ends up as the
        // 10 MB default below.
        mb = int(value.get<double>());
    } else if (value.is_string()) {
        const QString text = QString::fromStdString(value.get<std::string>()).trimmed();
        if (text.isEmpty())
            return 10;
        // Text has to be a whole number from end to end once trimmed: " 25 " gives 25, but "2.5"
        // and "25 MB" are refused.
        bool ok = false;
        mb = text.toInt(&ok);
        if (!ok)
            throw std::invalid_argument("profiling_max_log_mb is not an integer");
    } else {
        // Booleans, arrays and objects land here. The exception type matters, because
        // configureProfiling catches std::invalid_argument and nothing broader.
        throw std::invalid_argument("profiling_max_log_mb is not an integer");
    }
    return mb == 0 ? 10 : mb;
}

} // namespace

// The context is copied, but its references and pointers still name the window's own objects,
// which must outlive this one.
ApplicationCommands::ApplicationCommands(ApplicationContext context, QObject *parent)
    : QObject(parent), m(context) {
    if (m.crashes) {
        // The service outlives the window and may call from any thread: the
        // report reaches this object through its own event loop, if it still exists.
        QPointer<ApplicationCommands> self(this);
        // The report is captured by value because the queued call runs after this callback has
        // returned. Without a crash service there is no subscription, and onCrashCaptured runs
        // only if something else calls it.
        m.crashes->subscribe([self](const QString &report) {
            if (self)
                QMetaObject::invokeMethod(
                    self.data(), [self, report] { if (self) self->onCrashCaptured(report); }, Qt::QueuedConnection);
        });
    }
}

// Defined here because destroying the message lists needs the complete MotdMessage, which the
// header only declares.
ApplicationCommands::~ApplicationCommands() = default;

void ApplicationCommands::openHelpContents() {
    HelpDialog dialog(m.dialogParent, m.helpContent.loadTopics(m.workingCopyBuild));
    m.prompts->execDialog(dialog);
}

namespace {

// Returns true when the command was refused, after telling the user why, so callers must return at
// once on true. In a development working copy it returns false without showing anything.
bool refuseOutsideWorkingCopy(const ApplicationContext &m, const QString &title) {
    if (m.workingCopyBuild)
        return false;
    m.prompts->information(m.dialogParent, title,
                           QStringLiteral("This action is only available in development working copies."));
    return true;
}

} // namespace

void ApplicationCommands::editHelpContents() {
    const QString title = QStringLiteral("Edit Help Contents");
    if (refuseOutsideWorkingCopy(m, title))
        return;
    // The working copy is asked for outright, since the check above has already ruled out other
    // builds. Anything but Accepted leaves the stored topics untouched.
    HelpTopicEditorDialog dialog(m.helpContent.loadTopics(true), *m.prompts, m.dialogParent);
    if (m.prompts->execDialog(dialog) != QDialog::Accepted)
        return;
    // Only a LarkspanError is turned into a message here, with a line on stderr as well; other
    // exceptions pass on to the caller.
    try {
        const QString path = m.helpContent.saveWorkingTopics(dialog.exportTopics());
        m.prompts->information(m.dialogParent, title, QStringLiteral("Help contents saved to working copy:\n") + path);
    } catch (const LarkspanError &error) {
        std::fprintf(stderr, "help: saving the working copy failed: %s\n", qPrintable(error.message()));
        m.prompts->critical(m.dialogParent, title, QStringLiteral("Failed to save help contents:\n") + error.message());
    }
}

void ApplicationCommands::saveHelpContentsToResources() {
    const QString title = QStringLiteral("Save Help Contents to Resources");
    if (refuseOutsideWorkingCopy(m, title))
        return;
    // No is handed over as the default button, and any answer other than Yes ends the command
    // before a file is written.
    if (m.prompts->question(m.dialogParent, title,
                            QStringLiteral("Copy current help contents working copy into bundled resources?\n\nThis "
                                           "will overwrite src/larkspan/resources/help_topics.json."),
                            QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
        return;
    try {
        const QString path = m.helpContent.syncWorkingCopyToResource();
        m.prompts->information(m.dialogParent, title, QStringLiteral("Help contents saved to:\n") + path);
    } catch (const LarkspanError &error) {
        std::fprintf(stderr, "help: promoting the working copy failed: %s\n", qPrintable(error.message()));
        m.prompts->critical(m.dialogParent, title,
                            QStringLiteral("Failed to save help contents to resources:\n") + error.message());
    }
}

void ApplicationCommands::resetHelpContentsWorkingCopy() {
    const QString title = QStringLiteral("Reset Help Contents Working Copy");
    if (refuseOutsideWorkingCopy(m, title))
        return;
    // The question comes before the reset because the bundled topics replace the working copy; as
    // above, only an explicit Yes goes on.
    if (m.prompts->question(m.dialogParent, title,
                            QStringLiteral("Reset help contents working copy from bundled resources?\n\nAny unsaved "
                                           "edits in the working copy will be lost."),
                            QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
        return;
    try {
        const QString path = m.helpContent.resetWorkingFromResource();
        m.prompts->information(m.dialogParent, title, QStringLiteral("Help contents working copy reset to:\n") + path);
    } catch (const LarkspanError &error) {
        std::fprintf(stderr, "help: resetting the working copy failed: %s\n", qPrintable(error.message()));
        m.prompts->critical(m.dialogParent, title,
                            QStringLiteral("Failed to reset help contents working copy:\n") + error.message());
    }
}

// Text made only of white space counts as no traceback, both for the argument and for the one the
// crash service remembers. The dialog then gets nullopt rather than an empty string.
void ApplicationCommands::showBugReportDialog(const QString &tracebackText) {
    QString traceback = tracebackText.trimmed();
    if (traceback.isEmpty() && m.crashes)
        traceback = m.crashes->mostRecentTraceback().value_or(QString()).trimmed();
    BugReportDialog dialog(*m.prompts, m.dialogParent, m.gitHash,
                           traceback.isEmpty() ? std::nullopt : std::optional<QString>(traceback));
    m.prompts->execDialog(dialog);
}

void ApplicationCommands::onCrashCaptured(const QString &tracebackText) {
    // A crash that arrives while a report is waiting or open is dropped, not queued.
    if (m_crashDialogPending)
        return;
    // Set before the timer is started, so that a second crash in the same turn of the event loop
    // is already held back.
    m_crashDialogPending = true;
    // Having this object as the timer's context cancels the call if the object is destroyed first.
    QTimer::singleShot(0, this, [this, tracebackText] {
        // Cleared however the dialog ends, so the next crash can report again.
        struct Clear {
            bool &flag;
            ~Clear() { flag = false; }
        } clear{m_crashDialogPending};
        showBugReportDialog(tracebackText);
    });
}

namespace {

// A key that was never stored reads as an empty string, the same as one holding only white space.
QString settingText(SettingsService &settings, const QString &key) {
    return settings.valueOr(key, QString()).trimmed();
}

// Turns the settings' "empty means not set" into the optional that the version check takes.
std::optional<QString> present(const QString &text) {
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

} // namespace

// Reads the settings on the calling thread and gives the worker only copies, so the worker never
// touches the settings service. While this object exists, versionCheckFinished follows whether the
// check found something, found nothing or failed.
void ApplicationCommands::runVersionCheck() {
    const QString url = VersionCheckService::defaultManifestUrl();
    if (url.isEmpty()) {
        // No site configured: the program stays silent.
        emit versionCheckFinished();
        return;
    }
    const QString legacy = settingText(m.settings, QStringLiteral("dismissed_update_version"));
    QString line = settingText(m.settings, QStringLiteral("dismissed_line_version"));
    QString upgrade = settingText(m.settings, QStringLiteral("dismissed_upgrade_version"));
    // The older single key stands in for whichever newer key is empty. With a legacy value of 1.4,
    // no line value and an upgrade value of 2.0, the check runs with 1.4 for the line and 2.0 for
    // the upgrade.
    if (line.isEmpty())
        line = legacy;
    if (upgrade.isEmpty())
        upgrade = legacy;
    QPointer<ApplicationCommands> self(this);
    QThread *worker = QThread::create([self, url, line, upgrade] {
        std::optional<UpdateAvailable> offer;
        try {
            const UpdateCheck check =
                VersionCheckService::checkForUpdates(QLatin1String(VERSION), present(line), present(upgrade), url);
            // At most one offer is shown per check, and an update within the line wins over an
            // upgrade.
            offer = check.lineUpdate ? check.lineUpdate : check.upgrade;
        } catch (const std::exception &error) {
            // The offer stays empty after a failure, and the code below still runs, so the
            // finished signal is not lost.
            ignoreError(error, "the version check is a courtesy: a failure means no offer");
        }
        // The result is queued because the dialog has to be created on this object's thread, not
        // on the worker. The pointer is tested again on arrival, as the object may have gone in
        // the meantime.
        if (self)
            QMetaObject::invokeMethod(
                self.data(),
                [self, offer] {
                    if (!self)
                        return;
                    // The dialog is shown before the signal, so whoever hears versionCheckFinished
                    // can already find it through versionUpdateDialog().
                    if (offer)
                        self->showVersionUpdateDialog(*offer);
                    emit self->versionCheckFinished();
                },
                Qt::QueuedConnection);
    });
    worker->setObjectName(QStringLiteral("larkspan-version-check"));
    // Quitting does not wait for the check; a finished one cleans up after itself.
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker->start();
}

// Null until a notice has been shown. A notice the user has closed is still returned, because
// closing does not delete it.
VersionUpdateDialog *ApplicationCommands::versionUpdateDialog() const { return m_versionUpdateDialog.data(); }

void ApplicationCommands::showVersionUpdateDialog(const UpdateAvailable &update) {
    // The new offer is discarded while a notice is on screen; it is not kept for later.
    if (m_versionUpdateDialog && m_versionUpdateDialog->isVisible())
        return;
    // The dialog outlives this call, so its callback holds a pointer to the settings and its own
    // copy of the update rather than references to locals.
    SettingsService *settings = &m.settings;
    auto *dialog = new VersionUpdateDialog(update, *m.prompts, m.dialogParent, [settings, update](const QString &version) {
        // The dismissed version goes under the key that matches the kind of offer, so dismissing a
        // line update does not silence an upgrade. runVersionCheck reads both keys back on its
        // next run.
        settings->setGlobal(update.sameLine ? QStringLiteral("dismissed_line_version")
                                            : QStringLiteral("dismissed_upgrade_version"),
                            version.toStdString());
    });
    // With delete-on-close off, a closed notice lives on until the next one replaces it here or
    // its parent is destroyed.
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    if (m_versionUpdateDialog)
        m_versionUpdateDialog->deleteLater();
    m_versionUpdateDialog = dialog;
    m.prompts->showDialog(*dialog);
}

// Both widgets are kept as plain pointers, so they must stay alive for as long as the count can be
// refreshed. A plain QLabel shows the count too, but only a ClickableLabel opens the messages.
void ApplicationCommands::attachMessagesIndicator(QAction *messagesAction, QLabel *messagesLabel) {
    m_messagesAction = messagesAction;
    m_messagesLabel = messagesLabel;
    if (auto *clickable = qobject_cast<ClickableLabel *>(messagesLabel))
        connect(clickable, &ClickableLabel::pressed, this, &ApplicationCommands::showMessages);
    refreshMessagesAction();
}

void ApplicationCommands::runMessageCheck() {
    // A setting that was never stored counts as false, so the check runs only once it has been
    // switched on.
    const bool allowed = jsonIsTruthy(m.settings.valueOr(QStringLiteral("check_for_messages"), OrderedJson(false)));
    const QString url = MotdService::defaultUrl();
    if (!allowed || url.isEmpty()) {
        // Nothing leaves the machine.
        refreshMessagesAction();
        // Emitted on this early path too, so a listener waiting for the check to end is not left
        // hanging.
        emit messageCheckFinished();
        return;
    }
    // Same route as the version check: the worker fetches, and the queued lambda touches this
    // object on its own thread.
    QPointer<ApplicationCommands> self(this);
    QThread *worker = QThread::create([self, url] {
        QList<MotdMessage> messages;
        try {
            messages = MotdService::fetch(url);
        } catch (const std::exception &error) {
            ignoreError(error, "the news check is a courtesy: a failure means no messages this run");
        }
        if (self)
            QMetaObject::invokeMethod(
                self.data(),
                [self, messages] {
                    if (!self)
                        return;
                    // An empty list, which is also what a failed fetch leaves, is not passed on.
                    // The messages and the stored read state therefore stay as they were instead
                    // of being pruned against nothing.
                    if (!messages.isEmpty())
                        self->onMessagesArrived(messages);
                    emit self->messageCheckFinished();
                },
                Qt::QueuedConnection);
    });
    worker->setObjectName(QStringLiteral("larkspan-messages"));
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker->start();
}

// Replaces the earlier list rather than adding to it, and prunes the stored state against the new
// one.
void ApplicationCommands::onMessagesArrived(const QList<MotdMessage> &messages) {
    m_messages = messages;
    MotdService::State state = MotdService::prune(MotdService::loadState(m.settings), messages);
    // Saved before the refresh, because refreshMessagesAction loads the state from the settings
    // again and would otherwise count with the old one.
    MotdService::saveState(m.settings, state);
    refreshMessagesAction();
    // Picked with the pruned state; a newer batch replaces crucial messages that are still
    // waiting.
    m_pendingCrucial = MotdService::toInterrupt(messages, state);
    if (!m_pendingCrucial.isEmpty())
        showCrucialWhenReady();
}

void ApplicationCommands::showCrucialWhenReady(int attempt) {
    if (m_pendingCrucial.isEmpty())
        return;
    // Never over another dialog or into a window the author is not using:
    // the message waits, checked every 2 s for about a minute, then less often.
    const bool busy = (m.dialogParent && !m.dialogParent->isActiveWindow()) || QApplication::activeModalWidget();
    // Without a parent window only an open modal dialog counts as busy.
    if (busy) {
        // Attempts 0 to 29 wait 2 s each, 60 s in all; from attempt 30 on the wait is 10 s, with
        // no upper limit. The timer dies with this object.
        QTimer::singleShot(attempt < 30 ? 2000 : 10000, this, [this, attempt] { showCrucialWhenReady(attempt + 1); });
        return;
    }
    // The list is copied and cleared before the dialog opens. The dialog runs its own event loop,
    // and another waiting check that fires in it then finds nothing to show and returns.
    const QList<MotdMessage> crucial = m_pendingCrucial;
    m_pendingCrucial.clear();
    showMessagesOnly(crucial);
}

// Without an action nothing is updated, not even the label.
void ApplicationCommands::refreshMessagesAction() {
    if (!m_messagesAction)
        return;
    const int count = int(MotdService::unread(m_messages, MotdService::loadState(m.settings)).size());
    m_messagesAction->setText(count > 0 ? QStringLiteral("Messages (%1)").arg(count) : QStringLiteral("Messages"));
    if (!m_messagesLabel)
        return;
    // The label disappears at zero, while the menu entry stays and merely loses its number.
    m_messagesLabel->setVisible(count > 0);
    // The text is rich text, hence the entities and the bold tag. A count of 1 reads "1 message",
    // a count of 3 "3 messages".
    m_messagesLabel->setText(QStringLiteral("&nbsp;✉&nbsp;<b>%1</b>&nbsp;%2&nbsp;")
                                 .arg(count)
                                 .arg(count == 1 ? QStringLiteral("message") : QStringLiteral("messages")));
}

// Counts again once the dialog has ended, so the indicator follows whatever read state was stored
// while it was open.
void ApplicationCommands::showMessages() {
    NewsDialog dialog(MotdService::forPanel(m_messages, MotdService::loadState(m.settings)), m.settings, *m.prompts,
                      m.dialogParent);
    m.prompts->execDialog(dialog);
    refreshMessagesAction();
}

// Passes the full message list along with the few to be shown, unlike showMessages, which passes
// the panel's selection.
void ApplicationCommands::showMessagesOnly(const QList<MotdMessage> &only) {
    NewsDialog dialog(m_messages, m.settings, *m.prompts, m.dialogParent, only);
    m.prompts->execDialog(dialog);
    refreshMessagesAction();
}

// Only puts the path together; neither the folder nor the file is created here.
QString ApplicationCommands::profilingLogPath() const {
    QString folder = m.db.configDir;
    if (folder.isEmpty())
        folder = QDir::home().filePath(QStringLiteral(".Larkspan"));
    return QDir(folder).filePath(QStringLiteral("profiling.log"));
}

void ApplicationCommands::configureProfiling() {
    bool enabled = false;
    int maxMb = 10;
    try {
        // Both settings are read in one try block, so a bad size also undoes a switch that was
        // read correctly.
        enabled = truthValue(m.settings.valueOr(QStringLiteral("profiling_enabled"), OrderedJson(false)));
        maxMb = megabytes(m.settings.valueOr(QStringLiteral("profiling_max_log_mb"), OrderedJson()));
    } catch (const std::invalid_argument &error) {
        // A size that is no whole number turns profiling off rather than
        // letting the log grow without bound.
        ignoreError(error, "profiling is a diagnostic; with an unreadable size it stays off");
        // The switch may already be true when the size throws, so it has to be set back. Enabled
        // with a size of "big" ends as off with 10 MB.
        enabled = false;
        maxMb = 10;
    }
    // Called when profiling is off as well, so that switching the setting off takes effect.
    perftimer::configure(enabled, profilingLogPath(), maxMb);
}

void ApplicationCommands::openPerformanceDiagnostics() {
    PerformanceDiagnosticsDialog dialog(&m.settings, *m.prompts, m.dialogParent);
    m.prompts->execDialog(dialog);
}

void ApplicationCommands::showAbout() {
    // The callback may use this object because the dialog is a local that ends before the method
    // returns.
    AboutDialog dialog(m.gitHash, [this] { showLicencesFile(); }, m.dialogParent);
    m.prompts->execDialog(dialog);
}

// Tells three outcomes apart: the text was read, the file is missing, or it is there but cannot be
// read.
void ApplicationCommands::showLicencesFile() {
    const auto text = LicencesDialog::readShipped(QStringLiteral("licenses.md"));
    // A missing and an unreadable file both leave the text empty, so the missing file is tested
    // first; what reaches the next test does exist.
    if (!text && !QFile::exists(LicencesDialog::noticesPath())) {
        m.prompts->information(m.dialogParent, QStringLiteral("Licences"),
                               QStringLiteral("The licences file could not be located. See licenses.md in the "
                                              "installation directory."));
        return;
    }
    if (!text) {
        m.prompts->warning(m.dialogParent, QStringLiteral("Licences"),
                           QStringLiteral("Could not read licences file:\nThe file is not readable UTF-8 text."));
        return;
    }
    LicencesDialog dialog(*text, m.dialogParent);
    m.prompts->execDialog(dialog);
}

} // namespace larkspan
