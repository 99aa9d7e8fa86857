/*
 * Probes the environment on a thread of its own and turns each finding into a row update. run()
 * picks the fast or the slow pass by mode; both announce a row through begin() and settle it
 * through conclude(), and finishedAll follows whether the pass ended normally, returned early or
 * threw a standard exception. The slow pass must start the grammar server before it asks for the
 * server's address, because the version is read from that address. dependencyManifest() collects
 * comparable facts with the same text helpers, but returns them as a list to its caller.
 */
#include "services/app/startupcheckworker.h"

#include "integrations/grammar/languagetoolservermanager.h"
#include "integrations/grammar/setuphelper.h"
#include "services/store/settingsservice.h"
#include "services/citations/zoteroservice.h"
#include "extras/extraentrypoints.h"
#include "utils/errorlog.h"
#include "utils/extralibrary.h"
#include "utils/httpclient.h"
#include "utils/errors.h"
#include "utils/jsontext.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSysInfo>
#include <QUrlQuery>
#include <QtGlobal>
#include <optional>
#include <sqlite3.h>

namespace larkspan {

namespace {

// Takes the first line that starts with the key and skips its 12 characters. An empty result, from
// a missing file or a missing key, makes operatingSystemLine() fall back to the kernel version.
QString readOsReleasePrettyName() {
    QFile file(QStringLiteral("/etc/os-release"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.startsWith("PRETTY_NAME=")) {
            QString value = QString::fromUtf8(line.mid(12)).trimmed();
            // Quotes are optional in os-release, so each end is stripped only where one stands:
            // "Some Linux" with quotes and Some Linux without them give the same text.
            if (value.startsWith(QLatin1Char('"')))
                value.remove(0, 1);
            if (value.endsWith(QLatin1Char('"')))
                value.chop(1);
            return value;
        }
    }
    return {};
}

QString joined(const QStringList &values) { return values.join(QStringLiteral(", ")); }

// Enchant and Poppler are asked through the probes plugin (see
// utils/extralibrary.h), so the start-up maps them only on this thread.
struct SpellingProbe {
    // Tells a plugin that could not be resolved from one that answered with empty lists; the rows
    // word the two cases differently.
    bool loaded = false;
    QString version;
    QStringList englishTags;
    QStringList providers;
};

// The strings and lists are filled by the plugin through the pointers passed to it. Without an
// entry point the probe comes back with its defaults and loaded still false.
SpellingProbe probeSpelling() {
    SpellingProbe probe;
    if (const auto entry = reinterpret_cast<SpellingProbeEntry>(ExtraLibrary::resolve(PROBES_EXTRA, SPELLING_PROBE_ENTRY))) {
        entry(&probe.version, &probe.englishTags, &probe.providers);
        probe.loaded = true;
    }
    return probe;
}

// Nothing means the entry point could not be resolved, while an empty string means the library
// answered without a version. runFast() shows the second case as "installed", so the two must not
// be merged.
std::optional<QString> probePdfVersion() {
    const auto entry = reinterpret_cast<PdfProbeEntry>(ExtraLibrary::resolve(PROBES_EXTRA, PDF_PROBE_ENTRY));
    if (!entry)
        return std::nullopt;
    QString version;
    entry(&version);
    return version;
}

const QString PLUGIN_MISSING = QStringLiteral("Not available \u2014 the program's library for it is missing");

// QT_VERSION_STR is the Qt this was compiled against and qVersion() the one loaded at run time, so
// a mismatch shows in the text. The gap is two spaces for a row and one for the manifest.
QString qtVersionText(const QString &gap) {
    return QStringLiteral("Qt Widgets ") + QString::fromLatin1(QT_VERSION_STR) + gap + QStringLiteral("(Qt ") +
           QString::fromLatin1(qVersion()) + QLatin1Char(')');
}

} // namespace

// The manager is kept as a plain pointer and used from the worker's thread, so it has to outlive
// the run. Null is allowed: the slow pass then reports the server as not configured.
StartupCheckWorker::StartupCheckWorker(LanguageToolServerManager *grammarServerManager, const QString &mode,
                                       QObject *parent, int perCheckDelayMs)
    : QThread(parent), m_manager(grammarServerManager), m_mode(mode), m_delayMs(perCheckDelayMs) {}

bool StartupCheckWorker::isPackagedBuild() {
#if defined(LARKSPAN_PACKAGED)
    return true;
#else
    return false;
#endif
}

QString StartupCheckWorker::defaultSourceTag() { return isPackagedBuild() ? QStringLiteral("bundled") : DEV_TAG; }

QString StartupCheckWorker::runtimeLabel() { return QStringLiteral("C++ runtime"); }

QString StartupCheckWorker::qtLabel() { return QStringLiteral("Qt"); }

// On Linux the result looks like "Some Linux  (x86_64)". An unknown architecture becomes "?", so
// the brackets are not left empty.
QString StartupCheckWorker::operatingSystemLine() {
    QString machine = QSysInfo::currentCpuArchitecture();
    if (machine.isEmpty())
        machine = QStringLiteral("?");
#if defined(Q_OS_LINUX)
    QString name = readOsReleasePrettyName();
    if (name.isEmpty())
        name = QStringLiteral("Linux ") + QSysInfo::kernelVersion();
    return name + QStringLiteral("  (") + machine + QLatin1Char(')');
#elif defined(Q_OS_MACOS)
    return QStringLiteral("macOS ") + QSysInfo::productVersion() + QStringLiteral("  (") + machine + QLatin1Char(')');
#elif defined(Q_OS_WIN)
    return QStringLiteral("Windows ") + QSysInfo::productVersion() + QStringLiteral("  (") + machine + QLatin1Char(')');
#else
    return QSysInfo::prettyProductName();
#endif
}

QString StartupCheckWorker::runtimeLine() {
#if defined(__clang__)
    // Clang defines __GNUC__ as well, so it has to be tested first; in the other order its builds
    // would be labelled GNU.
    QString line = QStringLiteral("Clang C++ ") + QString::fromLatin1(__clang_version__);
#elif defined(__GNUC__)
    QString line = QStringLiteral("GNU C++ ") + QString::fromLatin1(__VERSION__);
#else
    QString line = QStringLiteral("C++");
#endif
    if (!isPackagedBuild())
        line += QStringLiteral("  (source build)");
    return line;
}

// Blocks the calling thread while the program runs: up to five seconds to start, five more to
// finish and one after a kill. Whatever goes wrong, the answer is "installed", since the caller
// already has a path to Java.
QString StartupCheckWorker::javaVersionText(const QString &java) {
    QProcess process;
    process.start(java, {QStringLiteral("-version")});
    if (!process.waitForStarted(5000) || !process.waitForFinished(5000)) {
        // The process is killed and then waited for, so that the QProcess is not destroyed while
        // its child still runs.
        process.kill();
        process.waitForFinished(1000);
        return QStringLiteral("installed");
    }
    // Java prints its version on standard error; standard output is read only when that is blank.
    QString output = QString::fromUtf8(process.readAllStandardError());
    if (output.trimmed().isEmpty())
        output = QString::fromUtf8(process.readAllStandardOutput());
    const QString first = output.split(QLatin1Char('\n')).value(0).trimmed();
    if (first.isEmpty())
        return QStringLiteral("installed");
    // The version is the quoted part of the first line. For openjdk version "1.2.3" the quotes are
    // at 16 and 22, so mid(17, 5) yields 1.2.3 and the text becomes "OpenJDK 1.2.3". Without a
    // closing quote, the length -1 takes the rest of the line; without any quote the whole line is
    // returned.
    const qsizetype open = first.indexOf(QLatin1Char('"'));
    if (open >= 0) {
        const qsizetype close = first.indexOf(QLatin1Char('"'), open + 1);
        return QStringLiteral("OpenJDK ") + first.mid(open + 1, close < 0 ? -1 : close - open - 1);
    }
    return first;
}

// Sends a tiny text to be checked, because the answer to a check carries the server's name and
// version. A failed request still gives "running", so this text alone does not prove that the
// server answered.
QString StartupCheckWorker::languageToolVersionText(const QString &url) {
    const HttpResponse response = postLanguageToolCheck(url, QStringLiteral("ok"), 4.0);
    if (!response.ok())
        return QStringLiteral("running");
    return languageToolVersionFromAnswer(response.body);
}

// Name and version are replaced separately when absent or not strings:
// {"software":{"version":"1.2"}} gives "LanguageTool 1.2", and {} gives "LanguageTool ?". Invalid
// JSON, or an answer that is not an object, throws and ends in the catch below.
QString StartupCheckWorker::languageToolVersionFromAnswer(const QByteArray &body) {
    try {
        const OrderedJson answer = OrderedJson::parse(body.toStdString());
        const OrderedJson software = answer.value("software", OrderedJson::object());
        const QString name = software.contains("name") && software["name"].is_string() ? jsonString(software["name"]) : QStringLiteral("LanguageTool");
        const QString version = software.contains("version") && software["version"].is_string() ? jsonString(software["version"]) : QStringLiteral("?");
        return name + QLatin1Char(' ') + version;
    } catch (const OrderedJson::exception &error) {
        ignoreError(error, "an answer without a readable version still means the server runs");
        return QStringLiteral("running");
    }
}

QString StartupCheckWorker::displayAddress(const QString &url) {
    QString address = url;
    if (address.startsWith(QLatin1String("http://")))
        address.remove(0, 7);
    if (address.endsWith(QLatin1Char('/')))
        address.chop(1);
    return address;
}

// The signal goes out before the pause, so the row shows "checking" during it. The sleep holds up
// only the thread that runs the checks.
void StartupCheckWorker::begin(const QString &key, const QString &detail) {
    emit checkUpdated(key, QStringLiteral("checking"), detail, QString());
    if (m_delayMs > 0)
        QThread::msleep(ulong(m_delayMs));
}

void StartupCheckWorker::conclude(const QString &key, const QString &status, const QString &detail, const QString &source) {
    emit checkUpdated(key, status, detail, source);
}

// Any mode other than MODE_SLOW runs the fast pass. An exception that gets this far skips the
// remaining checks of the pass, which is why checks likely to fail catch their own.
void StartupCheckWorker::run() {
    try {
        if (m_mode == MODE_SLOW)
            runSlow();
        else
            runFast();
    } catch (const std::exception &error) {
        // It still must not keep the splash waiting.
        logError(QStringLiteral("a start-up check failed"), error);
    }
    // Placed after the catch, so that it is sent once per run on each of those ways out, including
    // the early returns in runSlow().
    emit finishedAll();
}

// Each begin() is paired with one conclude() under the same key; a row without its second half
// would stay at "checking".
void StartupCheckWorker::runFast() {
    const QString tag = defaultSourceTag();
    begin(QStringLiteral("os"));
    conclude(QStringLiteral("os"), QStringLiteral("ok"), operatingSystemLine(), QStringLiteral("system"));

    begin(QStringLiteral("runtime"));
    conclude(QStringLiteral("runtime"), QStringLiteral("ok"), runtimeLine(), tag);

    begin(QStringLiteral("qt"));
    conclude(QStringLiteral("qt"), QStringLiteral("ok"), qtVersionText(QStringLiteral("  ")), tag);

    begin(QStringLiteral("sqlite"));
    conclude(QStringLiteral("sqlite"), QStringLiteral("ok"), QString::fromLatin1(sqlite3_libversion()), tag);

    begin(QStringLiteral("enchant"));
    // One probe serves both the enchant and the hunspell row. It runs after begin(), so the first
    // of them already shows as being checked while the plugin is loaded.
    const SpellingProbe spelling = probeSpelling();
    if (!spelling.loaded)
        conclude(QStringLiteral("enchant"), QStringLiteral("warn"), PLUGIN_MISSING);
    else
        conclude(QStringLiteral("enchant"), QStringLiteral("ok"),
                 spelling.version.isEmpty() ? QStringLiteral("installed") : spelling.version, tag);

    begin(QStringLiteral("hunspell"));
    // An unloaded probe has an empty tag list too, so the missing plugin must be ruled out before
    // the list is taken to mean that no dictionaries exist.
    if (!spelling.loaded)
        conclude(QStringLiteral("hunspell"), QStringLiteral("warn"), PLUGIN_MISSING);
    else if (spelling.englishTags.isEmpty())
        conclude(QStringLiteral("hunspell"), QStringLiteral("warn"), QStringLiteral("No English dictionaries found"));
    else
        conclude(QStringLiteral("hunspell"), QStringLiteral("ok"),
                 joined(spelling.englishTags) + QStringLiteral("  (") + joined(spelling.providers) + QLatin1Char(')'),
                 isPackagedBuild() ? QStringLiteral("bundled") : QStringLiteral("system"));

    begin(QStringLiteral("pdf_text"));
    // The condition tests whether there is a value at all, not whether the text is empty.
    if (const std::optional<QString> popplerVersion = probePdfVersion())
        conclude(QStringLiteral("pdf_text"), QStringLiteral("ok"),
                 popplerVersion->isEmpty() ? QStringLiteral("installed") : QStringLiteral("Poppler ") + *popplerVersion,
                 tag);
    else
        conclude(QStringLiteral("pdf_text"), QStringLiteral("warn"), PLUGIN_MISSING);

    begin(QStringLiteral("rtf_text"));
    // The RTF converter arrives with the research library.
    conclude(QStringLiteral("rtf_text"), QStringLiteral("warn"), QStringLiteral("Not installed — RTF text preview unavailable"));

    begin(QStringLiteral("zotero"));
    // Caught here rather than in run(), so that a failing probe still concludes its row, as a
    // warning with the reason.
    try {
        if (ZoteroService(ZoteroService::DEFAULT_BASE_URL, {}, 1.5).isAvailable())
            conclude(QStringLiteral("zotero"), QStringLiteral("ok"), QStringLiteral("Running  (localhost:23119)"), QStringLiteral("system"));
        else
            conclude(QStringLiteral("zotero"), QStringLiteral("warn"), QStringLiteral("Not running — citations integration disabled"));
    } catch (const std::exception &error) {
        conclude(QStringLiteral("zotero"), QStringLiteral("warn"), QStringLiteral("Probe failed: ") + QString::fromUtf8(error.what()));
    }
}

// Runs on the caller's thread and may block it while Java is started and the server is queried.
// Entries are appended as they are found, so an exception part-way leaves a shorter but usable
// list.
QList<StartupCheckWorker::Component> StartupCheckWorker::dependencyManifest(
    LanguageToolServerManager *grammarServerManager) {
    QList<Component> manifest;
    auto add = [&manifest](const char *key, const QString &version, const QString &source) {
        manifest.append({QString::fromLatin1(key), version, source});
    };
    try {
        const QString tag = defaultSourceTag();
        add("os", operatingSystemLine(), QStringLiteral("system"));
        add("runtime", runtimeLine(), tag);
        add("qt", qtVersionText(QStringLiteral(" ")), tag);
        add("sqlite", QString::fromLatin1(sqlite3_libversion()), tag);
        const SpellingProbe spelling = probeSpelling();
        if (!spelling.loaded)
            add("enchant", QStringLiteral("not available"), QString());
        else
            add("enchant", spelling.version.isEmpty() ? QStringLiteral("installed") : spelling.version, tag);
        // A missing plugin and a missing dictionary share one text here, unlike in the rows.
        if (!spelling.loaded || spelling.englishTags.isEmpty())
            add("hunspell", QStringLiteral("none found"), QString());
        else
            add("hunspell", joined(spelling.englishTags) + QStringLiteral(" (") + joined(spelling.providers) + QLatin1Char(')'),
                isPackagedBuild() ? QStringLiteral("bundled") : QStringLiteral("system"));
        if (const std::optional<QString> popplerVersion = probePdfVersion())
            add("pdf_text", QStringLiteral("Poppler ") + *popplerVersion, tag);
        else
            add("pdf_text", QStringLiteral("not available"), QString());
        add("rtf_text", QStringLiteral("not installed"), QString());
        // If the search throws, the outer catch ends the list here, without the Java and
        // LanguageTool entries; runSlow() instead treats such a failure as no Java.
        const QString java = setup_helper::findJava();
        if (java.isEmpty())
            add("java", QStringLiteral("not found"), QString());
        else
            add("java", javaVersionText(java),
                QDir::cleanPath(java).startsWith(QDir::cleanPath(setup_helper::defaultJreRoot()) + QLatin1Char('/'))
                    ? QStringLiteral("via Set Up")
                    : QStringLiteral("system"));
        // Only looks at the server and never starts it. Without a manager there is no entry at
        // all, and with one that has no address the entry says "not running". The temporary worker
        // is never started as a thread; it just gives access to the member function that names the
        // source.
        if (grammarServerManager) {
            const QString url = grammarServerManager->effectiveUrl();
            if (url.isEmpty())
                add("languagetool", QStringLiteral("not running"), QString());
            else
                add("languagetool", languageToolVersionText(url) + QStringLiteral(" @ ") + url,
                    StartupCheckWorker(grammarServerManager).classifyLanguageToolSource());
        }
    } catch (const std::exception &error) {
        ignoreError(error, "a version probe that fails leaves the versions found so far");
    }
    return manifest;
}

// The order decides the label: a configured server address wins over a configured path, and with
// neither the source is "system". A null manager or null settings read as unset and so also end in
// "system".
QString StartupCheckWorker::classifyLanguageToolSource() {
    try {
        SettingsService *settings = m_manager ? m_manager->settings() : nullptr;
        auto read = [settings](const char *key) -> QString {
            if (!settings)
                return {};
            // An unreadable setting counts as unset.
            return settings->valueOr(QString::fromLatin1(key), QString()).trimmed();
        };
        if (!read("grammar_languagetool_server_url").isEmpty())
            return QStringLiteral("user-supplied");
        const QString path = read("grammar_languagetool_path");
        if (!path.isEmpty())
            return path.startsWith(setup_helper::defaultInstallRoot()) ? QStringLiteral("via Set Up") : QStringLiteral("user-supplied");
        return QStringLiteral("system");
    } catch (const std::exception &error) {
        ignoreError(error, "the source is a label only; it shows as unknown when it cannot be told");
        return {};
    }
}

// Java is looked up first and its result does not stop the second check. Each way out below
// concludes the LanguageTool row before returning.
void StartupCheckWorker::runSlow() {
    begin(QStringLiteral("java"));
    QString java;
    // Caught locally, so that a failed search still settles the Java row and the server check goes
    // on.
    try {
        java = setup_helper::findJava();
    } catch (const std::exception &error) {
        ignoreError(error, "a search that fails finds no Java, which the check reports");
        java.clear();
    }
    if (java.isEmpty()) {
        conclude(QStringLiteral("java"), QStringLiteral("warn"), QStringLiteral("Not found — grammar will be unavailable"));
    } else {
        // Both paths are cleaned so that doubled slashes or dots do not hide a match, and the
        // added slash makes the root match as a folder: with a root of /a/jre, /a/jre/bin/java
        // counts but /a/jre-old/bin/java does not.
        const QString source = QDir::cleanPath(java).startsWith(QDir::cleanPath(setup_helper::defaultJreRoot()) + QLatin1Char('/'))
                                   ? QStringLiteral("via Set Up")
                                   : QStringLiteral("system");
        conclude(QStringLiteral("java"), QStringLiteral("ok"), javaVersionText(java), source);
    }

    begin(QStringLiteral("languagetool"), QStringLiteral("Starting…"));
    if (!m_manager) {
        conclude(QStringLiteral("languagetool"), QStringLiteral("warn"), QStringLiteral("Not configured"));
        return;
    }
    try {
        // An exception here is reported as "fail", whereas a return without a usable address is
        // only a "warn" below.
        m_manager->ensureRunning();
    } catch (const std::exception &error) {
        conclude(QStringLiteral("languagetool"), QStringLiteral("fail"), QStringLiteral("Startup error: ") + QString::fromUtf8(error.what()));
        return;
    }
    const QString url = m_manager->effectiveUrl();
    if (url.isEmpty()) {
        // A row has room for a short reason, so the text is cut at its first full stop: "Port is
        // in use. Try again." has it at 14 and becomes "Port is in use". A text without one is
        // shown whole.
        QString why = m_manager->lastError();
        if (why.isEmpty())
            why = QStringLiteral("Not configured");
        const qsizetype stop = why.indexOf(QLatin1Char('.'));
        conclude(QStringLiteral("languagetool"), QStringLiteral("warn"), stop >= 0 ? why.left(stop) : why);
        return;
    }
    const QString version = languageToolVersionText(url);
    const QString address = displayAddress(url);
    const QString source = classifyLanguageToolSource();
    // The two usual local addresses are left out of the detail; another one is appended, as in
    // "LanguageTool 1.2  (myhost:9000)".
    if (address == QLatin1String("127.0.0.1:8081") || address == QLatin1String("localhost:8081"))
        conclude(QStringLiteral("languagetool"), QStringLiteral("ok"), version, source);
    else
        conclude(QStringLiteral("languagetool"), QStringLiteral("ok"), version + QStringLiteral("  (") + address + QLatin1Char(')'), source);
}

} // namespace larkspan
