/*
 * Checks how placements tie an image to a chapter, scene or entity, and how they are validated,
 * updated, ordered and deleted through ImageService. Each test builds its own Setup, which holds a
 * store fixture and a clock that stands still until the test moves it, so timestamps can be
 * compared exactly. Refused input is judged by the exact message, and rows are counted or read
 * again to see that nothing was written. The last two tests use SQLite triggers to make a later
 * step of an operation fail and expect the earlier step undone.
 */
#include "images/imagefixtures.h"
#include "images/storefixture.h"
#include "services/images/imageservice.h"
#include "support/testhome.h"
#include "utils/clock.h"

#include <QApplication>
#include <QtTest>

using namespace larkspan;
using namespace larkspan::test;

namespace {

// A manuscript with one chapter, one image and a pinned clock.
struct Setup {
    // Members are initialised in this order and the later ones use the earlier: the service needs
    // the database, and the image needs the service and the manuscript. The clock is pinned in the
    // constructor body, after all of them, so the chapter and image are made before the pinned
    // time applies.
    StoreFixture f;
    ImageService images{f.db};
    QString chapter = f.addChapter("One", 1);
    QString imageId = images.insertImage(f.manuscriptId, pngHeader(8, 8)).id;
    QDateTime now = QDateTime(QDate(2026, 3, 1), QTime(10, 0, 0, 250), Qt::UTC);

    // The override reads now on each call, so a test moves time by assigning to now. It holds
    // this, so a Setup must stay where it was built, and the destructor removes the override
    // before now goes away.
    Setup() { Clock::setOverride([this] { return now; }); }
    ~Setup() { Clock::clearOverride(); }

    // nodeId is the chapter's id whatever type is asked for; a test that wants another node has to
    // set nodeId itself.
    PlacementFields at(const QString &nodeType = QStringLiteral("chapter")) const {
        PlacementFields fields;
        fields.nodeType = nodeType;
        fields.nodeId = chapter;
        return fields;
    }
    // Counts placements of every kind in the whole store, not those of one node.
    int rows() { return f.db.execute("SELECT COUNT(*) FROM image_placements").scalar().toInt(); }
};

// Catches validation errors alone; a DatabaseError passes through and fails the test. Work that
// throws nothing yields a text that no expected message equals, so a missing refusal shows up in
// the comparison.
QString placementError(const std::function<void()> &work) {
    try {
        work();
    } catch (const PlacementValidationError &e) {
        return e.message();
    }
    return QStringLiteral("<no error>");
}

} // namespace

class TestPlacements : public QObject {
    Q_OBJECT
private slots:
    void createInline();
    void validation_data();
    void validation();
    void opacityBoundsAccepted();
    void updateDisplay();
    void updateClearsTextFields();
    void updateRefuses();
    void resetNaturalSize();
    void oneBackgroundPerNode();
    void entityAttachmentsAndOrder();
    void deletion();
    void reorderFailingMidwayKeepsTheOrder();
    void deleteWithLastPlacementFailingKeepsBoth();
};

void TestPlacements::createInline() {
    Setup s;
    PlacementFields fields = s.at();
    fields.displayWidthPx = 0;
    fields.caption = QString("A map");
    const PlacementRecord p = s.images.createPlacement(s.f.manuscriptId, s.imageId, PLACEMENT_INLINE, fields);
    QVERIFY(isCanonicalUuid(p.id));
    QCOMPARE(p.manuscriptId, s.f.manuscriptId);
    QCOMPARE(p.imageId, s.imageId);
    QCOMPARE(p.placementKind, PLACEMENT_INLINE);
    QCOMPARE(p.nodeType, std::optional<QString>("chapter"));
    QCOMPARE(p.nodeId, std::optional<QString>(s.chapter));
    QVERIFY(!p.entityId.has_value());
    QCOMPARE(p.displayWidthPx, std::optional<qint64>(0)); // zero is kept, not null
    QVERIFY(!p.displayHeightPx.has_value());
    QCOMPARE(p.caption, std::optional<QString>("A map"));
    QCOMPARE(p.verticalAlign, VERTICAL_ALIGN_MIDDLE);
    // The clock's 250 milliseconds are written with six digits, as .250000.
    QCOMPARE(p.createdAt, QStringLiteral("2026-03-01T10:00:00.250000+00:00"));
    QCOMPARE(p.updatedAt, p.createdAt);
    QCOMPARE(s.images.getPlacement(p.id)->id, p.id);
    // Lookup by id is case sensitive, so an id taken from text has to be lower-cased first.
    QVERIFY(!s.images.getPlacement(p.id.toUpper()).has_value());
    QCOMPARE(s.images.listPlacementsForNode(NodeRef{NodeType::CHAPTER, s.chapter}).size(), 1);
    QCOMPARE(s.images.listPlacementsForImage(s.imageId).size(), 1);
}

