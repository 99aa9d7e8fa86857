#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <optional>

namespace larkspan {

class SettingsService;

// One message from the maker, as served.
struct MotdMessage {
    QString key;
    QString title;
    QString body;
    QString level = QStringLiteral("news");
    std::optional<QString> linkUrl;
    std::optional<QString> linkLabel;
    int sortOrder = 0;
    bool isImportant() const { return level == QLatin1String("important"); }
};

// The maker's messages for the running line, and which of them the author
// has read or kept, on this machine only. The request names the line and
// nothing else; what was read is never reported back.
class MotdService {
public:
    static constexpr char LEVEL_NEWS[] = "news";
    static constexpr char LEVEL_IMPORTANT[] = "important";
    static constexpr char STATE_READ[] = "read";
    static constexpr char STATE_LATER[] = "later";
    static constexpr double DEFAULT_TIMEOUT_SECONDS = 5.0;
    using State = QMap<QString, QString>;

    // The maker's site + "/motd"; empty (nothing is asked) without a site.
    static QString defaultUrl();
    static QString productLine(const QString &version);
    // Empty on any failure.
    static QList<MotdMessage> fetch(const QString &url = defaultUrl(), const std::optional<QString> &line = {},
                                    double timeout = DEFAULT_TIMEOUT_SECONDS);
    // The feed's text to messages; nothing when the whole answer is spoilt.
    static std::optional<QList<MotdMessage>> parseFeed(const QByteArray &body);

    static State loadState(const SettingsService &settings);
    static void saveState(SettingsService &settings, const State &state);
    static State mark(SettingsService &settings, const QString &key, const QString &how);
    static State prune(const State &state, const QList<MotdMessage> &messages);
    static QList<MotdMessage> unread(const QList<MotdMessage> &messages, const State &state);
    static QList<MotdMessage> forPanel(const QList<MotdMessage> &messages, const State &state);
    static QList<MotdMessage> toInterrupt(const QList<MotdMessage> &messages, const State &state);
};

} // namespace larkspan
