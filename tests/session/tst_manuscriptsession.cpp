/*
 * Checks that a manuscript session tells its listeners about writes and keeps its outline in step,
 * and that it ends background work before it closes. Book sets up a store with two chapters and
 * opens a session on it; Announcements records the signals in order, and Book::rows() flattens the
 * outline into text that can be compared. Most writes take two steps, a service call that changes
 * the store and an announce call on the session; status writes need only the first. The closing
 * tests use the work registry instead, where cancelling comes before joining.
 */
#include "images/storefixture.h"
#include "services/analysis/reportservice.h"
#include "services/planning/writingsessionservice.h"
#include "services/research/documentservice.h"
#include "services/research/researchlibraryservice.h"
#include "services/session/manuscriptsession.h"
#include "services/store/editservice.h"
#include "services/store/queryservice.h"
#include "services/store/settingsservice.h"
#include "services/structure/nodestatusservice.h"
#include "services/structure/outlinemodel.h"
#include "services/structure/structureservice.h"
#include "support/commandwarningguard.h"
#include "support/testhome.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <thread>

using namespace larkspan;

namespace {

// A two-chapter book over the real store, opened as the window opens one.
struct Book : test::StoreFixture {
    // Members are built in this order and destroyed in reverse. The query service takes the
    // settings and the session takes several of these services, so they must stand above what uses
    // them; the session, declared last, goes first while the database and the services are still
    // there.
    ManuscriptService manuscripts{db, db.defaultProjectDir};
    SettingsService settings{db};
    QueryService windowQuery{db, std::nullopt, &settings};
    WritingSessionService writingSessions{db, windowQuery};
    QString one, two, arrival, storm, letter;
    std::unique_ptr<ManuscriptSession> session;

    Book() {
        // Set before the session is made. The rows for content saves expect contentSaved alone and
        // no status mark, so statuses here change only when a test sets them.
        settings.setManuscript(QStringLiteral("auto_status_enabled"), false);
        // Positions count from 1, as the structure service keeps them.
        one = addChapter(QStringLiteral("One"), 1);
        two = addChapter(QStringLiteral("Two"), 2);
        arrival = addScene(one, QStringLiteral("Arrival"), 1);
        storm = addScene(one, QStringLiteral("Storm"), 2);
        letter = addScene(two, QStringLiteral("Letter"), 1);
        session = std::make_unique<ManuscriptSession>(ManuscriptSession::Context{.db = db,
                                                                                 .manuscripts = manuscripts,
                                                                                 .settings = settings,
                                                                                 .writingSessions = writingSessions},
                                                      manuscriptId, QStringLiteral("Harbour"));
        // Loads the outline before any test attaches its spies, so this first reset is not counted
        // among those a write causes.
        session->reloadOutline();
    }

