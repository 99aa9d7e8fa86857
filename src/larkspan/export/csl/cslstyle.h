#pragma once

#include "export/csl/cslnode.h"

#include <QHash>
#include <QString>

namespace larkspan {

// A parsed citation style: its macros, citation and bibliography layouts and
// the options the renderer asks for. Refuses what is not a CSL style.
class CslStyle {
public:
    // Throws InvalidValue with a sentence for the author.
    static CslStyle fromXml(const QByteArray &data, const QString &what = QStringLiteral("the style"));

    const CslNode &root() const { return *m_root; }
    const CslNode *citation() const { return m_citation; }
    const CslNode *bibliography() const { return m_bibliography; }
    const CslNode *macro(const QString &name) const { return m_macros.value(name); }
    QList<const CslNode *> inlineLocales() const { return m_root->childrenNamed(QStringLiteral("locale")); }
    QString defaultLocale() const { return m_root->attr(QStringLiteral("default-locale")); }
    bool isNoteStyle() const { return m_root->attr(QStringLiteral("class")) == QLatin1String("note"); }
    // The deepest macro nesting the renderer follows before it gives up.
    static constexpr int maxMacroDepth = 40;

private:
    CslNodePtr m_root;
    const CslNode *m_citation = nullptr;
    const CslNode *m_bibliography = nullptr;
    QHash<QString, const CslNode *> m_macros;
};

} // namespace larkspan
