/*
 * Compiles a pattern once with PCRE2 and matches it directly against the UTF-16 units of a
 * QString. The constructor leaves either a compiled pattern in m_compiled or a reason in m_error,
 * and searching without a compiled pattern finds nothing. The budget sits in the match context, so
 * it applies afresh to each pcre2_match call. The search methods are const yet write to the one
 * match data block, so an object must not be searched from two threads at once.
 */
#include "utils/boundedregex.h"

#include "utils/textrules.h"

// Must come before pcre2.h: it maps the plain function names to the 16-bit library, whose code
// units have the size of QString's.
#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

namespace larkspan {

struct BoundedRegex::Compiled {
    pcre2_code *code = nullptr;
    pcre2_match_context *context = nullptr;
    pcre2_match_data *data = nullptr;

    // PCRE2's free functions accept null, so an object whose later allocations failed can still be
    // destroyed.
    ~Compiled() {
        pcre2_match_data_free(data);
        pcre2_match_context_free(context);
        pcre2_code_free(code);
    }
};

BoundedRegex::BoundedRegex() = default;
// Defined here, where Compiled is complete, because unique_ptr must see its destructor.
BoundedRegex::~BoundedRegex() = default;
BoundedRegex::BoundedRegex(BoundedRegex &&other) noexcept = default;
BoundedRegex &BoundedRegex::operator=(BoundedRegex &&other) noexcept = default;

BoundedRegex::BoundedRegex(const QString &pattern, bool caseInsensitive, std::uint32_t matchLimit) {
    const QString text = unicodePattern(pattern);
    // UTF makes a surrogate pair count as one character, and UCP makes the character classes
    // follow Unicode properties.
    std::uint32_t options = PCRE2_UTF | PCRE2_UCP;
    if (caseInsensitive)
        options |= PCRE2_CASELESS;
    int errorCode = 0;
    PCRE2_SIZE errorOffset = 0;
    pcre2_code *code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(text.utf16()), static_cast<PCRE2_SIZE>(text.size()),
                                     options, &errorCode, &errorOffset, nullptr);
    if (!code) {
        PCRE2_UCHAR buffer[256];
        const int length = pcre2_get_error_message(errorCode, buffer, sizeof buffer / sizeof buffer[0]);
        m_error = length > 0 ? QString::fromUtf16(reinterpret_cast<const char16_t *>(buffer), length)
                             : QStringLiteral("invalid pattern");
        return;
    }
    // Owns the code from here on, so the early return below frees it too.
    auto compiled = std::make_unique<Compiled>();
    compiled->code = code;
    // The JIT is only speed: without it the interpreter keeps the same limits.
    pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
    compiled->context = pcre2_match_context_create(nullptr);
    compiled->data = pcre2_match_data_create_from_pattern(code, nullptr);
    if (!compiled->context || !compiled->data) {
        m_error = QStringLiteral("out of memory");
        return;
    }
    // The match limit holds for both the JIT and the interpreter; the depth limit bounds nested
    // backtracking in the interpreter only.
    pcre2_set_match_limit(compiled->context, matchLimit);
    pcre2_set_depth_limit(compiled->context, matchLimit);
    m_compiled = std::move(compiled);
}

bool BoundedRegex::isValid() const { return m_compiled != nullptr; }

BoundedRegex::Outcome BoundedRegex::search(const QString &subject, bool knownWellFormed) const {
    if (!m_compiled)
        return Outcome::NoMatch;
    const int rc = pcre2_match(m_compiled->code, reinterpret_cast<PCRE2_SPTR>(subject.utf16()),
                               static_cast<PCRE2_SIZE>(subject.size()), 0, knownWellFormed ? PCRE2_NO_UTF_CHECK : 0,
                               m_compiled->data, m_compiled->context);
    // The code is the number of the highest group set plus one, so a pattern without groups gives
    // 1 on a match.
    if (rc >= 0)
        return Outcome::Match;
    if (rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT || rc == PCRE2_ERROR_HEAPLIMIT ||
        rc == PCRE2_ERROR_JIT_STACKLIMIT)
        return Outcome::OutOfBudget;
    // No match, or a subject that is not well-formed UTF-16 (a lone
    // surrogate), which cannot hold the pattern either.
    return Outcome::NoMatch;
}

int BoundedRegex::count(const QString &subject, bool knownWellFormed) const {
    if (!m_compiled)
        return 0;
    const auto *units = reinterpret_cast<PCRE2_SPTR>(subject.utf16());
    const auto size = static_cast<PCRE2_SIZE>(subject.size());
    // The subject is checked once, on the first search, if at all.
    std::uint32_t options = knownWellFormed ? PCRE2_NO_UTF_CHECK : 0;
    PCRE2_SIZE offset = 0;
    int found = 0;
    // The end of the subject is searched as well, so an empty match there counts: x* in "ab"
    // matches at 0, 1 and 2, giving 3, and offset 3 ends the loop. Matches do not overlap: "aa" in
    // "aaaa" gives 2.
    while (offset <= size) {
        if (pcre2_match(m_compiled->code, units, size, offset, options, m_compiled->data, m_compiled->context) < 0)
            break;
        options |= PCRE2_NO_UTF_CHECK;
        ++found;
        const PCRE2_SIZE *span = pcre2_get_ovector_pointer(m_compiled->data);
        if (span[1] > span[0]) {
            offset = span[1];
        } else {
            // An empty match: on by one character, a surrogate pair whole.
            offset = span[1] + 1;
            if (offset < size && QChar::isHighSurrogate(subject.at(qsizetype(span[1])).unicode()) &&
                QChar::isLowSurrogate(subject.at(qsizetype(offset)).unicode()))
                ++offset;
        }
    }
    return found;
}

} // namespace larkspan
