#pragma once

#include <QString>
#include <optional>

namespace larkspan {

class CitationUsageService;
class SettingsService;
class StructureService;

// Keeps the automatic back-matter Bibliography chapter in step with the
// manuscript's citations: it exists exactly while some chapter, scene or
// section holds a citation token. The structure service is asked only when
// the presence changes, so an ordinary save costs one presence check.
class BibliographyChapter {
public:
    enum class Outcome { NoManuscript, CheckFailed, Unchanged, Created, Removed, ChangeFailed };

    BibliographyChapter(CitationUsageService &usage, StructureService &structure, SettingsService &settings);

    // Forgets the presence last seen: the next sync reaches the structure
    // service whatever it finds (every opening of a manuscript).
    void forgetPresence() { m_lastPresence.reset(); }
    std::optional<bool> lastPresence() const { return m_lastPresence; }

    // Creates or removes the chapter when the presence changed. A new
    // chapter takes the bibliography_label heading when one is set.
    // Created and Removed mean the outline must be rebuilt.
    Outcome sync(const QString &manuscriptId);

private:
    CitationUsageService &m_usage;
    StructureService &m_structure;
    SettingsService &m_settings;
    std::optional<bool> m_lastPresence;
};

} // namespace larkspan
