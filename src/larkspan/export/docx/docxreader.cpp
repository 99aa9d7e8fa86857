/*
 * Reads a .docx package into a flat list of paragraphs, with its title, author and embedded
 * pictures. Relationship parts lead to the main, core and style parts, and the usual part names
 * are tried where a relationship is absent or points to nothing. Styles are read before the body,
 * because a paragraph's layout comes from its own properties, then its style chain, then the
 * document defaults. Runs become plain text and HTML side by side, while pictures go to one shared
 * list that the HTML refers to by number. A damaged XML part stops the import with an exception;
 * an unreadable picture is only counted.
 */
#include "export/docx/docxreader.h"

#include "utils/errorlog.h"
#include "utils/errors.h"
#include "utils/zipentryreader.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QStringList>

#include <cmath>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <memory>
#include <optional>

namespace larkspan {

namespace {

constexpr qint64 MAX_FILE_BYTES = 512ll * 1024 * 1024;
// The longest run of "based on" links that is followed for one paragraph.
constexpr int MAX_STYLE_CHAIN = 64;
// Used when a paragraph's space after comes out as zero or is not set, so imported paragraphs keep
// a visible gap.
constexpr int DEFAULT_SPACE_AFTER_PX = 14;
constexpr int QUOTE_INDENT_PX = 48;

// The first is the namespace of the transitional format, the second that of the strict one.
// Elements and attributes in either are accepted.
const char *const MAIN_NS = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
const char *const STRICT_MAIN_NS = "http://purl.oclc.org/ooxml/wordprocessingml/main";
const char *const PACKAGE_RELS_NS = "http://schemas.openxmlformats.org/package/2006/relationships";

// Names are in lower case, as the lookup lowers the paragraph's style name first.
const QSet<QString> &quoteStyles() {
    static const QSet<QString> styles = {
        QStringLiteral("quote"),       QStringLiteral("quotations"),      QStringLiteral("block text"),
        QStringLiteral("block quote"), QStringLiteral("block quotation"), QStringLiteral("body text indent")};
    return styles;
}

struct XmlDocFree {
    void operator()(xmlDoc *doc) const { xmlFreeDoc(doc); }
};
using XmlDoc = std::unique_ptr<xmlDoc, XmlDocFree>;

// The parser calls back through a plain function pointer, so what the callback finds has to travel
// in this struct, hung on the context's _private pointer.
struct ParserState {
    bool declaresDoctype = false;
};

// Any DOCTYPE, internal subset or not, stops the parse: a Word part never
// has one, and it is where entity tricks live.
void refuseDoctype(void *context, const xmlChar *, const xmlChar *, const xmlChar *) {
    // libxml2 passes the parser context itself as the user data of its callbacks unless another
    // pointer is set.
    auto *parser = static_cast<xmlParserCtxtPtr>(context);
    static_cast<ParserState *>(parser->_private)->declaresDoctype = true;
    xmlStopParser(parser);
}

// Returns a document that has a root element, or throws. The label names the file and the part
// names the archive entry in the message shown to the user.
XmlDoc parsePart(const QByteArray &bytes, const QString &label, const QString &part) {
    struct CtxtFree {
        void operator()(xmlParserCtxt *c) const { xmlFreeParserCtxt(c); }
    };
    std::unique_ptr<xmlParserCtxt, CtxtFree> parser(xmlNewParserCtxt());
    if (!parser)
        throw InvalidState(QStringLiteral("The XML parser could not be started."));
    ParserState state;
    parser->_private = &state;
    parser->sax->internalSubset = refuseDoctype;
    // NONET: no fetching; no NOENT: entities are never substituted; no
    // DTDLOAD/DTDATTR: no outside DTD is read; no HUGE: the parser's own
    // depth and size limits stay on.
    xmlDoc *doc = xmlCtxtReadMemory(parser.get(), bytes.constData(), int(bytes.size()), nullptr, nullptr,
                                    XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    // Owned before the checks, so that the tree is freed when one of them throws.
    XmlDoc owned(doc);
    // Has to come before the test for well-formed XML: the stopped parse fails that test as well
    // and would be reported as damage.
    if (state.declaresDoctype)
        throw InvalidValue(QStringLiteral("%1 was refused: its part \"%2\" declares a document type, which a Word "
                                          "document never does and which could make the reader fetch other files.")
                               .arg(label, part));
    if (!owned || !parser->wellFormed || !xmlDocGetRootElement(owned.get())) {
        const xmlError *error = xmlCtxtGetLastError(parser.get());
        const QString detail = error && error->message
                                   ? QStringLiteral(" (line %1: %2)")
                                         .arg(error->line)
                                         .arg(QString::fromUtf8(error->message).trimmed())
                                   : QString();
        throw InvalidValue(
            QStringLiteral("%1 is damaged: its part \"%2\" is not well-formed XML%3.").arg(label, part, detail));
    }
    return owned;
}

// Accepts null, as firstW() and attr() do, so lookups can be chained without testing each step: a
// missing pPr simply makes the pStyle below it missing too.
bool isW(const xmlNode *node) {
    return node && node->type == XML_ELEMENT_NODE && node->ns && node->ns->href &&
           (xmlStrEqual(node->ns->href, BAD_CAST MAIN_NS) || xmlStrEqual(node->ns->href, BAD_CAST STRICT_MAIN_NS));
}

bool isW(const xmlNode *node, const char *name) { return isW(node) && xmlStrEqual(node->name, BAD_CAST name); }

// Looks at direct children only and returns the first match, or null.
const xmlNode *firstW(const xmlNode *parent, const char *name) {
    for (const xmlNode *c = parent ? parent->children : nullptr; c; c = c->next)
        if (isW(c, name))
            return c;
    return nullptr;
}

// A WordprocessingML attribute: w:-qualified as the format says, or bare as
// some writers leave it.
std::optional<QString> attr(const xmlNode *node, const char *name) {
    if (!node)
        return std::nullopt;
    const xmlAttr *bare = nullptr;
    for (const xmlAttr *a = node->properties; a; a = a->next) {
        if (!xmlStrEqual(a->name, BAD_CAST name))
            continue;
        const bool qualified = a->ns && a->ns->href &&
                               (xmlStrEqual(a->ns->href, BAD_CAST MAIN_NS) ||
                                xmlStrEqual(a->ns->href, BAD_CAST STRICT_MAIN_NS));
        if (qualified || !a->ns) {
            if (!qualified) {
                // Remembered rather than returned, because a qualified attribute of the same name
                // may still follow and takes precedence.
                bare = a;
                continue;
            }
            const xmlChar *value = a->children ? a->children->content : nullptr;
            return QString::fromUtf8(reinterpret_cast<const char *>(value ? value : BAD_CAST ""));
        }
    }
    if (bare) {
        const xmlChar *value = bare->children ? bare->children->content : nullptr;
        return QString::fromUtf8(reinterpret_cast<const char *>(value ? value : BAD_CAST ""));
    }
    return std::nullopt;
}

// For attributes without a namespace. Absent and empty both come back as an empty string. libxml2
// hands out a copy of the value, which has to be freed here.
QString plainAttr(const xmlNode *node, const char *name) {
    xmlChar *value = xmlGetNoNsProp(node, BAD_CAST name);
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(value ? value : BAD_CAST ""));
    xmlFree(value);
    return text;
}

// A length in twips: a whole number, or a measure with a unit as strict
// documents write it ("0.5in", "12pt"). Anything else counts as absent.
std::optional<qint64> twips(const std::optional<QString> &value) {
    if (!value)
        return std::nullopt;
    const QString text = value->trimmed();
    static const QList<QPair<QString, double>> units = {
        {QStringLiteral("mm"), 1440.0 / 25.4}, {QStringLiteral("cm"), 1440.0 / 2.54},
        {QStringLiteral("in"), 1440.0},         {QStringLiteral("pt"), 20.0},
        {QStringLiteral("pc"), 240.0},          {QStringLiteral("pi"), 240.0}};
    double factor = 1.0;
    QString number = text;
    for (const auto &[unit, perUnit] : units) {
        if (text.endsWith(unit)) {
            factor = perUnit;
            // The units in the table are two letters long; a longer one would need its own length
            // here.
            number.chop(2);
            break;
        }
    }
    bool ok = false;
    const double parsed = number.toDouble(&ok);
    if (!ok || !std::isfinite(parsed) || std::fabs(parsed * factor) > 1e12)
        return std::nullopt;
    return qint64(std::llround(parsed * factor));
}

// What a paragraph's properties (its own or a style's) set; unset stays empty.
struct ParaFormat {
    std::optional<qint64> spaceAfter;
    std::optional<qint64> left;
    std::optional<qint64> firstLine; // a hanging indent is negative
    std::optional<QString> alignment;
};

// A value that is missing or cannot be read stays unset, so that the search goes on to the style
// and its bases. A missing pPr gives a format with nothing set.
ParaFormat readFormat(const xmlNode *pPr) {
    ParaFormat format;
    if (!pPr)
        return format;
    if (const xmlNode *spacing = firstW(pPr, "spacing"))
        format.spaceAfter = twips(attr(spacing, "after"));
    if (const xmlNode *ind = firstW(pPr, "ind")) {
        format.left = twips(attr(ind, "left"));
        // The indent may also be named "start", as strict documents write it.
        if (!format.left)
            format.left = twips(attr(ind, "start"));
        // A hanging indent takes the place of a first-line indent when both are given: hanging 360
        // is stored as -360.
        if (const auto hanging = twips(attr(ind, "hanging")))
            format.firstLine = -*hanging;
        else
            format.firstLine = twips(attr(ind, "firstLine"));
    }
    if (const xmlNode *jc = firstW(pPr, "jc"))
        format.alignment = attr(jc, "val");
    return format;
}

struct Style {
    QString name;
    QString basedOn;
    ParaFormat format;
};

struct Styles {
    QHash<QString, Style> byId;
    QString defaultId;
    ParaFormat defaults; // document defaults: space after, left and first line only
};

// A missing styles part arrives as null and gives an empty result; paragraphs then have no style
// name and only their own properties.
Styles readStyles(const xmlDoc *doc) {
    Styles styles;
    const xmlNode *root = doc ? xmlDocGetRootElement(const_cast<xmlDoc *>(doc)) : nullptr;
    if (!isW(root, "styles"))
        return styles;
    if (const xmlNode *defaults = firstW(root, "docDefaults"))
        if (const xmlNode *pPrDefault = firstW(defaults, "pPrDefault"))
            styles.defaults = readFormat(firstW(pPrDefault, "pPr"));
    for (const xmlNode *s = root->children; s; s = s->next) {
        if (!isW(s, "style") || attr(s, "type").value_or(QString()) != QLatin1String("paragraph"))
            continue;
        const QString id = attr(s, "styleId").value_or(QString());
        // The first style with a given id wins; a later duplicate is ignored.
        if (id.isEmpty() || styles.byId.contains(id))
            continue;
        Style style;
        // A style without a name is known by its id, so heading detection still has something to
        // compare.
        style.name = attr(firstW(s, "name"), "val").value_or(id);
        style.basedOn = attr(firstW(s, "basedOn"), "val").value_or(QString());
        style.format = readFormat(firstW(s, "pPr"));
        const QString isDefault = attr(s, "default").value_or(QString());
        // The first paragraph style marked as default is kept. It serves paragraphs that name no
        // style or an unknown one.
        if (styles.defaultId.isEmpty() && (isDefault == QLatin1String("1") || isDefault == QLatin1String("true")))
            styles.defaultId = id;
        styles.byId.insert(id, style);
    }
    return styles;
}

// The element's presence alone means on: <w:b/> is bold, <w:b w:val="0"/> is not, and a missing
// element is not either.
bool onOff(const xmlNode *element) {
    if (!element)
        return false;
    const QString value = attr(element, "val").value_or(QStringLiteral("true")).toLower();
    return value != QLatin1String("0") && value != QLatin1String("false") && value != QLatin1String("off");
}

void appendEscaped(QString &out, const QString &text) {
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '&': out += QLatin1String("&amp;"); break;
        case '<': out += QLatin1String("&lt;"); break;
        case '>': out += QLatin1String("&gt;"); break;
        case '"': out += QLatin1String("&quot;"); break;
        case '\'': out += QLatin1String("&#x27;"); break;
        default: out += c;
        }
    }
}

