#include "export/docx/docxdocument.h"

#include "services/images/imageservice.h"
#include "utils/atomicfile.h"
#include "utils/errorlog.h"
#include "utils/errors.h"
#include "utils/textrules.h"
#include "utils/zipwriter.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDateTime>
#include <QImage>
#include <QMutex>
#include <QMutexLocker>

#include <libxml/tree.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <optional>
#include <tuple>

namespace larkspan {

namespace {

constexpr char NS_W[] = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
constexpr char NS_R[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr char NS_WP[] = "http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing";
constexpr char NS_A[] = "http://schemas.openxmlformats.org/drawingml/2006/main";
constexpr char NS_PIC[] = "http://schemas.openxmlformats.org/drawingml/2006/picture";
constexpr char NS_V[] = "urn:schemas-microsoft-com:vml";
constexpr char NS_O[] = "urn:schemas-microsoft-com:office:office";
constexpr char NS_PKG_RELS[] = "http://schemas.openxmlformats.org/package/2006/relationships";
constexpr char NS_CT[] = "http://schemas.openxmlformats.org/package/2006/content-types";
constexpr char REL_BASE[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

const xmlChar *x(const char *text) { return reinterpret_cast<const xmlChar *>(text); }

// Text with anything XML cannot hold left out; the exporter warns about it
// before the text gets here, this only keeps the package readable.
QByteArray xmlText(const QString &text) {
    bool clean = true;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x20 || c.isSurrogate() || u >= 0xFFFE) {
            clean = false;
            break;
        }
    }
    if (clean)
        return text.toUtf8();
    QString kept;
    kept.reserve(text.size());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        if (c.isHighSurrogate() && i + 1 < n && text[i + 1].isLowSurrogate()) {
            kept += c;
            kept += text[++i];
            continue;
        }
        const char16_t u = c.unicode();
        if (c.isSurrogate() || (u < 0x20 && u != 0x9 && u != 0xA && u != 0xD) || u == 0xFFFE || u == 0xFFFF)
            continue;
        kept += c;
    }
    return kept.toUtf8();
}

xmlNodePtr textNode(xmlDocPtr doc, const QString &text) {
    const QByteArray utf8 = xmlText(text);
    return xmlNewDocTextLen(doc, x(utf8.constData()), int(utf8.size()));
}

void setProp(xmlNodePtr node, const char *name, const QString &value) {
    xmlSetProp(node, x(name), x(xmlText(value).constData()));
}

// Markup can ask for any size; Word takes runs of 1 to 1,638 points and
// measures within 22 inches either way, and a double past the 64-bit range
// does not round at all.
qint64 roundWithin(double value, double low, double high) {
    return std::isnan(value) ? qint64(low) : qRound64(std::clamp(value, low, high));
}

QString twipsOf(double points) { return QString::number(roundWithin(points * 20.0, -31680.0, 31680.0)); }

QString halfPointsOf(double points) { return QString::number(roundWithin(points * 2.0, 2.0, 3276.0)); }

// The order WordprocessingML gives the children of a paragraph's properties.
const std::array<const char *, 15> &pPrOrder() {
    static const std::array<const char *, 15> order = {"pStyle", "keepNext", "keepLines", "pageBreakBefore",
                                                       "widowControl", "numPr", "pBdr", "shd", "tabs", "spacing",
                                                       "ind", "jc", "outlineLvl", "rPr", "sectPr"};
    return order;
}

int pPrRank(const xmlChar *name) {
    const auto &order = pPrOrder();
    for (std::size_t i = 0; i < order.size(); ++i)
        if (xmlStrEqual(name, x(order[i])))
            return int(i);
    return int(order.size());
}

// The main namespace of a node: its own (every element this writer makes is
// in it), else the nearest declaration. A paragraph taken out of the tree
// to be closed later finds no declaration above it.
xmlNsPtr mainNs(xmlNodePtr node) {
    // Only the main namespace has the prefix "w" in these parts.
    for (xmlNodePtr n = node; n; n = n->parent)
        if (n->type == XML_ELEMENT_NODE && n->ns && n->ns->prefix && n->ns->prefix[0] == 'w' && n->ns->prefix[1] == 0)
            return n->ns;
    return xmlSearchNsByHref(node->doc, node, x(NS_W));
}

// Appends the node's markup, growing the buffer by doubling.
void dumpNode(xmlDocPtr doc, xmlNodePtr node, QByteArray &out) {
    xmlBufferPtr buffer = xmlBufferCreate();
    xmlNodeDump(buffer, doc, node, 0, 0);
    const qsizetype length = xmlBufferLength(buffer);
    if (out.capacity() < out.size() + length)
        out.reserve(std::max(out.capacity() * 2, out.size() + length));
    out.append(reinterpret_cast<const char *>(xmlBufferContent(buffer)), length);
    xmlBufferFree(buffer);
}

bool isElement(xmlNodePtr node, const char *name) {
    return node && node->type == XML_ELEMENT_NODE && xmlStrEqual(node->name, x(name));
}

xmlNodePtr firstChildElement(xmlNodePtr parent, const char *name) {
    for (xmlNodePtr child = parent->children; child; child = child->next)
        if (isElement(child, name))
            return child;
    return nullptr;
}

// PNG, JPEG and GIF go in as they are; other pictures are converted to PNG.
std::optional<std::pair<QByteArray, QString>> wordPicture(const QByteArray &bytes) {
    try {
        const QString format = sniffImageFormat(bytes);
        if (format == QLatin1String("png"))
            return std::pair(bytes, QStringLiteral("png"));
        if (format == QLatin1String("jpeg"))
            return std::pair(bytes, QStringLiteral("jpeg"));
        if (format == QLatin1String("gif"))
            return std::pair(bytes, QStringLiteral("gif"));
    } catch (const LarkspanError &error) {
        ignoreError(error, "a picture whose format cannot be told is converted like any other unknown format");
        return std::nullopt;
    }
    QImage image;
    if (!image.loadFromData(bytes))
        return std::nullopt;
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG"))
        return std::nullopt;
    return std::pair(png, QStringLiteral("png"));
}

} // namespace

// One XML part of the package with its own relationships.
struct DocxDocument::Part {
    QString name; // "word/document.xml"
    xmlDocPtr doc = nullptr;
    xmlNodePtr root = nullptr;
    xmlNodePtr container = nullptr; // where paragraphs go
    xmlNsPtr w = nullptr;
    xmlNsPtr r = nullptr;
    xmlNsPtr wp = nullptr;
    xmlNsPtr a = nullptr;
    xmlNsPtr pic = nullptr;
    xmlNsPtr v = nullptr;
    xmlNsPtr o = nullptr;
    struct Relationship {
        QString id;
        QString type;
        QString target;
    };
    QList<Relationship> relationships;
    QHash<QString, QString> idByTarget;

