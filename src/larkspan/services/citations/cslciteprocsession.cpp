#include "services/citations/cslciteprocsession.h"

#include "export/csl/cslengine.h"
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
        if (item.page) {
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

CslCiteprocSession::CslCiteprocSession(const QString &stylePath, const QString &locale, const QList<OrderedJson> &items)
    : m_locale(locale) {
    QFile file(stylePath);
    if (stylePath.isEmpty() || !file.exists())
        throw MissingFile(QStringLiteral("The citation style file '%1' does not exist.").arg(stylePath));
    if (file.size() > cslMaxFileSize)
        throw InvalidValue(QStringLiteral("The file %1 is larger than 2 MB; it is not taken as a citation style.").arg(stylePath));
    if (!file.open(QIODevice::ReadOnly))
        throw FileSystemError(QStringLiteral("Cannot read the citation style '%1': %2").arg(stylePath, file.errorString()));
    m_style = file.readAll();
    for (const OrderedJson &item : items) {
        const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(item.dump()));
        m_items.append(doc.object());
    }
    m_engine = std::make_unique<CslEngine>(m_style, m_locale);
    m_engine->setItems(m_items);
}

CslCiteprocSession::~CslCiteprocSession() = default;

QString CslCiteprocSession::renderCitation(const QList<CiteItem> &items, bool remember) {
    QList<CiteItem> known;
    for (const CiteItem &item : items)
        if (m_engine->hasItem(item.key))
            known.append(item);
    const int index = m_engine->addCitation(toCites(known), 0);
    if (remember && !known.isEmpty())
        m_remembered.append(known);
    return m_engine->renderCitation(index, CslFormat::Text);
}

QStringList CslCiteprocSession::bibliographyEntries(const QString &fmt) {
    try {
        CslEngine list(m_style, m_locale);
        list.setItems(m_items);
        for (const QList<CiteItem> &citation : m_remembered)
            list.addCitation(toCites(citation), 0);
        return list.bibliographyEntries(fmt == QLatin1String("html") ? CslFormat::Html : CslFormat::Text);
    } catch (const std::exception &) {
        return {};
    }
}

CiteprocEngine CslCiteprocSession::factory() {
    return [](const QString &stylePath, const QString &locale, const QList<OrderedJson> &items) -> std::shared_ptr<CiteprocSession> {
        return std::make_shared<CslCiteprocSession>(stylePath, locale, items);
    };
}

} // namespace larkspan
