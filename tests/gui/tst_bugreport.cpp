/*
 * Checks the bug report feature at two levels. The table-driven tests call BugReportService
 * directly with literal expected text, while the others drive BugReportDialog and read what the
 * fixture's m_prompts recorded. In the window tests a dialogHandler receives the dialog, works its
 * widgets and copies what it saw into locals, which the test body compares after the menu entry's
 * trigger() returns. The crash test adds a CrashService that the window points to, so each test
 * starts from init() and ends in cleanup(), which also drops that service.
 */
#include "gui/help/bugreportdialog.h"
#include "services/app/bugreportservice.h"
#include "services/app/crashservice.h"
#include "support/windowfixture.h"
#include "utils/version.h"

#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QDir>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>
#include <stdexcept>

using namespace larkspan;

// Bug reports from the running window: what the dialog shows is what the
// mail carries, how the link is encoded, the clipboard fall-back, and the
// crash road that offers a traceback once.
class TestBugReport : public QObject, protected test::WindowFixture {
    Q_OBJECT
private slots:
    void init() { setUpWindowFixture(); }
    // The window in the crash test is given a raw pointer to m_crashes, so the fixture is torn
    // down first and the service released last. The other tests leave m_crashes null, and
    // resetting it then does nothing.
    void cleanup() {
        tearDownWindowFixture();
        m_crashes.reset();
    }

    void contextLines_data();
    void contextLines();
    void bodyAndLink_data();
    void bodyAndLink();
    void theMailSentIsTheTextShown_data();
    void theMailSentIsTheTextShown();
    void copyToClipboardKeepsTheDialogOpen();
    void aCrashOffersItsTracebackOnceAndMasksTheHomeFolder();

private:
    // The body of a mailto link, decoded.
    static QString decodedBody(const QByteArray &link) {
        // The link must contain "&body=", whose six characters are what at + 6 skips. The body is
        // taken to the end of the link, so it has to be the last field. Percent decoding leaves a
        // plus sign as it is, so a space wrongly sent as "+" would show up in the comparison.
        const int at = int(link.indexOf("&body="));
        return QUrl::fromPercentEncoding(link.mid(at + 6));
    }
    // Matches the button's whole text and returns the first hit. Callers click the result without
    // a null check, so a renamed button has to be renamed here in the tests as well.
    static QPushButton *button(QDialog &dialog, const QString &text) {
        for (QPushButton *b : dialog.findChildren<QPushButton *>())
            if (b->text() == text)
                return b;
        return nullptr;
    }
    // Constant values in place of the machine's own let the tables spell out whole bodies and
    // encoded subjects. With the default null hash the version line is plain "Larkspan: v2.1.74",
    // without a build suffix.
    static BugReportContext fixedContext(const QString &hash = {}) {
        BugReportContext c;
        c.appVersion = QStringLiteral("2.1.74");
        c.gitHash = hash;
        c.osName = QStringLiteral("Linux");
        c.osRelease = QStringLiteral("6.1.0");
        c.osMachine = QStringLiteral("x86_64");
        c.runtimeVersion = QStringLiteral("GCC 12");
        c.qtVersion = QStringLiteral("6.4.2 / Qt 6.4.2");
        return c;
    }
    std::unique_ptr<CrashService> m_crashes;
};

void TestBugReport::contextLines_data() {
    QTest::addColumn<QString>("hash");
    QTest::addColumn<QString>("first");
    QTest::newRow("no build") << QString() << QStringLiteral("Larkspan: v%1").arg(QLatin1String(VERSION));
    QTest::newRow("build") << QStringLiteral("abc1234")
                           << QStringLiteral("Larkspan: v%1 (build abc1234)").arg(QLatin1String(VERSION));
}