// Joins the text directly inside the element and does not descend into children. The element must
// not be null.
QString textOf(const xmlNode *element) {
    QString text;
    for (const xmlNode *c = element->children; c; c = c->next)
        if ((c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) && c->content)
            text += QString::fromUtf8(reinterpret_cast<const char *>(c->content));
    return text;
}

// The main part's embedded pictures: image relationships by id, read from
// the archive on first use.
struct PictureSource {
    ZipEntryReader *zip = nullptr;
    QString label;
    QHash<QString, QString> partById; // relationship id -> part name inside the archive
    QList<ParsedPicture> *pictures = nullptr;
};

// What one paragraph gathers while its runs are read. text is plain and inner is the matching HTML
// without the p element. pictures counts the pictures met, kept or not, and unreadPictures the
// ones left out, so the difference is what was kept.
struct ParagraphWalk {
    QString text;
    QString inner;
    int pictures = 0;
    int unreadPictures = 0;
    PictureSource *source = nullptr;
};

// Depth-first search by local name alone, because the parts of a drawing belong to namespaces
// other than the main one. The depth limit keeps a deeply nested drawing from running the
// recursion too far.
const xmlNode *descendant(const xmlNode *parent, const char *name, int depth = 0) {
    if (!parent || depth > 16)
        return nullptr;
    for (const xmlNode *c = parent->children; c; c = c->next) {
        if (c->type != XML_ELEMENT_NODE)
            continue;
        if (xmlStrEqual(c->name, BAD_CAST name))
            return c;
        if (const xmlNode *found = descendant(c, name, depth + 1))
            return found;
    }
    return nullptr;
}

