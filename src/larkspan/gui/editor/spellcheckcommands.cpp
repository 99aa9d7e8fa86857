/*
 * Connects the spelling service of the open manuscript to the underlines, controls and context
 * menu of the content editor. attach wires the signals; from then on opening or closing a
 * manuscript, or a change of its spelling, runs setupSpellCheck, which tears down the old
 * highlighter, borrows the session's service, and brings controls and underlines into line. The
 * service is not owned here, so m_service is dropped before the book closes and the methods that
 * need it test it first. Node loads are bracketed by nodeLoadStarting and nodeLoadFinished.
 */
#include "gui/editor/spellcheckcommands.h"

#include "gui/common/openmanuscript.h"
#include "gui/common/statuserror.h"
#include "gui/editor/defaulttextcolour.h"
#include "gui/editor/editoroverlays.h"
#include "gui/editor/resizableimagetextedit.h"
#include "gui/editor/spellcheckhighlighter.h"
#include "services/session/manuscriptsession.h"
#include "services/spelling/spellcheckservice.h"
#include "services/spelling/spellingwords.h"
#include "services/store/settingsservice.h"
#include "utils/errorlog.h"
#include "utils/jsontext.h"
#include "utils/stderrlog.h"

#include <QAction>
#include <QCheckBox>
#include <QMenu>
#include <QSignalBlocker>
#include <QTextBlock>
#include <QTextCursor>
#include <stdexcept>