void TestPlacements::validation_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("nodeType");     // "-" for none
    QTest::addColumn<bool>("withNode");
    QTest::addColumn<bool>("withEntity");
    QTest::addColumn<QString>("verticalAlign"); // "-" for none
    QTest::addColumn<double>("opacity");        // negative infinity for none
    QTest::addColumn<QString>("message");
    // Negative infinity marks an unset opacity because ordinary negative numbers, such as -0.5
    // below, are needed as real input.
    const double none = -qInf();
    // This row is wrong in three ways: an unknown vertical_align, a node on an entity reference,
    // and no entity. The message shows which check runs first.
    QTest::newRow("vertical_align checked before anchors")
        << "entity_reference" << "chapter" << true << false << "left" << none
        << "Unknown vertical_align 'left'.  Use one of: ['baseline', 'bottom', 'middle', 'top'].";
    QTest::newRow("unknown kind") << "sticker" << "chapter" << true << false << "-" << none
                                  << "Unknown placement_kind 'sticker'.  Use one of: ['background', "
                                     "'entity_reference', 'inline'].";
    // A node anchor needs both halves: here the type is missing, in the next row the id.
    QTest::newRow("inline without node type") << "inline" << "-" << true << false << "-" << none
                                              << "placement_kind='inline' requires both node_id and node_type.";
    QTest::newRow("background without node id") << "background" << "scene" << false << false << "-" << none
                                                 << "placement_kind='background' requires both node_id and node_type.";
    QTest::newRow("inline on the manuscript") << "inline" << "manuscript" << true << false << "-" << none
                                              << "Unknown node_type 'manuscript'.  Use one of: ['chapter', 'scene', "
                                                 "'section'].";
    // Entity and node type are both wrong and the entity is reported. The row above has the same
    // node type without an entity and gets the node_type message.
    QTest::newRow("entity message comes first") << "inline" << "manuscript" << true << true << "-" << none
                                                << "placement_kind='inline' must not carry an entity_id.";
    QTest::newRow("entity reference without entity") << "entity_reference" << "-" << false << false << "-" << none
                                                     << "placement_kind='entity_reference' requires entity_id.";
    QTest::newRow("entity reference with a node") << "entity_reference" << "chapter" << true << true << "-" << none
                                                  << "placement_kind='entity_reference' must not carry a node anchor.";
    QTest::newRow("opacity above one") << "background" << "chapter" << true << false << "-" << 1.01
                                       << "bg_opacity must be in [0.0, 1.0], got 1.01.";
    QTest::newRow("opacity below zero") << "background" << "chapter" << true << false << "-" << -0.5
                                        << "bg_opacity must be in [0.0, 1.0], got -0.5.";
}

