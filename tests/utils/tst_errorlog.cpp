/*
 * Checks where a caught error ends up: as a line on the error output, in the debug log, or in a
 * status bar as well as on the error output. Each test runs between init() and cleanup(), which
 * divert both outputs into lists and put them back. The tests then compare whole lists, so a
 * missing, doubled or stray line fails them.
 */
#include "gui/common/statuserror.h"
#include "support/testhome.h"
#include "utils/errorlog.h"
#include "utils/errors.h"
#include "utils/stderrlog.h"

#include <QApplication>
#include <QLoggingCategory>
#include <QMainWindow>
#include <QMenu>
#include <QTextEdit>
#include <QStatusBar>
#include <QtTest>

using namespace larkspan;

namespace {
// Global because a Qt message handler is a plain function and cannot capture the test object.
QStringList gDebugLines;
QtMessageHandler gPreviousHandler = nullptr;

// Keeps messages of the one category as the number of their type, a space and the text, and hands
// the rest to the handler that was there before. QtTest's own message handling therefore goes on
// working during a test.
void keepIgnoredLines(QtMsgType type, const QMessageLogContext &context, const QString &text) {
    // The category is a C string that may be null; wrapping it in QByteArray compares the
    // characters, not the pointers.
    if (context.category && QByteArray(context.category) == "larkspan.ignored") {
        gDebugLines << QString::number(int(type)) + QLatin1Char(' ') + text;
        return;
    }
    if (gPreviousHandler)
        gPreviousHandler(type, context, text);
}
} // namespace

class TestErrorLog : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void logErrorWritesOneLineWithContext_data();
    void logErrorWritesOneLineWithContext();
    void ignoredErrorIsQuietByDefault();
    void ignoredErrorGoesToTheDebugLogWithItsReason();
    void statusErrorTellsTheAuthorAndLogs();
    void windowStatusErrorFindsTheWindowsBar();

private:
    // Lines caught by the sink since init() or the last clear(); a test that makes several calls
    // empties it between them.
    QStringList m_stderr;
};

void TestErrorLog::init() {
    m_stderr.clear();
    gDebugLines.clear();
    // The sink captures this object, so cleanup() has to replace it before the object goes away.
    setStderrSink([this](const QString &line) { m_stderr << line; });
    gPreviousHandler = qInstallMessageHandler(keepIgnoredLines);
}

void TestErrorLog::cleanup() {
    qInstallMessageHandler(gPreviousHandler);
    // Filter rules hold for the whole process, so a debug rule set by one test would carry over
    // into the next.
    QLoggingCategory::setFilterRules(QString());
    setStderrSink({});
}

void TestErrorLog::logErrorWritesOneLineWithContext_data() {
    QTest::addColumn<bool>("ownError");
    QTest::addColumn<QString>("expected");
    QTest::newRow("own error keeps its sentence")
        << true << QStringLiteral("Larkspan: saving the view: Node \u201cA\u201d is not there.");
    // A standard exception takes the same path as the program's own error types and contributes
    // its what() text.
    QTest::newRow("library error gives its text") << false << QStringLiteral("Larkspan: saving the view: disk full");
}

void TestErrorLog::logErrorWritesOneLineWithContext() {
    QFETCH(bool, ownError);
    QFETCH(QString, expected);
    if (ownError)
        logError(QStringLiteral("saving the view"), NotFound(QStringLiteral("Node \u201cA\u201d is not there.")));
    else
        logError(QStringLiteral("saving the view"), std::runtime_error("disk full"));
    QCOMPARE(m_stderr, QStringList{expected});
    QVERIFY(gDebugLines.isEmpty());
}

void TestErrorLog::ignoredErrorIsQuietByDefault() {
    ignoreError(DatabaseError(QStringLiteral("no such table: node_timeline"), 1), "a probe");
    QVERIFY(m_stderr.isEmpty());
    QVERIFY(gDebugLines.isEmpty());
    // The category itself must be off, so the silence above comes from the default level and not
    // from a lost message.
    QVERIFY(!lcIgnoredError().isDebugEnabled());
}