    // The outline in pre-order, one line a row: indent, text and the status when there is one.
    QStringList rows() const {
        const OutlineModel &model = session->outline();
        QStringList out;
        // A std::function, because the lambda calls itself by name, which a plain auto variable
        // does not allow.
        const std::function<void(const QModelIndex &, int)> walk = [&](const QModelIndex &parent, int depth) {
            for (int row = 0; row < model.rowCount(parent); ++row) {
                const QModelIndex at = model.index(row, 0, parent);
                // Two blanks for each level: the book stands at depth 0, a chapter at 1, and a
                // scene at 2, as in "    Storm".
                QString line = QString(depth * 2, QLatin1Char(' ')) + at.data().toString();
                const QString status = at.data(OutlineModel::StatusRole).toString();
                if (!status.isEmpty() && status != QLatin1String("todo"))
                    line += QLatin1String(" [") + status + QLatin1Char(']');
                out << line;
                walk(at, depth + 1);
            }
        };
        // An invalid index stands for the model's root, whose one child is the book, so the first
        // line is the book's title.
        walk({}, 0);
        return out;
    }
};

// Every announcement of a session, in the order it came.
struct Announcements {
    // Disconnects them when the record goes.
    QObject context;
    // Names in the order of the signals. The handlers run directly inside the emit, so this is
    // also the order in which other listeners would hear them.
    QStringList heard;
    // The node carried by the latest structureChanged; it stays empty when none came or when the
    // change named no node to show.
    std::optional<NodeRef> selected;
    explicit Announcements(ManuscriptSession &session) {
        QObject::connect(&session, &ManuscriptSession::contentSaved, &context, [this](const NodeRef &, bool) {
            heard << QStringLiteral("contentSaved");
        });
        // The flag is written into the name, so a test notices if only one of the two structure
        // signals carries it.
        QObject::connect(&session, &ManuscriptSession::structureAboutToChange, &context,
                         [this](const StructureChange &change) {
                             heard << (change.keepEditors ? QStringLiteral("structureAboutToChange(keep)")
                                                          : QStringLiteral("structureAboutToChange"));
                         });
        QObject::connect(&session, &ManuscriptSession::structureChanged, &context, [this](const StructureChange &change) {
            heard << (change.keepEditors ? QStringLiteral("structureChanged(keep)") : QStringLiteral("structureChanged"));
            selected = change.select;
        });
        QObject::connect(&session, &ManuscriptSession::statusWritten, &context, [this](const NodeRef &, const QString &) {
            heard << QStringLiteral("statusWritten");
        });
        QObject::connect(&session, &ManuscriptSession::titleChanged, &context, [this](const NodeRef &, const QString &) {
            heard << QStringLiteral("titleChanged");
        });
        QObject::connect(&session, &ManuscriptSession::aboutToClose, &context, [this] { heard << QStringLiteral("aboutToClose"); });
    }
};

// Names the write for a data row. The rows are built before any Book exists, so they cannot hold
// the call itself; the switch in the test turns the name into one.
enum class Write {
    ContentSave,
    Title,
    Status,
    AddChapter,
    RemoveChapter,
    MoveChapter,
    AddScene,
    RemoveScene,
    MoveScene,
    BoardStatus,
    BoardRemove,
    CitationWrite,
    BibliographyChapter,
};

} // namespace

// Lets Write be stored in a QVariant, which addColumn() and QFETCH() rely on. The macro has to
// stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Write)

class TestManuscriptSession : public QObject {
    Q_OBJECT
private slots:
    void writesAnnounceAndTheOutlineFollows_data();
    void writesAnnounceAndTheOutlineFollows();
    void servicesAreTheBooks();
    void aboutToCloseOnceAndWorkJoined();
    void registeredWorkIsCancelledThenJoined();
};

