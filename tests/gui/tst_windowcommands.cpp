/*
 * Tests how menu entries and signals are tied to commands by name. A probe controller derived from
 * WindowCommands records its calls as strings, so each test binds, routes or calls a name and then
 * reads the record. Names that match no command with fitting arguments must leave a disabled entry
 * or an invalid answer, not a failure. The last test covers the scripted prompts of the window
 * fixture, which answer from a queue and keep a record of what was asked.
 */
#include "database/dbhandler.h"
#include "gui/app/mainwindow.h"
#include "gui/app/scripteduserprompts.h"
#include "gui/app/windowcommands.h"
#include "services/store/manuscriptservice.h"
#include "support/testhome.h"
#include "support/windowfixture.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QtTest>
#include <memory>

using namespace larkspan;

// A controller with a few built commands, as an area would write one.
class ProbeCommands : public WindowCommands {
    Q_OBJECT
public:
    using WindowCommands::WindowCommands;
    // Holds one entry per recorded call, in order, with the arguments written into the text.
    QStringList calls;

public slots:
    void ping() { calls << "ping"; }
    void setView(int index) { calls << QString("view %1").arg(index); }
    void setLanguage(const QString &code) { calls << "language " + code; }
    void toggle(bool on) { calls << (on ? "on" : "off"); }
    void moved(int position, int removed, int added) {
        calls << QString("moved %1 %2 %3").arg(position).arg(removed).arg(added);
    }
    // Leaves no entry in calls; it is there for its return value, which call() hands back.
    bool confirm(int from, int to) { return from < to; }
};

class TestWindowCommands : public QObject, protected test::WindowFixture {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void builtCommandRunsWithItsArguments_data();
    void builtCommandRunsWithItsArguments();
    void missingCommandIsDisabledAndNamed_data();
    void missingCommandIsDisabledAndNamed();
    void toggledEntryPassesItsNewState();
    void callReturnsTheCommandsAnswer();
    void routedSignalsReachTheCommand();
    void scriptedPromptsAnswerInOrderAndNeverBlock();

private:
    // Made anew in init() for each test, so its record starts empty. It needs the window, which is
    // built first.
    ProbeCommands *m_probe = nullptr;
};

void TestWindowCommands::init() {
    setUpWindowFixture();
    buildWindow();
    m_probe = new ProbeCommands(*m_window);
}

void TestWindowCommands::cleanup() {
    tearDownWindowFixture();
}

void TestWindowCommands::builtCommandRunsWithItsArguments_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<QVariantList>("arguments");
    QTest::addColumn<QString>("call");
    QTest::newRow("no arguments") << "ping" << QVariantList{} << "ping";
    QTest::newRow("an index") << "setView" << QVariantList{2} << "view 2";
    QTest::newRow("a text") << "setLanguage" << QVariantList{QString("en_US")} << "language en_US";
}

// Triggers the entry twice to show that the bound arguments are kept for every trigger and not
// used up by the first.
void TestWindowCommands::builtCommandRunsWithItsArguments() {
    QFETCH(QString, command);
    QFETCH(QVariantList, arguments);
    QFETCH(QString, call);
    // Keeps the Latin-1 bytes alive in a variable, because constData() only points into them.
    const QByteArray name = command.toLatin1();
    QAction action("entry");
    m_probe->bind(&action, name.constData(), arguments);
    QVERIFY(action.isEnabled());
    QVERIFY(!action.property(WindowCommands::PENDING_PROPERTY).isValid());
    action.trigger();
    action.trigger();
    QCOMPARE(m_probe->calls, (QStringList{call, call}));
}

void TestWindowCommands::missingCommandIsDisabledAndNamed_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<QVariantList>("arguments");
    QTest::newRow("absent") << "manageCharacters" << QVariantList{};
    // setView exists but takes an int. With no arguments given it doesn't match, so it counts as
    // missing.
    QTest::newRow("present with another arity") << "setView" << QVariantList{};
    QTest::newRow("an inherited QObject slot is no command") << "deleteLater" << QVariantList{};
}

