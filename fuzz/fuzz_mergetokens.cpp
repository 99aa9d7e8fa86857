// Feeds arbitrary stored markup to the merge-token resolver, the way an
// export or the token preview reads a saved text: every spelling of a token
// (raw and escaped), entity selectors with filters and styles, built-ins,
// against a manuscript with entities of every kind.
#include "services/entities/mergetokenresolver.h"
#include "services/entities/mergetokensyntax.h"
#include "fuzzsupport.h"

using larkspan::MergeTokenContext;
using larkspan::MergeTokenResolver;

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    (void)larkspan::fuzz::sharedBook();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QString text = larkspan::fuzz::textOf(data, size);
    larkspan::fuzz::Book &book = larkspan::fuzz::sharedBook();

    const QList<MergeTokenResolver::TokenMatch> found = MergeTokenResolver::findTokens(text);
    for (const MergeTokenResolver::TokenMatch &token : found) {
        if (token.start < 0 || token.end > text.size() || token.start >= token.end)
            __builtin_trap();
        (void)MergeTokenResolver::parseEntityToken(token.body);
    }

    MergeTokenResolver resolver(book.db, book.settings.get(), book.id);
    MergeTokenContext context;
    context.nodeId = book.nodes.value(QStringLiteral("dock"));
    context.chapterTitle = QStringLiteral("Arrival");
    context.sceneTitle = QStringLiteral("Dock");
    (void)resolver.resolveText(text, context, MergeTokenResolver::Output::Markup);
    (void)resolver.resolveText(text, MergeTokenContext{}, MergeTokenResolver::Output::PlainText);
    if (!found.isEmpty())
        (void)resolver.resolveToken(found.first().body, context, book.nodes.value(QStringLiteral("last")));
    for (const QString &style : larkspan::tokenStyleCycle())
        (void)MergeTokenResolver::applyStyle(text, style);
    // Without a text that could hold a token, the markup comes back as given.
    if (!text.contains(QLatin1Char('<')) && !text.contains(QLatin1Char('&'))
        && resolver.resolveText(text).first != text)
        __builtin_trap();
    return 0;
}