// Collects from the running machine, so the expected values come from QSysInfo and qVersion() at
// run time. Only the word Linux is fixed, which ties this test to that platform.
void TestBugReport::contextLines() {
    QFETCH(QString, hash);
    QFETCH(QString, first);
    const BugReportContext context = BugReportService::collectContext(hash);
    const QStringList lines = context.asDisplayLines();
    QCOMPARE(lines.size(), 4);
    QCOMPARE(lines.at(0), first);
    QCOMPARE(lines.at(1), QStringLiteral("Operating System: Linux %1 (%2)")
                              .arg(QSysInfo::kernelVersion(), QSysInfo::currentCpuArchitecture()));
    // The runtime's name depends on the compiler, so this asks only for a label followed by a
    // value that is not empty.
    QVERIFY(lines.at(2).contains(QStringLiteral(": ")) && !lines.at(2).endsWith(QStringLiteral(": ")));
    // The first version is the Qt the test was compiled against, the second the one loaded at run
    // time; the two may differ.
    QCOMPARE(lines.at(3), QStringLiteral("Qt: " QT_VERSION_STR " / Qt ") + QString::fromLatin1(qVersion()));
    QCOMPARE(context.asBodyBlock(), lines.join(QLatin1Char('\n')));
}

void TestBugReport::bodyAndLink_data() {
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("traceback");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("subjectPart"); // the encoded subject
    QTest::addColumn<QStringList>("inLink");
    // Repeats the values of fixedContext(); a change there must be made here too.
    const QString environment = QStringLiteral("---\nEnvironment (auto-collected):\nLarkspan: v2.1.74\n"
                                               "Operating System: Linux 6.1.0 (x86_64)\nC++ runtime: GCC 12\n"
                                               "Qt: 6.4.2 / Qt 6.4.2\n");
    // The leading newline makes the blank line between the environment block and the footer.
    const QString footer = QStringLiteral("\nSent from Larkspan. Manuscript content is never included.\n");
    // Text of nothing but white space counts as missing: the description becomes the placeholder,
    // and the traceback adds neither its section nor "(crash)" to the subject.
    QTest::newRow("blank description, blank traceback")
        << QStringLiteral("  \n ") << QStringLiteral(" \n\t ")
        << QStringLiteral("(no description provided)\n\n") + environment + footer
        << QStringLiteral("Larkspan%20Bug%20Report%20%E2%80%94%20v2.1.74") << QStringList{};
    // The description is trimmed at both ends but keeps its inner line break, sent as %0A. The
    // typed plus becomes %2B, and "ï" becomes its two UTF-8 bytes, %C3%AF.
    QTest::newRow("reserved and non-ASCII characters")
        << QStringLiteral(" a/b & c=d+e\nnaïve ") << QString()
        << QStringLiteral("a/b & c=d+e\nnaïve\n\n") + environment + footer
        << QStringLiteral("Larkspan%20Bug%20Report%20%E2%80%94%20v2.1.74")
        << QStringList{QStringLiteral("body=a%2Fb%20%26%20c%3Dd%2Be%0Ana%C3%AFve%0A%0A---")};
    // The traceback is trimmed too: "\n  at save()\nError: boom  \n" arrives as "at save()\nError:
    // boom". A traceback with text also puts "(crash)" into the subject, its brackets encoded as
    // %28 and %29.
    QTest::newRow("crash")
        << QStringLiteral("Saving") << QStringLiteral("\n  at save()\nError: boom  \n")
        << QStringLiteral("Saving\n\n") + environment +
               QStringLiteral("\n---\nMost recent traceback (auto-collected):\nat save()\nError: boom\n") + footer
        << QStringLiteral("Larkspan%20Bug%20Report%20%28crash%29%20%E2%80%94%20v2.1.74")
        << QStringList{QStringLiteral("at%20save%28%29%0AError%3A%20boom")};
}

