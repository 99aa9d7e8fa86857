/*
 * Fetches a feed of messages over HTTP and decides which ones to show. fetch passes the response
 * to parseFeed, which yields a list of messages. Apart from that, a map from message key to a read
 * or later mark is kept as JSON text in the "motd_state" setting, through loadState, saveState and
 * mark. unread, forPanel and toInterrupt combine a message list with such a map and change
 * neither. Failures on the network or in stored data end in empty results, not exceptions.
 */
#include "services/app/motdservice.h"

#include "services/app/versioncheckservice.h"
#include "services/store/settingsservice.h"
#include "utils/errorlog.h"
#include "utils/httpclient.h"
#include "utils/jsontext.h"
#include "utils/version.h"

#include <QStringDecoder>
#include <QUrl>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace larkspan {

namespace {

QString textOf(const OrderedJson &value) {
    if (value.is_null())
        return {};
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    return QString::fromStdString(value.dump());
}

// A missing member, a null and an empty text all read as empty, so parseFeed needs just one test
// for them.
QString member(const OrderedJson &row, const char *key) { return row.contains(key) ? textOf(row[key]) : QString(); }

// Missing, null or blank gives 0. A fraction is cut towards zero, so 2.9 gives 2 and -2.9 gives
// -2. The text " 7 " gives 7, but "2.5" throws, as do true and lists, and parseFeed then rejects
// the whole feed.
int sortOrderOf(const OrderedJson &row) {
    if (!row.contains("sort_order") || row["sort_order"].is_null())
        return 0;
    const OrderedJson &value = row["sort_order"];
    if (value.is_number_integer())
        return value.get<int>();
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (!std::isfinite(d))
            throw std::invalid_argument("sort_order is not a whole number");
        return int(std::trunc(d));
    }
    if (value.is_string()) {
        const QString text = QString::fromStdString(value.get<std::string>()).trimmed();
        if (text.isEmpty())
            return 0;
        bool ok = false;
        const int n = text.toInt(&ok);
        if (!ok)
            throw std::invalid_argument("sort_order is not a whole number");
        return n;
    }
    throw std::invalid_argument("sort_order is not a whole number");
}

} // namespace

// An empty site gives an empty address, which makes fetch return without sending a request.
QString MotdService::defaultUrl() {
    const QString site = VersionCheckService::siteUrl();
    return site.isEmpty() ? QString() : site + QStringLiteral("/motd");
}

// The part before the first dot: "2.10.1" gives "2". If it holds anything but digits, as in
// "v2.1", the result is empty.
QString MotdService::productLine(const QString &version) {
    const QString first = version.trimmed().section(QLatin1Char('.'), 0, 0);
    if (first.isEmpty())
        return {};
    // Compares with the ASCII digits, since QChar::isDigit would let digits of other scripts
    // through.
    for (const QChar c : first)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return {};
    return first;
}

// Nothing means the feed was unreadable; an empty list means it was readable but held no messages.
std::optional<QList<MotdMessage>> MotdService::parseFeed(const QByteArray &body) {
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder(body);
    // Has to follow the conversion to QString above, because the decoder does its work only then.
    if (decoder.hasError())
        return std::nullopt;
    OrderedJson feed;
    try {
        // A blank body counts as an empty feed, not as a parse error.
        feed = text.trimmed().isEmpty() ? OrderedJson::object() : OrderedJson::parse(text.toStdString());
    } catch (const std::exception &error) {
        ignoreError(error, "an unreadable feed shows no messages; the next check fetches it again");
        return std::nullopt;
    }
    if (!feed.is_object())
        return std::nullopt;
    QList<MotdMessage> messages;
    // Also keeps the lookup below valid, as the loop relies on "messages" being a list.
    if (!feed.contains("messages") || !feed["messages"].is_array())
        return messages;
    try {
        for (const auto &row : feed["messages"]) {
            if (!row.is_object())
                continue;
            MotdMessage message;
            message.key = member(row, "key");
            // The read state is stored under the key, so a message without one could not be
            // marked; the row is skipped and the rest are kept.
            if (message.key.isEmpty())
                continue;
            message.title = member(row, "title");
            message.body = member(row, "body");
            const QString level = member(row, "level");
            message.level = level.isEmpty() ? QLatin1String(LEVEL_NEWS) : level;
            const QString link = member(row, "link_url");
            if (!link.isEmpty())
                message.linkUrl = link;
            const QString label = member(row, "link_label");
            if (!label.isEmpty())
                message.linkLabel = label;
            message.sortOrder = sortOrderOf(row);
            messages << message;
        }
    } catch (const std::invalid_argument &) {
        // Reached from sortOrderOf: one unusable sort_order discards the messages already
        // collected too.
        return std::nullopt;
    }
    return messages;
}

