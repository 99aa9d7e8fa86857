/*
 * Tests the help topic editor by working its real widgets and then reading the working copy file,
 * the edited tree or the recorded prompts. Before each test init() stores a small known tree, and
 * no window is shown yet because each test chooses whether it is a working-copy build. Three tests
 * go through editThroughMenu(), which opens the editor from the Help menu and runs a callback
 * inside the dialog handler. Those callbacks return the dialog's result, so they gather what they
 * see in lists that are compared once the menu call is over. The remaining tests build the editor
 * directly or call the commands behind the menu.
 */
#include "gui/help/helptopiceditordialog.h"
#include "services/app/helpcontentservice.h"
#include "support/windowfixture.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QtTest>

using namespace larkspan;

// The help topic editor and its three commands in a development working
// copy: naming, removing, saving the working copy, and refusing elsewhere.
class TestHelpEditor : public QObject, protected test::WindowFixture {
    Q_OBJECT
private slots:
    void init() {
        setUpWindowFixture();
        // Guide holds three entries at two depths, One, Deep and Two, and Later holds none. The
        // removal questions and the numbering test rely on exactly this shape.
        const OrderedJson tree = OrderedJson::parse(R"([
          {"title":"Guide","section":true,"html":"<p>g</p>","children":[
            {"title":"One","html":"<p>1</p>","children":[{"title":"Deep","html":"<p>d</p>"}]},
            {"title":"Two","html":"<p>2</p>"}]},
          {"title":"Later","section":true,"html":"","children":[]}])");
        HelpContentService(*m_db).saveWorkingTopics(tree);
    }
    void cleanup() { tearDownWindowFixture(); }

    void newTopicsTakeTheNextFreeNumber();
    void removingASectionCountsEverythingInside();
    void savingWritesTheWorkingCopyInOrder();
    void aBlankTitleCannotBeSaved();
    void commandsRefuseOutsideAWorkingCopy_data();
    void commandsRefuseOutsideAWorkingCopy();
    void promoteWithoutAWorkingCopyAndReset();

private:
    // Drops the "&" that marks a keyboard shortcut before comparing; text() returns a copy, so the
    // button keeps its label. The result is null when no label matches, and callers use it
    // unchecked, so they must pass the exact label.
    static QPushButton *button(QWidget &dialog, const QString &text) {
        for (QPushButton *b : dialog.findChildren<QPushButton *>())
            if (b->text().remove(QLatin1Char('&')) == text)
                return b;
        return nullptr;
    }
    // The recursive flag is needed to reach nested topics, as findItems() otherwise looks at the
    // top level alone. With equal titles the first match wins, and without a match the result is
    // null.
    static QTreeWidgetItem *find(QTreeWidget &tree, const QString &title) {
        const auto items = tree.findItems(title, Qt::MatchExactly | Qt::MatchRecursive);
        return items.isEmpty() ? nullptr : items.first();
    }
    // Help > Edit Help in a working-copy window, the editor handed to `edit`.
    void editThroughMenu(const std::function<int(HelpTopicEditorDialog &)> &edit) {
        MainWindowOptions options;
        options.workingCopyBuild = true;
        // A failed check in this helper leaves the helper, not the test that called it.
        QVERIFY(showWindow(options));
        bool opened = false;
        // The handler holds `opened` and `edit` by reference, so it is good only while this
        // function is running, which covers the trigger() call below.
        m_prompts.dialogHandler = [&](QDialog &dialog) {
            auto *editor = qobject_cast<HelpTopicEditorDialog *>(&dialog);
            // Any other dialog is turned down, and the check on `opened` then reports that the
            // editor did not come.
            if (!editor)
                return int(QDialog::Rejected);
            opened = true;
            dialog.show();
            // The callback's number becomes the dialog's result: Rejected drops the edits, and a
            // test that saves passes on the editor's own result.
            return edit(*editor);
        };
        QAction *entry = test::menuEntry(m_window->menuBar(), QStringLiteral("Help>Edit Help"));
        QVERIFY(entry && entry->isEnabled());
        entry->trigger();
        // Without this check a menu entry that opened nothing would leave the callback unrun, and
        // the test would go on to examine untouched data.
        QVERIFY(opened);
    }
    QByteArray workingCopy() {
        QFile file(HelpContentService(*m_db).getWorkingPath());
        // A missing or unreadable file gives empty bytes, so compare against expected content and
        // not just for equality when the file must exist.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
};