// A row holds the write, the signals expected in order, the whole outline afterwards and the title
// of the node to be shown. Comparing the full outline also catches changes to rows that the write
// should have left alone.
void TestManuscriptSession::writesAnnounceAndTheOutlineFollows_data() {
    QTest::addColumn<Write>("write");
    QTest::addColumn<QStringList>("announced");
    QTest::addColumn<QStringList>("rows");
    // The node the write asked to show, by its title in the rows; empty for none.
    QTest::addColumn<QString>("selects");

    // The outline as Book leaves it, used as the expected result where a write touches only text.
    const QStringList opened = {"Harbour", "  One", "    Arrival", "    Storm", "  Two", "    Letter"};
    QTest::newRow("content save") << Write::ContentSave << QStringList{"contentSaved"} << opened << QString();
    QTest::newRow("title") << Write::Title << QStringList{"titleChanged"}
                           << QStringList{"Harbour", "  One", "    Landfall", "    Storm", "  Two", "    Letter"}
                           << QString();
    QTest::newRow("status") << Write::Status << QStringList{"statusWritten"}
                            << QStringList{"Harbour", "  One", "    Arrival [done]", "    Storm", "  Two", "    Letter"}
                            << QString();
    QTest::newRow("add chapter") << Write::AddChapter << QStringList{"structureAboutToChange", "structureChanged"}
                                 << QStringList{"Harbour", "  One", "    Arrival", "    Storm", "  Two", "    Letter",
                                                "  Three"}
                                 << "Three";
    // The one chapter left is folded into the book, scenes and all.
    QTest::newRow("remove chapter") << Write::RemoveChapter << QStringList{"structureAboutToChange", "structureChanged"}
                                    << QStringList{"Harbour"} << QString();
    // Two takes position 1 and brings Letter along, while One moves down with both of its scenes.
    QTest::newRow("move chapter") << Write::MoveChapter << QStringList{"structureAboutToChange", "structureChanged"}
                                  << QStringList{"Harbour", "  Two", "    Letter", "  One", "    Arrival", "    Storm"}
                                  << "Two";
    QTest::newRow("add scene") << Write::AddScene << QStringList{"structureAboutToChange", "structureChanged"}
                               << QStringList{"Harbour", "  One", "    Arrival", "    Storm", "    Quay", "  Two",
                                              "    Letter"}
                               << "Quay";
    // The one scene left is folded into its chapter.
    QTest::newRow("remove scene") << Write::RemoveScene << QStringList{"structureAboutToChange", "structureChanged"}
                                  << QStringList{"Harbour", "  One", "  Two", "    Letter"} << QString();
    // Arrival goes from position 1 to 2, so Storm moves up; the moved scene is the one to be
    // shown.
    QTest::newRow("move scene") << Write::MoveScene << QStringList{"structureAboutToChange", "structureChanged"}
                                << QStringList{"Harbour", "  One", "    Storm", "    Arrival", "  Two", "    Letter"}
                                << "Arrival";
    // The board writes statuses through the book's status service too, so
    // the outline hears of them the same way.
    QTest::newRow("board status") << Write::BoardStatus << QStringList{"statusWritten"}
                                  << QStringList{"Harbour", "  One", "    Arrival", "    Storm [in_progress]", "  Two",
                                                 "    Letter"}
                                  << QString();
    // Editors are kept open here, and no node is named to be shown. Letter was the only scene in
    // Two, so the chapter stays as a row with nothing below it.
    QTest::newRow("board remove") << Write::BoardRemove << QStringList{"structureAboutToChange(keep)", "structureChanged(keep)"}
                                  << QStringList{"Harbour", "  One", "    Arrival", "    Storm", "  Two"} << QString();
    QTest::newRow("citation write") << Write::CitationWrite << QStringList{"contentSaved"} << opened << QString();
    // One action with two announcements: the text is reported as saved first, then the new chapter
    // as a change of structure. It appears after the last chapter and is not selected.
    QTest::newRow("bibliography chapter")
        << Write::BibliographyChapter << QStringList{"contentSaved", "structureAboutToChange(keep)", "structureChanged(keep)"}
        << QStringList{"Harbour", "  One", "    Arrival", "    Storm", "  Two", "    Letter", "  Bibliography"}
        << QString();
}

