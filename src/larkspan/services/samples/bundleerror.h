#pragma once

#include "utils/errors.h"

namespace larkspan {

// A file that is not a genuine, intact sample bundle, or an unusable signing
// key. The message is the sentence the author reads after the caller's prefix.
class BundleError : public LarkspanError {
public:
    using LarkspanError::LarkspanError;
};

} // namespace larkspan
