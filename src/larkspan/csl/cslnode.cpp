/*
 * Turns the bytes of a style or locale file into a tree of CslNode elements and answers lookups on
 * such a tree. parseCslXml first searches the trees parsed lately for the same bytes and otherwise
 * has parseUncached build a new one; on either path the caller gets a copy from copyTree, so the
 * kept trees stay as parsed. What a rendering asks for repeatedly (an element's kind, a branch's
 * tests, the shaping children of a names element) is worked out during the parse and stored on the
 * node. The kept trees are shared between threads under a mutex.
 */
#include "csl/cslnode.h"

#include "csl/cslvalues.h"
#include "utils/errors.h"

#include <QDebug>
#include <QMutex>
#include <QXmlStreamReader>

namespace larkspan {

namespace {
const QString cslNamespace = QStringLiteral("http://purl.org/net/xbiblio/csl");
}

// Matches the exact, case-sensitive name. An unlisted name gives Other and not Unknown, so
// elementKind() does not search again for a parsed node.
CslNode::Kind CslNode::kindNamed(QStringView elementName) {
    static constexpr std::pair<const char16_t *, Kind> kinds[] = {
        {u"text", Kind::Text},     {u"group", Kind::Group}, {u"choose", Kind::Choose}, {u"names", Kind::Names},
        {u"date", Kind::Date},     {u"number", Kind::Number}, {u"label", Kind::Label}, {u"if", Kind::If},
        {u"else-if", Kind::ElseIf}, {u"else", Kind::Else}};
    for (const auto &[n, k] : kinds)
        if (elementName == QStringView(n))
            return k;
    return Kind::Other;
}

int CslNode::Attributes::numberOf(QStringView variable) { return csl::variableNumber(variable); }

// For type="book chapter" variable="DOI" this gives {0, "book"}, {0, "chapter"} and {1, "DOI"}:
// the condition is the index in conditionAttributes, whatever order the file wrote the attributes
// in.
std::vector<CslNode::Test> CslNode::testsOf(const Attributes &attrs) {
    std::vector<Test> out;
    int condition = 0;
    for (const char16_t *key : conditionAttributes) {
        if (const QString *values = attrs.find(QStringView(key))) {
            qsizetype from = 0;
            const qsizetype n = values->size();
            while (from < n) {
                qsizetype space = values->indexOf(QLatin1Char(' '), from);
                if (space < 0)
                    space = n;
                // Leading, trailing or doubled spaces leave from == space, and no empty test is
                // made of them.
                if (space > from) {
                    Test test{condition, from == 0 && space == n ? *values : values->mid(from, space - from)};
                    test.number = variableNumber(test.value);
                    out.push_back(std::move(test));
                }
                from = space + 1;
            }
        }
        // Counted for absent attributes too, so that the number stays an index into
        // conditionAttributes.
        ++condition;
    }
    return out;
}

const CslNode *CslNode::child(const QString &childName) const {
    // Most children differ from the name asked for in length or first
    // letter: they are passed over without a call to compare them.
    const qsizetype size = childName.size();
    // front() must not be called on an empty string, hence the null character for an empty name.
    const QChar first = size > 0 ? childName.front() : QChar();
    for (const auto &c : children)
        if (c->name.size() == size && (size == 0 || c->name.front() == first) && c->name == childName)
            return c.get();
    return nullptr;
}

// The pointers are not owned: they point into this node's children and hold only as long as those
// stay in place.
CslNode::NamesChildren CslNode::findNamesChildren() const {
    return {child(QStringLiteral("name")), child(QStringLiteral("et-al")), child(QStringLiteral("label")),
            child(QStringLiteral("substitute"))};
}

QList<const CslNode *> CslNode::childrenNamed(const QString &childName) const {
    QList<const CslNode *> out;
    for (const auto &c : children)
        if (c->name == childName)
            out.append(c.get());
    return out;
}

namespace {

// A copy of a parsed tree that shares no node with it: whoever asked for
// the tree sets things on its nodes (the macros text elements call).
CslNodePtr copyTree(const CslNode &from) {
    // The copied node still holds the source's child pointers; the loop below replaces each with a
    // copy of its own, down to the leaves.
    auto node = std::make_shared<CslNode>(from);
    for (CslNodePtr &child : node->children)
        child = copyTree(*child);
    // The copied pointers still lead into the source tree, so they are found again, which works
    // only once the children have been replaced.
    if (node->namesChildrenRead)
        node->namesChildren = node->findNamesChildren();
    return node;
}

CslNodePtr parseUncached(const QByteArray &data, const QString &what);

} // namespace

CslNodePtr parseCslXml(const QByteArray &data, const QString &what) {
    // Every engine reads its style and its locale again, most often the
    // same few files: the last ones read are kept, pristine, and a copy of
    // one is cheaper than reading its XML. Files that fail are not kept.
    static QMutex mutex;
    static QList<std::pair<QByteArray, CslNodePtr>> parsed; // the latest last
    constexpr qsizetype kept = 8;
    {
        // Held while copying as well, so another thread cannot drop the tree halfway through. A
        // hit does not move its entry: the tree parsed longest ago goes first, however often it is
        // used.
        const QMutexLocker lock(&mutex);
        for (const auto &[bytes, tree] : std::as_const(parsed))
            if (bytes == data)
                return copyTree(*tree);
    }
    // Parsed without the lock, so a slow file does not hold up other threads. Two threads may then
    // both add the same bytes; the search takes the first entry.
    CslNodePtr tree = parseUncached(data, what);
    // Must come before the append, which moves the tree away.
    CslNodePtr copy = copyTree(*tree);
    const QMutexLocker lock(&mutex);
    parsed.append({data, std::move(tree)});
    if (parsed.size() > kept)
        parsed.removeFirst();
    return copy;
}

namespace {

CslNodePtr parseUncached(const QByteArray &data, const QString &what) {
    if (data.size() > cslMaxFileSize)
        throw InvalidValue(QStringLiteral("The file %1 is larger than 2 MB; it is not taken as a citation style.").arg(what));
    QXmlStreamReader reader(data);
    CslNodePtr root;
    // The open elements, outermost first. Plain pointers suffice, since root and the children
    // lists own the nodes.
    QList<CslNode *> stack;
    while (!reader.atEnd()) {
        const auto token = reader.readNext();
        switch (token) {
        case QXmlStreamReader::DTD:
            // Thrown as soon as the declaration is reached, before any element that could use its
            // entities.
            throw InvalidValue(QStringLiteral("The file %1 declares a document type; citation styles may not.").arg(what));
        case QXmlStreamReader::EntityReference:
            throw InvalidValue(QStringLiteral("The file %1 refers to an entity that is not defined.").arg(what));
        case QXmlStreamReader::StartElement: {
            // An element without any namespace is refused too, its URI being empty.
            if (reader.namespaceUri() != cslNamespace)
                throw InvalidValue(QStringLiteral("The file %1 holds an element <%2> outside the citation style namespace.")
                                       .arg(what, reader.name().toString()));
            // The stack holds the ancestors, so an element with 200 open around it is the first
            // refused.
            if (stack.size() >= cslMaxElementDepth)
                throw InvalidValue(QStringLiteral("The file %1 nests its elements more than %2 levels deep.").arg(what).arg(cslMaxElementDepth));
            auto node = std::make_shared<CslNode>();
            node->name = reader.name().toString();
            node->kind = CslNode::kindNamed(node->name);
            for (const auto &a : reader.attributes())
                node->attrs.insert(a.qualifiedName().toString(), a.value().toString());
            // Needs the attributes inserted above. Without a match attribute, attr() gives the
            // empty text and matchNamed() gives All.
            if (node->kind == CslNode::Kind::If || node->kind == CslNode::Kind::ElseIf) {
                node->tests = CslNode::testsOf(node->attrs);
                node->matchKind = CslNode::matchNamed(node->attr(QStringLiteral("match")));
                node->testsRead = true;
            }
            if (stack.isEmpty())
                root = node;
            else
                stack.last()->children.append(node);
            stack.append(node.get());
            break;
        }
        case QXmlStreamReader::EndElement:
            if (!stack.isEmpty()) {
                // The children are complete only at the end tag, so they cannot be looked up when
                // the element opens.
                if (CslNode *done = stack.last(); done->kind == CslNode::Kind::Names) {
                    done->namesChildren = done->findNamesChildren();
                    done->namesChildrenRead = true;
                }
                stack.removeLast();
            }
            break;
        case QXmlStreamReader::Characters:
            // Text can arrive in several pieces, between child elements too; all of it is joined
            // in the innermost open element.
            if (!stack.isEmpty())
                stack.last()->text += reader.text().toString();
            break;
        default:
            break;
        }
    }
    if (reader.hasError()) {
        // "ntity" matches both "Entity" and "entity" in the reader's message.
        if (reader.error() == QXmlStreamReader::CustomError || reader.errorString().contains(QLatin1String("ntity")))
            throw InvalidValue(QStringLiteral("The file %1 refers to an entity that is not defined.").arg(what));
        // The parser's words are for the log (this library sits below the
        // program's own log, so Qt's); the author learns what to do.
        qWarning().noquote() << QStringLiteral("Larkspan: reading the style %1, line %2: %3")
                                    .arg(what)
                                    .arg(reader.lineNumber())
                                    .arg(reader.errorString());
        throw InvalidValue(QStringLiteral("The file %1 is not well-formed XML near line %2, so it is not a style "
                                          "Larkspan can read. Choose a .csl file as a style repository offers it.")
                               .arg(what)
                               .arg(reader.lineNumber()));
    }
    if (!root)
        throw InvalidValue(QStringLiteral("The file %1 holds no XML element.").arg(what));
    return root;
}

} // namespace

} // namespace larkspan