// An attribute by local name in a namespace whose URI ends as given
// ("relationships" for r:embed in both the transitional and strict forms).
QString nsAttr(const xmlNode *node, const char *name, const char *nsSuffix) {
    for (const xmlAttr *a = node ? node->properties : nullptr; a; a = a->next) {
        if (!xmlStrEqual(a->name, BAD_CAST name) || !a->ns || !a->ns->href)
            continue;
        if (!QString::fromUtf8(reinterpret_cast<const char *>(a->ns->href)).endsWith(QLatin1String(nsSuffix)))
            continue;
        const xmlChar *value = a->children ? a->children->content : nullptr;
        return QString::fromUtf8(reinterpret_cast<const char *>(value ? value : BAD_CAST ""));
    }
    return {};
}

// A w:drawing whose blip is embedded in the archive becomes a picture with
// its shown size and description; a linked one, or one the library cannot
// keep, stays out and is counted.
void readDrawing(const xmlNode *drawing, ParagraphWalk &walk) {
    ++walk.pictures;
    PictureSource *source = walk.source;
    const xmlNode *blip = descendant(drawing, "blip");
    // A linked picture has no embed relationship in the map, as imageParts() leaves external
    // targets out, so its part name is empty and it is counted as unread below.
    const QString part = source && blip ? source->partById.value(nsAttr(blip, "embed", "relationships")) : QString();
    if (part.isEmpty() || !source->zip->contains(part)) {
        ++walk.unreadPictures;
        return;
    }
    ParsedPicture picture;
    // A picture that cannot be read is logged and left out; the rest of the document is still
    // imported.
    try {
        picture.bytes = source->zip->read(part);
    } catch (const LarkspanError &error) {
        logError(QStringLiteral("Reading the picture %1 of %2").arg(part, source->label), error);
        ++walk.unreadPictures;
        return;
    }
    if (ParsedPicture::refusal(picture.bytes)) {
        ++walk.unreadPictures;
        return;
    }
    // The last piece of the part name: "word/media/image1.png" gives "image1.png".
    picture.originalName = part.section(QLatin1Char('/'), -1);
    if (const xmlNode *docPr = descendant(drawing, "docPr"))
        picture.altText = plainAttr(docPr, "descr").trimmed();
    if (const xmlNode *extent = descendant(drawing, "extent")) {
        // A pixel at 96 per inch is 9525 EMU, so an extent of 1905000 is 200 pixels wide.
        constexpr double emuPerPixel = 9525.0;
        bool okX = false;
        bool okY = false;
        const double cx = plainAttr(extent, "cx").toDouble(&okX);
        const double cy = plainAttr(extent, "cy").toDouble(&okY);
        const qint64 width = okX && std::isfinite(cx) ? qint64(std::llround(cx / emuPerPixel)) : 0;
        const qint64 height = okY && std::isfinite(cy) ? qint64(std::llround(cy / emuPerPixel)) : 0;
        // The size is kept only when both sides are plausible. Otherwise both stay unset, rather
        // than one side being stored without the other.
        if (width > 0 && height > 0 && width <= 100000 && height <= 100000) {
            picture.displayWidthPx = width;
            picture.displayHeightPx = height;
        }
    }
    // The marker carries the index the picture is about to get, so it has to be made before the
    // append.
    walk.inner += ParsedManuscript::pictureMarker(source->pictures->size());
    source->pictures->append(std::move(picture));
}

