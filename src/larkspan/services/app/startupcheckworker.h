#pragma once

#include <QByteArray>
#include <QString>
#include <QList>
#include <QThread>
#include <utility>

namespace larkspan {

class LanguageToolServerManager;

// Examines the environment while the splash is shown and reports each
// finding as a row update. The fast worker checks the local components and
// Zotero; the slow one finds Java and gets the LanguageTool server running.
class StartupCheckWorker : public QThread {
    Q_OBJECT
public:
    static inline const QString MODE_FAST = QStringLiteral("fast");
    static inline const QString MODE_SLOW = QStringLiteral("slow");
    static constexpr int PER_CHECK_DELAY_MS = 900;

    // `perCheckDelayMs` is the pause that lets the author see each check
    // happen; tests pass 0.
    StartupCheckWorker(LanguageToolServerManager *grammarServerManager, const QString &mode = MODE_FAST,
                       QObject *parent = nullptr, int perCheckDelayMs = PER_CHECK_DELAY_MS);

    // Row texts, shared with the launcher's registration of the rows.
    static QString runtimeLabel();
    static QString qtLabel();
    static QString defaultSourceTag();
    static QString operatingSystemLine();
    static QString runtimeLine();
    static QString javaVersionText(const QString &java);
    static QString languageToolVersionText(const QString &url);
    // "<name> <version>" from the server's answer to a check; "running" for
    // an answer that cannot be read.
    static QString languageToolVersionFromAnswer(const QByteArray &body);
    // The address without "http://" and without a trailing "/".
    static QString displayAddress(const QString &url);
    static bool isPackagedBuild();

    // One component of a bug report: its key ("qt"), the version text and
    // where it came from ("system", "bundled", empty when absent).
    struct Component {
        QString key;
        QString version;
        QString source;
    };
    // The same components for a bug report, without pauses or signals.
    // Never raises.
    static QList<Component> dependencyManifest(
        LanguageToolServerManager *grammarServerManager = nullptr);
    static inline const QString DEV_TAG = QStringLiteral("source build");

signals:
    void checkUpdated(const QString &key, const QString &status, const QString &detail, const QString &source);
    void finishedAll();

protected:
    void run() override;

private:
    void begin(const QString &key, const QString &detail = {});
    void conclude(const QString &key, const QString &status, const QString &detail, const QString &source = {});
    void runFast();
    void runSlow();
    QString classifyLanguageToolSource();

    LanguageToolServerManager *m_manager;
    QString m_mode;
    int m_delayMs;
};

} // namespace larkspan
