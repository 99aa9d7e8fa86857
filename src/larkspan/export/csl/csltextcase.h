#pragma once

#include "csl/cslrich.h"

#include <QString>

namespace larkspan {

// Applies a CSL text-case ("lowercase", "uppercase", "capitalize-first",
// "capitalize-all", "sentence", "title") to a rendered piece in place;
// pieces marked nocase keep their case.
// Upper and lower case follow `lang` (Turkish dotted I, for one).
void cslApplyTextCase(CslRich &rich, const QString &textCase, const QString &lang = {});

// Parses the inline markup that item fields may hold (<i>, <b>, <sup>,
// <sub>, <sc>, small-caps and nocase spans) into a rendered piece.
CslRich cslRichFromField(const QString &value, bool parseQuotes = true);

} // namespace larkspan
