/*
 * Checks the sequence of start tags, end tags and texts that the tokenizer reports for a piece of
 * HTML. A recording handler turns each callback into one line, and the table compares the whole
 * list, so order and the joining of text count as well. A separate test looks up attributes by
 * name on the handler's side.
 */
#include <QtTest>

#include "support/testhome.h"
#include "utils/htmltokenizer.h"

using namespace larkspan;

namespace {

// Writes every callback as one line: "<p align=right>", "</p>", "'text'".
class Recorder : public HtmlTokenHandler {
public:
    QStringList events;
    void startTag(const QString &name, const HtmlAttributes &attributes) override {
        // Values are written without quotes, so one with spaces runs on: title="a b" becomes
        // title=a b.
        QString line = QLatin1Char('<') + name;
        for (const HtmlAttribute &a : attributes)
            line += QLatin1Char(' ') + a.name + QLatin1Char('=') + a.value;
        events << line + QLatin1Char('>');
    }
    void endTag(const QString &name) override { events << QStringLiteral("</%1>").arg(name); }
    void text(const QString &text) override { events << QLatin1Char('\'') + text + QLatin1Char('\''); }
};

QStringList eventsOf(const QString &html) {
    Recorder recorder;
    HtmlTokenizer::tokenize(html, recorder);
    return recorder.events;
}

} // namespace

class TestHtmlTokenizer : public QObject {
    Q_OBJECT
private slots:
    void events_data();
    void events();
    void attributeLookup();
};

void TestHtmlTokenizer::events_data() {
    QTest::addColumn<QString>("html");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("paragraph") << "<P ALIGN=\"right\">Hi</P>" << QStringList{"<p align=right>", "'Hi'", "</p>"};
    // Tags are reported in the order they stand, with no repair of wrong nesting; a handler has to
    // cope with that itself.
    QTest::newRow("not corrected") << "<b><i>x</b></i>" << QStringList{"<b>", "<i>", "'x'", "</b>", "</i>"};
    // The slash adds an end tag right after the start, so a handler that keeps a stack stays
    // balanced.
    QTest::newRow("self-closing is start and end") << "a<br/>b<img src='x.png' />"
                                                   << QStringList{"'a'", "<br>", "</br>", "'b'", "<img src=x.png>", "</img>"};
    // No end tag follows here, so a handler must know for itself that br has no content.
    QTest::newRow("void without slash is a start only") << "a<br>b" << QStringList{"'a'", "<br>", "'b'"};
    QTest::newRow("doctype and comments skipped")
        << "<!DOCTYPE html><!-- <p>hidden</p> --><p>shown</p><?xml version='1.0'?>"
        << QStringList{"<p>", "'shown'", "</p>"};
    // Decoded references join the text around them in a single event: &#x41; is A and &#66; is B.
    QTest::newRow("references in text") << "<p>Tom &amp; Jerry &lt;3 &eacute;&#x41;&#66;</p>"
                                        << QStringList{"<p>", "'Tom & Jerry <3 \u00e9AB'", "</p>"};
    // References are decoded in unquoted values too, and a decoded quote does not end the value.
    QTest::newRow("references in attributes") << "<a title=\"&quot;x&quot; &amp; y\" href=a&amp;b>l</a>"
                                              << QStringList{"<a title=\"x\" & y href=a&b>", "'l'", "</a>"};
    // A < opens a tag only when a letter follows, or a slash and a letter; otherwise it stays in
    // the same run of text.
    QTest::newRow("stray angle brackets are text") << "a < b and c <3 d </ >" << QStringList{"'a < b and c <3 d </ >'"};
    // Inside style the > is plain text, and no tags are looked for until the closing one.
    QTest::newRow("style holds text") << "<style>p > b { color: red }</style>x"
                                      << QStringList{"<style>", "'p > b { color: red }'", "</style>", "'x'"};
    // The </b is no end of the script, while </SCRIPT> is, as case does not matter.
    QTest::newRow("script ends only at its own tag") << "<script>if (a</b) x();</SCRIPT>y"
                                                     << QStringList{"<script>", "'if (a</b) x();'", "</script>", "'y'"};
    // An attribute without a value is reported with an empty one, hence "checked=" in the line.
    QTest::newRow("bare and unquoted attributes") << "<li value=3 checked data-x='a b'>"
                                                  << QStringList{"<li value=3 checked= data-x=a b>"};
    // The text before the comment is still delivered; what follows its opening is lost.
    QTest::newRow("unterminated comment swallows the rest") << "a<!-- b" << QStringList{"'a'"};
    QTest::newRow("empty") << "" << QStringList{};
}

void TestHtmlTokenizer::events() {
    QFETCH(QString, html);
    QFETCH(QStringList, expected);
    QCOMPARE(eventsOf(html), expected);
}

void TestHtmlTokenizer::attributeLookup() {
    // Keeps the attributes of the latest start tag; the input has just one.
    struct Catch : HtmlTokenHandler {
        HtmlAttributes last;
        void startTag(const QString &, const HtmlAttributes &attributes) override { last = attributes; }
        void endTag(const QString &) override {}
        void text(const QString &) override {}
    } handler;
    // Both spellings of alt end up under one lower-case name, and the lookup below must give the
    // first, not "second".
    HtmlTokenizer::tokenize(u"<img lk-img-uuid=\"AB\" alt=\"\" ALT=\"second\">", handler);
    QCOMPARE(handler.last.value(u"lk-img-uuid"), QStringLiteral("AB"));
    // An empty value and a null string compare equal, so has() is what shows that alt was present.
    QVERIFY(handler.last.has(u"alt"));
    QCOMPARE(handler.last.value(u"alt"), QString());
    QVERIFY(!handler.last.has(u"src"));
}

LARKSPAN_TEST_MAIN(TestHtmlTokenizer)
#include "tst_htmltokenizer.moc"
