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
    StoreFixture f;
    ImageService images{f.db};
    QString chapter = f.addChapter("One", 1);
    QString imageId = images.insert_image(f.manuscriptId, pngHeader(8, 8)).id;
    QDateTime now = QDateTime(QDate(2026, 3, 1), QTime(10, 0, 0, 250), Qt::UTC);

    Setup() { Clock::setOverride([this] { return now; }); }
    ~Setup() { Clock::clearOverride(); }

    PlacementFields at(const QString &nodeType = QStringLiteral("chapter")) const {
        PlacementFields fields;
        fields.node_type = nodeType;
        fields.node_id = chapter;
        return fields;
    }
    int rows() { return f.db.execute("SELECT COUNT(*) FROM image_placements").scalar().toInt(); }
};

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
};

void TestPlacements::createInline() {
    Setup s;
    PlacementFields fields = s.at();
    fields.display_width_px = 0;
    fields.caption = QString("A map");
    const PlacementRecord p = s.images.create_placement(s.f.manuscriptId, s.imageId, PLACEMENT_INLINE, fields);
    QVERIFY(isCanonicalUuid(p.id));
    QCOMPARE(p.manuscript_id, s.f.manuscriptId);
    QCOMPARE(p.image_id, s.imageId);
    QCOMPARE(p.placement_kind, PLACEMENT_INLINE);
    QCOMPARE(p.node_type, std::optional<QString>("chapter"));
    QCOMPARE(p.node_id, std::optional<QString>(s.chapter));
    QVERIFY(!p.entity_id.has_value());
    QCOMPARE(p.display_width_px, std::optional<qint64>(0)); // zero is kept, not null
    QVERIFY(!p.display_height_px.has_value());
    QCOMPARE(p.caption, std::optional<QString>("A map"));
    QCOMPARE(p.vertical_align, VERTICAL_ALIGN_MIDDLE);
    QCOMPARE(p.created_at, QStringLiteral("2026-03-01T10:00:00.250000+00:00"));
    QCOMPARE(p.updated_at, p.created_at);
    QCOMPARE(s.images.get_placement(p.id)->id, p.id);
    QVERIFY(!s.images.get_placement(p.id.toUpper()).has_value());
    QCOMPARE(s.images.list_placements_for_node("chapter", s.chapter).size(), 1);
    QCOMPARE(s.images.list_placements_for_image(s.imageId).size(), 1);
}

void TestPlacements::validation_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("nodeType");     // "-" for none
    QTest::addColumn<bool>("withNode");
    QTest::addColumn<bool>("withEntity");
    QTest::addColumn<QString>("verticalAlign"); // "-" for none
    QTest::addColumn<double>("opacity");        // negative infinity for none
    QTest::addColumn<QString>("message");
    const double none = -qInf();
    QTest::newRow("vertical_align checked before anchors")
        << "entity_reference" << "chapter" << true << false << "left" << none
        << "Unknown vertical_align 'left'.  Use one of: ['baseline', 'bottom', 'middle', 'top'].";
    QTest::newRow("unknown kind") << "sticker" << "chapter" << true << false << "-" << none
                                  << "Unknown placement_kind 'sticker'.  Use one of: ['background', "
                                     "'entity_reference', 'inline'].";
    QTest::newRow("inline without node type") << "inline" << "-" << true << false << "-" << none
                                              << "placement_kind='inline' requires both node_id and node_type.";
    QTest::newRow("background without node id") << "background" << "scene" << false << false << "-" << none
                                                 << "placement_kind='background' requires both node_id and node_type.";
    QTest::newRow("inline on the manuscript") << "inline" << "manuscript" << true << false << "-" << none
                                              << "Unknown node_type 'manuscript'.  Use one of: ['chapter', 'scene', "
                                                 "'section'].";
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
    if (nodeType != "-")
        fields.node_type = nodeType;
    if (withNode)
        fields.node_id = s.chapter;
    if (withEntity)
        fields.entity_id = s.f.addEntity("Ann");
    if (verticalAlign != "-")
        fields.vertical_align = verticalAlign;
    if (opacity != -qInf())
        fields.bg_opacity = opacity;
    QCOMPARE(placementError([&] { s.images.create_placement(s.f.manuscriptId, s.imageId, kind, fields); }), message);
    QCOMPARE(s.rows(), 0);
}