void TestBugReport::bodyAndLink() {
    QFETCH(QString, description);
    QFETCH(QString, traceback);
    QFETCH(QString, body);
    QFETCH(QString, subjectPart);
    QFETCH(QStringList, inLink);
    const BugReportContext context = fixedContext();
    // Only a null string becomes "no traceback". The blank one in the first row is not null, so it
    // reaches the service as a present but empty-looking value, which is a case of its own.
    const std::optional<QString> trace = traceback.isNull() ? std::nullopt : std::optional<QString>(traceback);
    QCOMPARE(BugReportService::buildReportBody(description, context, trace), body);
    const QString link = BugReportService::buildMailtoUrl(description, context, QStringLiteral("a@b.c"), trace);
    QVERIFY2(link.startsWith(QStringLiteral("mailto:a@b.c?subject=") + subjectPart + QStringLiteral("&body=")),
             qPrintable(link));
    // A space must travel as %20, since mailto links do not define "+" as a space and a mail
    // program may show it literally.
    QVERIFY(!link.contains(QLatin1Char('+')) && !link.contains(QLatin1Char(' ')));
    for (const QString &part : inLink)
        QVERIFY2(link.contains(part), qPrintable(part));
    // Decoding must give back exactly the body checked above, so nothing is lost or encoded twice
    // on the way into the link.
    QCOMPARE(decodedBody(link.toLatin1()), body);
}

void TestBugReport::theMailSentIsTheTextShown_data() {
    QTest::addColumn<bool>("mailClient");
    QTest::newRow("a mail client takes the link") << true;
    QTest::newRow("no mail client: the clipboard") << false;
}

