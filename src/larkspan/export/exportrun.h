#pragma once

#include "export/backgroundimagematch.h"
#include "services/images/inlineimagematch.h"
#include "services/entities/mergetokenresolver.h"
#include "utils/jsontext.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace larkspan {

class CitationProcessor;
class DBHandler;
class ExportIndex;
class ExportProgress;
class ImageService;
class SettingsService;

// What every exporter is made from: the open manuscript's handler, its
// settings, the manuscript and, optionally, the image service (without it
// image tokens stay as written and no background is written).
struct ExportSources {
    DBHandler &dbHandler;
    SettingsService *settingsService = nullptr;
    QString manuscriptId;
    ImageService *imageService = nullptr;
};

// The settings every exporter reads the same way.
struct SharedExportSettings {
    bool showChapterTitles = true;
    bool showSceneTitles = false;
    bool showSectionTitles = false;
    bool includeAuthorNotes = false;
    bool includeBibliography = true;
    QString citationStyle = QStringLiteral("chicago");
};

// One chapter, scene or section as the walk reads it.
struct ExportNode {
    QString nodeType; // "chapter", "scene", "section"
    QString id;
    QString title;
    QString content;
    QString specialType; // chapters only; empty for an ordinary one
    QString anchor;      // chapters only
};

// Told the prose of one chapter in reading order. Prose lives only in the
// deepest node of each branch: a chapter with scenes and a scene with
// sections never reach leafProse.
class ExportWalkHandler {
public:
    virtual ~ExportWalkHandler() = default;
    // A chapter with scenes, or a scene with sections, before its first child.
    virtual void beforeChildren(const ExportNode &parent) {}
    virtual void enterScene(const ExportNode &scene, bool hasSections) {}
    virtual void enterSection(const ExportNode &section) {}
    virtual void leafProse(const ExportNode &leaf) = 0;
};

// How a format treats a fragment before its own reader sees it.
struct FragmentRules {
    // How a fragment that is plain text (not markup) is recognised; such a
    // fragment goes through the citations as plain text and is wrapped line
    // by line in escaped paragraphs.
    enum class PlainText { NotRecognised, NoLessThan, NoAngleBrackets };
    bool citations = true;
    PlainText plainText = PlainText::NotRecognised;
    bool promoteHeadings = true;
    bool promotePlainText = false;
    // Off in round-trip archives: merge tokens travel as written, so the
    // imported manuscript resolves them against its restored entities.
    bool mergeTokens = true;
};

struct PreparedFragment {
    QString html;
    bool wasPlainText = false;
};

// One export run: the shared part of every format. It reads the manuscript
// in reading order, takes each fragment through merge tokens, citations,
// heading promotion and inline images, resolves backgrounds, and gathers
// the warnings. A format's exporter makes one per call of its export and
// writes what the run hands it in its own form. Nothing is written to the
// manuscript.
class ExportRun {
public:
    explicit ExportRun(const ExportSources &sources);
    ~ExportRun();
    ExportRun(const ExportRun &) = delete;
    ExportRun &operator=(const ExportRun &) = delete;

    DBHandler &dbHandler() const { return m_sources.dbHandler; }
    const QString &manuscriptId() const { return m_sources.manuscriptId; }
    ImageService *imageService() const { return m_sources.imageService; }
    SettingsService *settingsService() const { return m_sources.settingsService; }

    // --- settings: a read that fails (unknown key, no settings service,
    // unreadable file) gives the fallback.
    OrderedJson setting(const QString &key, const OrderedJson &fallback) const;
    bool boolSetting(const QString &key, bool fallback) const;
    QString textSetting(const QString &key, const QString &fallback = {}) const;
    // A positive number, or nothing (empty, zero, not a number).
    std::optional<double> positiveNumberSetting(const QString &key) const;
    const SharedExportSettings &settings() const { return m_settings; }
    // Round trip shows every title whatever the settings say.
    void showAllTitles();

