/*
 * Sends text to a LanguageTool server as a form POST and turns the JSON answer into GrammarMatch
 * values. check() passes the body from exchange() to parseMatches(), which lets matchFromJson()
 * accept or refuse each match; probeServer() takes the same path with a fixed word and then asks
 * for more proof of what answered. Failures leave check() as exceptions, while probeServer() turns
 * them into false. After the constructor, no method here changes a member, so a request's state
 * lives in local variables.
 */
#include "integrations/grammar/languagetoolhttpclient.h"

#include "integrations/grammar/grammarunavailable.h"
#include "utils/errorlog.h"
#include "utils/httpclient.h"
#include "utils/stderrlog.h"

#include <QUrl>

#include <cstdint>
#include <limits>

namespace larkspan {

namespace {

using Json = nlohmann::ordered_json;

// Null, which is also what member() gives for an absent key, becomes empty text; a value of
// another type becomes its JSON text, so 12 gives "12" instead of a type error.
QString textOf(const Json &value) {
    if (value.is_null())
        return {};
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    return QString::fromStdString(value.dump());
}

// Never throws for a missing key or a non-object: it returns a shared null, so lookups can be
// chained through absent levels. Otherwise the reference points into the given object, which must
// outlive it.
const Json &member(const Json &object, const char *name) {
    static const Json none;
    if (!object.is_object())
        return none;
    const auto found = object.find(name);
    return found == object.end() ? none : *found;
}

// A count of characters: absent or null is 0; anything but a whole number
// from 0 to INT_MAX (a fraction, a text, a negative or huge number) is none.
std::optional<int> countOf(const Json &value) {
    if (value.is_null())
        return 0;
    // Unsigned is tested first because is_number_integer() is also true for unsigned values, and
    // one above the signed 64-bit range would turn negative when read as int64.
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        return number <= std::uint64_t(std::numeric_limits<int>::max()) ? std::optional<int>(int(number)) : std::nullopt;
    }
    if (value.is_number_integer()) {
        const auto number = value.get<std::int64_t>();
        return number >= 0 && number <= std::numeric_limits<int>::max() ? std::optional<int>(int(number)) : std::nullopt;
    }
    return std::nullopt;
}

// Not a Json::exception, so parseMatches() can tell its own depth limit from the parser's errors.
struct AnswerTooDeep : std::runtime_error {
    AnswerTooDeep() : std::runtime_error("nested too deep") {}
};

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

// Works on UTF-8 bytes, not characters: "é" is C3 A9 and becomes "%C3%A9", and "a b&c" becomes
// "a+b%26c", so text cannot end its form field early.
QByteArray LanguageToolHttpClient::formEncode(const QString &value) {
    const QByteArray utf8 = value.toUtf8();
    QByteArray out;
    out.reserve(utf8.size() + utf8.size() / 4);
    static const char hex[] = "0123456789ABCDEF";
    for (const char c : utf8) {
        // The unsigned cast matters where char is signed: a byte above 127 would be negative, and
        // the shift below would index outside hex.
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

QByteArray LanguageToolHttpClient::exchange(const QString &text) const {
    // Asked before each request, so the author's text is not sent once the check fails. A client
    // without a check skips this.
    if (m_peerCheck && !m_peerCheck())
        throw GrammarUnavailable(
            QStringLiteral("The LanguageTool server at %1 is no longer the one this program started.").arg(m_base));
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
    // QUrl::host() gives an IPv6 address without its brackets, hence "::1" and not "[::1]".
    request.bypassProxy = host == QLatin1String("127.0.0.1") || host == QLatin1String("localhost") ||
                          host == QLatin1String("::1");
    const HttpResponse response = httpRequest(request);
    // The order of these tests picks the message. A timeout before the request was sent falls
    // through to "could not reach", and an oversized answer is kept out of that test so that it
    // gets its own message further down.
    if (response.timedOut && response.requestSent)
        throw GrammarUnavailable(QStringLiteral("LanguageTool server at %1 did not respond within %2s.")
                                     .arg(m_base, QString::number(qint64(m_timeout))));
    if (!response.transportOk && !response.tooLarge && !response.requestSent)
        throw GrammarUnavailable(QStringLiteral("Could not reach LanguageTool server at %1: %2").arg(m_base, response.error));
    if (response.transportOk && response.status >= 400)
        throw GrammarUnavailable(
            QStringLiteral("Could not reach LanguageTool server at %1: %2").arg(m_base, response.reasonPhrase));
    if (response.tooLarge)
        throw GrammarUnavailable(QStringLiteral("LanguageTool server at %1 sent an answer larger than %2 MB.")
                                     .arg(m_base)
                                     .arg(MAX_RESPONSE_BYTES / (1024 * 1024)));
    // What is left is a connection that broke after the request went out; it is a plain
    // runtime_error, not GrammarUnavailable.
    if (!response.transportOk)
        throw std::runtime_error(QStringLiteral("LanguageTool server at %1: %2").arg(m_base, response.error).toStdString());
    return response.body;
}

QList<GrammarMatch> LanguageToolHttpClient::check(const QString &text) const {
    // Empty text has no matches, so no request is made.
    if (text.isEmpty())
        return {};
    return parseMatches(exchange(text), text.size());
}

QList<GrammarMatch> LanguageToolHttpClient::parseMatches(const QByteArray &body, qsizetype textLength) {
    Json document;
    try {
        // The outermost object starts at depth 0, so MAX_JSON_DEPTH nested levels pass and the
        // next one throws while parsing, before a deeper tree is built. Returning true keeps every
        // element.
        const Json::parser_callback_t limitDepth = [](int depth, Json::parse_event_t event, Json &) {
            if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
                depth >= MAX_JSON_DEPTH)
                throw AnswerTooDeep();
            return true;
        };
        document = Json::parse(body.constBegin(), body.constEnd(), limitDepth);
    } catch (const Json::exception &error) {
        // Not only syntax: a number too large for a double is out_of_range.
        throw GrammarUnavailable(QStringLiteral("LanguageTool returned a malformed response: %1")
                                     .arg(QString::fromUtf8(error.what())));
    } catch (const AnswerTooDeep &) {
        throw GrammarUnavailable(
            QStringLiteral("LanguageTool returned a malformed response: nested deeper than %1 levels").arg(MAX_JSON_DEPTH));
    }
    if (!document.is_object())
        throw std::runtime_error("LanguageTool's answer is not a JSON object");
    const Json &matches = member(document, "matches");
    QList<GrammarMatch> out;
    // An answer without "matches" counts as no hits here; probeServer() is stricter.
    if (matches.is_null())
        return out;
    if (!matches.is_array())
        throw std::runtime_error("LanguageTool's matches are not a list");
    out.reserve(qsizetype(matches.size()));
    int dropped = 0;
    for (const Json &match : matches) {
        if (!match.is_object())
            continue;
        // One bad match is dropped and counted without losing the others. Elements that are not
        // objects are skipped uncounted.
        if (std::optional<GrammarMatch> valid = matchFromJson(match, textLength))
            out.append(std::move(*valid));
        else
            ++dropped;
    }
    if (dropped > 0)
        printStderr(QStringLiteral("Grammar check: %1 of the server's matches dropped (offset or length not a whole "
                                   "number inside the text)")
                        .arg(dropped));
    return out;
}

std::optional<GrammarMatch> LanguageToolHttpClient::matchFromJson(const Json &match, qsizetype textLength) {
    const std::optional<int> offset = countOf(member(match, "offset"));
    const std::optional<int> length = countOf(member(match, "length"));
    if (!offset || !length)
        return std::nullopt;
    // The sum is taken in 64 bits since two large ints would overflow. With a text of 4, offset 2
    // and length 2 pass because they end exactly at its end; offset 3 and length 2 are refused. A
    // negative textLength turns the test off.
    if (textLength >= 0 && qint64(*offset) + qint64(*length) > qint64(textLength))
        return std::nullopt;
    GrammarMatch out;
    const Json &rule = member(match, "rule");
    const Json &category = member(rule, "category");
    const Json &context = member(match, "context");
    if (context.is_object()) {
        out.context = textOf(member(context, "text"));
        const std::optional<int> contextOffset = countOf(member(context, "offset"));
        const std::optional<int> contextLength = countOf(member(context, "length"));
        // A bad range here only leaves matchedText empty; the match itself stays. With the context
        // "This are wrong", offset 5 and length 3 give "are".
        if (contextOffset && contextLength && *contextLength > 0 &&
            qint64(*contextOffset) + qint64(*contextLength) <= qint64(out.context.size()))
            out.matchedText = out.context.mid(*contextOffset, *contextLength);
    } else {
        out.context = textOf(context);
    }
    const Json &replacements = member(match, "replacements");
    if (replacements.is_array()) {
        // Accepts both objects holding a "value" and bare strings.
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
    out.offset = *offset;
    out.errorLength = *length;
    out.message = textOf(member(match, "message"));
    out.ruleId = textOf(member(rule, "id"));
    const QString name = textOf(member(category, "name"));
    const QString id = textOf(member(category, "id"));
    // Falls back from the category's name to its id, then to the same default as GrammarMatch.
    out.category = !name.isEmpty() ? name : !id.isEmpty() ? id : QStringLiteral("Grammar");
    return out;
}

bool LanguageToolHttpClient::probeServer(const QString &url, double timeoutSeconds) {
    if (url.trimmed().isEmpty())
        return false;
    try {
        LanguageToolHttpClient client(url, QStringLiteral("en-GB"), timeoutSeconds);
        const QByteArray body = client.exchange(QStringLiteral("test"));
        // The 4 is the length of "test", the bound for match offsets. The result is discarded,
        // since the call is made for the exceptions it throws.
        parseMatches(body, 4); // refuses what is malformed, too deep or too large first
        // Only an answer to a check counts: any server answers something
        // ("{}", a page), but only a grammar checker names itself and lists its
        // matches.
        const Json answer = Json::parse(body.constBegin(), body.constEnd(), nullptr, false);
        const Json &software = member(answer, "software");
        const Json &name = member(software, "name");
        // The list may be empty but must be present. A missing "software" makes name null, which
        // fails the string test before get() could throw.
        if (!member(answer, "matches").is_array() || !name.is_string() || name.get<std::string>().empty())
            return false;
        return true;
    } catch (const std::exception &error) {
        ignoreError(error, "any failure means no grammar server answers there, which is the probe's answer");
        return false;
    }
}

} // namespace larkspan