void TestManuscriptSession::writesAnnounceAndTheOutlineFollows() {
    QFETCH(Write, write);
    QFETCH(QStringList, announced);
    QFETCH(QStringList, rows);
    QFETCH(QString, selects);

    Book book;
    ManuscriptSession &session = *book.session;
    // Declared after the book and therefore destroyed before it, so its connections are gone by
    // the time the session shuts down.
    Announcements heard(session);
    // Attached after the outline has been loaded, so both spies count only what the write below
    // causes.
    QSignalSpy resets(&session.outline(), &QAbstractItemModel::modelReset);
    QSignalSpy rowChanges(&session.outline(), &QAbstractItemModel::dataChanged);
    // The node the change is expected to carry; it stays empty for writes that ask for nothing to
    // be shown.
    std::optional<NodeRef> created;

    switch (write) {
    // The edit service only changes the store. Listeners hear of it through the separate announce
    // call, which must come after the write so that they read the new text.
    case Write::ContentSave:
        session.edit().updateContent({NodeType::SCENE, book.arrival}, QStringLiteral("<p>The boat came in.</p>"));
        session.announceContentSaved({NodeType::SCENE, book.arrival}, true);
        break;
    case Write::Title:
        session.edit().updateTitle({NodeType::SCENE, book.arrival}, QStringLiteral("Landfall"));
        session.announceTitleChanged({NodeType::SCENE, book.arrival}, QStringLiteral("Landfall"));
        break;
    // No announce call follows: the status service's own write makes the session send
    // statusWritten and update the row.
    case Write::Status:
        session.nodeStatuses().setNodeStatus({NodeType::SCENE, book.arrival}, QStringLiteral("done"));
        break;
    case Write::AddChapter: {
        // The writer knows only the new node's id; the change carries the node.
        const QString id = session.structure().createChapter(QStringLiteral("Three")).first();
        // Spelled out with its type for the comparison below. The session was given only the id,
        // so it has to find out by itself that this is a chapter.
        created = NodeRef{NodeType::CHAPTER, id};
        session.announceStructureChanged(id);
        break;
    }
    case Write::RemoveChapter:
        session.structure().deleteNode({NodeType::CHAPTER, book.two});
        session.announceStructureChanged();
        break;
    case Write::MoveChapter:
        // Positions count from 1, so this puts Two in front of One.
        session.structure().moveNode({NodeType::CHAPTER, book.two}, book.manuscriptId, 1);
        created = NodeRef{NodeType::CHAPTER, book.two};
        session.announceStructureChanged({.select = created});
        break;
    case Write::AddScene:
        created = NodeRef{NodeType::SCENE, session.structure().createScene(book.one, QStringLiteral("Quay")).first()};
        session.announceStructureChanged({.select = created});
        break;
    case Write::RemoveScene:
        session.structure().deleteNode({NodeType::SCENE, book.storm});
        session.announceStructureChanged();
        break;
    case Write::MoveScene:
        // Position 2 is counted with Arrival already taken out of its old place: Storm becomes 1
        // and Arrival follows it.
        session.structure().moveNode({NodeType::SCENE, book.arrival}, book.one, 2);
        created = NodeRef{NodeType::SCENE, book.arrival};
        session.announceStructureChanged({.select = created});
        break;
    case Write::BoardStatus:
        session.nodeStatuses().setNodeStatus({NodeType::SCENE, book.storm}, QStringLiteral("in_progress"));
        break;
    case Write::BoardRemove:
        session.structure().deleteNode({NodeType::SCENE, book.letter});
        // Same deletion as for a scene removed elsewhere, but flagged so that open editors stay;
        // the flag is expected on both signals.
        session.announceStructureChanged({.keepEditors = true});
        break;
    case Write::CitationWrite:
        session.edit().updateContent({NodeType::SCENE, book.storm}, QStringLiteral("<p>Rain {cite:smith2020}.</p>"));
        session.announceContentSaved({NodeType::SCENE, book.storm}, true);
        break;
    case Write::BibliographyChapter:
        // A citation written, then the automatic Bibliography chapter it calls for.
        session.edit().updateContent({NodeType::SCENE, book.storm}, QStringLiteral("<p>Rain {cite:smith2020}.</p>"));
        session.announceContentSaved({NodeType::SCENE, book.storm}, true);
        session.structure().createSpecialChapter(QStringLiteral("bibliography"));
        session.announceStructureChanged({.keepEditors = true});
        break;
    }

    QCOMPARE(heard.heard, announced);
    QCOMPARE(book.rows(), rows);
    // A structure write reads the outline again (one reset); any other
    // write changes rows in place.
    const bool structural = std::any_of(announced.cbegin(), announced.cend(),
                                        [](const QString &name) { return name.startsWith("structureChanged"); });
    // The bibliography row also saves content, yet still counts a single reset: saving text does
    // not make the outline read everything again.
    QCOMPARE(resets.count(), structural ? 1 : 0);
    // Exactly one row is refreshed. For plain content saves the number of refreshes is left open,
    // so they are not checked here.
    if (write == Write::Title || write == Write::Status || write == Write::BoardStatus)
        QCOMPARE(rowChanges.count(), 1);
    if (selects.isEmpty()) {
        QVERIFY(!heard.selected);
    } else {
        QVERIFY(heard.selected);
        QCOMPARE(heard.selected, created);
        // Looks the node up in the outline as read again after the change. An index that was not
        // found would give an empty title and fail, so this shows that the node can be selected
        // straight away.
        QCOMPARE(session.outline().indexOf(*heard.selected).data().toString(), selects);
    }
}

