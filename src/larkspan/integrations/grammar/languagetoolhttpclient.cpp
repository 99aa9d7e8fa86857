#include "integrations/grammar/languagetoolhttpclient.h"

#include "integrations/grammar/grammarunavailable.h"
#include "utils/httpclient.h"

#include <QUrl>

namespace larkspan {

namespace {

using Json = nlohmann::ordered_json;

QString textOf(const Json &value) {
    if (value.is_null())
        return {};
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    return QString::fromStdString(value.dump());
}

const Json &member(const Json &object, const char *name) {
    static const Json none;
    if (!object.is_object())
        return none;
    const auto found = object.find(name);
    return found == object.end() ? none : *found;
}

int intOf(const Json &value) {
    if (value.is_null())
        return 0;
    return value.get<int>(); // a member of the wrong type is an error of its own kind
}

} // namespace

LanguageToolHttpClient::LanguageToolHttpClient(const QString &serverUrl, const QString &language,
                                               double timeoutSeconds)
    : m_language(language), m_timeout(timeoutSeconds) {
    QString base = serverUrl.trimmed();
    if (base.isEmpty())
        throw GrammarUnavailable(QStringLiteral("No LanguageTool server URL configured."));
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    m_base = base;
}

QByteArray LanguageToolHttpClient::formEncode(const QString &value) {
    const QByteArray utf8 = value.toUtf8();
    QByteArray out;
    out.reserve(utf8.size() + utf8.size() / 4);
    static const char hex[] = "0123456789ABCDEF";
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
            byte == '-' || byte == '.' || byte == '_' || byte == '~') {
            out.append(c);
        } else if (byte == ' ') {
            out.append('+');
        } else {
            out.append('%');
            out.append(hex[byte >> 4]);
            out.append(hex[byte & 0xF]);
        }
    }
    return out;
}

QByteArray LanguageToolHttpClient::formBody(const QString &text) const {
    QByteArray body = "language=" + formEncode(m_language) + "&text=" + formEncode(text);
    if (m_disableSpell)
        body += "&disabledCategories=TYPOS";
    return body;
}

QList<GrammarMatch> LanguageToolHttpClient::check(const QString &text) const {
    if (text.isEmpty())
        return {};
    HttpRequest request;
    request.method = "POST";
    request.url = m_base + QStringLiteral("/v2/check");
    request.body = formBody(text);
    request.headers = {{"Content-Type", "application/x-www-form-urlencoded; charset=utf-8"},
                       {"Accept", "application/json"},
                       {"User-Agent", "Larkspan-Grammar"}};
    request.connectTimeoutSeconds = m_timeout;
    request.readTimeoutSeconds = m_timeout;
    request.totalTimeoutSeconds = 0; // a long text may take long; only a stall fails
    request.maxResponseBytes = MAX_RESPONSE_BYTES;
    // A server on this machine is never reached through a proxy.
    const QString host = QUrl(request.url).host();
    request.bypassProxy = host == QLatin1String("127.0.0.1") || host == QLatin1String("localhost") ||
                          host == QLatin1String("::1");
    const HttpResponse response = httpRequest(request);
    if (response.timedOut && response.requestSent)
        throw GrammarUnavailable(QStringLiteral("LanguageTool server at %1 did not respond within %2s.")
                                     .arg(m_base, QString::number(qint64(m_timeout))));
    if (!response.transportOk && !response.tooLarge && !response.requestSent)
        throw GrammarUnavailable(QStringLiteral("Could not reach LanguageTool server at %1: %2").arg(m_base, response.error));
    if (response.transportOk && response.status >= 400)
        throw GrammarUnavailable(
            QStringLiteral("Could not reach LanguageTool server at %1: %2").arg(m_base, response.reasonPhrase));
    if (!response.transportOk)
        throw std::runtime_error(QStringLiteral("LanguageTool server at %1: %2").arg(m_base, response.error).toStdString());
    return parseMatches(response.body);
}

QList<GrammarMatch> LanguageToolHttpClient::parseMatches(const QByteArray &body) {
    Json document;
    try {
        document = Json::parse(body.constBegin(), body.constEnd());
    } catch (const Json::parse_error &error) {
        throw GrammarUnavailable(QStringLiteral("LanguageTool returned a malformed response: %1")
                                     .arg(QString::fromUtf8(error.what())));
    }
    if (!document.is_object())
        throw std::runtime_error("LanguageTool's answer is not a JSON object");
    const Json &matches = member(document, "matches");
    QList<GrammarMatch> out;
    if (matches.is_null())
        return out;
    if (!matches.is_array())
        throw std::runtime_error("LanguageTool's matches are not a list");
    out.reserve(qsizetype(matches.size()));
    for (const Json &match : matches) {
        if (match.is_object())
            out.append(matchFromJson(match));
    }
    return out;
}

GrammarMatch LanguageToolHttpClient::matchFromJson(const Json &match) {
    GrammarMatch out;
    const Json &rule = member(match, "rule");
    const Json &category = member(rule, "category");
    const Json &context = member(match, "context");
    if (context.is_object()) {
        out.context = textOf(member(context, "text"));
        const int offset = intOf(member(context, "offset"));
        const int length = intOf(member(context, "length"));
        if (length > 0)
            out.matchedText = out.context.mid(offset, length);
    } else {
        out.context = textOf(context);
    }
    const Json &replacements = member(match, "replacements");
    if (replacements.is_array()) {
        for (const Json &replacement : replacements) {
            if (replacement.is_object()) {
                const QString value = textOf(member(replacement, "value"));
                if (!value.isEmpty())
                    out.replacements.append(value);
            } else if (replacement.is_string()) {
                out.replacements.append(textOf(replacement));
            }
        }
    }
    out.offset = intOf(member(match, "offset"));
    out.errorLength = intOf(member(match, "length"));
    out.message = textOf(member(match, "message"));
    out.ruleId = textOf(member(rule, "id"));
    const QString name = textOf(member(category, "name"));
    const QString id = textOf(member(category, "id"));
    out.category = !name.isEmpty() ? name : !id.isEmpty() ? id : QStringLiteral("Grammar");
    return out;
}

bool LanguageToolHttpClient::probeServer(const QString &url, double timeoutSeconds) {
    if (url.trimmed().isEmpty())
        return false;
    try {
        LanguageToolHttpClient client(url, QStringLiteral("en-GB"), timeoutSeconds);
        client.check(QStringLiteral("test"));
        return true;
    } catch (const std::exception &) {
        // Any failure means no server answers there; that is the probe's answer.
        return false;
    }
}

} // namespace larkspan
