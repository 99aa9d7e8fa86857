/*
 * Drives the compile settings dialog through its named child widgets and compares what it shows,
 * what settings() returns and what it reports when a preset is saved. Each test builds its dialog
 * with makeDialog() on a manuscript that init() has just made and opened. Answers to the dialog's
 * questions are queued in m_prompts before the click that asks for them, and the resulting message
 * is read back from the last prompt recorded.
 */
#include "database/dbhandler.h"
#include "gui/common/openmanuscript.h"
#include "gui/compile/compiledialog.h"
#include "gui/shell/manuscriptfilecommands.h"
#include "gui/compile/exportdialog.h"
#include "services/compile/compilepresetservice.h"
#include "services/store/settingsservice.h"
#include "support/windowfixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QSpinBox>
#include <QtTest>

using namespace larkspan;

// The compile settings dialog over the window's own services, as the print
// preview opens it.
class TestCompileDialog : public QObject, protected test::WindowFixture {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void printOptionsOfferScopeAndReview();
    void settingsAreTheEightControls();
    void presetChoiceFillsTheControls();
    void savingPresetsReportsAndLists();

private:
    std::unique_ptr<CompileDialog> makeDialog(bool print);
    // Dereferences the optional id, so it may be called only while a manuscript is open; init()
    // verifies that.
    QString ms() const { return *m_window->manuscript().id(); }
    QStringList comboTexts(QComboBox *combo) const {
        QStringList texts;
        for (int i = 0; i < combo->count(); ++i)
            texts << combo->itemText(i);
        return texts;
    }
};

void TestCompileDialog::init() {
    setUpWindowFixture();
    QVERIFY(showWindow());
    // Made as File > New Manuscript makes it, without clicking through its form.
    const QString id = m_manuscripts->createManuscript(QStringLiteral("Lighthouse"), QString());
    m_window->manuscriptFileCommands().activateManuscript(id, QStringLiteral("Lighthouse"));
    QVERIFY(m_window->manuscript().isOpen());
    m_prompts.clear();
}

void TestCompileDialog::cleanup() {
    m_prompts.dialogHandler = nullptr;
    tearDownWindowFixture();
}

// The dialog has the window as its Qt parent and a unique_ptr as its owner. The pointer must
// therefore go before the window does, or both would delete the dialog; the tests keep it in a
// local, which is gone before cleanup() runs.
std::unique_ptr<CompileDialog> TestCompileDialog::makeDialog(bool print) {
    CompileDialog::Options options;
    if (print) {
        options.acceptButtonText = QStringLiteral("Preview");
        options.printOptions = true;
        // These ids exist just in the options, not as rows in the database. The empty title of c2
        // is there to show the fallback text "Untitled".
        options.printChapters = {{"c1", "Arrival"}, {"c2", ""}};
    }
    return std::make_unique<CompileDialog>(*m_window->services().compilePresets, *m_window->services().settings,
                                           m_prompts, ms(), options, m_window.get());
}

void TestCompileDialog::printOptionsOfferScopeAndReview() {
    auto dialog = makeDialog(true);
    QCOMPARE(dialog->windowTitle(), QString("Compile Settings"));
    QCOMPARE(dialog->findChild<QPushButton *>("acceptButton")->text(), QString("Preview"));
    auto *scope = dialog->findChild<QComboBox *>("printScope");
    QCOMPARE(comboTexts(scope), QStringList({"Whole manuscript", "Chapter: Arrival", "Chapter: Untitled"}));
    QCOMPARE(dialog->findChild<QComboBox *>("presetCombo")->currentText(), QString("[Manuscript] Draft (default)"));
    QVERIFY(!dialog->printScope().has_value());
    QVERIFY(!dialog->reviewMode());
    // Entry 0 is the whole manuscript and gives no scope, so entry 2 is the second chapter of
    // printChapters, c2.
    scope->setCurrentIndex(2);
    dialog->findChild<QCheckBox *>("reviewCopy")->setChecked(true);
    QCOMPARE(dialog->printScope().value_or(QString()), QString("c2"));
    QVERIFY(dialog->reviewMode());

    auto plain = makeDialog(false);
    QCOMPARE(plain->findChild<QPushButton *>("acceptButton")->text(), QString("Export"));
    // Without print options the scope list is not built at all, and the two getters still answer:
    // no scope and no review mode.
    QVERIFY(!plain->findChild<QComboBox *>("printScope"));
    QVERIFY(!plain->printScope().has_value());
    QVERIFY(!plain->reviewMode());
}

