/*
 * Maps a stored citation style value to a CSL id, so that values saved under the legacy names
 * still resolve.
 */
#include "services/cslstyles.h"

#include "utils/textrules.h"

namespace larkspan {

const QList<QPair<QString, QString>> &LEGACY_STYLE_MAP() {
    static const QList<QPair<QString, QString>> map{
        {QStringLiteral("chicago"), QStringLiteral("csl:chicago-author-date")},
        {QStringLiteral("apa"), QStringLiteral("csl:apa")},
        {QStringLiteral("mla"), QStringLiteral("csl:modern-language-association")},
        {QStringLiteral("harvard"), QStringLiteral("csl:harvard-cite-them-right")},
    };
    return map;
}

QString normalize_style_id(const QString &raw) {
    // Tested before trimming, so a value of blanks alone does not get the default: it matches no
    // legacy name and comes back unchanged.
    if (raw.isEmpty())
        return DEFAULT_CSL_STYLE;
    const QString folded = toLowerFull(stripSpace(raw));
    for (const auto &[legacy, csl] : LEGACY_STYLE_MAP())
        if (folded == legacy)
            return csl;
    return raw;
}

bool is_csl_style(const QString &style) { return style.startsWith(QLatin1String("csl:")); }

} // namespace larkspan