void TestPlacements::validation() {
    QFETCH(QString, kind);
    QFETCH(QString, nodeType);
    QFETCH(bool, withNode);
    QFETCH(bool, withEntity);
    QFETCH(QString, verticalAlign);
    QFETCH(double, opacity);
    QFETCH(QString, message);
    Setup s;
    PlacementFields fields;
    // The markers leave the optional field unset, which is a different input from an empty text or
    // a zero.
    if (nodeType != "-")
        fields.nodeType = nodeType;
    if (withNode)
        fields.nodeId = s.chapter;
    if (withEntity)
        fields.entityId = s.f.addEntity("Ann");
    if (verticalAlign != "-")
        fields.verticalAlign = verticalAlign;
    if (opacity != -qInf())
        fields.bgOpacity = opacity;
    QCOMPARE(placementError([&] { s.images.createPlacement(s.f.manuscriptId, s.imageId, kind, fields); }), message);
    // Whichever check refuses the input, no row may have been written.
    QCOMPARE(s.rows(), 0);
}

void TestPlacements::opacityBoundsAccepted() {
    Setup s;
    const QString scene = s.f.addScene(s.chapter, "S", 1);
    PlacementFields fields = s.at();
    // Both ends belong to the range: 0.0 passes here and 1.0 below, while the validation rows
    // refuse 1.01 and -0.5.
    fields.bgOpacity = 0.0;
    QCOMPARE(s.images.createPlacement(s.f.manuscriptId, s.imageId, PLACEMENT_BACKGROUND, fields).bgOpacity,
             std::optional<double>(0.0));
    // The second background goes on a scene because the chapter already has one, and a second on
    // the same node is refused.
    fields.nodeType = QString("scene");
    fields.nodeId = scene;
    fields.bgOpacity = 1.0;
    fields.bgFit = QString("cover");
    const PlacementRecord p = s.images.createPlacement(s.f.manuscriptId, s.imageId, PLACEMENT_BACKGROUND, fields);
    QCOMPARE(p.bgOpacity, std::optional<double>(1.0));
    QCOMPARE(s.images.getBackgroundForNode(NodeRef{NodeType::SCENE, scene})->id, p.id);
    // The lookup goes by node type and id together: the scene's id asked for as a section finds
    // nothing.
    QVERIFY(!s.images.getBackgroundForNode(NodeRef{NodeType::SECTION, scene}).has_value());
}

void TestPlacements::updateDisplay() {
    Setup s;
    PlacementFields fields = s.at();
    fields.displayWidthPx = 300;
    const PlacementRecord p = s.images.createPlacement(s.f.manuscriptId, s.imageId, PLACEMENT_INLINE, fields);
    // Moving the clock lets the test tell updatedAt, which must follow, from createdAt, which must
    // not.
    s.now = s.now.addSecs(60);
    PlacementDisplayUpdate update;
    // An unset field in the update means "leave as it is", so the width of 300 and the default
    // vertical alignment survive.
    update.caption = QString("Harbour at dawn");
    const PlacementRecord changed = s.images.updatePlacementDisplay(p.id, update);
    QCOMPARE(changed.caption, std::optional<QString>("Harbour at dawn"));
    QCOMPARE(changed.displayWidthPx, std::optional<qint64>(300));
    QCOMPARE(changed.verticalAlign, VERTICAL_ALIGN_MIDDLE);
    QCOMPARE(changed.createdAt, p.createdAt);
    QCOMPARE(changed.updatedAt, QStringLiteral("2026-03-01T10:01:00.250000+00:00"));

    PlacementDisplayUpdate all;
    all.displayWidthPx = 120;
    all.displayHeightPx = 80;
    all.alignment = QString("center");
    all.verticalAlign = VERTICAL_ALIGN_TOP;
    all.altText = QString("boats");
    // This update carries no caption, so the one set by the update before must still be there.
    const PlacementRecord again = s.images.updatePlacementDisplay(p.id, all);
    QCOMPARE(again.displayWidthPx, std::optional<qint64>(120));
    QCOMPARE(again.displayHeightPx, std::optional<qint64>(80));
    QCOMPARE(again.alignment, std::optional<QString>("center"));
    QCOMPARE(again.verticalAlign, VERTICAL_ALIGN_TOP);
    QCOMPARE(again.altText, std::optional<QString>("boats"));
    QCOMPARE(again.caption, std::optional<QString>("Harbour at dawn"));

    // Two steps of 60 seconds take 10:00 to 10:02. Even an update with no fields set moves
    // updatedAt.
    s.now = s.now.addSecs(60);
    QCOMPARE(s.images.updatePlacementDisplay(p.id, {}).updatedAt, QStringLiteral("2026-03-01T10:02:00.250000+00:00"));
}

