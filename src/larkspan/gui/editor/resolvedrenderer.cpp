/*
 * Builds the HTML of the resolved view in two passes over a copy of the markup: merge tokens are
 * replaced first, and the citation tokens of the result after them. A merge token leaves one span
 * behind whether its value is found, empty or missing, so spans and tokens stay in the same order.
 * A failure while the bibliography or the citation style is read falls back to no entries and the
 * chicago style, while other exceptions yield an empty string. A separate check parses finished
 * HTML to tell whether it would show any text or picture.
 */
#include "gui/editor/resolvedrenderer.h"

#include "services/citations/citationoccurrences.h"

#include "services/citations/citationprocessor.h"
#include "services/entities/mergetokenresolver.h"
#include "services/citations/bibliographyservice.h"
#include "services/store/settingsservice.h"
#include "utils/errorlog.h"
#include "utils/htmlentities.h"

#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>

namespace larkspan {

// Must stay the character that emptyValueSpanHtml writes as an entity: showsNothing removes it by
// this constant, and trimmed() does not count it as white space.
const QChar ResolvedRenderer::EMPTY_VALUE_MARK = QChar(0x200B);

QString ResolvedRenderer::chipStyle(bool dark) {
    return dark ? QStringLiteral("background-color:#1d4d6a;color:#ffffff;border-radius:2px;padding:0 2px;"
                                 "font-style:italic;")
                : QStringLiteral("background-color:#dbeafe;border-radius:2px;padding:0 2px;font-style:italic;");
}

// Uses the same two background colours as chipStyle, so a missing value differs from other chips
// in its text colour.
QString ResolvedRenderer::missingSpanHtml(bool dark) {
    const QString background = dark ? QStringLiteral("background-color:#1d4d6a;") : QStringLiteral("background-color:#dbeafe;");
    const QString red = dark ? QStringLiteral("#ff7d7d") : QStringLiteral("#b91c1c");
    return QStringLiteral("<span style=\"") + background + QStringLiteral("color:") + red +
           QStringLiteral(";font-style:italic;\">&lt;&lt;missing entity&gt;&gt;</span>");
}

QString ResolvedRenderer::emptyValueSpanHtml(bool dark) {
    return QStringLiteral("<span style=\"") + chipStyle(dark) + QStringLiteral("\">&#x200B;</span>");
}

QString ResolvedRenderer::render(const QString &markupHtml, const Sources &sources, bool dark) {
    if (markupHtml.isEmpty() || sources.manuscriptId.isEmpty())
        return {};
    try {
        const QString style = chipStyle(dark);
        QString html;
        const QList<MergeTokenResolver::TokenMatch> tokens = MergeTokenResolver::findTokens(markupHtml);
        if (tokens.isEmpty()) {
            html = markupHtml;
        } else {
            // Only the tokens are decoded and replaced; prose that reads
            // like markup ("&lt;b&gt;") stays text.
            MergeTokenResolver resolver(sources.db, sources.settings, sources.manuscriptId);
            resolver.setFixedEntities(resolver.allEntities());
            MergeTokenContext context;
            context.nodeId = sources.nodeId;
            context.currentNodeId = sources.nodeId;
            // End of the markup already copied. With one token at 5 to 12 in a markup of 20
            // characters, the loop copies 0 to 5, writes the chip and sets this to 12; the tail
            // from 12 to 20 follows after the loop.
            qsizetype copied = 0;
            for (const MergeTokenResolver::TokenMatch &token : tokens) {
                html += QStringView(markupHtml).mid(copied, token.start - copied);
                const std::optional<QString> value =
                    resolver.resolveToken(token.body.toLower(), context, sources.nodeId);
                if (!value)
                    html += missingSpanHtml(dark);
                else if (value->isEmpty())
                    html += emptyValueSpanHtml(dark);
                else
                    html += QStringLiteral("<span style=\"") + style + QStringLiteral("\">") +
                            htmlEscape(*value, true) + QStringLiteral("</span>");
                copied = token.end;
            }
            html += QStringView(markupHtml).mid(copied);
        }
        // Tested after the merge pass, so markup without citations never reads the bibliography.
        if (!hasCitationTokens(html))
            return html;
        EntriesByKey entries = OrderedJson::object();
        QString citationStyle = QStringLiteral("chicago");
        try {
            entries = BibliographyService(sources.db).entriesByKey(sources.manuscriptId);
            if (sources.settings) {
                const OrderedJson stored = sources.settings->get(QStringLiteral("citation_style"));
                if (stored.is_string() && !stored.get<std::string>().empty())
                    citationStyle = QString::fromStdString(stored.get<std::string>());
            }
        } catch (const std::exception &error) {
            // Both values are reset, since the exception may come from reading the setting after
            // the entries were already filled.
            logError(QStringLiteral("Reading the bibliography for the resolved view"), error);
            entries = OrderedJson::object();
            citationStyle = QStringLiteral("chicago");
        }
        return renderMarkupCitationChips(html, entries, citationStyle, style);
    } catch (const std::exception &error) {
        logError(QStringLiteral("Showing citations in the resolved view"), error);
        return {};
    }
}

bool ResolvedRenderer::showsNothing(const QString &resolvedHtml) {
    if (resolvedHtml.isEmpty())
        return true;
    QTextDocument scratch;
    scratch.setHtml(resolvedHtml);
    QString text = scratch.toPlainText();
    text.remove(EMPTY_VALUE_MARK);
    if (!text.trimmed().isEmpty())
        return false;
    // A fragment with an image format counts as something to show, whatever its text is.
    for (QTextBlock block = scratch.begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it)
            if (it.fragment().isValid() && it.fragment().charFormat().isImageFormat())
                return false;
    return true;
}

} // namespace larkspan