    Part(const QString &partName, const char *rootName) : name(partName) {
        doc = xmlNewDoc(x("1.0"));
        doc->standalone = 1;
        // Element and attribute names interned: a book makes millions of
        // nodes with a few dozen names.
        doc->dict = xmlDictCreate();
        root = xmlNewDocNode(doc, nullptr, x(rootName), nullptr);
        xmlDocSetRootElement(doc, root);
        w = xmlNewNs(root, x(NS_W), x("w"));
        r = xmlNewNs(root, x(NS_R), x("r"));
        wp = xmlNewNs(root, x(NS_WP), x("wp"));
        a = xmlNewNs(root, x(NS_A), x("a"));
        pic = xmlNewNs(root, x(NS_PIC), x("pic"));
        v = xmlNewNs(root, x(NS_V), x("v"));
        o = xmlNewNs(root, x(NS_O), x("o"));
        xmlSetNs(root, w);
        container = root;
    }
    ~Part() { xmlFreeDoc(doc); }
    Part(const Part &) = delete;
    Part &operator=(const Part &) = delete;
};

DocxDocument::DocxDocument() : m_body(std::make_unique<Part>(QStringLiteral("word/document.xml"), "document")) {
    m_body->container = xmlNewChild(m_body->root, m_body->w, x("body"), nullptr);
    m_flushed = xmlBufferCreate();
    xmlBufferSetAllocationScheme(m_flushed, XML_BUFFER_ALLOC_DOUBLEIT);
    relate(*m_body, QStringLiteral("styles"), QStringLiteral("styles.xml"));
    relate(*m_body, QStringLiteral("numbering"), QStringLiteral("numbering.xml"));
    relate(*m_body, QStringLiteral("settings"), QStringLiteral("settings.xml"));
    m_sections.append(Section{});
}

DocxDocument::~DocxDocument() {
    for (const Closer &closer : std::as_const(m_flushedClosers))
        xmlFreeNode(closer.paragraph);
    if (m_flushed)
        xmlBufferFree(m_flushed);
}

DocxDocument::Part &DocxDocument::bodyPart() { return *m_body; }

// --- styles

void DocxDocument::setNormalFont(const QString &family) { m_normalFont = family; }
void DocxDocument::setNormalSize(double points) { m_normalSize = points; }
void DocxDocument::setNormalLineSpacing(double multiple) { m_lineSpacing = multiple; }
void DocxDocument::setTocSpacing(double beforePt, double afterPt) { m_tocSpacing = std::pair(beforePt, afterPt); }

// --- body

xmlNodePtr DocxDocument::newW(xmlNodePtr parent, const char *name) {
    return xmlNewChild(parent, mainNs(parent), x(name), nullptr);
}

void DocxDocument::setW(xmlNodePtr node, const char *name, const QString &value) {
    // A node not yet in the tree finds no declaration above it; its own
    // namespace is the main one.
    xmlSetNsProp(node, mainNs(node), x(name), x(xmlText(value).constData()));
}

void DocxDocument::addW(xmlNodePtr node, const char *name, const QString &value) {
    // A node just made has no attribute to replace.
    xmlNewNsProp(node, mainNs(node), x(name), x(xmlText(value).constData()));
}

DocxDocument::Node DocxDocument::addParagraph(const QString &styleId) {
    xmlNodePtr p = newW(m_body->container, "p");
    if (!styleId.isEmpty())
        setW(setPPrChild(p, "pStyle"), "val", styleId);
    return p;
}

DocxDocument::Node DocxDocument::ensurePPr(Node paragraph) {
    xmlNodePtr pPr = firstChildElement(paragraph, "pPr");
    if (pPr)
        return pPr;
    pPr = xmlNewDocNode(paragraph->doc, mainNs(paragraph), x("pPr"), nullptr);
    if (paragraph->children)
        xmlAddPrevSibling(paragraph->children, pPr);
    else
        xmlAddChild(paragraph, pPr);
    return pPr;
}

// The named child of the paragraph's properties, made in its schema place
// when missing.
DocxDocument::Node DocxDocument::setPPrChild(Node paragraph, const char *name) {
    xmlNodePtr pPr = ensurePPr(paragraph);
    if (xmlNodePtr existing = firstChildElement(pPr, name))
        return existing;
    const int rank = pPrRank(x(name));
    xmlNodePtr child = xmlNewDocNode(pPr->doc, mainNs(pPr), x(name), nullptr);
    for (xmlNodePtr sibling = pPr->children; sibling; sibling = sibling->next) {
        if (sibling->type == XML_ELEMENT_NODE && pPrRank(sibling->name) > rank) {
            xmlAddPrevSibling(sibling, child);
            return child;
        }
    }
    xmlAddChild(pPr, child);
    return child;
}

DocxDocument::Node DocxDocument::addRun(Node paragraph, const QString &text, const RunFormat &format) {
    xmlNodePtr run = newW(paragraph, "r");
    const bool hasProperties = format.bold || format.italic || format.underline || format.strike || format.subscript ||
                               format.superscript || format.hidden || format.colour || !format.font.isEmpty() ||
                               format.sizePt;
    if (hasProperties) {
        xmlNodePtr rPr = newW(run, "rPr");
        if (!format.font.isEmpty()) {
            xmlNodePtr fonts = newW(rPr, "rFonts");
            const QByteArray font = xmlText(format.font);
            for (const char *slot : {"ascii", "hAnsi", "cs", "eastAsia"})
                xmlNewNsProp(fonts, fonts->ns, x(slot), x(font.constData()));
        }
        if (format.bold)
            newW(rPr, "b");
        if (format.italic)
            newW(rPr, "i");
        if (format.strike)
            newW(rPr, "strike");
        if (format.hidden)
            newW(rPr, "vanish");
        if (format.colour && format.colour->isValid())
            addW(newW(rPr, "color"), "val", format.colour->name(QColor::HexRgb).mid(1).toUpper());
        if (format.sizePt && *format.sizePt > 0) {
            addW(newW(rPr, "sz"), "val", halfPointsOf(*format.sizePt));
        }
        if (format.underline)
            addW(newW(rPr, "u"), "val", QStringLiteral("single"));
        if (format.subscript || format.superscript)
            addW(newW(rPr, "vertAlign"), "val",
                 format.superscript ? QStringLiteral("superscript") : QStringLiteral("subscript"));
    }
    if (!text.isEmpty()) {
        xmlNodePtr t = newW(run, "t");
        // Word trims white space at either end of a text unless told not to.
        if (text.front().isSpace() || text.back().isSpace())
            xmlNodeSetSpacePreserve(t, 1);
        xmlAddChild(t, textNode(paragraph->doc, text));
    }
    return run;
}

void DocxDocument::addLineBreak(Node paragraph) { newW(newW(paragraph, "r"), "br"); }

void DocxDocument::addPageBreak() {
    xmlNodePtr br = newW(newW(addParagraph(), "r"), "br");
    setW(br, "type", QStringLiteral("page"));
}

