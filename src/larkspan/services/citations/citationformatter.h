#pragma once

#include "utils/jsontext.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace larkspan {

// A CSL-JSON item, as the bibliography stores it.
using CslItem = OrderedJson;

// The formatter's own styles; any other id follows the Chicago rules with the
// automatic et-al threshold 3.
inline const QString CHICAGO = QStringLiteral("chicago");
inline const QString APA = QStringLiteral("apa");
inline const QString MLA = QStringLiteral("mla");
inline const QString HARVARD = QStringLiteral("harvard");
const QStringList &validStyles();
// "last" (the default), "initials", "full", "last-first".
const QStringList &validNameFormats();

// One piece of a reference-list entry.
struct CitationRun {
    QString text;
    bool italic = false;
    bool operator==(const CitationRun &other) const = default;
};
using CitationRuns = QList<CitationRun>;

// Sort key of the built-in reference list; texts compare by code point.
struct ReferenceSortKey {
    QString name;  // first author's (else editor's) family, lower case; the title when nameless
    QString year;
    QString title;
    bool operator<(const ReferenceSortKey &other) const;
    bool operator==(const ReferenceSortKey &other) const = default;
};

QString formatIntext(const CslItem &csl, const QString &style, const std::optional<QString> &locator = std::nullopt,
                      bool narrative = false, const QString &nameFormat = QStringLiteral("last"),
                      bool forceEtal = false);
QString formatIntextMulti(const QList<CslItem> &csls, const QString &style);
// The locator belongs to the read source.
QString formatSecondary(const CslItem &originalCsl, const CslItem &readCsl, const QString &style,
                         const std::optional<QString> &locator = std::nullopt);
QString formatAuthorname(const CslItem &csl, const QString &style, const QString &nameFormat = QStringLiteral("last"),
                          bool forceEtal = false);
CitationRuns formatReference(const CslItem &csl, const QString &style);
// "html", "markdown", anything else plain text.
QString renderRuns(const CitationRuns &runs, const QString &fmt);
ReferenceSortKey referenceSortKey(const CslItem &csl);
QString headingForStyle(const QString &style);

// The text form of a JSON value as the formatter reads fields: a string as it
// is, numbers in their shortest form, true/false as True/False, null empty.
QString cslValueText(const OrderedJson &value);

} // namespace larkspan
