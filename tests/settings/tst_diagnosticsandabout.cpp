/*
 * Drives the performance diagnostics dialog, the About box and the licences viewer through the
 * menus of a real main window and checks what a user would see. A test first writes a profiling
 * log into the fixture's configuration folder, then builds the window and triggers a menu entry.
 * Dialogs are handed to the handler stored in m_prompts, which inspects them, copies values into
 * locals and returns a dialog result; the comparisons follow once the menu action has returned.
 * File and message prompts take their replies from a queue, so an answer has to be queued before
 * the click that asks for it.
 */
#include "database/dbhandler.h"
#include "gui/settings/aboutdialog.h"
#include "gui/settings/licencesdialog.h"
#include "gui/settings/performancediagnosticsdialog.h"
#include "services/store/settingsservice.h"
#include "support/windowfixture.h"
#include "utils/perftimer.h"

#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTextBrowser>
#include <QTreeWidget>
#include <QtTest>

using namespace larkspan;

// Tools > Performance Diagnostics… and Help > About Larkspan in the
// running window.
class TestDiagnosticsAndAbout : public QObject, protected test::WindowFixture {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void statusLine_data();
    void statusLine();
    void showsTheNewestThousandNewestFirst();
    void copyAndExportGiveTheTableAsTabSeparatedText();
    void exportThatCannotBeWrittenWarns();
    void clearLogEmptiesTheLog();
    void aboutShowsTheEscapedVersionAndTheShippedNotices();
    void licencesViewerReadsTheShippedFile();

private:
    QString logPath() const { return QDir(m_db->configDir).filePath(QStringLiteral("profiling.log")); }
    void writeLog(int entries, const QByteArray &extra = {});
    // Builds the window over the log as it is now, then opens the diagnostics.
    void openDiagnostics(const std::function<int(PerformanceDiagnosticsDialog &)> &work);
};

// Profiling is switched off after the fixture is up, so a flag inherited from the environment
// can't change what the status line says.
void TestDiagnosticsAndAbout::init() {
    setUpWindowFixture();
    perftimer::setEnvironmentFlag(false);
}

// Profiling goes back to off once the window is gone, so a row that enabled it leaves nothing
// behind for the next one.
void TestDiagnosticsAndAbout::cleanup() {
    tearDownWindowFixture();
    perftimer::configure(false, std::nullopt);
}

// Replaces the log with generated lines of time, duration and label, separated by tabs. Entry 61
// becomes "2026-01-01T00:00:01.000+00:00", "61.5", "op61": the seconds wrap at 60, so in long logs
// the stamps repeat and only the position in the file tells which entry is newer. The extra bytes
// go last and unaltered, which lets a test append broken lines.
void TestDiagnosticsAndAbout::writeLog(int entries, const QByteArray &extra) {
    QFile file(logPath());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    for (int i = 0; i < entries; ++i)
        file.write(QStringLiteral("2026-01-01T00:00:%1.000+00:00\t%2.5\top%3\n")
                       .arg(i % 60, 2, 10, QLatin1Char('0'))
                       .arg(i)
                       .arg(i)
                       .toUtf8());
    file.write(extra);
}

// Work runs while the dialog is open, and its return value becomes the dialog's result. Log and
// settings must be written before this call, because the window is built here.
void TestDiagnosticsAndAbout::openDiagnostics(const std::function<int(PerformanceDiagnosticsDialog &)> &work) {
    buildWindow();
    bool opened = false;
    m_prompts.dialogHandler = [&](QDialog &dialog) {
        auto *diagnostics = qobject_cast<PerformanceDiagnosticsDialog *>(&dialog);
        // Any other dialog is turned away, which leaves opened false and makes the check at the
        // end fail instead of running work on the wrong type.
        if (!diagnostics)
            return int(QDialog::Rejected);
        opened = true;
        return work(*diagnostics);
    };
    QAction *entry = test::menuEntry(m_window->menuBar(), QStringLiteral("Tools>Performance Diagnostics\u2026"));
    // The entry has to be enabled whether or not profiling is on or the log has lines, since every
    // status row passes through here.
    QVERIFY(entry && entry->isEnabled());
    entry->trigger();
    QVERIFY(opened);
}

void TestDiagnosticsAndAbout::statusLine_data() {
    QTest::addColumn<int>("entries");
    QTest::addColumn<bool>("profiling");
    QTest::addColumn<QByteArray>("extra");
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("buttons");
    QTest::newRow("nothing, off") << 0 << false << QByteArray()
                                  << "Profiling is off. Enable it in Preferences \u2192 Performance Profiling." << false;
    QTest::newRow("nothing, on") << 0 << true << QByteArray()
                                 << "Profiling is on, but no timings have been recorded yet." << false;
    QTest::newRow("one") << 1 << true << QByteArray() << "1 timing shown" << true;
    QTest::newRow("past entries, off")
        << 2 << false << QByteArray() << "2 timings shown  (profiling currently off \u2014 showing past entries)" << true;
    // The extra text holds a line with two fields, one whose duration is not a number, and an
    // empty line. None is counted, so the single good entry still gives the singular "1 timing
    // shown".
    QTest::newRow("malformed lines skipped") << 1 << true << QByteArray("only\ttwo\nx\tnan-ish\tlabel\n\n")
                                             << "1 timing shown" << true;
}