// Without a line, the running version's own is asked for; a line that is given is sent as it is,
// even if empty.
QList<MotdMessage> MotdService::fetch(const QString &url, const std::optional<QString> &line, double timeout) {
    if (url.isEmpty())
        return {};
    const QString asked = line ? *line : productLine(QLatin1String(VERSION));
    HttpRequest request;
    // The query is simply appended, so the address must not have one of its own.
    request.url = url + QStringLiteral("?line=") + QString::fromLatin1(QUrl::toPercentEncoding(asked, "/"));
    request.userAgent = QStringLiteral("Larkspan/%1 (messages)").arg(QLatin1String(VERSION));
    request.connectTimeoutSeconds = timeout;
    request.readTimeoutSeconds = timeout;
    // Connecting and reading each get the plain timeout and the whole request four times that: 5
    // seconds allow 20 in total.
    request.totalTimeoutSeconds = 4 * timeout;
    request.maxResponseBytes = 512 * 1024;
    const HttpResponse response = httpRequest(request);
    if (!response.ok())
        return {};
    // The caller cannot tell an unreadable feed from one without messages; both arrive as an empty
    // list.
    return parseFeed(response.body).value_or(QList<MotdMessage>());
}

MotdService::State MotdService::loadState(const SettingsService &settings) {
    State state;
    try {
        const OrderedJson stored = settings.get(QStringLiteral("motd_state"));
        // The setting is a string that itself contains JSON, so it is parsed a second time below.
        if (!stored.is_string())
            return state;
        const QString text = QString::fromStdString(stored.get<std::string>()).trimmed();
        if (text.isEmpty())
            return state;
        const OrderedJson object = OrderedJson::parse(text.toStdString());
        if (!object.is_object())
            return state;
        for (auto it = object.begin(); it != object.end(); ++it)
            state.insert(QString::fromStdString(it.key()), textOf(it.value()));
    } catch (const std::exception &error) {
        ignoreError(error, "an unreadable state counts as empty: every message shows as unread, none is lost");
        // Returns a fresh map, so entries read before the failure are not passed on as a partial
        // state.
        return {};
    }
    return state;
}

void MotdService::saveState(SettingsService &settings, const State &state) {
    // QMap iterates in key order, so the text has its keys sorted.
    OrderedJson object = OrderedJson::object();
    for (auto it = state.cbegin(); it != state.cend(); ++it)
        object[it.key().toStdString()] = it.value().toStdString();
    try {
        settings.setGlobal(QStringLiteral("motd_state"), object.dump());
    } catch (const std::exception &error) {
        // A failed save is only printed; mark still returns the new state, so the caller can go on
        // with it.
        std::fprintf(stderr, "messages: the read state was not stored: %s\n", error.what());
    }
}

MotdService::State MotdService::mark(SettingsService &settings, const QString &key, const QString &how) {
    // Loads the stored state afresh before adding the one entry, so marks saved earlier are kept.
    State state = loadState(settings);
    state.insert(key, how);
    saveState(settings, state);
    return state;
}

// Forgets marks for messages that are not in the list, and returns the result without saving it.
// An empty list gives an empty state, and fetch returns an empty list on failure too, so pruning
// against such a result drops every mark.
MotdService::State MotdService::prune(const State &state, const QList<MotdMessage> &messages) {
    State kept;
    for (const MotdMessage &message : messages)
        if (state.contains(message.key))
            kept.insert(message.key, state.value(message.key));
    return kept;
}

QList<MotdMessage> MotdService::unread(const QList<MotdMessage> &messages, const State &state) {
    QList<MotdMessage> out;
    for (const MotdMessage &message : messages) {
        // A key without an entry gives an empty string and so counts as unread, as does any mark
        // other than the two tested.
        const QString s = state.value(message.key);
        if (s != QLatin1String(STATE_READ) && s != QLatin1String(STATE_LATER))
            out << message;
    }
    return out;
}

// Unlike unread, this keeps the messages put off for later and moves them to the end.
QList<MotdMessage> MotdService::forPanel(const QList<MotdMessage> &messages, const State &state) {
    QList<MotdMessage> out;
    for (const MotdMessage &message : messages)
        if (state.value(message.key) != QLatin1String(STATE_READ))
            out << message;
    // Later marks weigh most, then importance, then sortOrder, then the key. An important message
    // with sortOrder 5 comes before a plain one with 1, but after both if it is marked later.
    std::stable_sort(out.begin(), out.end(), [&state](const MotdMessage &a, const MotdMessage &b) {
        const bool laterA = state.value(a.key) == QLatin1String(STATE_LATER);
        const bool laterB = state.value(b.key) == QLatin1String(STATE_LATER);
        if (laterA != laterB)
            return !laterA;
        if (a.isImportant() != b.isImportant())
            return a.isImportant();
        if (a.sortOrder != b.sortOrder)
            return a.sortOrder < b.sortOrder;
        return a.key < b.key;
    });
    return out;
}

// A message marked later no longer interrupts, because unread leaves it out, though forPanel still
// lists it.
QList<MotdMessage> MotdService::toInterrupt(const QList<MotdMessage> &messages, const State &state) {
    QList<MotdMessage> out;
    for (const MotdMessage &message : unread(messages, state))
        if (message.isImportant())
            out << message;
    return out;
}

} // namespace larkspan
