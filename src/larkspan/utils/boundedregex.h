#pragma once

#include <QString>
#include <cstdint>
#include <memory>

namespace larkspan {

// A regular expression that an author wrote (or that arrived in an imported
// file), matched with a bounded budget: a pattern that backtracks without end
// gives up after a fixed number of steps instead of hanging the window.
// Compiled with Unicode \w, \s and \b (the white-space set of textrules).
class BoundedRegex {
public:
    // Steps one search may take: far above what any sensible pattern needs
    // over a scene, far below a second of work.
    static constexpr std::uint32_t DEFAULT_MATCH_LIMIT = 200000;

    enum class Outcome { Match, NoMatch, OutOfBudget };

    BoundedRegex();
    explicit BoundedRegex(const QString &pattern, bool caseInsensitive = true,
                          std::uint32_t matchLimit = DEFAULT_MATCH_LIMIT);
    ~BoundedRegex();
    BoundedRegex(BoundedRegex &&other) noexcept;
    BoundedRegex &operator=(BoundedRegex &&other) noexcept;
    BoundedRegex(const BoundedRegex &) = delete;
    BoundedRegex &operator=(const BoundedRegex &) = delete;

    bool isValid() const;
    // Why the pattern does not compile; empty for a valid one.
    QString errorString() const { return m_error; }

    // Whether the pattern occurs anywhere in the subject. A search that runs
    // out of its budget is told apart so the caller can say so. A caller that
    // searches one subject many times may vouch that it is well-formed UTF-16
    // (QString::isValidUtf16) once, which spares every search a pass over it;
    // vouching for a subject with a lone surrogate is undefined.
    Outcome search(const QString &subject, bool knownWellFormed = false) const;
    // How many matches the subject holds, each search starting where the
    // last match ended (one character on after an empty one). Counting stops
    // at the first search that fails, for lack of budget or otherwise.
    int count(const QString &subject, bool knownWellFormed = false) const;

private:
    struct Compiled;
    std::unique_ptr<Compiled> m_compiled;
    QString m_error;
};

} // namespace larkspan