void TestHelpEditor::newTopicsTakeTheNextFreeNumber() {
    QStringList names;
    editThroughMenu([&](HelpTopicEditorDialog &editor) -> int {
        auto *tree = editor.findChild<QTreeWidget *>(QStringLiteral("helpEditorTree"));
        tree->setCurrentItem(find(*tree, QStringLiteral("Two")));
        // Each new topic goes in after the current one and becomes current itself, so three clicks
        // from Two give New Topic, New Topic 2 and New Topic 3 in that order.
        for (int i = 0; i < 3; ++i) {
            button(editor, QStringLiteral("Add Topic"))->click();
            names << tree->currentItem()->text(0);
        }
        // Removing the second frees its number again.
        tree->setCurrentItem(find(*tree, QStringLiteral("New Topic 2")));
        // The answer is queued before the click because the question is asked, and answered,
        // during it.
        m_prompts.queueAnswer(int(QMessageBox::Yes));
        button(editor, QStringLiteral("Remove"))->click();
        // Going back to Two puts the next topic straight after it, ahead of New Topic. That is why
        // the expected order is One, Two, New Topic 2, New Topic, New Topic 3, with the freed
        // number 2 used again.
        tree->setCurrentItem(find(*tree, QStringLiteral("Two")));
        button(editor, QStringLiteral("Add Topic"))->click();
        names << tree->currentItem()->text(0);
        QTreeWidgetItem *guide = find(*tree, QStringLiteral("Guide"));
        QStringList children;
        for (int i = 0; i < guide->childCount(); ++i)
            children << guide->child(i)->text(0);
        names << children.join(QLatin1Char(','));
        // The added entry is a topic and so must not have the bold font.
        names << (tree->currentItem()->font(0).bold() ? QStringLiteral("bold") : QStringLiteral("plain"));
        return int(QDialog::Rejected);
    });
    QCOMPARE(names, (QStringList{"New Topic", "New Topic 2", "New Topic 3", "New Topic 2",
                                 "One,Two,New Topic 2,New Topic,New Topic 3", "plain"}));
}

void TestHelpEditor::removingASectionCountsEverythingInside() {
    QStringList remaining;
    editThroughMenu([&](HelpTopicEditorDialog &editor) -> int {
        auto *tree = editor.findChild<QTreeWidget *>(QStringLiteral("helpEditorTree"));
        tree->setCurrentItem(find(*tree, QStringLiteral("Guide")));
        button(editor, QStringLiteral("Remove"))->click(); // No, the default
        // The first click had no queued answer and changed nothing, so the same question comes a
        // second time. The expected list therefore has the Guide line twice.
        m_prompts.queueAnswer(int(QMessageBox::Yes));
        button(editor, QStringLiteral("Remove"))->click();
        tree->setCurrentItem(find(*tree, QStringLiteral("Later")));
        m_prompts.queueAnswer(int(QMessageBox::Yes));
        button(editor, QStringLiteral("Remove"))->click();
        // With both sections gone the tree is empty, and the title field must be disabled since
        // there is no entry to rename. Both values are kept as text, giving "0" and "0".
        remaining << QString::number(tree->topLevelItemCount())
                  << QString::number(editor.findChild<QLineEdit *>(QStringLiteral("helpEditorTitle"))->isEnabled());
        return int(QDialog::Rejected);
    });
    QStringList questions;
    for (const auto &record : m_prompts.asked())
        if (record.kind == QLatin1String("question"))
            questions << record.title + ": " + record.text;
    // The count takes in all depths: One, Deep inside it, and Two make 3. Later is empty, so its
    // question has no count.
    QCOMPARE(questions, (QStringList{"Remove: Remove section 'Guide' and all 3 item(s) inside it?",
                                     "Remove: Remove section 'Guide' and all 3 item(s) inside it?",
                                     "Remove: Remove section 'Later'?"}));
    QCOMPARE(remaining, (QStringList{"0", "0"}));
    // Cancelled: the working copy is as it was.
    QVERIFY(workingCopy().contains("\"Guide\""));
}

