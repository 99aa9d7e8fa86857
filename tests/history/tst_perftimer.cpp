/*
 * Scoped PerfTimer objects are run here and the tests then look at what reached standard error,
 * the log file or the telemetry sink. A timer reports when its block ends, so the results are read
 * after the closing brace. The settings made through setEnvironmentFlag, configure and
 * configureTelemetry are shared by the whole process, so they are reset before and after each
 * test. Reading, limiting and clearing are checked apart from timing, on log bytes written by
 * hand.
 */
#include "support/testhome.h"
#include "utils/clock.h"
#include "utils/perftimer.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryFile>
#include <QThread>
#include <QtTest>
#include <cstdio>
#include <stdexcept>
#include <unistd.h>

using namespace larkspan;

namespace {

// Collects what the process writes to standard error while it lives.
class StderrCapture {
public:
    StderrCapture() {
        // The file must be open before its handle can take over descriptor 2. The flush sends text
        // buffered so far to the real stream, so it does not turn up in the capture.
        m_file.open();
        std::fflush(stderr);
        m_saved = dup(2);
        dup2(m_file.handle(), 2);
    }
    ~StderrCapture() { restore(); }
    QByteArray text() {
        // Restoring first flushes pending output into the file and ends the capture, so later
        // output goes to the real stream again. The file is then read by name through a second
        // QFile.
        restore();
        QFile again(m_file.fileName());
        again.open(QIODevice::ReadOnly);
        return again.readAll();
    }

private:
    void restore() {
        // A negative m_saved means the stream is already back. This lets the destructor run after
        // text() without closing the same descriptor twice.
        if (m_saved < 0)
            return;
        // The flush has to come while descriptor 2 still points at the temporary file, or buffered
        // text would escape the capture.
        std::fflush(stderr);
        dup2(m_saved, 2);
        close(m_saved);
        m_saved = -1;
    }
    // Members are destroyed after the destructor body, so the stream is restored before this file
    // is closed and removed.
    QTemporaryFile m_file;
    int m_saved = -1;
};

QByteArray readAll(const QString &path) {
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

// The return type must stay void, because QVERIFY leaves the function with a bare return.
void writeAll(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

} // namespace

class TestPerfTimer : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void environmentFlagPrintsOnlyToStderr();
    void environmentValue_data();
    void environmentValue();
    void logLineFormat();
    void eventNames_data();
    void eventNames();
    void maxLogSize_data();
    void maxLogSize();
    void tinyMaximumLeavesLogEmpty();
    void trimKeepsNewestWholeEntries();
    void readingSkipsMalformedLines();
    void readingWithLimit_data();
    void readingWithLimit();
    void clearing();
    void failingSinkChangesNothing();
    void timersOnManyThreadsWriteWholeLines();
};

// Dropping the path also keeps a later test from logging into the folder of an earlier one.
void TestPerfTimer::init() {
    perftimer::setEnvironmentFlag(false);
    perftimer::configure(false, std::nullopt);
    perftimer::configureTelemetry({});
}

// This also runs when a failed check left the test early, so the fixed clock of logLineFormat does
// not leak into the next test.
void TestPerfTimer::cleanup() {
    init();
    Clock::clearOverride();
}

void TestPerfTimer::environmentFlagPrintsOnlyToStderr() {
    test::TestHome home;
    const QString log = home.filePath("profiling.log");
    // Profiling is off but a path is set, so only the environment flag can enable the timer, and a
    // log file appearing would be a mistake.
    perftimer::configure(false, log);
    perftimer::setEnvironmentFlag(true);
    QVERIFY(perftimer::isEnabled());
    StderrCapture capture;
    { PerfTimer timer(QStringLiteral("manuscript load")); }
    const QByteArray printed = capture.text();
    QVERIFY2(printed.startsWith("[PERF] manuscript load: "), printed.constData());
    // The duration has one decimal and its unit follows without a space, as in 0.3ms.
    QVERIFY(QRegularExpression(QStringLiteral("^\\[PERF\\] manuscript load: \\d+\\.\\dms\\n$")).match(QString::fromUtf8(printed)).hasMatch());
    QVERIFY(!QFile::exists(log));

    perftimer::setEnvironmentFlag(false);
    QVERIFY(!perftimer::isEnabled());
    // The first capture gave the stream back in text(), so this one saves the real stream and not
    // the first temporary file.
    StderrCapture quiet;
    { PerfTimer timer(QStringLiteral("manuscript load")); }
    QCOMPARE(quiet.text(), QByteArray());
}

void TestPerfTimer::environmentValue_data() {
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<bool>("on");
    // Of these values only the exact text 1 turns the flag on. Neither true nor a 1 with a leading
    // space counts, so the value is not trimmed.
    QTest::newRow("one") << QByteArray("1") << true;
    QTest::newRow("true") << QByteArray("true") << false;
    QTest::newRow("zero") << QByteArray("0") << false;
    QTest::newRow("unset") << QByteArray() << false;
    QTest::newRow("padded") << QByteArray(" 1") << false;
}

void TestPerfTimer::environmentValue() {
    QFETCH(QByteArray, value);
    QFETCH(bool, on);
    QCOMPARE(perftimer::environmentFlagFrom(value), on);
}

void TestPerfTimer::logLineFormat() {
    test::TestHome home;
    const QString log = home.filePath("profiling.log");
    // A fixed UTC instant makes the stamp predictable, down to the milliseconds and the +00:00
    // offset.
    Clock::setOverride([] { return QDateTime(QDate(2025, 3, 1), QTime(9, 30, 5, 123), Qt::UTC); });
    perftimer::configure(true, log);
    QVERIFY(perftimer::isEnabled());
    QCOMPARE(perftimer::logPath(), std::optional<QString>(log));
    { PerfTimer timer(QStringLiteral("export\tDOCX\nnow")); }
    const QByteArray line = readAll(log);
    // Tabs separate the fields and a newline ends the entry, so both must become spaces inside a
    // label. Otherwise this one label would spill into further fields and a second line.
    QVERIFY2(QRegularExpression(QStringLiteral("^2025-03-01T09:30:05\\.123\\+00:00\\t\\d+\\.\\d\\texport DOCX now\\n$"))
                 .match(QString::fromUtf8(line))
                 .hasMatch(),
             line.constData());
    const auto entries = perftimer::readEntries();
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries[0].timestamp, QStringLiteral("2025-03-01T09:30:05.123+00:00"));
    QCOMPARE(entries[0].label, QStringLiteral("export DOCX now"));
    // The duration is really measured and differs from run to run, so only its sign can be
    // checked.
    QVERIFY(entries[0].ms >= 0.0);
}

