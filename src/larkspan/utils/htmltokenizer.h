#pragma once

#include <QList>
#include <QString>
#include <QStringView>

namespace larkspan {

// One attribute of a start tag: the name in lower case, the value with its
// character references decoded (empty for a bare attribute).
struct HtmlAttribute {
    QString name;
    QString value;
};

class HtmlAttributes : public QList<HtmlAttribute> {
public:
    using QList<HtmlAttribute>::QList;
    // The first attribute of this (lower-case) name, or an empty text.
    QString value(QStringView name) const;
    bool has(QStringView name) const;
};

// What the tokenizer reports, in document order.
class HtmlTokenHandler {
public:
    virtual ~HtmlTokenHandler() = default;
    virtual void startTag(const QString &name, const HtmlAttributes &attributes) = 0;
    virtual void endTag(const QString &name) = 0;
    virtual void text(const QString &text) = 0;
};

// The one HTML reader of the exporters and importers. It corrects nothing:
// tags arrive as written (names in lower case), a self-closing tag arrives
// as a start and an end, doctype, comments and processing instructions are
// skipped, and the contents of script and style elements arrive as text.
// Character references are decoded in text and attribute values. Text that
// is not markup ("a < b", a stray "</ >") arrives as text.
class HtmlTokenizer {
public:
    static void tokenize(QStringView html, HtmlTokenHandler &handler);
};

} // namespace larkspan
