#include "database/dbhandler.h"
#include "gui/common/openmanuscript.h"
#include "gui/editor/resizableimagetextedit.h"
#include "gui/shell/mainwindow.h"
#include "gui/shell/manuscriptfilecommands.h"
#include "services/structure/structureservice.h"
#include "support/testhome.h"
#include "support/windowfixture.h"

#include <QTextEdit>
#include <QtTest>

using namespace larkspan;

// The editor that gains the focus becomes the active one at once, and the
// place the author works in is written to config.json right then, not only
// when the context timer fires.
class TestEditorFocus : public QObject, protected test::WindowFixture {
    Q_OBJECT
private slots:
    void init() {
        setUpWindowFixture();
        QVERIFY(showWindow());
        createManuscriptThroughMenu(QStringLiteral("Harbour Lights"));
    }
    void cleanup() { tearDownWindowFixture(); }

    void gainingTheFocusMakesTheEditorActiveAndStoresIt();
};

void TestEditorFocus::gainingTheFocusMakesTheEditorActiveAndStoresIt() {
    MainWindowOptions options;
    // The timer never fires in this test: only the focus may write the context.
    options.contextPersistMs = 60 * 60 * 1000;
    QVERIFY(showWindow(options));
    QTRY_VERIFY(m_window->manuscript().isOpen());
    const QString chapterId = m_window->services().structure->createChapter(QStringLiteral("Arrival")).first();
    const QString sceneId = m_window->services().structure->createScene(chapterId, QStringLiteral("Quay")).first();
    m_window->manuscript().session()->announceStructureChanged(sceneId);
    const std::string manuscriptId = m_window->manuscript().id()->toStdString();
    auto stored = [&] {
        const OrderedJson config = m_db->loadConfig();
        const OrderedJson &entry = config["lastEditingContext"][manuscriptId];
        return entry.is_object() ? QString::fromStdString(entry.value("activeEditor", std::string()))
                                 : QString();
    };
    QCOMPARE(m_window->activeEditor(), static_cast<QTextEdit *>(m_window->contentEdit()));

    for (const bool synopsis : {true, false, true}) {
        QTextEdit *editor = synopsis ? m_window->synopsisEdit() : m_window->contentEdit();
        QFocusEvent focusIn(QEvent::FocusIn, Qt::MouseFocusReason);
        QApplication::sendEvent(editor, &focusIn);
        QCOMPARE(m_window->activeEditor(), editor);
        QCOMPARE(stored(), synopsis ? QStringLiteral("synopsis") : QStringLiteral("content"));
    }
    // A real click in the content editor does the same.
    QTest::mouseClick(m_window->contentEdit()->viewport(), Qt::LeftButton);
    QTRY_COMPARE(m_window->activeEditor(), static_cast<QTextEdit *>(m_window->contentEdit()));
    QCOMPARE(stored(), QStringLiteral("content"));
}

LARKSPAN_TEST_MAIN(TestEditorFocus)
#include "tst_editorfocus.moc"