void DocxDocument::removeRuns(Node paragraph) {
    xmlNodePtr child = paragraph->children;
    while (child) {
        xmlNodePtr next = child->next;
        if (isElement(child, "r")) {
            xmlUnlinkNode(child);
            xmlFreeNode(child);
        }
        child = next;
    }
}

void DocxDocument::setAlignment(Node paragraph, const QString &alignment) {
    setW(setPPrChild(paragraph, "jc"), "val", alignment);
}

void DocxDocument::setIndents(Node paragraph, std::optional<double> leftPt, std::optional<double> rightPt,
                              std::optional<double> firstLinePt) {
    if (!leftPt && !rightPt && !firstLinePt)
        return;
    xmlNodePtr ind = setPPrChild(paragraph, "ind");
    if (leftPt)
        setW(ind, "left", twipsOf(*leftPt));
    if (rightPt)
        setW(ind, "right", twipsOf(*rightPt));
    if (firstLinePt) {
        if (*firstLinePt < 0)
            setW(ind, "hanging", twipsOf(-*firstLinePt));
        else
            setW(ind, "firstLine", twipsOf(*firstLinePt));
    }
}

void DocxDocument::setSpacing(Node paragraph, double beforePt, double afterPt) {
    xmlNodePtr spacing = setPPrChild(paragraph, "spacing");
    setW(spacing, "before", twipsOf(beforePt));
    setW(spacing, "after", twipsOf(afterPt));
}

void DocxDocument::setKeepNextOff(Node paragraph) { setW(setPPrChild(paragraph, "keepNext"), "val", QStringLiteral("0")); }

void DocxDocument::addBottomBorder(Node paragraph) {
    xmlNodePtr bottom = newW(setPPrChild(paragraph, "pBdr"), "bottom");
    setW(bottom, "val", QStringLiteral("single"));
    setW(bottom, "sz", QStringLiteral("6"));
    setW(bottom, "space", QStringLiteral("1"));
    setW(bottom, "color", QStringLiteral("auto"));
}

void DocxDocument::addRightTabWithDots(Node paragraph, qint64 positionTwips) {
    xmlNodePtr tab = newW(setPPrChild(paragraph, "tabs"), "tab");
    setW(tab, "val", QStringLiteral("right"));
    setW(tab, "leader", QStringLiteral("dot"));
    setW(tab, "pos", QString::number(positionTwips));
}

void DocxDocument::addTab(Node paragraph) { newW(newW(paragraph, "r"), "tab"); }

void DocxDocument::setNumbering(Node paragraph, int numId) {
    xmlNodePtr numPr = setPPrChild(paragraph, "numPr");
    setW(newW(numPr, "ilvl"), "val", QStringLiteral("0"));
    setW(newW(numPr, "numId"), "val", QString::number(numId));
}

int DocxDocument::newNumberedList() {
    // 1 is the bullets, 2 the style's numbers; each list of its own from 3.
    const int numId = 3 + int(m_numberedLists.size());
    m_numberedLists.append(numId);
    return numId;
}

bool DocxDocument::canShowPicture(const QByteArray &bytes) { return wordPicture(bytes).has_value(); }

bool DocxDocument::addInlinePicture(Node paragraph, const QByteArray &bytes, qint64 cx, qint64 cy,
                                    const QString &description, const QString &mediaKey) {
    if (cx <= 0 || cy <= 0)
        return false;
    Part &part = bodyPart();
    QString rid;
    if (const auto known = m_mediaByKey.constFind(mediaKey); !mediaKey.isEmpty() && known != m_mediaByKey.constEnd()) {
        rid = relate(part, QStringLiteral("image"), m_media[*known].partName);
    } else {
        const auto picture = wordPicture(bytes);
        if (!picture)
            return false;
        rid = relateMedia(part, picture->first, picture->second, mediaKey);
    }
    const int id = m_nextDrawingId++;
    const QString cxText = QString::number(cx);
    const QString cyText = QString::number(cy);

    xmlNodePtr drawing = newW(newW(paragraph, "r"), "drawing");
    xmlNodePtr inlineNode = xmlNewChild(drawing, part.wp, x("inline"), nullptr);
    for (const char *side : {"distT", "distB", "distL", "distR"})
        setProp(inlineNode, side, QStringLiteral("0"));
    xmlNodePtr extent = xmlNewChild(inlineNode, part.wp, x("extent"), nullptr);
    setProp(extent, "cx", cxText);
    setProp(extent, "cy", cyText);
    xmlNodePtr effect = xmlNewChild(inlineNode, part.wp, x("effectExtent"), nullptr);
    for (const char *side : {"l", "t", "r", "b"})
        setProp(effect, side, QStringLiteral("0"));
    xmlNodePtr docPr = xmlNewChild(inlineNode, part.wp, x("docPr"), nullptr);
    setProp(docPr, "id", QString::number(id));
    setProp(docPr, "name", QStringLiteral("Picture %1").arg(id));
    setProp(docPr, "descr", description);
    xmlNodePtr frame = xmlNewChild(inlineNode, part.wp, x("cNvGraphicFramePr"), nullptr);
    setProp(xmlNewChild(frame, part.a, x("graphicFrameLocks"), nullptr), "noChangeAspect", QStringLiteral("1"));
    xmlNodePtr graphicData = xmlNewChild(xmlNewChild(inlineNode, part.a, x("graphic"), nullptr), part.a,
                                         x("graphicData"), nullptr);
    setProp(graphicData, "uri", QString::fromLatin1(NS_PIC));
    xmlNodePtr pic = xmlNewChild(graphicData, part.pic, x("pic"), nullptr);
    xmlNodePtr nvPicPr = xmlNewChild(pic, part.pic, x("nvPicPr"), nullptr);
    xmlNodePtr cNvPr = xmlNewChild(nvPicPr, part.pic, x("cNvPr"), nullptr);
    setProp(cNvPr, "id", QString::number(id));
    setProp(cNvPr, "name", QStringLiteral("Picture %1").arg(id));
    xmlNewChild(nvPicPr, part.pic, x("cNvPicPr"), nullptr);
    xmlNodePtr blipFill = xmlNewChild(pic, part.pic, x("blipFill"), nullptr);
    xmlNodePtr blip = xmlNewChild(blipFill, part.a, x("blip"), nullptr);
    xmlSetNsProp(blip, part.r, x("embed"), x(rid.toUtf8().constData()));
    xmlNewChild(xmlNewChild(blipFill, part.a, x("stretch"), nullptr), part.a, x("fillRect"), nullptr);
    xmlNodePtr spPr = xmlNewChild(pic, part.pic, x("spPr"), nullptr);
    xmlNodePtr xfrm = xmlNewChild(spPr, part.a, x("xfrm"), nullptr);
    xmlNodePtr off = xmlNewChild(xfrm, part.a, x("off"), nullptr);
    setProp(off, "x", QStringLiteral("0"));
    setProp(off, "y", QStringLiteral("0"));
    xmlNodePtr ext = xmlNewChild(xfrm, part.a, x("ext"), nullptr);
    setProp(ext, "cx", cxText);
    setProp(ext, "cy", cyText);
    xmlNodePtr geometry = xmlNewChild(spPr, part.a, x("prstGeom"), nullptr);
    setProp(geometry, "prst", QStringLiteral("rect"));
    xmlNewChild(geometry, part.a, x("avLst"), nullptr);
    return true;
}

