/*
 * Strips chip colours from the style attributes of an HTML fragment. stripChipStyling copies the
 * text and passes each double-quoted style attribute to rewriteStyle, which returns it unchanged
 * when none of its values is a chip background. The colour lists must stay in lower case, because
 * values are lower-cased before the comparison.
 */
#include "utils/markupclipboard.h"

#include <QRegularExpression>

namespace larkspan {

const QStringList &chipBackgrounds() {
    static const QStringList colours = {QStringLiteral("#dbeafe"), QStringLiteral("#1d4d6a")};
    return colours;
}

const QStringList &chipForegrounds() {
    static const QStringList colours = {QStringLiteral("#ffffff")};
    return colours;
}

namespace {

struct Declaration {
    QString property;
    QString value;
};

// Works in two passes because the background may come after the text colour, which goes only when
// a chip was found. From "color:#ffffff; background-color:#dbeafe; font-weight:600" only
// style="font-weight:600;" remains.
QString rewriteStyle(const QString &attribute, const QString &value) {
    static const QRegularExpression declarationRe(QStringLiteral("\\s*([a-z-]+)\\s*:\\s*([^;]*);?"),
                                                  QRegularExpression::CaseInsensitiveOption);
    QList<Declaration> declarations;
    bool chip = false;
    auto it = declarationRe.globalMatch(value);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        Declaration d{m.captured(1).trimmed(), m.captured(2).trimmed()};
        if (chipBackgrounds().contains(d.value.toLower()))
            chip = true;
        declarations.append(d);
    }
    if (!chip)
        return attribute;
    QStringList kept;
    for (const Declaration &d : declarations) {
        const QString property = d.property.toLower();
        const QString lowered = d.value.toLower();
        if (property == QLatin1String("background-color") && chipBackgrounds().contains(lowered))
            continue;
        if (property == QLatin1String("color") && chipForegrounds().contains(lowered))
            continue;
        kept << d.property + QLatin1Char(':') + d.value + QLatin1Char(';');
    }
    // When no declaration is left, the attribute stays as style="".
    return QStringLiteral("style=\"") + kept.join(QLatin1Char(' ')) + QLatin1Char('"');
}

} // namespace

QString stripChipStyling(const QString &html) {
    if (html.isEmpty())
        return html;
    static const QRegularExpression styleRe(QStringLiteral("style\\s*=\\s*\"([^\"]*)\""),
                                            QRegularExpression::CaseInsensitiveOption);
    QString out;
    qsizetype last = 0;
    auto it = styleRe.globalMatch(html);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        // `last` is the end of the previous attribute, so the markup in between is copied
        // unchanged.
        out += QStringView(html).mid(last, m.capturedStart() - last);
        out += rewriteStyle(m.captured(0), m.captured(1));
        last = m.capturedEnd();
    }
    out += QStringView(html).mid(last);
    return out;
}

} // namespace larkspan
