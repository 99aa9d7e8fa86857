/*
 * Provokes two failures that each end in a message box and checks that the box is wide enough for
 * its title. A data row names the failure and the title to expect. The call under test does not
 * return until the box is answered, so a polling timer is started first. Its callback measures the
 * box and presses a button, and the recorded values are compared once the call has returned.
 */
#include "database/dbhandler.h"
#include "gui/editor/grammarrulesdialog.h"
#include "gui/startup/launcher.h"
#include "services/store/settingsservice.h"
#include "support/testhome.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QtTest>

using namespace larkspan;

// Message boxes made outside the prompts object still show their whole
// title: the box is at least as wide as the title's text plus room for the
// window's icon and buttons.
class TestMessageBoxTitles : public QObject {
    Q_OBJECT
private slots:
    void boxesAreWideEnoughForTheirTitle_data();
    void boxesAreWideEnoughForTheirTitle();
};

void TestMessageBoxTitles::boxesAreWideEnoughForTheirTitle_data() {
    QTest::addColumn<QString>("road");
    QTest::addColumn<QString>("title");
    QTest::newRow("launcher: relaunch failed") << "relaunch" << "Relaunch failed";
    QTest::newRow("grammar rules: save failed") << "grammar rules" << "Save Failed";
}

void TestMessageBoxTitles::boxesAreWideEnoughForTheirTitle() {
    QFETCH(QString, road);
    QFETCH(QString, title);
    test::TestHome home;
    bool seen = false;
    QString shownTitle;
    int width = 0;
    int needed = 0;
    QTimer poll;
    connect(&poll, &QTimer::timeout, this, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        // The timer keeps firing every 20 ms, so ticks before a box appears or after it was
        // handled must do nothing.
        if (!box || seen)
            return;
        seen = true;
        const QFontMetrics metrics(box->font());
        shownTitle = box->windowTitle();
        width = box->width();
        // With a title 100 px wide and a font 15 px high this gives 100 + 4 * 15 = 160 px.
        needed = metrics.horizontalAdvance(shownTitle) + 4 * metrics.height();
        box->buttons().value(0)->click();
    });
    poll.start(20);
    if (road == QLatin1String("relaunch")) {
        QVERIFY(!relaunchApp(nullptr, QStringLiteral("No."), home.filePath(QStringLiteral("no-such-program"))));
    } else {
        DBHandler db(home.path());
        SettingsService settings(db); // no manuscript open: saving the rules fails
        GrammarRulesDialog dialog(nullptr, &settings);
        dialog.applyChanges();
    }
    QVERIFY(seen);
    QCOMPARE(shownTitle, title);
    QVERIFY2(width >= needed, qPrintable(QStringLiteral("%1 px wide, %2 px needed").arg(width).arg(needed)));
}

LARKSPAN_TEST_MAIN(TestMessageBoxTitles)
#include "tst_messageboxtitles.moc"
