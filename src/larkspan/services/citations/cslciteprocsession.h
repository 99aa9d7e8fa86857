#pragma once

#include "services/citations/citeprocsession.h"

#include <QByteArray>
#include <QJsonObject>
#include <memory>

namespace larkspan {

class CslEngine;

// A render session over the program's own CSL processor. In-text citations
// go through one engine, so numeric styles number works in the order they
// are first cited; the reference list is built afresh from the remembered
// citations.
class CslCiteprocSession : public CiteprocSession {
public:
    // Throws MissingFile for a missing style file and InvalidValue for a
    // style the processor refuses.
    CslCiteprocSession(const QString &stylePath, const QString &locale, const QList<OrderedJson> &items);
    ~CslCiteprocSession() override;

    QStringList bibliographyEntries(const QString &fmt = QStringLiteral("plain")) override;

    // The factory to hand to setCiteprocEngine.
    static CiteprocEngine factory();

protected:
    QString renderCitation(const QList<CiteItem> &items, bool remember) override;

private:
    QByteArray m_style;
    QString m_locale;
    QList<QJsonObject> m_items;
    std::unique_ptr<CslEngine> m_engine;
    QList<QList<CiteItem>> m_remembered;
};

} // namespace larkspan