// Formats count only when they are set on the run itself; character styles are not looked up.
void readRun(const xmlNode *run, ParagraphWalk &walk) {
    const xmlNode *rPr = firstW(run, "rPr");
    const bool bold = onOff(firstW(rPr, "b"));
    const bool italic = onOff(firstW(rPr, "i"));
    const xmlNode *u = firstW(rPr, "u");
    // An underline element without a value counts as a single line, and other kinds of line count
    // as underlined too. Only "none" switches it off.
    const bool underline = u && attr(u, "val").value_or(QStringLiteral("single")) != QLatin1String("none");
    for (const xmlNode *c = run->children; c; c = c->next) {
        if (!isW(c))
            continue;
        if (isW(c, "t")) {
            // inner also holds the markers that readDrawing() adds, so marker-like text in the
            // document has to be removed before it can be taken for a picture.
            const QString t = ParsedManuscript::withoutPictureMarkers(textOf(c));
            walk.text += t;
            if (t.isEmpty())
                continue;
            QString piece;
            appendEscaped(piece, t);
            // The tags are wrapped from the inside out: a run x with all three formats becomes
            // <u><i><b>x</b></i></u>.
            if (bold)
                piece = QLatin1String("<b>") + piece + QLatin1String("</b>");
            if (italic)
                piece = QLatin1String("<i>") + piece + QLatin1String("</i>");
            if (underline)
                piece = QLatin1String("<u>") + piece + QLatin1String("</u>");
            walk.inner += piece;
        } else if (isW(c, "br")) {
            const QString type = attr(c, "type").value_or(QString());
            // Page and column breaks are passed over; only a line break inside the text is kept,
            // as a newline in the plain text and as <br> in the HTML.
            if (type.isEmpty() || type == QLatin1String("textWrapping")) {
                walk.text += QLatin1Char('\n');
                walk.inner += QLatin1String("<br>");
            }
        } else if (isW(c, "tab")) {
            walk.text += QLatin1Char('\t');
        } else if (isW(c, "drawing")) {
            readDrawing(c, walk);
        } else if (isW(c, "pict")) {
            // An older form of picture that is not read here. It is added to both counts so that
            // it shows up among the pictures left out.
            ++walk.pictures;
            ++walk.unreadPictures;
        }
    }
}

