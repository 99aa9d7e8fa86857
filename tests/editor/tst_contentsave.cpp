/*
 * Follows text from its raw form to the stored content. ContentMarkup turns plain text and image
 * tokens into HTML that a QTextDocument can load, and reduces what the document exports to what is
 * worth storing; ContentSaver passes the result to a writer and remembers the last content whose
 * write succeeded. The markup tests work on strings and documents alone, while the saver tests use
 * first a recording lambda and then an EditService on a fixture database. Those saver tests are
 * sequences in which a step relies on the content remembered from the one before.
 */
#include "gui/common/contentmarkup.h"
#include "gui/editor/contentsaver.h"
#include "images/storefixture.h"
#include "services/store/editservice.h"
#include "support/testhome.h"
#include "utils/errors.h"

#include <QApplication>
#include <QTextBlock>
#include <QTextDocument>
#include <QtTest>

using namespace larkspan;

class TestContentSave : public QObject {
    Q_OBJECT
private slots:
    void ensureHtml_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("html");
        QTest::newRow("empty") << "" << "";
        // Text that already starts with markup passes unchanged, down to the blanks and the line
        // break around it.
        QTest::newRow("html passes") << "  <p>Hi</p>\n" << "  <p>Hi</p>\n";
        // HTML collapses leading blanks, so the indent is kept as non-breaking spaces, and special
        // characters are escaped to stay text.
        QTest::newRow("two lines, indented")
            << "First line\n  second & <more>"
            << "<p style=\"margin:0;\">First line</p>"
               "<p style=\"margin:0;\">&nbsp;&nbsp;second &amp; &lt;more&gt;</p>";
        // A blank line gets a non-breaking space, so its paragraph is not empty.
        QTest::newRow("blank line and quotes")
            << "a\n\n\"b\" 'c'"
            << "<p style=\"margin:0;\">a</p><p style=\"margin:0;\">&nbsp;</p>"
               "<p style=\"margin:0;\">&quot;b&quot; &#x27;c&#x27;</p>";
        // Since the text starts as prose it is converted line by line. A line that is already a
        // paragraph is not escaped or wrapped again; it just receives the zero margin, unless it
        // brings a style of its own as in the next row.
        QTest::newRow("markup line without style")
            << "text\n<p>x</p>" << "<p style=\"margin:0;\">text</p><p style=\"margin:0;\">x</p>";
        QTest::newRow("markup line with style")
            << "text\n <p style=\"a\">x</p> " << "<p style=\"margin:0;\">text</p><p style=\"a\">x</p>";
        QTest::newRow("other line breaks") << QString("a\u2028b\rc")
                                           << "<p style=\"margin:0;\">a</p><p style=\"margin:0;\">b</p>"
                                              "<p style=\"margin:0;\">c</p>";
    }
    void ensureHtml() {
        QFETCH(QString, text);
        QFETCH(QString, html);
        QCOMPARE(ContentMarkup::ensureHtml(text), html);
    }

    void plainTextLoadsAsZeroMarginParagraphs() {
        QTextDocument doc;
        doc.setHtml(ContentMarkup::ensureHtml(QStringLiteral("One\n  Two")));
        QCOMPARE(doc.blockCount(), 2);
        QCOMPARE(doc.lastBlock().text(), QString(QStringLiteral("\u00a0\u00a0Two")));
        // Without the inline style Qt would give a paragraph its default margin, and plain lines
        // would drift apart on loading.
        QCOMPARE(doc.firstBlock().blockFormat().topMargin(), 0.0);
    }

    void typewriterMarginsLeaveTheBody_data() {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("expected");
        // Both margins go from the body while its font size stays, and the paragraph's own top
        // margin is not touched.
        QTest::newRow("body margins")
            << "<html><body style=\" font-size:12pt; margin-top:240px; margin-bottom: 310.5px;\"><p "
               "style=\"margin-top:12px;\">x</p></body></html>"
            << "<html><body style=\" font-size:12pt;\"><p style=\"margin-top:12px;\">x</p></body></html>";
        QTest::newRow("no body") << "<p style=\"margin-top:12px;\">x</p>" << "<p style=\"margin-top:12px;\">x</p>";
        // Tag and property match in any case, and the style attribute stays behind even when
        // nothing is left in it.
        QTest::newRow("only first body") << "<BODY style=\"MARGIN-TOP:4px\">a<body style=\"margin-top:4px\">"
                                         << "<BODY style=\"\">a<body style=\"margin-top:4px\">";
    }
    void typewriterMarginsLeaveTheBody() {
        QFETCH(QString, html);
        QFETCH(QString, expected);
        QCOMPARE(ContentMarkup::stripTypewriterMargins(html), expected);
    }

    void normalizeGivesTheEnginesForm() {
        // Empty input stays empty instead of becoming the skeleton of an empty document.
        QVERIFY(ContentMarkup::normalizeMarkupHtml(QString()).isEmpty());
        const QString once = ContentMarkup::normalizeMarkupHtml(QStringLiteral("<p>Hi <b>there</b></p>"));
        QVERIFY(once.startsWith(QStringLiteral("<!DOCTYPE HTML")));
        // A second pass changes nothing, so normalised texts can be compared with each other
        // directly.
        QCOMPARE(ContentMarkup::normalizeMarkupHtml(once), once);
    }

    void imagesInMarkup() {
        const QString id = QStringLiteral("0f8e2a1c-1111-4222-8333-444455556666");
        // The token carries the id in upper case, while the set and the image address below are
        // expected in lower case.
        const QString markup = QStringLiteral("<p>a [[img:%1]] b</p>").arg(id.toUpper());
        // With images switched off the token stays in the text and no id is collected.
        auto [hidden, none] = ContentMarkup::prepareImagesInMarkup(markup, false);
        QCOMPARE(hidden, markup);
        QVERIFY(none.isEmpty());
        auto [shown, ids] = ContentMarkup::prepareImagesInMarkup(markup, true);
        QCOMPARE(ids, QSet<QString>({id}));
        QVERIFY(shown.contains(QStringLiteral("image:") + id));
        QVERIFY(!shown.contains(QStringLiteral("[[img")));
        // Brackets stored encoded twice are still found.
        auto [encoded, encodedIds] =
            ContentMarkup::prepareImagesInMarkup(QStringLiteral("<p>&amp;#91;&#91;img:%1]]</p>").arg(id), true);
        // The first bracket needs two rounds of decoding and the second just one, yet together
        // they open the token.
        QCOMPARE(encodedIds, QSet<QString>({id}));
        // Without tokens the markup comes back undecoded.
        const QString plain = QStringLiteral("<p>&amp;lt;</p>");
        QCOMPARE(ContentMarkup::prepareImagesInMarkup(plain, true).first, plain);
    }

    void visibleContent_data() {
        QTest::addColumn<QString>("html");
        QTest::addColumn<bool>("visible");
        QTest::newRow("empty") << "" << false;
        QTest::newRow("blank paragraphs") << "<p> </p><p><br/></p>" << false;
        QTest::newRow("text") << "<p>x</p>" << true;
        // An image counts as content although the paragraph holds no words.
        QTest::newRow("image only") << "<p><img src=\"image:abc\"/></p>" << true;
    }
    void visibleContent() {
        QFETCH(QString, html);
        QFETCH(bool, visible);
        QCOMPARE(ContentMarkup::htmlHasVisibleContent(html), visible);
    }

    void contentToSave() {
        QTextDocument blank;
        blank.setHtml(QStringLiteral("<p>   </p><p>\t</p>"));
        // The exported HTML is never empty, even for a blank document, so the decision to store
        // nothing cannot rest on its length.
        QVERIFY(ContentMarkup::contentToSave(blank.toHtml(), blank.toPlainText()).isEmpty());

        const QString id = QStringLiteral("0f8e2a1c-1111-4222-8333-444455556666");
        QTextDocument image;
        image.setHtml(QStringLiteral("<p><img src=\"image:%1\"/></p>").arg(id));
        QString html = image.toHtml();
        // Typewriter scrolling pads the body the way the editor exports it.
        html.replace(QStringLiteral("<body style=\""), QStringLiteral("<body style=\"margin-top:200px; "));
        // Makes sure that the padding really went in; otherwise the last check of this test would
        // pass without proving anything.
        QVERIFY(html.contains(QStringLiteral("margin-top:200px")));
        const QString saved = ContentMarkup::contentToSave(html, image.toPlainText());
        // Saving reverses the preparation for display: the image element becomes its token again.
        QVERIFY2(saved.contains(QStringLiteral("[[img:%1]]").arg(id)), qPrintable(saved));
        QVERIFY(!saved.contains(QStringLiteral("margin-top:200px")));
    }

    // A failed write must not count as saved: the same text is written again
    // on the next change instead of being dropped for good.
    void failedWriteIsNotRecordedAsSaved() {
        QStringList writes;
        bool failing = true;
        // The lambda captures by reference, so flipping the flag later changes what the same saver
        // meets. It records the content before throwing, which is why failed attempts are counted
        // too.
        ContentSaver saver([&](const NodeRef &, const QString &content) {
            writes << content;
            if (failing)
                throw DatabaseError(QStringLiteral("disk I/O error"), 10);
        });
        saver.setLastSavedContent(QStringLiteral("<p>old</p>"));

        auto result = saver.saveContent(NodeRef{NodeType::SCENE, QStringLiteral("s")}, QStringLiteral("<p>new</p>"));
        QCOMPARE(result.outcome, ContentSaver::Outcome::Failed);
        QCOMPARE(result.error, QStringLiteral("disk I/O error"));
        // The old text is still the remembered one, so the identical second call differs from it
        // and is written again.
        QCOMPARE(saver.lastSavedContent(), QStringLiteral("<p>old</p>"));

        failing = false;
        result = saver.saveContent(NodeRef{NodeType::SCENE, QStringLiteral("s")}, QStringLiteral("<p>new</p>"));
        QCOMPARE(result.outcome, ContentSaver::Outcome::Saved);
        QVERIFY(result.hasContent());
        QCOMPARE(saver.lastSavedContent(), QStringLiteral("<p>new</p>"));
        QCOMPARE(writes, QStringList({"<p>new</p>", "<p>new</p>"}));

        // Equal text is not written again.
        result = saver.saveContent(NodeRef{NodeType::SCENE, QStringLiteral("s")}, QStringLiteral("<p>new</p>"));
        QCOMPARE(result.outcome, ContentSaver::Outcome::Unchanged);
        QCOMPARE(writes.size(), 2);
    }

    void savesThroughTheEditService() {
        test::StoreFixture store;
        const QString chapter = store.addChapter(QStringLiteral("One"), 0);
        EditService edits(store.db, store.manuscriptId);
        ContentSaver saver(edits);
        QTextDocument doc;
        doc.setHtml(QStringLiteral("<p>Written</p>"));
        // save() takes the exported HTML with its plain text and works out the content itself,
        // whereas saveContent() above is handed the finished content.
        auto result = saver.save(NodeRef{NodeType::CHAPTER, chapter}, doc.toHtml(), doc.toPlainText());
        QCOMPARE(result.outcome, ContentSaver::Outcome::Saved);
        QCOMPARE(store.db.execute(QStringLiteral("SELECT content FROM chapters WHERE id = ?"), {chapter})
                     .scalar()
                     .toString(),
                 result.content);

        // Emptying the document stores empty content, not the markup of an empty paragraph.
        doc.setHtml(QStringLiteral("<p> </p>"));
        result = saver.save(NodeRef{NodeType::CHAPTER, chapter}, doc.toHtml(), doc.toPlainText());
        // Empty content differs from the text saved before, so it is a real write and not reported
        // as unchanged.
        QCOMPARE(result.outcome, ContentSaver::Outcome::Saved);
        QVERIFY(!result.hasContent());

        // With the connection gone the write fails and nothing counts as saved.
        store.db.connection.reset();
        doc.setHtml(QStringLiteral("<p>Lost?</p>"));
        result = saver.save(NodeRef{NodeType::CHAPTER, chapter}, doc.toHtml(), doc.toPlainText());
        QCOMPARE(result.outcome, ContentSaver::Outcome::Failed);
        QCOMPARE(result.error, QStringLiteral("No active database connection"));
        // The step before left the remembered content empty. It would now hold the new paragraph
        // if the failed write had been recorded.
        QVERIFY(saver.lastSavedContent().isEmpty());
    }
};

LARKSPAN_TEST_MAIN(TestContentSave)
#include "tst_contentsave.moc"
