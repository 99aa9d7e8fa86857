#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace larkspan {

// Finds a web page's title, description, preview picture and site name:
// the Open Graph properties first, then the title element and the
// description meta tag. Made anew for each page; `feed` never throws.
class LinkMetadataParser {
public:
    void feed(const QString &html);

    std::optional<QString> resolvedTitle() const;
    std::optional<QString> resolvedDescription() const;
    const std::optional<QString> &ogImage() const { return m_ogImage; }
    const std::optional<QString> &ogSiteName() const { return m_ogSiteName; }

    // For the tokenizer.
    void startTag(const QString &name, const QString &property, const QString &metaName, const QString &content);
    void endTag(const QString &name);
    void text(const QString &text);

private:
    std::optional<QString> m_ogTitle;
    std::optional<QString> m_description;
    std::optional<QString> m_ogDescription;
    std::optional<QString> m_ogImage;
    std::optional<QString> m_ogSiteName;
    bool m_inTitle = false;
    QStringList m_titlePieces;
};

} // namespace larkspan
