/*
 * Pulls the body paragraphs out of a DOCX package in one forward pass over its main XML part. The
 * part is first unzipped under a size limit, then a libxml2 stream reader walks it node by node.
 * Four depth markers remember which body, paragraph, text run and text box are open, and each is
 * cleared by the end tag at the same depth. Text is gathered in a buffer and moved to the result
 * when its paragraph closes. Problems with the package or the XML leave as a Failure.
 */
#include "services/research/docxtextreader.h"

#include "utils/errors.h"
#include "utils/zipentryreader.h"

#include <libxml/xmlreader.h>
#include <memory>

namespace larkspan {

namespace {

// Elements are matched by this namespace, not by the usual "w:" prefix, so a package that binds
// another prefix to it reads the same.
constexpr char WORD_NS[] = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";

// Lets a unique_ptr free the C reader on each way out, including the throws and the early return.
struct ReaderFree {
    void operator()(xmlTextReader *reader) const { xmlFreeTextReader(reader); }
};

// An element without a namespace has a null URI and does not match.
bool isWord(xmlTextReaderPtr reader, const char *localName) {
    const xmlChar *ns = xmlTextReaderConstNamespaceUri(reader);
    const xmlChar *name = xmlTextReaderConstLocalName(reader);
    return ns && name && xmlStrEqual(ns, BAD_CAST WORD_NS) && xmlStrEqual(name, BAD_CAST localName);
}

} // namespace

QStringList DocxTextReader::paragraphs(const QByteArray &docx, qsizetype maxChars) {
    QByteArray xml;
    try {
        ZipEntryReader::Limits limits;
        // The cap is on the unpacked size, so a small package cannot unfold into a huge part. It
        // also keeps the size well within the int that xmlReaderForMemory takes.
        limits.entryBytes = MAX_DOCUMENT_XML_BYTES;
        limits.totalBytes = MAX_DOCUMENT_XML_BYTES;
        ZipEntryReader zip(docx, QStringLiteral("The document"), limits);
        // Failure is not a LarkspanError, so this throw passes the catch below and keeps its own
        // kind.
        if (!zip.contains(QStringLiteral("word/document.xml")))
            throw Failure{QStringLiteral("MissingPart"), QStringLiteral("the package has no word/document.xml")};
        xml = zip.read(QStringLiteral("word/document.xml"));
    } catch (const LarkspanError &error) {
        throw Failure{QStringLiteral("ZipError"), error.message()};
    }

    // NONET: nothing is fetched; no NOENT, DTDLOAD or DTDATTR: entities stay
    // unexpanded and no outside DTD is read; no HUGE: the parser's own
    // depth and size limits stay on.
    std::unique_ptr<xmlTextReader, ReaderFree> reader(
        xmlReaderForMemory(xml.constData(), int(xml.size()), nullptr, nullptr,
                           XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    if (!reader)
        throw Failure{QStringLiteral("XmlError"), QStringLiteral("the XML reader could not be started")};

    QStringList result;
    qsizetype gathered = 0;
    // Each marker holds the depth of the open element, or -1 when none is open. In a plain
    // document the root is at depth 0, the body at 1, a paragraph at 2, its run at 3 and the run's
    // text at 4. An end tag has the depth of its start tag, so comparing depths finds the right
    // one.
    int bodyDepth = -1;
    int paragraphDepth = -1;
    int textDepth = -1;
    int skipDepth = -1; // inside a text box of a paragraph
    QString current;
    int rc = 0;
    // The reader returns 1 for a node, 0 at the end and a negative number on an error, which is
    // handled after the loop.
    while ((rc = xmlTextReaderRead(reader.get())) == 1) {
        const int type = xmlTextReaderNodeType(reader.get());
        const int depth = xmlTextReaderDepth(reader.get());
        if (type == XML_READER_TYPE_DOCUMENT_TYPE)
            throw Failure{QStringLiteral("XmlError"),
                          QStringLiteral("word/document.xml declares a document type, which Word never writes")};
        if (type == XML_READER_TYPE_ELEMENT) {
            // A self-closing element gets no end tag, so a marker set for one would never be
            // cleared. That is why the containers below are entered only when not empty.
            const bool empty = xmlTextReaderIsEmptyElement(reader.get());
            if (skipDepth >= 0)
                continue;
            if (bodyDepth < 0) {
                if (isWord(reader.get(), "body") && !empty)
                    bodyDepth = depth;
                continue;
            }
            if (paragraphDepth < 0) {
                // Only direct children of the body count. A paragraph in a table cell lies deeper
                // and is passed over.
                if (depth == bodyDepth + 1 && isWord(reader.get(), "p") && !empty) {
                    paragraphDepth = depth;
                    current.clear();
                }
                continue;
            }
            // A text box holds paragraphs of its own inside the outer one. Skipping to its end tag
            // keeps their text out of the outer paragraph.
            if (isWord(reader.get(), "txbxContent") && !empty)
                skipDepth = depth;
            else if (isWord(reader.get(), "t") && !empty)
                textDepth = depth;
            else if (isWord(reader.get(), "tab"))
                current.append(QLatin1Char('\t'));
            else if (isWord(reader.get(), "br") || isWord(reader.get(), "cr"))
                current.append(QLatin1Char('\n'));
        } else if (type == XML_READER_TYPE_END_ELEMENT) {
            // While skipping, the end tags inside the box are ignored, so the markers of the outer
            // paragraph stay as they were.
            if (skipDepth >= 0) {
                if (depth == skipDepth)
                    skipDepth = -1;
                continue;
            }
            if (depth == textDepth) {
                textDepth = -1;
            } else if (depth == paragraphDepth) {
                paragraphDepth = -1;
                const QString text = current.trimmed();
                if (!text.isEmpty()) {
                    result.append(text);
                    // The 2 stands for the blank line a caller puts between paragraphs: texts of
                    // 10 and 5 characters bring the count to 12, then 19.
                    gathered += text.size() + 2;
                    // The limit is checked after a whole paragraph, so the last one is never cut
                    // and the total may run over. The rest of the XML is then not read, and errors
                    // in it go unnoticed.
                    if (maxChars > 0 && gathered > maxChars)
                        return result;
                }
            } else if (depth == bodyDepth) {
                // Nothing after the body is needed. rc is still 1 here, so the error check below
                // is passed.
                break;
            }
        } else if ((type == XML_READER_TYPE_TEXT || type == XML_READER_TYPE_SIGNIFICANT_WHITESPACE ||
                    type == XML_READER_TYPE_WHITESPACE || type == XML_READER_TYPE_CDATA) &&
                   textDepth >= 0 && skipDepth < 0) {
            // Text counts only inside a text element, which drops the line breaks and indentation
            // between elements but keeps blanks within the text. The value is UTF-8, whatever the
            // encoding of the part.
            current.append(QString::fromUtf8(reinterpret_cast<const char *>(xmlTextReaderConstValue(reader.get()))));
        } else if (type == XML_READER_TYPE_ENTITY_REFERENCE) {
            // The parser resolves built-in entities such as &amp; itself, so this is reached only
            // for other names.
            throw Failure{QStringLiteral("XmlError"), QStringLiteral("word/document.xml refers to an entity")};
        }
    }
    // Malformed XML discards the paragraphs gathered so far.
    if (rc < 0) {
        const xmlError *error = xmlGetLastError();
        throw Failure{QStringLiteral("XmlError"),
                      error && error->message ? QString::fromUtf8(error->message).trimmed()
                                              : QStringLiteral("word/document.xml is not well-formed XML")};
    }
    // A self-closing body sets no marker and counts as missing; a body with tags but no text gives
    // an empty list.
    if (bodyDepth < 0)
        throw Failure{QStringLiteral("XmlError"), QStringLiteral("word/document.xml has no body")};
    return result;
}

} // namespace larkspan
