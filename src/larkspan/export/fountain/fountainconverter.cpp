/*
 * Turns one stored markup fragment into a list of Fountain paragraphs. Inline image tokens go
 * first; what is left is either split by line, when it holds no "<", or fed to the tokenizer,
 * which calls back into a converter made for that single call. Between a paragraph's start and end
 * tags the text and emphasis marks gather in a buffer, and the end tag moves the stripped buffer
 * to the result.
 */
#include "export/fountain/fountainconverter.h"

#include "utils/imagetokens.h"
#include "utils/textrules.h"

namespace larkspan {

namespace {

bool isSkippedContainer(const QString &name) {
    return name == QLatin1String("head") || name == QLatin1String("style") || name == QLatin1String("script");
}

} // namespace

QStringList FountainConverter::convert(const QString &html) {
    if (stripSpace(html).isEmpty())
        return {};
    QString withoutImages = html;
    withoutImages.remove(inlineImageTokenRe());
    if (!withoutImages.contains(QLatin1Char('<'))) {
        // Prose kept as plain text (an older file, an import): one action
        // paragraph per line.
        QStringList paragraphs;
        for (const QString &line : withoutImages.split(QLatin1Char('\n')))
            if (!stripSpace(line).isEmpty())
                paragraphs << stripSpace(line);
        return paragraphs;
    }
    FountainConverter converter;
    HtmlTokenizer::tokenize(withoutImages, converter);
    return converter.m_paragraphs;
}

void FountainConverter::startTag(const QString &name, const HtmlAttributes &attributes) {
    // These containers can nest, so a depth is counted instead of a flag being set; while it is
    // above zero, no other tag or text is read.
    if (isSkippedContainer(name)) {
        ++m_skipDepth;
        return;
    }
    if (m_skipDepth > 0)
        return;
    if (name == QLatin1String("p")) {
        m_buffer.clear();
        m_emphasis.clear();
        m_inParagraph = true;
        // A paragraph whose style names this colour, in upper or lower case, gives no text; the
        // flag holds until the paragraph's end tag.
        m_skipParagraph = attributes.value(u"style").contains(QLatin1String("#fff3cd"), Qt::CaseInsensitive);
        return;
    }
    if (m_skipParagraph || !m_inParagraph)
        return;
    if (name == QLatin1String("b") || name == QLatin1String("strong")) {
        m_buffer += QLatin1String("**");
        m_emphasis << Emphasis::Bold;
    } else if (name == QLatin1String("i") || name == QLatin1String("em")) {
        m_buffer += QLatin1Char('*');
        m_emphasis << Emphasis::Italic;
    } else if (name == QLatin1String("br")) {
        // One entry of the result can therefore span several lines.
        m_buffer += QLatin1Char('\n');
    }
}

void FountainConverter::endTag(const QString &name) {
    if (isSkippedContainer(name)) {
        // Held at zero: after a stray end tag a depth of -1 would let the next container count up
        // only to 0, and its content would pass as prose.
        m_skipDepth = std::max(0, m_skipDepth - 1);
        return;
    }
    if (m_skipDepth > 0)
        return;
    if (name == QLatin1String("p")) {
        if (!m_skipParagraph && m_inParagraph) {
            const QString paragraph = stripSpace(m_buffer);
            if (!paragraph.isEmpty())
                m_paragraphs << paragraph;
        }
        m_inParagraph = false;
        m_skipParagraph = false;
        m_buffer.clear();
        m_emphasis.clear();
        return;
    }
    if (m_skipParagraph || !m_inParagraph)
        return;
    if (name == QLatin1String("b") || name == QLatin1String("strong")) {
        // A closing mark is written only when the innermost open emphasis is of the same kind, so
        // a stray end tag adds no asterisks: "x</b>" gives "x".
        if (!m_emphasis.isEmpty() && m_emphasis.last() == Emphasis::Bold) {
            m_buffer += QLatin1String("**");
            m_emphasis.removeLast();
        }
    } else if (name == QLatin1String("i") || name == QLatin1String("em")) {
        if (!m_emphasis.isEmpty() && m_emphasis.last() == Emphasis::Italic) {
            m_buffer += QLatin1Char('*');
            m_emphasis.removeLast();
        }
    }
}

void FountainConverter::text(const QString &text) {
    if (m_skipDepth > 0 || m_skipParagraph || !m_inParagraph)
        return;
    m_buffer += text;
}

} // namespace larkspan