// Runs of the paragraph in order, those wrapped in hyperlinks, tracked
// insertions, smart tags, simple fields and content controls included;
// deleted and moved-away text is not the paragraph's text any more.
void readRuns(const xmlNode *parent, ParagraphWalk &walk, int depth) {
    // Wrappers can nest, so the recursion is bounded; content deeper than this is left out.
    if (depth > 32)
        return;
    for (const xmlNode *c = parent->children; c; c = c->next) {
        if (!isW(c))
            continue;
        if (isW(c, "r")) {
            readRun(c, walk);
        } else if (isW(c, "hyperlink") || isW(c, "ins") || isW(c, "smartTag") || isW(c, "customXml") ||
                   isW(c, "fldSimple") || isW(c, "moveTo") || isW(c, "dir") || isW(c, "bdo") ||
                   isW(c, "sdtContent")) {
            readRuns(c, walk, depth + 1);
        } else if (isW(c, "sdt")) {
            // A content control keeps its text in sdtContent, beside properties that are not text.
            if (const xmlNode *content = firstW(c, "sdtContent"))
                readRuns(content, walk, depth + 1);
        }
    }
}

// Turns one w:p element into a DocxParagraph. It owns the styles but only borrows the picture
// source, which must outlive it and which read() fills as pictures are met.
class ParagraphReader {
public:
    ParagraphReader(Styles styles, PictureSource *pictures) : m_styles(std::move(styles)), m_pictures(pictures) {}

