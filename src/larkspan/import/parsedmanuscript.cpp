#include "import/parsedmanuscript.h"

namespace larkspan {

NodeCounts ParsedManuscript::nodeCounts() const {
    NodeCounts counts;
    counts.chapters = int(chapters.size());
    for (const ParsedChapter &chapter : chapters) {
        counts.scenes += int(chapter.scenes.size());
        for (const ParsedScene &scene : chapter.scenes)
            counts.sections += int(scene.sections.size());
    }
    return counts;
}

int ParsedManuscript::metadataNodeCount() const {
    int count = 0;
    for (const ParsedChapter &chapter : chapters) {
        count += chapter.metadata ? 1 : 0;
        for (const ParsedScene &scene : chapter.scenes) {
            count += scene.metadata ? 1 : 0;
            for (const ParsedSection &section : scene.sections)
                count += section.metadata ? 1 : 0;
        }
    }
    return count;
}

int ParsedManuscript::entityCount() const {
    if (!entityData || !entityData->is_object())
        return 0;
    const auto found = entityData->find("entities");
    return found != entityData->end() && found->is_array() ? int(found->size()) : 0;
}

} // namespace larkspan
