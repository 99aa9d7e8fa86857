#pragma once

#include "services/structure/annotationservice.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace larkspan {

class DBHandler;

// The manuscript's unresolved notes as the report lists them: each with its
// place (node label and chapter), grouped by chapter in the chapters' stored
// order, notes outside any chapter after them.
class AnnotationReport {
public:
    struct Place {
        QString label;
        QString chapterId;
        QString chapterTitle;
    };
    struct Group {
        QString title;
        QList<qsizetype> notes; // positions in notes(), oldest first
    };

    // Reads never fail: notes or chapters that cannot be read count as none,
    // a place that cannot be worked out is the node id alone.
    static AnnotationReport build(DBHandler *db, AnnotationService &annotations, const QString &manuscriptId);
    // The place of one node of the tree.
    static Place resolvePlace(DBHandler *db, const NodeRef &node);

    const QList<AnnotationRecord> &notes() const { return m_notes; }
    const QList<Place> &places() const { return m_places; }
    const QList<Group> &groups() const { return m_groups; }

    // The CSV file: Chapter, Node, Note, Date, one row per note oldest first.
    QByteArray csvBytes() const;

private:
    QList<AnnotationRecord> m_notes;
    QList<Place> m_places;
    QList<Group> m_groups;
};

} // namespace larkspan