    // --- citations: made once, used only when the manuscript has sources.
    // Call before the walk; null when the run has none.
    CitationProcessor *enableCitations();
    CitationProcessor *citations() const { return m_citations.get(); }

    // --- the tree
    QString rawManuscriptTitle();
    // The title merge-resolved, `fallback` when it is empty.
    QString manuscriptTitle(const QString &fallback);
    // Front, then ordinary, then back matter, each by position; a chapter
    // with no known anchor comes first. With `only`, just those chapters.
    QList<ExportNode> chapters(const std::optional<QSet<QString>> &only = std::nullopt);
    QList<ExportNode> scenesOf(const QString &chapterId);
    QList<ExportNode> sectionsOf(const QString &sceneId);
    void walkChapterProse(const ExportNode &chapter, ExportWalkHandler &handler);
    // Whether a title of this level is written: the setting is on and the
    // title is not blank.
    bool wantsSceneHeading(const ExportNode &scene) const;
    bool wantsSectionHeading(const ExportNode &section) const;

    // --- progress: each format's chapter loop calls this at the top of
    // every pass, `done` chapters written of the loop's `total`. Throws
    // ExportCancelled (export/exportprogress.h) when the observer the
    // calling thread installed says stop; the exporter has written nothing
    // to its output yet, and unwinds.
    void chapterProgress(qsizetype done, qsizetype total);

    // --- fragments
    // Merge tokens (warnings gathered), with empty text returned as it is.
    QString resolve(const QString &text);
    // Merge tokens, then (by the rules) citations and heading promotion.
    // Nothing for a fragment that is empty or white space once resolved.
    std::optional<PreparedFragment> prepareFragment(const QString &content, const FragmentRules &rules = {});
    // Every image token replaced by what the format makes of it; without an
    // image service, or without tokens, the fragment as it is.
    QString replaceInlineImages(const QString &html,
                                const std::function<QString(const InlineImageMatch &)> &replacer) const;
    // The node's background when it resolves to a picture.
    std::optional<BackgroundImageMatch> resolvedBackground(const QString &nodeType, const QString &nodeId) const;

    // The back-of-book index of the manuscript, loaded on first use.
    ExportIndex &index();

    // --- names: an id read from the manuscript goes into a file name, an
    // archive entry or a reference only when it is a canonical UUID (lower
    // cased); any other gets a number of this run, the same every time.
    QString nameFor(const QString &rawId);

    // --- XML formats: characters no XML document may hold (C0 controls but
    // tab, line feed and carriage return; U+FFFE, U+FFFF; lone surrogates)
    // are dropped, with one warning for the run.
    QString xmlSafe(const QString &text);
    static bool isXmlSafe(const QString &text);

    // --- warnings: sorted, each once; the citation warnings are gathered
    // here once, after the walk, so fragments after the reference list
    // still report their unknown keys.
    void addWarning(const QString &warning);
    void addWarnings(const QStringList &warnings);
    QStringList finishWarnings();

    // An author's note is a paragraph on the note's background (#FFF3CD).
    // Strict: the colour must be the value of background or
    // background-color; otherwise anywhere in the style.
    static bool isAuthorNoteStyle(const QString &style, bool strict);

    static inline const QString XML_CHARACTERS_WARNING = QStringLiteral(
        "Some characters in the prose cannot be written to this format (control characters) and were left out.");

private:
    ExportNode nodeFromRow(const QString &nodeType, const QList<QVariant> &row) const;

    ExportSources m_sources;
    SharedExportSettings m_settings;
    MergeTokenResolver m_resolver;
    std::unique_ptr<CitationProcessor> m_citations;
    // Leaves citation tokens as written and names each in the warnings.
    std::unique_ptr<CitationProcessor> m_unrenderedCitations;
    std::unique_ptr<ExportIndex> m_index;
    QSet<QString> m_warnings;
    QHash<QString, QString> m_names;
    bool m_warnedXml = false;
    ExportProgress *m_progress = nullptr;
};

} // namespace larkspan