void TestBugReport::theMailSentIsTheTextShown() {
    QFETCH(bool, mailClient);
    QVERIFY(showWindow());
    // Sets what the fake prompts answer when the dialog asks them to open the link; false plays a
    // machine without a mail program.
    m_prompts.urlOpens = mailClient;
    // The clipboard outlives a single row, and the last check of the mail client row expects it to
    // be empty.
    QGuiApplication::clipboard()->clear();
    QString shownContext;
    QString payload;
    // The starting values are ones the checks below refuse: -1 is neither Accepted nor Rejected,
    // and hasTraceback begins as true. If the handler never ran, the test would fail instead of
    // passing on defaults.
    int result = -1;
    QString title;
    bool hasTraceback = true;
    bool stillOpen = false;
    QString keptText;
    // Both return statements must yield int, hence the cast: a lambda without a written return
    // type cannot mix the enum with an int. Dialogs of another type are turned away untouched.
    m_prompts.dialogHandler = [&](QDialog &dialog) {
        auto *report = qobject_cast<BugReportDialog *>(&dialog);
        if (!report)
            return int(QDialog::Rejected);
        dialog.show();
        title = dialog.windowTitle();
        hasTraceback = dialog.findChild<QPlainTextEdit *>(QStringLiteral("bugReportTraceback")) != nullptr;
        shownContext = dialog.findChild<QLabel *>(QStringLiteral("bugReportContext"))->text();
        QTest::keyClicks(dialog.findChild<QPlainTextEdit *>(QStringLiteral("bugReportDescription")),
                         QStringLiteral("Export & save / fails = 100%"));
        // Read after typing and before the click, so it is the text as the author last saw it.
        payload = report->clipboardPayload();
        button(dialog, QStringLiteral("Open in Email Client"))->click();
        // A dialog that was not finished still has result 0, the same as Rejected. That is why
        // visibility is recorded as well: it tells "still open" from "closed by rejecting".
        result = dialog.result();
        stillOpen = dialog.isVisible();
        keptText = report->description();
        if (!mailClient)
            button(dialog, QStringLiteral("Copy to Clipboard"))->click();
        return result;
    };
    QAction *entry = test::menuEntry(m_window->menuBar(), QStringLiteral("Help>Report a Bug\u2026"));
    QVERIFY(entry && entry->isEnabled());
    entry->trigger();
    // Without a mail program the dialog stays open with the author's text.
    QCOMPARE(result, int(mailClient ? QDialog::Accepted : QDialog::Rejected));
    QCOMPARE(stillOpen, !mailClient);
    QCOMPARE(keptText, QStringLiteral("Export & save / fails = 100%"));
    QCOMPARE(title, QStringLiteral("Report a Bug"));
    QVERIFY(!hasTraceback);
    QCOMPARE(shownContext, BugReportService::collectContext().asBodyBlock());
    QVERIFY(payload.contains(shownContext));
    QVERIFY(payload.contains(QStringLiteral("Export & save / fails = 100%\n")));
    // Holds in both rows, because the attempt is recorded even when no mail program takes it.
    QCOMPARE(m_prompts.openedUrls().size(), 1);
    const QUrl url = m_prompts.openedUrls().first();
    // Handed over as built: Qt encoded nothing a second time.
    const QString built = BugReportService::buildMailtoUrl(QStringLiteral("Export & save / fails = 100%"),
                                                           BugReportService::collectContext());
    // A second encoding would turn the "%25" that stands for the typed percent sign into "%2525",
    // and the two links would differ.
    QCOMPARE(QString::fromLatin1(url.toEncoded()), built);
    QVERIFY(url.toEncoded().contains("%2F%20fails%20%3D%20100%25"));
    // Rebuilds the clipboard form from the parts of the opened link; url.path() of a mailto link
    // is the address. The three values go into one arg() call because chained calls would search
    // the inserted text for place markers again, and the description holds a percent sign.
    QCOMPARE(QStringLiteral("To: %1\nSubject: %2\n\n%3")
                 .arg(url.path(), BugReportService::subject(BugReportService::collectContext()),
                      decodedBody(url.toEncoded())),
             payload);
    QString told;
    QString copied;
    // A box that did not appear leaves its string null, which compares equal to the empty text
    // expected when the mail client took the link.
    for (const auto &r : m_prompts.asked()) {
        if (r.kind == QLatin1String("information") && r.title == QLatin1String("No Email Client"))
            told = r.text;
        if (r.kind == QLatin1String("information") && r.title == QLatin1String("Copied"))
            copied = r.text;
    }
    QCOMPARE(told, mailClient ? QString()
                              : QStringLiteral("No email program opened on this machine, so nothing was sent. Your "
                                               "report is still here: choose Copy to Clipboard and paste it into an "
                                               "email to %1.")
                                    .arg(QLatin1String(BUG_REPORT_ADDRESS)));
    // Plain words: the boxes show their text as it is.
    QVERIFY(!told.contains(QLatin1Char('<')) && !copied.contains(QLatin1Char('<')));
    QCOMPARE(QGuiApplication::clipboard()->text(), mailClient ? QString() : payload);
}

// Builds the dialog without a main window. The build hash "feed" must stay out of the subject: the
// expected header goes from the version straight to the blank line.
void TestBugReport::copyToClipboardKeepsTheDialogOpen() {
    BugReportDialog dialog(m_prompts, nullptr, QStringLiteral("feed"));
    dialog.show();
    QTest::keyClicks(dialog.findChild<QPlainTextEdit *>(QStringLiteral("bugReportDescription")),
                     QStringLiteral("It froze"));
    button(dialog, QStringLiteral("Copy to Clipboard"))->click();
    QVERIFY(dialog.isVisible());
    QCOMPARE(QGuiApplication::clipboard()->text(), dialog.clipboardPayload());
    QVERIFY(dialog.clipboardPayload().startsWith(
        QStringLiteral("To: %1\nSubject: Larkspan Bug Report \u2014 v%2\n\nIt froze\n\n---\n")
            .arg(QLatin1String(BUG_REPORT_ADDRESS), QLatin1String(VERSION))));
    QCOMPARE(m_prompts.asked().last().title, QStringLiteral("Copied"));
    QCOMPARE(m_prompts.asked().last().text,
             QStringLiteral("The full bug report has been copied to your clipboard. Paste it into an email to %1.")
                 .arg(QLatin1String(BUG_REPORT_ADDRESS)));
    QVERIFY(m_prompts.openedUrls().isEmpty());
}

