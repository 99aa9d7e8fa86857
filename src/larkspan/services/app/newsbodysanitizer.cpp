/*
 * Reduces an HTML message body to a small set of elements and escaped text. The tokenizer walks
 * the body and calls the writer for tags and text, and the writer appends what it accepts to one
 * output string. A depth counter shared by the three callbacks mutes output inside elements whose
 * contents are dropped. Link targets must pass the same web address check that callers can use by
 * themselves.
 */
#include "services/app/newsbodysanitizer.h"

#include "utils/htmltokenizer.h"

#include <QSet>
#include <QUrl>

#include <algorithm>

namespace larkspan {

namespace {

// Writes the allowed part of a body back out: allowed elements bare (a link
// keeps a web address and nothing else), text escaped, the contents of
// elements that are not prose dropped.
class AllowListWriter : public HtmlTokenHandler {
public:
    void startTag(const QString &name, const HtmlAttributes &attributes) override {
        if (droppedWithContents().contains(name)) {
            ++m_dropDepth;
            return;
        }
        // An element on neither list loses only its tags; its text still reaches text() and is
        // kept.
        if (m_dropDepth > 0 || !allowed().contains(name))
            return;
        if (name == QLatin1String("a")) {
            const QString target = attributes.value(u"href").trimmed();
            // Escaping turns a quote in the address into an entity, so it cannot end the href
            // value early.
            m_out += NewsBodySanitizer::isWebAddress(target)
                         ? QStringLiteral("<a href=\"%1\">").arg(target.toHtmlEscaped())
                         : QStringLiteral("<a>");
        } else if (name == QLatin1String("br")) {
            m_out += QStringLiteral("<br>");
        } else {
            m_out += QLatin1Char('<') + name + QLatin1Char('>');
        }
    }
    void endTag(const QString &name) override {
        if (droppedWithContents().contains(name)) {
            // Clamped at zero: after a stray end tag a depth of -1 would mute ordinary text, and
            // the next script start would bring it to 0 and let the script's contents through.
            m_dropDepth = std::max(0, m_dropDepth - 1);
            return;
        }
        if (m_dropDepth > 0 || !allowed().contains(name) || name == QLatin1String("br"))
            return;
        m_out += QStringLiteral("</") + name + QLatin1Char('>');
    }
    void text(const QString &text) override {
        if (m_dropDepth == 0)
            m_out += text.toHtmlEscaped();
    }
    QString result() const { return m_out; }

private:
    static const QSet<QString> &allowed() {
        static const QSet<QString> names = {QStringLiteral("p"),  QStringLiteral("br"), QStringLiteral("b"),
                                            QStringLiteral("strong"), QStringLiteral("i"), QStringLiteral("em"),
                                            QStringLiteral("u"),  QStringLiteral("ul"), QStringLiteral("ol"),
                                            QStringLiteral("li"), QStringLiteral("a")};
        return names;
    }
    static const QSet<QString> &droppedWithContents() {
        static const QSet<QString> names = {QStringLiteral("script"), QStringLiteral("style"), QStringLiteral("head"),
                                            QStringLiteral("title"),  QStringLiteral("object"), QStringLiteral("iframe"),
                                            QStringLiteral("template")};
        return names;
    }
    QString m_out;
    int m_dropDepth = 0;
};

} // namespace

QString NewsBodySanitizer::sanitize(const QString &body) {
    AllowListWriter writer;
    HtmlTokenizer::tokenize(body, writer);
    return writer.result();
}

bool NewsBodySanitizer::isWebAddress(const QString &address) {
    const QUrl url(address.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() &&
           (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

} // namespace larkspan
