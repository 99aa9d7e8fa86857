#pragma once

#include <QString>
#include <QStringList>

namespace larkspan {

// Quick looks at a node's stored markup that tell a walk which nodes it can
// pass without loading them into the editor. Each answer errs one way only:
// "no" means loading the node could not show what is looked for; "maybe"
// sends the walk to load the node and look there as before.
class StoredTextScan {
public:
    // The readable text of stored markup, roughly: tags dropped (blocks
    // leave a space), entities decoded, the head left out. Every word the
    // editor would show is in it, in the same order.
    static QString roughText(const QString &markup);
    // Whether the markup may hold a heading as the heading walk sees it: a
    // heading tag, or a size larger than 1.24 times `basePointSize`, or one
    // it cannot read.
    static bool mayHoldHeading(const QString &markup, double basePointSize);
    // Whether the markup may show a mention of one of the terms: one is
    // found in its rough text, or tokens in it would show other text in the
    // resolved view.
    static bool mayHoldMention(const QString &markup, const QStringList &terms);
};

} // namespace larkspan
