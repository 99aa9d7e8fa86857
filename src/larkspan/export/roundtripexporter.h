#pragma once

#include "export/roundtripblocksource.h"

#include <QSet>
#include <QString>

namespace larkspan {

class DBHandler;

// Writes the round-trip blocks of one export run: each node's description
// and annotations, and the manuscript's whole entity database. A node that
// some entity names (as its introduction, exit or a signature's end) always
// gets a block, so its id can be remapped when the archive comes back.
class RoundTripExporter : public RoundTripBlockSource {
public:
    RoundTripExporter(DBHandler &db, const QString &manuscriptId);

    const QSet<QString> &referencedNodeIds() const { return m_referenced; }

    QString nodeBlock(const QString &nodeType, const QString &nodeId) override;
    QString entityBlock() override;
    QString headingMark(const QString &nodeType, const QString &nodeId) override;
    QStringList warnings() override;

private:
    DBHandler &m_db;
    QString m_manuscriptId;
    QSet<QString> m_referenced;
};

} // namespace larkspan