void TestBugReport::aCrashOffersItsTracebackOnceAndMasksTheHomeFolder() {
    // The window is built by hand here because it needs both a build hash and the crash service,
    // which must exist before the window receives its pointer.
    m_crashes = std::make_unique<CrashService>(m_home->filePath(QStringLiteral("crashes")));
    m_window = std::make_unique<MainWindow>(*m_manuscripts, m_prompts, MainWindowOptions{}, QStringLiteral("c0ffee"),
                                            m_crashes.get());
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    const QString home = QDir::homePath();
    struct Seen {
        QString title, traceback, payload;
    };
    QList<Seen> seen;
    m_prompts.dialogHandler = [&](QDialog &dialog) {
        if (auto *report = qobject_cast<BugReportDialog *>(&dialog)) {
            auto *view = dialog.findChild<QPlainTextEdit *>(QStringLiteral("bugReportTraceback"));
            // A dialog without a traceback view is recorded with an empty traceback, so a missing
            // view fails the checks below rather than crashing the handler.
            seen.append({dialog.windowTitle(), view ? view->toPlainText() : QString(), report->clipboardPayload()});
        }
        return int(QDialog::Rejected);
    };
    m_crashes->handleUncaught(std::make_exception_ptr(
        std::runtime_error(("cannot read " + home + "/LarkspanProjects/book.larkspan").toStdString())));
    // Raised before the test returns to the event loop. The two failures must lead to a single
    // dialog, which shows the first; the second becomes the most recent one, found later through
    // the menu.
    m_crashes->handleUncaught(std::make_exception_ptr(std::runtime_error("second failure")));
    QTRY_COMPARE(seen.size(), 1);
    // QTRY_COMPARE stops as soon as one dialog has been seen, so the loop runs a little longer to
    // give an unwanted second one time to appear.
    QTest::qWait(50);
    QCOMPARE(seen.size(), 1);
    const Seen crash = seen.first();
    QCOMPARE(crash.title, QStringLiteral("An unexpected error occurred"));
    QVERIFY2(crash.traceback.contains(QStringLiteral("cannot read ~/LarkspanProjects/book.larkspan")),
             qPrintable(crash.traceback));
    // The path must be shortened to "~" in the view and in the copied text alike, as the payload
    // is what leaves the machine.
    QVERIFY(!crash.traceback.contains(home));
    QVERIFY(!crash.payload.contains(home));
    QVERIFY(crash.payload.contains(QStringLiteral("Most recent traceback (auto-collected):\n") + crash.traceback));
    QVERIFY(crash.payload.contains(QStringLiteral("(crash)")));
    QVERIFY(crash.payload.contains(QStringLiteral("(build c0ffee)")));
    // Rejected: nothing left the machine.
    QVERIFY(m_prompts.openedUrls().isEmpty());

    // The menu offers the most recent traceback of this run.
    test::menuEntry(m_window->menuBar(), QStringLiteral("Help>Report a Bug\u2026"))->trigger();
    QCOMPARE(seen.size(), 2);
    QCOMPARE(seen.last().title, QStringLiteral("An unexpected error occurred"));
    QVERIFY(seen.last().traceback.contains(QStringLiteral("second failure")));

    // Once the dialog is closed, a later crash reports again.
    m_crashes->handleUncaught(std::make_exception_ptr(std::runtime_error("third failure")));
    // Waits because the crash dialog comes up from the event loop; the menu's dialog above was
    // already recorded when trigger() returned.
    QTRY_COMPARE(seen.size(), 3);
    QVERIFY(seen.last().traceback.contains(QStringLiteral("third failure")));
}

// The .moc include below has to stay, as the Q_OBJECT class is defined in a .cpp file.
LARKSPAN_TEST_MAIN(TestBugReport)
#include "tst_bugreport.moc"