void TestPerfTimer::eventNames_data() {
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("event");
    QTest::newRow("plain") << "export DOCX" << "perf_export_docx";
    QTest::newRow("spaces") << "entity panel refresh" << "perf_entity_panel_refresh";
    QTest::newRow("blanks only") << "   " << "perf_unknown";
    QTest::newRow("empty") << "" << "perf_unknown";
    // A run of characters other than ASCII letters and digits gives one underscore: the accented
    // letter and the two spaces collapse together, and the closing mark leaves nothing at the end.
    QTest::newRow("accented letters separate") << "Café  load!" << "perf_caf_load";
    QTest::newRow("digits kept") << "--Step 2--" << "perf_step_2";
}

void TestPerfTimer::eventNames() {
    QFETCH(QString, label);
    QFETCH(QString, event);
    QCOMPARE(perftimer::eventName(label), event);
}

void TestPerfTimer::maxLogSize_data() {
    QTest::addColumn<QVariant>("mb");
    QTest::addColumn<qint64>("bytes");
    QTest::newRow("one") << QVariant(1.0) << qint64(1048576);
    QTest::newRow("integer") << QVariant(25) << qint64(25 * 1048576);
    // 0.000001 times 1048576 is about 1.05, which becomes 1 byte. Zero is raised to the same 1, so
    // the maximum stays positive.
    QTest::newRow("tiny") << QVariant(0.000001) << qint64(1);
    QTest::newRow("zero") << QVariant(0) << qint64(1);
    QTest::newRow("text number") << QVariant(QStringLiteral("2")) << qint64(2 * 1048576);
    // Text that is no number falls back to 10 MiB, as does a null value, while the text 2 above is
    // converted.
    QTest::newRow("not a number") << QVariant(QStringLiteral("big")) << qint64(10 * 1048576);
    QTest::newRow("null") << QVariant() << qint64(10 * 1048576);
}

void TestPerfTimer::maxLogSize() {
    QFETCH(QVariant, mb);
    QFETCH(qint64, bytes);
    perftimer::configure(true, std::nullopt, mb);
    QCOMPARE(perftimer::maxLogBytes(), bytes);
}

