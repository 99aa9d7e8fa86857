#pragma once

#include <QString>

namespace larkspan {

class DocumentService;
class ImageService;
class ResearchLibraryService;
class UserPrompts;

// What the research item pages use of the detail view that holds them:
// the stores, the prompts, the loaded item, and the view's signals.
class ResearchPageHost {
public:
    virtual ~ResearchPageHost() = default;
    virtual ResearchLibraryService *researchStore() const = 0;
    virtual ImageService *imageStore() const = 0;
    virtual DocumentService *documentStore() const = 0;
    virtual UserPrompts &prompts() const = 0;
    // Empty when nothing is loaded.
    virtual QString loadedItemId() const = 0;
    virtual QString loadedManuscriptId() const = 0;
    virtual void itemWasModified() = 0;
    virtual void imageLibraryWasChanged() = 0;
};

} // namespace larkspan
