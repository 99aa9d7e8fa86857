#pragma once

#include <QString>
#include <QStringList>

namespace larkspan {

// The program's own clipboard flavour: a fragment of stored markup (raw
// tokens, as the database holds it), UTF-8.
inline const QString LK_MARKUP_MIME = QStringLiteral("application/x-larkspan-markup");
// Backgrounds of resolved-token chips (light and dark themes), lower case.
const QStringList &chipBackgrounds();
// The chip text colour, removed together with a chip background.
const QStringList &chipForegrounds();

// Removes chip colouring from every double-quoted style attribute that
// carries a chip background; every other attribute is left byte for byte.
// Pasting chip-coloured prose would otherwise look like a live token with
// nothing behind it.
QString stripChipStyling(const QString &html);

} // namespace larkspan
