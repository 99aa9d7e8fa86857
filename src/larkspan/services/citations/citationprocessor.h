#pragma once

#include "services/citations/bibliographyservice.h"

#include <QRegularExpression>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

namespace larkspan {

class CiteprocSession;
class DBHandler;

// The one pattern every reader of citation tokens uses (letter case ignored):
// groups 1 kind, 2 head, 3 tail (absent without "|").
const QRegularExpression &citationTokenRe();

// One parsed citation token.
struct ParsedCitation {
    QString kind;                             // "cite", "cite-in", "cite-sec", "cite-name"
    QStringList keys;                         // token order, duplicates kept; may be empty
    std::optional<QString> secondaryKey;     // the read source of "cite-sec"
    std::optional<QString> locator;           // never for "cite-name"
    std::optional<QString> nameFormat;       // always set for "cite-name"; never for "cite-sec"
    bool forceEtal = false;
    bool operator==(const ParsedCitation &other) const = default;
};

ParsedCitation parseCitationToken(const QRegularExpressionMatch &match);
// The keys that belong in the reference list: the read source alone for
// "cite-sec" (none when missing), every key for the other kinds.
QStringList referenceKeysFor(const ParsedCitation &parsed);
bool hasCitationTokens(const QString &text);

// A CSL render session for the style over exactly this map, or nullptr when
// the id is no CSL id, no CSL processor is built in, no style file exists for
// it or the session cannot be built. Sessions are kept per map object, so one
// map (one export) shares one session and one reference list.
std::shared_ptr<CiteprocSession> cslSessionFor(const QString &style,
                                               const std::shared_ptr<const EntriesByKey> &entriesByKey);
// Drops every cached session (tests; a change of CSL processor).
void clearCiteprocSessions();

// The reader's text of one token, or nothing when a required source is missing
// (callers then keep the raw token so the problem stays visible).
std::optional<QString> renderCitationText(const ParsedCitation &parsed,
                                            const std::shared_ptr<const EntriesByKey> &entriesByKey,
                                            const QString &style);
std::optional<QString> renderCitationText(const ParsedCitation &parsed, const EntriesByKey &entriesByKey,
                                            const QString &style);

// Every token of an editor HTML text replaced by a span with `span_style`
// holding the escaped rendered text (the raw token when it cannot be rendered).
QString renderCitationChips(const QString &htmlContent, const EntriesByKey &entriesByKey, const QString &style,
                              const QString &spanStyle);

// One pass over a manuscript for an export or an analysis: renders tokens,
// collects the works cited (first-use order) and the warnings for tokens whose
// source is missing, and produces the reference list.
class CitationProcessor {
public:
    CitationProcessor(DBHandler &dbHandler, const QString &manuscriptId, const QString &style = QStringLiteral("chicago"));
    // Over entries already read from the manuscript's bibliography (entriesByKey),
    // for several passes over a book whose bibliography does not change between them.
    CitationProcessor(DBHandler &dbHandler, const QString &manuscriptId, std::shared_ptr<const EntriesByKey> entries,
                      const QString &style = QStringLiteral("chicago"));

    // The processor an export uses. With `includeBibliography` (the setting
    // include_bibliography_in_export) and entries to cite it renders;
    // otherwise it leaves every token exactly as it is and warns for each
    // one, so an export never carries raw tokens silently.
    static std::unique_ptr<CitationProcessor> forExport(DBHandler &dbHandler, const QString &manuscriptId,
                                                        const QString &style, bool includeBibliography);

    bool hasEntries() const;
    // False for an export processor that leaves tokens unrendered.
    bool rendersCitations() const { return m_leaveReason.isEmpty(); }
    const QString &style() const { return m_style; }

    QString processHtml(const QString &text);
    QString processPlain(const QString &text);

    // Distinct warnings, sorted by character code.
    QStringList warnings() const;
    const QStringList &usedKeys() const { return m_usedKeys; }

    // The setting bibliography_label when set, else the style's heading.
    QString heading() const;
    // "html", "markdown" or "plain"; empty when nothing was cited.
    QStringList referenceEntries(const QString &fmt) const;

private:
    QString process(const QString &text, bool escape);

    DBHandler &m_dbHandler;
    QString m_manuscriptId;
    QString m_style;
    std::shared_ptr<const EntriesByKey> m_entries;
    QStringList m_usedKeys;
    QSet<QString> m_usedKeySet;
    QSet<QString> m_warnings;
    // Why tokens are left as they are (empty while rendering), and how often
    // each token text was left.
    QString m_leaveReason;
    QHash<QString, int> m_unrendered;
};

} // namespace larkspan
