#include "gui/citations/citationcommands.h"

#include "services/entities/mergetokenresolver.h"
#include "gui/citations/citationspanel.h"
#include "gui/citations/citationstylemenu.h"
#include "gui/citations/cslrepositorydialog.h"
#include "gui/citations/insertcitationdialog.h"
#include "gui/citations/managecslstylesdialog.h"
#include "gui/citations/sourceentrydialog.h"
#include "gui/citations/zoteroimportdialog.h"
#include "gui/common/framecolours.h"
#include "gui/common/nodeselection.h"
#include "gui/common/openmanuscript.h"
#include "gui/common/statuserror.h"
#include "services/citations/cslstyles.h"
#include "gui/common/userprompts.h"
#include "gui/citations/citationoccurrencecommands.h"
#include "gui/common/contentview.h"
#include "gui/common/tokeninserter.h"
#include "services/citations/bibliographyservice.h"
#include "services/citations/citationformatter.h"
#include "services/citations/citationoccurrences.h"
#include "services/citations/citationusageservice.h"
#include "services/citations/zoteroconnector.h"
#include "services/citations/zoteroservice.h"
#include "services/store/editservice.h"
#include "services/store/settingsservice.h"
#include "services/structure/structureservice.h"
#include "utils/errorlog.h"
#include "utils/htmlentities.h"
#include "utils/errors.h"

#include <cstdio>
#include <QCheckBox>
#include <QStatusBar>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QStandardPaths>
#include <QTextEdit>
#include <QThreadPool>