void DocxDocument::addBookmark(Node paragraph, const QString &name, int id) {
    xmlNodePtr start = xmlNewDocNode(paragraph->doc, mainNs(paragraph), x("bookmarkStart"), nullptr);
    setW(start, "id", QString::number(id));
    setW(start, "name", name);
    // After the paragraph's properties, which must stay its first child.
    xmlNodePtr pPr = firstChildElement(paragraph, "pPr");
    if (pPr)
        xmlAddNextSibling(pPr, start);
    else if (paragraph->children)
        xmlAddPrevSibling(paragraph->children, start);
    else
        xmlAddChild(paragraph, start);
    setW(newW(paragraph, "bookmarkEnd"), "id", QString::number(id));
}

void DocxDocument::appendZeroLengthBookmark(Node paragraph, const QString &name, int id) {
    xmlNodePtr start = newW(paragraph, "bookmarkStart");
    setW(start, "id", QString::number(id));
    setW(start, "name", name);
    setW(newW(paragraph, "bookmarkEnd"), "id", QString::number(id));
}

void DocxDocument::appendComplexField(Node paragraph, const QString &instruction, const RunFormat &format,
                                      const QString &result, bool padded) {
    auto fieldChar = [&](const char *type, bool dirty) {
        xmlNodePtr run = addRun(paragraph, QString(), format);
        xmlNodePtr fld = newW(run, "fldChar");
        setW(fld, "fldCharType", QString::fromLatin1(type));
        if (dirty)
            setW(fld, "dirty", QStringLiteral("true"));
    };
    fieldChar("begin", true);
    xmlNodePtr run = addRun(paragraph, QString(), format);
    xmlNodePtr instr = newW(run, "instrText");
    xmlNodeSetSpacePreserve(instr, 1);
    xmlAddChild(instr, textNode(paragraph->doc, padded ? QLatin1Char(' ') + instruction + QLatin1Char(' ') : instruction));
    fieldChar("separate", false);
    if (!result.isEmpty())
        addRun(paragraph, result, format);
    fieldChar("end", false);
}

void DocxDocument::appendSimpleField(Node paragraph, const QString &instruction, const QString &placeholder) {
    xmlNodePtr field = newW(paragraph, "fldSimple");
    setW(field, "instr", instruction);
    setW(field, "dirty", QStringLiteral("true"));
    if (!placeholder.isEmpty()) {
        xmlNodePtr t = newW(newW(field, "r"), "t");
        xmlAddChild(t, textNode(paragraph->doc, placeholder));
    }
}

DocxDocument::Node DocxDocument::lastBodyParagraph() const {
    for (xmlNodePtr child = m_body->container->last; child; child = child->prev)
        if (child->type == XML_ELEMENT_NODE)
            return isElement(child, "p") ? child : nullptr;
    return nullptr;
}

void DocxDocument::flushBody() {
    xmlNodePtr last = m_body->container->last;
    xmlNodePtr child = m_body->container->children;
    while (child && child != last) {
        xmlNodePtr next = child->next;
        xmlUnlinkNode(child);
        if (m_closers.contains(child)) {
            m_flushedClosers.append({qsizetype(xmlBufferLength(m_flushed)), child});
        } else {
            xmlNodeDump(m_flushed, m_body->doc, child, 0, 0);
            xmlFreeNode(child);
        }
        child = next;
    }
}

// --- sections

void DocxDocument::addSection(SectionStart start) {
    Section &closing = m_sections.last();
    xmlNodePtr carrier = lastBodyParagraph();
    const bool taken = std::any_of(m_sections.cbegin(), m_sections.cend(),
                                   [&](const Section &s) { return s.carrier && s.carrier == carrier; });
    if (!carrier || taken)
        carrier = addParagraph();
    closing.carrier = carrier;
    m_closers.insert(carrier);
    Section next;
    next.start = start;
    next.pageWidthTwips = closing.pageWidthTwips;
    next.pageHeightTwips = closing.pageHeightTwips;
    next.marginTopTwips = closing.marginTopTwips;
    next.marginBottomTwips = closing.marginBottomTwips;
    next.marginLeftTwips = closing.marginLeftTwips;
    next.marginRightTwips = closing.marginRightTwips;
    m_sections.append(next);
}

int DocxDocument::addHeader() {
    const int index = int(m_headers.size());
    auto part = std::make_shared<Part>(QStringLiteral("word/header%1.xml").arg(index + 1), "hdr");
    m_headers.append(part);
    return index;
}

int DocxDocument::addFooter() {
    const int index = int(m_footers.size());
    auto part = std::make_shared<Part>(QStringLiteral("word/footer%1.xml").arg(index + 1), "ftr");
    m_footers.append(part);
    return index;
}

DocxDocument::Node DocxDocument::headerParagraph(int header) {
    Part &part = *m_headers.at(header);
    if (xmlNodePtr p = firstChildElement(part.container, "p"))
        return p;
    return xmlNewChild(part.container, part.w, x("p"), nullptr);
}

DocxDocument::Node DocxDocument::footerParagraph(int footer) {
    Part &part = *m_footers.at(footer);
    if (xmlNodePtr p = firstChildElement(part.container, "p"))
        return p;
    return xmlNewChild(part.container, part.w, x("p"), nullptr);
}

