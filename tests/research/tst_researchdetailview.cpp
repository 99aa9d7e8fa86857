// The research detail view on its own over a real store: the root and
// folder pages, the card grid, the summary editor, crumb tool tips, the save
// rules, the bindings strip, link previews from a loopback page, the mounts
// and opening a document outside the program.
#include "gui/common/breadcrumbbar.h"
#include "gui/common/imagedragformats.h"
#include "gui/common/scripteduserprompts.h"
#include "gui/research/researchbindingpickerdialog.h"
#include "gui/research/researchbindingsstrip.h"
#include "gui/research/researchcardgrid.h"
#include "gui/research/researchdetaillook.h"
#include "gui/research/researchdetailview.h"
#include "gui/research/researchdocumentmount.h"
#include "gui/research/researchdocumentpage.h"
#include "gui/research/researcheditablesummary.h"
#include "gui/research/researchimagemount.h"
#include "gui/research/researchimagepage.h"
#include "gui/research/researchlinkpage.h"
#include "gui/research/researchnotepage.h"
#include "gui/research/researchquotationpage.h"
#include "gui/research/researchwork.h"
#include "images/storefixture.h"
#include "services/images/imageservice.h"
#include "services/research/documentservice.h"
#include "services/research/linkpagefetcher.h"
#include "services/research/researchlibraryservice.h"
#include "services/store/settingsservice.h"
#include "support/fakehttpserver.h"
#include "support/windowfixture.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QtTest>
#include <sys/stat.h>

using namespace larkspan;
using namespace larkspan::test;

namespace {

// Encodes a plain one-colour picture as PNG in memory. The default 40 by 30 serves where any
// picture will do; tests that must tell pictures apart pass another size and colour. The buffer
// writes straight into the returned array, so no file is involved.
QByteArray pngBytes(int width = 40, int height = 30, QColor colour = Qt::darkCyan) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Puts the bytes under the given name in the temporary directory and returns the full path. The
// QFile is a local, so it is flushed and closed as the function returns, and a caller can hand the
// path on at once. The file goes away with the caller's QTemporaryDir, which must therefore
// outlive whatever reads it.
QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes) {
    const QString path = dir.filePath(name);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
    return path;
}

// Collects the row texts from top to bottom, so that one compare checks the wording, the order and
// the number of rows, a placeholder row included.
QStringList entries(QListWidget *list) {
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out << list->item(i)->text();
    return out;
}

// Plays a drop from outside by sending the enter event and then the drop straight to the widget.
// sendEvent delivers at once, so the data is finished with when a handler that reads it directly
// returns. The caller keeps ownership of the data and deletes it. The drop is sent whether or not
// the enter was accepted, so a test of refusal has to send its own enter event and look at it.
void dropOn(QWidget *target, QMimeData *data) {
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
}

} // namespace

// Drives a real detail view over real services and a fixture store, with scripted prompts in place
// of message boxes and dialogs. Qt Test runs the private slots as tests and wraps each run, and
// each row of a _data table, in init and cleanup, so nothing stored by one carries over to the
// next. A test usually fills the store through the services, loads an item, acts on the widgets,
// and then reads both the store and the screen. Work on fetches and documents is finished off with
// workDone() before the outcome is compared.
class TestResearchDetailView : public QObject {
    Q_OBJECT

private:
    // The declaration order matters: members are destroyed from the last to the first, so the view
    // goes before the prompts and services it was given, and the store, whose database the
    // services use, goes last.
    std::unique_ptr<StoreFixture> m_store;
    std::unique_ptr<SettingsService> m_settings;
    std::unique_ptr<ResearchLibraryService> m_research;
    std::unique_ptr<ImageService> m_images;
    std::unique_ptr<DocumentService> m_documents;
    // Records the warnings, dialogs and opened addresses a test asks about, and gives the answers
    // queued for it. The view receives it by reference, so it has to exist before the view is
    // built.
    std::unique_ptr<ScriptedUserPrompts> m_prompts;
    std::unique_ptr<ResearchDetailView> m_view;

    QString ms() const { return m_store->manuscriptId; }
    // Reads the item afresh from the store, so a compare sees what was saved and not what a page
    // still holds. A missing id gives a default item, which makes the compare fail with its values
    // instead of reading an empty optional.
    ResearchItem item(const QString &id) { return m_research->get(id).value_or(ResearchItem()); }
    // The fetches and document reads run on workers; their results land once they end.
    static bool workDone() {
        // qWaitFor keeps the event loop turning while it waits, which lets results posted back to
        // this thread be delivered. The wait gives up after 30 seconds and returns false, so
        // callers wrap it in QVERIFY.
        return QTest::qWaitFor([] { return ResearchWork::runningCount() == 0; }, 30000);
    }
    // Gathers the warnings and information boxes asked so far as "title: text", in the order they
    // came; other kinds of prompt are passed over. The record grows through a test, so a step that
    // wants to see its own message alone first calls clear() on the prompts.
    QStringList warnings() const {
        QStringList out;
        for (const auto &asked : m_prompts->asked())
            if (asked.kind == QLatin1String("warning") || asked.kind == QLatin1String("information"))
                out << asked.title + QStringLiteral(": ") + asked.text;
        return out;
    }

private slots:
    // Builds the store first, then the services on its database, then the prompts and the view. At
    // this point the earlier view is already gone through cleanup, so replacing the prompts leaves
    // no view with a dead reference.
    void init() {
        m_store = std::make_unique<StoreFixture>();
        m_settings = std::make_unique<SettingsService>(m_store->db);
        m_research = std::make_unique<ResearchLibraryService>(m_store->db, ms());
        m_images = std::make_unique<ImageService>(m_store->db, m_settings.get());
        m_documents = std::make_unique<DocumentService>(m_store->db, ms());
        m_prompts = std::make_unique<ScriptedUserPrompts>();
        m_view = std::make_unique<ResearchDetailView>(nullptr, *m_prompts);
        m_view->resize(1000, 800);
        // The view gets bare pointers and the fixture keeps ownership. All three services are set
        // before the first clear() or loadItem(), so that the pages have what they need when they
        // are shown.
        m_view->setService(m_research.get());
        m_view->setImageService(m_images.get());
        m_view->setDocumentService(m_documents.get());
        // With nothing in the library yet, this leaves the view on its empty page, which is where
        // each test begins.
        m_view->clear();
    }
    // Takes things down in the opposite order to init: first the view, which holds pointers to the
    // services, then the services, then the store they work on. The prompts stay until the next
    // init replaces them, when no view refers to them any longer.
    void cleanup() {
        m_view.reset();
        m_documents.reset();
        m_images.reset();
        m_research.reset();
        m_settings.reset();
        m_store.reset();
    }

    // Walks through the three states of the folder page: nothing stored, the root with its cards,
    // and a folder with cards of its own. The dot in the counts stands between two spaces on
    // either side, and the compare is exact.
    void emptyLibraryShowsTheEmptyPageAndRootShowsCards() {
        QCOMPARE(m_view->currentPage(), m_view->emptyPage());
        QVERIFY(m_view->emptyPage()->findChild<QLabel *>()->text().startsWith(QLatin1String("The Research Library")));
        const QString folder = m_research->addFolder({}, QStringLiteral("Places"));
        m_research->addNote(folder, QStringLiteral("Harbour"));
        m_research->addQuotation(folder, QStringLiteral("Q1"), QStringLiteral("x"));
        m_research->addQuotation(folder, QStringLiteral("Q2"), QStringLiteral("y"));
        m_research->addFolder({}, QStringLiteral("Empty"));
        // The folders and notes were added through the service, after the view had already drawn
        // its empty page. Calling clear() again makes it read the library anew, and now that there
        // are items it shows the root cards instead.
        m_view->clear();
        QCOMPARE(m_view->currentPage(), m_view->folderPage());
        QCOMPARE(m_view->folderTitleLabel()->text(), QStringLiteral("Research"));
        QVERIFY(m_view->summary()->isHidden());
        // The root counts its direct children: "Places" and "Empty" make 2 items, and the note and
        // two quotations inside "Places" are left out. They turn up on that folder's own card as
        // "1 note" and "2 quotes".
        QCOMPARE(m_view->countLabel()->text(), QStringLiteral("2 items"));
        QCOMPARE(m_view->statsLabel()->text(), QStringLiteral("2 folders"));
        QStringList cardStats;
        for (QWidget *card : m_view->cardGrid()->cards())
            cardStats << card->findChild<QLabel *>(QStringLiteral("researchCardStats"))->text();
        QCOMPARE(cardStats, (QStringList{QStringLiteral("1 note  \u00b7  2 quotes"), QStringLiteral("empty")}));
        // The breadcrumb is the single non-clickable "Research".
        QVERIFY(m_view->breadcrumb()->findChildren<QToolButton *>().isEmpty());

        m_view->loadItem(folder);
        QCOMPARE(m_view->countLabel()->text(), QStringLiteral("3 items"));
        QCOMPARE(m_view->statsLabel()->text(), QStringLiteral("1 note  \u00b7  2 quotes"));
        // The spy is set up after the folder is loaded, so the one signal it counts comes from the
        // click on the card.
        QSignalSpy navigate(m_view.get(), &ResearchDetailView::navigate);
        QTest::mouseClick(m_view->cardGrid()->cards().constFirst(), Qt::LeftButton);
        QCOMPARE(navigate.size(), 1);
    }