namespace larkspan {

namespace {

const QString KIND_CITE = QStringLiteral("cite");
const QString KIND_IN = QStringLiteral("cite-in");
const QString KIND_NAME = QStringLiteral("cite-name");

QString menuText(QString label) { return label.replace(QLatin1Char('&'), QStringLiteral("&&")); }

} // namespace

CitationCommands::CitationCommands(CitationContext context, QObject *parent) : QObject(parent), m(std::move(context)) {
    connect(this, &CitationCommands::zoteroStatusChecked, this, &CitationCommands::onZoteroStatusChecked);
    if (m.contentEdit)
        m.contentEdit->viewport()->installEventFilter(this);
    if (m.panel)
        m.panel->whenBuilt([this] {
            CitationsPanel *panel = m.panel->built();
            connect(panel, &CitationsPanel::addCitationRequested, this, &CitationCommands::openInsertCitation);
            connect(panel, &CitationsPanel::addCitationForSourceRequested, this,
                    &CitationCommands::openInsertCitationForSource);
            connect(panel, &CitationsPanel::editOccurrenceRequested, this, &CitationCommands::editCitationOccurrence);
            refreshCitationsPanel();
        });
}

void CitationCommands::attach() {
    CitationOccurrenceCommands *occurrences = m.occurrences;
    if (occurrences) {
        connect(occurrences, &CitationOccurrenceCommands::citationsChanged, this,
                &CitationCommands::refreshCitationsPanel);
        if (m.panel)
            m.panel->whenBuilt([this, occurrences] {
                CitationsPanel *panel = m.panel->built();
                connect(panel, &CitationsPanel::occurrenceActivated, occurrences,
                        &CitationOccurrenceCommands::activateOccurrence);
                // Unlinking asks first when the citation's source is missing.
                connect(panel, &CitationsPanel::unlinkOccurrenceRequested, occurrences,
                        &CitationOccurrenceCommands::unlinkOccurrence);
                connect(panel, &CitationsPanel::removeOccurrenceRequested, occurrences,
                        &CitationOccurrenceCommands::removeOccurrence);
                connect(panel, &CitationsPanel::deleteSourceRequested, occurrences,
                        &CitationOccurrenceCommands::deleteSource);
            });
    }
    if (m.manuscript)
        connect(m.manuscript, &OpenManuscript::closed, this, &CitationCommands::refreshCitationsPanel);
}

void CitationCommands::followManuscript() {
    syncCitationStyleMenu();
    // A style written by another tool, or removed since, is not silently replaced.
    if (m.manuscript && m.manuscript->isOpen()) {
        const QString notice = unknownStyleNotice(currentStyle());
        if (!notice.isEmpty()) {
            std::fputs(("Larkspan: " + notice + "\n").toUtf8().constData(), stderr);
            if (m.statusBar)
                m.statusBar->showMessage(notice, 15000);
        }
    }
    // The Bibliography chapter already followed the opened book's citations,
    // before its outline was built (CitationOccurrenceCommands::onManuscriptOpened).
    refreshCitationsPanel();
}

bool CitationCommands::inResolvedView() const { return m.view && m.view->inResolvedView(); }

CitationCommands::~CitationCommands() {
    if (m.contentEdit)
        m.contentEdit->viewport()->removeEventFilter(this);
}

void CitationCommands::checkZoteroStatusAsync() {
    if (m_zoteroCheckInProgress)
        return;
    m_zoteroCheckInProgress = true;
    // The answer comes back through the application object, which outlives
    // the window: a window closed during a probe is simply not told.
    QPointer<CitationCommands> self(this);
    const QString baseUrl = m.zoteroBaseUrl.isEmpty() ? ZoteroService::DEFAULT_BASE_URL : m.zoteroBaseUrl;
    QThreadPool::globalInstance()->start([self, baseUrl] {
        bool running = false;
        try {
            running = ZoteroService(baseUrl).isAvailable();
        } catch (const std::exception &error) {
            ignoreError(error, "a Zotero that cannot be asked counts as not running, which the menu says");
            running = false;
        }
        if (QCoreApplication *app = QCoreApplication::instance())
            QMetaObject::invokeMethod(
                app,
                [self, running] {
                    if (self)
                        emit self->zoteroStatusChecked(running);
                },
                Qt::QueuedConnection);
    });
}

void CitationCommands::onZoteroStatusChecked(bool running) {
    m_zoteroCheckInProgress = false;
    m_zoteroAvailable = running;
    setIntegrationStatus(&m.zoteroStatusLabel, QStringLiteral("Zotero"), running,
                         running ? QStringLiteral("Zotero is running \u2014 import references via Citation \u2192 "
                                                  "Insert Citation.")
                                 : QStringLiteral("Zotero is not running (or its local API is off). Start Zotero and "
                                                  "enable Settings \u2192 Advanced \u2192 'Allow other applications "
                                                  "on this computer to communicate with Zotero'."));
}

void CitationCommands::setBibliographyLabel(const QString &label) {
    try {
        m.settings.setManuscript(QStringLiteral("bibliography_label"), label.toStdString());
    } catch (const std::exception &error) {
        // The heading is still changed for this session's outline.
        showStatusError(m.statusBar, QStringLiteral("The bibliography heading could not be saved"), error);
    }
    try {
        m.structure.setBibliographyChapterTitle(label.isEmpty() ? std::nullopt : std::optional<QString>(label));
    } catch (const std::exception &error) {
        // The setting holds.
        showStatusError(m.statusBar, QStringLiteral("The Bibliography chapter could not be renamed"),
                        error);
    }
    // The rebuild keeps the open node and loads it again, so an open
    // Bibliography page shows its new heading.
    if (ManuscriptSession *session = m.manuscript ? m.manuscript->session() : nullptr)
        session->announceStructureChanged(m.selection.nodeId().value_or(session->manuscriptId()));
}

// ---------------------------------------------------------------- shared reads and writes

QString CitationCommands::currentStyle() const {
    const QString stored = m.settings.valueOr(QStringLiteral("citation_style"), QString());
    return stored.isEmpty() ? CHICAGO : stored;
}

EntriesByKey CitationCommands::entriesOrEmpty() const {
    if (!m.bibliography || !m.manuscript || !m.manuscript->isOpen())
        return OrderedJson::object();
    try {
        return m.bibliography->entriesByKey(*m.manuscript->id());
    } catch (const std::exception &error) {
        logError(QStringLiteral("Reading the bibliography"), error);
        return OrderedJson::object();
    }
}

bool CitationCommands::editorIsReadOnly() const {
    return !m.contentEdit || m.contentEdit->isReadOnly() || m.selection.isEmpty();
}

std::optional<QString> CitationCommands::storedContent(const NodeRef &node) const {
    if (!m.edit)
        return std::nullopt;
    return m.edit->storedContent(node);
}

bool CitationCommands::writeContent(const NodeRef &node, const QString &content, const QString &failureTitle) {
    try {
        // The edit service's one road: index hits follow, and the listeners
        // of a content save (statuses, counts, restore points) hear of it.
        m.edit->updateContent(node, content);
    } catch (const std::exception &error) {
        m.prompts->critical(m.dialogParent, failureTitle,
                            QStringLiteral("Could not update the citation:\n") + errorText(error));
        return false;
    }
    // The open book tells the save road's listeners.
    if (ManuscriptSession *session = m.manuscript ? m.manuscript->session() : nullptr)
        session->announceContentSaved(node, !content.isEmpty());
    return true;
}

void CitationCommands::afterCitationChange() {
    if (m.occurrences)
        m.occurrences->syncBibliographyChapterNow();
    refreshCitationsPanel();
}

// ---------------------------------------------------------------- insert and sources

void CitationCommands::openInsertCitation() { runInsertCitationDialog(std::nullopt); }

void CitationCommands::editCitationsManage() { runInsertCitationDialog(std::nullopt); }

void CitationCommands::openInsertCitationForSource(const QString &key) { runInsertCitationDialog(key); }

void CitationCommands::runInsertCitationDialog(const std::optional<QString> &preselectKey) {
    if (!m.manuscript || !m.manuscript->isOpen()) {
        m.prompts->information(m.dialogParent, QStringLiteral("No Manuscript"),
                               QStringLiteral("Open a manuscript before inserting a citation."));
        return;
    }
    if (editorIsReadOnly()) {
        m.prompts->information(m.dialogParent, QStringLiteral("Not editable"),
                               QStringLiteral("Select an editable chapter, scene, or section first."));
        return;
    }
    InsertCitationDialog dialog(*m.prompts, *m.bibliography, *m.manuscript->id(), &m.settings, m.dialogParent);
    dialog.hooks.importFromZotero = [this](QWidget *parent) { return importFromZotero(parent, true); };
    dialog.hooks.sourcesChanged = [this] {
        if (inResolvedView())
            m.view->reloadOpenNode();
    };
    if (preselectKey) {
        ParsedCitation parsed;
        parsed.kind = KIND_CITE;
        parsed.keys = {*preselectKey};
        dialog.seed(parsed);
    }
    if (m.prompts->execDialog(dialog) != QDialog::Accepted)
        return;
    const std::optional<QString> token = dialog.citationToken();
    if (!token || token->isEmpty())
        return;
    // The markup view stores the typed token at once; the resolved view
    // writes it into the markup through the editor's saver.
    m.editor->insertTokenAtCursor(*token);
    afterCitationChange();
}

void CitationCommands::addCitationSourceManually() {
    if (!m.manuscript || !m.manuscript->isOpen()) {
        m.prompts->information(m.dialogParent, QStringLiteral("No manuscript"),
                               QStringLiteral("Open a manuscript before adding a citation source."));
        return;
    }
    SourceEntryDialog dialog(*m.prompts, *m.bibliography, *m.manuscript->id(), std::nullopt, {}, {}, m.dialogParent);
    if (m.prompts->execDialog(dialog) == QDialog::Accepted && dialog.savedKey())
        afterCitationChange();
}

void CitationCommands::addCitationSourceViaZotero() {
    if (!m.manuscript || !m.manuscript->isOpen()) {
        m.prompts->information(m.dialogParent, QStringLiteral("No manuscript"),
                               QStringLiteral("Open a manuscript before importing citation sources."));
        return;
    }
    if (importFromZotero(m.dialogParent) > 0)
        afterCitationChange();
}

int CitationCommands::importFromZotero(QWidget *parent, bool fromInsertDialog) {
    if (!m.manuscript || !m.manuscript->isOpen() || !m.bibliography)
        return 0;
    const QString manuscriptId = *m.manuscript->id();
    const QPointer<QWidget> parentGuard(parent);
    ZoteroConnector connector(m.zoteroBaseUrl);
    // The check runs on the connector's worker; the window waits for its
    // answer (at most the connector's time-out) without freezing.
    bool available = false;
    QEventLoop wait;
    int request = -1;
    connect(&connector, &ZoteroConnector::availabilityChecked, &wait, [&](int answered, bool running) {
        if (answered != request)
            return;
        available = running;
        wait.quit();
    });
    request = connector.checkAvailable();
    wait.exec();
    // The window took input while it waited: the manuscript may have been
    // closed, or another opened, and the parent closed with it.
    if (!m.manuscript || !m.manuscript->isOpen() || *m.manuscript->id() != manuscriptId || !m.bibliography ||
        (parent && !parentGuard)) {
        if (m.statusBar)
            m.statusBar->showMessage(QStringLiteral("The manuscript was closed while Larkspan waited for Zotero; "
                                                    "nothing was imported."),
                                     5000);
        return 0;
    }
    if (!available) {
        const QString how =
            fromInsertDialog
                ? QStringLiteral("Open Zotero and enable Settings \u2192 Advanced \u2192 \u201cAllow other applications on "
                                 "this computer to communicate with Zotero\u201d, then try again.")
                : QStringLiteral("Open Zotero and enable Settings -> Advanced -> \"Allow other applications on this "
                                 "computer to communicate with Zotero\", then try again.");
        m.prompts->information(parent, QStringLiteral("Zotero not found"),
                               QStringLiteral("Could not reach Zotero on this computer.\n\n") + how);
        return 0;
    }
    ZoteroImportDialog dialog(*m.prompts, connector, *m.bibliography, *m.manuscript->id(), currentStyle(), parent);
    if (m.prompts->execDialog(dialog) != QDialog::Accepted)
        return 0;
    return dialog.importedCount();
}

void CitationCommands::editCitationSource(const QString &key) {
    if (!m.manuscript || !m.manuscript->isOpen() || key.isEmpty())
        return;
    std::optional<BibliographyEntry> entry;
    try {
        entry = m.bibliography->getEntry(*m.manuscript->id(), key);
    } catch (const std::exception &error) {
        logError(QStringLiteral("Reading a bibliography entry"), error);
        entry.reset();
    }
    if (!entry) {
        m.prompts->warning(m.dialogParent, QStringLiteral("Source not found"),
                           QStringLiteral("This citation refers to a source that is no longer in the bibliography.  "
                                          "Add it again via Insert Citation -> Add Manually or Import from Zotero."));
        return;
    }
    SourceEntryDialog dialog(*m.prompts, *m.bibliography, *m.manuscript->id(),
                             entry->csl.is_object() ? entry->csl : OrderedJson::object(), key,
                             entry->source.isEmpty() ? QStringLiteral("manual") : entry->source, m.dialogParent);
    if (m.prompts->execDialog(dialog) != QDialog::Accepted)
        return;
    if (inResolvedView()) {
        try {
            m.view->reloadOpenNode();
        } catch (const std::exception &error) {
            // The chips show the new record at the next load.
            showStatusError(m.statusBar, QStringLiteral("The open node could not be reloaded"), error);
        }
    }
    afterCitationChange();
}

// ---------------------------------------------------------------- one occurrence

void CitationCommands::editCitationOccurrence(const NodeRef &node, int occurrenceIndex) {
    if (node.nodeType == NodeType::MANUSCRIPT || !m.manuscript || !m.manuscript->isOpen())
        return;
    std::optional<QString> content;
    try {
        content = storedContent(node);
    } catch (const std::exception &error) {
        logError(QStringLiteral("Reading a node's text to update its citations"), error);
        return;
    }
    if (!content)
        return;
    const QList<CitationTokenMatch> tokens = citationTokensInMarkup(*content);
    if (occurrenceIndex < 0 || occurrenceIndex >= tokens.size())
        return;
    const CitationTokenMatch &old = tokens.at(occurrenceIndex);
    InsertCitationDialog dialog(*m.prompts, *m.bibliography, *m.manuscript->id(), &m.settings, m.dialogParent);
    dialog.setWindowTitle(QStringLiteral("Edit Citation"));
    dialog.hooks.importFromZotero = [this](QWidget *parent) { return importFromZotero(parent, true); };
    dialog.seed(old.parsed);
    if (m.prompts->execDialog(dialog) != QDialog::Accepted)
        return;
    const std::optional<QString> token = dialog.citationToken();
    if (!token || token->isEmpty() || *token == old.raw)
        return;
    const QString changed = content->left(old.start) + *token + content->mid(old.end);
    if (!writeContent(node, changed, QStringLiteral("Edit Citation")))
        return;
    if (m.selection.nodeId() == node.nodeId && m.view)
        m.view->reloadOpenNode();
    afterCitationChange();
}

bool CitationCommands::rewriteCitationTokenAt(int citationIndex, const TokenBuilder &builder) {
    const std::optional<NodeRef> node = m.selection.node();
    if (!node || node->nodeType == NodeType::MANUSCRIPT || !m.manuscript || !m.manuscript->isOpen())
        return false;
    std::optional<QString> content;
    try {
        content = storedContent(*node);
    } catch (const std::exception &error) {
        logError(QStringLiteral("Reading a node's text to find its citation"), error);
        return false;
    }
    if (!content)
        return false;
    const QList<CitationTokenMatch> tokens = citationTokensInMarkup(*content);
    if (citationIndex < 0 || citationIndex >= tokens.size())
        return false;
    const CitationTokenMatch &old = tokens.at(citationIndex);
    const std::optional<QString> replacement = builder(old.parsed, old.raw);
    if (!replacement)
        return false;
    const QString changed = content->left(old.start) + *replacement + content->mid(old.end);
    if (changed == *content)
        return false;
    if (!writeContent(*node, changed, QStringLiteral("Update failed")))
        return false;
    if (m.view)
        m.view->reloadOpenNode();
    afterCitationChange();
    return true;
}

void CitationCommands::changeCitationType(int citationIndex, const QString &kind, const QString &nameFormat,
                                          bool forceEtal) {
    if (kind != KIND_CITE && kind != KIND_IN && kind != KIND_NAME)
        return;
    const QString format = nameFormat.toLower();
    rewriteCitationTokenAt(citationIndex, [&](const ParsedCitation &parsed, const QString &) -> std::optional<QString> {
        if (parsed.keys.isEmpty())
            return std::nullopt;
        QStringList parts;
        if (kind != KIND_NAME) {
            const QString locator = parsed.locator.value_or(QString()).trimmed();
            if (!locator.isEmpty())
                parts << locator;
            if (format != QStringLiteral("last"))
                parts << QStringLiteral("fmt:") + format;
        } else if (format != QStringLiteral("last")) {
            parts << format;
        }
        if (forceEtal)
            parts << QStringLiteral("etal");
        return QStringLiteral("[[") + kind + QLatin1Char(':') + parsed.keys.first() +
               (parts.isEmpty() ? QString() : QLatin1Char('|') + parts.join(QLatin1Char('|'))) + QStringLiteral("]]");
    });
}

void CitationCommands::convertCitationToText(int citationIndex) {
    if (!m_convertWarningOff) {
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Convert citation to plain text"),
                        QStringLiteral("Converting this citation to plain text will remove the reference to its "
                                       "source.  If this was the only occurrence of that source in the manuscript, "
                                       "the source will no longer appear in the reference list at export time."),
                        QMessageBox::Yes | QMessageBox::No, m.dialogParent);
        box.setObjectName(QStringLiteral("convertCitationWarning"));
        box.setInformativeText(
            QStringLiteral("The plain-text version stays in the prose exactly as it currently reads.  Continue?"));
        box.setDefaultButton(QMessageBox::No);
        auto *dontAsk = new QCheckBox(QStringLiteral("Don't show this warning again this session"), &box);
        box.setCheckBox(dontAsk);
        const int answer = m.prompts->execDialog(box);
        if (box.clickedButton() != box.button(QMessageBox::Yes) && answer != QMessageBox::Yes)
            return;
        if (dontAsk->isChecked())
            m_convertWarningOff = true;
    }
    const QString style = currentStyle();
    const EntriesByKey entries = entriesOrEmpty();
    rewriteCitationTokenAt(citationIndex, [&](const ParsedCitation &parsed, const QString &) -> std::optional<QString> {
        const std::optional<QString> text = renderCitationText(parsed, entries, style);
        if (!text || text->isEmpty())
            return std::nullopt;
        return htmlEscape(*text, false);
    });
}

