#pragma once

#include "gui/common/chipmap.h"
#include "services/store/nodetype.h"

#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <functional>
#include <memory>

class QTextEdit;
class QWidget;

class QTimer;

namespace larkspan {

class ContentView;

class BibliographyChapter;
class BibliographyService;
class CitationUsageService;
class NodeSelection;
class OpenManuscript;
class OutlineModel;
class SettingsService;
class StructureService;
class UserPrompts;

// What the occurrence commands work with, handed over by the window.
struct CitationOccurrenceContext {
    SettingsService &settings;
    BibliographyService &bibliography;
    // Built over the edit service, so its rewrites take the one save road.
    CitationUsageService &usage;
    StructureService &structure;
    OpenManuscript &manuscript;
    NodeSelection &selection;
    // Where an occurrence's node is found before the selection goes to it.
    const OutlineModel &outline;
    UserPrompts &prompts;
    QWidget &dialogParent;
    QTextEdit &contentEdit;
    // Which view the content editor shows, its chips, and reloading the open node.
    ContentView &view;
};

// The window's commands on single citation occurrences picked in the
// citations panel, the deletion of unused sources and the automatic
// Bibliography chapter. Node types are "chapter", "scene" and "section".
class CitationOccurrenceCommands : public QObject {
    Q_OBJECT
public:
    explicit CitationOccurrenceCommands(CitationOccurrenceContext context, QObject *parent = nullptr);
    ~CitationOccurrenceCommands() override;

    // (start, end) of every citation chip in the resolved view, in document order.
    QList<QPair<int, int>> citationSpans() const;
    BibliographyChapter &bibliographyChapter() const { return *m_chapter; }

    // The manuscript's opening.
    void attach();

public slots:
    void activateOccurrence(const larkspan::NodeRef &node, int occurrenceIndex);
    void unlinkOccurrence(const larkspan::NodeRef &node, int occurrenceIndex);
    void removeOccurrence(const larkspan::NodeRef &node, int occurrenceIndex);
    void deleteSource(const QString &key);
    // Selects the n-th citation of the open node: the whole chip in the
    // resolved view, the raw token in the markup view.
    void placeCursorAtCitation(int occurrenceIndex);
    void placeCitationCursorInMarkup(int occurrenceIndex);
    // After content saves, citation changes, style changes and openings; the
    // check runs on the next turn of the event loop, once per turn.
    void syncBibliographyChapter();
    // After a content save: the check, which reads the whole book, waits
    // until saves pause, so that typing never pays for it key by key.
    void syncBibliographyChapterAfterSave();
    // The same at once (tests, and callers outside any editor signal).
    void syncBibliographyChapterNow();
    // A manuscript was opened, its outline not yet built: the first sync
    // always reaches the structure service.
    void onManuscriptOpened();

signals:
    // Citations or sources changed; the citations panel reads them again.
    void citationsChanged();

private:
    bool rewriteOccurrence(const NodeRef &node, int occurrenceIndex, bool unlink);

    CitationOccurrenceContext m;
    std::unique_ptr<BibliographyChapter> m_chapter;
    bool m_syncQueued = false;
    QTimer *m_saveSyncTimer = nullptr;
};

} // namespace larkspan
