#pragma once

#include <QString>
#include <optional>

namespace larkspan {

// The inline styles of stored markup as the EPUB and HTML writers read
// them, and the values they write back. Everything that reaches a
// stylesheet or a style attribute passes through here, so markup or a
// setting can never close a declaration, a rule or an attribute early.
namespace blockstyle {

// A positive first-line indent in pixels, as ems of 16 px ("2.25em"); empty otherwise.
QString textIndent(const QString &style);
// "center", "right" or "justify" from the style, else from the align attribute; empty otherwise.
QString textAlign(const QString &style, const QString &alignAttribute = {});
// The first family named in the style, unquoted; empty when none.
QString fontFamily(const QString &style);
// The size in points ("px" at 0.75 pt each, to one decimal); none for other units.
std::optional<double> fontSizePt(const QString &style);
// The text colour (not a background colour), when it is one a stylesheet can hold.
QString colour(const QString &style);

// `value` when it is a colour (#rgb, #rgba, #rrggbb, #rrggbbaa, rgb()/rgba()
// with numbers, or a colour name); empty otherwise.
QString safeColour(const QString &value);
// A family list for a stylesheet: generic families bare, every other name
// double-quoted with its quotes and backslashes escaped; empty when nothing
// usable is left.
QString familyList(const QString &families);
// One family in single quotes for an inline style ('Arial').
QString quotedFamily(const QString &family);
// A number with at least one digit after the point ("12.0", "12.5").
QString decimal(double value);
// Escapes what would end a double-quoted attribute or open markup (&, <, >, ").
QString attributeText(const QString &text);
// A link target a reader may follow: http, https, mailto, or a fragment in
// the same page; empty for anything else (the text is then kept alone).
QString safeLinkTarget(const QString &href);

// The size and repeat declarations of a background fit ("contain",
// "stretch", "tile", else "cover"), each ending in ";".
QString backgroundFit(const QString &fit);
// An opacity with four decimals ("0.5000").
QString opacity(double value);

} // namespace blockstyle

} // namespace larkspan
