#pragma once

#include "utils/htmltokenizer.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace larkspan {

// Reads one fragment of stored markup into Fountain action paragraphs: only
// paragraphs give text, with bold and italic elements as "**" and "*".
// Author's notes never reach a screenplay.
class FountainConverter : public HtmlTokenHandler {
public:
    static QStringList convert(const QString &html);

    void startTag(const QString &name, const HtmlAttributes &attributes) override;
    void endTag(const QString &name) override;
    void text(const QString &text) override;

private:
    enum class Emphasis { Bold, Italic };

    QStringList m_paragraphs;
    QString m_buffer;
    QList<Emphasis> m_emphasis;
    bool m_inParagraph = false;
    bool m_skipParagraph = false;
    int m_skipDepth = 0;
};

} // namespace larkspan