void TestDiagnosticsAndAbout::statusLine() {
    QFETCH(int, entries);
    QFETCH(bool, profiling);
    QFETCH(QByteArray, extra);
    QFETCH(QString, status);
    QFETCH(bool, buttons);
    writeLog(entries, extra);
    // Saved before the window exists, so the dialog opens with the row's setting already in place.
    SettingsService(*m_db).setGlobal(QStringLiteral("profiling_enabled"), profiling);
    QString shown;
    QList<bool> enabled;
    // Values are carried out of the handler and compared afterwards, because QCOMPARE leaves with
    // a plain return and the handler has to return an int.
    openDiagnostics([&](PerformanceDiagnosticsDialog &dialog) {
        shown = dialog.statusLabel()->text();
        enabled = {dialog.copyButton()->isEnabled(), dialog.exportButton()->isEnabled(),
                   dialog.clearButton()->isEnabled()};
        return int(QDialog::Rejected);
    });
    QCOMPARE(shown, status);
    // Copy, export and clear share one expectation: they depend on there being rows to act on, not
    // on profiling being on, as the "past entries, off" row shows.
    QCOMPARE(enabled, QList<bool>({buttons, buttons, buttons}));
}

void TestDiagnosticsAndAbout::showsTheNewestThousandNewestFirst() {
    // Entries run from op0 to op1499. With a limit of 1000 rows the oldest one kept is 1499 - 999
    // = 500, and op0 to op499 are left out.
    writeLog(1500);
    QStringList first;
    int rows = 0;
    QString last;
    openDiagnostics([&](PerformanceDiagnosticsDialog &dialog) {
        rows = dialog.table()->topLevelItemCount();
        const QTreeWidgetItem *top = dialog.table()->topLevelItem(0);
        first = {top->text(0), top->text(1), top->text(2)};
        last = dialog.table()->topLevelItem(rows - 1)->text(1);
        return int(QDialog::Rejected);
    });
    QCOMPARE(rows, 1000);
    // 1499 % 60 is 59, hence the seconds. The table puts the operation before the duration, the
    // reverse of the log's order.
    QCOMPARE(first, QStringList({"2026-01-01T00:00:59.000+00:00", "op1499", "1499.5"}));
    QCOMPARE(last, QString("op500"));
}

void TestDiagnosticsAndAbout::copyAndExportGiveTheTableAsTabSeparatedText() {
    writeLog(2);
    const QString target = m_home->filePath("timings.tsv");
    QString copied, status, exportedStatus;
    openDiagnostics([&](PerformanceDiagnosticsDialog &dialog) {
        QTest::mouseClick(dialog.copyButton(), Qt::LeftButton);
        copied = QApplication::clipboard()->text();
        status = dialog.statusLabel()->text();
        // Answers the save prompt that the export click is about to raise.
        m_prompts.queueAnswer(target);
        QTest::mouseClick(dialog.exportButton(), Qt::LeftButton);
        exportedStatus = dialog.statusLabel()->text();
        return int(QDialog::Rejected);
    });
    // Both outputs carry a header, list the newest entry first and use the table's column order,
    // so op1 precedes op0.
    const QString expected = QStringLiteral("Time (UTC)\tOperation\tDuration (ms)\n"
                                            "2026-01-01T00:00:01.000+00:00\top1\t1.5\n"
                                            "2026-01-01T00:00:00.000+00:00\top0\t0.5\n");
    QCOMPARE(copied, expected);
    QCOMPARE(status, QString("Copied to clipboard."));
    QFile file(target);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(file.readAll()), expected);
    QCOMPARE(exportedStatus, "Exported to " + target);
    // Looks through the recorded prompts for the save request, to check its title and the file
    // name it suggested.
    bool offered = false;
    for (const auto &asked : m_prompts.asked())
        offered = offered || (asked.kind == "save" && asked.title == "Export Timings" &&
                              asked.text == "performance-timings.tsv");
    QVERIFY(offered);
}

void TestDiagnosticsAndAbout::exportThatCannotBeWrittenWarns() {
    writeLog(1);
    QString status, after;
    openDiagnostics([&](PerformanceDiagnosticsDialog &dialog) {
        status = dialog.statusLabel()->text();
        // The parent folders don't exist, so opening the target for writing fails.
        m_prompts.queueAnswer(m_home->filePath("no/such/folder/t.tsv"));
        QTest::mouseClick(dialog.exportButton(), Qt::LeftButton);
        after = dialog.statusLabel()->text();
        return int(QDialog::Rejected);
    });
    // A failed export must leave the status text as it was, with the warning as the only sign of
    // the failure.
    QCOMPARE(after, status);
    const auto warning = m_prompts.asked().last();
    QCOMPARE(warning.kind, QString("warning"));
    QCOMPARE(warning.title, QString("Export Failed"));
    QVERIFY2(warning.text.startsWith("The file could not be written."), qPrintable(warning.text));
}

