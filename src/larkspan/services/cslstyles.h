#pragma once

#include <QList>
#include <QPair>
#include <QString>

namespace larkspan {

// Whether a Citation Style Language processor is built in. Without one no CSL
// session can be made, the style menus list no CSL styles and every citation
// goes through the built-in formatter.
inline constexpr bool CITEPROC_AVAILABLE = false;

inline const QString DEFAULT_CSL_LOCALE = QStringLiteral("en-GB");
inline const QString DEFAULT_CSL_STYLE = QStringLiteral("csl:chicago-author-date");

// The legacy style names and the CSL ids that replaced them, in this order:
// chicago, apa, mla, harvard.
const QList<QPair<QString, QString>> &LEGACY_STYLE_MAP();

// The stored style value as a CSL id: empty (or null) gives
// "csl:chicago-author-date"; a legacy name (trimmed, any letter case) its CSL
// id; anything else is returned exactly as given.
QString normalize_style_id(const QString &raw);

// True for ids that begin with "csl:" (case-sensitive).
bool is_csl_style(const QString &style);

} // namespace larkspan
