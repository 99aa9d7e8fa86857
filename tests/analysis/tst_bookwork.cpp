#include "gui/analysis/offthreadrun.h"
#include "gui/common/openmanuscript.h"
#include "gui/settings/manuscriptselectiondialog.h"
#include "gui/shell/mainwindow.h"
#include "services/session/manuscriptsession.h"
#include "support/windowfixture.h"
#include "support/windowtesting.h"

#include <QApplication>
#include <QListWidget>
#include <QMenuBar>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

using namespace larkspan;
using larkspan::test::menuEntry;

// The analysis runs read the open book on threads of their own; they are
// the book's work, and end with it.
class TestBookWork : public QObject, protected test::WindowFixture {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void aRunInFlightEndsWhenAnotherBookIsOpened();
};

void TestBookWork::init() {
    setUpWindowFixture();
    QVERIFY(showWindow());
}

void TestBookWork::cleanup() { tearDownWindowFixture(); }

void TestBookWork::aRunInFlightEndsWhenAnotherBookIsOpened() {
    const SceneBook second = createBookWithScene(QStringLiteral("Second"), QStringLiteral("<p>Gulls.</p>"));
    const SceneBook first = createBookWithScene(QStringLiteral("First"), QStringLiteral("<p>Nets.</p>"));
    ManuscriptSession *session = m_window->manuscript().session();
    QVERIFY(session);
    QCOMPARE(session->manuscriptId(), first.manuscriptId);

    // Held by the thread as well: a run left to itself outlives this function.
    auto started = std::make_shared<std::atomic_bool>(false);
    auto ended = std::make_shared<std::atomic_bool>(false);
    const CancelFlag cancelled = newCancelFlag();
    // A run nobody stops would keep the test waiting; this ends it late.
    QTimer::singleShot(5000, this, [cancelled] { cancelled->store(true); });

    bool switched = false;
    bool endedWhenLeft = false;
    QTimer switcher;
    switcher.setInterval(5);
    connect(&switcher, &QTimer::timeout, this, [&] {
        if (!started->load() || switched)
            return;
        switched = true;
        switcher.stop();
        // File > Open Manuscript, the second book chosen: the first closes.
        m_prompts.dialogHandler = [&second](QDialog &dialog) {
            auto *chooser = qobject_cast<ManuscriptSelectionDialog *>(&dialog);
            if (!chooser)
                return int(QDialog::Rejected);
            chooser->list()->setCurrentRow(int(chooser->ids().indexOf(second.manuscriptId)));
            QTest::mouseClick(chooser->openButton(), Qt::LeftButton);
            return dialog.result();
        };
        menuEntry(m_window->menuBar(), QStringLiteral("File>Open Manuscript"))->trigger();
        m_prompts.dialogHandler = {};
        endedWhenLeft = ended->load();
    });
    switcher.start();

    QObject owner;
    const std::optional<int> result = runOffThread<int>(
        m_window->dbHandler(), &owner, cancelled,
        [started, ended](DBHandler &, const std::atomic_bool &stop) {
            started->store(true);
            while (!stop.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // Still busy a moment after it was asked to stop.
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            ended->store(true);
            return 1;
        },
        session);

    QVERIFY(switched);
    QCOMPARE(m_window->manuscript().id().value_or(QString()), second.manuscriptId);
    // The book that went asked the run to stop and waited for its thread.
    QVERIFY(!result);
    QVERIFY(endedWhenLeft);
    QTRY_VERIFY(ended->load());
}

LARKSPAN_TEST_MAIN(TestBookWork)
#include "tst_bookwork.moc"