// A missing command is recorded on the entry as class and name, for instance
// "ProbeCommands::manageCharacters". Triggering the disabled entry does nothing, and invoke
// reports the same miss by returning false.
void TestWindowCommands::missingCommandIsDisabledAndNamed() {
    QFETCH(QString, command);
    QFETCH(QVariantList, arguments);
    const QByteArray name = command.toLatin1();
    QAction action("entry");
    m_probe->bind(&action, name.constData(), arguments);
    QVERIFY(!action.isEnabled());
    QCOMPARE(action.property(WindowCommands::PENDING_PROPERTY).toString(), "ProbeCommands::" + command);
    action.trigger();
    QVERIFY(m_probe->calls.isEmpty());
    QVERIFY(!m_probe->invoke(name.constData(), arguments));
}

// A checkable action starts unchecked and flips on each trigger, so the command gets true first
// and false second.
void TestWindowCommands::toggledEntryPassesItsNewState() {
    QAction action("Typewriter Mode");
    action.setCheckable(true);
    m_probe->bindToggled(&action, "toggle");
    action.trigger();
    action.trigger();
    QCOMPARE(m_probe->calls, (QStringList{"on", "off"}));
}

void TestWindowCommands::callReturnsTheCommandsAnswer() {
    QCOMPARE(m_probe->call("confirm", {5, 7}), QVariant(true));
    QCOMPARE(m_probe->call("confirm", {7, 5}), QVariant(false));
    // A missing command gives an invalid QVariant, which a caller can tell apart from a command
    // that answered false.
    QVERIFY(!m_probe->call("confirmSchemaMigration", {5, 7}).isValid());
}

void TestWindowCommands::routedSignalsReachTheCommand() {
    QTextDocument document;
    document.documentLayout(); // contentsChange is emitted only once a layout exists
    m_probe->route(&document, &QTextDocument::contentsChange, "moved");
    // Routing to a name that isn't there must do no harm: the same signal still reaches "moved",
    // and only once per change.
    m_probe->route(&document, &QTextDocument::contentsChange, "notBuilt");
    QVERIFY(m_probe->invoke("moved", {1, 2, 3}));
    // Drops the entry of the direct call above, so the comparison sees only what the signal
    // caused: at position 0, nothing removed and 3 characters added.
    m_probe->calls.clear();
    QTextCursor(&document).insertText("abc");
    QCOMPARE(m_probe->calls, (QStringList{"moved 0 0 3"}));
}

// Answers are taken in the order they were queued. The first question returns Yes although its
// default is No, which shows that the queue goes before the default.
void TestWindowCommands::scriptedPromptsAnswerInOrderAndNeverBlock() {
    m_prompts.queueAnswer(int(QMessageBox::Yes));
    m_prompts.queueAnswer(QString("Chapter One"));
    QCOMPARE(m_prompts.question(nullptr, "Split", "Go on?", QMessageBox::Yes | QMessageBox::No, QMessageBox::No),
             QMessageBox::Yes);
    QCOMPARE(m_prompts.getText(nullptr, "Mark Milestone", "Name:"), std::optional<QString>("Chapter One"));
    // Nothing queued: a question takes its default, anything else is cancelled.
    QCOMPARE(m_prompts.question(nullptr, "Delete", "Sure?", QMessageBox::Yes | QMessageBox::No, QMessageBox::No),
             QMessageBox::No);
    QCOMPARE(m_prompts.getText(nullptr, "Label", "Label:"), std::nullopt);
    QVERIFY(m_prompts.getOpenFileName(nullptr, "Import", {}, {}).isEmpty());
    QDialog dialog;
    dialog.setWindowTitle("Preferences");
    QCOMPARE(m_prompts.execDialog(dialog), int(QDialog::Rejected));
    // The handler gets the dialog itself, so it can act on it before choosing the result. Without
    // a handler the same dialog was rejected.
    m_prompts.dialogHandler = [](QDialog &d) {
        d.setProperty("seen", true);
        return int(QDialog::Accepted);
    };
    QCOMPARE(m_prompts.execDialog(dialog), int(QDialog::Accepted));
    QVERIFY(dialog.property("seen").toBool());
    QStringList kinds;
    // The record includes prompts that fell back to a default or were cancelled, and execDialog
    // adds an entry both with and without a handler.
    for (const auto &record : m_prompts.asked())
        kinds << record.kind + ":" + record.title;
    QCOMPARE(kinds, (QStringList{"question:Split", "text:Mark Milestone", "question:Delete", "text:Label", "open:Import",
                                 "dialog:Preferences", "dialog:Preferences"}));
}

LARKSPAN_TEST_MAIN(TestWindowCommands)
#include "tst_windowcommands.moc"