void TestDiagnosticsAndAbout::clearLogEmptiesTheLog() {
    writeLog(3);
    // Starting at -1 keeps a handler that never ran from passing for an emptied table.
    int rowsAfterNo = -1, rowsAfterYes = -1;
    openDiagnostics([&](PerformanceDiagnosticsDialog &dialog) {
        // The first click is declined and must keep all three rows; the second, on the same open
        // dialog, is confirmed.
        m_prompts.queueAnswer(int(QMessageBox::No));
        QTest::mouseClick(dialog.clearButton(), Qt::LeftButton);
        rowsAfterNo = dialog.table()->topLevelItemCount();
        m_prompts.queueAnswer(int(QMessageBox::Yes));
        QTest::mouseClick(dialog.clearButton(), Qt::LeftButton);
        rowsAfterYes = dialog.table()->topLevelItemCount();
        return int(QDialog::Rejected);
    });
    QCOMPARE(rowsAfterNo, 3);
    QCOMPARE(rowsAfterYes, 0);
    // QFileInfo reports 0 for a missing file too, so this holds whether the log is truncated or
    // removed.
    QCOMPARE(QFileInfo(logPath()).size(), qint64(0));
}

void TestDiagnosticsAndAbout::aboutShowsTheEscapedVersionAndTheShippedNotices() {
    // Built directly rather than with buildWindow(), to pass a build label containing markup
    // characters. The label is shown as rich text, so "<i>&7" must arrive as "&lt;i&gt;&amp;7".
    m_window = std::make_unique<MainWindow>(*m_manuscripts, m_prompts, MainWindowOptions{}, QStringLiteral("<i>&7"));
    QString version, notices;
    m_prompts.dialogHandler = [&](QDialog &dialog) {
        auto *about = qobject_cast<AboutDialog *>(&dialog);
        if (!about)
            return int(QDialog::Rejected);
        version = about->versionLabel()->text();
        notices = about->noticesBrowser()->toPlainText();
        return test::clickDialogButton(dialog, QStringLiteral("Close"));
    };
    test::menuEntry(m_window->menuBar(), QStringLiteral("Help>About Larkspan"))->trigger();
    QVERIFY2(version.startsWith("<b>Larkspan v2.1.74 (build &lt;i&gt;&amp;7)</b><br>"), qPrintable(version));
    QVERIFY(version.endsWith("A structured manuscript development environment for long-form writing."));
    for (const QString &part : {QStringLiteral("Third-party software components"), QStringLiteral("LGPL notice"),
                                QStringLiteral("Spell-check dictionaries"),
                                QStringLiteral("Optional grammar checking (not bundled)"),
                                QStringLiteral("Qt ") + QString::fromLatin1(qVersion())})
        QVERIFY2(notices.contains(part), qPrintable(part));
    // The placeholder must have been filled in; the Qt version looked for above comes from the
    // library loaded at run time.
    QVERIFY(!notices.contains("{{runtime}}"));
}

void TestDiagnosticsAndAbout::licencesViewerReadsTheShippedFile() {
    buildWindow();
    QString source, text;
    QStringList documents;
    bool aboutStillOpen = false;
    // This handler is entered twice, one call inside the other: first for About, then, during the
    // click on its licences button, for the viewer. The viewer is therefore tested for first and
    // closed before the About branch goes on.
    m_prompts.dialogHandler = [&](QDialog &dialog) {
        if (auto *licences = qobject_cast<LicencesDialog *>(&dialog)) {
            source = licences->sourceLabel()->text();
            text = licences->browser()->toPlainText();
            for (int i = 0; i < licences->documentCombo()->count(); ++i)
                documents << licences->documentCombo()->itemText(i);
            return int(QDialog::Rejected);
        }
        auto *about = qobject_cast<AboutDialog *>(&dialog);
        if (!about)
            return int(QDialog::Rejected);
        QTest::mouseClick(about->licencesButton(), Qt::LeftButton);
        // A dialog's result stays Rejected until it is accepted, so this shows that visiting the
        // viewer did not accept About.
        aboutStillOpen = about->result() == QDialog::Rejected;
        return test::clickDialogButton(dialog, QStringLiteral("Close"));
    };
    test::menuEntry(m_window->menuBar(), QStringLiteral("Help>About Larkspan"))->trigger();
    QVERIFY(aboutStillOpen);
    // Inside the program, so a build copied anywhere shows the same notices.
    QCOMPARE(source, QString("Source: :/larkspan/notices/licenses.md"));
    QVERIFY2(text.contains("Open-source notices"), qPrintable(text.left(200)));
    QVERIFY(documents.contains("Full text: LGPL-3.0"));
    // An unreadable file turns into an empty string here and fails the search.
    QVERIFY(LicencesDialog::readShipped(QStringLiteral("licenses/LGPL-3.0.txt")).value_or(QString())
                .contains("GNU LESSER GENERAL PUBLIC LICENSE"));
}

// The moc include after this line is needed because the Q_OBJECT class is defined in a source
// file, not a header.
LARKSPAN_TEST_MAIN(TestDiagnosticsAndAbout)
#include "tst_diagnosticsandabout.moc"