    DocxParagraph read(const xmlNode *p) const {
        const xmlNode *pPr = firstW(p, "pPr");
        QString styleId = attr(firstW(pPr, "pStyle"), "val").value_or(QString());
        // A missing or unknown style id falls back to the default paragraph style. If there is
        // none either, the id is empty and only the paragraph's own properties are left in the
        // chain.
        if (!m_styles.byId.contains(styleId))
            styleId = m_styles.defaultId;

        // The chain: the paragraph's own properties, its style, each base style.
        QList<const ParaFormat *> chain;
        // The chain holds pointers, so this has to stay a named variable that lives as long as the
        // chain does.
        const ParaFormat own = readFormat(pPr);
        chain.append(&own);
        QSet<QString> seen;
        // The set of ids seen ends a loop such as A based on B based on A, and the length limit
        // ends an overlong chain.
        for (QString id = styleId; !id.isEmpty() && !seen.contains(id) && seen.size() < MAX_STYLE_CHAIN;) {
            seen.insert(id);
            const auto found = m_styles.byId.constFind(id);
            if (found == m_styles.byId.constEnd())
                break;
            chain.append(&found->format);
            id = found->basedOn;
        }
        // The nearest format that sets the value wins, even when it sets it to zero; the document
        // defaults come last.
        auto first = [&](std::optional<qint64> ParaFormat::*member) -> std::optional<qint64> {
            for (const ParaFormat *format : chain)
                if (format->*member)
                    return format->*member;
            return m_styles.defaults.*member;
        };

        DocxParagraph paragraph;
        paragraph.styleName = styleId.isEmpty() ? QString() : m_styles.byId.value(styleId).name;

        // A space after of 200 twips gives 13 pixels. Zero, negative and unset values end up as
        // the default of 14 instead.
        int bottom = qMax(0, DocxReader::twipsToPx(first(&ParaFormat::spaceAfter).value_or(0)));
        if (bottom == 0)
            bottom = DEFAULT_SPACE_AFTER_PX;
        // The document default's first-line indent applies too when nothing
        // closer sets one: that is what a word processor shows.
        const int indent = qMax(0, DocxReader::twipsToPx(first(&ParaFormat::firstLine).value_or(0)));
        // A quotation style gets its standard indent only when the chain gives no positive one:
        // 720 twips stay 48 pixels of their own, and 300 give 20.
        int left = qMax(0, DocxReader::twipsToPx(first(&ParaFormat::left).value_or(0)));
        if (left == 0 && quoteStyles().contains(paragraph.styleName.toLower()))
            left = QUOTE_INDENT_PX;
        QString alignment;
        // The search ends at the nearest format that sets an alignment, even one with no match
        // here. A paragraph set to "left" therefore overrides a centred base style and gets no
        // text-align.
        for (const ParaFormat *format : chain) {
            if (!format->alignment)
                continue;
            const QString &value = *format->alignment;
            if (value == QLatin1String("center"))
                alignment = QStringLiteral("center");
            else if (value == QLatin1String("right") || value == QLatin1String("end"))
                alignment = QStringLiteral("right");
            else if (value == QLatin1String("both"))
                alignment = QStringLiteral("justify");
            break;
        }

        QString css = QStringLiteral("margin-top:0; margin-bottom:%1px; margin-left:%2px; margin-right:0")
                          .arg(bottom)
                          .arg(left);
        // A hanging indent was clamped to zero above, so it adds nothing to the style.
        if (indent > 0)
            css += QStringLiteral("; text-indent:%1px").arg(indent);
        if (!alignment.isEmpty())
            css += QStringLiteral("; text-align:") + alignment;

        ParagraphWalk walk;
        walk.source = m_pictures;
        readRuns(p, walk, 0);
        paragraph.text = walk.text;
        paragraph.pictures = walk.pictures;
        paragraph.unreadPictures = walk.unreadPictures;
        paragraph.html = QLatin1String("<p style=\"") + css + QLatin1String("\">") + walk.inner + QLatin1String("</p>");
        return paragraph;
    }

private:
    Styles m_styles;
    PictureSource *m_pictures;
};

// The package's relationships part, as (type suffix → target) lookups.
QString relationshipTarget(const xmlDoc *rels, const QString &typeSuffix) {
    const xmlNode *root = rels ? xmlDocGetRootElement(const_cast<xmlDoc *>(rels)) : nullptr;
    if (!root)
        return {};
    for (const xmlNode *c = root->children; c; c = c->next) {
        if (c->type != XML_ELEMENT_NODE || !xmlStrEqual(c->name, BAD_CAST "Relationship"))
            continue;
        if (!c->ns || !xmlStrEqual(c->ns->href, BAD_CAST PACKAGE_RELS_NS))
            continue;
        if (plainAttr(c, "TargetMode").compare(QLatin1String("External"), Qt::CaseInsensitive) == 0)
            continue;
        if (plainAttr(c, "Type").endsWith(typeSuffix))
            return plainAttr(c, "Target");
    }
    return {};
}

