#pragma once

#include "csl/csllocale.h"
#include "csl/cslrich.h"
#include "csl/cslstyle.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

namespace larkspan {

// Where one cite stands relative to earlier cites of the same work.
enum class CslPosition { First = 0, Subsequent = 1, Ibid = 2, IbidWithLocator = 3 };

// One cited work in a citation.
struct CslCite {
    QString id;
    QString locator;
    QString label; // "page" when empty
    QString prefix;
    QString suffix;
    bool suppressAuthor = false;
    bool authorOnly = false;
    int forcedPosition = -1; // a CslPosition set by the caller, or -1
    // Filled in when the citation is added.
    CslPosition position = CslPosition::First;
    bool nearNote = false;
    int firstNoteNumber = 0;
};

// A one-work citation taken apart for a narrative form: the names it shows
// first, as rendered, and the whole citation rendered without them.
struct CslCitationSplit {
    QString author;
    QString rest;
};

// What places a cite in its citation's order: the citation's sort keys of
// its work as the engine compares them (one per cs:key, empty ones last in
// either direction), and the names the citation's first names element
// prints for it, with `printsNames` false where that element prints none
// or a substitute that is no names (a title, a term).
struct CslCiteOrder {
    QStringList keys;
    QList<bool> descending;
    QString names;
    bool printsNames = false;
};

// A Citation Style Language processor over one style, one locale and one
// set of items. Citations are added in document order; each can be rendered
// at any time with the numbering and disambiguation of everything added.
class CslEngine {
public:
    // Throws InvalidValue when the style cannot be used. An empty `lang`
    // takes the style's default locale, then en-US.
    explicit CslEngine(const QByteArray &styleXml, const QString &lang = {}, const QString &localeDir = {});
    ~CslEngine();
    CslEngine(const CslEngine &) = delete;
    CslEngine &operator=(const CslEngine &) = delete;

    // Items are found by their "id".
    void setItems(const QList<QJsonObject> &items);
    bool hasItem(const QString &id) const;

    // Adds a citation (unknown ids are skipped) and returns its index.
    int addCitation(const QList<CslCite> &cites, int noteIndex = 0);
    QString renderCitation(int index, CslFormat format);
    // Registers items for the reference list without citing them.
    void registerItems(const QStringList &ids);
    // One text per entry, in the style's order.
    QStringList bibliographyEntries(CslFormat format);
    // The entries of only these works, numbered and disambiguated as
    // everything registered is.
    QStringList bibliographyEntries(CslFormat format, const QSet<QString> &listed);
    // Nothing when the citation cites other than one work, the style is a
    // note style, the work has no date, or the citation shows no names.
    std::optional<CslCitationSplit> splitCitation(int index, CslFormat format);
    // A cite's sort keys and names, in the state of everything added.
    CslCiteOrder citeOrder(const CslCite &cite);
    // How many threads render a long reference list; 0 (the default) lets
    // the engine choose, 1 renders on the calling thread only.
    void setRenderThreads(int threads);
    // The whole list as the fixtures show it: the csl-bib-body wrapper.
    QString bibliographyHtml();
    bool hasBibliography() const;
    bool isNoteStyle() const;
    const CslLocale &locale() const;

    // The processor's state (cslengineimpl.h), shared by the engine's own files.
    struct Impl;

private:
    std::unique_ptr<Impl> d;
};

} // namespace larkspan