void TestCompileDialog::settingsAreTheEightControls() {
    auto dialog = makeDialog(false);
    dialog->findChild<QCheckBox *>("showSectionTitles")->setChecked(true);
    dialog->findChild<QSpinBox *>("indexColumns")->setValue(3);
    auto *margins = dialog->findChild<QComboBox *>("pageMargins");
    // findData() gives -1 for a value that is not listed, which would clear the choice, so 20 has
    // to be one of the list's margins.
    margins->setCurrentIndex(margins->findData(20));
    const OrderedJson settings = dialog->settings();
    QStringList keys;
    for (const auto &[key, value] : settings.items())
        keys << QString::fromStdString(key);
    // OrderedJson keeps insertion order, so this compares the order of the keys as well as the
    // set. It also stands before the lookups below, because operator[] on a const object requires
    // the key to exist.
    QCOMPARE(keys, ExportDialog::compileKeys());
    QCOMPARE(settings["show_section_titles_in_derived"].get<bool>(), true);
    QCOMPARE(settings["index_column_count"].get<int>(), 3);
    QCOMPARE(settings["page_margin_mm"].get<int>(), 20);
}

void TestCompileDialog::presetChoiceFillsTheControls() {
    auto dialog = makeDialog(false);
    auto *presets = dialog->findChild<QComboBox *>("presetCombo");
    auto *margins = dialog->findChild<QComboBox *>("pageMargins");
    // Set away from the preset's own 5 mm first, so that the 5 read below can only have come from
    // choosing the preset.
    margins->setCurrentIndex(margins->findData(15));
    presets->setCurrentIndex(presets->findText("[Manuscript] Detailed"));
    QVERIFY(dialog->findChild<QCheckBox *>("showSceneTitles")->isChecked());
    QCOMPARE(margins->currentData().toInt(), 5);
    // 19 mm is not on the list: the list keeps its choice.
    margins->setCurrentIndex(margins->findData(15));
    presets->setCurrentIndex(presets->findText("[Manuscript] Print Paperback (PDF)"));
    QCOMPARE(margins->currentData().toInt(), 15);
    QCOMPARE(dialog->selectedPresetRef()->first(), QString("manuscript"));
    // Entry 0 stands for no preset, so the reference is empty again.
    presets->setCurrentIndex(0);
    QVERIFY(!dialog->selectedPresetRef().has_value());
}

void TestCompileDialog::savingPresetsReportsAndLists() {
    auto dialog = makeDialog(false);
    // The click runs the whole exchange before it returns, so the name must already be queued.
    // Three blanks are trimmed to nothing and refused with a warning.
    m_prompts.queueAnswer(QString("   "));
    QTest::mouseClick(dialog->findChild<QPushButton *>("savePresetButton"), Qt::LeftButton);
    QCOMPARE(m_prompts.asked().last().kind, QString("warning"));
    QCOMPARE(m_prompts.asked().last().title, QString("Error"));
    QCOMPARE(m_prompts.asked().last().text, QString("Preset name cannot be empty"));

    m_prompts.queueAnswer(QString("Aaa"));
    QTest::mouseClick(dialog->findChild<QPushButton *>("saveGlobalPresetButton"), Qt::LeftButton);
    QCOMPARE(m_prompts.asked().last().title, QString("Success"));
    QCOMPARE(m_prompts.asked().last().text, QString("Global preset 'Aaa' saved."));
    const QStringList texts = comboTexts(dialog->findChild<QComboBox *>("presetCombo"));
    // Global presets close the list in name order, which puts "Aaa" ahead of "Global Detailed".
    // The default mark stays on Global Draft, so saving a preset does not make it the default.
    QCOMPARE(texts.mid(texts.size() - 3),
             QStringList({"[Global] Aaa", "[Global] Global Detailed", "[Global] Global Draft (default)"}));

    // The stored name is compared, without the "[Global]" and "(default)" that the list adds
    // around it.
    m_prompts.queueAnswer(QString("Global Draft"));
    QTest::mouseClick(dialog->findChild<QPushButton *>("saveGlobalPresetButton"), Qt::LeftButton);
    QCOMPARE(m_prompts.asked().last().text, QString("Global preset 'Global Draft' already exists"));

    m_prompts.queueAnswer(QString("Mine"));
    QTest::mouseClick(dialog->findChild<QPushButton *>("savePresetButton"), Qt::LeftButton);
    QCOMPARE(m_prompts.asked().last().text, QString("Preset 'Mine' saved."));
    QVERIFY(comboTexts(dialog->findChild<QComboBox *>("presetCombo")).contains("[Manuscript] Mine"));
}

LARKSPAN_TEST_MAIN(TestCompileDialog)
#include "tst_compiledialog.moc"