// A relationship target as a part name: relative to the source part's
// folder, or absolute from the package root; never above the root.
QString resolvePart(const QString &folder, const QString &target) {
    if (target.isEmpty())
        return {};
    QStringList parts;
    if (!target.startsWith(QLatin1Char('/')) && !folder.isEmpty())
        parts = folder.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString &piece : target.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (piece == QLatin1String("."))
            continue;
        if (piece == QLatin1String("..")) {
            // Climbing above the root gives an empty name, which the callers treat as a target
            // that is not there.
            if (parts.isEmpty())
                return {};
            parts.removeLast();
            continue;
        }
        parts.append(piece);
    }
    return parts.join(QLatin1Char('/'));
}

// Image relationships of a part by id; external (linked) ones are left out,
// and a target that would leave the archive's root resolves to nothing.
QHash<QString, QString> imageParts(const xmlDoc *rels, const QString &folder) {
    QHash<QString, QString> parts;
    const xmlNode *root = rels ? xmlDocGetRootElement(const_cast<xmlDoc *>(rels)) : nullptr;
    for (const xmlNode *c = root ? root->children : nullptr; c; c = c->next) {
        if (c->type != XML_ELEMENT_NODE || !xmlStrEqual(c->name, BAD_CAST "Relationship"))
            continue;
        if (!c->ns || !xmlStrEqual(c->ns->href, BAD_CAST PACKAGE_RELS_NS))
            continue;
        if (plainAttr(c, "TargetMode").compare(QLatin1String("External"), Qt::CaseInsensitive) == 0)
            continue;
        if (!plainAttr(c, "Type").endsWith(QLatin1String("/image")))
            continue;
        const QString part = resolvePart(folder, plainAttr(c, "Target"));
        if (!part.isEmpty())
            parts.insert(plainAttr(c, "Id"), part);
    }
    return parts;
}

// Matches direct children of the root by local name, whatever their namespace prefix. A missing
// part or element gives an empty string.
QString dublinCore(const xmlDoc *core, const char *name) {
    const xmlNode *root = core ? xmlDocGetRootElement(const_cast<xmlDoc *>(core)) : nullptr;
    for (const xmlNode *c = root ? root->children : nullptr; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE && xmlStrEqual(c->name, BAD_CAST name))
            return textOf(c).trimmed();
    return {};
}

} // namespace

int DocxReader::headingLevel(const QString &styleName) {
    static const QLatin1String prefix("heading ");
    if (styleName.size() <= prefix.size() || !styleName.startsWith(prefix, Qt::CaseInsensitive))
        return 0;
    const QStringView digits = QStringView(styleName).mid(prefix.size());
    // Checked by hand because toInt() would also accept a sign or surrounding space. "Heading 2"
    // gives 2; "heading 1 char" gives 0, and so does "heading 10", which is out of range.
    for (const QChar c : digits)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return 0;
    bool ok = false;
    const int level = digits.toInt(&ok);
    return ok && level >= 1 && level <= 6 ? level : 0;
}

// 1440 twips and 96 pixels both make an inch, so 15 twips are one pixel.
int DocxReader::twipsToPx(qint64 twips) { return int(std::llround(double(twips) / 15.0)); }

DocxContent DocxReader::readFile(const QString &path, Scope scope) {
    // The bare file name in quotation marks, used to open the messages without showing the whole
    // path.
    const QString label = QStringLiteral("\u201c%1\u201d").arg(QFileInfo(path).fileName());
    QFile file(path);
    if (!file.exists())
        throw FileSystemError(QStringLiteral("%1 does not exist.").arg(label));
    if (!file.open(QIODevice::ReadOnly))
        throw FileSystemError(QStringLiteral("%1 could not be opened: %2.").arg(label, file.errorString()));
    // Checked before readAll(), so that an oversized file is not loaded into memory first.
    if (file.size() > MAX_FILE_BYTES)
        throw InvalidValue(QStringLiteral("%1 is larger than %2 MB, more than a document to import may be.")
                               .arg(label)
                               .arg(MAX_FILE_BYTES / (1024 * 1024)));
    const QByteArray bytes = file.readAll();
    return readBytes(bytes, label, scope);
}

