#include "database/schemainstaller.h"
#include "database/sqliteconnection.h"
#include "gui/common/openmanuscript.h"
#include "gui/settings/manuscriptselectiondialog.h"
#include "gui/settings/samplecommands.h"
#include "gui/planning/corkboardcard.h"
#include "gui/planning/corkboarddescriptionedit.h"
#include "gui/planning/corkboarddetailpanel.h"
#include "gui/planning/corkboardview.h"
#include "gui/shell/manuscriptfilecommands.h"
#include "services/research/researchlibraryservice.h"
#include "services/samples/samplebundle.h"
#include "services/session/manuscriptsession.h"
#include "services/structure/nodestatusservice.h"
#include "services/structure/structureservice.h"
#include "support/windowfixture.h"

#include <QFile>
#include <QDir>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

using namespace larkspan;

namespace {

void settle() {
    for (int i = 0; i < 4; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

} // namespace

// Every road out of an open book passes its session's aboutToClose once,
// while the file is still open, and what the areas hold is written there:
// here a card's description typed on the corkboard, whose editor still has
// the focus (it is otherwise written when the focus leaves it).
class TestBookRoads : public QObject, protected test::WindowFixture {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void typedTextSurvivesEveryRoadOut_data();
    void typedTextSurvivesEveryRoadOut();
    void aFailedOpenKeepsTheBookWorking();

private:
    CorkboardView &board() { return *part<CorkboardView>(QStringLiteral("corkboard")); }
    QVariant stored(const QString &column, const QString &sceneId);
    // Help > Select Sample offers one signed sample, which is loaded.
    void loadSample();

    QString m_book;
    QString m_other;
    QString m_chapter;
    QStringList m_scenes;
};

void TestBookRoads::init() {
    setUpWindowFixture();
    QVERIFY(showWindow());
    // Made (and opened by the service) before the window's book, which it would otherwise close.
    m_other = m_manuscripts->createManuscript(QStringLiteral("Other"), QStringLiteral("Ann"));
    createManuscriptThroughMenu(QStringLiteral("Harbour Lights"));
    m_book = m_window->manuscript().id().value_or(QString());
    StructureService structure(m_window->dbHandler(), m_book);
    m_chapter = structure.createChapter(QStringLiteral("One")).first();
    structure.createChapter(QStringLiteral("Two"));
    m_scenes.clear();
    for (int i = 1; i <= 2; ++i)
        m_scenes << structure.createScene(m_chapter, QStringLiteral("S%1").arg(i)).first();
    m_window->manuscript().session()->announceStructureChanged(m_window->manuscript().session()->manuscriptId());
    m_prompts.clear();
}

void TestBookRoads::cleanup() { tearDownWindowFixture(); }

QVariant TestBookRoads::stored(const QString &column, const QString &sceneId) {
    // A road that left the book closed its file: it is opened again to read it.
    if (m_window->manuscript().id() != m_book)
        m_manuscripts->openManuscriptById(m_book);
    return m_db->execute(QStringLiteral("SELECT %1 FROM scenes WHERE id = ?").arg(column), {sceneId}).scalar();
}

void TestBookRoads::loadSample() {
    const QString shipped = m_home->filePath(QStringLiteral("shipped"));
    QDir().mkpath(shipped);
    const QByteArray seed(32, '\x07');
    const QString database = m_home->filePath(QStringLiteral("lamp.larkspan"));
    SchemaInstaller().installSchema(database);
    {
        SqliteConnection db(database);
        db.execute("INSERT INTO manuscript (id, title) VALUES ('m-lamp', 'The Lamp')");
        db.execute("INSERT INTO chapters (id, manuscript_id, title, position) VALUES ('c1', 'm-lamp', 'One', 1)");
    }
    samplebundle::ManifestFields fields;
    fields.sampleId = QStringLiteral("lamp");
    fields.major = 1;
    fields.minor = 0;
    fields.title = QStringLiteral("The Lamp");
    samplebundle::buildBundle(QDir(shipped).filePath(samplebundle::bundleFilename(QStringLiteral("lamp"))), database,
                              seed, fields);
    m_window->findChild<SampleCommands *>()->setLibraryPlaces(shipped, {samplebundle::publicKeyHexFromSeed(seed)});
    m_prompts.dialogHandler = [](QDialog &dialog) {
        auto *selection = qobject_cast<ManuscriptSelectionDialog *>(&dialog);
        if (!selection)
            return int(QDialog::Rejected);
        selection->list()->setCurrentRow(0);
        selection->openButton()->click();
        return selection->result();
    };
    QAction *entry = test::menuEntry(m_window->menuBar(), QStringLiteral("Help>Select Sample"));
    QVERIFY(entry && entry->isEnabled());
    entry->trigger();
    m_prompts.dialogHandler = {};
}

void TestBookRoads::typedTextSurvivesEveryRoadOut_data() {
    QTest::addColumn<QString>("road");
    QTest::newRow("quit") << QStringLiteral("quit");
    QTest::newRow("close the manuscript") << QStringLiteral("close");
    QTest::newRow("open another manuscript") << QStringLiteral("switch");
    QTest::newRow("a new manuscript") << QStringLiteral("new");
    QTest::newRow("load a sample") << QStringLiteral("sample");
}

void TestBookRoads::typedTextSurvivesEveryRoadOut() {
    QFETCH(QString, road);
    const QString scene = m_scenes.at(1);

    // The board at the chapter's scenes, the card chosen, its description typed.
    clickNode(m_chapter);
    QAction *boardEntry = test::menuEntry(m_window->menuBar(), QStringLiteral("View>Corkboard"));
    QVERIFY(boardEntry && boardEntry->isEnabled());
    boardEntry->trigger();
    settle();
    CorkboardCard *card = board().cardFor(scene);
    QVERIFY(card);
    QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(20, 20));
    CorkboardDescriptionEdit *editor = board().detailPanel()->editor();
    QTest::mouseClick(editor->viewport(), Qt::LeftButton, {}, QPoint(10, 10));
    QTRY_VERIFY(editor->hasFocus());
    QTest::keyClicks(editor, QStringLiteral("Gulls over the quay"));
    QVERIFY(editor->hasFocus());
    QVERIFY(stored(QStringLiteral("description"), scene).toString().isEmpty());

    QSignalSpy closing(&m_window->manuscript(), &OpenManuscript::aboutToClose);
    QPointer<ManuscriptSession> session = m_window->manuscript().session();
    QVERIFY(session);
    if (road == QLatin1String("quit")) {
        m_window->close();
    } else if (road == QLatin1String("close")) {
        QAction *entry = test::menuEntry(m_window->menuBar(), QStringLiteral("File>Close Manuscript"));
        QVERIFY(entry && entry->isEnabled());
        entry->trigger();
    } else if (road == QLatin1String("switch")) {
        m_window->manuscriptFileCommands().openAndActivateByIdAfterImport(m_other);
        QCOMPARE(m_window->manuscript().id(), std::optional<QString>(m_other));
    } else if (road == QLatin1String("sample")) {
        loadSample();
        QCOMPARE(m_window->manuscript().id(), std::optional<QString>(QStringLiteral("m-lamp")));
    } else {
        createManuscriptThroughMenu(QStringLiteral("Second Book"));
    }
    settle();

    QCOMPARE(closing.count(), 1);
    // The book left has no session any more; quitting keeps it until the window goes.
    if (road != QLatin1String("quit"))
        QVERIFY(!session);
    QCOMPARE(stored(QStringLiteral("description"), scene).toString(), QStringLiteral("Gulls over the quay"));
}

// Opening another book that turns out unreadable leaves the window on the
// book it had: that book gets a live session again, so its corkboard, research
// and statuses keep working instead of being let go of on the way out.
void TestBookRoads::aFailedOpenKeepsTheBookWorking() {
    clickNode(m_chapter);
    QAction *boardEntry = test::menuEntry(m_window->menuBar(), QStringLiteral("View>Corkboard"));
    QVERIFY(boardEntry && boardEntry->isEnabled());
    boardEntry->trigger();
    settle();
    QVERIFY(board().hasService());
    const OrderedJson registry = m_db->getManuscripts();
    const QString otherPath = QString::fromStdString(registry[m_other.toStdString()]["path"].get<std::string>());
    QFile file(otherPath);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("this is not a manuscript file, only words in a file");
    file.close();

    QPointer<ManuscriptSession> before = m_window->manuscript().session();
    QVERIFY(before);
    m_window->manuscriptFileCommands().openAndActivateByIdAfterImport(m_other);
    settle();

    QCOMPARE(m_window->manuscript().id(), std::optional<QString>(m_book));
    ManuscriptSession *session = m_window->manuscript().session();
    QVERIFY(session);
    QVERIFY(!session->closing());
    QVERIFY(!m_prompts.asked().isEmpty());
    // The book's own services answer again: a scene's status is written and read through them.
    QVERIFY(session->nodeStatuses().setNodeStatus({NodeType::SCENE, m_scenes.first()}, QStringLiteral("draft")));
    QCOMPARE(session->nodeStatuses().getNodeStatus({NodeType::SCENE, m_scenes.first()}), QStringLiteral("draft"));
    QVERIFY(session->research().listAllForManuscript().isEmpty());
    QVERIFY(board().hasService());
}

LARKSPAN_TEST_MAIN(TestBookRoads)
#include "tst_bookroads.moc"
