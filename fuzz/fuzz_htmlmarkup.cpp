// Feeds arbitrary text to the readers of stored and pasted HTML: character
// references, the root-frame table, chip styling, inline image tokens and
// the fragment and paragraph readers of saved texts and snapshots.
// Escaping and unescaping must give back the text exactly, and a text
// with image tokens must read as having them.
#include "fuzzsupport.h"
#include "services/history/snapshotdiffservice.h"
#include "services/structure/structureservice.h"
#include "utils/htmlentities.h"
#include "utils/imagetokens.h"
#include "utils/markupclipboard.h"
#include "utils/markuphygiene.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QString text = larkspan::fuzz::textOf(data, size);

    (void)larkspan::htmlUnescape(text);
    for (const bool quote : {true, false}) {
        if (larkspan::htmlUnescape(larkspan::htmlEscape(text, quote)) != text)
            __builtin_trap();
    }

    (void)larkspan::stripRootFrameTable(text);
    (void)larkspan::stripChipStyling(text);
    (void)larkspan::normaliseHtmlFragment(text);
    (void)larkspan::SnapshotDiffService::htmlToParagraphs(text);

    const QSet<QString> ids = larkspan::extractPlacementUuids(text);
    if (ids.isEmpty() == larkspan::hasInlineImageTokens(text))
        __builtin_trap();
    // A token always becomes a tag.
    const QString tags = larkspan::tokensToImageTags(text);
    if (!ids.isEmpty() && tags == text)
        __builtin_trap();
    (void)larkspan::imageTagsToTokens(tags);
    (void)larkspan::imageTagsToTokens(text);
    return 0;
}
