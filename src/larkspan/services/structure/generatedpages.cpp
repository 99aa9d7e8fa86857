/*
 * Builds the text of the two generated pages, the contents list and the bibliography, from the
 * current state of the database. The contents page walks the tree in reading order and emits
 * indented plain text; the bibliography page gathers the cited keys, sorts them and renders HTML
 * through a CSL session or the built-in formatter. Settings steer both, and the settings service
 * may be null, in which case the defaults given at each call apply. Nothing is stored, so a page
 * is as fresh as the call that made it.
 */
#include "services/structure/generatedpages.h"

#include "database/dbhandler.h"
#include "services/citations/bibliographyservice.h"
#include "services/citations/citationformatter.h"
#include "services/citations/citationprocessor.h"
#include "services/citations/citationusageservice.h"
#include "services/citations/citeprocsession.h"
#include "services/citations/cslstyles.h"
#include "services/store/settingsservice.h"
#include "services/store/treereader.h"
#include "utils/errorlog.h"
#include "utils/errors.h"
#include "utils/htmlentities.h"
#include "utils/jsontext.h"
#include "utils/textrules.h"

#include <QList>
#include <QPair>
#include <QSet>
#include <QStringList>
#include <algorithm>
#include <memory>

namespace larkspan {

namespace {

// Null becomes an invalid variant, which reads as empty text. Arrays and objects have no plain
// counterpart here and become their JSON text.
QVariant jsonToVariant(const OrderedJson &value) {
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    if (value.is_boolean())
        return value.get<bool>();
    if (value.is_number_integer())
        return QVariant::fromValue<qlonglong>(value.get<std::int64_t>());
    if (value.is_number_unsigned())
        return QVariant::fromValue<qulonglong>(value.get<std::uint64_t>());
    if (value.is_number_float())
        return value.get<double>();
    if (value.is_null())
        return {};
    return QString::fromStdString(value.dump());
}

// Only the first letter is raised and underscores stay: "about_author" gives "About_author". The
// empty check must come first, as the code below writes to the first character.
QString defaultSpecialLabel(const std::optional<QString> &specialType) {
    if (!specialType || specialType->isEmpty())
        return QStringLiteral("Untitled");
    QString label = specialType->toLower();
    label[0] = label[0].toUpper();
    return label;
}

// A title made of whitespace counts as missing, so a line of the contents is never blank. With
// useNodeTitle off, the stored title is ignored altogether.
QString labelFor(const std::optional<QString> &title, const QString &defaultLabel, bool useNodeTitle) {
    if (useNodeTitle && title) {
        const QString trimmed = stripSpace(*title);
        if (!trimmed.isEmpty())
            return trimmed;
    }
    return defaultLabel;
}

} // namespace

GeneratedPages::GeneratedPages(DBHandler &dbHandler, SettingsService *settingsService)
    : m_dbHandler(dbHandler), m_settingsService(settingsService) {}

QVariant GeneratedPages::settingValue(const char *key, const QVariant &fallback) const {
    if (!m_settingsService)
        return fallback;
    // An unreadable setting reads as its default (a discarded value marks none read).
    const OrderedJson value =
        m_settingsService->valueOr(QString::fromLatin1(key), OrderedJson(OrderedJson::value_t::discarded));
    // A stored null is not a failed read: it comes back as an invalid variant, not as the
    // fallback, so callers must handle an empty result themselves.
    return value.is_discarded() ? fallback : jsonToVariant(value);
}

bool GeneratedPages::settingFlag(const char *key, bool fallback) const {
    if (!m_settingsService)
        return fallback;
    // As above.
    return jsonIsTruthy(m_settingsService->valueOr(QString::fromLatin1(key), OrderedJson(fallback)));
}

QString GeneratedPages::contentsPage(const QString &manuscriptId) {
    const bool includeSpecial = settingFlag("include_special_in_contents", true);
    const bool showScenes = settingFlag("show_scene_titles_in_derived", false);
    const bool showSections = settingFlag("show_section_titles_in_derived", false);
    const bool useNodeTitle = settingFlag("contents_use_node_title", true);

    QList<TreeReader::ChapterRow> listed;
    TreeReader tree(m_dbHandler);
    for (const TreeReader::ChapterRow &chapter : tree.chaptersInReadingOrder(manuscriptId)) {
        // The contents chapter is left out so that the page does not list itself. A normal chapter
        // without a special type differs from "contents" and so passes. With special chapters
        // turned off, the anchor alone decides.
        if (includeSpecial ? chapter.specialType != QLatin1String("contents")
                           : chapter.anchor == QLatin1String("normal"))
            listed.append(chapter);
    }
    if (listed.isEmpty())
        return QStringLiteral("(No chapters yet \u2014 add chapters and scenes to see them listed here.)");

    QStringList lines;
    // The number advances for each normal chapter, even one shown under its own title: after "The
    // Storm", an untitled second chapter reads "Chapter 2". Special chapters do not use up
    // numbers.
    int normalChapterNum = 0;
    for (const TreeReader::ChapterRow &chapter : listed) {
        const bool normal = chapter.anchor == QLatin1String("normal");
        QString defaultLabel;
        if (normal)
            defaultLabel = QStringLiteral("Chapter %1").arg(++normalChapterNum);
        else
            defaultLabel = defaultSpecialLabel(chapter.specialType);
        lines << labelFor(chapter.title, defaultLabel, useNodeTitle);
        // Special chapters are listed without their scenes. Since sections are reached only
        // through the scene loop, the section setting has no effect while scenes are hidden.
        if (!normal || !showScenes)
            continue;
        // Scene numbers restart in each chapter, and section numbers in each scene. As with
        // chapters, a titled one still uses up its number.
        int sceneNum = 0;
        for (const TreeReader::ChildRow &scene : tree.scenesOf(chapter.id)) {
            lines << QStringLiteral("    ") +
                         labelFor(scene.title, QStringLiteral("Scene %1").arg(++sceneNum), useNodeTitle);
            if (!showSections)
                continue;
            int sectionNum = 0;
            for (const TreeReader::ChildRow &section : tree.sectionsOf(scene.id))
                lines << QStringLiteral("        ") +
                             labelFor(section.title, QStringLiteral("Section %1").arg(++sectionNum), useNodeTitle);
        }
    }
    return lines.join(QLatin1Char('\n'));
}

QString GeneratedPages::bibliographyPage(const QString &manuscriptId) {
    static const QString placeholder =
        QStringLiteral("(No citations yet \u2014 insert a citation to populate the bibliography.)");
    // The usage check comes first, so a manuscript without citations never loads its bibliography
    // entries.
    const QSet<QString> used = CitationUsageService(m_dbHandler).usedKeys(manuscriptId);
    if (used.isEmpty())
        return placeholder;
    const auto entries = std::make_shared<const EntriesByKey>(BibliographyService(m_dbHandler).entriesByKey(manuscriptId));
    // Cited keys that have an entry, registered in reference-list order so
    // that styles numbering by first citation number alphabetically.
    QList<QPair<ReferenceSortKey, QString>> cited;
    // A cited key without an entry is dropped, as there is nothing to render for it. If that drops
    // all of them, the page shows the same placeholder as an uncited manuscript.
    for (const QString &key : used) {
        const auto item = entries->find(toStd(key));
        if (item != entries->end())
            cited.append({referenceSortKey(*item), key});
    }
    if (cited.isEmpty())
        return placeholder;
    // A QSet has no dependable order, so the sort also makes the page repeatable. Entries with
    // equal sort keys are ordered by citation key, which keeps equal authors and titles from
    // swapping places between calls.
    std::sort(cited.begin(), cited.end(), [](const auto &a, const auto &b) {
        if (a.first < b.first)
            return true;
        if (b.first < a.first)
            return false;
        return a.second < b.second;
    });

    QString style = settingValue("citation_style", QStringLiteral("chicago")).toString();
    // Catches a setting stored as null or empty text, which settingValue passes on without using
    // its fallback.
    if (style.isEmpty())
        style = QStringLiteral("chicago");
    const QString label = settingValue("bibliography_label", QString()).toString();
    const QString heading = label.isEmpty() ? headingForStyle(style) : label;
    // The heading can be the author's own text, so it is escaped: "Books & Papers" must not break
    // the markup. The entries below are requested as HTML and are added as they come.
    QString page = QStringLiteral("<p align='center'><span style='font-size:16pt; font-weight:700;'>") +
                   htmlEscape(heading, true) + QStringLiteral("</span></p>");

    QStringList rendered;
    const QString cslId = normalizeStyleId(style);
    if (cslId.startsWith(QLatin1String("csl:"))) {
        try {
            // Each key is cited on its own in sorted order, because a numbering style assigns its
            // numbers by first citation. With no session the list stays empty.
            if (const auto session = cslSessionFor(cslId, entries)) {
                for (const auto &[sortKey, key] : cited)
                    session->cite(QStringList{key});
                rendered = session->bibliographyEntries(QStringLiteral("html"));
            }
        } catch (const std::exception &error) {
            // The CSL processor is a plug-in that may raise anything of its
            // own; the built-in formatter below then renders the entries.
            ignoreError(error, "the CSL engine is a plug-in that may raise anything of its own; the built-in formatter renders the entries");
            rendered.clear();
        }
    }
    // An empty list is the signal to fall back, whether the style is not a CSL one, no session was
    // available, the engine failed or it returned nothing. The lookup by key cannot miss here,
    // because cited holds only keys found in the entries above.
    if (rendered.isEmpty()) {
        for (const auto &[sortKey, key] : cited)
            rendered << renderRuns(formatReference(entries->at(toStd(key)), style), QStringLiteral("html"));
    }
    for (const QString &entry : rendered)
        page += QStringLiteral("<p>") + entry + QStringLiteral("</p>");
    return page;
}

} // namespace larkspan