    // The widths sit on the steps of the layout: 619 still gives one column, one pixel more gives
    // two, and 920 gives three. Changing the thresholds in the grid means changing these rows too.
    void cardGridColumns_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("columns");
        QTest::newRow("619") << 619 << 1;
        QTest::newRow("620") << 620 << 2;
        QTest::newRow("920") << 920 << 3;
    }
    void cardGridColumns() {
        QFETCH(int, width);
        QFETCH(int, columns);
        ResearchCardGrid grid;
        QList<QWidget *> cards;
        // Six cards fill at least two rows at three columns, so each column holds a card and the
        // count of left edges below can reach the full number. The small minimum size keeps the
        // cards from forcing the grid wider than the width under test.
        for (int i = 0; i < 6; ++i) {
            auto *card = new QWidget;
            card->setMinimumSize(100, 40);
            cards << card;
        }
        grid.setCards(cards);
        grid.resize(width, 600);
        grid.show();
        // The cards have their final places only once the grid is shown and laid out, so the
        // geometry is read after the window is exposed.
        QVERIFY(QTest::qWaitForWindowExposed(&grid));
        QCOMPARE(grid.columnCount(), columns);
        // Cards in one column share a left edge, so the number of different edges is the number of
        // columns on the screen. This checks the real layout besides the number the grid reports:
        // at 620, six cards must give two edges.
        QSet<int> lefts;
        for (QWidget *card : grid.cards())
            lefts.insert(card->geometry().left());
        QCOMPARE(lefts.size(), columns);
    }

    // The summary is a stack of two faces: index 0 is the label and index 1 the line edit. A click
    // on the label turns to the editor; Escape goes back and drops the typing, while Return stores
    // it.
    void summaryEscapeKeepsAndEnterStores() {
        const QString folder = m_research->addFolder({}, QStringLiteral("Places"), QStringLiteral("Old"));
        m_view->loadItem(folder);
        m_view->show();
        ResearchEditableSummary *summary = m_view->summary();
        QCOMPARE(summary->label()->text(), QStringLiteral("Old"));
        QTest::mouseClick(summary->label(), Qt::LeftButton);
        QCOMPARE(summary->currentIndex(), 1);
        summary->edit()->setText(QStringLiteral("Typed"));
        QTest::keyClick(summary->edit(), Qt::Key_Escape);
        QCOMPARE(summary->currentIndex(), 0);
        QCOMPARE(summary->label()->text(), QStringLiteral("Old"));
        // The store is checked as well as the label, since a label put back to "Old" would not
        // show that "Typed" had been written.
        QCOMPARE(item(folder).description.value_or(QString()), QStringLiteral("Old"));

        QTest::mouseClick(summary->label(), Qt::LeftButton);
        // An emptied summary is a valid value and is stored as such. value_or treats a null and an
        // empty description alike, so the test does not fix which of the two is written.
        summary->edit()->clear();
        QTest::keyClick(summary->edit(), Qt::Key_Return);
        QCOMPARE(item(folder).description.value_or(QString()), QString());
        QCOMPARE(summary->label()->text(), QStringLiteral("(click to add a summary)"));
        // The label changes its object name along with its text, because the style sheet picks
        // widgets by name and the prompt to add a summary can then look different from a real one.
        QCOMPARE(summary->label()->objectName(), QStringLiteral("researchContainerSummaryPlaceholder"));
    }

    // A summary the store refuses is not shown as saved: the author is told,
    // the label keeps the stored text, the editor keeps what was typed.
    void aFolderSummaryThatCannotBeSavedSaysSoAndKeepsTheText() {
        const QString folder = m_research->addFolder({}, QStringLiteral("Places"), QStringLiteral("Old"));
        m_view->loadItem(folder);
        m_view->show();
        // The trigger makes each update of a research item fail inside the database itself, while
        // reads go on working. That lets the test compare what is stored after the failed save.
        m_store->db.execute(QStringLiteral("CREATE TRIGGER refuse BEFORE UPDATE ON research_items "
                                           "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END"));
        ResearchEditableSummary *summary = m_view->summary();
        QTest::mouseClick(summary->label(), Qt::LeftButton);
        summary->edit()->setText(QStringLiteral("Harbour towns"));
        QTest::keyClick(summary->edit(), Qt::Key_Return);
        QCOMPARE(warnings().size(), 1);
        QVERIFY2(warnings().constFirst().contains(QLatin1String("database or disk is full")), qPrintable(warnings().constFirst()));
        QCOMPARE(item(folder).description.value_or(QString()), QStringLiteral("Old"));
        // Index 1 means the editor is still open after the failed save. The author can correct the
        // trouble and press Return again without typing the text a second time.
        QCOMPARE(summary->currentIndex(), 1);
        QCOMPARE(summary->edit()->text(), QStringLiteral("Harbour towns"));
        QCOMPARE(summary->label()->text(), QStringLiteral("Old"));

        // With the trigger gone, the same Return in the same open editor goes through, which shows
        // that the failed attempt left the summary in a state that can still be saved.
        m_store->db.execute(QStringLiteral("DROP TRIGGER refuse"));
        QTest::keyClick(summary->edit(), Qt::Key_Return);
        QCOMPARE(item(folder).description.value_or(QString()), QStringLiteral("Harbour towns"));
        QCOMPARE(summary->label()->text(), QStringLiteral("Harbour towns"));
    }

    // A folder's crumb lists at most twenty children in its tool tip. With 23 notes that makes 22
    // lines: the heading, twenty names, and a last line saying that 3 more were left out.
    void crumbTooltipListsTwentyChildren() {
        const QString folder = m_research->addFolder({}, QStringLiteral("Box"));
        QString last;
        for (int i = 0; i < 23; ++i)
            last = m_research->addNote(folder, QStringLiteral("Note %1").arg(i));
        // Loading a note inside the folder makes "Box" one of the crumbs above it, and so a tool
        // button. If no button with that text is found, the tool tip stays empty and the line
        // count below fails.
        m_view->loadItem(last);
        QString tooltip;
        for (QToolButton *crumb : m_view->breadcrumb()->findChildren<QToolButton *>())
            if (crumb->text() == QLatin1String("Box"))
                tooltip = crumb->toolTip();
        const QStringList lines = tooltip.split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 22);
        QCOMPARE(lines.constFirst(), QStringLiteral("Box contains:"));
        QCOMPARE(lines[1], QStringLiteral("  Note 0 (note)"));
        QCOMPARE(lines.constLast(), QStringLiteral("  \u2026 and 3 more"));
    }

    // The crumbs' tool tips and the document mount show no emoji (an empty
    // box without an emoji font); the mount's type glyph is a drawn icon.
    void crumbsAndTheDocumentMountShowNoEmoji() {
        QTemporaryDir dir;
        const QString folder = m_research->addFolder({}, QStringLiteral("Box"));
        // One child of each of several kinds, so that the tool tip has to name a note, a folder, a
        // quotation and a document, and each kind's wording is checked for emoji.
        m_research->addNote(folder, QStringLiteral("Note"));
        m_research->addFolder(folder, QStringLiteral("Inner"));
        m_research->addQuotation(folder, QStringLiteral("Quote"), QStringLiteral("x"));
        const QString document = m_research->addDocument(folder, QStringLiteral("Letter"));
        m_view->loadItem(document);
        auto *glyph = m_view->documentPage()->mount()->findChild<QLabel *>(QStringLiteral("researchDocMountGlyph"));
        QVERIFY(glyph);
        // A drawn glyph has a pixmap and no text. Both halves are needed: a label with text would
        // be drawing a character from the font, and one without a pixmap would show nothing.
        const auto isIcon = [glyph] { return glyph->text().isEmpty() && !glyph->pixmap().isNull(); };
        QVERIFY(isIcon());
        m_view->documentPage()->mount()->ingestPath(writeFile(dir, QStringLiteral("letter.txt"), "Dear reader."));
        // The glyph is looked at again after a file is attached, because the mount then has a
        // document to show and could choose another glyph than it does when empty.
        QVERIFY(workDone());
        QVERIFY(isIcon());
        // The text is taken apart into whole code points first, since characters above U+FFFF take
        // two units in a QString and would slip past the first range. The other two tests cover
        // the older symbol blocks and the selector that asks for an emoji form. The ellipsis
        // U+2026 in a long tool tip lies below these ranges and passes.
        const auto hasEmoji = [](const QString &text) {
            for (const char32_t cp : text.toUcs4())
                if (cp >= 0x1F000 || (cp >= 0x2600 && cp <= 0x27BF) || cp == 0xFE0F)
                    return true;
            return false;
        };
        QStringList shown;
        for (QToolButton *crumb : m_view->breadcrumb()->findChildren<QToolButton *>())
            shown << crumb->text() << crumb->toolTip();
        for (QLabel *label : m_view->documentPage()->mount()->findChildren<QLabel *>())
            shown << label->text() << label->toolTip();
        // Makes sure the folder's tool tip was really among the collected texts; without it the
        // loop below could pass by having nothing to look at.
        QVERIFY(shown.join(QLatin1Char('\n')).contains(QStringLiteral("Box contains:")));
        for (const QString &text : shown)
            QVERIFY2(!hasEmoji(text), qPrintable(text));
    }

    // Follows one note through the moments at which a page is saved: leaving for another item, the
    // end of an edit in a field, and a flush. It then covers the two cases where typed text must
    // not reach the store.
    void fieldsAreSavedOnEditingFinishedOnLoadAndOnFlush() {
        const QString note = m_research->addNote({}, QStringLiteral("First"));
        const QString quote = m_research->addQuotation({}, QStringLiteral("Quote"), QStringLiteral("old"));
        QSignalSpy titles(m_view.get(), &ResearchDetailView::titleChanged);
        m_view->loadItem(note);
        ResearchNotePage *page = m_view->notePage();
        page->body()->setPlainText(QStringLiteral("Body typed"));
        m_view->loadItem(quote); // leaving the note saves it
        QCOMPARE(item(note).bodyMd.value_or(QString()), QStringLiteral("Body typed"));
        // Only the body was changed, so no title signal may go out; listeners would otherwise be
        // told of a rename that did not happen.
        QCOMPARE(titles.size(), 0);

        m_view->loadItem(note);
        // The spaces are trimmed on saving, so "  Renamed  " is stored and announced as "Renamed".
        // setText alone does not raise editingFinished, so the test emits it in place of the
        // author leaving the field.
        page->titleField()->setText(QStringLiteral("  Renamed  "));
        emit page->titleField()->editingFinished();
        QCOMPARE(item(note).title, QStringLiteral("Renamed"));
        QCOMPARE(titles.size(), 1);
        // The second argument of the signal carries the new title in its stored, trimmed form.
        QCOMPARE(titles.constFirst().value(1).toString(), QStringLiteral("Renamed"));

        page->body()->setPlainText(QStringLiteral("At close"));
        m_view->flush();
        QCOMPARE(item(note).bodyMd.value_or(QString()), QStringLiteral("At close"));

        // A blank title is refused and nothing of that save is stored.
        page->body()->setPlainText(QStringLiteral("Not stored"));
        page->titleField()->setText(QStringLiteral("   "));
        emit page->titleField()->editingFinished();
        QCOMPARE(warnings(), QStringList{QStringLiteral("Research: Research item title cannot be empty")});
        // Title and body go to the store as one save: the refused title holds back the body typed
        // with it, and the store still has the text from the flush. The field keeps its blanks, so
        // what the author typed is not replaced under their hands.
        QCOMPARE(item(note).bodyMd.value_or(QString()), QStringLiteral("At close"));
        QCOMPARE(page->titleField()->text(), QStringLiteral("   "));

        // clear() forgets without saving.
        page->titleField()->setText(QStringLiteral("Kept"));
        m_view->clear();
        QCOMPARE(item(note).title, QStringLiteral("Renamed"));
    }

    // The page still shows "Before" when the item is renamed behind it. Loading the same item
    // saves the page first, and that save may carry just the fields the author changed: the body
    // goes in, and the untouched title must not overwrite "After".
    void reloadingAfterARenameKeepsTheNewTitle() {
        const QString note = m_research->addNote({}, QStringLiteral("Before"));
        m_view->loadItem(note);
        m_view->notePage()->body()->setPlainText(QStringLiteral("Typed body"));
        m_research->rename(note, QStringLiteral("After")); // the tree's Rename
        m_view->loadItem(note);
        QCOMPARE(item(note).title, QStringLiteral("After"));
        QCOMPARE(item(note).bodyMd.value_or(QString()), QStringLiteral("Typed body"));
        QCOMPARE(m_view->notePage()->titleField()->text(), QStringLiteral("After"));
    }

    // A folder summary still being typed is kept by a flush (a quit) and
    // by loading another item.
    void summaryBeingTypedIsKept() {
        // In both halves the editor is left open and Return is not pressed, so the text reaches
        // the store through flush() or loadItem() alone.
        const QString folder = m_research->addFolder({}, QStringLiteral("Places"));
        const QString note = m_research->addNote({}, QStringLiteral("Quay"));
        m_view->loadItem(folder);
        m_view->summary()->startEditing();
        m_view->summary()->edit()->setText(QStringLiteral("Harbour towns"));
        m_view->flush();
        QCOMPARE(item(folder).description.value_or(QString()), QStringLiteral("Harbour towns"));
        m_view->summary()->startEditing();
        m_view->summary()->edit()->setText(QStringLiteral("Coast"));
        // The text has to be saved to the folder being left, before the page turns to the note;
        // the compare reads the folder's description for that reason.
        m_view->loadItem(note);
        QCOMPARE(item(folder).description.value_or(QString()), QStringLiteral("Coast"));
    }

    // The page's baseline is what it last wrote, not what it first loaded.
    void renameAfterAnEditInThePageStands() {
        const QString note = m_research->addNote({}, QStringLiteral("Before"));
        // Traces the case with three titles: loaded as "Before", saved as "Edited", renamed to
        // "After". If the page still measured against "Before", the field's "Edited" would look
        // like an unsaved change on the next load and would write over "After".
        m_view->loadItem(note);
        m_view->notePage()->titleField()->setText(QStringLiteral("Edited"));
        emit m_view->notePage()->titleField()->editingFinished();
        QCOMPARE(item(note).title, QStringLiteral("Edited"));
        m_research->rename(note, QStringLiteral("After")); // the tree's Rename
        m_view->loadItem(note);
        QCOMPARE(item(note).title, QStringLiteral("After"));
        QCOMPARE(m_view->notePage()->titleField()->text(), QStringLiteral("After"));
    }

    // Every rule of the research style sheet names a widget the view
    // builds, by the type that widget is: a rule whose type or name is
    // wrong styles nothing.
    // Placeholders are the fields' only labels: written with a real dash,
    // and a single-line field is never narrower than its own hint.
    void placeholdersReadInFull() {
        const QString folder = m_research->addFolder({}, QStringLiteral("Harbour"));
        // One item of each kind, so that each page of the view is shown once and its fields are
        // looked at while it is the current one.
        const QStringList items{folder,
                                m_research->addNote(folder, QStringLiteral("Quay")),
                                m_research->addImage({}, QStringLiteral("Coast")),
                                m_research->addLink({}, QStringLiteral("Chart"), QString()),
                                m_research->addQuotation({}, QStringLiteral("Words"), QString()),
                                m_research->addDocument({}, QStringLiteral("Letter"))};
        m_view->resize(900, 700);
        m_view->show();
        int seen = 0;
        for (const QString &id : items) {
            m_view->loadItem(id);
            // Lets the pending layout run before widths are read; right after loadItem a field may
            // still have the size it had before.
            QCoreApplication::processEvents();
            for (QLineEdit *field : m_view->findChildren<QLineEdit *>()) {
                const QString hint = field->placeholderText();
                // Fields without a hint have nothing to check, and fields on pages that are not
                // showing have no meaningful width. isVisibleTo asks about the chain up to the
                // view, so it does not depend on the window itself being shown.
                if (hint.isEmpty() || !field->isVisibleTo(m_view.get()))
                    continue;
                ++seen;
                QVERIFY2(!hint.contains(QLatin1String("--")), qPrintable(hint));
                // The width rule is checked on this one field: its width must be at least the
                // hint's own width in the field's font, or the end of the hint would be cut off.
                if (field->objectName() == QLatin1String("researchLinkCardTitle"))
                    QVERIFY2(field->width() >= field->fontMetrics().horizontalAdvance(hint),
                             qPrintable(QStringLiteral("%1 px for \"%2\"").arg(field->width()).arg(hint)));
            }
            for (QPlainTextEdit *field : m_view->findChildren<QPlainTextEdit *>())
                QVERIFY2(!field->placeholderText().contains(QLatin1String("--")), qPrintable(field->placeholderText()));
            for (QTextEdit *field : m_view->findChildren<QTextEdit *>())
                QVERIFY2(!field->placeholderText().contains(QLatin1String("--")), qPrintable(field->placeholderText()));
        }
        // Guards the loop against passing because no visible field with a hint was met at all.
        QVERIFY(seen > 0);
    }

    // Builds the set of "type#name" pairs that the view really shows, then reads the same kind of
    // pair out of the style sheet and looks each one up. A renamed widget or a mistyped selector
    // then fails here with the selector as the message.
    void everyRuleReachesItsWidget() {
        const QString folder = m_research->addFolder({}, QStringLiteral("Places"));
        m_research->addFolder(folder, QStringLiteral("Harbour"));
        const QString note = m_research->addNote(folder, QStringLiteral("Quay"));
        ResearchItemUpdate described;
        described.description = QStringLiteral("At dusk"); // the card's summary line
        m_research->update(note, described);
        const QString picture = m_research->addImage({}, QStringLiteral("Coast"));
        ResearchItemUpdate attach;
        // The picture goes into the image library first, and the item is then linked to it by id;
        // the image page has a real picture to show when its widgets are collected.
        attach.imageId = m_images->insertImage(ms(), pngBytes(), QStringLiteral("coast.png")).id;
        m_research->update(picture, attach);
        const QStringList items{folder,
                                note,
                                picture,
                                m_research->addLink({}, QStringLiteral("Chart"), QString()),
                                m_research->addQuotation({}, QStringLiteral("Words"), QString()),
                                m_research->addDocument({}, QStringLiteral("Letter"))};
        QSet<QString> named; // "QLabel#name" for every widget the view shows
        // Called after each load, because some widgets, such as the cards, depend on the item
        // being shown. The names gather in one set, so a rule passes if its widget was seen at any
        // of the stops.
        auto look = [&] {
            QList<QWidget *> widgets = m_view->findChildren<QWidget *>();
            widgets << m_view.get();
            for (QWidget *widget : std::as_const(widgets))
                for (const QMetaObject *meta = widget->metaObject(); meta; meta = meta->superClass())
                    named.insert(QString::fromLatin1(meta->className()) + '#' + widget->objectName());
        };
        m_view->show();
        for (const QString &id : items) {
            m_view->loadItem(id);
            look();
        }
        m_view->loadItem(folder);
        // The summary's label has one object name with text and another without. Setting a text
        // and then an empty one, with a look after each, brings both names into the set.
        m_view->summary()->setText(QStringLiteral("Seaside"));
        look();
        m_view->summary()->setText(QString());
        look();
        // Captures the Qt type and the object name on either side of the "#", and stops at the
        // first character that is not a letter, so a state or sub-control after the name is left
        // out of the lookup.
        static const QRegularExpression selector(QStringLiteral("\\b(Q[A-Za-z]+)#([A-Za-z]+)"));
        int rules = 0;
        for (auto match = selector.globalMatch(ResearchDetailLook::styleSheet()); match.hasNext(); ++rules) {
            const QRegularExpressionMatch found = match.next();
            QVERIFY2(named.contains(found.captured(1) + '#' + found.captured(2)), qPrintable(found.captured(0)));
        }
        // A floor on the number of selectors read, so the test cannot pass when the pattern
        // matches nothing or the style sheet comes back empty. Repeated selectors count each time.
        QVERIFY(rules > 40);
    }

    // What four rules say shows on their widgets, read off the screen.
    void rulesShowOnTheirWidgets_data() {
        QTest::addColumn<QString>("objectName");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("edge"); // the border's colour, else the inside's
        QTest::addColumn<QString>("colourKey");
        QTest::newRow("the page's paper") << "researchLeafPage" << "note" << false << "surface_white";
        QTest::newRow("the link's picture frame") << "researchLinkHero" << "link" << true << "border";
        QTest::newRow("the photo's mount") << "researchMountPhoto" << "image" << false << "surface_white";
    }
    void rulesShowOnTheirWidgets() {
        QFETCH(QString, objectName);
        QFETCH(QString, kind);
        QFETCH(bool, edge);
        QFETCH(QString, colourKey);
        QString id;
        if (kind == QLatin1String("note"))
            id = m_research->addNote({}, QStringLiteral("Quay"));
        else if (kind == QLatin1String("link"))
            id = m_research->addLink({}, QStringLiteral("Chart"), QString());
        else {
            id = m_research->addImage({}, QStringLiteral("Coast"));
            ResearchItemUpdate attach;
            attach.imageId = m_images->insertImage(ms(), pngBytes(), QStringLiteral("coast.png")).id;
            m_research->update(id, attach);
        }
        m_view->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
        m_view->loadItem(id);
        QCoreApplication::processEvents();
        // findChild searches below the page and not the page itself, so the case where the page is
        // the very widget asked for is handled separately.
        auto *widget = m_view->currentPage()->findChild<QWidget *>(objectName);
        if (!widget && m_view->currentPage()->objectName() == objectName)
            widget = m_view->currentPage();
        QVERIFY(widget);
        QVERIFY(widget->isVisible());
        // The window's own picture of the widget, as the author sees it.
        const QImage shot = m_view->grab().toImage();
        const QPoint topLeft = widget->mapTo(m_view.get(), QPoint(0, 0));
        // For an edge, the sample is the leftmost pixel halfway down, which is on the border and
        // away from the corners. Otherwise it is five pixels in from the top left, past the border
        // and still clear of what the widget holds in its middle.
        const QPoint probe = topLeft + (edge ? QPoint(0, widget->height() / 2) : QPoint(5, 5));
        // Both sides go through name(), which gives "#rrggbb", so the compare leaves out alpha and
        // a failure prints two readable colours.
        QCOMPARE(shot.pixelColor(probe).name(), QColor(ResearchDetailLook::colour(colourKey)).name());
    }

    // The summary's line edit takes the summary's look.
    void summaryEditorTakesItsRule() {
        const QString folder = m_research->addFolder({}, QStringLiteral("Places"));
        m_view->show();
        m_view->loadItem(folder);
        auto *edit = m_view->summary()->findChild<QLineEdit *>(QStringLiteral("researchContainerSummaryEdit"));
        QVERIFY(edit);
        // The editor is the hidden face of the summary's stack, and a style sheet's font reaches a
        // widget when it is polished, usually as it is first shown. Asking for the polish here
        // makes the font readable without opening the editor.
        edit->ensurePolished();
        QVERIFY(edit->font().italic());
        QCOMPARE(edit->font().pixelSize(), 13);
    }

    // Scene and section titles repeat from chapter to chapter: a chip names
    // the nodes above its target.
    void bindingChipsNameTheChapter_data() {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("shown");
        QTest::newRow("chapter") << "chapter" << "Chapter: Arrival";
        QTest::newRow("scene") << "scene" << "Scene: Arrival / Scene 1";
        QTest::newRow("section") << "section" << "Section: Arrival / Scene 1 / Low tide";
        QTest::newRow("scene of an untitled chapter") << "loose scene" << "Scene: Scene 1";
        QTest::newRow("untitled scene") << "untitled scene" << "Scene: (missing) ";
    }
    void bindingChipsNameTheChapter() {
        QFETCH(QString, target);
        QFETCH(QString, shown);
        // The whole tree is built for each row, so two scenes called "Scene 1" exist side by side
        // whichever target is bound. The chip must therefore follow the id and not the title.
        const QString chapter = m_store->addChapter(QStringLiteral("Arrival"), 0);
        const QString scene = m_store->addScene(chapter, QStringLiteral("Scene 1"), 0);
        const QString section = m_store->addSection(scene, QStringLiteral("Low tide"), 0);
        // Another chapter's scene of the same title.
        const QString untitled = m_store->addChapter(QStringLiteral(""), 1);
        // This scene's chapter has an empty title, so its chip reads "Scene: Scene 1" with no path
        // in front.
        const QString looseScene = m_store->addScene(untitled, QStringLiteral("Scene 1"), 0);
        const QString blankScene = m_store->addScene(chapter, QStringLiteral(""), 1);
        const QHash<QString, std::pair<QString, QString>> targets{
            {"chapter", {RESEARCH_TARGET_CHAPTER, chapter}},
            {"scene", {RESEARCH_TARGET_SCENE, scene}},
            {"section", {RESEARCH_TARGET_SECTION, section}},
            {"loose scene", {RESEARCH_TARGET_SCENE, looseScene}},
            {"untitled scene", {RESEARCH_TARGET_SCENE, blankScene}}};
        const QString note = m_research->addNote({}, QStringLiteral("Sketch"));
        m_research->addBinding(note, targets.value(target).first, targets.value(target).second);
        m_view->loadItem(note);
        // The id is known only when the test runs, so the row holds the fixed part and the first
        // eight characters of the id are added here.
        const QString expected =
            target == QLatin1String("untitled scene") ? shown + blankScene.left(8) : shown;
        QCOMPARE(entries(m_view->bindingsStrip()->list()), QStringList{expected});
    }

    // The note has a binding of its own and gets a second through its folder. Its own comes first,
    // and the inherited one is marked as such; the row numbers used further down rest on that
    // order.
    void bindingsStripShowsOwnAndInherited() {
        const QString chapter = m_store->addChapter(QStringLiteral("Arrival"), 0);
        const QString mara = m_store->addEntity(QStringLiteral("Mara"));
        const QString folder = m_research->addFolder({}, QStringLiteral("People"));
        const QString note = m_research->addNote(folder, QStringLiteral("Sketch"));
        m_research->addBinding(note, RESEARCH_TARGET_CHAPTER, chapter);
        m_research->addBinding(folder, RESEARCH_TARGET_ENTITY, mara);
        m_view->loadItem(note);
        QListWidget *list = m_view->bindingsStrip()->list();
        QCOMPARE(entries(list),
                 (QStringList{QStringLiteral("Chapter: Arrival"), QStringLiteral("Entity: Mara  (inherited)")}));

        list->setCurrentRow(1);
        m_view->bindingsStrip()->removeButton()->click();
        QCOMPARE(warnings(), QStringList{QStringLiteral("Binding: This binding is inherited from a parent drawer or "
                                                        "folder.  Remove it from the parent instead.")});
        // effectiveBindings counts own and inherited together, so 2 shows that the refused removal
        // took neither away.
        QCOMPARE(m_research->effectiveBindings(note).size(), 2);

        QSignalSpy activated(m_view.get(), &ResearchDetailView::bindingActivated);
        // Emits the list's signal directly and in reverse order, so the two results also show that
        // the row clicked decides the target. An inherited binding can be followed just like an
        // own one, though it cannot be removed here.
        emit list->itemDoubleClicked(list->item(1));
        emit list->itemDoubleClicked(list->item(0));
        QCOMPARE(activated.size(), 2);
        QCOMPARE(activated[0], (QVariantList{RESEARCH_TARGET_ENTITY, mara}));
        QCOMPARE(activated[1], (QVariantList{RESEARCH_TARGET_CHAPTER, chapter}));

        list->setCurrentRow(0);
        m_view->bindingsStrip()->removeButton()->click();
        // Removing the note's own binding refreshes the strip at once, and the folder's binding
        // stays in it.
        QCOMPARE(entries(list), QStringList{QStringLiteral("Entity: Mara  (inherited)")});
    }

    // Covers the picker in three steps: with no targets at all, with an entity of a kind it does
    // not offer, and with real targets chosen through the strip's Add button.
    void pickerOffersOnlyTargets() {
        ResearchBindingPickerDialog empty(*m_research, nullptr);
        QTreeWidget *tree = empty.tree();
        // The two top rows are headings, chapters first and entities second. With nothing under
        // them each shows a placeholder row, which can be made current but must not count as a
        // choice.
        QCOMPARE(tree->topLevelItemCount(), 2);
        QCOMPARE(tree->topLevelItem(0)->child(0)->text(0), QStringLiteral("(no chapters yet)"));
        QCOMPARE(tree->topLevelItem(1)->child(0)->text(0), QStringLiteral("(no entities yet)"));
        tree->setCurrentItem(tree->topLevelItem(0)->child(0));
        QVERIFY(!empty.okButton()->isEnabled());
        // A double click normally accepts a row, so it is tried on the placeholder as well; the
        // dialog's result must not turn to accepted.
        emit tree->itemDoubleClicked(tree->topLevelItem(0)->child(0), 0);
        QCOMPARE(empty.result(), int(QDialog::Rejected));

        // The row is written directly to the table so that its type can be 'concept'. The entities
        // heading must still show its placeholder afterwards, which means the picker leaves this
        // type out.
        m_store->exec("INSERT INTO entities (id, manuscript_id, entity_type, primary_name, created_at, updated_at) "
                      "VALUES ('c1', ?, 'concept', 'Tides', '', '')",
                      {ms()});
        // A new dialog is built here because the first one filled its tree before the row existed.
        ResearchBindingPickerDialog concepts(*m_research, nullptr);
        QCOMPARE(concepts.tree()->topLevelItem(1)->child(0)->text(0), QStringLiteral("(no entities yet)"));

        const QString chapter = m_store->addChapter(QStringLiteral("Arrival"), 0);
        const QString scene = m_store->addScene(chapter, QStringLiteral("Quay"), 0);
        const QString mara = m_store->addEntity(QStringLiteral("Mara"));
        const QString note = m_research->addNote({}, QStringLiteral("Sketch"));
        m_view->loadItem(note);
        // Stands in for the author when the strip opens the picker. The test macros return without
        // a value and cannot be used in a handler that returns an int, so a failed check returns
        // Rejected; no binding is then added and the compare after the click fails.
        m_prompts->dialogHandler = [scene](QDialog &dialog) {
            auto *picker = qobject_cast<ResearchBindingPickerDialog *>(&dialog);
            QTreeWidget *targets = picker->tree();
            QTreeWidgetItem *heading = targets->topLevelItem(0);
            targets->setCurrentItem(heading);
            // The chapters heading is a group and not a target, so OK must be disabled while it is
            // current.
            if (picker->okButton()->isEnabled())
                return int(QDialog::Rejected);
            // The scene sits two levels below the heading: first chapter, first scene.
            QTreeWidgetItem *sceneRow = heading->child(0)->child(0);
            if (sceneRow->text(0) != QLatin1String("Quay"))
                return int(QDialog::Rejected);
            targets->setCurrentItem(sceneRow);
            picker->okButton()->click();
            return picker->result();
        };
        m_view->bindingsStrip()->addButton()->click();
        QCOMPARE(entries(m_view->bindingsStrip()->list()), QStringList{QStringLiteral("Scene: Arrival / Quay")});
        QCOMPARE(m_research->getDirectBindings(note).size(), 1);
        Q_UNUSED(mara);
    }

    // Fetches a page from a loopback server and follows its title, site name and picture into the
    // store, the fields and the image library. Later steps check what a reload shows and what a
    // second fetch without a picture does to the item.
    void linkFetchStoresTitlesSiteNameAndPicture() {
        FakeHttpServer server;
        const QByteArray picture = pngBytes();
        server.setHandler([picture](const FakeHttpServer::Request &request) {
            FakeHttpServer::Reply reply;
            if (request.path == "/media/hero.png") {
                reply.body = picture;
                reply.contentType = "image/png";
            } else {
                // The picture's address is relative to the page: from /news/today,
                // "../media/hero.png" leads to /media/hero.png, the one path the handler answers
                // with a PNG. Had it been resolved wrongly, this page would come back in place of
                // the picture.
                reply.body = "<html><head><title>Harbour Lights</title>"
                             "<meta property=\"og:site_name\" content=\"The Gazette\">"
                             "<meta property=\"og:image\" content=\"../media/hero.png\"></head>"
                             "<body><p>Reader text here.</p></body></html>";
                reply.contentType = "text/html; charset=utf-8";
            }
            return reply;
        });
        const QString link = m_research->addLink({}, QStringLiteral("Link"), QString());
        QSignalSpy library(m_view.get(), &ResearchDetailView::imageLibraryMayHaveChanged);
        m_view->loadItem(link);
        ResearchLinkPage *page = m_view->linkPage();
        page->urlField()->setText(server.url(QStringLiteral("/news/today")).replace(QLatin1String("http://"),
                                                                                    QLatin1String("HTTP://")));
        QTest::keyClick(page->urlField(), Qt::Key_Return);
        QVERIFY(workDone());
        QVERIFY2(warnings().isEmpty(), qPrintable(warnings().join('\n')));
        const ResearchItem stored = item(link);
        QCOMPARE(stored.urlTitle.value_or(QString()), QStringLiteral("Harbour Lights"));
        // The page gives no description of its own, and its title is stored as the item's
        // description too. The site name goes into urlDescription, and the excerpt is the title, a
        // blank line and the readable text.
        QCOMPARE(stored.description.value_or(QString()), QStringLiteral("Harbour Lights"));
        QCOMPARE(stored.urlDescription.value_or(QString()), QStringLiteral("The Gazette"));
        QCOMPARE(stored.excerptText.value_or(QString()), QStringLiteral("Harbour Lights\n\nReader text here."));
        QCOMPARE(page->pageTitleField()->text(), QStringLiteral("Harbour Lights"));
        QCOMPARE(page->descriptionField()->text(), QStringLiteral("Harbour Lights"));
        QCOMPARE(page->siteLabel()->text(), QStringLiteral("The Gazette"));
        QVERIFY(!page->heroLabel()->pixmap().isNull());
        const QString imageId = stored.imageId.value_or(QString());
        QVERIFY(!imageId.isEmpty());
        // The stored picture takes its name from the last part of the address.
        QCOMPARE(m_images->getImage(imageId)->originalName.value_or(QString()), QStringLiteral("hero.png"));
        // One new picture means one signal, so that the image library is not refreshed more than
        // needed.
        QCOMPARE(library.size(), 1);

        // A reload does not show the site name, which is not stored.
        m_view->loadItem(link);
        QVERIFY(page->siteLabel()->isHidden());

        // A page without a picture clears the earlier one.
        server.setReply({200, "<title>Bare</title>", "text/html"});
        // The refresh button goes through a full second fetch. The answer has no picture address,
        // and the item must end up with no image id instead of keeping the one from the first
        // page.
        page->refreshButton()->click();
        QVERIFY(workDone());
        QCOMPARE(item(link).imageId.value_or(QString()), QString());
    }

    void fetchKeepsTheWindowGoingAndRefusesASecond() {
        FakeHttpServer server;
        FakeHttpServer::Reply slow{200, "<title>Slow page</title>", "text/html", 600};
        server.setReply(slow);
        const QString link = m_research->addLink({}, QStringLiteral("Link"), server.url(QStringLiteral("/slow")));
        m_view->loadItem(link);
        ResearchLinkPage *page = m_view->linkPage();
        bool timerRan = false;
        QString shown;
        // Set before the fetch starts, so it can fire while the slow answer is still on its way.
        // It fires only if the event loop is running, and it notes the text of the visible
        // progress box and tries a second fetch.
        QTimer::singleShot(150, page, [&] {
            timerRan = true;
            for (QProgressDialog *box : page->window()->findChildren<QProgressDialog *>())
                if (box->isVisible())
                    shown = box->labelText();
            page->fetchPreview(); // a second click while the first fetch runs
        });
        // The fetch returns at once; the window goes on while the page loads.
        page->fetchPreview();
        // These two hold right after the call, which shows that fetchPreview returned with the
        // work still going on and had already locked the button.
        QVERIFY(page->isFetching());
        QVERIFY(!page->refreshButton()->isEnabled());
        QVERIFY(workDone());
        // The running count can reach zero a moment before the page has handled the result, so the
        // button gets a short wait of its own.
        QVERIFY(QTest::qWaitFor([&] { return page->refreshButton()->isEnabled(); }, 2000));
        QVERIFY(timerRan);
        QCOMPARE(shown, QStringLiteral("Fetching\u2026"));
        // One request on the server shows that the second call was turned away and not queued for
        // later.
        QCOMPARE(server.requests().size(), 1);
        QCOMPARE(item(link).urlTitle.value_or(QString()), QStringLiteral("Slow page"));
    }

    // A peer that trickles a byte now and then: Cancel ends the fetch at
    // once and the item stays as it was; the deadline ends it with a plain
    // sentence.
    void fetchOfATricklingPageEndsByCancelOrDeadline() {
        FakeHttpServer server;
        FakeHttpServer::Reply trickle{200, QByteArray(4096, 'x'), "text/html"};
        trickle.trickleMs = 200;
        server.setReply(trickle);
        const QString link = m_research->addLink({}, QStringLiteral("Link"), server.url(QStringLiteral("/drip")));
        m_view->loadItem(link);
        ResearchLinkPage *page = m_view->linkPage();
        page->fetchPreview();
        // Cancelling makes sense only once the fetch is under way, so the test waits for the
        // request to arrive and then gives the progress box a little time to appear.
        QVERIFY(QTest::qWaitFor([&] { return server.requests().size() == 1; }, 5000));
        QTest::qWait(300);
        QProgressDialog *box = nullptr;
        // The window may hold more than one progress box among its children; the one on the screen
        // is the one to click.
        for (QProgressDialog *candidate : page->window()->findChildren<QProgressDialog *>())
            if (candidate->isVisible())
                box = candidate;
        QVERIFY(box);
        QElapsedTimer clock;
        clock.start();
        QTest::mouseClick(box->findChild<QPushButton *>(), Qt::LeftButton);
        QVERIFY(workDone());
        // workDone() would accept up to 30 seconds, so the clock sets a tighter limit for how soon
        // a cancelled fetch must be over.
        QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
        // Cancelling is the author's own choice and brings up no message, and nothing that had
        // already arrived is stored.
        QVERIFY2(warnings().isEmpty(), qPrintable(warnings().join('\n')));
        QCOMPARE(item(link).urlTitle.value_or(QString()), QString());
        QCOMPARE(item(link).excerptText.value_or(QString()), QString());

        // Through the fetcher with a short deadline: the author reads a sentence, not curl's words.
        const LinkPageFetcher::Page page2 = LinkPageFetcher::fetch(server.url(QStringLiteral("/drip")), {}, 1.0);
        QVERIFY(!page2.ok);
        // The limit passed in is 1.0, and the sentence gives it as a whole number with "second" in
        // the singular.
        QCOMPARE(page2.message, QStringLiteral("The site did not answer within 1 second."));
    }

    // A pipe, a device or a folder is refused before anything is read (a
    // pipe would hold the window for as long as its writer likes), and so
    // is a file over the cap, before its bytes are read.
    void droppedFilesAreLookedAtBeforeTheyAreRead_data() {
        // The expected warnings are fragments, because the full text also holds parts that vary,
        // such as the measured size. The first three rows share one sentence, and the last names
        // the cap.
        QTest::addColumn<QString>("shape");
        QTest::addColumn<QString>("warning");
        QTest::newRow("pipe") << "fifo" << "is not an ordinary file (it is a folder, a device or a pipe)";
        QTest::newRow("device") << "device" << "is not an ordinary file (it is a folder, a device or a pipe)";
        QTest::newRow("folder") << "folder" << "is not an ordinary file (it is a folder, a device or a pipe)";
        QTest::newRow("over the cap") << "sparse" << "MB, more than the 100 MB a document may be.";
    }
    void droppedFilesAreLookedAtBeforeTheyAreRead() {
        QFETCH(QString, shape);
        QFETCH(QString, warning);
        QTemporaryDir dir;
        QString path;
        if (shape == "fifo") {
            path = dir.filePath(QStringLiteral("notes.pdf"));
            // Nobody ever writes to this pipe, so opening it for reading in the ordinary way would
            // block. Its name ends in .pdf, which means the refusal has to come from the kind of
            // file and not from its ending.
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        } else if (shape == "device") {
            // This device gives zeros without end, so a reader that waits for the end of the file
            // would not finish.
            path = QStringLiteral("/dev/zero");
        } else if (shape == "folder") {
            path = dir.filePath(QStringLiteral("folder.pdf"));
            QVERIFY(QDir().mkpath(path));
        } else {
            // Sparse: larger than the cap on paper, nothing on the disk.
            path = dir.filePath(QStringLiteral("huge.pdf"));
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // One byte over the cap is the smallest size that must be refused. resize() sets the
            // length without writing the bytes, so the test stays quick.
            QVERIFY(file.resize(DOCUMENT_HARD_CAP_BYTES + 1));
        }
        const QString document = m_research->addDocument({}, QStringLiteral("Doc"));
        m_view->loadItem(document);
        m_view->documentPage()->pathField()->setText(path);
        QTest::keyClick(m_view->documentPage()->pathField(), Qt::Key_Return);
        QVERIFY(workDone());
        // Exactly one warning is asked for, so a file that is refused must not go on to raise a
        // second message from a later step. The item must also be left without a document.
        QCOMPARE(warnings().size(), 1);
        QVERIFY2(warnings().first().contains(warning), qPrintable(warnings().first()));
        QCOMPARE(item(document).documentId.value_or(QString()), QString());
    }

    // An address without a scheme is refused before any work starts, so the message is there as
    // soon as fetchPreview() returns and no wait is needed. The scheme is not filled in for the
    // author.
    void linkFetchRefusesAddressesWithoutWebScheme() {
        const QString link = m_research->addLink({}, QStringLiteral("Link"), QString());
        m_view->loadItem(link);
        m_view->linkPage()->urlField()->setText(QStringLiteral("example.org/page"));
        m_view->linkPage()->fetchPreview();
        QCOMPARE(warnings(), QStringList{QStringLiteral("Link: URL must start with http:// or https://.")});
        QCOMPARE(item(link).urlTitle.value_or(QString()), QString());
    }

    // One web address that opens, and three other schemes that must not: a local file, a network
    // share and another program's own scheme.
    void openInBrowserTakesOnlyWebAddresses_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("opens");
        QTest::newRow("https") << "https://example.org/a" << true;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        QTest::newRow("smb") << "smb://server/share" << false;
        QTest::newRow("custom scheme") << "zotero://select/items/1" << false;
    }
    void openInBrowserTakesOnlyWebAddresses() {
        QFETCH(QString, url);
        QFETCH(bool, opens);
        const QString link = m_research->addLink({}, QStringLiteral("Link"), url);
        m_view->loadItem(link);
        // Presses "Open" in whatever dialog comes up. A refused address would thus be opened if it
        // got as far as a question, so the empty list of opened addresses shows that it was
        // stopped earlier.
        m_prompts->dialogHandler = [](QDialog &dialog) { return clickDialogButton(dialog, QStringLiteral("Open")); };
        m_view->linkPage()->openButton()->click();
        QCOMPARE(m_prompts->openedUrls().size(), opens ? 1 : 0);
        if (opens)
            QCOMPARE(m_prompts->openedUrls().constFirst(), QUrl(url));
        else
            QCOMPARE(warnings().size(), 1);
    }

    // Takes one image item through the ways of giving it a picture: a dropped file, a drag from
    // the library, a typed path and the Browse button. Local pictures are stored before the call
    // returns, so no step here waits for a worker.
    void imageMountTakesLibraryDragsFilesAndPaths() {
        QTemporaryDir dir;
        const QString image = m_research->addImage({}, QStringLiteral("Picture"));
        m_view->loadItem(image);
        ResearchImageMount *mount = m_view->imagePage()->mount();

        // From the desktop, the extension in capitals.
        auto *files = new QMimeData;
        files->setUrls({QUrl::fromLocalFile(writeFile(dir, QStringLiteral("COAST.PNG"), pngBytes()))});
        dropOn(mount, files);
        const QString firstId = item(image).imageId.value_or(QString());
        QVERIFY(!firstId.isEmpty());
        QCOMPARE(m_images->getImage(firstId)->originalName.value_or(QString()), QStringLiteral("COAST.PNG"));
        delete files;

        // From the image library: that picture, nothing stored anew.
        const ImageRecord other = m_images->insertImage(ms(), pngBytes(20, 20, Qt::red), QStringLiteral("red.png"));
        // Counted after the red picture is inserted, so an unchanged number after the drop means
        // the item was linked to that record and no copy was made.
        const int before = m_images->listImages(ms()).size();
        auto *drag = new QMimeData;
        // A drag from the library carries the picture's id as text under the program's own type,
        // and no picture data.
        drag->setData(INLINE_IMAGE_DRAG_MIME, other.id.toUtf8());
        dropOn(mount, drag);
        delete drag;
        QCOMPARE(item(image).imageId.value_or(QString()), other.id);
        QCOMPARE(m_images->listImages(ms()).size(), before);

        // A path typed into the field keeps only the file's name.
        const QString path = writeFile(dir, QStringLiteral("harbour.png"), pngBytes(50, 50, Qt::blue));
        m_view->imagePage()->pathField()->setText(path);
        QTest::keyClick(m_view->imagePage()->pathField(), Qt::Key_Return);
        QCOMPARE(m_images->getImage(item(image).imageId.value_or(QString()))->originalName.value_or(QString()),
                 QStringLiteral("harbour.png"));
        // The field is emptied once the path has been taken, ready for the next one.
        QCOMPARE(m_view->imagePage()->pathField()->text(), QString());

        // Picked with Browse…: the base name as well.
        m_prompts->queueAnswer(writeFile(dir, QStringLiteral("picked.png"), pngBytes(60, 10, Qt::green)));
        m_view->imagePage()->browseButton()->click();
        QCOMPARE(m_images->getImage(item(image).imageId.value_or(QString()))->originalName.value_or(QString()),
                 QStringLiteral("picked.png"));

        // A text file is refused while dragging, and an id the library lacks is reported.
        auto *text = new QMimeData;
        text->setUrls({QUrl::fromLocalFile(writeFile(dir, QStringLiteral("a.txt"), "x"))});
        // The enter event is sent by hand here, and not through dropOn, because the answer wanted
        // is whether the mount accepted it.
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, text, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(mount, &enter);
        QVERIFY(!enter.isAccepted());
        delete text;
        auto *gone = new QMimeData;
        // The message shortens an unknown id to its first eight characters, here "01234567". The
        // compare covers the whole test, so it also shows that none of the earlier steps raised a
        // warning.
        gone->setData(INLINE_IMAGE_DRAG_MIME, "0123456789abcdef");
        dropOn(mount, gone);
        delete gone;
        QCOMPARE(warnings(), QStringList{QStringLiteral("Image: Image 01234567... was not found in the library.")});
    }

    void mountDownloadsReportTheirLimits() {
        FakeHttpServer server;
        // The cap is 25 MB, counted as 25 x 1024 x 1024 = 26214400 bytes; the body is one byte
        // longer and so the smallest that must be refused.
        server.setReply({200, QByteArray(26214401, 'p'), "image/png"});
        const QString image = m_research->addImage({}, QStringLiteral("Picture"));
        m_view->loadItem(image);
        m_view->imagePage()->pathField()->setText(server.url(QStringLiteral("/big.png")));
        QTest::keyClick(m_view->imagePage()->pathField(), Qt::Key_Return);
        QVERIFY(workDone());
        QCOMPARE(warnings(), QStringList{QStringLiteral("Image: Image at URL exceeds the 25 MB cap.")});

        // Drops the warning already checked, so that the next compare sees the new one alone.
        m_prompts->clear();
        server.setReply({404, "no", "text/plain"});
        const QString url = server.url(QStringLiteral("/missing.png"));
        m_view->imagePage()->mount()->ingestUrl(url);
        QVERIFY(workDone());
        QCOMPARE(warnings(), QStringList{QStringLiteral("Image: Could not fetch %1: The site answered with an error "
                                                        "(status 404) instead of what was asked for.")
                                             .arg(url)});

        m_prompts->clear();
        m_view->clear();
        // After clear() there is no item for a picture to go to. The mount says so before it
        // starts a fetch, which is why nothing is waited for.
        m_view->imagePage()->mount()->ingestUrl(url);
        QCOMPARE(warnings(), QStringList{QStringLiteral("Image: No manuscript loaded.")});
    }

    // Follows a document from the drop to the stored text, then to the copy handed to another
    // program, and finally through Detach back to an item with nothing to open.
    void documentAttachExtractsAndOpensATemporaryCopy() {
        QTemporaryDir dir;
        const QString document = m_research->addDocument({}, QStringLiteral("Letter"));
        m_view->loadItem(document);
        ResearchDocumentPage *page = m_view->documentPage();
        // In RTF, \'e9 is the character é written as a hexadecimal byte, so the extracted text
        // must read "Café letter". This shows that the markup is taken apart and not merely
        // stripped of braces.
        const QString path = writeFile(dir, QStringLiteral("letter.rtf"), "{\\rtf1\\ansi Caf\\'e9 letter\\par}");
        auto *files = new QMimeData;
        files->setUrls({QUrl::fromLocalFile(path)});
        dropOn(page->mount(), files);
        delete files;
        // Unlike a local picture, a document is read and its text extracted on a worker, so
        // nothing can be compared before that has ended.
        QVERIFY(workDone());
        QCOMPARE(item(document).excerptText.value_or(QString()), QStringLiteral("Caf\u00e9 letter"));
        QCOMPARE(page->extractedText()->toPlainText(), QStringLiteral("Caf\u00e9 letter"));
        QCOMPARE(page->mount()->nameText(), QStringLiteral("letter.rtf"));

        m_prompts->dialogHandler = [](QDialog &dialog) { return clickDialogButton(dialog, QStringLiteral("Open")); };
        page->openButton()->click();
        QCOMPARE(m_prompts->openedUrls().size(), 1);
        const QUrl opened = m_prompts->openedUrls().constFirst();
        QVERIFY(opened.isLocalFile());
        // What is opened is a copy outside the store. Its name has a fixed beginning and keeps the
        // rtf ending, by which the desktop chooses a program.
        const QFileInfo copy(opened.toLocalFile());
        QVERIFY2(copy.fileName().startsWith(QLatin1String("lk_research_")), qPrintable(copy.fileName()));
        QCOMPARE(copy.suffix(), QStringLiteral("rtf"));
        QFile copied(copy.filePath());
        QVERIFY(copied.open(QIODevice::ReadOnly));
        // The copy must hold the original bytes and not the extracted text.
        QCOMPARE(copied.readAll(), QByteArray("{\\rtf1\\ansi Caf\\'e9 letter\\par}"));
        // The test removes the copy itself, so that its run leaves no file behind.
        copied.remove();

        // Detach clears both the document and the text.
        page->mount()->detach();
        QCOMPARE(item(document).documentId.value_or(QString()), QString());
        QCOMPARE(item(document).excerptText.value_or(QString()), QString());

        // No document and no source.
        m_prompts->clear();
        page->openButton()->click();
        QCOMPARE(warnings(), QStringList{QStringLiteral("Document: No document is attached and no external source is set.")});
    }

    // Remove and Detach are offered only when there is something for them to act on.
    void removeAndDetachAreOfferedOnlyWithSomethingToAct() {
        const QString chapter = m_store->addChapter(QStringLiteral("Arrival"), 0);
        const QString note = m_research->addNote({}, QStringLiteral("Sketch"));
        m_view->loadItem(note);
        QListWidget *list = m_view->bindingsStrip()->list();
        QPushButton *remove = m_view->bindingsStrip()->removeButton();
        QCOMPARE(entries(list), QStringList{QStringLiteral("(no bindings)")});
        // Even when the placeholder row is made current, Remove must stay disabled, so its state
        // cannot rest on there being a current row alone.
        list->setCurrentRow(0);
        QVERIFY(!(list->item(0)->flags() & Qt::ItemIsSelectable));
        QVERIFY(!remove->isEnabled());
        m_research->addBinding(note, RESEARCH_TARGET_CHAPTER, chapter);
        // The binding was added through the service, which the strip does not see by itself, so
        // the item is loaded again. No row is chosen yet after loading, and Remove stays disabled
        // until one is.
        m_view->loadItem(note);
        QVERIFY(!remove->isEnabled());
        list->setCurrentRow(0);
        QVERIFY(remove->isEnabled());
        remove->click();
        QCOMPARE(entries(list), QStringList{QStringLiteral("(no bindings)")});
        QVERIFY(!remove->isEnabled());

        QTemporaryDir dir;
        const QString image = m_research->addImage({}, QStringLiteral("Picture"));
        m_view->loadItem(image);
        QPushButton *detachImage = m_view->imagePage()->detachButton();
        QVERIFY(!detachImage->isEnabled());
        m_view->imagePage()->pathField()->setText(writeFile(dir, QStringLiteral("coast.png"), pngBytes()));
        QTest::keyClick(m_view->imagePage()->pathField(), Qt::Key_Return);
        // Attaching enables Detach at once and detaching disables it again, without the item being
        // loaded anew.
        QVERIFY(!item(image).imageId.value_or(QString()).isEmpty());
        QVERIFY(detachImage->isEnabled());
        detachImage->click();
        QCOMPARE(item(image).imageId.value_or(QString()), QString());
        QVERIFY(!detachImage->isEnabled());

        const QString document = m_research->addDocument({}, QStringLiteral("Letter"));
        m_view->loadItem(document);
        ResearchDocumentPage *page = m_view->documentPage();
        QVERIFY(!page->detachButton()->isEnabled());
        page->pathField()->setText(writeFile(dir, QStringLiteral("letter.txt"), "A letter"));
        QTest::keyClick(page->pathField(), Qt::Key_Return);
        QVERIFY(workDone());
        QVERIFY(!item(document).documentId.value_or(QString()).isEmpty());
        QVERIFY(page->detachButton()->isEnabled());
        // Leaving and coming back checks that Detach takes its state from the stored item on
        // loading, and not just from the moment of attaching.
        m_view->loadItem(note);
        m_view->loadItem(document);
        QVERIFY(page->detachButton()->isEnabled());
        page->detachButton()->click();
        QCOMPARE(item(document).documentId.value_or(QString()), QString());
        QVERIFY(!page->detachButton()->isEnabled());
    }

    void documentWithoutExtractionShowsItsNote() {
        QTemporaryDir dir;
        const QString document = m_research->addDocument({}, QStringLiteral("Book"));
        m_view->loadItem(document);
        // The explicit length of 4 fixes how many bytes of the literal go in before the rest is
        // added. The file has the start of a zip container but no readable text, which is the case
        // under test.
        m_view->documentPage()->mount()->ingestPath(writeFile(dir, QStringLiteral("book.epub"),
                                                              QByteArray("PK\x03\x04", 4) + "mimetypeapplication/epub+zip"));
        QVERIFY(workDone());
        const QString text = item(document).excerptText.value_or(QString());
        // A document whose text cannot be extracted gets a bracketed note as its excerpt. Only its
        // beginning and end are compared, which leaves the name of the type between them open.
        QVERIFY2(text.startsWith(QLatin1String("[No text preview for MIME type ")) && text.endsWith(QLatin1Char(']')),
                 qPrintable(text));
    }

    // The ending is kept, in small letters, when both the name and the type allow it; in each
    // other case it becomes ".bin". "notes.txt" with an unknown type and "run.exe" with a document
    // type both fall back, so neither half is enough alone. Folders in the name play no part.
    void temporarySuffixes_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("mime");
        QTest::addColumn<QString>("suffix");
        QTest::newRow("pdf") << "Report.PDF" << "application/pdf" << ".pdf";
        QTest::newRow("no extension") << "README" << "text/plain" << ".bin";
        QTest::newRow("no name") << "" << "application/pdf" << ".bin";
        QTest::newRow("folder in the name") << "../../evil.dir/notes.txt" << "text/plain" << ".txt";
        QTest::newRow("program named as a document") << "run.exe" << "application/pdf" << ".bin";
        QTest::newRow("desktop file") << "launcher.desktop" << "text/plain" << ".bin";
        // Eleven characters after the dot are too many, although they are all letters; the row
        // below fails on the hyphen instead.
        QTest::newRow("too long") << "a.abcdefghijk" << "text/plain" << ".bin";
        QTest::newRow("not letters or digits") << "a.p-f" << "application/pdf" << ".bin";
        QTest::newRow("unknown type") << "notes.txt" << "application/octet-stream" << ".bin";
    }
    void temporarySuffixes() {
        QFETCH(QString, name);
        QFETCH(QString, mime);
        QFETCH(QString, suffix);
        QCOMPARE(ResearchDocumentPage::temporarySuffix(name, mime), suffix);
    }

    // A document item may hold just a path or an address to something kept elsewhere. Document
    // endings open, as a plain path or as a file address, and so does a web address; a script and
    // a program without an ending do not.
    void storedPathOpensOnlyDocuments_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<bool>("opens");
        QTest::newRow("pdf path") << "/home/a/notes.pdf" << true;
        QTest::newRow("file address of a document") << "file:///home/a/notes.docx" << true;
        QTest::newRow("script path") << "/home/a/run.sh" << false;
        QTest::newRow("file address of a program") << "file:///usr/bin/xterm" << false;
        QTest::newRow("web address") << "https://example.org/paper" << true;
    }
    void storedPathOpensOnlyDocuments() {
        QFETCH(QString, source);
        QFETCH(bool, opens);
        // The third argument leaves the item without an attached document, so Open has to fall
        // back on the source given after it.
        const QString document = m_research->addDocument({}, QStringLiteral("Elsewhere"), std::nullopt, source);
        m_view->loadItem(document);
        // The handler agrees to any question, so a source that must not open has to be turned away
        // by the page itself.
        m_prompts->dialogHandler = [](QDialog &dialog) { return clickDialogButton(dialog, QStringLiteral("Open")); };
        m_view->documentPage()->openButton()->click();
        QCOMPARE(m_prompts->openedUrls().size(), opens ? 1 : 0);
    }
};

LARKSPAN_TEST_MAIN(TestResearchDetailView)
#include "tst_researchdetailview.moc"