void CitationCommands::removeCitation(int citationIndex) {
    rewriteCitationTokenAt(citationIndex,
                           [](const ParsedCitation &, const QString &) -> std::optional<QString> { return QString(); });
}

// ---------------------------------------------------------------- the chip menu

bool CitationCommands::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() == QEvent::ContextMenu && m.contentEdit && watched == m.contentEdit->viewport()) {
        auto *menuEvent = static_cast<QContextMenuEvent *>(event);
        if (QMenu *menu = buildChipMenu(menuEvent->pos(), m.contentEdit)) {
            menu->setAttribute(Qt::WA_DeleteOnClose);
            menu->popup(menuEvent->globalPos());
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

std::optional<int> CitationCommands::citationIndexAt(const QPoint &viewportPos) const {
    if (!m.contentEdit || !inResolvedView() || m.selection.isEmpty() || !m.occurrences)
        return std::nullopt;
    const int position = m.contentEdit->cursorForPosition(viewportPos).position();
    const QList<QPair<int, int>> spans = m.occurrences->citationSpans();
    for (int i = 0; i < spans.size(); ++i)
        if (spans.at(i).first <= position && position <= spans.at(i).second)
            return i;
    return std::nullopt;
}

QMenu *CitationCommands::buildChipMenu(const QPoint &viewportPos, QWidget *parent) {
    const std::optional<int> index = citationIndexAt(viewportPos);
    if (!index)
        return nullptr;
    const NodeRef node = *m.selection.node();
    std::optional<ParsedCitation> parsed;
    try {
        if (const std::optional<QString> content = storedContent(node)) {
            const QList<CitationTokenMatch> tokens = citationTokensInMarkup(*content);
            if (*index < tokens.size())
                parsed = tokens.at(*index).parsed;
        }
    } catch (const std::exception &error) {
        logError(QStringLiteral("Reading the citation under the cursor"), error);
        parsed.reset();
    }
    const EntriesByKey entries = entriesOrEmpty();
    OrderedJson record;
    if (parsed && !parsed->keys.isEmpty() && entries.contains(parsed->keys.first().toStdString()))
        record = entries[parsed->keys.first().toStdString()];
    const QString kind = parsed ? parsed->kind : KIND_CITE;
    QString styleId = DEFAULT_CSL_STYLE;
    styleId = normalizeStyleId(m.settings.valueOr(QStringLiteral("citation_style"), QString()));

    auto *menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("citationChipMenu"));
    const int at = *index;
    QAction *editSource = menu->addAction(QStringLiteral("Edit source\u2026"));
    editSource->setEnabled(parsed && !parsed->keys.isEmpty());
    if (parsed && !parsed->keys.isEmpty()) {
        const QString key = parsed->keys.first();
        connect(editSource, &QAction::triggered, this, [this, key] { editCitationSource(key); });
    }
    connect(menu->addAction(QStringLiteral("Edit citation\u2026")), &QAction::triggered, this,
            [this, node, at] { editCitationOccurrence(node, at); });
    menu->addSeparator();
    if (parsed && (kind == KIND_CITE || kind == KIND_IN || kind == KIND_NAME) && parsed->keys.size() == 1 &&
        record.is_object())
        buildCitationTypeSubMenu(menu->addMenu(QStringLiteral("Citation type")), record, styleId, *parsed, at);

    QMenu *styles = menu->addMenu(QStringLiteral("Citation style (manuscript-wide)"));
    const bool known = parsed && !parsed->keys.isEmpty() && record.is_object();
    const auto preview = [&](const QString &style) -> QString {
        if (!known || !citeprocAvailable)
            return QStringLiteral("?");
        try {
            const std::optional<QString> text = renderCitationText(*parsed, entries, style);
            return text && !text->isEmpty() ? *text : QStringLiteral("?");
        } catch (const std::exception &error) {
            ignoreError(error, "a citation the formatter refuses shows as \"?\", as an unknown key does");
            return QStringLiteral("?");
        }
    };
    const auto styleRow = [&](const QString &value, const QString &label) {
        QAction *row = styles->addAction(menuText(label));
        row->setCheckable(true);
        row->setChecked(value == styleId);
        connect(row, &QAction::triggered, this, [this, value] { changeCitationStyle(value); });
    };
    static const QList<QPair<QString, QString>> topRows = {
        {QStringLiteral("csl:chicago-author-date"), QStringLiteral("Chicago (author-date)")},
        {QStringLiteral("csl:apa"), QStringLiteral("APA")},
        {QStringLiteral("csl:modern-language-association"), QStringLiteral("MLA")},
        {QStringLiteral("csl:harvard-cite-them-right"), QStringLiteral("Harvard")}};
    QStringList topValues;
    for (const auto &[value, name] : topRows) {
        topValues << value;
        styleRow(value, name + QStringLiteral("  \u2014  ") + preview(value));
    }
    QList<CslStyleEntry> others;
    for (const CslStyleEntry &style : bundledStyles())
        if (!topValues.contains(QStringLiteral("csl:") + style.id))
            others << style;
    if (!others.isEmpty()) {
        styles->addSeparator();
        for (const CslStyleEntry &style : others)
            styleRow(QStringLiteral("csl:") + style.id, style.label);
    }
    const QList<CslStyleEntry> installed = userStyles();
    if (!installed.isEmpty()) {
        styles->addSeparator();
        for (const CslStyleEntry &style : installed)
            styleRow(QStringLiteral("csl:") + style.id, style.label + QStringLiteral("  (installed)"));
    }
    menu->addSeparator();
    connect(menu->addAction(QStringLiteral("Convert to plain text\u2026")), &QAction::triggered, this,
            [this, at] { convertCitationToText(at); });
    connect(menu->addAction(QStringLiteral("Remove citation")), &QAction::triggered, this,
            [this, at] { removeCitation(at); });
    return menu;
}

void CitationCommands::buildCitationTypeSubMenu(QMenu *menu, const OrderedJson &record, const QString &styleId,
                                                const ParsedCitation &parsed, int citationIndex) {
    const QString currentKind = parsed.kind;
    const QString currentFormat = parsed.nameFormat.value_or(QStringLiteral("last")).toLower();
    const bool currentEtal = parsed.forceEtal;
    const std::optional<QString> locator = parsed.locator;
    int authors = 1;
    if (record.is_object()) {
        const auto count = [&](const char *role) {
            return record.contains(role) && record[role].is_array() ? int(record[role].size()) : 0;
        };
        authors = count("author");
        if (authors == 0)
            authors = count("editor");
    }
    const bool offerEtal = authors >= 2;
    const auto preview = [&](const QString &kind, const QString &format, bool etal) -> QString {
        try {
            if (kind == KIND_NAME)
                return formatAuthorname(record, styleId, format, etal);
            return formatIntext(record, styleId, locator, kind == KIND_IN, format, etal);
        } catch (const std::exception &error) {
            ignoreError(error, "a citation the formatter refuses shows as \"?\", as an unknown key does");
            return QStringLiteral("?");
        }
    };
    static const QStringList formats = {QStringLiteral("last"), QStringLiteral("initials"), QStringLiteral("full"),
                                        QStringLiteral("last-first")};
    static const QList<QPair<QString, QString>> kinds = {{KIND_CITE, QStringLiteral("Parenthetical")},
                                                         {KIND_IN, QStringLiteral("Narrative")},
                                                         {KIND_NAME, QStringLiteral("Author only")}};
    for (const QPair<QString, QString> &kindRow : kinds) {
        const QString kind = kindRow.first;
        const QString &label = kindRow.second;
        QMenu *sub = menu->addMenu(menuText(label + QStringLiteral(": ") + preview(kind, currentFormat, currentEtal)));
        const auto addRows = [&](bool etal) {
            for (const QString &format : formats) {
                QString text = preview(kind, format, etal);
                if (text.isEmpty())
                    text = QStringLiteral("?");
                QAction *row = sub->addAction(menuText(text));
                row->setCheckable(true);
                row->setChecked(kind == currentKind && format == currentFormat && etal == currentEtal);
                row->setData(QStringList{kind, format, etal ? QStringLiteral("etal") : QString()});
                connect(row, &QAction::triggered, this, [this, citationIndex, kind, format, etal] {
                    changeCitationType(citationIndex, kind, format, etal);
                });
            }
        };
        addRows(false);
        if (offerEtal) {
            sub->addSeparator();
            addRows(true);
        }
    }
}

// ---------------------------------------------------------------- the panel

void CitationCommands::refreshCitationsPanel() {
    // A panel not made yet is filled once it is.
    CitationsPanel *panel = m.panel ? m.panel->built() : nullptr;
    if (!panel)
        return;
    if (!m.manuscript || !m.manuscript->isOpen()) {
        panel->populate({}, {});
        return;
    }
    const QString id = *m.manuscript->id();
    try {
        const QList<BibliographyEntry> entries = m.bibliography->listEntries(id);
        const QString style = currentStyle();
        const EntriesByKey byKey = m.bibliography->entriesByKey(id);
        auto resolver = std::make_shared<MergeTokenResolver>(*m.db, &m.settings, id);
        const MergeResolver resolve = [resolver](const QString &text) { return resolver->resolveText(text).first; };
        const OccurrencesByKey occurrences = m.usage->occurrencesByKey(id, byKey, style, resolve);
        panel->populate(entries, occurrences);
    } catch (const std::exception &error) {
        // The panel keeps what it showed; the next refresh reads anew.
        showStatusError(m.statusBar, QStringLiteral("The Citations panel could not be refreshed"), error);
    }
}

// ---------------------------------------------------------------- styles

void CitationCommands::setStyleMenu(QMenu *menu) {
    m_styleMenu = new CitationStyleMenu(menu, this);
    connect(m_styleMenu, &CitationStyleMenu::styleChosen, this, &CitationCommands::setCitationStyle);
    connect(m_styleMenu, &CitationStyleMenu::manageRequested, this, &CitationCommands::manageInstalledCslStyles);
    rebuildCitationStyleMenu();
}

void CitationCommands::rebuildCitationStyleMenu() {
    if (!m_styleMenu)
        return;
    m_styleMenu->rebuild();
    syncCitationStyleMenu();
}

void CitationCommands::syncCitationStyleMenu() {
    // The row of the style citations are rendered in, however it was written.
    if (m_styleMenu)
        m_styleMenu->syncTicks(normalizeStyleId(currentStyle()));
}

void CitationCommands::reloadGeneratedPage() {
    // A generated page (the Bibliography) is rendered in the style when it
    // loads; the resolved view was shown again already.
    if (!m.view || inResolvedView() || !m.contentEdit || !m.contentEdit->isReadOnly() || m.selection.isEmpty())
        return;
    try {
        m.view->reloadOpenNode();
    } catch (const std::exception &error) {
        showStatusError(m.statusBar, QStringLiteral("The page could not be shown again"), error);
    }
}

void CitationCommands::setCitationStyle(const QString &style) {
    const QString wanted = normalizeStyleId(style);
    QString current = DEFAULT_CSL_STYLE;
    current = normalizeStyleId(m.settings.valueOr(QStringLiteral("citation_style"), QString()));
    if (wanted != current) {
        try {
            if (m.manuscript && m.manuscript->isOpen())
                m.settings.setManuscript(QStringLiteral("citation_style"), wanted.toStdString());
        } catch (const std::exception &error) {
            // The ticks below fall back to the stored value.
            showStatusError(m.statusBar, QStringLiteral("The citation style could not be saved"), error);
        }
        try {
            if (inResolvedView())
                m.view->reloadOpenNode();
            afterCitationChange();
        } catch (const std::exception &error) {
            // Chips and panel follow at the next load.
            showStatusError(m.statusBar, QStringLiteral("The citations could not be refreshed"), error);
        }
        reloadGeneratedPage();
    }
    syncCitationStyleMenu();
}

void CitationCommands::changeCitationStyle(const QString &style) {
    const QString wanted = normalizeStyleId(style);
    if (!wanted.startsWith(QStringLiteral("csl:")) && !validStyles().contains(wanted))
        return;
    QString current = DEFAULT_CSL_STYLE;
    current = normalizeStyleId(m.settings.valueOr(QStringLiteral("citation_style"), QString()));
    if (wanted == current)
        return;
    try {
        m.settings.setManuscript(QStringLiteral("citation_style"), wanted.toStdString());
    } catch (const std::exception &error) {
        m.prompts->critical(m.dialogParent, QStringLiteral("Style change failed"),
                            QStringLiteral("Could not save the citation-style change:\n") +
                                errorText(error));
        return;
    }
    if (inResolvedView())
        m.view->reloadOpenNode();
    afterCitationChange();
    reloadGeneratedPage();
    syncCitationStyleMenu();
}

void CitationCommands::loadCustomCslFile() {
    const QString downloads = QDir::home().filePath(QStringLiteral("Downloads"));
    const QString start = QDir(downloads).exists() ? downloads : QDir::homePath();
    const QString path = m.prompts->getOpenFileName(m.dialogParent, QStringLiteral("Load CSL Style File"), start,
                                                    QStringLiteral("CSL style files (*.csl);;All files (*)"));
    if (path.isEmpty())
        return;
    CslStyleEntry installed;
    try {
        installed = installUserStyleFromFile(path);
    } catch (const std::exception &error) {
        m.prompts->critical(m.dialogParent, QStringLiteral("Load failed"),
                            QStringLiteral("Could not install this CSL file:\n") + errorText(error));
        return;
    }
    rebuildCitationStyleMenu();
    setCitationStyle(QStringLiteral("csl:") + installed.id);
    if (m.statusBar)
        m.statusBar->showMessage(QStringLiteral("Installed CSL style: ") + installed.label, 5000);
}

void CitationCommands::openCslRepositoryBrowser() {
    CslRepositoryDialog dialog(m.cslRepository, m.dialogParent);
    if (m.prompts->execDialog(dialog) != QDialog::Accepted)
        return;
    const std::optional<QString> installed = dialog.installedStyleId();
    if (!installed || installed->isEmpty())
        return;
    rebuildCitationStyleMenu();
    setCitationStyle(QStringLiteral("csl:") + *installed);
}

void CitationCommands::manageInstalledCslStyles() {
    ManageCslStylesDialog dialog(
        *m.prompts,
        [this](const QString &styleId) {
            QString stored;
            stored = m.settings.valueOr(QStringLiteral("citation_style"), QString());
            if (stored == QStringLiteral("csl:") + styleId)
                setCitationStyle(CHICAGO);
            rebuildCitationStyleMenu();
        },
        m.dialogParent);
    m.prompts->execDialog(dialog);
}

} // namespace larkspan
