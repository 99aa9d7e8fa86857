/*
 * Keeps inline grammar checking going without holding up the GUI thread. An edit restarts a
 * debounce timer; when it fires, the scene's HTML is handed to a worker, which leaves its result
 * in a shared slot that the GUI thread polls and passes to the highlighter. The service and
 * highlighter are replaced whenever a manuscript opens or closes, so most steps first test that
 * they exist. attach() has to run before any of this reacts, since it makes the connections and
 * registers the underline layer. Availability of LanguageTool is tracked apart from the stored
 * switch, so losing the server does not overwrite the author's choice.
 */
#include "gui/editor/grammarcheckcommands.h"

#include "gui/common/framecolours.h"
#include "gui/common/nodeselection.h"
#include "gui/common/openmanuscript.h"
#include "gui/common/statuserror.h"
#include "gui/common/userprompts.h"
#include "gui/editor/editoroverlays.h"
#include "gui/editor/grammarhighlighter.h"
#include "gui/editor/grammarrulesdialog.h"
#include "gui/editor/resizableimagetextedit.h"
#include "integrations/grammar/grammarbackendmanager.h"
#include "integrations/grammar/languagetoolservermanager.h"
#include "services/analysis/grammarservice.h"
#include "services/session/manuscriptsession.h"
#include "services/store/settingsservice.h"
#include "utils/errorlog.h"
#include "utils/jsontext.h"
#include "utils/stderrlog.h"

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QMenu>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QSignalBlocker>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <atomic>
#include <optional>
#include <stdexcept>
#include <thread>

