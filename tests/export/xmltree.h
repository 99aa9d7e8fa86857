#pragma once

// A small element tree over QXmlStreamReader for reading the parts of an
// exported package in tests: qualified names as written ("w:p"), attributes
// by qualified name, and the text of each element.

#include <QHash>
#include <QList>
#include <QString>
#include <QXmlStreamReader>
#include <functional>
#include <memory>

namespace larkspan::test {

struct XmlElement {
    QString name;
    QHash<QString, QString> attributes;
    QString text; // the element's own text nodes
    QList<std::shared_ptr<XmlElement>> children;
    XmlElement *parent = nullptr;

    QString attr(const QString &qualified) const { return attributes.value(qualified); }
    // Every descendant (and this element) of the name, in document order.
    QList<const XmlElement *> all(const QString &qualified) const {
        QList<const XmlElement *> out;
        std::function<void(const XmlElement &)> walk = [&](const XmlElement &e) {
            if (e.name == qualified)
                out.append(&e);
            for (const auto &child : e.children)
                walk(*child);
        };
        walk(*this);
        return out;
    }
    const XmlElement *first(const QString &qualified) const {
        const auto found = all(qualified);
        return found.isEmpty() ? nullptr : found.first();
    }
    const XmlElement *child(const QString &qualified) const {
        for (const auto &c : children)
            if (c->name == qualified)
                return c.get();
        return nullptr;
    }
    // The text of every w:t (or any element) below, joined.
    QString allText(const QString &textElement = QStringLiteral("w:t")) const {
        QString out;
        for (const XmlElement *t : all(textElement))
            out += t->text;
        return out;
    }
};

inline std::shared_ptr<XmlElement> parseXml(const QByteArray &bytes) {
    QXmlStreamReader reader(bytes);
    auto root = std::make_shared<XmlElement>();
    XmlElement *current = root.get();
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            auto element = std::make_shared<XmlElement>();
            element->name = reader.qualifiedName().toString();
            for (const QXmlStreamAttribute &a : reader.attributes())
                element->attributes.insert(a.qualifiedName().toString(), a.value().toString());
            element->parent = current;
            current->children.append(element);
            current = element.get();
        } else if (reader.isEndElement()) {
            current = current->parent;
        } else if (reader.isCharacters()) {
            current->text += reader.text();
        }
    }
    return reader.hasError() ? nullptr : root;
}

} // namespace larkspan::test
