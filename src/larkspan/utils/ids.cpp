/*
 * Makes random ids through QUuid and checks the hyphenated spelling, in either letter case.
 */
#include "utils/ids.h"

#include <QRegularExpression>
#include <QUuid>

namespace larkspan {

QString newUuid() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower(); }

QString newUuidHex() { return QUuid::createUuid().toString(QUuid::Id128).toLower(); }

bool isCanonicalUuid(const QString &text) {
    // \z, unlike $, also refuses a line break at the end.
    static const QRegularExpression pattern(
        QStringLiteral("\\A[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\\z"));
    return pattern.match(text).hasMatch();
}

} // namespace larkspan
