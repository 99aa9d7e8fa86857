#pragma once

#include "csl/cslnode.h"

#include <QHash>
#include <QString>

namespace larkspan {

// A name element's options, with what it inherits from its layout (the
// citation or the bibliography) and the style: read once, not at every name.
struct CslNameOptions {
    const CslNode *givenPart = nullptr;
    const CslNode *familyPart = nullptr;
    QString form, initializeWith, demote, sortSeparator, delimiter, sortOrder, andWord;
    QString etAlMin, etAlUseFirst, etAlSubsequentMin, etAlSubsequentUseFirst, etAlUseLast;
    QString delimiterPrecedesLast, delimiterPrecedesEtAl, givenNameRule;
    bool hasInitialize = false, initialize = true, initializeHyphen = true;
};

// A parsed citation style: its macros, citation and bibliography layouts and
// the options the renderer asks for. Refuses what is not a CSL style.
class CslStyle {
public:
    // Throws InvalidValue with a sentence for the author, naming the style
    // by `what` or, when that is the default, by its title.
    static CslStyle fromXml(const QByteArray &data, const QString &what = QStringLiteral("the style"));
    // What a style must be before it is installed into the user's library:
    // well-formed CSL with a <style> root, no document type or entities, at
    // most 2 MB, no macro that reaches itself and no macro nesting deeper
    // than the renderer follows. Throws InvalidValue with a sentence.
    static void checkInstallable(const QByteArray &data, const QString &what);

    const CslNode &root() const { return *m_root; }
    const CslNode *citation() const { return m_citation; }
    const CslNode *bibliography() const { return m_bibliography; }
    const CslNode *macro(const QString &name) const { return m_macros.value(name); }
    QList<const CslNode *> inlineLocales() const { return m_root->childrenNamed(QStringLiteral("locale")); }
    QString defaultLocale() const { return m_root->attr(QStringLiteral("default-locale")); }
    bool isNoteStyle() const { return m_root->attr(QStringLiteral("class")) == QLatin1String("note"); }
    // How messages name the style: the name given, its title or its id.
    const QString &name() const { return m_name; }
    // The options of one of the style's name elements (or of a names
    // element without one, for null) under the citation or the
    // bibliography, read when the style loads; null for any other.
    const CslNameOptions *nameOptions(const CslNode *nameNode, const CslNode *layoutOwner) const {
        const QHash<const CslNode *, CslNameOptions> *under = layoutOwner == nullptr ? nullptr
                                                               : layoutOwner == m_citation ? &m_citationNames
                                                               : layoutOwner == m_bibliography ? &m_bibliographyNames
                                                                                               : nullptr;
        if (!under)
            return nullptr;
        const auto found = under->constFind(nameNode);
        return found == under->cend() ? nullptr : &found.value();
    }
    // Reads them: the element's own attribute, else its layout's, else the
    // style's, else the default.
    CslNameOptions readNameOptions(const CslNode *nameNode, const CslNode *layoutOwner) const;
    // The deepest macro nesting the renderer follows before it gives up.
    static constexpr int maxMacroDepth = 40;
    // The most macro expansions one rendering of a work may take.
    static constexpr int maxMacroCalls = 20000;

private:
    static CslStyle parsed(const QByteArray &data, const QString &what);
    // The longest chain of macro calls, after the check that none reaches itself.
    int macroDepth() const;
    void checkMacrosDefined() const;

    CslNodePtr m_root;
    QString m_name; // how messages name the style
    const CslNode *m_citation = nullptr;
    const CslNode *m_bibliography = nullptr;
    QHash<QString, const CslNode *> m_macros;
    QHash<const CslNode *, CslNameOptions> m_citationNames, m_bibliographyNames;
};

} // namespace larkspan