bool DocxDocument::addWatermark(int header, const QByteArray &bytes, double opacity, int pageWidthTwips,
                                int pageHeightTwips, const QString &mediaKey) {
    if (pageWidthTwips <= 0 || pageHeightTwips <= 0)
        return false;
    Part &part = *m_headers.at(header);
    QString rid;
    if (const auto known = m_mediaByKey.constFind(mediaKey); !mediaKey.isEmpty() && known != m_mediaByKey.constEnd()) {
        rid = relate(part, QStringLiteral("image"), m_media[*known].partName);
    } else {
        const auto picture = wordPicture(bytes);
        if (!picture)
            return false;
        rid = relateMedia(part, picture->first, picture->second, mediaKey);
    }
    xmlNodePtr paragraph = headerParagraph(header);
    removeRuns(paragraph);
    const double widthPt = double(pageWidthTwips) * EMU_PER_TWIP / EMU_PER_POINT;
    const double heightPt = double(pageHeightTwips) * EMU_PER_TWIP / EMU_PER_POINT;

    xmlNodePtr pict = newW(newW(paragraph, "r"), "pict");
    xmlNodePtr shapetype = xmlNewChild(pict, part.v, x("shapetype"), nullptr);
    setProp(shapetype, "id", QStringLiteral("_x0000_t75"));
    setProp(shapetype, "coordsize", QStringLiteral("21600,21600"));
    xmlSetNsProp(shapetype, part.o, x("spt"), x("75"));
    xmlSetNsProp(shapetype, part.o, x("preferrelative"), x("t"));
    setProp(shapetype, "path", QStringLiteral("m@4@5l@4@11@9@11@9@5xe"));
    setProp(shapetype, "filled", QStringLiteral("f"));
    setProp(shapetype, "stroked", QStringLiteral("f"));
    setProp(xmlNewChild(shapetype, part.v, x("stroke"), nullptr), "joinstyle", QStringLiteral("miter"));
    xmlNodePtr formulas = xmlNewChild(shapetype, part.v, x("formulas"), nullptr);
    for (const char *eqn :
         {"if lineDrawn pixelLineWidth 0", "sum @0 1 0", "sum 0 0 @1", "prod @2 1 2", "prod @3 21600 pixelWidth",
          "prod @3 21600 pixelHeight", "sum @0 0 1", "prod @6 1 2", "prod @7 21600 pixelWidth", "sum @8 21600 0",
          "prod @7 21600 pixelHeight", "sum @10 21600 0"})
        setProp(xmlNewChild(formulas, part.v, x("f"), nullptr), "eqn", QString::fromLatin1(eqn));
    xmlNodePtr path = xmlNewChild(shapetype, part.v, x("path"), nullptr);
    xmlSetNsProp(path, part.o, x("extrusionok"), x("f"));
    setProp(path, "gradientshapeok", QStringLiteral("t"));
    xmlSetNsProp(path, part.o, x("connecttype"), x("rect"));
    xmlNodePtr lock = xmlNewChild(shapetype, part.o, x("lock"), nullptr);
    xmlSetNsProp(lock, part.v, x("ext"), x("edit"));
    setProp(lock, "aspectratio", QStringLiteral("t"));

    xmlNodePtr shape = xmlNewChild(pict, part.v, x("shape"), nullptr);
    setProp(shape, "id", QStringLiteral("ChapterBackground"));
    xmlSetNsProp(shape, part.o, x("spid"), x(QStringLiteral("_x0000_s%1").arg(m_nextShapeId++).toUtf8().constData()));
    setProp(shape, "type", QStringLiteral("#_x0000_t75"));
    setProp(shape, "style",
            QStringLiteral("position:absolute;margin-left:0;margin-top:0;width:%1pt;height:%2pt;z-index:-251658240;"
                           "mso-position-horizontal:left;mso-position-horizontal-relative:page;"
                           "mso-position-vertical:top;mso-position-vertical-relative:page")
                .arg(formatFixed(widthPt, 2), formatFixed(heightPt, 2)));
    xmlNodePtr imagedata = xmlNewChild(shape, part.v, x("imagedata"), nullptr);
    xmlSetNsProp(imagedata, part.r, x("id"), x(rid.toUtf8().constData()));
    xmlSetNsProp(imagedata, part.o, x("title"), x(""));
    if (opacity < 0.999)
        setProp(imagedata, "gain", formatFixed(0.5 + 0.5 * (1.0 - opacity), 3));
    return true;
}

// --- relationships and media

QString DocxDocument::relate(Part &part, const QString &type, const QString &target) {
    const QString key = type + QLatin1Char(' ') + target;
    if (auto it = part.idByTarget.constFind(key); it != part.idByTarget.constEnd())
        return *it;
    const QString id = QStringLiteral("rId%1").arg(part.relationships.size() + 1);
    part.relationships.append({id, QString::fromLatin1(REL_BASE) + type, target});
    part.idByTarget.insert(key, id);
    return id;
}

QString DocxDocument::relateMedia(Part &part, const QByteArray &bytes, const QString &extension, const QString &key) {
    const QByteArray hash = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
    int index = m_mediaByHash.value(hash, -1);
    if (index < 0) {
        index = int(m_media.size());
        m_media.append({QStringLiteral("media/image%1.%2").arg(index + 1).arg(extension), bytes});
        m_mediaByHash.insert(hash, index);
    }
    if (!key.isEmpty())
        m_mediaByKey.insert(key, index);
    return relate(part, QStringLiteral("image"), m_media[index].partName);
}

// --- the package

void DocxDocument::setCoreProperties(const CoreProperties &properties) { m_core = properties; }

void DocxDocument::writeSectionProperties(xmlNodePtr sectPr, const Section &section) {
    Part &body = bodyPart();
    if (section.header >= 0) {
        xmlNodePtr ref = newW(sectPr, "headerReference");
        setW(ref, "type", QStringLiteral("default"));
        xmlSetNsProp(ref, body.r, x("id"),
                     x(relate(body, QStringLiteral("header"), QStringLiteral("header%1.xml").arg(section.header + 1))
                           .toUtf8()
                           .constData()));
    }
    if (section.footer >= 0) {
        xmlNodePtr ref = newW(sectPr, "footerReference");
        setW(ref, "type", QStringLiteral("default"));
        xmlSetNsProp(ref, body.r, x("id"),
                     x(relate(body, QStringLiteral("footer"), QStringLiteral("footer%1.xml").arg(section.footer + 1))
                           .toUtf8()
                           .constData()));
    }
    static const char *const starts[] = {"nextPage", "evenPage", "continuous"};
    setW(newW(sectPr, "type"), "val", QString::fromLatin1(starts[int(section.start)]));
    xmlNodePtr pgSz = newW(sectPr, "pgSz");
    setW(pgSz, "w", QString::number(section.pageWidthTwips));
    setW(pgSz, "h", QString::number(section.pageHeightTwips));
    xmlNodePtr pgMar = newW(sectPr, "pgMar");
    setW(pgMar, "top", QString::number(section.marginTopTwips));
    setW(pgMar, "right", QString::number(section.marginRightTwips));
    setW(pgMar, "bottom", QString::number(section.marginBottomTwips));
    setW(pgMar, "left", QString::number(section.marginLeftTwips));
    setW(pgMar, "header", QStringLiteral("720"));
    setW(pgMar, "footer", QStringLiteral("720"));
    setW(pgMar, "gutter", QStringLiteral("0"));
    if (section.restartNumbering)
        setW(newW(sectPr, "pgNumType"), "start", QStringLiteral("1"));
    xmlNodePtr cols = newW(sectPr, "cols");
    setW(cols, "space", QString::number(section.columnSpaceTwips));
    setW(cols, "num", QString::number(std::max(1, section.columns)));
}

QByteArray DocxDocument::serialise(xmlDocPtr doc) {
    xmlChar *buffer = nullptr;
    int size = 0;
    xmlDocDumpMemoryEnc(doc, &buffer, &size, "UTF-8");
    QByteArray out(reinterpret_cast<const char *>(buffer), size);
    xmlFree(buffer);
    return out;
}

