#pragma once

#include "services/citations/citeprocsession.h"

#include <QByteArray>
#include <QJsonObject>
#include <QSet>
#include <memory>

namespace larkspan {

class CslEngine;

// A render session over the program's own CSL processor. Everything goes
// through one engine, so the in-text citations and the reference list share
// one registration: numeric styles number works in the order they are first
// cited (the originals of secondary citations included), and the list shows
// the remembered works under those same numbers.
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
    Rendering renderCitationParts(const QList<CiteItem> &items, bool remember, bool withParts) override;

private:
    int addCitation(const QList<CiteItem> &items, bool remember);

    std::unique_ptr<CslEngine> m_engine;
    QSet<QString> m_listed;
};

} // namespace larkspan