void TestHelpEditor::savingWritesTheWorkingCopyInOrder() {
    editThroughMenu([&](HelpTopicEditorDialog &editor) -> int {
        auto *tree = editor.findChild<QTreeWidget *>(QStringLiteral("helpEditorTree"));
        tree->setCurrentItem(find(*tree, QStringLiteral("Later")));
        auto *title = editor.findChild<QLineEdit *>(QStringLiteral("helpEditorTitle"));
        // The old title is selected so that typing replaces it; otherwise the new text would be
        // added to "Later".
        title->selectAll();
        QTest::keyClicks(title, QStringLiteral("Afterwards"));
        // Selecting Guide first decides the place: the new section goes in after it and before the
        // renamed last one, which the saved order must show.
        tree->setCurrentItem(find(*tree, QStringLiteral("Guide")));
        button(editor, QStringLiteral("Add Section"))->click();
        editor.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Save)->click();
        return editor.result();
    });
    const QByteArray text = workingCopy();
    // Pins the written form: version before topics, two-space indents, and title, section, html in
    // that order. The check stops at the opening quote of the html, so the text of the page is
    // left open.
    QVERIFY2(text.startsWith("{\n  \"version\": 2,\n  \"topics\": [\n    {\n      \"title\": \"Guide\",\n"
                             "      \"section\": true,\n      \"html\": \""),
             text.constData());
    QVERIFY(!text.endsWith('\n'));
    // Reads the file back through the service, so the order is checked on what was stored and not
    // on the editor's widgets.
    const OrderedJson tree = HelpContentService(*m_db).loadTopics(true);
    QStringList titles;
    for (const auto &node : tree)
        titles << QString::fromStdString(node["title"].get<std::string>());
    QCOMPARE(titles, (QStringList{"Guide", "New Section", "Afterwards"}));
    // Compact text compares key order as well as values, and shows the starter page a new section
    // receives.
    QCOMPARE(tree[1].dump(), std::string(R"({"title":"New Section","section":true,"html":"<h2>New Section</h2><p>Overview of this section.</p>","children":[]})"));
    const auto &last = m_prompts.asked().last();
    QCOMPARE(last.title, QStringLiteral("Edit Help Contents"));
    QCOMPARE(last.text, QStringLiteral("Help contents saved to working copy:\n") + HelpContentService(*m_db).getWorkingPath());
}

void TestHelpEditor::aBlankTitleCannotBeSaved() {
    // Built without a window or menu, with the blank title second, so that the jump to the faulty
    // entry is a visible change of selection.
    HelpTopicEditorDialog editor(OrderedJson::parse(R"([{"title":"A","html":""},{"title":"","html":"x"}])"), m_prompts);
    editor.show();
    auto *tree = editor.findChild<QTreeWidget *>(QStringLiteral("helpEditorTree"));
    QCOMPARE(tree->topLevelItemCount(), 2);
    editor.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Save)->click();
    QVERIFY(editor.isVisible());
    QCOMPARE(m_prompts.asked().last().title, QStringLiteral("Invalid Entry"));
    // The refused save selects the blank entry, so the typing that follows lands in its title and
    // the second save goes through.
    QCOMPARE(tree->currentItem(), tree->topLevelItem(1));
    QTest::keyClicks(editor.findChild<QLineEdit *>(QStringLiteral("helpEditorTitle")), QStringLiteral("B"));
    editor.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Save)->click();
    QCOMPARE(editor.result(), int(QDialog::Accepted));
    QCOMPARE(editor.exportTopics()[1]["title"], "B");
}