void TestPerfTimer::tinyMaximumLeavesLogEmpty() {
    test::TestHome home;
    const QString log = home.filePath("profiling.log");
    // The maximum comes to one byte. No whole entry fits, so each append is trimmed away again and
    // an empty file remains.
    perftimer::configure(true, log, 0.000001);
    for (int i = 0; i < 3; ++i) {
        PerfTimer timer(QStringLiteral("spell highlight"));
    }
    QVERIFY(QFile::exists(log));
    QCOMPARE(QFileInfo(log).size(), qint64(0));
}

void TestPerfTimer::trimKeepsNewestWholeEntries() {
    test::TestHome home;
    const QString log = home.filePath("profiling.log");
    // Entries of 64 bytes each, exactly 1 MiB in all: the next append crosses the maximum.
    QByteArray body;
    int n = 0;
    while (body.size() < 1048576) {
        QByteArray line = "2025-03-01T09:30:05.123+00:00\t1.0\t" + QByteArray::number(n++).rightJustified(28, 'x') + "\n";
        Q_ASSERT(line.size() == 64);
        body += line;
    }
    writeAll(log, body);
    perftimer::configure(true, log, 1);
    { PerfTimer timer(QStringLiteral("report generation")); }
    const QByteArray after = readAll(log);
    // 838860 is four fifths of 1048576, rounded down. The lower bound allows for the bytes lost by
    // cutting at the start of an entry, so a trim that dropped much more would fail.
    QVERIFY(after.size() <= 838860);
    QVERIFY(after.size() > 838860 - 128);
    // It begins at a whole entry and ends with the new one.
    QVERIFY(after.startsWith("2025-03-01T09:30:05.123+00:00\t1.0\t"));
    QVERIFY(after.endsWith("\treport generation\n"));
    // What is kept must be old text carried over unchanged.
    QVERIFY(body.contains(after.left(64)));

    // Below the maximum nothing is trimmed.
    const qint64 size = after.size();
    { PerfTimer timer(QStringLiteral("citation scan")); }
    // The trim left at least 1048576 - 838860 = 209716 bytes of room, so one more entry can only
    // make the file grow.
    QVERIFY(QFileInfo(log).size() > size);
}

void TestPerfTimer::readingSkipsMalformedLines() {
    test::TestHome home;
    const QString log = home.filePath("profiling.log");
    // Three lines survive. t2 lacks a label, t3 has no number and the blank line has no fields. t4
    // keeps the tab inside its label but loses the carriage return, and t5 is accepted with a
    // padded number and no final newline.
    writeAll(log, "t1\t1.5\tfirst\n"
                  "t2\t2.0\n"
                  "t3\tfast\tthird\n"
                  "\n"
                  "t4\t4.25\twith\ttab\r\n"
                  "t5\t 5 \tfifth");
    // Reading needs only the path, so it works with profiling off.
    perftimer::configure(false, log);
    const auto entries = perftimer::readEntries();
    QCOMPARE(entries.size(), 3);
    QCOMPARE(entries[0].timestamp, QStringLiteral("t1"));
    QCOMPARE(entries[0].ms, 1.5);
    QCOMPARE(entries[1].label, QStringLiteral("with\ttab"));
    QCOMPARE(entries[1].ms, 4.25);
    QCOMPARE(entries[2].label, QStringLiteral("fifth"));

    // The byte 0xff cannot occur in UTF-8, so this text yields no entry although its three fields
    // are otherwise well formed.
    writeAll(log, "t1\t1.5\tbad \xff byte\n");
    QVERIFY(perftimer::readEntries().isEmpty());
    QFile::remove(log);
    QVERIFY(perftimer::readEntries().isEmpty());
    perftimer::configure(false, std::nullopt);
    QVERIFY(perftimer::readEntries().isEmpty());
}

void TestPerfTimer::readingWithLimit_data() {
    QTest::addColumn<QVariant>("limit");
    QTest::addColumn<QString>("labels");
    // The limit keeps the newest entries, still in file order. Zero and negative limits mean no
    // limit, not an empty result.
    QTest::newRow("two") << QVariant(2) << "d,e";
    QTest::newRow("none") << QVariant() << "a,b,c,d,e";
    QTest::newRow("zero") << QVariant(0) << "a,b,c,d,e";
    QTest::newRow("negative") << QVariant(-3) << "a,b,c,d,e";
    QTest::newRow("more than there are") << QVariant(50) << "a,b,c,d,e";
}

