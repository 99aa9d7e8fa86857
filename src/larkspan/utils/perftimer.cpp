/*
 * Times blocks and reports each result to up to three outlets: standard error, a log file and a
 * telemetry sink. An ending timer tests three atomic flags without the lock, then serves the
 * outlets one after another. The log path, size limit and sink are read and changed under one
 * mutex, which is also held during all work on the log file. readEntries parses the tab-separated
 * lines that appendEntry writes.
 */
#include "utils/perftimer.h"

#include "utils/clock.h"
#include "utils/errorlog.h"
#include "utils/stderrlog.h"
#include "utils/textrules.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringDecoder>
#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>

namespace larkspan {

namespace {

// The flags are atomic so that an ending timer can test them without locking. logPath, maxBytes
// and sink may be touched only with `lock` held.
struct ProfilingState {
    std::mutex lock;
    std::atomic<bool> environmentFlag{perftimer::environmentFlagFrom(qgetenv("LARKSPAN_PERF"))};
    std::atomic<bool> runtimeFlag{false};
    std::atomic<bool> hasSink{false};
    std::optional<QString> logPath;
    qint64 maxBytes = perftimer::DEFAULT_MAX_LOG_BYTES;
    std::shared_ptr<const perftimer::TelemetrySink> sink;
};

// A local static is built on first use, so a timer that runs during static initialisation
// elsewhere still finds it ready.
ProfilingState &state() {
    static ProfilingState instance;
    return instance;
}

// Reads LARKSPAN_PERF when the program loads, not at the first timer.
[[maybe_unused]] const bool g_stateLoaded = (state(), true);

#ifdef Q_OS_WIN
constexpr char LINE_END[] = "\r\n";
#else
constexpr char LINE_END[] = "\n";
#endif

// Keeps the newest part of the log, starting at a whole entry. Called with
// the lock held.
void trimLocked(const QString &path, qint64 maxBytes) {
    QFile file(path);
    const qint64 size = file.size();
    if (size <= maxBytes || !file.exists())
        return;
    // Cutting to 80 per cent of the limit leaves room for new entries, so the file is not
    // rewritten at every append. With a limit of 1000 bytes, a file of 1001 is read from byte 201
    // and at most 800 bytes stay.
    const qint64 target = std::max<qint64>(1, qint64(double(maxBytes) * 0.8));
    if (!file.open(QIODevice::ReadOnly))
        return;
    if (!file.seek(std::max<qint64>(0, size - target)))
        return;
    QByteArray tail = file.read(target);
    file.close();
    // The cut may fall inside an entry, so everything up to and including the first line break
    // goes. A tail without a line break is kept whole.
    const qsizetype newline = tail.indexOf('\n');
    if (newline >= 0)
        tail.remove(0, newline + 1);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    file.write(tail);
}

// The line is put together before the lock is taken, so only the file work runs under it. Without
// a path, or when opening or writing fails, the entry is dropped silently.
void appendEntry(double ms, const QString &label) {
    QString cleaned = label;
    for (QChar &c : cleaned) {
        const char16_t u = c.unicode();
        // A tab separates fields and a line break ends an entry, so neither may remain in the
        // label; each becomes one blank.
        if (u == u'\t' || u == u'\n' || u == u'\r' || u == u'\v' || u == u'\f' || (u >= 0x1c && u <= 0x1e) || u == 0x85
            || u == 0x2028 || u == 0x2029)
            c = QLatin1Char(' ');
    }
    const QString stamp =
        Clock::now().toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + QStringLiteral("+00:00");
    const QByteArray line = (stamp + QLatin1Char('\t') + QString::number(ms, 'f', 1) + QLatin1Char('\t') + cleaned).toUtf8()
                            + LINE_END;

    ProfilingState &s = state();
    std::lock_guard guard(s.lock);
    if (!s.logPath || s.logPath->isEmpty())
        return;
    {
        // This block closes the file, which flushes the new line, before trimLocked opens the same
        // path and asks for its size.
        QFile file(*s.logPath);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
            return;
        if (file.write(line) != line.size())
            return;
    }
    trimLocked(*s.logPath, s.maxBytes);
}

} // namespace

PerfTimer::PerfTimer(QString label) : m_label(std::move(label)) { m_clock.start(); }

PerfTimer::~PerfTimer() {
    ProfilingState &s = state();
    const bool toStderr = s.environmentFlag.load(std::memory_order_relaxed);
    const bool toLog = s.runtimeFlag.load(std::memory_order_relaxed);
    const bool toSink = s.hasSink.load(std::memory_order_relaxed);
    if (!toStderr && !toLog && !toSink)
        return;
    // Read once before the outlets run, so they all report the same time and their own cost is not
    // counted.
    const double ms = double(m_clock.nsecsElapsed()) / 1.0e6;
    // Nothing here may escape a destructor, which may run during unwinding;
    // each outlet fails on its own without stopping the next.
    try {
        if (toStderr)
            printStderr(QStringLiteral("[PERF] %1: %2ms").arg(m_label, QString::number(ms, 'f', 1)));
    } catch (const std::exception &error) {
        ignoreError(error, "timing is diagnostics: a failed outlet is dropped, and nothing may leave this destructor");
    }
    try {
        if (toLog)
            appendEntry(ms, m_label);
    } catch (const std::exception &error) {
        ignoreError(error, "timing is diagnostics: a failed outlet is dropped, and nothing may leave this destructor");
    }
    try {
        if (toSink) {
            // The sink is copied under the lock but called after its release, so it may itself
            // call perftimer functions without a deadlock. The shared pointer keeps it alive if
            // another thread replaces it meanwhile.
            std::shared_ptr<const perftimer::TelemetrySink> sink;
            {
                std::lock_guard guard(s.lock);
                sink = s.sink;
            }
            if (sink && *sink)
                (*sink)(perftimer::eventName(m_label), roundHalfEven(ms));
        }
    } catch (const std::exception &error) {
        ignoreError(error, "timing is diagnostics: a failed outlet is dropped, and nothing may leave this destructor");
    }
}

namespace perftimer {

bool environmentFlagFrom(const QByteArray &value) { return value == "1"; }

void setEnvironmentFlag(bool on) { state().environmentFlag.store(on); }

void configure(bool enabled, const std::optional<QString> &logPath, const QVariant &maxLogMb) {
    bool ok = false;
    double mb = maxLogMb.isValid() && !maxLogMb.isNull() ? maxLogMb.toDouble(&ok) : 0.0;
    // Text is converted again after trimming, and this result replaces the first one.
    if (maxLogMb.typeId() == QMetaType::QString)
        mb = maxLogMb.toString().trimmed().toDouble(&ok);
    // `ok` is still false for an unset or null value. The finite test is needed as well, because
    // text such as "inf" converts successfully.
    if (!ok || !std::isfinite(mb))
        mb = 10.0;
    const double bytes = std::trunc(mb * 1024.0 * 1024.0);
    ProfilingState &s = state();
    std::lock_guard guard(s.lock);
    s.runtimeFlag.store(enabled);
    s.logPath = logPath;
    // The upper bound is tested as a double, since casting a double too large for qint64 is
    // undefined. A size of 0.5 gives 524288 bytes, and 0 gives 1.
    s.maxBytes = std::max<qint64>(1, bytes >= 9.0e18 ? std::numeric_limits<qint64>::max() : qint64(bytes));
}

void configureTelemetry(TelemetrySink trackFn) {
    ProfilingState &s = state();
    std::lock_guard guard(s.lock);
    if (trackFn)
        s.sink = std::make_shared<const TelemetrySink>(std::move(trackFn));
    else
        s.sink.reset();
    // A timer that saw the old flag does no harm: it finds an empty pointer under the lock and
    // skips the call.
    s.hasSink.store(s.sink != nullptr);
}

// The telemetry sink does not count here: timers may still report to it while this is false.
bool isEnabled() { return state().environmentFlag.load() || state().runtimeFlag.load(); }

std::optional<QString> logPath() {
    ProfilingState &s = state();
    std::lock_guard guard(s.lock);
    return s.logPath;
}

qint64 maxLogBytes() {
    ProfilingState &s = state();
    std::lock_guard guard(s.lock);
    return s.maxBytes;
}

QList<Entry> readEntries(std::optional<int> limit) {
    // Declared outside the block so that the lock is released before the parsing starts.
    QString text;
    {
        ProfilingState &s = state();
        std::lock_guard guard(s.lock);
        if (!s.logPath || s.logPath->isEmpty())
            return {};
        QFile file(*s.logPath);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        const QByteArray bytes = file.readAll();
        if (file.error() != QFileDevice::NoError)
            return {};
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        text = decoder.decode(bytes);
        // One invalid UTF-8 sequence anywhere gives an empty list, not entries with replacement
        // characters.
        if (decoder.hasError())
            return {};
    }
    QList<Entry> entries;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (QString line : lines) {
        // Splitting at "\n" leaves the "\r" of a Windows line end behind.
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (line.isEmpty())
            continue;
        const qsizetype first = line.indexOf(QLatin1Char('\t'));
        if (first < 0)
            continue;
        // Only the first two tabs divide the line, and the rest is the label. Lines with fewer
        // tabs or an unreadable number are skipped, so one damaged line does not hide the others.
        const qsizetype second = line.indexOf(QLatin1Char('\t'), first + 1);
        if (second < 0)
            continue;
        bool ok = false;
        const double ms = line.mid(first + 1, second - first - 1).trimmed().toDouble(&ok);
        if (!ok)
            continue;
        entries.append({line.left(first), ms, line.mid(second + 1)});
    }
    // Entries are appended in time order, so the newest are at the end: of 5 entries with limit 2,
    // those from index 3 on stay. A limit below 1 keeps them all.
    if (limit && *limit >= 1 && entries.size() > *limit)
        entries = entries.mid(entries.size() - *limit);
    return entries;
}

// Opening with Truncate is what empties the file; a file that does not exist yet is created empty.
// False means that no path is set or the file could not be opened.
bool clearLog() {
    ProfilingState &s = state();
    std::lock_guard guard(s.lock);
    if (!s.logPath || s.logPath->isEmpty())
        return false;
    QFile file(*s.logPath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    file.close();
    return true;
}

QString eventName(const QString &label) {
    static const QRegularExpression separators(QStringLiteral("[^a-z0-9]+"));
    // Lower-casing must come first, because the pattern counts capitals as separators. "Load: Page
    // 2!" becomes "load_page_2_", loses the last underscore and returns as "perf_load_page_2".
    QString name = label.toLower();
    name.replace(separators, QStringLiteral("_"));
    while (name.startsWith(QLatin1Char('_')))
        name.remove(0, 1);
    while (name.endsWith(QLatin1Char('_')))
        name.chop(1);
    return name.isEmpty() ? QStringLiteral("perf_unknown") : QStringLiteral("perf_") + name;
}

} // namespace perftimer

} // namespace larkspan
