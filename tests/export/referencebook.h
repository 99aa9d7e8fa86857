#pragma once

// A book that cites two works in a shipped citation style, compiled with the
// CSL processor registered as the launcher registers it, and the check every
// format's reference list must pass: each work listed, and a number in the
// margin (numeric styles) set apart from its entry.

#include "services/citations/citationprocessor.h"
#include "services/citations/citeprocsession.h"
#include "services/citations/cslciteprocsession.h"
#include "services/citations/cslstyles.h"
#include "support/fixturebook.h"

#include <QRegularExpression>
#include <QtTest>

namespace larkspan::test {

// The CSL processor for one test; the built-in formatter again afterwards,
// so the suite's other tests see what they always saw.
class CslProcessorScope {
public:
    CslProcessorScope() {
        clearCiteprocSessions();
        setCiteprocEngine(CslCiteprocSession::factory());
    }
    ~CslProcessorScope() {
        clearCiteprocSessions();
        setCiteprocEngine({});
    }
    CslProcessorScope(const CslProcessorScope &) = delete;
    CslProcessorScope &operator=(const CslProcessorScope &) = delete;
};

// One row per shipped style: the style id and whether it numbers its entries.
inline void addShippedStyleRows() {
    QTest::addColumn<QString>("style");
    QTest::addColumn<bool>("numeric");
    const auto &table = bundledStyleTable();
    QCOMPARE(table.size(), 10);
    const QStringList numbered{QStringLiteral("ieee"), QStringLiteral("nature"), QStringLiteral("sage-vancouver")};
    for (const auto &style : table)
        QTest::newRow(qPrintable(style.first)) << QStringLiteral("csl:") + style.first << numbered.contains(style.first);
}

// Two works cited in one chapter, the reference list in a bibliography
// chapter at the back.
inline void citeTwoWorks(FixtureBook &book, const QString &style) {
    book.source(QStringLiteral("brown"), QStringLiteral(R"({"type": "book", "author": [{"family": "Brown", "given": "Bo"}],
        "issued": {"date-parts": [[2001]]}, "title": "Lights of the Coast", "publisher": "Harbour Press",
        "publisher-place": "Leith"})"));
    book.source(QStringLiteral("adams"), QStringLiteral(R"({"type": "article-journal",
        "author": [{"family": "Adams", "given": "Ann"}], "issued": {"date-parts": [[1999]]},
        "title": "Tides and Harbours", "container-title": "Sea Review", "volume": "4", "page": "10-20"})"));
    book.settings->setManuscript(QStringLiteral("citation_style"), style.toStdString());
    book.chapter(QStringLiteral("One"), 1, QStringLiteral("normal"), {},
                 qtRichText(QStringLiteral("<p>As [[cite:brown]] and [[cite:adams]] say.</p>")));
    book.chapter(QStringLiteral("Bibliography"), 1, QStringLiteral("back"), QStringLiteral("bibliography"));
}

// What is wrong with the visible text of a reference list, or nothing.
inline QString referenceListProblem(const QString &text, bool numeric) {
    QStringList problems;
    for (const char *title : {"Lights of the Coast", "Tides and Harbours"})
        if (!text.contains(QLatin1String(title)))
            problems << QStringLiteral("\"%1\" is not listed").arg(QLatin1String(title));
    static const QRegularExpression numberAtStart(QStringLiteral("(?m)^[ \\t]*(\\[\\d+\\]|\\d+\\.)"));
    static const QRegularExpression runsIn(QStringLiteral("(\\[\\d+\\]|(?m:^)[ \\t]*\\d+\\.)(?=[^\\s\\d\\]])"));
    int numbers = 0;
    auto it = numberAtStart.globalMatch(text);
    while (it.hasNext()) {
        it.next();
        ++numbers;
    }
    if (numeric && numbers < 2)
        problems << QStringLiteral("%1 numbered entries, not 2").arg(numbers);
    if (const QRegularExpressionMatch m = runsIn.match(text); m.hasMatch())
        problems << QStringLiteral("the number runs into its entry: \"%1\"").arg(text.mid(m.capturedStart(), 30));
    return problems.isEmpty() ? QString() : problems.join(QStringLiteral("; ")) + QStringLiteral("\n") + text;
}

// The visible text of markup: tags gone, the character references the
// exporters write read back.
inline QString visibleText(QString markup) {
    static const QRegularExpression tags(QStringLiteral("<[^>]*>"));
    markup.replace(tags, QString());
    markup.replace(QLatin1String("&#38;"), QLatin1String("&")).replace(QLatin1String("&amp;"), QLatin1String("&"));
    markup.replace(QLatin1String("&#60;"), QLatin1String("<")).replace(QLatin1String("&lt;"), QLatin1String("<"));
    markup.replace(QLatin1String("&#62;"), QLatin1String(">")).replace(QLatin1String("&gt;"), QLatin1String(">"));
    markup.replace(QLatin1String("&#160;"), QString(QChar(0xA0)));
    return markup;
}

} // namespace larkspan::test
