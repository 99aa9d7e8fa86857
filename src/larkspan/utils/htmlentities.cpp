#include "utils/htmlentities.h"

#include <QHash>

namespace larkspan {

// A small table until the generated WHATWG table lands.
QString html_unescape(const QString &text) {
    if (!text.contains(QLatin1Char('&')))
        return text;
    static const QHash<QString, QString> named{
        {QStringLiteral("amp;"), QStringLiteral("&")},  {QStringLiteral("lt;"), QStringLiteral("<")},
        {QStringLiteral("gt;"), QStringLiteral(">")},   {QStringLiteral("quot;"), QStringLiteral("\"")},
        {QStringLiteral("apos;"), QStringLiteral("'")}, {QStringLiteral("nbsp;"), QString(QChar(0xA0))},
    };
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != QLatin1Char('&')) {
            out += text[i];
            continue;
        }
        bool done = false;
        for (auto it = named.cbegin(); it != named.cend(); ++it) {
            if (text.mid(i + 1, it.key().size()) == it.key()) {
                out += it.value();
                i += it.key().size();
                done = true;
                break;
            }
        }
        if (!done)
            out += text[i];
    }
    return out;
}

QString html_escape(const QString &text, bool quote) {
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        switch (c.unicode()) {
        case '&': out += QLatin1String("&amp;"); break;
        case '<': out += QLatin1String("&lt;"); break;
        case '>': out += QLatin1String("&gt;"); break;
        case '"': out += quote ? QLatin1String("&quot;") : QLatin1String("\""); break;
        case '\'': out += quote ? QLatin1String("&#x27;") : QLatin1String("'"); break;
        default: out += c;
        }
    }
    return out;
}

} // namespace larkspan
