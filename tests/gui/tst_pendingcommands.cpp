#include "gui/common/scripteduserprompts.h"
#include "gui/common/pendingcommands.h"
#include "support/testhome.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QtTest>

using namespace larkspan;

namespace {

// Catches the warnings of one call without letting them reach the run's guard.
class WarningCapture {
public:
    // The old handler is kept first, then the shared list is emptied, so each capture starts from
    // nothing. Captures must not be nested: the inner one would wipe what the outer one had
    // collected.
    WarningCapture() : m_previous(qInstallMessageHandler(capture)) { captured().clear(); }
    ~WarningCapture() { qInstallMessageHandler(m_previous); }
    // Qt takes a plain function as message handler, which has no object to write to, so the
    // messages live in a static list. They stay readable after the capture ends, until the next
    // one clears them.
    static QStringList &captured() {
        static QStringList messages;
        return messages;
    }

private:
    // The message type is ignored, so a debug line counts just like a warning in the size checks.
    static void capture(QtMsgType, const QMessageLogContext &, const QString &message) { captured() << message; }
    QtMessageHandler m_previous;
};

} // namespace

class TestPendingCommands : public QObject {
    Q_OBJECT
private slots:
    void pendingEntryIsDisabledAndNamed();
    void unknownNameIsWarnedAbout_data();
    void unknownNameIsWarnedAbout();
    void tableHoldsEachNameOnceAsControllerAndCommand();
    void scriptedPromptsAnswerInOrderAndNeverBlock();
};

void TestPendingCommands::pendingEntryIsDisabledAndNamed() {
    QAction action("Grammar Rules\u2026");
    QSignalSpy triggered(&action, &QAction::triggered);
    {
        WarningCapture capture;
        PendingCommands::markAction(&action, "EditorCommands::openGrammarRulesDialog");
        QVERIFY(WarningCapture::captured().isEmpty());
    }
    QVERIFY(!action.isEnabled());
    QCOMPARE(action.property(PENDING_COMMAND_PROPERTY).toString(), QString("EditorCommands::openGrammarRulesDialog"));
    // trigger() does nothing on a disabled action, so the spy has to stay at zero.
    action.trigger();
    QCOMPARE(triggered.count(), 0);
}

void TestPendingCommands::unknownNameIsWarnedAbout_data() {
    QTest::addColumn<QString>("name");
    // The rows cover a wrong spelling, a right command under the wrong controller, and commands
    // that are built and so no longer belong in the table.
    QTest::newRow("misspelt command") << "EntityCommands::manageCharaters";
    QTest::newRow("right command, wrong controller") << "ViewCommands::manageCharacters";
    QTest::newRow("built command") << "ManuscriptFileCommands::newManuscript";
    QTest::newRow("built entity command") << "EntityCommands::manageCharacters";
    QTest::newRow("built report command") << "AnalysisCommands::showManuscriptReport";
}

void TestPendingCommands::unknownNameIsWarnedAbout() {
    QFETCH(QString, name);
    // The bytes are held in a variable because constData() only points into them, and both blocks
    // below use that pointer.
    const QByteArray latin = name.toLatin1();
    QAction action("entry");
    {
        WarningCapture capture;
        PendingCommands::markAction(&action, latin.constData());
        QCOMPARE(WarningCapture::captured().size(), 1);
        QVERIFY(WarningCapture::captured().first().contains("no such command"));
        QVERIFY(WarningCapture::captured().first().contains(name));
    }
    // Still shown disabled: a wrong name never runs anything.
    QVERIFY(!action.isEnabled());
    {
        WarningCapture capture;
        // check() warns like markAction() but hands the name back unchanged, so a caller still has
        // it.
        QCOMPARE(PendingCommands::check(latin.constData()), name);
        QCOMPARE(WarningCapture::captured().size(), 1);
    }
}

void TestPendingCommands::tableHoldsEachNameOnceAsControllerAndCommand() {
    const QStringList &table = PendingCommands::table();
    // An empty table would pass the two checks below without testing anything.
    QVERIFY(!table.isEmpty());
    // A set drops repeated names, so equal sizes mean that no name occurs twice.
    QCOMPARE(QSet<QString>(table.begin(), table.end()).size(), table.size());
    // The pattern wants a controller ending in "Commands", one "::" and a command starting in
    // lower case. Digits and underscores fail. It checks the form only:
    // "EntityCommands::manageCharaters" would fit it too.
    const QRegularExpression shape("^[A-Z][A-Za-z]*Commands::[a-z][A-Za-z]*$");
    for (const QString &name : table)
        QVERIFY2(shape.match(name).hasMatch(), qPrintable(name));
}

void TestPendingCommands::scriptedPromptsAnswerInOrderAndNeverBlock() {
    ScriptedUserPrompts prompts;
    // The answers are used up in the order they were queued, so the Yes must come before the text
    // for the question and the text prompt below.
    prompts.queueAnswer(int(QMessageBox::Yes));
    prompts.queueAnswer(QString("Chapter One"));
    QCOMPARE(prompts.question(nullptr, "Split", "Go on?", QMessageBox::Yes | QMessageBox::No, QMessageBox::No),
             QMessageBox::Yes);
    QCOMPARE(prompts.getText(nullptr, "Mark Milestone", "Name:"), std::optional<QString>("Chapter One"));
    // Nothing queued: a question takes its default, anything else is cancelled.
    QCOMPARE(prompts.question(nullptr, "Delete", "Sure?", QMessageBox::Yes | QMessageBox::No, QMessageBox::No),
             QMessageBox::No);
    QCOMPARE(prompts.getText(nullptr, "Label", "Label:"), std::nullopt);
    QVERIFY(prompts.getOpenFileName(nullptr, "Import", {}, {}).isEmpty());
    QDialog dialog;
    dialog.setWindowTitle("Preferences");
    QCOMPARE(prompts.execDialog(dialog), int(QDialog::Rejected));
    // With a handler set, execDialog() returns the handler's result instead of Rejected, and the
    // property proves that the handler was given this very dialog.
    prompts.dialogHandler = [](QDialog &d) {
        d.setProperty("seen", true);
        return int(QDialog::Accepted);
    };
    QCOMPARE(prompts.execDialog(dialog), int(QDialog::Accepted));
    QVERIFY(dialog.property("seen").toBool());
    QStringList kinds;
    for (const auto &record : prompts.asked())
        kinds << record.kind + ":" + record.title;
    // Every prompt is on record in calling order, answered or not. "Preferences" is there twice
    // because it ran once without a handler and once with one.
    QCOMPARE(kinds, (QStringList{"question:Split", "text:Mark Milestone", "question:Delete", "text:Label", "open:Import",
                                 "dialog:Preferences", "dialog:Preferences"}));
}

LARKSPAN_TEST_MAIN(TestPendingCommands)
#include "tst_pendingcommands.moc"
