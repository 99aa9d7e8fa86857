// The research detail view in the running window: the tree's selection
// loads it, its edits survive leaving the item, closing the manuscript and
// quitting by every road, a rename in the tree stands against the page, a
// binding chip leads to the outline, and its structure changes reach the
// tree.
#include "researchwindow.h"

#include "gui/common/nodeselection.h"
#include "gui/research/researchbindingsstrip.h"
#include "gui/research/researchdetaillook.h"
#include "gui/research/researchdetailview.h"
#include "gui/research/researchnotepage.h"
#include "gui/shell/mainwindow.h"

#include "gui/common/breadcrumbbar.h"
#include "gui/common/openmanuscript.h"
#include "gui/settings/manuscriptselectiondialog.h"
#include "gui/research/researchquotationpage.h"
#include "gui/research/researchlinkpage.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>

#include <atomic>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace larkspan;
using namespace larkspan::test;

namespace {

// Watches a FIFO for a reader: whoever opens it for reading would wait
// there for a writer for ever, so the watcher is that writer; it lets the
// reader go at once and remembers that one came.
class FifoWatch {
public:
    explicit FifoWatch(const QByteArray &path) : m_path(path), m_thread([this] { run(); }) {}
    ~FifoWatch() {
        m_stop = true;
        m_thread.join();
    }
    bool readerCame() const { return m_readerCame; }

private:
    void run() {
        while (!m_stop) {
            const int fd = ::open(m_path.constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) {
                m_readerCame = true;
                ::close(fd);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    QByteArray m_path;
    std::atomic_bool m_stop{false};
    std::atomic_bool m_readerCame{false};
    std::thread m_thread;
};

} // namespace

class TestResearchDetailWindow : public QObject, protected ResearchWindow {
    Q_OBJECT

    ResearchDetailView &view() { return *part<ResearchDetailView>(QStringLiteral("researchDetailView")); }
    void select(const QString &itemId) {
        panel().selectItemById(itemId);
        QCoreApplication::processEvents();
    }

    // Every label and tool tip of the research view and tree that holds
    // the markup shows it as plain text.
    void checkShownAsText(const QString &markup) {
        int seen = 0;
        for (QWidget *root : {static_cast<QWidget *>(&view()), static_cast<QWidget *>(&panel())}) {
            for (QLabel *label : root->findChildren<QLabel *>()) {
                if (!label->text().contains(markup))
                    continue;
                ++seen;
                QVERIFY2(label->textFormat() == Qt::PlainText, qPrintable(label->objectName()));
            }
            for (QWidget *widget : root->findChildren<QWidget *>())
                QVERIFY2(!widget->toolTip().contains(QLatin1String("<img")) || !Qt::mightBeRichText(widget->toolTip()),
                         qPrintable(widget->objectName() + QLatin1Char(' ') + widget->toolTip()));
        }
        QVERIFY(seen > 0);
    }

private slots:
    void cleanup() { tearDownWindowFixture(); }

    void selectingLoadsAndEditsSurviveLeavingAndClosing() {
        openResearchBook();
        ResearchLibraryService research = store();
        const QString first = research.addNote({}, QStringLiteral("First note"));
        const QString second = research.addNote({}, QStringLiteral("Second note"));
        panel().refreshTree();
        select(first);
        QCOMPARE(view().loadedItemId(), first);
        QCOMPARE(view().notePage()->titleField()->text(), QStringLiteral("First note"));
        view().notePage()->body()->setPlainText(QStringLiteral("Left behind"));
        select(second);
        QCOMPARE(research.get(first)->bodyMd.value_or(QString()), QStringLiteral("Left behind"));

        view().notePage()->body()->setPlainText(QStringLiteral("Typed before closing"));
        m_window->manuscriptFileCommands().closeManuscript();
        QCoreApplication::processEvents();
        QCOMPARE(view().currentPage(), view().emptyPage());
        m_manuscripts->openManuscriptById(m_id);
        QCOMPARE(store().get(second)->bodyMd.value_or(QString()), QStringLiteral("Typed before closing"));
    }

    // Typing goes straight to quitting: no pause, no other save comes
    // between, and the next start shows what was typed.
    void typedResearchTextSurvivesQuitting_data() {
        QTest::addColumn<QString>("road");
        QTest::newRow("File > Exit") << QStringLiteral("exit");
        QTest::newRow("close button") << QStringLiteral("close");
        QTest::newRow("take-over") << QStringLiteral("quit");
    }
    void typedResearchTextSurvivesQuitting() {
        QFETCH(QString, road);
        openResearchBook();
        ResearchLibraryService research = store();
        const QString note = research.addNote({}, QStringLiteral("Harbour"));
        panel().refreshTree();
        entry(QStringLiteral("View>Research"))->trigger();
        select(note);
        QPlainTextEdit *body = view().notePage()->body();
        body->setFocus();
        QTest::keyClicks(body, QStringLiteral("Gulls over the quay"));
        if (road == QLatin1String("exit"))
            entry(QStringLiteral("File>Exit"))->trigger();
        else if (road == QLatin1String("close"))
            QVERIFY(m_window->close());
        else {
            // What a take-over's request ends in: the event loop quits.
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
            QCoreApplication::exec();
        }

        // The next start: a new process's handler over the same profile.
        m_window.reset();
        m_manuscripts.reset();
        m_db = std::make_unique<DBHandler>();
        m_manuscripts = std::make_unique<ManuscriptService>(*m_db, m_db->defaultProjectDir);
        QVERIFY(showWindow());
        QTRY_VERIFY(m_window->manuscript().isOpen());
        QCOMPARE(store().get(note)->bodyMd.value_or(QString()), QStringLiteral("Gulls over the quay"));
        select(note);
        QCOMPARE(view().notePage()->body()->toPlainText(), QStringLiteral("Gulls over the quay"));
    }

    // Opening another manuscript leaves the first one with what was typed.
    void typedResearchTextSurvivesOpeningAnotherManuscript() {
        openResearchBook(QStringLiteral("First book"));
        const QString first = m_id;
        // Creating a file opens it in the service: the first is opened again.
        const QString second = m_manuscripts->createManuscript(QStringLiteral("Second book"), QStringLiteral("Ann"));
        m_manuscripts->openManuscriptById(first);
        reopen();
        const QString note = store().addNote({}, QStringLiteral("Harbour"));
        panel().refreshTree();
        entry(QStringLiteral("View>Research"))->trigger();
        select(note);
        QCOMPARE(view().loadedItemId(), note);
        QPlainTextEdit *body = view().notePage()->body();
        body->setFocus();
        QTest::keyClicks(body, QStringLiteral("Nets on the quay"));
        m_prompts.dialogHandler = [second](QDialog &dialog) {
            auto *chooser = qobject_cast<ManuscriptSelectionDialog *>(&dialog);
            if (!chooser)
                return int(QDialog::Rejected);
            chooser->list()->setCurrentRow(int(chooser->ids().indexOf(second)));
            QTest::mouseClick(chooser->openButton(), Qt::LeftButton);
            return dialog.result();
        };
        entry(QStringLiteral("File>Open Manuscript"))->trigger();
        QCOMPARE(m_window->manuscript().id().value_or(QString()), second);
        m_prompts.dialogHandler = {};
        m_manuscripts->openManuscriptById(first);
        const auto stored = store().get(note);
        QVERIFY(stored);
        QCOMPARE(stored->bodyMd.value_or(QString()), QStringLiteral("Nets on the quay"));
    }

    // The root crumb leaves the item: what was typed on its page stays.
    void typedResearchTextSurvivesGoingToTheRoot() {
        openResearchBook();
        const QString folder = store().addFolder({}, QStringLiteral("Places"));
        const QString note = store().addNote(folder, QStringLiteral("Harbour"));
        panel().refreshTree();
        entry(QStringLiteral("View>Research"))->trigger();
        select(note);
        QPlainTextEdit *body = view().notePage()->body();
        body->setFocus();
        QTest::keyClicks(body, QStringLiteral("Gulls"));
        QToolButton *root = nullptr;
        for (QToolButton *crumb : view().breadcrumb()->findChildren<QToolButton *>())
            if (crumb->text() == QLatin1String("Research"))
                root = crumb;
        QVERIFY(root);
        QTest::mouseClick(root, Qt::LeftButton);
        QCoreApplication::processEvents();
        QCOMPARE(view().currentPage(), view().folderPage());
        QCOMPARE(store().get(note)->bodyMd.value_or(QString()), QStringLiteral("Gulls"));
    }

    // The multi-line fields have no edit that finishes; a pause in typing saves them.
    void multiLineFieldsSaveAfterAPause() {
        openResearchBook();
        ResearchLibraryService research = store();
        const QString quote = research.addQuotation({}, QStringLiteral("Words"), QString());
        const QString link = research.addLink({}, QStringLiteral("Site"), QString());
        panel().refreshTree();
        entry(QStringLiteral("View>Research"))->trigger();
        select(quote);
        QTest::keyClicks(view().quotationPage()->excerpt(), QStringLiteral("The sea was calm"));
        QTest::keyClicks(view().quotationPage()->commentary(), QStringLiteral("Opening line"));
        QTRY_COMPARE(store().get(quote)->excerptText.value_or(QString()), QStringLiteral("The sea was calm"));
        QTRY_COMPARE(store().get(quote)->bodyMd.value_or(QString()), QStringLiteral("Opening line"));
        select(link);
        QTest::keyClicks(view().linkPage()->notes(), QStringLiteral("Tide tables"));
        QTRY_COMPARE(store().get(link)->bodyMd.value_or(QString()), QStringLiteral("Tide tables"));
        // Loading saves nothing and leaves no pause running.
        QVERIFY(!view().linkPage()->typingPause()->isActive());
    }

    // The title edited in the page and then renamed in the tree: the
    // tree's title stands in the store, the row and the page.
    void renameInTheTreeStandsAfterAnEditInThePage() {
        openResearchBook();
        ResearchLibraryService research = store();
        const QString note = research.addNote({}, QStringLiteral("First"));
        panel().refreshTree();
        entry(QStringLiteral("View>Research"))->trigger();
        select(note);
        QLineEdit *title = view().notePage()->titleField();
        title->setFocus();
        title->selectAll();
        QTest::keyClicks(title, QStringLiteral("Edited"));
        QTest::keyClick(title, Qt::Key_Return);
        QCOMPARE(store().get(note)->title, QStringLiteral("Edited"));

        m_prompts.queueAnswer(QStringLiteral("Renamed"));
        press("researchRenameAction");
        QCoreApplication::processEvents();
        QCOMPARE(store().get(note)->title, QStringLiteral("Renamed"));
        QCOMPARE(view().notePage()->titleField()->text(), QStringLiteral("Renamed"));
        QVERIFY2(row(note)->text(0).endsWith(QLatin1String("Renamed")), qPrintable(row(note)->text(0)));
        // Saving the page again does not bring "Edited" back.
        view().flush();
        QCOMPARE(store().get(note)->title, QStringLiteral("Renamed"));
    }

    // Titles, descriptions, sources and fetched texts naming a file as a
    // picture are shown as the characters they are; nothing is read.
    void outsideTextIsShownAsItStands_data() {
        QTest::addColumn<bool>("fifo");
        QTest::newRow("a FIFO") << true;
        QTest::newRow("/dev/zero") << false;
    }
    void outsideTextIsShownAsItStands() {
        QFETCH(bool, fifo);
        QTemporaryDir dir;
        const QString fifoPath = dir.filePath(QStringLiteral("pipe"));
        QCOMPARE(::mkfifo(QFile::encodeName(fifoPath).constData(), 0600), 0);
        FifoWatch watch(QFile::encodeName(fifoPath));
        const QString markup =
            QStringLiteral("<img src=\"%1\">").arg(fifo ? fifoPath : QStringLiteral("/dev/zero"));

        openResearchBook();
        ResearchLibraryService research = store();
        const QString folder = research.addFolder({}, markup);
        const QString note = research.addNote(folder, markup);
        const QString link = research.addLink({}, markup, QString());
        ResearchItemUpdate outside;
        outside.description = markup;
        outside.sourceCitation = markup;
        research.update(folder, outside);
        research.update(note, outside);
        ResearchItemUpdate fetched;
        fetched.urlDescription = markup;
        research.update(link, fetched);
        reopen(); // as at a start: the root's cards
        entry(QStringLiteral("View>Research"))->trigger();
        QCOMPARE(view().currentPage(), view().folderPage());
        view().grab();
        checkShownAsText(markup);
        for (const QString &item : {folder, note, link}) {
            select(item);
            view().grab(); // painting lays out every label
            checkShownAsText(markup);
        }
        QCOMPARE(row(note)->text(0), markup);
        QVERIFY(!watch.readerCame());
        // The window still takes its turns.
        bool turned = false;
        QTimer::singleShot(0, m_window.get(), [&turned] { turned = true; });
        QTRY_VERIFY(turned);
    }

    // The research view in the window wears the archive's canvas, as its
    // style sheet's root rule says, around the breadcrumb and the bindings.
    void researchViewWearsItsCanvas() {
        openResearchBook();
        const QString note = store().addNote({}, QStringLiteral("Harbour"));
        panel().refreshTree();
        entry(QStringLiteral("View>Research"))->trigger();
        select(note);
        QVERIFY(view().findChild<QWidget *>(QStringLiteral("researchArchival")));
        const QImage shot = view().grab().toImage();
        const QString canvas = QColor(ResearchDetailLook::colour(QStringLiteral("canvas"))).name();
        QCOMPARE(shot.pixelColor(3, 3).name(), canvas);
        QCOMPARE(shot.pixelColor(3, shot.height() - 4).name(), canvas);
    }

    void bindingChipLeadsToTheChapter() {
        setUpWindowFixture();
        QVERIFY(showWindow());
        const SceneBook book = createBookWithScene(QStringLiteral("Harbour Lights"), QString());
        const QString chapter = book.chapterId;
        ResearchLibraryService research(*m_db, book.manuscriptId);
        const QString note = research.addNote({}, QStringLiteral("Harbour"));
        research.addBinding(note, RESEARCH_TARGET_CHAPTER, chapter);
        panel().refreshTree();
        select(note);
        QListWidget *chips = view().bindingsStrip()->list();
        QCOMPARE(chips->item(0)->text(), QStringLiteral("Chapter: Arrival"));
        research.addBinding(note, RESEARCH_TARGET_SCENE, book.sceneId);
        panel().refreshTree(); // reports the selected note again, which reloads it
        QCoreApplication::processEvents();
        QCOMPARE(chips->count(), 2);
        QCOMPARE(chips->item(1)->text(), QStringLiteral("Scene: Arrival / Quay"));
        emit chips->itemDoubleClicked(chips->item(0));
        QCoreApplication::processEvents();
        QVERIFY(m_window->selection().node());
        QCOMPARE(m_window->selection().node()->nodeId, chapter);
    }

    void creatingInAFolderReloadsTheTree() {
        openResearchBook();
        ResearchLibraryService research = store();
        const QString folder = research.addFolder({}, QStringLiteral("Places"));
        panel().refreshTree();
        select(folder);
        m_prompts.queueAnswer(QStringLiteral("Quay"));
        view().createInFolder(RESEARCH_KIND_NOTE);
        QCoreApplication::processEvents();
        QVERIFY2(shownRows().contains(QStringLiteral("  Quay")), qPrintable(shownRows().join('\n')));
    }
};

LARKSPAN_TEST_MAIN(TestResearchDetailWindow)
#include "tst_researchdetailwindow.moc"
