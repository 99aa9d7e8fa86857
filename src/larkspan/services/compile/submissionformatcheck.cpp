/*
 * Compares a manuscript and its export settings with the usual form of a submission and returns
 * the deviations as sentences. The title page and author come from the stored manuscript and
 * settings, while spacing, font and size come from the preset passed in. The checks are
 * independent, so several findings can come back at once, in a fixed order.
 */
#include "services/compile/submissionformatcheck.h"

#include "database/dbhandler.h"
#include "services/compile/compilechapters.h"
#include "services/store/settingsservice.h"
#include "utils/errors.h"

#include <cmath>
#include <optional>

namespace larkspan {

namespace {

// A number, or a text that reads as one; anything else is no value.
std::optional<double> numberOf(const OrderedJson &settings, const char *key) {
    // A missing key and an unreadable value both give no value; each caller decides what that
    // means. The text " 2.0 " reads as 2, "double" as nothing.
    if (!settings.is_object() || !settings.contains(key))
        return std::nullopt;
    const OrderedJson &value = settings.at(key);
    if (value.is_number())
        return value.get<double>();
    if (value.is_boolean())
        return value.get<bool>() ? 1.0 : 0.0;
    if (value.is_string()) {
        bool ok = false;
        const double parsed = QString::fromStdString(value.get<std::string>()).trimmed().toDouble(&ok);
        // Text such as "inf" or "nan" can convert successfully, so the result must also be finite
        // before it is compared.
        if (ok && std::isfinite(parsed))
            return parsed;
    }
    return std::nullopt;
}

// A missing or null font gives an empty text, which the check reports; any other type that is not
// text throws and ends the whole check.
QString fontOf(const OrderedJson &settings) {
    if (!settings.is_object() || !settings.contains("docx_font_family") || settings.at("docx_font_family").is_null())
        return {};
    const OrderedJson &value = settings.at("docx_font_family");
    if (!value.is_string())
        throw InvalidValue(QStringLiteral("The submission font is not a text."));
    return QString::fromStdString(value.get<std::string>()).trimmed();
}

} // namespace

// Names are in lower case, so a font must be lowered before it is looked up here.
const QStringList &SubmissionFormatCheck::standardFonts() {
    static const QStringList fonts{QStringLiteral("arial"),   QStringLiteral("times"),
                                   QStringLiteral("courier"), QStringLiteral("garamond"),
                                   QStringLiteral("courier new"), QStringLiteral("times new roman")};
    return fonts;
}

QString SubmissionFormatCheck::authorName(DBHandler &db, SettingsService &settings, const QString &manuscriptId) {
    const OrderedJson value = settings.get(QStringLiteral("author"));
    const QString author = value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString();
    // A setting of blanks alone counts as unset and falls through to the manuscript row.
    if (!author.trimmed().isEmpty())
        return author;
    // New manuscripts keep the author only as a setting; older ones may
    // still have it in the manuscript row alone.
    if (!db.connection->columnNames(QStringLiteral("manuscript")).contains(QStringLiteral("author")))
        return author;
    // Reached only if the table has an author column, since the query would fail without it.
    const ResultSet legacy = db.execute(QStringLiteral("SELECT author FROM manuscript WHERE id = ?"), {manuscriptId});
    if (legacy.empty())
        return author;
    return legacy.rows().first().value(0).toString();
}

QStringList SubmissionFormatCheck::check(DBHandler &db, SettingsService &settings, const QString &manuscriptId,
                                         const OrderedJson &presetSettings) {
    QStringList findings;
    if (!CompileChapters::hasSpecialChapter(db, manuscriptId, QStringLiteral("title")))
        findings << QStringLiteral("No title page found. A submission usually opens with a title page (title, author "
                                   "name, contact details, and approximate word count).");
    if (authorName(db, settings, manuscriptId).trimmed().isEmpty())
        findings << QStringLiteral(
            "Author name is not set on the manuscript. Editors expect an author and contact details on the title page.");
    const std::optional<double> spacing = numberOf(presetSettings, "docx_line_spacing");
    // A missing spacing is reported like one that is too small: 1.5 gives a finding, 2.0 does not.
    if (!spacing || *spacing < 2.0)
        findings << QStringLiteral("Text is not double-spaced. Most submissions require double (2.0) line spacing.");
    const QString font = fontOf(presetSettings);
    if (font.isEmpty())
        findings << QStringLiteral("No submission font is set. Times New Roman or Courier at 12pt are the usual choices.");
    else if (!standardFonts().contains(font.toLower()))
        findings << QStringLiteral("Font '%1' is non-standard for submissions; Times New Roman or Courier are the safe "
                                   "choices.")
                        .arg(font);
    const std::optional<double> size = numberOf(presetSettings, "docx_font_size_pt");
    // Unlike spacing, a missing size is not reported. The tolerance absorbs rounding: 12.005
    // passes, while 11.5 is reported as "11.5pt".
    if (size && std::abs(*size - 12.0) > 0.01)
        findings << QStringLiteral("Font size is %1pt. 12pt is the standard submission size.")
                        .arg(QString::number(*size, 'g', 6));
    return findings;
}

} // namespace larkspan
