/*
 * Pins the exact text that AnalysisText makes of rich-text markup for the report, spelling, style,
 * continuity and grammar readings, and the quick test for traces of merge tokens. Each function
 * ending in _data fills a table of markup and expected results, and the function of the same name
 * without the ending runs once per row. Qt Test calls init before and cleanup after each row, so a
 * row starts with a fresh book, resolver and citation processor, which sources() passes on as
 * plain pointers.
 */
#include "entities/bookfixture.h"
#include "services/citations/citationprocessor.h"
#include "services/entities/mergetokenresolver.h"
#include "services/analysis/analysistext.h"
#include "services/analysis/prosestatistics.h"

#include <QtTest>

using namespace larkspan;

// Lets a variant travel through the data tables, which hold their cells as meta-typed values. The
// macro has to stand at global scope, outside any namespace.
Q_DECLARE_METATYPE(AnalysisVariant)

namespace {

// The head carries a style rule with text of its own, so an expected result without "p, li" also
// shows that the style block is dropped and not read as prose.
const QString DOC_HEAD = QStringLiteral(
    "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0//EN\"><html><head><meta name=\"qrichtext\" content=\"1\" />"
    "<style type=\"text/css\">p, li { white-space: pre-wrap; }</style></head><body>");
const QString DOC_TAIL = QStringLiteral("</body></html>");

QString document(const QString &body) { return DOC_HEAD + body + DOC_TAIL; }

} // namespace

// Every reader of the prose prepares it by its own variant of one set of
// steps; these tests pin where the variants differ.
class TestAnalysisText : public QObject {
    Q_OBJECT
private slots:
    void init() {
        // The book comes first, because the resolver and the citation processor are both built
        // from its database and id.
        m_book = std::make_unique<test::Book>(QStringLiteral("Harbour"));
        m_resolver = std::make_unique<MergeTokenResolver>(m_book->db, MergeTokenResolver::SettingsSource::minimal(),
                                                          m_book->id);
        m_citations = std::make_unique<CitationProcessor>(m_book->db, m_book->id);
    }
    void cleanup() {
        // Taken down in the reverse order of init, so that the database is still there while the
        // objects built over it go.
        m_citations.reset();
        m_resolver.reset();
        m_book.reset();
    }

    void variants_data();
    void variants();
    void grammarTexts_data();
    void grammarTexts();
    void imageTokenIsOneReportWord();
    void badMarkupNeverRaises_data();
    void badMarkupNeverRaises();
    void mergeTokenTraces_data();
    void mergeTokenTraces();

private:
    // The pointers stay owned by the fixture and hold only until cleanup, so the result is meant
    // for use within one test row.
    AnalysisSources sources() { return {m_resolver.get(), m_citations.get(), {}}; }
    std::unique_ptr<test::Book> m_book;
    std::unique_ptr<MergeTokenResolver> m_resolver;
    std::unique_ptr<CitationProcessor> m_citations;
};

