/*
 * Runs the main window and checks that short texts come out right and are not cut off. Each test
 * starts from a freshly set up, shown window, makes a manuscript through the menu, brings the
 * label in question on screen and then reads it. The word count test compares text alone. The
 * other two also measure geometry, through helpers that compare the space the text needs with the
 * space the label has, and the widget's place with its window's bounds.
 */
#include "gui/common/openmanuscript.h"
#include "gui/entities/entitypanel.h"
#include "gui/images/addimagedialog.h"
#include "gui/shell/mainwindow.h"
#include "gui/shell/manuscriptfilecommands.h"
#include "services/store/editservice.h"
#include "services/structure/structureservice.h"
#include "support/windowfixture.h"
#include "support/windowtesting.h"

#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QtTest>

using namespace larkspan;

namespace {

// The label's text fits the room the label has, laid out as it lays it out.
bool fitsItsLabel(const QLabel *label) {
    const QRect room = label->contentsRect();
    // The wrap flag has to match the label's own setting: without it a wrapping message would be
    // measured as one long line and fail on width.
    const int flags = int(label->alignment()) | (label->wordWrap() ? int(Qt::TextWordWrap) : 0);
    // The height of 100000 leaves wrapped text free to grow downwards, so too many lines show up
    // as excess height, and a word too long to break as excess width.
    const QRect needed = label->fontMetrics().boundingRect(QRect(0, 0, room.width(), 100000), flags, label->text());
    return needed.width() <= room.width() && needed.height() <= room.height();
}

// The widget lies wholly inside the window that holds it.
bool insideItsWindow(const QWidget *widget) {
    // Both rectangles are in the window's coordinates; a widget sticking out by one pixel on any
    // side fails.
    const QWidget *window = widget->window();
    const QRect placed(widget->mapTo(window, QPoint(0, 0)), widget->size());
    return window->rect().contains(placed);
}

QString describe(const QLabel *label) {
    return QStringLiteral("\"%1\" in %2x%3 of %4 wide").arg(label->text()).arg(label->width()).arg(label->height())
        .arg(label->window()->width());
}

} // namespace

// Short texts of the window read in full: the word count's number, the
// entity panel's section headers and the Add Image dialog's message line.
class TestSmallTexts : public QObject, protected test::WindowFixture {
    Q_OBJECT
private slots:
    void init();
    void cleanup() { tearDownWindowFixture(); }

    void theWordCountAgreesWithItsNumber_data();
    void theWordCountAgreesWithItsNumber();
    void entitySectionHeadersShowTheirLabelsInFull();
    void theAddImageMessageWrapsInsideTheDialog();
};

// QtTest calls this before every test function and again for every data row, so no row sees the
// manuscript of another.
void TestSmallTexts::init() {
    setUpWindowFixture();
    QVERIFY(showWindow());
}

void TestSmallTexts::theWordCountAgreesWithItsNumber_data() {
    QTest::addColumn<QString>("prose");
    QTest::addColumn<QString>("shown");
    QTest::newRow("one") << QStringLiteral("<p>Rain</p>") << QStringLiteral("Chapter: 1 word");
    QTest::newRow("two") << QStringLiteral("<p>Rain again</p>") << QStringLiteral("Chapter: 2 words");
    QTest::newRow("none") << QString() << QStringLiteral("Chapter: 0 words");
}

void TestSmallTexts::theWordCountAgreesWithItsNumber() {
    QFETCH(QString, prose);
    QFETCH(QString, shown);
    createManuscriptThroughMenu(QStringLiteral("Harbour Lights"));
    const QString chapter = m_window->services().structure->createChapter(QStringLiteral("Arrival")).first();
    // The "none" row has an empty string and skips the update, which leaves the chapter as it was
    // created.
    if (!prose.isEmpty())
        m_window->services().edit->updateContent({NodeType::CHAPTER, chapter}, prose);
    m_window->manuscript().session()->announceStructureChanged(m_window->manuscript().session()->manuscriptId());
    clickNode(chapter);
    auto *label = part<QLabel>(QStringLiteral("wordCountLabel"));
    QTRY_VERIFY2(label->text().contains(shown), qPrintable(label->text()));
    // The check above also accepts a wrong plural, since "Chapter: 1 words" contains "Chapter: 1
    // word". Looking for the text with an added "s" rules that out.
    QVERIFY2(!label->text().contains(shown + QLatin1Char('s')), qPrintable(label->text()));
}

