/*
 * Holds the fixed catalogue of built-in tokens, and the sets of special chapter types that say how
 * the token panel or the image library behaves on a chapter. tokensByGroup() derives its sections
 * from the catalogue, so the group written in a row alone decides where that row appears. The
 * tables are built on first call and then shared by const reference, so callers read them without
 * owning a copy.
 */
#include "services/entities/builtintokens.h"

namespace larkspan {

const QList<BuiltinToken> &builtinTokens() {
    // Each row fills BuiltinToken by position: token, label, group, hint. All four are text, so
    // two swapped values still compile. A new row belongs where the panel should show it, and the
    // first row of a group also fixes the place of that group.
    static const QList<BuiltinToken> tokens{
        {"author", "Author", GROUP_MANUSCRIPT, QString::fromUtf8("Author name from Preferences \u2192 Manuscript.")},
        {"manuscript_title", "Manuscript title", GROUP_MANUSCRIPT,
         "Manuscript title (as shown in the window title bar)."},
        {"genre", "Genre", GROUP_MANUSCRIPT, QString::fromUtf8("Genre from Preferences \u2192 Manuscript.")},
        {"premise", "Premise", GROUP_MANUSCRIPT, QString::fromUtf8("Premise from Preferences \u2192 Manuscript.")},
        {"dedication", "Dedication", GROUP_FRONT_BACK,
         QString::fromUtf8("Dedication line ('For \u2026') from Manuscript Settings \u2192 Front & Back Matter.  "
                           "Use on the Dedication chapter.")},
        {"acknowledgements", "Acknowledgements", GROUP_FRONT_BACK,
         QString::fromUtf8("Acknowledgements prose from Manuscript Settings \u2192 Front & Back Matter.  "
                           "Use on the Acknowledgements chapter.")},
        {"about_the_author", "About the author", GROUP_FRONT_BACK,
         QString::fromUtf8("Author bio from Manuscript Settings \u2192 Front & Back Matter.  "
                           "Use on the back cover, colophon, or an About the Author chapter.")},
        {"epigraph", "Epigraph", GROUP_FRONT_BACK,
         QString::fromUtf8("Opening quotation from Manuscript Settings \u2192 Front & Back Matter.  "
                           "Use on the Epigraph / Prologue chapter.")},
        {"copyright_year", "Copyright year", GROUP_COPYRIGHT,
         QString::fromUtf8("Copyright year from Preferences \u2192 Publishing.")},
        {"first_published_year", "First-published year", GROUP_COPYRIGHT,
         QString::fromUtf8("First-published year from Preferences \u2192 Publishing.")},
        {"printing_date", "Printing date", GROUP_COPYRIGHT,
         QString::fromUtf8("Printing date from Preferences \u2192 Publishing.")},
        {"isbn_13", "ISBN-13", GROUP_COPYRIGHT, QString::fromUtf8("ISBN-13 from Preferences \u2192 Publishing.")},
        {"publishing_imprint", "Publishing imprint", GROUP_COPYRIGHT,
         QString::fromUtf8("Imprint name from Preferences \u2192 Publishing.")},
        {"publishing_city", "Publishing city", GROUP_COPYRIGHT,
         QString::fromUtf8("Publishing city from Preferences \u2192 Publishing.")},
        {"lccn", "LCCN", GROUP_COPYRIGHT,
         QString::fromUtf8("US Library of Congress Control Number from Preferences \u2192 Publishing.")},
        {"copyright_region", "Copyright region", GROUP_COPYRIGHT,
         QString::fromUtf8("Copyright region (UK / USA) from Preferences \u2192 Publishing.")},
        {"copyright_work_type", "Work type", GROUP_COPYRIGHT,
         QString::fromUtf8("Work type (fiction / non-fiction / co-authored) from Preferences \u2192 Publishing.")},
        {"co_author_name", "Co-author name", GROUP_PEOPLE,
         QString::fromUtf8("Co-author name from Preferences \u2192 Publishing.")},
        {"editor_name", "Editor name", GROUP_PEOPLE,
         QString::fromUtf8("Editor name from Preferences \u2192 Publishing.")},
        {"cover_designer", "Cover designer", GROUP_PEOPLE,
         QString::fromUtf8("Cover designer name from Preferences \u2192 Publishing.")},
        {"interior_formatter", "Interior formatter", GROUP_PEOPLE,
         QString::fromUtf8("Interior formatter name from Preferences \u2192 Publishing.")},
        {"website_url", "Website URL", GROUP_CONTACT,
         QString::fromUtf8("Author website URL from Preferences \u2192 Publishing.")},
        {"contact_email", "Contact email", GROUP_CONTACT,
         QString::fromUtf8("Author contact email from Preferences \u2192 Publishing.")},
    };
    return tokens;
}

// Adds the brackets without checking or trimming the name: "isbn_13" gives "<<isbn_13>>". Such a
// token has no colon part, so the entity token pattern in EntityPresence::matchedEntityIds(),
// which requires one, passes over it.
QString tokenMarkup(const QString &token) { return QStringLiteral("<<") + token + QStringLiteral(">>"); }

// Returns copies of the rows, so a caller may filter or reorder the result without touching the
// catalogue.
QList<std::pair<QString, QList<BuiltinToken>>> tokensByGroup() {
    QList<std::pair<QString, QList<BuiltinToken>>> groups;
    for (const BuiltinToken &row : builtinTokens()) {
        // Searched afresh for each row, because appending a group can move the list and leave
        // older iterators dangling. It also means that rows of one group need not stand together
        // in the catalogue.
        auto it = std::find_if(groups.begin(), groups.end(), [&](const auto &g) { return g.first == row.group; });
        if (it == groups.end())
            groups.append({row.group, {row}});
        else
            it->second.append(row);
    }
    return groups;
}

// These are chapter types, not token names, and the spellings differ: the type is
// "acknowledgments" where the token is "acknowledgements", and "about_author" where the token is
// "about_the_author". Set lookup is exact, so neither spelling can replace the other.
const QSet<QString> &autoPinSpecialTypes() {
    static const QSet<QString> types{"title",          "dedication",    "foreword",     "preface",
                                     "contents",       "epigraph_front", "acknowledgments", "epigraph_back",
                                     "bibliography",   "about_author",  "index"};
    return types;
}

// Shares no type with the other two sets. Keep it so, or the answer for a chapter would depend on
// which set a caller asks first.
const QSet<QString> &imageLibraryAutoPinSpecialTypes() {
    static const QSet<QString> types{"front_cover", "back_cover"};
    return types;
}

const QSet<QString> &selectableSpecialTypes() {
    static const QSet<QString> types{"prologue", "epilogue", "appendix"};
    return types;
}

} // namespace larkspan