void TestPerfTimer::readingWithLimit() {
    QFETCH(QVariant, limit);
    QFETCH(QString, labels);
    test::TestHome home;
    const QString log = home.filePath("profiling.log");
    writeAll(log, "t\t1\ta\nt\t2\tb\nt\t3\tc\nt\t4\td\nt\t5\te\n");
    perftimer::configure(false, log);
    // An invalid variant has to become nullopt here, since toInt() would turn it into 0 and the
    // row would only repeat the zero case.
    const auto entries = perftimer::readEntries(limit.isValid() ? std::optional<int>(limit.toInt()) : std::nullopt);
    QStringList got;
    for (const auto &e : entries)
        got << e.label;
    QCOMPARE(got.join(QLatin1Char(',')), labels);
}

void TestPerfTimer::clearing() {
    test::TestHome home;
    // Without a configured path there is nothing to clear, which is reported as false.
    QVERIFY(!perftimer::clearLog());
    const QString log = home.filePath("profiling.log");
    perftimer::configure(false, log);
    QVERIFY(!QFile::exists(log));
    // Clearing a log that does not exist yet creates it empty and counts as success.
    QVERIFY(perftimer::clearLog());
    QVERIFY(QFile::exists(log));
    writeAll(log, "t\t1\ta\n");
    QVERIFY(perftimer::clearLog());
    QCOMPARE(QFileInfo(log).size(), qint64(0));
    // Missing parent folders are not created, so clearing fails here.
    perftimer::configure(false, home.filePath("no/such/folder/profiling.log"));
    QVERIFY(!perftimer::clearLog());
}

void TestPerfTimer::failingSinkChangesNothing() {
    test::TestHome home;
    const QString log = home.filePath("profiling.log");
    perftimer::configure(true, log);
    QStringList events;
    qint64 duration = -1;
    perftimer::configureTelemetry([&](const QString &name, qint64 ms) {
        events << name;
        duration = ms;
        // The sink throws while the block's own exception is unwinding the stack. If this one
        // escaped from the timer's destructor, the process would terminate, so the timer has to
        // swallow it.
        throw std::runtime_error("sink broke");
    });
    bool blockErrorSeen = false;
    try {
        PerfTimer timer(QStringLiteral("export DOCX"));
        throw std::logic_error("block failed");
    } catch (const std::logic_error &error) {
        blockErrorSeen = QByteArray(error.what()) == "block failed";
    }
    QVERIFY(blockErrorSeen);
    QCOMPARE(events, QStringList{QStringLiteral("perf_export_docx")});
    QVERIFY(duration >= 0);
    // The entry is in the log once, although the sink threw.
    QCOMPARE(perftimer::readEntries().size(), 1);

    // Disconnected, with profiling off: the sink hears nothing.
    perftimer::configureTelemetry({});
    perftimer::configure(false, log);
    { PerfTimer timer(QStringLiteral("export DOCX")); }
    QCOMPARE(events.size(), 1);
    QCOMPARE(perftimer::readEntries().size(), 1);
}

void TestPerfTimer::timersOnManyThreadsWriteWholeLines() {
    test::TestHome home;
    const QString log = home.filePath("profiling.log");
    // A small maximum makes trimming run while other threads append.
    perftimer::configure(true, log, 0.004);
    std::atomic<int> sinkCalls{0};
    perftimer::configureTelemetry([&](const QString &, qint64) { ++sinkCalls; });
    QList<QThread *> threads;
    for (int t = 0; t < 6; ++t) {
        // The index is captured by value, because the loop changes it while the threads run.
        threads << QThread::create([t] {
            for (int i = 0; i < 150; ++i) {
                PerfTimer timer(QStringLiteral("thread %1 block %2").arg(t).arg(i));
            }
        });
        threads.last()->start();
    }
    for (QThread *thread : threads) {
        // All threads must end before the log is read and before sinkCalls, which the sink refers
        // to, goes out of scope.
        thread->wait();
        delete thread;
    }
    // Six threads with 150 timers each make 900 calls. Trimming drops log entries but no sink
    // calls.
    QCOMPARE(sinkCalls.load(), 900);
    const QByteArray text = readAll(log);
    QVERIFY(text.size() <= 4194);
    for (const QByteArray &line : text.split('\n')) {
        if (line.isEmpty())
            continue;
        QVERIFY2(QRegularExpression(QStringLiteral("^\\S+\\+00:00\\t\\d+\\.\\d\\tthread \\d block \\d+$"))
                     .match(QString::fromUtf8(line))
                     .hasMatch(),
                 line.constData());
    }
    QVERIFY(!perftimer::readEntries().isEmpty());
}

LARKSPAN_TEST_MAIN(TestPerfTimer)
#include "tst_perftimer.moc"