void TestAnalysisText::variants_data() {
    QTest::addColumn<AnalysisVariant>("variant");
    QTest::addColumn<QString>("markup");
    QTest::addColumn<QString>("text");
    // The brackets are escaped as in saved rich text: the reader sees <<author>> only once the
    // entities are decoded.
    const QString author = document(QStringLiteral("<p>Written by &lt;&lt;author&gt;&gt; today.</p>"));
    QTest::newRow("author: report") << AnalysisVariant::Report << author << "Written by today.";
    // The spelling text keeps both blanks that stood around the token, while the report and style
    // texts close the gap to one.
    QTest::newRow("author: spelling") << AnalysisVariant::SpellingReport << author << "Written by  today.";
    QTest::newRow("author: style") << AnalysisVariant::StyleCheck << author << "Written by today.";
    QTest::newRow("author: continuity") << AnalysisVariant::Continuity << author << "Written by author today.";
    QTest::newRow("author: continuity keeps the token")
        << AnalysisVariant::ContinuityTokens << author << "Written by <<author>> today.";

    const QString image = document(QStringLiteral("<p>See [[img:4f2a]] here.</p>"));
    QTest::newRow("image: report") << AnalysisVariant::Report << image << "See [[img:4f2a]] here.";
    // Three blanks: the token gives way to one, and the two that stood around it remain.
    QTest::newRow("image: spelling") << AnalysisVariant::SpellingReport << image << "See   here.";
    QTest::newRow("image: style") << AnalysisVariant::StyleCheck << image << "See here.";
    QTest::newRow("image: continuity") << AnalysisVariant::Continuity << image << "See [[img:4f2a]] here.";

    const QString twoParagraphs = document(QStringLiteral("<p>One.</p><p>Two&nbsp;&nbsp;words.</p>"));
    QTest::newRow("paragraphs: report") << AnalysisVariant::Report << twoParagraphs << "One. Two words.";
    QTest::newRow("paragraphs: style") << AnalysisVariant::StyleCheck << twoParagraphs << "One. Two words.";
    // Spelling keeps the two no-break spaces as they are, where report and style fold them into
    // one ordinary blank. The paragraph end becomes a single blank in all three.
    QTest::newRow("paragraphs: spelling")
        << AnalysisVariant::SpellingReport << twoParagraphs << QString("One. Two\u00a0\u00a0words.");

    const QString citation = document(QStringLiteral("<p>As shown [[cite:nobody]] before.</p>"));
    // A citation is no prose the report could count: one it cannot render is left out.
    QTest::newRow("unknown citation: report leaves it out")
        << AnalysisVariant::Report << citation << "As shown before.";
    QTest::newRow("unknown citation: style drops it") << AnalysisVariant::StyleCheck << citation << "As shown before.";

    // A "<" the author typed is text, never the start of a tag.
    const QString lessThan = document(QStringLiteral("<p>If a &lt; b then <b>c</b> &gt; d.</p>"));
    // Tags have to go before entities are decoded. Decoded first, the line would read "a < b then
    // <b>c</b> > d", and everything from the typed "<" to the next ">" would be taken for a tag.
    QTest::newRow("typed less-than: report") << AnalysisVariant::Report << lessThan << "If a < b then c > d.";
    QTest::newRow("typed less-than: continuity") << AnalysisVariant::Continuity << lessThan << "If a < b then c > d.";
    QTest::newRow("typed less-than: continuity keeps tokens")
        << AnalysisVariant::ContinuityTokens << lessThan << "If a < b then c > d.";
    // The blank before the closing brackets is dropped when the token is turned into words, but
    // kept when the token stays as written.
    const QString spaced = document(QStringLiteral("<p>By &lt;&lt;author &gt;&gt; today.</p>"));
    QTest::newRow("token with a blank: continuity") << AnalysisVariant::Continuity << spaced << "By author today.";
    QTest::newRow("token with a blank: continuity keeps it")
        << AnalysisVariant::ContinuityTokens << spaced << "By <<author >> today.";

    const QString title = document(QStringLiteral("<p>In &lt;&lt;manuscript_title&gt;&gt; we sail.</p>"));
    // "Harbour" is the title init gives the book. The report resolves the token to it, while
    // continuity only reads the token's name as words, with the underscore made a blank.
    QTest::newRow("title: report") << AnalysisVariant::Report << title << "In Harbour we sail.";
    QTest::newRow("title: continuity") << AnalysisVariant::Continuity << title << "In manuscript title we sail.";

    for (auto [name, variant] : {std::pair{"report", AnalysisVariant::Report},
                                 std::pair{"spelling", AnalysisVariant::SpellingReport},
                                 std::pair{"style", AnalysisVariant::StyleCheck},
                                 std::pair{"continuity", AnalysisVariant::Continuity}}) {
        // A null QString compares equal to an empty one, so these rows pass whichever of the two
        // prepare returns.
        QTest::newRow(qPrintable(QStringLiteral("empty: %1").arg(name))) << variant << QString() << QString();
        QTest::newRow(qPrintable(QStringLiteral("only markup: %1").arg(name)))
            << variant << document(QStringLiteral("<p><br /></p>")) << QString();
    }
}

void TestAnalysisText::variants() {
    QFETCH(AnalysisVariant, variant);
    QFETCH(QString, markup);
    QFETCH(QString, text);
    // The whole string is compared, blanks included, since the variants often differ in nothing
    // else.
    QCOMPARE(AnalysisText::prepare(variant, markup, sources()), text);
}

// Grammar gets two texts from one markup: toCheck has the tokens taken out and the gaps closed,
// raw keeps them as written. Both have typographic marks made plain: a long dash becomes "-",
// curly quotes become straight ones and the ellipsis becomes three dots.
void TestAnalysisText::grammarTexts_data() {
    QTest::addColumn<QString>("markup");
    QTest::addColumn<QString>("toCheck");
    QTest::addColumn<QString>("raw");
    QTest::newRow("author between words")
        << document("<p>Written by &lt;&lt;author&gt;&gt; today.</p>") << "Written by today."
        << "Written by <<author>> today.";
    // Before a full stop no blank may remain at all: "by <<author>>." becomes "by.", not "by .".
    QTest::newRow("author at the end") << document("<p>Written by &lt;&lt;author&gt;&gt;.</p>") << "Written by."
                                       << "Written by <<author>>.";
    // Paragraphs stay apart by an empty line here, unlike in the other readings, which run them
    // together with a blank. Without tokens the two texts are the same.
    QTest::newRow("no tokens") << document("<p>Plain \u2014 \u201cquoted\u201d\u2026</p><p>Next</p>")
                               << "Plain - \"quoted\"...\n\nNext"
                               << "Plain - \"quoted\"...\n\nNext";
    QTest::newRow("image gap closed") << document("<p>See [[img:4f2a]] here.</p>") << "See here."
                                      << "See [[img:4f2a]] here.";
}

void TestAnalysisText::grammarTexts() {
    QFETCH(QString, markup);
    QFETCH(QString, toCheck);
    QFETCH(QString, raw);
    const AnalysisText::GrammarTexts texts = AnalysisText::prepareForGrammar(markup, sources());
    QCOMPARE(texts.toCheck, toCheck);
    QCOMPARE(texts.raw, raw);
}

