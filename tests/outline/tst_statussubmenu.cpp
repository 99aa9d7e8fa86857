/*
 * Checks the Set Status submenu on its own, without the application's main window. Picking an
 * entry writes through the status service, whose statusWritten signal recolours the outline row; a
 * refused write ends up as a message in the status bar of the window that owns the menu. Each test
 * opens its own store, so the nodes are added before the submenu is built for one of them.
 */
#include "gui/outline/statussubmenu.h"
#include "support/outlinerows.h"
#include "images/storefixture.h"
#include "services/structure/nodestatusservice.h"
#include "services/store/settingsservice.h"
#include "support/testhome.h"

#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QStatusBar>
#include <QtTest>

using namespace larkspan;

class TestStatusSubmenu : public QObject {
    Q_OBJECT
private slots:
    void choosingAStatusStoresAndRecolours() {
        test::StoreFixture store;
        ManuscriptService manuscripts(store.db, store.db.defaultProjectDir);
        SettingsService settings(store.db);
        NodeStatusService statuses(store.db, settings, store.manuscriptId);
        const QString chapter = store.addChapter(QStringLiteral("One"), 0);
        const QString scene = store.addScene(chapter, QStringLiteral("S"), 0);
        const QString section = store.addSection(scene, QStringLiteral("X"), 0);
        OutlineModel outline;
        outline.reload(manuscripts, &statuses, store.manuscriptId, QStringLiteral("Book"));
        // The submenu knows nothing of the outline; this connection is what carries a stored
        // status to the row's colour.
        connect(&statuses, &NodeStatusService::statusWritten, &outline, &OutlineModel::setNodeStatus);

        QMenu menu;
        QMenu *submenu = StatusSubmenu::add(&menu, statuses, {NodeType::SECTION, section});
        QCOMPARE(submenu->title(), QStringLiteral("Set Status"));
        QStringList labels;
        // Gathers the checked entries in a list, so a second check mark would show up as well as a
        // missing one.
        QStringList checked;
        for (QAction *action : submenu->actions()) {
            labels << action->text();
            QVERIFY(action->isCheckable());
            if (action->isChecked())
                checked << action->text();
        }
        QCOMPARE(labels, QStringList({"To Do", "Draft", "Revised", "Final"}));
        // Nothing has been stored for this section yet, and a node without a status counts as To
        // Do.
        QCOMPARE(checked, QStringList({"To Do"}));

        // Index 3 is Final, by the order of labels checked above.
        submenu->actions().at(3)->trigger();
        QCOMPARE(statuses.getNodeStatus({NodeType::SECTION, section}), QStringLiteral("final"));
        QCOMPARE(test::rowColour(outline.indexOf({NodeType::SECTION, section})), QColor(QStringLiteral("#2E7D32")));
        // The one row shows that the choice was written to the table and not just shown in the
        // outline.
        QCOMPARE(store.db.execute(QStringLiteral("SELECT COUNT(*) FROM section_settings")).scalar().toInt(), 1);

        // The check mark is set when the submenu is built, so a second submenu is made to see the
        // new status.
        QMenu again;
        QMenu *next = StatusSubmenu::add(&again, statuses, {NodeType::SECTION, section});
        QVERIFY(next->actions().at(3)->isChecked());
        QVERIFY(!next->actions().at(0)->isChecked());
    }

    // A status the file refuses is not dropped: the window's status bar says
    // so and the node keeps its old status.
    void aStatusTheFileRefusesIsReported() {
        test::StoreFixture store;
        SettingsService settings(store.db);
        NodeStatusService statuses(store.db, settings, store.manuscriptId);
        const QString chapter = store.addChapter(QStringLiteral("One"), 0);
        const QString scene = store.addScene(chapter, QStringLiteral("S"), 0);
        store.db.execute(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON scene_settings "
                                        "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END"));
        QMainWindow window;
        window.statusBar();
        // The menu is a child of the window, which is how the report can find that window's status
        // bar, and the window deletes it.
        auto *menu = new QMenu(&window);
        QMenu *submenu = StatusSubmenu::add(menu, statuses, {NodeType::SCENE, scene});
        submenu->actions().at(3)->trigger();
        QVERIFY2(window.statusBar()->currentMessage().startsWith(QStringLiteral("The status could not be set")),
                 qPrintable(window.statusBar()->currentMessage()));
        // The trigger stopped the insert, so the scene still has no stored status and reads as the
        // default.
        QCOMPARE(statuses.getNodeStatus({NodeType::SCENE, scene}), QStringLiteral("todo"));
    }
};

LARKSPAN_TEST_MAIN(TestStatusSubmenu)
#include "tst_statussubmenu.moc"