// The command column holds method names that are called by name, so a renamed method must be
// renamed here too.
void TestHelpEditor::commandsRefuseOutsideAWorkingCopy_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("title");
    QTest::newRow("edit") << "editHelpContents" << "Edit Help Contents";
    QTest::newRow("save") << "saveHelpContentsToResources" << "Save Help Contents to Resources";
    QTest::newRow("reset") << "resetHelpContentsWorkingCopy" << "Reset Help Contents Working Copy";
}

void TestHelpEditor::commandsRefuseOutsideAWorkingCopy() {
    QFETCH(QString, command);
    QFETCH(QString, title);
    MainWindowOptions options;
    options.workingCopyBuild = false;
    QVERIFY(showWindow(options));
    // This build has no menu entry to trigger, which is why the command object is looked up and
    // called directly.
    QVERIFY(!test::menuEntry(m_window->menuBar(), QStringLiteral("Help>Edit Help")));
    auto *commands = m_window->findChild<QObject *>(QString(), Qt::FindDirectChildrenOnly);
    QObject *target = nullptr;
    // The class is matched by its meta-object name, so its header is not needed here.
    for (QObject *child : m_window->children())
        if (child->metaObject()->className() == QByteArray("larkspan::ApplicationCommands"))
            target = child;
    Q_UNUSED(commands);
    QVERIFY(target);
    const QByteArray before = workingCopy();
    // The call returns false when no invokable method without arguments has that name, so a wrong
    // name fails here. The Latin-1 bytes are a temporary that lives until the end of this
    // statement, long enough for the call.
    QVERIFY(QMetaObject::invokeMethod(target, command.toLatin1().constData()));
    QCOMPARE(m_prompts.asked().size(), 1);
    QCOMPARE(m_prompts.asked().first().title, title);
    QCOMPARE(m_prompts.asked().first().text, QStringLiteral("This action is only available in development working copies."));
    // The refusal must leave the file byte for byte as it was.
    QCOMPARE(workingCopy(), before);
}

void TestHelpEditor::promoteWithoutAWorkingCopyAndReset() {
    // Takes away the copy that init() wrote, so that saving to the resources has nothing to read.
    QFile::remove(HelpContentService(*m_db).getWorkingPath());
    MainWindowOptions options;
    options.workingCopyBuild = true;
    QVERIFY(showWindow(options));
    m_prompts.queueAnswer(int(QMessageBox::Yes));
    test::menuEntry(m_window->menuBar(), QStringLiteral("Help>Save Help to Resources"))->trigger();
    QCOMPARE(m_prompts.asked().last().kind, QStringLiteral("critical"));
    QCOMPARE(m_prompts.asked().last().text,
             QStringLiteral("Failed to save help contents to resources:\nHelp topic working copy does not exist yet. "
                            "Edit and save help contents first."));
    // Reset fills the working copy from the shipped help.
    m_prompts.clear();
    m_prompts.queueAnswer(int(QMessageBox::Yes));
    test::menuEntry(m_window->menuBar(), QStringLiteral("Help>Reset Help from Resources"))->trigger();
    // The macro must be a string literal, since it is joined to the file name at compile time.
    QFile shipped(QStringLiteral(LARKSPAN_SOURCE_RESOURCES_DIR "/help_topics.json"));
    QVERIFY(shipped.open(QIODevice::ReadOnly));
    // Compared as raw bytes, so a reset that parsed and rewrote the topics in another form would
    // fail.
    QCOMPARE(workingCopy(), shipped.readAll());
    QCOMPARE(m_prompts.asked().last().text,
             QStringLiteral("Help contents working copy reset to:\n") + HelpContentService(*m_db).getWorkingPath());
}

LARKSPAN_TEST_MAIN(TestHelpEditor)
#include "tst_helpeditor.moc"
