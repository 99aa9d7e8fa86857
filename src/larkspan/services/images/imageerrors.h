#pragma once

#include "utils/errors.h"

namespace larkspan {

// Errors of the image store. Each carries only the sentence shown to the
// author; the add-image dialog catches them from the most to the least
// specific to pick its box title.
class ImageServiceError : public LarkspanError {
public:
    using LarkspanError::LarkspanError;
};

class ImageInsertError : public ImageServiceError {
public:
    using ImageServiceError::ImageServiceError;
};

class FormatNotSupportedError : public ImageInsertError {
public:
    using ImageInsertError::ImageInsertError;
};

class AnimatedImageNotSupportedError : public ImageInsertError {
public:
    using ImageInsertError::ImageInsertError;
};

class ImageTooLargeError : public ImageInsertError {
public:
    using ImageInsertError::ImageInsertError;
};

class ShortIdAllocationError : public ImageInsertError {
public:
    using ImageInsertError::ImageInsertError;
};

class PlacementValidationError : public ImageServiceError {
public:
    using ImageServiceError::ImageServiceError;
};

} // namespace larkspan