void TestSmallTexts::entitySectionHeadersShowTheirLabelsInFull() {
    createManuscriptThroughMenu(QStringLiteral("Harbour Lights"));
    // The window at the size it opens with.
    m_window->showNormal();
    m_window->resize(1400, 900);
    test::menuEntry(m_window->menuBar(), QStringLiteral("View>Entities"))->trigger();
    auto *panel = part<EntityPanel>(QStringLiteral("entityPanelWidget"));
    QTRY_VERIFY(panel->isVisible());
    QCoreApplication::processEvents();
    QStringList seen;
    for (const QString &kind : EntityPanel::orderableKinds()) {
        auto *frame = panel->findChild<QWidget *>(kind + QStringLiteral("Section"));
        QVERIFY(frame);
        QLabel *title = nullptr;
        for (QLabel *label : frame->findChildren<QLabel *>())
            if (label->text() == EntityPanel::sectionLabel(kind))
                title = label;
        // A header whose text differs from the section label in any way leaves title null, so this
        // must come before title is used.
        QVERIFY2(title, qPrintable(kind));
        seen << title->text();
        QVERIFY2(title->isVisible() && fitsItsLabel(title) && insideItsWindow(title), qPrintable(describe(title)));
        // The header's controls stay on show beside it.
        auto *filter = frame->findChild<QWidget *>(QStringLiteral("filterCombo"));
        QVERIFY(filter && filter->isVisible() && insideItsWindow(filter));
    }
    QVERIFY(seen.contains(QStringLiteral("Organisations / Factions")));
}

void TestSmallTexts::theAddImageMessageWrapsInsideTheDialog() {
    createManuscriptThroughMenu(QStringLiteral("Harbour Lights"));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("notes.png"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("These are notes, not a picture.");
    // Closing writes out the buffered bytes, so the dialog finds the whole text when it loads the
    // path.
    file.close();

    bool looked = false;
    QString seen;
    // The checks run inside the handler, while the dialog exists. It must return an int, so
    // QVERIFY, which returns nothing on failure, cannot be used here; the outcome leaves through
    // looked and seen instead.
    m_prompts.dialogHandler = [&](QDialog &dialog) {
        auto *add = qobject_cast<AddImageDialog *>(&dialog);
        if (!add)
            return int(QDialog::Rejected);
        dialog.show();
        add->loadFile(path);
        QCoreApplication::processEvents();
        auto *info = dialog.findChild<QLabel *>(QStringLiteral("addImageInfo"));
        if (!info)
            return int(QDialog::Rejected);
        seen = describe(info);
        // The width limit makes the message wrap instead of stretching the dialog: with a minimum
        // width of 400, 440 passes and 441 fails.
        looked = info->text().contains(QStringLiteral("Could not determine image format")) && fitsItsLabel(info) &&
                 insideItsWindow(info) && dialog.width() <= dialog.minimumWidth() + 40;
        return int(QDialog::Rejected);
    };
    test::menuEntry(m_window->menuBar(), QStringLiteral("View>Image Library"))->trigger();
    auto *addButton = part<QPushButton>(QStringLiteral("imageLibraryAddButton"));
    QTRY_VERIFY(addButton->isVisible());
    addButton->click();
    // If no Add Image dialog came up or its label was not found, looked is still false and the
    // test fails with an empty message.
    QVERIFY2(looked, qPrintable(seen));
}

QTEST_MAIN(TestSmallTexts)
#include "tst_smalltexts.moc"
