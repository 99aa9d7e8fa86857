#pragma once

#include <QString>
#include <QStringList>

namespace larkspan {

// What an exporter writes for round-trip metadata: the block of one node
// (its description, annotations and the like) and the entity block at the
// end, both as text; empty writes nothing. Given to the DOCX and Markdown
// exporters by whoever builds the blocks.
class RoundTripBlockSource {
public:
    virtual ~RoundTripBlockSource() = default;
    virtual QString nodeBlock(const QString &nodeType, const QString &nodeId) = 0;
    virtual QString entityBlock() = 0;
    // The mark written right after a node's heading; empty writes none.
    virtual QString headingMark(const QString &nodeType, const QString &nodeId) {
        Q_UNUSED(nodeType);
        Q_UNUSED(nodeId);
        return {};
    }
    // What could not be carried (the drop warnings), added to the run's.
    virtual QStringList warnings() = 0;
};

} // namespace larkspan
