#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <memory>

namespace larkspan {

// One element of a style or locale file, read once and kept as a small tree.
struct CslNode {
    QString name;
    QHash<QString, QString> attrs;
    QString text;
    QList<std::shared_ptr<CslNode>> children;

    QString attr(const QString &key) const { return attrs.value(key); }
    bool has(const QString &key) const { return attrs.contains(key); }
    const CslNode *child(const QString &childName) const;
    QList<const CslNode *> childrenNamed(const QString &childName) const;
};

using CslNodePtr = std::shared_ptr<CslNode>;

// The largest style or locale file accepted; real ones are well under 1 MB.
inline constexpr qsizetype cslMaxFileSize = 2 * 1024 * 1024;
// The deepest element nesting accepted; the renderer walks elements
// recursively, and real styles stay within a few dozen levels.
inline constexpr qsizetype cslMaxElementDepth = 200;

// Reads CSL XML. Refuses a document type declaration (and with it every
// entity definition), files over the size cap, and anything outside the CSL
// namespace, and nesting past cslMaxElementDepth; `what` names the file in messages. Throws InvalidValue.
CslNodePtr parseCslXml(const QByteArray &data, const QString &what);

} // namespace larkspan
