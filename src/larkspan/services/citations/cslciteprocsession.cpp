/*
 * Connects the CSL engine to the session interface. The constructor checks and loads the style
 * file and gives the engine its items; after that each citation passes through addCitation, which
 * registers it and yields the index used for rendering and splitting. Registration in the engine
 * and membership in the reference list are separate: the engine numbers what it is given, while
 * m_listed decides which works the list shows.
 */
#include "services/citations/cslciteprocsession.h"

#include "csl/cslengine.h"
#include "utils/errorlog.h"
#include "utils/errors.h"

#include <QFile>
#include <QJsonDocument>

namespace larkspan {

namespace {

QList<CslCite> toCites(const QList<CiteItem> &items) {
    QList<CslCite> out;
    for (const CiteItem &item : items) {
        CslCite c;
        c.id = item.key;
        // The labelled locator comes first because it keeps "chapter" apart from "page"; the plain
        // page text is used only when no labelled one was set.
        if (item.locator) {
            c.locator = *item.locator;
            c.label = item.label.value_or(QStringLiteral("page"));
        } else if (item.page) {
            c.locator = *item.page;
            c.label = QStringLiteral("page");
        }
        c.prefix = item.prefix.value_or(QString());
        c.suffix = item.suffix.value_or(QString());
        out.append(c);
    }
    return out;
}

} // namespace

CslCiteprocSession::CslCiteprocSession(const QString &stylePath, const QString &locale, const QList<OrderedJson> &items) {
    QFile file(stylePath);
    if (stylePath.isEmpty() || !file.exists())
        throw MissingFile(QStringLiteral("The citation style file '%1' does not exist.").arg(stylePath));
    // The size is checked before anything is read, so an oversized file is never loaded into
    // memory.
    if (file.size() > cslMaxFileSize)
        throw InvalidValue(QStringLiteral("The file %1 is larger than 2 MB; it is not taken as a citation style.").arg(stylePath));
    if (!file.open(QIODevice::ReadOnly))
        throw FileSystemError(QStringLiteral("Cannot read the citation style '%1': %2").arg(stylePath, file.errorString()));
    QList<QJsonObject> objects;
    for (const OrderedJson &item : items) {
        // The engine takes Qt JSON objects, so each item is written out as text and parsed again.
        const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(item.dump()));
        objects.append(doc.object());
    }
    m_engine = std::make_unique<CslEngine>(file.readAll(), locale);
    m_engine->setItems(objects);
}

// Defined here because the header only forward-declares CslEngine, and unique_ptr needs the
// complete type to delete it.
CslCiteprocSession::~CslCiteprocSession() = default;

// Keys the engine has no item for are left out of both the citation and the list. The citation is
// registered even when remember is false, which is how an original source gets a number without a
// list entry.
int CslCiteprocSession::addCitation(const QList<CiteItem> &items, bool remember) {
    QList<CiteItem> known;
    for (const CiteItem &item : items)
        if (m_engine->hasItem(item.key))
            known.append(item);
    if (remember)
        for (const CiteItem &item : known)
            m_listed.insert(item.key);
    return m_engine->addCitation(toCites(known), 0);
}

QString CslCiteprocSession::renderCitation(const QList<CiteItem> &items, bool remember) {
    return m_engine->renderCitation(addCitation(items, remember), CslFormat::Text);
}

CiteprocSession::Rendering CslCiteprocSession::renderCitationParts(const QList<CiteItem> &items, bool remember,
                                                                  bool withParts) {
    const int index = addCitation(items, remember);
    // Structured is set even when no parts were asked for or found, so the base class never tries
    // to split this text itself.
    Rendering out{m_engine->renderCitation(index, CslFormat::Text), true};
    if (!withParts)
        return out;
    if (const std::optional<CslCitationSplit> split = m_engine->splitCitation(index, CslFormat::Text)) {
        out.author = split->author;
        out.rest = split->rest;
    }
    return out;
}

QStringList CslCiteprocSession::bibliographyEntries(const QString &fmt) {
    try {
        // The same engine that numbered the text, showing only the works
        // remembered for the list.
        return m_engine->bibliographyEntries(fmt == QLatin1String("html") ? CslFormat::Html : CslFormat::Text, m_listed);
    } catch (const std::exception &error) {
        ignoreError(error, "the CSL engine is a plug-in that may raise anything of its own; the caller then renders the list with the built-in formatter");
        return {};
    }
}

CiteprocEngine CslCiteprocSession::factory() {
    return [](const QString &stylePath, const QString &locale, const QList<OrderedJson> &items) -> std::shared_ptr<CiteprocSession> {
        return std::make_shared<CslCiteprocSession>(stylePath, locale, items);
    };
}

} // namespace larkspan