void TestErrorLog::ignoredErrorGoesToTheDebugLogWithItsReason() {
    // Turning on the category's debug level is enough to make the same call write its line.
    QLoggingCategory::setFilterRules(QStringLiteral("larkspan.ignored.debug=true"));
    ignoreError(DatabaseError(QStringLiteral("no such table: node_timeline"), 1),
                "a file without the table has nothing to lose");
    // The line is built from the message type, the reason given by the caller, and then the
    // error's own text.
    QCOMPARE(gDebugLines, QStringList{QString::number(int(QtDebugMsg)) +
                                      QStringLiteral(" a file without the table has nothing to lose: no such table: "
                                                     "node_timeline")});
    QVERIFY(m_stderr.isEmpty());
}

void TestErrorLog::statusErrorTellsTheAuthorAndLogs() {
    QStatusBar bar;
    showStatusError(&bar, QStringLiteral("The view could not be saved"), InvalidState(QStringLiteral("database is locked")));
    QCOMPARE(bar.currentMessage(), QStringLiteral("The view could not be saved: database is locked"));
    QCOMPARE(m_stderr, QStringList{QStringLiteral("Larkspan: The view could not be saved: database is locked")});
    m_stderr.clear();
    // The cast picks the status bar overload, since a bare nullptr could also become an empty
    // std::function. Without a bar the error must still be logged.
    showStatusError(static_cast<QStatusBar *>(nullptr), QStringLiteral("The view could not be saved"),
                    InvalidState(QStringLiteral("gone")));
    QCOMPARE(m_stderr, QStringList{QStringLiteral("Larkspan: The view could not be saved: gone")});
    m_stderr.clear();
    QList<QPair<QString, int>> shown;
    const std::function<void(const QString &, int)> hook = [&shown](const QString &text, int ms) {
        shown.append({text, ms});
    };
    showStatusError(hook, QStringLiteral("The style could not be saved"), InvalidState(QStringLiteral("read-only")));
    // The hook gets the same text as a bar would, along with the time it should stay visible.
    QCOMPARE(shown, (QList<QPair<QString, int>>{{QStringLiteral("The style could not be saved: read-only"),
                                                 ERROR_STATUS_MS}}));
    QCOMPARE(m_stderr, QStringList{QStringLiteral("Larkspan: The style could not be saved: read-only")});
}

void TestErrorLog::windowStatusErrorFindsTheWindowsBar() {
    QMainWindow window;
    // The window takes ownership of its central widget, so the editor needs no delete.
    auto *editor = new QTextEdit;
    window.setCentralWidget(editor);
    // QMainWindow makes its status bar on the first call, so this gives the error function a bar
    // to find.
    window.statusBar();
    showWindowStatusError(editor, QStringLiteral("The switch could not be saved"), InvalidState(QStringLiteral("locked")));
    QCOMPARE(window.statusBar()->currentMessage(), QStringLiteral("The switch could not be saved: locked"));
    QCOMPARE(m_stderr, QStringList{QStringLiteral("Larkspan: The switch could not be saved: locked")});

    // A popup menu is a window of its own; its parent leads to the bar.
    m_stderr.clear();
    QMenu menu(&window);
    showWindowStatusError(&menu, QStringLiteral("The status could not be read"), InvalidState(QStringLiteral("gone")));
    QCOMPARE(window.statusBar()->currentMessage(), QStringLiteral("The status could not be read: gone"));

    // A widget outside any main window still gets its line, and no bar is made.
    m_stderr.clear();
    QTextEdit loose;
    showWindowStatusError(&loose, QStringLiteral("The switch could not be saved"), InvalidState(QStringLiteral("x")));
    QCOMPARE(m_stderr, QStringList{QStringLiteral("Larkspan: The switch could not be saved: x")});
    // A lookup that created a bar as a side effect would leave one among the widget's children.
    QVERIFY(!loose.findChild<QStatusBar *>());
}

LARKSPAN_TEST_MAIN(TestErrorLog)
#include "tst_errorlog.moc"
