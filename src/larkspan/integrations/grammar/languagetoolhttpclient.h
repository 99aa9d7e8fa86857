#pragma once

#include "integrations/grammar/grammartool.h"

#include <QByteArray>
#include <nlohmann/json.hpp>
#include <functional>
#include <optional>

namespace larkspan {

// The one speaker of the LanguageTool HTTP API: one POST /v2/check per
// check, blocking, so it runs on worker threads. Construction sends nothing.
class LanguageToolHttpClient : public GrammarTool {
public:
    static constexpr double DEFAULT_TIMEOUT_SECONDS = 30.0;
    // Answers larger than this are refused rather than held in memory: a
    // real answer to one node's text is a small fraction of it.
    static constexpr qint64 MAX_RESPONSE_BYTES = 4 * 1024 * 1024;
    // LanguageTool's answers nest five levels deep; a deeper one is refused
    // before it is built.
    static constexpr int MAX_JSON_DEPTH = 32;

    // An empty address raises GrammarUnavailable.
    LanguageToolHttpClient(const QString &serverUrl, const QString &language = QStringLiteral("en-GB"),
                           double timeoutSeconds = DEFAULT_TIMEOUT_SECONDS);

    QList<GrammarMatch> check(const QString &text) const override;
    void disableSpellchecking() override { m_disableSpell = true; }

    // Asked before every request; false refuses it (the local server this
    // program started is gone, or another program holds its port).
    void setPeerCheck(std::function<bool()> check) { m_peerCheck = std::move(check); }

    const QString &baseUrl() const { return m_base; }
    const QString &language() const { return m_language; }

    // The request body of one check: the form fields, URL-encoded in UTF-8.
    QByteArray formBody(const QString &text) const;
    // The matches of one answer body; raises GrammarUnavailable for a body
    // that is not JSON or nests too deep. With a text length, a match whose
    // offset and length are not whole numbers inside the text is dropped.
    static QList<GrammarMatch> parseMatches(const QByteArray &body, qsizetype textLength = -1);
    // Nothing for a match whose offset or length is not a whole number from
    // 0 up, or (with a text length) lies past the text.
    static std::optional<GrammarMatch> matchFromJson(const nlohmann::ordered_json &match, qsizetype textLength = -1);
    // application/x-www-form-urlencoded: spaces as "+", every other byte
    // outside the unreserved set percent-encoded.
    static QByteArray formEncode(const QString &value);

    // True when a client for `url` gets a grammar checker's answer (the
    // software named, a list of matches) to a check of "test".
    static bool probeServer(const QString &url, double timeoutSeconds = 3.0);

private:
    // One POST /v2/check: the answer's body, or an error.
    QByteArray exchange(const QString &text) const;

    QString m_base;
    QString m_language;
    double m_timeout;
    bool m_disableSpell = false;
    std::function<bool()> m_peerCheck;
};

} // namespace larkspan
