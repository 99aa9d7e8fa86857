#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <utility>

namespace larkspan {

// One row of the Built-in Tokens panel: the token's name (no brackets), the
// row text, its group and a tooltip saying where the value is set.
struct BuiltinToken {
    QString token;
    QString label;
    QString group;
    QString hint;
    friend bool operator==(const BuiltinToken &, const BuiltinToken &) = default;
};

inline const QString GROUP_MANUSCRIPT = QStringLiteral("Manuscript");
inline const QString GROUP_FRONT_BACK = QStringLiteral("Front & Back Matter");
inline const QString GROUP_COPYRIGHT = QStringLiteral("Copyright & Publishing");
inline const QString GROUP_PEOPLE = QStringLiteral("People & Credits");
inline const QString GROUP_CONTACT = QStringLiteral("Contact");

// The catalogue in panel order.
const QList<BuiltinToken> &builtinTokens();

// "<<" + token + ">>": the one way every insertion builds a built-in token.
QString tokenMarkup(const QString &token);

// Groups in the order of their first row, each with its rows in order.
QList<std::pair<QString, QList<BuiltinToken>>> tokensByGroup();

// Special chapter types on which the Built-in Tokens panel comes forward.
const QSet<QString> &autoPinSpecialTypes();
// Special chapter types on which the image library comes forward instead.
const QSet<QString> &imageLibraryAutoPinSpecialTypes();
// Special chapter types on which the panel joins the cycle without coming forward.
const QSet<QString> &selectableSpecialTypes();

} // namespace larkspan
