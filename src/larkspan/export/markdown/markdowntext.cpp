/*
 * Prepares plain text for the different places it can take in a Markdown file. Prose goes through
 * two steps: characters that matter anywhere are escaped piece by piece, and those that matter
 * only at the start of a line are handled once the block is joined. Link targets, titles, YAML
 * values and comments each follow rules of their own.
 */
#include "export/markdown/markdowntext.h"

#include <QRegularExpression>
#include <QStringList>

namespace larkspan::markdowntext {

namespace {

QString escapeStretch(QStringView text) {
    static const QString special = QStringLiteral("\\*_`[]#|!<&");
    QString out;
    out.reserve(text.size() + 8);
    for (QChar c : text) {
        if (special.contains(c))
            out += QLatin1Char('\\');
        out += c;
    }
    return out;
}

} // namespace

// Citation tokens are copied unchanged and only the text between them is escaped: "a*b
// [[cite:x_1]]" becomes "a\*b [[cite:x_1]]". A token ends at its first closing bracket.
QString escape(const QString &text) {
    static const QRegularExpression token(QStringLiteral(R"(\[\[\s*(?:cite-in|cite-sec|cite-name|cite)\s*:[^\]]*\]\])"),
                                          QRegularExpression::CaseInsensitiveOption);
    QString out;
    qsizetype at = 0;
    for (QRegularExpressionMatchIterator it = token.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        out += escapeStretch(QStringView(text).mid(at, match.capturedStart() - at));
        out += match.captured();
        at = match.capturedEnd();
    }
    out += escapeStretch(QStringView(text).mid(at));
    return out;
}

QString escapeLineStarts(const QString &block) {
    // Nine digits is the longest list number CommonMark accepts. The backslash goes after the
    // digits, so "12. May" becomes "12\. May".
    static const QRegularExpression ordered(QStringLiteral(R"(^(\s*\d{1,9})([.)]))"));
    static const QRegularExpression marker(QStringLiteral(R"(^(\s*)([-+>=~]))"));
    QStringList lines = block.split(QLatin1Char('\n'));
    for (QString &line : lines) {
        QRegularExpressionMatch match = ordered.match(line);
        if (match.hasMatch()) {
            line.insert(match.capturedEnd(1), QLatin1Char('\\'));
            continue;
        }
        match = marker.match(line);
        if (match.hasMatch())
            line.insert(match.capturedEnd(1), QLatin1Char('\\'));
    }
    return lines.join(QLatin1Char('\n'));
}

QString bracketText(const QString &text) {
    QString out;
    for (QChar c : text) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('[') || c == QLatin1Char(']') || c == QLatin1Char('<') ||
            c == QLatin1Char('&'))
            out += QLatin1Char('\\');
        out += c == QLatin1Char('\n') ? QLatin1Char(' ') : c;
    }
    return out;
}

QString titleText(const QString &text) {
    QString out = text;
    // Backslashes are doubled first. Otherwise the ones added before quotes would be doubled too,
    // and the quote would end the title.
    out.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('"'), QLatin1String("\\\""));
    out.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return out;
}

// A target with spaces, parentheses, angle brackets or backslashes takes the bracketed form: "pic
// (1).png" becomes "<pic (1).png>". Line breaks are left out, since that form cannot contain them.
QString destination(const QString &target) {
    static const QRegularExpression needsBrackets(QStringLiteral(R"([\s()<>\\])"));
    if (!needsBrackets.match(target).hasMatch())
        return target;
    QString out;
    for (QChar c : target) {
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r'))
            continue;
        if (c == QLatin1Char('<') || c == QLatin1Char('>') || c == QLatin1Char('\\'))
            out += QLatin1Char('\\');
        out += c;
    }
    return QLatin1Char('<') + out + QLatin1Char('>');
}

QString yamlQuoted(const QString &text) {
    QString out = QStringLiteral("\"");
    for (QChar c : text) {
        switch (c.unicode()) {
        case '\\': out += QLatin1String("\\\\"); break;
        case '"': out += QLatin1String("\\\""); break;
        case '\n': out += QLatin1String("\\n"); break;
        case '\r': out += QLatin1String("\\r"); break;
        case '\t': out += QLatin1String("\\t"); break;
        default:
            // Other control characters become two hex digits: 7 is written as \x07.
            if (c.unicode() < 0x20 || c.unicode() == 0x7f)
                out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
            else
                out += c;
        }
    }
    return out + QLatin1Char('"');
}

QString commentText(const QString &text) {
    QString out = text.simplified();
    // One pass is not enough for longer runs: "---" first becomes "- --" and then "- - -". A
    // double hyphen could otherwise end the comment early.
    while (out.contains(QLatin1String("--")))
        out.replace(QLatin1String("--"), QLatin1String("- -"));
    out.replace(QLatin1Char('>'), QLatin1String("\u203a"));
    return out;
}

} // namespace larkspan::markdowntext
