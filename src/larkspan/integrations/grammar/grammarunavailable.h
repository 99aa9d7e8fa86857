#pragma once

#include "utils/errors.h"

namespace larkspan {

// The grammar server cannot serve a check; the text is the sentence for the author.
class GrammarUnavailable : public LarkspanError {
public:
    using LarkspanError::LarkspanError;
};

} // namespace larkspan