void TestPlacements::opacityBoundsAccepted() {
    Setup s;
    const QString scene = s.f.addScene(s.chapter, "S", 1);
    PlacementFields fields = s.at();
    fields.bg_opacity = 0.0;
    QCOMPARE(s.images.create_placement(s.f.manuscriptId, s.imageId, PLACEMENT_BACKGROUND, fields).bg_opacity,
             std::optional<double>(0.0));
    fields.node_type = QString("scene");
    fields.node_id = scene;
    fields.bg_opacity = 1.0;
    fields.bg_fit = QString("cover");
    const PlacementRecord p = s.images.create_placement(s.f.manuscriptId, s.imageId, PLACEMENT_BACKGROUND, fields);
    QCOMPARE(p.bg_opacity, std::optional<double>(1.0));
    QCOMPARE(s.images.get_background_for_node("scene", scene)->id, p.id);
    QVERIFY(!s.images.get_background_for_node("section", scene).has_value());
}

void TestPlacements::updateDisplay() {
    Setup s;
    PlacementFields fields = s.at();
    fields.display_width_px = 300;
    const PlacementRecord p = s.images.create_placement(s.f.manuscriptId, s.imageId, PLACEMENT_INLINE, fields);
    s.now = s.now.addSecs(60);
    PlacementDisplayUpdate update;
    update.caption = QString("Harbour at dawn");
    const PlacementRecord changed = s.images.update_placement_display(p.id, update);
    QCOMPARE(changed.caption, std::optional<QString>("Harbour at dawn"));
    QCOMPARE(changed.display_width_px, std::optional<qint64>(300));
    QCOMPARE(changed.vertical_align, VERTICAL_ALIGN_MIDDLE);
    QCOMPARE(changed.created_at, p.created_at);
    QCOMPARE(changed.updated_at, QStringLiteral("2026-03-01T10:01:00.250000+00:00"));

    PlacementDisplayUpdate all;
    all.display_width_px = 120;
    all.display_height_px = 80;
    all.alignment = QString("center");
    all.vertical_align = VERTICAL_ALIGN_TOP;
    all.alt_text = QString("boats");
    const PlacementRecord again = s.images.update_placement_display(p.id, all);
    QCOMPARE(again.display_width_px, std::optional<qint64>(120));
    QCOMPARE(again.display_height_px, std::optional<qint64>(80));
    QCOMPARE(again.alignment, std::optional<QString>("center"));
    QCOMPARE(again.vertical_align, VERTICAL_ALIGN_TOP);
    QCOMPARE(again.alt_text, std::optional<QString>("boats"));
    QCOMPARE(again.caption, std::optional<QString>("Harbour at dawn"));

    s.now = s.now.addSecs(60);
    QCOMPARE(s.images.update_placement_display(p.id, {}).updated_at, QStringLiteral("2026-03-01T10:02:00.250000+00:00"));
}

void TestPlacements::updateClearsTextFields() {
    Setup s;
    PlacementFields fields = s.at();
    fields.caption = QString("Old caption");
    fields.alt_text = QString("Old alt");
    fields.alignment = QString("left");
    fields.display_width_px = 200;
    const PlacementRecord p = s.images.create_placement(s.f.manuscriptId, s.imageId, PLACEMENT_INLINE, fields);
    PlacementDisplayUpdate update;
    update.caption = QString("");
    update.alt_text = QString("");
    const PlacementRecord cleared = s.images.update_placement_display(p.id, update);
    QVERIFY(!cleared.caption.has_value());
    QVERIFY(!cleared.alt_text.has_value());
    QCOMPARE(cleared.alignment, std::optional<QString>("left"));
    QCOMPARE(cleared.display_width_px, std::optional<qint64>(200));
}

