/*
 * Turns RTF bytes into plain text in one forward loop over braces, control words and plain
 * characters. An opening brace saves the GroupState and its closing brace restores it, so a skip
 * flag or fallback count set inside a group ends there. The code page table and the count of
 * pending fallback characters sit outside that stack. Control words are looked up in wordRules,
 * which names the action the loop takes, and visible text passes through put or emitText, where
 * hidden groups and fallback characters are dropped.
 */
#include "utils/rtftextconverter.h"

#include "utils/errors.h"

#include <QHash>
#include <QStringDecoder>
#include <array>
#include <vector>

namespace larkspan {

namespace {

// Copied on an opening brace, so a nested group starts with the settings around it and a hidden
// destination hides its subgroups too.
struct GroupState {
    bool skip = false; // inside a destination whose text is not shown
    int fallbackChars = 1;
};

enum class Word { Skip, Text, Unicode, FallbackCount, CodePage, Binary };

struct WordRule {
    Word action;
    const char16_t *text = nullptr;
};

// Built on the first call and shared after that. Keys are case-sensitive, and a word without a
// rule shows nothing.
const QHash<QByteArray, WordRule> &wordRules() {
    static const QHash<QByteArray, WordRule> rules = [] {
        QHash<QByteArray, WordRule> r;
        for (const char *name :
             {"fonttbl", "colortbl", "stylesheet", "info", "pict", "header", "headerl", "headerr", "headerf",
              "footer", "footerl", "footerr", "footerf", "object", "objdata", "themedata", "colorschememapping",
              "datastore", "latentstyles", "listtable", "listoverridetable", "rsidtbl", "generator", "xmlnstbl",
              "mmathPr", "fldinst", "filetbl", "revtbl", "bkmkstart", "bkmkend", "pgdsctbl", "nonshppict",
              "template", "userprops", "docvar", "xe", "tc"})
            r.insert(name, {Word::Skip});
        const std::pair<const char *, const char16_t *> texts[] = {
            {"par", u"\n"},       {"line", u"\n"},      {"sect", u"\n"},     {"page", u"\n"},
            {"row", u"\n"},       {"cell", u"\t"},      {"tab", u"\t"},      {"emdash", u"\u2014"},
            {"endash", u"\u2013"}, {"lquote", u"\u2018"}, {"rquote", u"\u2019"}, {"ldblquote", u"\u201C"},
            {"rdblquote", u"\u201D"}, {"bullet", u"\u2022"}, {"emspace", u" "}, {"enspace", u" "},
            {"qmspace", u" "}};
        for (const auto &[name, text] : texts)
            r.insert(name, {Word::Text, text});
        r.insert("u", {Word::Unicode});
        r.insert("uc", {Word::FallbackCount});
        r.insert("ansicpg", {Word::CodePage});
        r.insert("bin", {Word::Binary});
        return r;
    }();
    return rules;
}

// The characters of one single-byte code page, read once.
std::array<char16_t, 256> codePageTable(int codePage) {
    std::array<char16_t, 256> table{};
    // Starting from the identity means that a byte which does not decode to exactly one UTF-16
    // unit keeps its own number.
    for (int i = 0; i < 256; ++i)
        table[size_t(i)] = char16_t(i);
    QStringDecoder decoder(QStringLiteral("windows-%1").arg(codePage).toLatin1().constData());
    if (!decoder.isValid())
        decoder = QStringDecoder("windows-1252");
    // With neither decoder available the identity table stands, which reads the bytes as Latin-1.
    if (!decoder.isValid())
        return table;
    for (int i = 0; i < 256; ++i) {
        const char byte = char(i);
        const QString decoded = decoder.decode(QByteArrayView(&byte, 1));
        if (decoded.size() == 1)
            table[size_t(i)] = decoded[0].unicode();
        // Each byte is decoded by itself; state left by an incomplete sequence would otherwise run
        // into the next one.
        decoder.resetState();
    }
    return table;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

} // namespace

QString RtfTextConverter::convert(const QByteArray &rtf, qsizetype maxChars) {
    const char *data = rtf.constData();
    const qsizetype size = rtf.size();
    qsizetype at = 0;
    while (at < size && (data[at] == ' ' || data[at] == '\n' || data[at] == '\r' || data[at] == '\t'))
        ++at;
    if (size - at < 5 || qstrncmp(data + at, "{\\rtf", 5) != 0)
        throw InvalidValue(QStringLiteral("The document does not begin like an RTF file."));

    QString out;
    out.reserve(std::min<qsizetype>(size / 2, maxChars > 0 ? maxChars : size / 2));
    std::vector<GroupState> stack;
    stack.reserve(64);
    GroupState state;
    std::array<char16_t, 256> table = codePageTable(1252);
    int pendingFallback = 0; // characters still to drop after a \uN
    bool started = false;

    // Hidden text returns first, so it does not use up the fallback count.
    auto put = [&](char16_t c) {
        if (state.skip)
            return;
        if (pendingFallback > 0) {
            --pendingFallback;
            return;
        }
        out.append(QChar(c));
    };
    // A whole replacement text counts as one fallback character.
    auto emitText = [&](const char16_t *text) {
        if (state.skip)
            return;
        if (pendingFallback > 0) {
            --pendingFallback;
            return;
        }
        out.append(QString::fromUtf16(text));
    };

    while (at < size) {
        if (maxChars > 0 && out.size() >= maxChars)
            break;
        const char c = data[at];
        if (c == '{') {
            ++at;
            // The document's own brace is not pushed, so an empty stack marks its end. In {\rtf1
            // a{b}c} the second opening brace pushes, the first closing brace pops, and the last
            // one finds nothing to pop and stops the loop.
            if (started) {
                if (stack.size() >= size_t(MAX_DEPTH))
                    throw InvalidValue(
                        QStringLiteral("The RTF groups nest deeper than %1 levels.").arg(MAX_DEPTH));
                stack.push_back(state);
            }
            started = true;
            // Fallback characters do not reach across a group boundary.
            pendingFallback = 0;
            continue;
        }
        if (c == '}') {
            ++at;
            pendingFallback = 0;
            if (stack.empty())
                break; // the document's own closing brace
            state = stack.back();
            stack.pop_back();
            continue;
        }
        // Bare line breaks only wrap the source; they are neither text nor fallback characters.
        if (c == '\r' || c == '\n') {
            ++at;
            continue;
        }
        if (c != '\\') {
            put(char16_t(static_cast<unsigned char>(c)));
            ++at;
            continue;
        }
        // A control symbol or word.
        ++at;
        if (at >= size)
            break;
        const char s = data[at];
        if (!isLetter(s)) {
            ++at;
            switch (s) {
            case '\'': {
                // For \'e9 the digits give 14 * 16 + 9 = 233, which the code page table turns into
                // a character; under Windows-1252 that is U+00E9.
                const int high = at < size ? hexValue(data[at]) : -1;
                const int low = at + 1 < size ? hexValue(data[at + 1]) : -1;
                if (high < 0 || low < 0)
                    throw InvalidValue(QStringLiteral("The RTF has a broken \\' escape near byte %1.").arg(at));
                at += 2;
                put(table[size_t(high * 16 + low)]);
                break;
            }
            case '*':
                state.skip = true;
                break;
            case '\\':
            case '{':
            case '}':
                put(char16_t(s));
                break;
            case '~':
                put(u'\u00A0');
                break;
            case '_':
                put(u'\u2011');
                break;
            case '\n':
            case '\r':
                emitText(u"\n");
                break;
            default: // \- (optional hyphen), \| and the rest show nothing
                break;
            }
            continue;
        }
        const qsizetype wordStart = at;
        while (at < size && isLetter(data[at]) && at - wordStart < 32)
            ++at;
        const QByteArray word(data + wordStart, at - wordStart);
        bool hasParam = false;
        qint64 param = 0;
        bool negative = false;
        if (at < size && data[at] == '-') {
            negative = true;
            ++at;
        }
        const qsizetype digitsStart = at;
        // Ten digits at most keep param far inside the qint64 range.
        while (at < size && data[at] >= '0' && data[at] <= '9' && at - digitsStart < 10) {
            param = param * 10 + (data[at] - '0');
            ++at;
        }
        hasParam = at > digitsStart;
        if (negative)
            param = -param;
        if (at < size && data[at] == ' ')
            ++at; // the delimiter belongs to the word

        const auto rule = wordRules().constFind(word);
        if (rule == wordRules().constEnd()) {
            if (pendingFallback > 0)
                --pendingFallback;
            continue;
        }
        switch (rule->action) {
        case Word::Skip:
            state.skip = true;
            break;
        case Word::Text:
            emitText(rule->text);
            break;
        case Word::Unicode: {
            if (!hasParam)
                break;
            qint64 unit = param < 0 ? param + 65536 : param;
            if (unit < 0 || unit > 0xffff)
                unit = 0xfffd;
            pendingFallback = 0;
            put(char16_t(unit));
            pendingFallback = state.skip ? 0 : state.fallbackChars;
            break;
        }
        case Word::FallbackCount:
            // A count outside 0 to 15 is ignored and the previous one stays.
            if (hasParam && param >= 0 && param < 16)
                state.fallbackChars = int(param);
            break;
        case Word::CodePage:
            if (hasParam && param > 0 && param < 100000)
                table = codePageTable(int(param));
            break;
        case Word::Binary:
            // Raw bytes may hold braces or backslashes, so they are jumped over unparsed; the jump
            // stops at the end of the input.
            if (hasParam && param > 0)
                at = std::min<qsizetype>(size, at + qsizetype(param));
            break;
        }
    }
    if (maxChars > 0 && out.size() > maxChars)
        out.truncate(maxChars);
    return out;
}

} // namespace larkspan