QByteArray DocxDocument::relsXml(const Part &part) {
    xmlDocPtr doc = xmlNewDoc(x("1.0"));
    doc->standalone = 1;
    xmlNodePtr root = xmlNewDocNode(doc, nullptr, x("Relationships"), nullptr);
    xmlDocSetRootElement(doc, root);
    xmlSetNs(root, xmlNewNs(root, x(NS_PKG_RELS), nullptr));
    for (const Part::Relationship &rel : part.relationships) {
        xmlNodePtr node = xmlNewChild(root, root->ns, x("Relationship"), nullptr);
        setProp(node, "Id", rel.id);
        setProp(node, "Type", rel.type);
        setProp(node, "Target", rel.target);
    }
    QByteArray out = serialise(doc);
    xmlFreeDoc(doc);
    return out;
}

QByteArray DocxDocument::packageRelsXml() const {
    Part rels(QStringLiteral("_rels/.rels"), "unused");
    rels.relationships = {
        {QStringLiteral("rId1"), QString::fromLatin1(REL_BASE) + QStringLiteral("officeDocument"),
         QStringLiteral("word/document.xml")},
        {QStringLiteral("rId2"),
         QStringLiteral("http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties"),
         QStringLiteral("docProps/core.xml")},
        {QStringLiteral("rId3"), QString::fromLatin1(REL_BASE) + QStringLiteral("extended-properties"),
         QStringLiteral("docProps/app.xml")}};
    return relsXml(rels);
}

QByteArray DocxDocument::contentTypesXml() const {
    xmlDocPtr doc = xmlNewDoc(x("1.0"));
    doc->standalone = 1;
    xmlNodePtr root = xmlNewDocNode(doc, nullptr, x("Types"), nullptr);
    xmlDocSetRootElement(doc, root);
    xmlSetNs(root, xmlNewNs(root, x(NS_CT), nullptr));
    auto addDefault = [&](const char *extension, const char *type) {
        xmlNodePtr node = xmlNewChild(root, root->ns, x("Default"), nullptr);
        xmlSetProp(node, x("Extension"), x(extension));
        xmlSetProp(node, x("ContentType"), x(type));
    };
    auto addOverride = [&](const QString &part, const char *type) {
        xmlNodePtr node = xmlNewChild(root, root->ns, x("Override"), nullptr);
        setProp(node, "PartName", QLatin1Char('/') + part);
        xmlSetProp(node, x("ContentType"), x(type));
    };
    addDefault("rels", "application/vnd.openxmlformats-package.relationships+xml");
    addDefault("xml", "application/xml");
    addDefault("png", "image/png");
    addDefault("jpeg", "image/jpeg");
    addDefault("gif", "image/gif");
    constexpr char WML[] = "application/vnd.openxmlformats-officedocument.wordprocessingml.";
    const QByteArray wml(WML);
    addOverride(QStringLiteral("word/document.xml"), (wml + "document.main+xml").constData());
    addOverride(QStringLiteral("word/styles.xml"), (wml + "styles+xml").constData());
    addOverride(QStringLiteral("word/numbering.xml"), (wml + "numbering+xml").constData());
    addOverride(QStringLiteral("word/settings.xml"), (wml + "settings+xml").constData());
    for (const auto &header : m_headers)
        addOverride(header->name, (wml + "header+xml").constData());
    for (const auto &footer : m_footers)
        addOverride(footer->name, (wml + "footer+xml").constData());
    addOverride(QStringLiteral("docProps/core.xml"), "application/vnd.openxmlformats-package.core-properties+xml");
    addOverride(QStringLiteral("docProps/app.xml"), "application/vnd.openxmlformats-officedocument.extended-properties+xml");
    QByteArray out = serialise(doc);
    xmlFreeDoc(doc);
    return out;
}

namespace {

// The last part built from the same settings, kept: the part follows from
// them alone, and building it costs more than a short document's text.
template <typename Key>
class LastPart {
public:
    QByteArray get(const Key &key, const std::function<QByteArray()> &make) {
        {
            QMutexLocker locker(&m_lock);
            if (m_made && m_key == key)
                return m_xml;
        }
        const QByteArray xml = make();
        QMutexLocker locker(&m_lock);
        m_key = key;
        m_xml = xml;
        m_made = true;
        return xml;
    }

private:
    QMutex m_lock;
    bool m_made = false;
    Key m_key{};
    QByteArray m_xml;
};

} // namespace

QByteArray DocxDocument::stylesXml() const {
    using Key = std::tuple<QString, std::optional<double>, std::optional<double>, std::optional<std::pair<double, double>>>;
    static LastPart<Key> last;
    return last.get({m_normalFont, m_normalSize, m_lineSpacing, m_tocSpacing}, [this] { return makeStylesXml(); });
}

QByteArray DocxDocument::numberingXml() const {
    static LastPart<QList<int>> last;
    return last.get(m_numberedLists, [this] { return makeNumberingXml(); });
}