void TestAnalysisText::imageTokenIsOneReportWord() {
    const QString text = AnalysisText::prepare(AnalysisVariant::Report,
                                               document("<p>See [[img:4f2a-77]] here.</p>"), sources());
    // The words are "See", the whole token and "here.": neither the colon nor the hyphen in the id
    // may split the token into more.
    QCOMPARE(ProseStatistics::readingLevel(text).wordCount, 3);
}

void TestAnalysisText::badMarkupNeverRaises_data() {
    QTest::addColumn<QString>("markup");
    QTest::addColumn<QString>("report");
    QTest::newRow("unbalanced tags") << "<p><b>Hello <i>world</p></div></span>" << "Hello world";
    // A closed script goes with its contents, even with a "<" among them. In the next row the
    // script never closes, so only its tag goes and the code stays as text.
    QTest::newRow("raw script") << "<script>alert('x < y')</script><p>Hi</p>" << "Hi";
    QTest::newRow("unclosed script") << "<p>Hi</p><script>var a = 1;" << "Hi var a = 1;";
    // A lone "<" after the block end was made a blank has no ">" left to close it.
    QTest::newRow("stray bracket") << "<p>a < b and c</p>" << "a < b and c";
    // Tags are stripped before the resolver decodes: an unresolved token stays as written.
    QTest::newRow("only tokens") << "<p>&lt;&lt;author&gt;&gt; &lt;&lt;nobody:name&gt;&gt;</p>" << "<<nobody:name>>";
    // A numeric reference with no valid digits stays as written, "&amp" is decoded even without
    // its semicolon, and a lone ampersand stays.
    QTest::newRow("broken entity") << "<p>&#xZZ; &amp &</p>" << "&#xZZ; & &";
}

// Only the report text is compared. The other calls drop their results: they are there to fail the
// row if one of them throws.
void TestAnalysisText::badMarkupNeverRaises() {
    QFETCH(QString, markup);
    QFETCH(QString, report);
    QCOMPARE(AnalysisText::prepare(AnalysisVariant::Report, markup, sources()), report);
    for (AnalysisVariant variant : {AnalysisVariant::SpellingReport, AnalysisVariant::StyleCheck,
                                    AnalysisVariant::Continuity, AnalysisVariant::ContinuityTokens})
        AnalysisText::prepare(variant, markup, sources());
    AnalysisText::prepareForGrammar(markup, sources());
}

void TestAnalysisText::mergeTokenTraces_data() {
    QTest::addColumn<QString>("markup");
    QTest::addColumn<bool>("mayHold");
    QTest::newRow("plain") << "<p>Mara walked.</p>" << false;
    QTest::newRow("written token") << "<p><<Mara:name>></p>" << true;
    // The two brackets must touch to count: here a blank stands between the typed "<" and the tag.
    QTest::newRow("brackets apart") << "<p>a < <b>b</b> &gt; c</p>" << false;
    QTest::newRow("named less-than") << "<p>&lt;&lt;Mara:name&gt;&gt;</p>" << true;
    QTest::newRow("named less-than in capitals") << "<p>&LT;&Lt;Mara:name>></p>" << true;
    // Decimal 60 and hexadecimal 3C are the same character, "<", so this is an opening pair in two
    // spellings.
    QTest::newRow("numeric reference") << "<p>&#60;&#x3C;Mara:name>></p>" << true;
    // Escaped twice: one decoding turns "&amp;lt;" into "&lt;" and only a second gives "<". This
    // counts as a trace too, whatever the case of the name.
    QTest::newRow("escaped ampersand") << "<p>&AmP;lt;&amp;lt;Mara:name>></p>" << true;
    QTest::newRow("other references") << "<p>&nbsp;&quot;&gt;&am;&l;&</p>" << false;
    // The markup ends inside a reference here, and right after a "<" or "&" in the rows below,
    // where a scan that looks ahead must stop at the end of the string.
    QTest::newRow("cut short at the end") << "<p>x</p>&am" << false;
    QTest::newRow("ends on a bracket") << "<p>x</p><" << false;
    QTest::newRow("ends on an ampersand") << "<p>x</p>&" << false;
}

// Only a false answer is held to a promise. A true one may also be given where the two readings
// would agree, which costs time but no correctness.
void TestAnalysisText::mergeTokenTraces() {
    QFETCH(QString, markup);
    QTEST(AnalysisText::mayHoldMergeToken(markup), "mayHold");
    // What the answer promises: without a trace both continuity readings agree.
    if (!AnalysisText::mayHoldMergeToken(markup))
        QCOMPARE(AnalysisText::prepare(AnalysisVariant::ContinuityTokens, markup),
                 AnalysisText::prepare(AnalysisVariant::Continuity, markup));
}

// Nothing here needs a window, so the tests run on a core application without a GUI.
QTEST_GUILESS_MAIN(TestAnalysisText)
#include "tst_analysistext.moc"
