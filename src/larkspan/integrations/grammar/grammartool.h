#pragma once

#include "integrations/grammar/grammarmatch.h"

#include <QList>

namespace larkspan {

// What the grammar service checks with. check() may be called from several
// threads at once: an implementation keeps no per-request state.
class GrammarTool {
public:
    virtual ~GrammarTool() = default;
    virtual QList<GrammarMatch> check(const QString &text) const = 0;
    // Spelling has a checker of its own; called once, before any check.
    virtual void disableSpellchecking() = 0;
};

} // namespace larkspan
