#pragma once

#include <QByteArray>
#include <QString>
#include <utility>

namespace larkspan {

// A library image dragged out of the grid: the image's id as UTF-8, nothing
// around it.
inline const QString INLINE_IMAGE_DRAG_MIME = QStringLiteral("application/x-larkspan-inline-image");
// An inline placement being moved inside the editor: "<placement id>\t<document
// position>", the position telling apart several copies of one placement.
inline const QString MOVE_INLINE_IMAGE_MIME = QStringLiteral("application/x-larkspan-move-inline-image");

inline QByteArray encodeMoveInlineImagePayload(const QString &placementId, int documentPosition) {
    return (placementId + QLatin1Char('\t') + QString::number(documentPosition)).toUtf8();
}

// The placement id and position, or an empty id and -1 when the payload has
// no TAB, the position is not a base-10 number, the id is empty or the
// position is negative.
inline std::pair<QString, int> parseMoveInlineImagePayload(const QByteArray &payload) {
    const QString text = QString::fromUtf8(payload);
    const qsizetype tab = text.indexOf(QLatin1Char('\t'));
    if (tab < 0)
        return {QString(), -1};
    bool ok = false;
    const int position = text.mid(tab + 1).trimmed().toInt(&ok, 10);
    const QString placementId = text.left(tab).trimmed();
    if (!ok || position < 0 || placementId.isEmpty())
        return {QString(), -1};
    return {placementId, position};
}

// The library image id of a drop or paste, trimmed; empty when absent.
inline QString inlineImageIdFromPayload(const QByteArray &payload) { return QString::fromUtf8(payload).trimmed(); }

} // namespace larkspan