void TestPlacements::updateClearsTextFields() {
    Setup s;
    PlacementFields fields = s.at();
    fields.caption = QString("Old caption");
    fields.altText = QString("Old alt");
    fields.alignment = QString("left");
    fields.displayWidthPx = 200;
    const PlacementRecord p = s.images.createPlacement(s.f.manuscriptId, s.imageId, PLACEMENT_INLINE, fields);
    PlacementDisplayUpdate update;
    // For the caption and alt text an empty string is the way to clear: it ends up as null. Fields
    // left unset keep their values, as the alignment and the width show.
    update.caption = QString("");
    update.altText = QString("");
    const PlacementRecord cleared = s.images.updatePlacementDisplay(p.id, update);
    QVERIFY(!cleared.caption.has_value());
    QVERIFY(!cleared.altText.has_value());
    QCOMPARE(cleared.alignment, std::optional<QString>("left"));
    QCOMPARE(cleared.displayWidthPx, std::optional<qint64>(200));
}

void TestPlacements::updateRefuses() {
    Setup s;
    const PlacementRecord p = s.images.createPlacement(s.f.manuscriptId, s.imageId, PLACEMENT_INLINE, s.at());
    PlacementDisplayUpdate bad;
    // Two faults at once: the opacity is reported first, and the vertical_align message appears
    // when the opacity has been reset.
    bad.bgOpacity = 2.0;
    bad.verticalAlign = QString("sideways");
    QCOMPARE(placementError([&] { s.images.updatePlacementDisplay(p.id, bad); }),
             QStringLiteral("bg_opacity must be in [0.0, 1.0], got 2.0."));
    bad.bgOpacity.reset();
    QCOMPARE(placementError([&] { s.images.updatePlacementDisplay(p.id, bad); }),
             QStringLiteral("Unknown vertical_align 'sideways'.  Use one of: ['baseline', 'bottom', 'middle', 'top']."));
    // Neither refused update may have reached the row, so the default is still stored.
    QCOMPARE(s.images.getPlacement(p.id)->verticalAlign, VERTICAL_ALIGN_MIDDLE);

    const QString missing = newUuid();
    const QString expected = QStringLiteral("Placement %1 not found.").arg(missing);
    // Both calls must report an unknown id in the same words. The validation handler stands first
    // so that a PlacementValidationError is told apart from the plain ImageServiceError expected
    // here.
    for (const auto &work : std::initializer_list<std::function<void()>>{
             [&] { s.images.updatePlacementDisplay(missing, {}); }, [&] { s.images.resetNaturalSize(missing); }}) {
        try {
            work();
            QFAIL("expected ImageServiceError");
        } catch (const PlacementValidationError &) {
            QFAIL("not a validation error");
        } catch (const ImageServiceError &e) {
            QCOMPARE(e.message(), expected);
        }
    }
}

void TestPlacements::resetNaturalSize() {
    Setup s;
    PlacementFields fields = s.at();
    fields.displayWidthPx = 300;
    fields.displayHeightPx = 100;
    const PlacementRecord p = s.images.createPlacement(s.f.manuscriptId, s.imageId, PLACEMENT_INLINE, fields);
    s.now = s.now.addSecs(5);
    // An update with unset sizes would keep the stored ones, so going back to the natural size
    // needs this call, which sets both to null.
    const PlacementRecord natural = s.images.resetNaturalSize(p.id);
    QVERIFY(!natural.displayWidthPx.has_value());
    QVERIFY(!natural.displayHeightPx.has_value());
    // The timestamps are strings of one fixed layout, so comparing them as text follows time.
    QVERIFY(natural.updatedAt > p.updatedAt);
}

