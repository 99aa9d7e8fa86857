#pragma once

#include <QString>
#include <optional>

namespace larkspan {

// The next style of a merge token: none → proper → capitalised → upper →
// lower → none. Entity, field and kind filter keep their spelling; a fourth
// part that is no filter letter is dropped.
class TokenStyleCycle {
public:
    // The rewritten token, or nothing for a token with fewer than two parts.
    static std::optional<QString> next(const QString &tokenText);
    // True when the text is exactly one merge token.
    static bool isSingleMergeToken(const QString &text);
};

} // namespace larkspan
