// Feeds arbitrary bytes as the maker's answers: the news feed (parsed, then
// sorted into unread, panel and interrupting messages) and the version
// manifest (each version it names parsed, then compared with the running
// version). Each body also goes through the sanitiser the news view shows
// it with. Beyond not crashing: every message kept has a key, the lists
// only ever hold messages of the feed, a sanitised body holds no element
// outside the allow-list and no attribute but a link's web address (so it
// loads nothing), sanitising twice changes nothing, and a version that
// parses is written back as the same numbers.
#include "fuzzsupport.h"
#include "services/app/motdservice.h"
#include "services/app/newsbodysanitizer.h"
#include "services/app/versioncheckservice.h"
#include "utils/htmltokenizer.h"

#include <QSet>

#include <stdexcept>

namespace {

class AllowedOnly : public larkspan::HtmlTokenHandler {
public:
    void startTag(const QString &name, const larkspan::HtmlAttributes &attributes) override {
        static const QSet<QString> allowed{"p", "br", "b", "strong", "i", "em", "u", "ul", "ol", "li", "a"};
        if (!allowed.contains(name))
            __builtin_trap();
        for (auto it = attributes.cbegin(); it != attributes.cend(); ++it) {
            if (name != QLatin1String("a") || it->name != QLatin1String("href") ||
                !larkspan::NewsBodySanitizer::isWebAddress(it->value))
                __builtin_trap();
        }
    }
    void endTag(const QString &) override {}
    void text(const QString &) override {}
};

void readBody(const QString &body) {
    const QString shown = larkspan::NewsBodySanitizer::sanitize(body);
    AllowedOnly check;
    larkspan::HtmlTokenizer::tokenize(shown, check);
    if (larkspan::NewsBodySanitizer::sanitize(shown) != shown)
        __builtin_trap();
}

void readFeed(const QByteArray &body) {
    const std::optional<QList<larkspan::MotdMessage>> messages = larkspan::MotdService::parseFeed(body);
    if (!messages)
        return;
    QSet<QString> keys;
    for (const larkspan::MotdMessage &message : *messages) {
        if (message.key.isEmpty())
            __builtin_trap();
        keys.insert(message.key);
        readBody(message.body);
    }
    larkspan::MotdService::State state;
    if (!messages->isEmpty())
        state.insert(messages->first().key, QString::fromLatin1(larkspan::MotdService::STATE_LATER));
    state.insert(QStringLiteral("gone"), QString::fromLatin1(larkspan::MotdService::STATE_READ));
    const larkspan::MotdService::State pruned = larkspan::MotdService::prune(state, *messages);
    if (pruned.contains(QStringLiteral("gone")) && !keys.contains(QStringLiteral("gone")))
        __builtin_trap();
    for (const auto &list : {larkspan::MotdService::unread(*messages, pruned),
                             larkspan::MotdService::forPanel(*messages, pruned),
                             larkspan::MotdService::toInterrupt(*messages, pruned)})
        for (const larkspan::MotdMessage &message : list)
            if (!keys.contains(message.key))
                __builtin_trap();
}

void readVersion(const QString &text) {
    try {
        const larkspan::VersionCheckService::VersionTuple version = larkspan::VersionCheckService::parseVersion(text);
        const QString written = QStringLiteral("%1.%2.%3.%4").arg(version[0]).arg(version[1]).arg(version[2]).arg(version[3]);
        if (larkspan::VersionCheckService::parseVersion(written) != version)
            __builtin_trap();
        (void)larkspan::VersionCheckService::lineOf(text);
    } catch (const std::invalid_argument &) {
    }
}

void readManifest(const QByteArray &body) {
    larkspan::OrderedJson manifest;
    try {
        manifest = larkspan::OrderedJson::parse(body.constData(), body.constData() + body.size());
    } catch (const larkspan::OrderedJson::exception &) {
        return;
    }
    if (manifest.is_object())
        for (const auto &[key, value] : manifest.items())
            if (value.is_string())
                readVersion(QString::fromStdString(value.get<std::string>()));
    const auto fetcher = [&manifest]() { return std::optional<larkspan::OrderedJson>(manifest); };
    for (const QString &running : {QStringLiteral("2.1.74"), QStringLiteral("1.0.0.0")})
        (void)larkspan::VersionCheckService::checkForUpdates(running, std::nullopt, QStringLiteral("2.1.80"),
                                                             QStringLiteral("http://127.0.0.1:9/m.json"), 1.0, fetcher);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArray body = larkspan::fuzz::bytesOf(data, size);
    readFeed(body);
    readManifest(body);
    readVersion(larkspan::fuzz::textOf(data, size).left(200));
    readBody(larkspan::fuzz::textOf(data, size));
    return 0;
}