QByteArray DocxDocument::makeStylesXml() const {
    Part part(QStringLiteral("word/styles.xml"), "styles");
    xmlNsPtr w = part.w;
    auto child = [&](xmlNodePtr parent, const char *name) { return xmlNewChild(parent, w, x(name), nullptr); };
    auto val = [&](xmlNodePtr parent, const char *name, const QString &value) {
        xmlNodePtr node = child(parent, name);
        xmlSetNsProp(node, w, x("val"), x(xmlText(value).constData()));
        return node;
    };
    auto fonts = [&](xmlNodePtr rPr, const QString &family) {
        xmlNodePtr node = child(rPr, "rFonts");
        for (const char *slot : {"ascii", "hAnsi", "cs", "eastAsia"})
            xmlSetNsProp(node, w, x(slot), x(xmlText(family).constData()));
    };
    auto size = [&](xmlNodePtr rPr, double points) {
        const QString half = halfPointsOf(points);
        val(rPr, "sz", half);
        val(rPr, "szCs", half);
    };
    auto spacing = [&](xmlNodePtr pPr, int before, int after) {
        xmlNodePtr node = child(pPr, "spacing");
        xmlSetNsProp(node, w, x("before"), x(QByteArray::number(before).constData()));
        xmlSetNsProp(node, w, x("after"), x(QByteArray::number(after).constData()));
        return node;
    };
    auto style = [&](const char *id, const char *name, bool isDefault = false) {
        xmlNodePtr node = child(part.root, "style");
        xmlSetNsProp(node, w, x("type"), x("paragraph"));
        if (isDefault)
            xmlSetNsProp(node, w, x("default"), x("1"));
        xmlSetNsProp(node, w, x("styleId"), x(id));
        val(node, "name", QString::fromLatin1(name));
        if (!isDefault) {
            val(node, "basedOn", QStringLiteral("Normal"));
            val(node, "next", QStringLiteral("Normal"));
            child(node, "qFormat");
        }
        return node;
    };

    const QString bodyFont = m_normalFont.isEmpty() ? QStringLiteral("Liberation Serif") : m_normalFont;
    xmlNodePtr defaults = child(part.root, "docDefaults");
    xmlNodePtr rPrDefault = child(child(defaults, "rPrDefault"), "rPr");
    fonts(rPrDefault, bodyFont);
    size(rPrDefault, m_normalSize.value_or(12.0));
    xmlNodePtr lang = child(rPrDefault, "lang");
    xmlSetNsProp(lang, w, x("val"), x("en-GB"));
    child(defaults, "pPrDefault");

    xmlNodePtr normal = style("Normal", "Normal", true);
    child(normal, "qFormat");
    xmlNodePtr normalPPr = child(normal, "pPr");
    xmlNodePtr normalSpacing = spacing(normalPPr, 0, 160);
    const double multiple = m_lineSpacing.value_or(1.15);
    xmlSetNsProp(normalSpacing, w, x("line"), x(QByteArray::number(roundWithin(multiple * 240.0, 1.0, 31680.0)).constData()));
    xmlSetNsProp(normalSpacing, w, x("lineRule"), x("auto"));
    xmlNodePtr normalRPr = child(normal, "rPr");
    fonts(normalRPr, bodyFont);
    size(normalRPr, m_normalSize.value_or(12.0));

    xmlNodePtr title = style("Title", "Title");
    xmlNodePtr titlePPr = child(title, "pPr");
    spacing(titlePPr, 2400, 480);
    val(titlePPr, "jc", QStringLiteral("center"));
    xmlNodePtr titleRPr = child(title, "rPr");
    child(titleRPr, "b");
    size(titleRPr, 28);

    static constexpr std::array<double, 9> headingSizes = {20, 16, 14, 13, 12, 12, 12, 12, 12};
    for (int level = 1; level <= 9; ++level) {
        const QByteArray id = "Heading" + QByteArray::number(level);
        const QByteArray name = "heading " + QByteArray::number(level);
        xmlNodePtr heading = style(id.constData(), name.constData());
        xmlNodePtr pPr = child(heading, "pPr");
        child(pPr, "keepNext");
        child(pPr, "keepLines");
        spacing(pPr, level == 1 ? 480 : 240, level == 1 ? 240 : 120);
        val(pPr, "outlineLvl", QString::number(level - 1));
        xmlNodePtr rPr = child(heading, "rPr");
        child(rPr, "b");
        if (level >= 4)
            child(rPr, "i");
        size(rPr, headingSizes[std::size_t(level - 1)]);
    }

    for (const auto &[id, name, numId] : {std::tuple("ListBullet", "List Bullet", 1), std::tuple("ListNumber", "List Number", 2)}) {
        xmlNodePtr list = style(id, name);
        xmlNodePtr pPr = child(list, "pPr");
        xmlNodePtr numPr = child(pPr, "numPr");
        val(numPr, "numId", QString::number(numId));
        spacing(pPr, 0, 60);
        xmlNodePtr ind = child(pPr, "ind");
        xmlSetNsProp(ind, w, x("left"), x("720"));
        xmlSetNsProp(ind, w, x("hanging"), x("360"));
    }

    for (int level = 1; level <= 3; ++level) {
        const QByteArray id = "TOC" + QByteArray::number(level);
        const QByteArray name = "toc " + QByteArray::number(level);
        xmlNodePtr toc = style(id.constData(), name.constData());
        xmlNodePtr pPr = child(toc, "pPr");
        if (m_tocSpacing)
            spacing(pPr, qRound(m_tocSpacing->first * 20), qRound(m_tocSpacing->second * 20));
        else
            spacing(pPr, 0, 100);
        xmlNodePtr ind = child(pPr, "ind");
        xmlSetNsProp(ind, w, x("left"), x(QByteArray::number((level - 1) * 240).constData()));
    }
    return serialise(part.doc);
}

QByteArray DocxDocument::makeNumberingXml() const {
    Part part(QStringLiteral("word/numbering.xml"), "numbering");
    xmlNsPtr w = part.w;
    auto child = [&](xmlNodePtr parent, const char *name) { return xmlNewChild(parent, w, x(name), nullptr); };
    auto val = [&](xmlNodePtr parent, const char *name, const QString &value) {
        xmlNodePtr node = child(parent, name);
        xmlSetNsProp(node, w, x("val"), x(xmlText(value).constData()));
        return node;
    };
    for (int abstractId = 0; abstractId < 2; ++abstractId) {
        xmlNodePtr abstractNum = child(part.root, "abstractNum");
        xmlSetNsProp(abstractNum, w, x("abstractNumId"), x(QByteArray::number(abstractId).constData()));
        val(abstractNum, "multiLevelType", QStringLiteral("hybridMultilevel"));
        for (int level = 0; level < 9; ++level) {
            xmlNodePtr lvl = child(abstractNum, "lvl");
            xmlSetNsProp(lvl, w, x("ilvl"), x(QByteArray::number(level).constData()));
            val(lvl, "start", QStringLiteral("1"));
            val(lvl, "numFmt", abstractId == 0 ? QStringLiteral("bullet") : QStringLiteral("decimal"));
            val(lvl, "lvlText", abstractId == 0 ? QString(QChar(0x2022)) : QStringLiteral("%%1.").arg(level + 1));
            val(lvl, "lvlJc", QStringLiteral("left"));
            xmlNodePtr ind = child(child(lvl, "pPr"), "ind");
            xmlSetNsProp(ind, w, x("left"), x(QByteArray::number(720 * (level + 1)).constData()));
            xmlSetNsProp(ind, w, x("hanging"), x("360"));
        }
    }
    auto num = [&](int numId, int abstractId, bool restart) {
        xmlNodePtr node = child(part.root, "num");
        xmlSetNsProp(node, w, x("numId"), x(QByteArray::number(numId).constData()));
        val(node, "abstractNumId", QString::number(abstractId));
        if (restart) {
            xmlNodePtr override = child(node, "lvlOverride");
            xmlSetNsProp(override, w, x("ilvl"), x("0"));
            val(override, "startOverride", QStringLiteral("1"));
        }
    };
    num(1, 0, false);
    num(2, 1, false);
    for (int numId : m_numberedLists)
        num(numId, 1, true);
    return serialise(part.doc);
}

QByteArray DocxDocument::settingsXml() const {
    Part part(QStringLiteral("word/settings.xml"), "settings");
    xmlNsPtr w = part.w;
    xmlSetNsProp(xmlNewChild(part.root, w, x("defaultTabStop"), nullptr), w, x("val"), x("720"));
    // Page numbers, the contents and the index are fields the word
    // processor fills in; this asks it to do so on opening.
    xmlSetNsProp(xmlNewChild(part.root, w, x("updateFields"), nullptr), w, x("val"), x("true"));
    xmlNodePtr compat = xmlNewChild(part.root, w, x("compat"), nullptr);
    xmlNodePtr setting = xmlNewChild(compat, w, x("compatSetting"), nullptr);
    xmlSetNsProp(setting, w, x("name"), x("compatibilityMode"));
    xmlSetNsProp(setting, w, x("uri"), x("http://schemas.microsoft.com/office/word"));
    xmlSetNsProp(setting, w, x("val"), x("15"));
    return serialise(part.doc);
}

