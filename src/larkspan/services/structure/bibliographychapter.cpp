/*
 * Adds or removes the automatic bibliography chapter when a manuscript gains its first citation or
 * loses its last. Each sync checks for citations, compares the answer with the remembered one and
 * calls the structure service only on a difference. The remembered answer is not tied to a
 * manuscript id, so forgetPresence must be called whenever another manuscript is opened.
 */
#include "services/structure/bibliographychapter.h"

#include "services/citations/citationusageservice.h"
#include "services/store/settingsservice.h"
#include "services/structure/structureservice.h"
#include "utils/errorlog.h"
#include "utils/jsontext.h"

namespace larkspan {

BibliographyChapter::BibliographyChapter(CitationUsageService &usage, StructureService &structure,
                                         SettingsService &settings)
    : m_usage(usage), m_structure(structure), m_settings(settings) {}

BibliographyChapter::Outcome BibliographyChapter::sync(const QString &manuscriptId) {
    if (manuscriptId.isEmpty())
        return Outcome::NoManuscript;
    bool present = false;
    try {
        // A failure here returns before the remembered presence is touched, so the next sync
        // checks again.
        present = m_usage.hasAny(manuscriptId);
    } catch (const std::exception &error) {
        // Nothing is known, so nothing is changed.
        logError(QStringLiteral("Checking whether the manuscript cites anything; nothing is changed"), error);
        return Outcome::CheckFailed;
    }
    // An empty optional equals neither true nor false, so the first sync after forgetPresence
    // always goes on to the structure service.
    if (m_lastPresence == present)
        return Outcome::Unchanged;
    // Kept even when the change below fails: it is tried again only when the
    // presence changes or the manuscript is opened anew.
    m_lastPresence = present;
    StructureService::BibliographyChange change = StructureService::BibliographyChange::Unchanged;
    try {
        change = m_structure.syncBibliographyChapter(present);
    } catch (const std::exception &error) {
        logError(QStringLiteral("Adding or removing the bibliography chapter"), error);
        return Outcome::ChangeFailed;
    }
    if (change == StructureService::BibliographyChange::Created) {
        QString label;
        // Only a newly created chapter gets the heading; a title changed later is not overwritten
        // here. A blank label counts as unset.
        label = m_settings.valueOr(QStringLiteral("bibliography_label"), QString()).trimmed();
        if (!label.isEmpty()) {
            try {
                m_structure.setBibliographyChapterTitle(label);
            } catch (const std::exception &error) {
                ignoreError(error, "a heading that cannot be written leaves the new chapter its default title");
            }
        }
        return Outcome::Created;
    }
    return change == StructureService::BibliographyChange::Removed ? Outcome::Removed : Outcome::Unchanged;
}

} // namespace larkspan
