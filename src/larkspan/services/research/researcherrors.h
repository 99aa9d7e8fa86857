#pragma once

#include "utils/errors.h"

namespace larkspan {

// Refusals of the research library store; the text is the author's sentence.
class ResearchLibraryError : public InvalidValue {
public:
    using InvalidValue::InvalidValue;
};

// The research document store's own family, shaped like the image store's.
class DocumentServiceError : public LarkspanError {
public:
    using LarkspanError::LarkspanError;
};
class DocumentInsertError : public DocumentServiceError {
public:
    using DocumentServiceError::DocumentServiceError;
};
class DocumentTooLargeError : public DocumentServiceError {
public:
    using DocumentServiceError::DocumentServiceError;
};

// A research bundle that cannot be read or written.
class ResearchBundleError : public LarkspanError {
public:
    using LarkspanError::LarkspanError;
};

} // namespace larkspan