void TestManuscriptSession::servicesAreTheBooks() {
    Book book;
    ManuscriptSession &session = *book.session;
    QCOMPARE(session.manuscriptId(), book.manuscriptId);
    // The query and structure services report an optional id, because a query service can also be
    // made without a manuscript, as Book's windowQuery is. Here it must be set, and to this book.
    QCOMPARE(session.query().manuscriptId(), std::optional<QString>(book.manuscriptId));
    QCOMPARE(session.structure().manuscriptId(), std::optional<QString>(book.manuscriptId));
    QCOMPARE(session.edit().manuscriptId(), book.manuscriptId);
    QCOMPARE(session.nodeStatuses().manuscriptId(), book.manuscriptId);
    QCOMPARE(session.research().manuscriptId(), book.manuscriptId);
    QCOMPARE(session.documents().manuscriptId(), book.manuscriptId);
    QCOMPARE(session.report().manuscriptId(), book.manuscriptId);
    // Made for this book: a chapter created through the session lands in it.
    const QString chapter = session.structure().createChapter(QStringLiteral("Three")).first();
    // Written through one service and read through another, which works only if both stand on the
    // same database and the same book.
    QCOMPARE(session.query().getNodeDetails({NodeType::CHAPTER, chapter}).title.value_or(QString()),
             QStringLiteral("Three"));
    // The reference and the shared pointer must lead to one object, so that whoever holds the
    // pointer uses the same checker as the session.
    QCOMPARE(&session.grammar(), session.sharedGrammar().get());
    QSignalSpy rebuilt(&session, &ManuscriptSession::spellingChanged);
    session.rebuildSpelling();
    QCOMPARE(rebuilt.count(), 1);
}

void TestManuscriptSession::aboutToCloseOnceAndWorkJoined() {
    Book book;
    Announcements heard(*book.session);
    // Atomic, because the work writes them on its own thread while the test reads them.
    std::atomic_bool started{false};
    std::atomic_bool ended{false};
    book.session->startWork([&](const std::atomic_bool &cancelled) {
        started = true;
        // Runs until it is told to stop, so the test can finish only if close() really sets the
        // flag.
        while (!cancelled.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Keeps the work alive a little after the cancel. A close() that only set the flag without
        // waiting would come back before ended is true and fail the check.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ended = true;
    });
    // Waits until the work is truly running; closing earlier could cancel it before it had begun
    // and would prove nothing about waiting.
    QTRY_VERIFY(started.load());
    QCOMPARE(book.session->workCount(), 1);
    QVERIFY(!ended.load());

    book.session->close();
    // Closing waited for the work: it ended before close() came back.
    QVERIFY(ended.load());
    QCOMPARE(book.session->workCount(), 0);
    // Closing twice and then destroying the session are both covered: the record must still hold a
    // single aboutToClose.
    book.session->close();
    book.session.reset();
    QCOMPARE(heard.heard, QStringList{"aboutToClose"});
}

void TestManuscriptSession::registeredWorkIsCancelledThenJoined() {
    Book book;
    QStringList steps;
    // The first function asks the work to stop, the second waits for its end. Both only write down
    // their turn here, so the order can be compared.
    book.session->addWork([&] { steps << "cancel a"; }, [&] { steps << "join a"; });
    // The ticket names this one piece of work, so it can be taken out from between the other two.
    const ManuscriptSession::WorkTicket done =
        book.session->addWork([&] { steps << "cancel b"; }, [&] { steps << "join b"; });
    book.session->addWork([&] { steps << "cancel c"; }, [&] { steps << "join c"; });
    // Work that ended on its own is let go of and not touched again.
    book.session->removeWork(done);
    // Neither of b's functions may run after its removal, so its steps are missing from the list
    // at the end.
    QCOMPARE(book.session->workCount(), 2);
    // Listeners still find the book's file open while they flush.
    QObject::connect(book.session.get(), &ManuscriptSession::aboutToClose, [&] { steps << "flush"; });
    // Destroys the session without calling close(), so the destructor has to go through the same
    // steps by itself.
    book.session.reset();
    // Listeners flush first, while nothing has been cancelled yet. Then both cancels run before
    // the first join, so the pieces of work can wind down side by side; joining a before
    // cancelling c would leave c running during that wait.
    QCOMPARE(steps, (QStringList{"flush", "cancel a", "cancel c", "join a", "join c"}));
}

int main(int argc, char **argv) {
    larkspan::test::installProcessHome();
    // No widgets are used, so the core application is enough. It is still needed for the event
    // loop that QTRY_VERIFY turns while it waits.
    QCoreApplication app(argc, argv);
    // A local of main(), so it stays in place for the whole run and goes only after the tests have
    // finished.
    larkspan::test::CommandWarningGuard guard;
    TestManuscriptSession tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_manuscriptsession.moc"