void TestPlacements::updateRefuses() {
    Setup s;
    const PlacementRecord p = s.images.create_placement(s.f.manuscriptId, s.imageId, PLACEMENT_INLINE, s.at());
    PlacementDisplayUpdate bad;
    bad.bg_opacity = 2.0;
    bad.vertical_align = QString("sideways");
    QCOMPARE(placementError([&] { s.images.update_placement_display(p.id, bad); }),
             QStringLiteral("bg_opacity must be in [0.0, 1.0], got 2.0."));
    bad.bg_opacity.reset();
    QCOMPARE(placementError([&] { s.images.update_placement_display(p.id, bad); }),
             QStringLiteral("Unknown vertical_align 'sideways'.  Use one of: ['baseline', 'bottom', 'middle', 'top']."));
    QCOMPARE(s.images.get_placement(p.id)->vertical_align, VERTICAL_ALIGN_MIDDLE);

    const QString missing = newUuid();
    const QString expected = QStringLiteral("Placement %1 not found.").arg(missing);
    for (const auto &work : std::initializer_list<std::function<void()>>{
             [&] { s.images.update_placement_display(missing, {}); }, [&] { s.images.reset_natural_size(missing); }}) {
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
    fields.display_width_px = 300;
    fields.display_height_px = 100;
    const PlacementRecord p = s.images.create_placement(s.f.manuscriptId, s.imageId, PLACEMENT_INLINE, fields);
    s.now = s.now.addSecs(5);
    const PlacementRecord natural = s.images.reset_natural_size(p.id);
    QVERIFY(!natural.display_width_px.has_value());
    QVERIFY(!natural.display_height_px.has_value());
    QVERIFY(natural.updated_at > p.updated_at);
}

void TestPlacements::oneBackgroundPerNode() {
    Setup s;
    s.images.create_placement(s.f.manuscriptId, s.imageId, PLACEMENT_BACKGROUND, s.at());
    QVERIFY_THROWS_EXCEPTION(DatabaseError,
                             s.images.create_placement(s.f.manuscriptId, s.imageId, PLACEMENT_BACKGROUND, s.at()));
    s.images.create_placement(s.f.manuscriptId, s.imageId, PLACEMENT_INLINE, s.at());
    s.images.create_placement(s.f.manuscriptId, s.imageId, PLACEMENT_INLINE, s.at());
    QCOMPARE(s.rows(), 3);
    QVERIFY_THROWS_EXCEPTION(DatabaseError,
                             s.images.create_placement(s.f.manuscriptId, newUuid(), PLACEMENT_INLINE, s.at()));
}

void TestPlacements::entityAttachmentsAndOrder() {
    Setup s;
    const QString ann = s.f.addEntity("Ann");
    const QString bob = s.f.addEntity("Bob");
    const PlacementRecord first = s.images.attach_image_to_entity(s.f.manuscriptId, s.imageId, ann, QString("young"));
    const PlacementRecord second = s.images.attach_image_to_entity(s.f.manuscriptId, s.imageId, ann);
    const PlacementRecord third = s.images.attach_image_to_entity(s.f.manuscriptId, s.imageId, ann);
    const PlacementRecord other = s.images.attach_image_to_entity(s.f.manuscriptId, s.imageId, bob);
    QCOMPARE(first.sort_order, std::optional<qint64>(0));
    QCOMPARE(second.sort_order, std::optional<qint64>(1));
    QCOMPARE(third.sort_order, std::optional<qint64>(2));
    QCOMPARE(other.sort_order, std::optional<qint64>(0));
    QCOMPARE(first.caption, std::optional<QString>("young"));
    QCOMPARE(first.placement_kind, PLACEMENT_ENTITY_REF);
    QVERIFY(!first.node_id.has_value() && !first.node_type.has_value());

    auto order = [&] {
        QStringList ids;
        for (const auto &p : s.images.list_placements_for_entity(ann))
            ids << p.id;
        return ids;
    };
    QCOMPARE(order(), (QStringList{first.id, second.id, third.id}));
    s.now = s.now.addSecs(1);
    // Bob's picture and an unknown id are skipped.
    QCOMPARE(s.images.set_entity_placement_order(ann, {third.id, other.id, first.id, newUuid(), second.id}), 3);
    QCOMPARE(order(), (QStringList{third.id, first.id, second.id}));
    const auto listed = s.images.list_placements_for_entity(ann);
    QCOMPARE(listed[0].sort_order, std::optional<qint64>(0));
    QCOMPARE(listed[1].sort_order, std::optional<qint64>(2));
    QCOMPARE(listed[2].sort_order, std::optional<qint64>(4));
    QCOMPARE(listed[0].updated_at, QStringLiteral("2026-03-01T10:00:01.250000+00:00"));
    QCOMPARE(s.images.get_placement(other.id)->sort_order, std::optional<qint64>(0));
    QCOMPARE(s.images.set_entity_placement_order(ann, {}), 0);
}

void TestPlacements::deletion() {
    Setup s;
    const PlacementRecord a = s.images.create_placement(s.f.manuscriptId, s.imageId, PLACEMENT_INLINE, s.at());
    const PlacementRecord b = s.images.create_placement(s.f.manuscriptId, s.imageId, PLACEMENT_INLINE, s.at());
    const PlacementRecord c = s.images.create_placement(s.f.manuscriptId, s.imageId, PLACEMENT_INLINE, s.at());
    QVERIFY(s.images.delete_placement(a.id));
    QVERIFY(!s.images.delete_placement(a.id));
    QVERIFY(s.images.get_image(s.imageId).has_value()); // the library keeps it
    QVERIFY(!s.images.delete_image_if_last_placement(b.id));
    QVERIFY(s.images.get_image(s.imageId).has_value());
    QVERIFY(!s.images.delete_image_if_last_placement(newUuid()));
    QVERIFY(s.images.delete_image_if_last_placement(c.id));
    QVERIFY(!s.images.get_image(s.imageId).has_value());
    QCOMPARE(s.rows(), 0);
}

LARKSPAN_TEST_MAIN(TestPlacements)
#include "tst_placements.moc"