QByteArray DocxDocument::coreXml() const {
    xmlDocPtr doc = xmlNewDoc(x("1.0"));
    doc->standalone = 1;
    xmlNodePtr root = xmlNewDocNode(doc, nullptr, x("coreProperties"), nullptr);
    xmlDocSetRootElement(doc, root);
    xmlNsPtr cp = xmlNewNs(root, x("http://schemas.openxmlformats.org/package/2006/metadata/core-properties"), x("cp"));
    xmlNsPtr dc = xmlNewNs(root, x("http://purl.org/dc/elements/1.1/"), x("dc"));
    xmlNsPtr dcterms = xmlNewNs(root, x("http://purl.org/dc/terms/"), x("dcterms"));
    xmlNsPtr xsi = xmlNewNs(root, x("http://www.w3.org/2001/XMLSchema-instance"), x("xsi"));
    xmlSetNs(root, cp);
    auto text = [&](xmlNsPtr ns, const char *name, const QString &value) {
        xmlNodePtr node = xmlNewChild(root, ns, x(name), nullptr);
        xmlAddChild(node, textNode(doc, value));
        return node;
    };
    text(dc, "title", m_core.title);
    text(dc, "subject", m_core.subject);
    text(dc, "creator", m_core.creator);
    text(dc, "description", m_core.description);
    text(cp, "lastModifiedBy", m_core.creator);
    const QString now = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
    for (const char *name : {"created", "modified"})
        xmlSetNsProp(text(dcterms, name, now), xsi, x("type"), x("dcterms:W3CDTF"));
    QByteArray out = serialise(doc);
    xmlFreeDoc(doc);
    return out;
}

QByteArray DocxDocument::appXml() const {
    xmlDocPtr doc = xmlNewDoc(x("1.0"));
    doc->standalone = 1;
    xmlNodePtr root = xmlNewDocNode(doc, nullptr, x("Properties"), nullptr);
    xmlDocSetRootElement(doc, root);
    xmlSetNs(root, xmlNewNs(root, x("http://schemas.openxmlformats.org/officeDocument/2006/extended-properties"), nullptr));
    xmlAddChild(xmlNewChild(root, root->ns, x("Application"), nullptr), textNode(doc, QStringLiteral("Larkspan")));
    QByteArray out = serialise(doc);
    xmlFreeDoc(doc);
    return out;
}

QByteArray DocxDocument::toBytes() {
    // Section properties go in last: the sections' headers, footers and
    // margins may change until the document is finished.
    for (qsizetype i = 0; i < m_sections.size(); ++i) {
        const Section &section = m_sections[i];
        xmlNodePtr sectPr;
        if (i + 1 < m_sections.size()) {
            xmlNodePtr pPr = ensurePPr(section.carrier);
            if (xmlNodePtr old = firstChildElement(pPr, "sectPr")) {
                xmlUnlinkNode(old);
                xmlFreeNode(old);
            }
            sectPr = newW(pPr, "sectPr");
        } else {
            if (xmlNodePtr old = firstChildElement(m_body->container, "sectPr")) {
                xmlUnlinkNode(old);
                xmlFreeNode(old);
            }
            sectPr = newW(m_body->container, "sectPr");
        }
        writeSectionProperties(sectPr, section);
    }
    ZipWriter zip;
    // Markup compresses well even at the fastest level, and a book's worth
    // of it takes most of an export's time at the default one.
    zip.setCompressionLevel(1);
    zip.setStoreAll(!m_compressParts);
    zip.add(QStringLiteral("[Content_Types].xml"), contentTypesXml());
    zip.add(QStringLiteral("_rels/.rels"), packageRelsXml());
    zip.add(QStringLiteral("docProps/core.xml"), coreXml());
    zip.add(QStringLiteral("docProps/app.xml"), appXml());
    zip.add(QStringLiteral("word/styles.xml"), stylesXml());
    zip.add(QStringLiteral("word/numbering.xml"), numberingXml());
    zip.add(QStringLiteral("word/settings.xml"), settingsXml());
    for (const auto &parts : {m_headers, m_footers}) {
        for (const auto &part : parts) {
            if (!firstChildElement(part->container, "p"))
                xmlNewChild(part->container, part->w, x("p"), nullptr);
            zip.add(part->name, serialise(part->doc));
            if (!part->relationships.isEmpty())
                zip.add(QStringLiteral("word/_rels/") + part->name.mid(5) + QStringLiteral(".rels"), relsXml(*part));
        }
    }
    zip.add(QStringLiteral("word/document.xml"), documentXml());
    zip.add(QStringLiteral("word/_rels/document.xml.rels"), relsXml(*m_body));
    // Pictures are compressed already.
    for (const Media &media : m_media)
        zip.add(QStringLiteral("word/") + media.partName, media.bytes, true);
    return zip.toBytes();
}

QByteArray DocxDocument::documentXml() {
    // The document around an empty body, then the paragraphs written out so
    // far with the section closers in their places, then what is still in
    // the tree.
    QByteArray tail;
    for (xmlNodePtr child = m_body->container->children; child;) {
        xmlNodePtr next = child->next;
        dumpNode(m_body->doc, child, tail);
        xmlUnlinkNode(child);
        xmlFreeNode(child);
        child = next;
    }
    QByteArray frame = serialise(m_body->doc);
    const QByteArray empty("<w:body/>");
    const qsizetype at = frame.indexOf(empty);
    QList<QByteArray> closers;
    qsizetype size = frame.size() + xmlBufferLength(m_flushed) + tail.size() + 32;
    for (const Closer &closer : std::as_const(m_flushedClosers)) {
        QByteArray xml;
        dumpNode(m_body->doc, closer.paragraph, xml);
        size += xml.size();
        closers.append(xml);
    }
    QByteArray xml;
    xml.reserve(size);
    xml.append(frame.constData(), at);
    xml.append("<w:body>");
    const char *flushed = reinterpret_cast<const char *>(xmlBufferContent(m_flushed));
    const qsizetype flushedSize = xmlBufferLength(m_flushed);
    qsizetype from = 0;
    for (qsizetype i = 0; i < m_flushedClosers.size(); ++i) {
        xml.append(flushed + from, m_flushedClosers[i].offset - from);
        xml.append(closers[i]);
        from = m_flushedClosers[i].offset;
    }
    xml.append(flushed + from, flushedSize - from);
    xmlBufferEmpty(m_flushed);
    xml.append(tail);
    xml.append("</w:body>");
    xml.append(frame.constData() + at + empty.size(), frame.size() - at - empty.size());
    for (const Closer &closer : std::as_const(m_flushedClosers))
        xmlFreeNode(closer.paragraph);
    m_flushedClosers.clear();
    m_closers.clear();
    return xml;
}

void DocxDocument::save(const QString &path) { writeFileAtomically(path, toBytes()); }

} // namespace larkspan
