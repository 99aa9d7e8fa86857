#pragma once

#include <QString>

namespace larkspan {

// The image library as the editor's image commands reach it: show one image
// there, and have it read its list again after an image changed.
class ImageLibrary {
public:
    virtual ~ImageLibrary() = default;

    // Brings the library page forward with the image selected.
    virtual void showImage(const QString &imageId) = 0;
    // The list is read again with the image selected; a library not made yet reads it when it is.
    virtual void refreshLibrary(const QString &imageId) = 0;
};

} // namespace larkspan