namespace larkspan {

namespace {

const QString SPELL_TOOL_TIP = QStringLiteral("Enable inline spell checking for this manuscript");

QString quoted(const QString &word) { return QLatin1Char('"') + word + QLatin1Char('"'); }

} // namespace

SpellCheckCommands::SpellCheckCommands(SpellCheckContext context, QObject *parent) : QObject(parent), m(context) {}

SpellCheckHighlighter *SpellCheckCommands::highlighter() const { return m_highlighter.data(); }

SpellCheckCommands::~SpellCheckCommands() {
    // The highlighter reads the service: it goes first.
    delete m_highlighter.data();
}

void SpellCheckCommands::attach() {
    connect(&m.manuscript, &OpenManuscript::opened, this, &SpellCheckCommands::setupSpellCheck);
    // Closing runs the same setup: with no open session it builds nothing and resets the controls.
    connect(&m.manuscript, &OpenManuscript::closed, this, &SpellCheckCommands::setupSpellCheck);
    // The underlines let go of the dictionary before the book does, on every road out.
    connect(&m.manuscript, &OpenManuscript::aboutToClose, this, &SpellCheckCommands::teardown);
    connect(&m.spellCheckBox, &QCheckBox::toggled, this, &SpellCheckCommands::onSpellCheckToggled);
    // triggered, unlike toggled, is not sent by setChecked, so ticking these entries in code does
    // not come back as a language change.
    connect(&m.ukAction, &QAction::triggered, this, [this] { setSpellLanguage(QStringLiteral("en_GB")); });
    connect(&m.usAction, &QAction::triggered, this, [this] { setSpellLanguage(QStringLiteral("en_US")); });
    connect(&m.overlays, &EditorOverlays::applied, this, &SpellCheckCommands::rehighlightSpellIfActive);
    syncControls();
    // Loading Hunspell's word list is the slowest step of opening a book:
    // it starts now, while the window comes up.
    const QString language = m.settings.valueOr(QStringLiteral("spell_check_language"), QString());
    SpellCheckService::prepareDictionary(language);
}

bool SpellCheckCommands::storedSwitch() const {
    const OrderedJson value = m.settings.valueOr(QStringLiteral("spell_check_enabled"), OrderedJson(true));
    // A missing setting counts as on. get<bool> throws for a value that is not a boolean, so such
    // values go through jsonIsTruthy.
    return value.is_boolean() ? value.get<bool>() : jsonIsTruthy(value);
}

void SpellCheckCommands::teardown() {
    // May run twice in one close, from aboutToClose and again from setupSpellCheck, so the
    // highlighter is tested first. Nothing here resets m_highlighter by hand: later null tests
    // rely on it clearing itself when the object is deleted.
    if (m_highlighter) {
        m_highlighter->setDocument(nullptr);
        delete m_highlighter.data();
    }
    m.colours.yieldTo({});
    m_service = nullptr;
}

ManuscriptSession *SpellCheckCommands::openSession() const {
    ManuscriptSession *session = m.manuscript.session();
    // A session that is closing counts as none, so no new highlighter is built on a service about
    // to go.
    return m.manuscript.isOpen() && session && !session->closing() ? session : nullptr;
}

void SpellCheckCommands::setupSpellCheck() {
    teardown();
    m_unavailableReason.clear();
    // Setup can run several times for one session; Qt::UniqueConnection keeps those runs from
    // stacking up connections, which would call setup more than once per change.
    if (ManuscriptSession *session = openSession()) {
        // A dictionary made anew (another language) is taken up again.
        connect(session, &ManuscriptSession::spellingChanged, this, &SpellCheckCommands::setupSpellCheck,
                Qt::UniqueConnection);
        if (SpellCheckService *service = session->spelling()) {
            m_service = service;
            auto *highlighter = new SpellCheckHighlighter(m.contentEdit.document(), m_service, this);
            highlighter->setColours(&m.colours);
            // Guarded: the window may tear the two down in either order.
            m.colours.yieldTo([guarded = QPointer<SpellCheckHighlighter>(highlighter)] {
                if (guarded)
                    guarded->rehighlightAll();
            });
            m_highlighter = highlighter;
            // Sent after m_service and m_highlighter are set: a listener that answers at once
            // through setEntityVocabulary would otherwise find no service, and its words would be
            // dropped.
            emit entityVocabularyWanted();
        } else {
            m_unavailableReason = session->spellingUnavailableReason();
            printStderr(QStringLiteral("Larkspan: ") + m_unavailableReason);
        }
    }
    // The controls come first because the next line reads the check box. syncControls sets it with
    // signals blocked, so the state has to be applied by hand.
    syncControls();
    applySpellCheckState(m.spellCheckBox.isChecked());
}

void SpellCheckCommands::syncControls() {
    const bool open = m.manuscript.isOpen();
    {
        // Setting the box in code would otherwise send toggled, and onSpellCheckToggled would
        // write the value straight back to the settings.
        const QSignalBlocker blocker(&m.spellCheckBox);
        m.spellCheckBox.setChecked(open && storedSwitch());
    }
    // Without a service the box of an open manuscript still shows the stored choice but cannot be
    // changed; the tool tip then gives the reason, if there is one.
    m.spellCheckBox.setEnabled(open && m_service);
    m.spellCheckBox.setToolTip(open && !m_service && !m_unavailableReason.isEmpty() ? m_unavailableReason
                                                                                     : SPELL_TOOL_TIP);
    for (QAction *action : {&m.ukAction, &m.usAction})
        action->setEnabled(m_service != nullptr);
    if (open) {
        updateSpellLangMenuChecks();
    } else {
        m.ukAction.setChecked(false);
        m.usAction.setChecked(false);
    }
}

void SpellCheckCommands::updateSpellLangMenuChecks() {
    // With no service the British entry is ticked as the default. A language other than these two
    // leaves both unticked.
    const QString language = m_service ? m_service->language() : QStringLiteral("en_GB");
    m.ukAction.setChecked(language == QStringLiteral("en_GB"));
    m.usAction.setChecked(language == QStringLiteral("en_US"));
}

void SpellCheckCommands::applySpellCheckState(bool enabled) {
    if (!m_highlighter)
        return;
    const bool on = enabled && !m.contentEdit.isReadOnly();
    m_highlighter->setEnabled(on);
    // The first pass after a load can meet a layout still being built.
    if (on)
        m_highlighter->scheduleRehighlight();
}

void SpellCheckCommands::onSpellCheckToggled(bool checked) {
    if (m.manuscript.isOpen()) {
        // A failed save is reported, but the switch still takes effect below.
        try {
            m.settings.setManuscript(QStringLiteral("spell_check_enabled"), checked);
        } catch (const std::exception &error) {
            showWindowStatusError(&m.contentEdit, QStringLiteral("The spelling switch could not be saved"), error);
        }
    }
    applySpellCheckState(checked);
    // Switching off draws no pass by itself: the marks go now, not at the next edit.
    if (!checked && m_highlighter)
        m_highlighter->rehighlightAll();
}

void SpellCheckCommands::setSpellLanguage(const QString &language) {
    if (!m_service || !SpellCheckService::SUPPORTED.contains(language))
        return;
    try {
        // If storing the choice fails, the message is shown and the service is switched to the new
        // language anyway.
        m.settings.setManuscript(QStringLiteral("spell_check_language"), language.toStdString());
    } catch (const std::exception &error) {
        showWindowStatusError(&m.contentEdit, QStringLiteral("The spelling language could not be saved"), error);
    }
    m_service->setLanguage(language);
    // showWindowStatusError is given an exception, so the service's reason is wrapped in one that
    // is never thrown.
    if (!m_service->available())
        showWindowStatusError(&m.contentEdit, QStringLiteral("Spelling"),
                              std::runtime_error(m_service->unavailableReason().toStdString()));
    rehighlightNow();
    updateSpellLangMenuChecks();
}

void SpellCheckCommands::setEntityVocabulary(const QSet<QString> &words) {
    if (!m_service)
        return;
    m_service->setEntityVocabulary(words);
    rehighlightNow();
}

void SpellCheckCommands::rehighlightNow() {
    // Runs at once and without asking the check box, unlike rehighlightSpellIfActive, which
    // schedules a pass and needs the box ticked.
    if (m_highlighter)
        m_highlighter->rehighlightAll();
}

void SpellCheckCommands::rehighlightSpellIfActive() {
    if (m_highlighter && m.spellCheckBox.isChecked())
        m_highlighter->scheduleRehighlight();
}

void SpellCheckCommands::nodeLoadStarting() {
    // Stays off until nodeLoadFinished puts back the state from the check box, so a load that
    // starts must also report its end.
    if (m_highlighter)
        m_highlighter->setEnabled(false);
}

void SpellCheckCommands::nodeLoadFinished() { applySpellCheckState(m.spellCheckBox.isChecked()); }

bool SpellCheckCommands::addMenuSection(QMenu &menu, const QTextCursor &clickCursor) {
    if (!m_service || !m_service->available())
        return false;
    const QTextBlock block = clickCursor.block();
    const QString text = block.text();
    // wordAt gets one paragraph's text, so the document position is made relative to the block.
    // With the block at 100 and a word at 6 of length 5, the selection below runs from 106 to 111.
    const std::optional<SpellingWords::Span> span =
        SpellingWords::wordAt(text, clickCursor.position() - block.position());
    // A token's selector and fields are no prose: the underlines skip them,
    // and a suggestion there would rewrite the token.
    if (!span || SpellingWords::inside(SpellingWords::tokenSpans(text), span->start))
        return false;
    // Checks, suggestions and the dictionary use the normalised word, while a replacement covers
    // the characters as they stand in the text.
    const QString word = SpellingWords::normalise(QStringView(text).mid(span->start, span->length));
    if (m_service->check(word)) {
        // A correct word gets one disabled line and still counts as a section, so the result is
        // true.
        menu.addAction(quoted(word) + QStringLiteral(" \u2014 spelled correctly"))->setEnabled(false);
        return true;
    }
    // The word is found again when chosen: the menu outlives no edit, but
    // the cursor is kept in the document's own coordinates.
    QTextCursor wordCursor(m.contentEdit.document());
    wordCursor.setPosition(block.position() + int(span->start));
    wordCursor.setPosition(block.position() + int(span->end()), QTextCursor::KeepAnchor);
    const QStringList suggestions = m_service->suggest(word);
    for (const QString &suggestion : suggestions) {
        QAction *entry = menu.addAction(suggestion);
        // The lambda holds its own copy of the cursor, and insertText replaces the selected word;
        // mutable is needed because insertText changes the cursor.
        connect(entry, &QAction::triggered, this, [this, wordCursor, suggestion]() mutable {
            wordCursor.insertText(suggestion);
            rehighlightNow();
        });
    }
    if (suggestions.isEmpty())
        menu.addAction(QStringLiteral("(No suggestions)"))->setEnabled(false);
    menu.addSeparator();
    QAction *add = menu.addAction(QStringLiteral("Add ") + quoted(word) + QStringLiteral(" to Dictionary"));
    // The service is tested again when the entry is chosen, because a teardown may have dropped it
    // since the menu was built.
    connect(add, &QAction::triggered, this, [this, word] {
        if (m_service && !m_service->addToDictionary(word))
            showWindowStatusError(&m.contentEdit, QStringLiteral("Spelling"),
                                  std::runtime_error(QStringLiteral("\"%1\" could not be added to the dictionary")
                                                         .arg(word)
                                                         .toStdString()));
        rehighlightNow();
    });
    QAction *ignore = menu.addAction(QStringLiteral("Ignore ") + quoted(word));
    connect(ignore, &QAction::triggered, this, [this, word] {
        if (m_service)
            m_service->ignoreWord(word);
        rehighlightNow();
    });
    return true;
}

} // namespace larkspan