void TestPlacements::oneBackgroundPerNode() {
    Setup s;
    s.images.createPlacement(s.f.manuscriptId, s.imageId, PLACEMENT_BACKGROUND, s.at());
    // The second background raises a DatabaseError and not a validation error: its fields are
    // valid by themselves, and the clash is with a row already stored.
    QVERIFY_THROWS_EXCEPTION(DatabaseError,
                             s.images.createPlacement(s.f.manuscriptId, s.imageId, PLACEMENT_BACKGROUND, s.at()));
    // Inline placements may repeat, even with the same image on the same chapter: one background
    // and two inline make the 3 rows.
    s.images.createPlacement(s.f.manuscriptId, s.imageId, PLACEMENT_INLINE, s.at());
    s.images.createPlacement(s.f.manuscriptId, s.imageId, PLACEMENT_INLINE, s.at());
    QCOMPARE(s.rows(), 3);
    // The fresh id names no image. This too surfaces as a DatabaseError, so a caller that catches
    // validation errors alone would miss it.
    QVERIFY_THROWS_EXCEPTION(DatabaseError,
                             s.images.createPlacement(s.f.manuscriptId, newUuid(), PLACEMENT_INLINE, s.at()));
}

void TestPlacements::entityAttachmentsAndOrder() {
    Setup s;
    const QString ann = s.f.addEntity("Ann");
    const QString bob = s.f.addEntity("Bob");
    // Attachments are numbered per entity from 0: Ann's three get 0, 1 and 2, and Bob's first
    // starts at 0 again.
    const PlacementRecord first = s.images.attachImageToEntity(s.f.manuscriptId, s.imageId, ann, QString("young"));
    const PlacementRecord second = s.images.attachImageToEntity(s.f.manuscriptId, s.imageId, ann);
    const PlacementRecord third = s.images.attachImageToEntity(s.f.manuscriptId, s.imageId, ann);
    const PlacementRecord other = s.images.attachImageToEntity(s.f.manuscriptId, s.imageId, bob);
    QCOMPARE(first.sortOrder, std::optional<qint64>(0));
    QCOMPARE(second.sortOrder, std::optional<qint64>(1));
    QCOMPARE(third.sortOrder, std::optional<qint64>(2));
    QCOMPARE(other.sortOrder, std::optional<qint64>(0));
    QCOMPARE(first.caption, std::optional<QString>("young"));
    QCOMPARE(first.placementKind, PLACEMENT_ENTITY_REF);
    QVERIFY(!first.nodeId.has_value() && !first.nodeType.has_value());

    auto order = [&] {
        QStringList ids;
        for (const auto &p : s.images.listPlacementsForEntity(ann))
            ids << p.id;
        return ids;
    };
    QCOMPARE(order(), (QStringList{first.id, second.id, third.id}));
    // The clock moves on so that the time of the reordering can be recognised in updatedAt below.
    s.now = s.now.addSecs(1);
    // Bob's picture and an unknown id are skipped.
    QCOMPARE(s.images.setEntityPlacementOrder(ann, {third.id, other.id, first.id, newUuid(), second.id}), 3);
    QCOMPARE(order(), (QStringList{third.id, first.id, second.id}));
    const auto listed = s.images.listPlacementsForEntity(ann);
    QCOMPARE(listed[0].sortOrder, std::optional<qint64>(0));
    QCOMPARE(listed[1].sortOrder, std::optional<qint64>(2));
    QCOMPARE(listed[2].sortOrder, std::optional<qint64>(4));
    QCOMPARE(listed[0].updatedAt, QStringLiteral("2026-03-01T10:00:01.250000+00:00"));
    // Bob's placement stood at position 1 of the list, but it keeps its 0 because the call was
    // made for Ann.
    QCOMPARE(s.images.getPlacement(other.id)->sortOrder, std::optional<qint64>(0));
    // An empty list is accepted and gives a count of 0.
    QCOMPARE(s.images.setEntityPlacementOrder(ann, {}), 0);
}

