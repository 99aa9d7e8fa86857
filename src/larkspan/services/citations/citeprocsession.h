#pragma once

#include "utils/jsontext.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace larkspan {

// One cited work inside a citation handed to the CSL processor.
struct CiteItem {
    QString key;
    // The locator without a page prefix, for a processor that takes every
    // locator as a page.
    std::optional<QString> page;
    std::optional<QString> prefix;
    std::optional<QString> suffix;
    // The CSL locator label found at the start of the locator ("chapter" for
    // "chap. 3") and the value after it; "page" and the whole locator when
    // it opens with no label.
    std::optional<QString> label;
    std::optional<QString> locator;
    bool operator==(const CiteItem &other) const = default;
};

// A locator's CSL label and value: "chap. 3" gives ("chapter", "3"), "§ 4"
// ("section", "4"), "12-14" ("page", "12-14"). Labels are recognised in
// their English long, short and symbol forms, singular or plural, in any
// letter case.
struct LabelledLocator {
    QString label;
    QString value;
    bool operator==(const LabelledLocator &other) const = default;
};
LabelledLocator labelledLocator(const QString &locator);

// A render session of a Citation Style Language processor over one style file
// and one manuscript's entries map. The processor itself implements the two
// primitives; the modes and the transforms of their output live here, the
// same for every processor.
class CiteprocSession {
public:
    virtual ~CiteprocSession() = default;

    // Modes: "parenthetical" (also for unknown modes), "narrative",
    // "author-only", "secondary" (the read source in `secondary_key`).
    QString cite(const QStringList &keys, const std::optional<QString> &locator = std::nullopt,
                 const std::optional<QString> &prefix = std::nullopt, const std::optional<QString> &suffix = std::nullopt,
                 const QString &mode = QStringLiteral("parenthetical"),
                 const std::optional<QString> &secondaryKey = std::nullopt);

    // One text per reference-list entry of every remembered citation, in the
    // style's order; "html" gives HTML fragments, anything else plain text.
    // Empty on any rendering error.
    virtual QStringList bibliographyEntries(const QString &fmt = QStringLiteral("plain")) = 0;

protected:
    // Registers the citation (numeric styles number works in this order),
    // remembers it for the reference list when asked, and returns its in-text
    // rendering. Throws on failure.
    virtual QString renderCitation(const QList<CiteItem> &items, bool remember) = 0;

    // A rendering and, from a processor that knows them, its parts for the
    // narrative and author-only modes: the names the citation shows and the
    // citation without them ("Smith" and "(2020, 42)"). `structured` says the
    // processor answered; the parts are then empty when the citation cannot
    // be split (numeric and note styles, undated works), and the rendered
    // text is never read for them.
    struct Rendering {
        QString text;
        bool structured = false;
        QString author;
        QString rest;
    };
    // `withParts` asks for the parts (the narrative and author-only modes).
    // The default knows no parts and leaves the split to the rendered text.
    virtual Rendering renderCitationParts(const QList<CiteItem> &items, bool remember, bool withParts) {
        (void)withParts;
        Rendering rendering;
        rendering.text = renderCitation(items, remember);
        return rendering;
    }

private:
    Rendering citeOnce(const QStringList &keys, const std::optional<QString> &locator,
                       const std::optional<QString> &prefix, const std::optional<QString> &suffix, bool remember,
                       bool withParts = false);
};

// The narrative form and the author part of a parenthetical rendering such as
// "(Smith 2020, 42)"; nothing when it cannot be split ("[1]", undated works).
struct SplitCitation {
    QString author;
    QString year;
    QString rest;
    QString narrative() const;
};
std::optional<SplitCitation> splitParenthetical(const QString &rendering);
// The text between a leading "(" and a trailing ")" (after stripping), stripped.
QString withoutOuterParentheses(const QString &text);

// Builds a session from a style file, its locale and the items (each with its
// citation key as `id`), or throws. Registered by a CSL processor at start-up.
using CiteprocEngine =
    std::function<std::shared_ptr<CiteprocSession>(const QString &stylePath, const QString &locale, const QList<OrderedJson> &items)>;
void setCiteprocEngine(CiteprocEngine engine);
const CiteprocEngine &citeprocEngine();

} // namespace larkspan