DocxContent DocxReader::readBytes(const QByteArray &bytes, const QString &label, Scope scope) {
    if (bytes.isEmpty())
        throw InvalidValue(QStringLiteral("%1 is empty: there is nothing to import.").arg(label));
    std::optional<ZipEntryReader> zip;
    // An archive that cannot be opened is reported as a wrong kind of file rather than as a file
    // system problem.
    try {
        zip.emplace(bytes, label);
    } catch (const FileSystemError &) {
        throw InvalidValue(QStringLiteral("%1 is not a Word document (.docx): it is not a zip package.").arg(label));
    }
    const QString notWord =
        QStringLiteral("%1 is not a Word document (.docx): it holds no Word main document part.").arg(label);
    // An Open XML package must have this entry, so a zip without it is some other kind of archive.
    if (!zip->contains(QStringLiteral("[Content_Types].xml")))
        throw InvalidValue(notWord);

    QString mainPart;
    QString corePart;
    if (zip->contains(QStringLiteral("_rels/.rels"))) {
        const XmlDoc rels = parsePart(zip->read(QStringLiteral("_rels/.rels")), label, QStringLiteral("_rels/.rels"));
        mainPart = resolvePart({}, relationshipTarget(rels.get(), QStringLiteral("/officeDocument")));
        corePart = resolvePart({}, relationshipTarget(rels.get(), QStringLiteral("/core-properties")));
    }
    // A relationship that is absent or names an entry not in the archive falls back to the usual
    // name; the document is refused only if that entry is missing too.
    if (mainPart.isEmpty() || !zip->contains(mainPart))
        mainPart = QStringLiteral("word/document.xml");
    if (!zip->contains(mainPart))
        throw InvalidValue(notWord);
    if (corePart.isEmpty() || !zip->contains(corePart))
        corePart = QStringLiteral("docProps/core.xml");

    DocxContent content;
    // The properties are optional: without the part, title and author stay empty.
    if (zip->contains(corePart)) {
        const XmlDoc core = parsePart(zip->read(corePart), label, corePart);
        content.title = dublinCore(core.get(), "title");
        content.author = dublinCore(core.get(), "creator");
    }

    // Returns before the main part is parsed, so the title and author can be had cheaply, even
    // when the body itself is damaged.
    if (scope == Scope::PropertiesOnly)
        return content;

    const XmlDoc document = parsePart(zip->read(mainPart), label, mainPart);
    const xmlNode *root = xmlDocGetRootElement(document.get());
    if (!isW(root, "document"))
        throw InvalidValue(notWord);

    const qsizetype slash = mainPart.lastIndexOf(QLatin1Char('/'));
    const QString folder = slash < 0 ? QString() : mainPart.left(slash);
    // For "word/document.xml" this gives "word/_rels/document.xml.rels". In the root, slash is -1,
    // so mid(0) takes the whole name and no folder is put in front.
    const QString mainRels = (folder.isEmpty() ? QString() : folder + QLatin1Char('/')) + QStringLiteral("_rels/") +
                             mainPart.mid(slash + 1) + QStringLiteral(".rels");
    QString stylesPart;
    // Holds pointers into zip and content, both of which live until the function returns. Reading
    // the paragraphs below fills content.pictures through it.
    PictureSource pictures{&*zip, label, {}, &content.pictures};
    if (zip->contains(mainRels)) {
        const XmlDoc rels = parsePart(zip->read(mainRels), label, mainRels);
        stylesPart = resolvePart(folder, relationshipTarget(rels.get(), QStringLiteral("/styles")));
        pictures.partById = imageParts(rels.get(), folder);
    }
    if (stylesPart.isEmpty() || !zip->contains(stylesPart))
        stylesPart = (folder.isEmpty() ? QString() : folder + QLatin1Char('/')) + QStringLiteral("styles.xml");
    // Stays null when the archive has no styles part, which readStyles() accepts.
    XmlDoc stylesDoc;
    if (zip->contains(stylesPart))
        stylesDoc = parsePart(zip->read(stylesPart), label, stylesPart);

    const ParagraphReader reader(readStyles(stylesDoc.get()), &pictures);
    // Takes the paragraphs that are direct children of the body, in document order, which also
    // fixes the numbering of the pictures.
    if (const xmlNode *body = firstW(root, "body"))
        for (const xmlNode *c = body->children; c; c = c->next)
            if (isW(c, "p"))
                content.paragraphs.append(reader.read(c));
    return content;
}

} // namespace larkspan