namespace larkspan {

namespace {

const QString AVAILABLE_TOOL_TIP = QStringLiteral(
    "Inline grammar checking \u2014 optional external LanguageTool integration (configure in Preferences \u2192 Grammar)");
const QString UNAVAILABLE_TOOL_TIP = QStringLiteral(
    "Grammar checking unavailable \u2014 LanguageTool was not detected (configure it in Preferences \u2192 Grammar).");

const QString AVAILABLE_INDICATOR_TIP =
    QStringLiteral("LanguageTool detected \u2014 inline grammar checking is available.");
const QString UNAVAILABLE_INDICATOR_TIP =
    QStringLiteral("LanguageTool not detected. Click 'Set up LanguageTool' in Preferences \u2192 Grammar to install it, "
                   "or point at a running server URL.");

// A worker of the open book: it holds what it uses (the service, its slot),
// and the book waits for it before it goes, so none outlives the book.
// Without a book it does not keep the program alive at exit.
template <typename Work>
void startDaemon(OpenManuscript &manuscript, Work &&work) {
    // The session's stop flag is ignored, so work once started runs to its end. The lambda is
    // mutable because the moved-in callable may change its own state when called.
    if (ManuscriptSession *session = manuscript.session()) {
        session->startWork([work = std::forward<Work>(work)](const std::atomic_bool &) mutable { work(); });
        return;
    }
    std::thread(std::forward<Work>(work)).detach();
}

} // namespace

// One check's hand-back: written once by the worker, read by the GUI poll.
struct GrammarCheckSlot {
    // Guards issues and failures, which the worker fills and the poll takes out.
    QMutex mutex;
    // Empty optional: the check threw and there is no result. An empty list is a result too: the
    // check ran and found nothing to show, so old underlines are replaced by none.
    std::optional<QList<GrammarIssue>> issues;
    GrammarCheckFailures failures;
    // Set last by the worker, so a poll that reads true also sees everything written before it.
    std::atomic<bool> done = false;
};

GrammarCheckCommands::GrammarCheckCommands(GrammarCheckContext context, QObject *parent) : QObject(parent), m(context) {}

// The layer function set in attach() captures this object, so it must be emptied before the object
// goes. The pointer is null if the overlays went first or attach() never ran, and then nothing is
// touched.
GrammarCheckCommands::~GrammarCheckCommands() {
    // The overlays may outlive this (or go first, in the window's teardown).
    if (m_overlaysAlive)
        m_overlaysAlive->grammarLayer = nullptr;
}

// Meant to be called once: a second call would connect each signal twice.
void GrammarCheckCommands::attach() {
    connect(&m.manuscript, &OpenManuscript::opened, this, &GrammarCheckCommands::setupForManuscript);
    connect(&m.manuscript, &OpenManuscript::closed, this, &GrammarCheckCommands::setupForManuscript);
    connect(&m.grammarCheckBox, &QCheckBox::toggled, this, &GrammarCheckCommands::onGrammarCheckToggled);
    // Told before textChanged: an edit that changes the length changed the text.
    connect(m.contentEdit.document(), &QTextDocument::contentsChange, this, [this](int, int removed, int added) {
        if (removed != added)
            m_lengthChanged = true;
    });
    connect(&m.contentEdit, &QTextEdit::textChanged, this, &GrammarCheckCommands::onContentTextChanged);
    connect(&m.checkTimer, &QTimer::timeout, this, &GrammarCheckCommands::runGrammarCheck);
    connect(&m.rulesAction, &QAction::triggered, this, &GrammarCheckCommands::openGrammarRulesDialog);
    // The debounce as the window set it; a retry waits less, once.
    m_debounceMs = m.checkTimer.interval();
    m_overlaysAlive = &m.overlays;
    // Looks the highlighter up at each call instead of capturing it, because setupForManuscript()
    // replaces it. Between manuscripts the layer is simply an empty list.
    m.overlays.grammarLayer = [this] {
        return m_highlighter ? m_highlighter->selections() : QList<QTextEdit::ExtraSelection>();
    };
    m.rulesAction.setEnabled(true);
    m.grammarCheckBox.setToolTip(UNAVAILABLE_TOOL_TIP);
}

// A missing setting counts as on. A stored value that is no boolean is judged by its truthiness
// instead of being rejected.
bool GrammarCheckCommands::storedSwitch() const {
    const OrderedJson value = m.settings.valueOr(QStringLiteral("grammar_check_enabled"), OrderedJson(true));
    return value.is_boolean() ? value.get<bool>() : jsonIsTruthy(value);
}

// Anything but an array yields an empty set, and array items that are not strings are skipped, so
// a damaged setting suppresses fewer rules but does not stop the check.
QSet<QString> GrammarCheckCommands::suppressedRules() const {
    QSet<QString> ids;
    const OrderedJson value = m.settings.valueOr(QStringLiteral("grammar_suppressed_rules"), OrderedJson());
    if (value.is_array())
        for (const OrderedJson &id : value)
            if (id.is_string())
                ids.insert(jsonString(id));
    return ids;
}

// Null in three cases: no manuscript open, no session, or a session already closing. New work is
// therefore not tied to a book on its way out.
ManuscriptSession *GrammarCheckCommands::openSession() const {
    ManuscriptSession *session = m.manuscript.session();
    return m.manuscript.isOpen() && session && !session->closing() ? session : nullptr;
}

void GrammarCheckCommands::pushUnderlines() { m.overlays.apply(m.contentEdit); }

// Runs for opening and closing alike: it first takes down whatever the last book left, then builds
// up only what the present state allows. With no book open, the highlighter and service stay null
// and the box is disabled.
void GrammarCheckCommands::setupForManuscript() {
    m.checkTimer.stop();
    // Read before the reset, since the highlighter answers it. The push must come after the reset,
    // so that the layer already returns nothing and the old underlines vanish.
    const bool hadUnderlines = m_highlighter && !m_highlighter->selections().isEmpty();
    m_highlighter.reset();
    if (hadUnderlines)
        pushUnderlines();
    m_service.reset();
    m_checkRunning = false;
    const bool open = m.manuscript.isOpen();
    // Grammar underlines exist only where spelling does.
    if (ManuscriptSession *session = openSession(); session && session->spelling()) {
        m_highlighter = std::make_unique<GrammarHighlighter>(&m.contentEdit);
        m_highlighter->setRefreshCallback([this] { pushUnderlines(); });
    }
    // Must precede applyGrammarCheckState() below: scheduleGrammarCheck() does nothing without a
    // service, so the first check of the book would not be scheduled.
    warmUpGrammarService();
    {
        // With signals on, showing the stored value would run onGrammarCheckToggled() and write it
        // straight back into the manuscript. The state is applied by hand below instead.
        const QSignalBlocker blocker(&m.grammarCheckBox);
        m.grammarCheckBox.setChecked(storedSwitch());
    }
    m.grammarCheckBox.setEnabled(open);
    applyGrammarCheckState(open && m.grammarCheckBox.isChecked());
}

// Does nothing when a service is already held, so repeated calls start no second initialisation.
void GrammarCheckCommands::warmUpGrammarService() {
    ManuscriptSession *session = openSession();
    if (!session || m_service)
        return;
    if (m.serverManager)
        m.serverManager->refreshSettingsSnapshot();
    m_service = session->sharedGrammar();
    // The worker captures its own shared pointer, so the service lives until initialize() returns
    // even if m_service is reset meanwhile.
    startDaemon(m.manuscript, [service = m_service] { service->initialize(); });
}

// Keeps the same service object and initialises it again, so others sharing it stay on the one in
// use. If none is held yet, this is just a warm-up.
void GrammarCheckCommands::restartGrammarService() {
    if (!m.manuscript.isOpen())
        return;
    if (!m_service) {
        warmUpGrammarService();
        return;
    }
    if (m.serverManager)
        m.serverManager->refreshSettingsSnapshot();
    m_service->reset();
    startDaemon(m.manuscript, [service = m_service] { service->initialize(); });
}

void GrammarCheckCommands::refreshGrammarAvailability() {
    bool available = false;
    try {
        if (m.serverManager)
            m.serverManager->refreshSettingsSnapshot();
        available = GrammarBackendManager(&m.settings, m.serverManager).isAvailable();
    } catch (const std::exception &error) {
        ignoreError(error, "a failed look for LanguageTool counts as none found");
        available = false;
    }
    // Only the step from absent to present restarts the service; repeated looks that find it each
    // time do not. The flag starts false, so the first successful look counts as such a step.
    const bool appeared = available && !m_grammarAvailable;
    m_grammarAvailable = available;
    if (appeared)
        restartGrammarService();
    // The indicator is set afresh on the next line, so an earlier failure no longer needs a later
    // check to clear it.
    m_serverFailing = false;
    setIntegrationStatus(&m.languageToolStatusLabel, QStringLiteral("LanguageTool"), available,
                         available ? AVAILABLE_INDICATOR_TIP : UNAVAILABLE_INDICATOR_TIP);
    if (!available) {
        if (m.grammarCheckBox.isChecked()) {
            // Blocking the signal keeps the forced switch-off out of the manuscript's settings;
            // setupForManuscript() can still read the author's own choice later. The blocked
            // signal is also why the state is applied by hand.
            const QSignalBlocker blocker(&m.grammarCheckBox);
            m.grammarCheckBox.setChecked(false);
            applyGrammarCheckState(false);
        }
        m.grammarCheckBox.setEnabled(false);
        m.grammarCheckBox.setToolTip(UNAVAILABLE_TOOL_TIP);
        return;
    }
    m.grammarCheckBox.setEnabled(m.manuscript.isOpen());
    m.grammarCheckBox.setToolTip(AVAILABLE_TOOL_TIP);
}

// The switch takes effect even when saving it fails; the author then sees the error in the status
// bar. Without an open manuscript nothing is written.
void GrammarCheckCommands::onGrammarCheckToggled(bool checked) {
    if (m.manuscript.isOpen()) {
        try {
            m.settings.setManuscript(QStringLiteral("grammar_check_enabled"), checked);
        } catch (const std::exception &error) {
            showWindowStatusError(&m.contentEdit, QStringLiteral("The grammar switch could not be saved"), error);
        }
    }
    applyGrammarCheckState(checked);
}

// Three cases: on and editable clears the old findings and schedules a check; off stops the timer
// and clears them; on but read-only hides the underlines while keeping the findings and the timer
// as they are.
void GrammarCheckCommands::applyGrammarCheckState(bool enabled) {
    if (!m_highlighter)
        return;
    const bool editable = !m.contentEdit.isReadOnly();
    m_highlighter->setEnabled(enabled && editable);
    if (enabled && editable) {
        m_highlighter->clearIssues();
        scheduleGrammarCheck();
    } else if (!enabled) {
        // A check already due would still send the text.
        m.checkTimer.stop();
        m_highlighter->clearIssues();
    }
}

void GrammarCheckCommands::onContentTextChanged() {
    // Redrawing the spelling marks announces a change too; only a change of
    // the text itself pushes the check back. A key that adds or deletes is
    // one for certain, so a long scene is not copied at every key; a change
    // of the same length (a redraw, a letter replaced) is compared.
    if (m_lengthChanged) {
        // The text is not copied here, so m_lastText falls behind and is marked stale. After
        // typing one letter, the next same-length change counts as a real change whatever it was;
        // it stores the text, and from then on plain redraws are recognised.
        m_lengthChanged = false;
        m_lastTextStale = true;
        scheduleGrammarCheck();
        return;
    }
    const QString text = m.contentEdit.toPlainText();
    const bool same = !m_lastTextStale && text == m_lastText;
    m_lastText = text;
    m_lastTextStale = false;
    if (!same)
        scheduleGrammarCheck();
}

// The one gate for starting the debounce, so callers need not test the conditions themselves.
// Starting a running timer restarts it, so steady typing keeps pushing the check back.
void GrammarCheckCommands::scheduleGrammarCheck() {
    if (!m_highlighter || !m_service || m.contentEdit.isReadOnly() || !m.grammarCheckBox.isChecked())
        return;
    // The interval is passed each time because a retry in runGrammarCheck() starts the same timer
    // with retryMs, which would otherwise remain its interval.
    m.checkTimer.start(m_debounceMs);
}

void GrammarCheckCommands::runGrammarCheck() {
    if (!m_service || !m_service->available() || !m_highlighter)
        return;
    // Switched off or made read-only while the check waited (behind a slow one).
    if (!m.grammarCheckBox.isChecked() || m.contentEdit.isReadOnly())
        return;
    // One check at a time. The text is read only when the retry gets through, so edits made during
    // the wait are included.
    if (m_checkRunning) {
        m.checkTimer.start(m.retryMs);
        return;
    }
    // Everything the worker needs is read here and captured by value, because widgets and the
    // selection belong to the GUI thread.
    const QString html = m.contentEdit.document()->toHtml();
    const QString nodeId = m.selection.node() ? m.selection.node()->nodeId : QString();
    const QSet<QString> suppressed = suppressedRules();
    m_checkRunning = true;
    // Shared by worker and poll, so the slot lasts until the later of the two lets go.
    auto slot = std::make_shared<GrammarCheckSlot>();
    startDaemon(m.manuscript, [service = m_service, slot, html, nodeId, suppressed] {
        try {
            GrammarCheckFailures failures;
            QList<GrammarIssue> issues = service->checkContent(html, nodeId, &failures);
            issues.removeIf([&suppressed](const GrammarIssue &issue) { return suppressed.contains(issue.ruleId); });
            // Locked only after the slow call to the service, so the GUI thread never waits on it
            // for longer than two assignments.
            QMutexLocker lock(&slot->mutex);
            slot->issues = std::move(issues);
            slot->failures = failures;
        } catch (const std::exception &error) {
            // The underlines stay as they were; the next edit checks again.
            printStderr(QStringLiteral("Grammar check failed: %1").arg(QString::fromUtf8(error.what())));
        }
        // Reached after a caught exception too. Without it the poll would re-arm itself endlessly
        // and m_checkRunning would stay true, blocking later checks.
        slot->done = true;
    });
    // Kept only to compare identity in pollCheck(); it must not be dereferenced, as the
    // highlighter may be gone by then.
    const GrammarHighlighter *started = m_highlighter.get();
    QTimer::singleShot(m.pollMs, this, [this, slot, started, nodeId] { pollCheck(slot, started, nodeId); });
}

void GrammarCheckCommands::pollCheck(std::shared_ptr<GrammarCheckSlot> slot, const GrammarHighlighter *started,
                                     const QString &nodeId) {
    if (!slot->done) {
        QTimer::singleShot(m.pollMs, this, [this, slot, started, nodeId] { pollCheck(slot, started, nodeId); });
        return;
    }
    // Cleared before the tests below, so a result that is dropped still frees the way for the next
    // check.
    m_checkRunning = false;
    std::optional<QList<GrammarIssue>> issues;
    GrammarCheckFailures failures;
    {
        QMutexLocker lock(&slot->mutex);
        issues = std::move(slot->issues);
        failures = slot->failures;
    }
    // The indicator is updated even if the findings are then dropped: whether the server answered
    // does not depend on which node is showing.
    showServerAnswered(failures);
    // A result for a highlighter of a manuscript since closed is dropped, and
    // so is one for a node the editor has left while the server took its time.
    if (!issues || !m_highlighter || m_highlighter.get() != started)
        return;
    if (nodeId != (m.selection.node() ? m.selection.node()->nodeId : QString()))
        return;
    m_highlighter->setIssues(*issues);
    emit issuesShown(int(issues->size()));
}

// A single failure outweighs any successes in the same check. With failed 1 and checked 5 the
// indicator turns grey; it recovers only with failed 0 and checked above 0. A check with both at 0
// says nothing about the server and leaves it unchanged.
void GrammarCheckCommands::showServerAnswered(const GrammarCheckFailures &failures) {
    if (failures.failed > 0) {
        // An address is known but the server did not answer: grey, and why.
        m_serverFailing = true;
        const QString why = failures.describe();
        setIntegrationStatus(&m.languageToolStatusLabel, QStringLiteral("LanguageTool"), false,
                             QStringLiteral("LanguageTool did not answer — ") + why);
        showWindowStatusError(&m.contentEdit, QStringLiteral("Grammar check"), std::runtime_error(why.toStdString()));
        return;
    }
    if (m_serverFailing && failures.checked > 0) {
        m_serverFailing = false;
        setIntegrationStatus(&m.languageToolStatusLabel, QStringLiteral("LanguageTool"), m_grammarAvailable,
                             m_grammarAvailable ? AVAILABLE_INDICATOR_TIP : UNAVAILABLE_INDICATOR_TIP);
    }
}

void GrammarCheckCommands::openGrammarRulesDialog() {
    if (!m.manuscript.isOpen()) {
        m.prompts.information(&m.dialogParent, QStringLiteral("Grammar Rules"), QStringLiteral("Please open a manuscript first."));
        return;
    }
    // The callback only schedules a check; runGrammarCheck() reads the suppressed rules anew, so
    // changed rules apply from that check on.
    GrammarRulesDialog dialog(m_service.get(), &m.settings, [this] { scheduleGrammarCheck(); }, &m.dialogParent);
    m.prompts.execDialog(dialog);
}

// Hides the old node's findings before new text arrives, so they cannot be drawn over it.
// Disabling first redraws once; the clearing that follows is then silent.
void GrammarCheckCommands::nodeLoadStarting() {
    if (!m_highlighter)
        return;
    m_highlighter->setEnabled(false);
    m_highlighter->clearIssues();
}

// The highlighter stays disabled for a read-only node or an unchecked box, so the loaded text
// shows no underlines.
void GrammarCheckCommands::nodeLoadFinished() {
    if (!m_highlighter)
        return;
    if (!m.contentEdit.isReadOnly() && m.grammarCheckBox.isChecked()) {
        m_highlighter->setEnabled(true);
        scheduleGrammarCheck();
    }
}

// Returns false when the click hits no finding or one without suggestions; the menu is then left
// untouched.
bool GrammarCheckCommands::addMenuSection(QMenu &menu, const QTextCursor &clickCursor) {
    if (!m_highlighter)
        return false;
    const QTextBlock block = clickCursor.block();
    const GrammarHighlighter::Hit hit = m_highlighter->matchAt(block, clickCursor.position() - block.position());
    if (hit.position < 0 || hit.suggestions.isEmpty())
        return false;
    menu.addAction(QStringLiteral("Grammar: \"%1\"").arg(hit.matchText))->setEnabled(false);
    for (const QString &suggestion : hit.suggestions.mid(0, 5)) {
        QAction *entry = menu.addAction(QStringLiteral("\u2192 ") + suggestion);
        // The hit is captured by value, since the highlighter's list may be replaced while the
        // menu is open.
        connect(entry, &QAction::triggered, this, [this, hit, suggestion] {
            if (m_highlighter) {
                m_highlighter->applySuggestion(hit.position, hit.matchText, suggestion);
            } else {
                QTextCursor cursor(m.contentEdit.document());
                cursor.setPosition(hit.position);
                cursor.setPosition(hit.position + int(hit.matchText.size()), QTextCursor::KeepAnchor);
                cursor.insertText(suggestion);
            }
            scheduleGrammarCheck();
        });
    }
    return true;
}

} // namespace larkspan