void TestPlacements::deletion() {
    Setup s;
    const PlacementRecord a = s.images.createPlacement(s.f.manuscriptId, s.imageId, PLACEMENT_INLINE, s.at());
    const PlacementRecord b = s.images.createPlacement(s.f.manuscriptId, s.imageId, PLACEMENT_INLINE, s.at());
    const PlacementRecord c = s.images.createPlacement(s.f.manuscriptId, s.imageId, PLACEMENT_INLINE, s.at());
    // Deleting reports through its result: true when a row went, and false, without throwing, when
    // the id is already gone.
    QVERIFY(s.images.deletePlacement(a.id));
    QVERIFY(!s.images.deletePlacement(a.id));
    QVERIFY(s.images.getImage(s.imageId).has_value()); // the library keeps it
    // False means that the image stayed, not that nothing happened: b's row is removed, or c could
    // not count as the last placement below.
    QVERIFY(!s.images.deleteImageIfLastPlacement(b.id));
    QVERIFY(s.images.getImage(s.imageId).has_value());
    // An unknown id gives false here, while updating or resetting one throws.
    QVERIFY(!s.images.deleteImageIfLastPlacement(newUuid()));
    QVERIFY(s.images.deleteImageIfLastPlacement(c.id));
    QVERIFY(!s.images.getImage(s.imageId).has_value());
    QCOMPARE(s.rows(), 0);
}

void TestPlacements::reorderFailingMidwayKeepsTheOrder() {
    Setup s;
    const QString ann = s.f.addEntity("Ann");
    QStringList ids;
    for (int i = 0; i < 3; ++i)
        ids << s.images.attachImageToEntity(s.f.manuscriptId, s.imageId, ann).id;
    // The first update goes through; the second is refused by the file.
    s.f.exec(QStringLiteral("CREATE TEMP TRIGGER refuse_second BEFORE UPDATE OF sort_order ON main.image_placements "
                            "WHEN NEW.sort_order = 1 BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    // By list position, ids[2] is given 0 and that write succeeds; ids[1] is given 1 and the
    // trigger fires, although 1 was its number already. Unless the first write is rolled back,
    // ids[2] would share the 0 with ids[0].
    QVERIFY_THROWS_EXCEPTION(DatabaseError, s.images.setEntityPlacementOrder(ann, {ids[2], ids[1], ids[0]}));
    // A transaction left open after the failure would keep later writes on this connection
    // uncommitted.
    QVERIFY(!s.f.db.requireConnection().inTransaction());
    QList<std::optional<qint64>> orders;
    QStringList listed;
    for (const auto &p : s.images.listPlacementsForEntity(ann)) {
        listed << p.id;
        orders << p.sortOrder;
    }
    // The listing must match the order of attachment again, with the numbers 0, 1 and 2 as they
    // were before the call.
    QCOMPARE(listed, ids);
    QCOMPARE(orders, (QList<std::optional<qint64>>{0, 1, 2}));
}

void TestPlacements::deleteWithLastPlacementFailingKeepsBoth() {
    Setup s;
    const PlacementRecord only = s.images.createPlacement(s.f.manuscriptId, s.imageId, PLACEMENT_INLINE, s.at());
    // The placement's deletion goes through; the image's is refused.
    s.f.exec(QStringLiteral("CREATE TEMP TRIGGER refuse_image BEFORE DELETE ON main.images "
                            "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    // The order of the two deletions matters to this test: the placement is already gone when the
    // image's deletion raises, so just a rollback can bring it back.
    QVERIFY_THROWS_EXCEPTION(DatabaseError, s.images.deleteImageIfLastPlacement(only.id));
    QVERIFY(!s.f.db.requireConnection().inTransaction());
    QVERIFY(s.images.getImage(s.imageId).has_value());
    // This is the check that proves the rollback; the image would still be there through the
    // trigger's refusal alone.
    QVERIFY(s.images.getPlacement(only.id).has_value());
}

LARKSPAN_TEST_MAIN(TestPlacements)
#include "tst_placements.moc"
