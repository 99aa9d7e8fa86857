#pragma once

#include <QString>

namespace larkspan {

class DBHandler;
class SettingsService;

// Turns stored markup into what the resolved view shows: each merge token
// as a chip holding its value, each citation token as a chip holding its
// formatted text. The markup itself never changes.
class ResolvedRenderer {
public:
    struct Sources {
        DBHandler &db;
        const SettingsService *settings = nullptr;
        QString manuscriptId;
        QString nodeId;
    };

    // The inline style of a chip in the light or the dark theme.
    static QString chipStyle(bool dark);
    // A token that resolves to nothing keeps a chip of its own (so every
    // later chip still pairs with its token), drawn in red.
    static QString missingSpanHtml(bool dark);
    // An empty value still needs one character to stand as a chip; an
    // invisible one keeps the pairing of the chips after it.
    static QString emptyValueSpanHtml(bool dark);
    static const QChar EMPTY_VALUE_MARK;

    // The resolved HTML; empty when the markup is empty or rendering fails.
    static QString render(const QString &markupHtml, const Sources &sources, bool dark);
    // The resolved HTML shows nothing a reader would see.
    static bool showsNothing(const QString &resolvedHtml);
};

} // namespace larkspan
