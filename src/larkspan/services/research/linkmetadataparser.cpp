/*
 * Collects a web page's title, description, preview picture and site name in one pass over its
 * HTML. The tokenizer's calls reach the parser through a small adapter, and the raw values are
 * stored as they come. Choosing between the sources and trimming wait for the resolved... methods,
 * so those are called after feed.
 */
#include "services/research/linkmetadataparser.h"

#include "utils/htmltokenizer.h"

namespace larkspan {

namespace {

// Takes only what the parser needs from each tag. Property and name are lowered because the parser
// compares them with lower-case words; content keeps its case, as it is shown or used as an
// address.
class MetadataHandler : public HtmlTokenHandler {
public:
    explicit MetadataHandler(LinkMetadataParser &parser) : m_parser(parser) {}
    void startTag(const QString &name, const HtmlAttributes &attributes) override {
        if (name == QLatin1String("meta"))
            m_parser.startTag(name, attributes.value(u"property").toLower(), attributes.value(u"name").toLower(),
                              attributes.value(u"content"));
        else
            m_parser.startTag(name, {}, {}, {});
    }
    void endTag(const QString &name) override { m_parser.endTag(name); }
    void text(const QString &text) override { m_parser.text(text); }

private:
    LinkMetadataParser &m_parser;
};

// Treats blanks alone like a missing value, so a caller has one case to test.
std::optional<QString> nonEmptyTrimmed(const std::optional<QString> &value) {
    if (!value)
        return std::nullopt;
    const QString trimmed = value->trimmed();
    return trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
}

} // namespace

void LinkMetadataParser::feed(const QString &html) {
    MetadataHandler handler(*this);
    HtmlTokenizer::tokenize(html, handler);
}

// A later tag with the same key replaces the earlier value. The property is tested before the
// name, so a tag carrying both "og:title" and the name "description" sets the title only.
void LinkMetadataParser::startTag(const QString &name, const QString &property, const QString &metaName,
                                  const QString &content) {
    if (name == QLatin1String("title")) {
        m_inTitle = true;
        return;
    }
    if (name != QLatin1String("meta"))
        return;
    if (property == QLatin1String("og:title"))
        m_ogTitle = content;
    else if (property == QLatin1String("og:description"))
        m_ogDescription = content;
    else if (property == QLatin1String("og:image"))
        m_ogImage = content;
    else if (property == QLatin1String("og:site_name"))
        m_ogSiteName = content;
    else if (metaName == QLatin1String("description"))
        m_description = content;
}

void LinkMetadataParser::endTag(const QString &name) {
    if (name == QLatin1String("title"))
        m_inTitle = false;
}

// The title may arrive in several pieces. They are kept untrimmed and joined without a separator,
// so blanks between words survive.
void LinkMetadataParser::text(const QString &text) {
    if (m_inTitle)
        m_titlePieces.append(text);
}

// A blank og:title falls through to the title element, and no value comes back when that is blank
// too.
std::optional<QString> LinkMetadataParser::resolvedTitle() const {
    if (auto title = nonEmptyTrimmed(m_ogTitle))
        return title;
    return nonEmptyTrimmed(m_titlePieces.join(QString()));
}

// Unlike resolvedTitle, this settles on a source before trimming: an og:description of two spaces
// beside a description of "About" gives no value, while an empty og:description gives "About".
std::optional<QString> LinkMetadataParser::resolvedDescription() const {
    // The first of the two that is not empty as written wins, even when it
    // is blanks alone.
    for (const auto *candidate : {&m_ogDescription, &m_description})
        if (*candidate && !(*candidate)->isEmpty())
            return nonEmptyTrimmed(*candidate);
    return std::nullopt;
}

} // namespace larkspan
