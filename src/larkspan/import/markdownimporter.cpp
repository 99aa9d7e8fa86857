#include "import/markdownimporter.h"

#include "import/roundtripblocks.h"
#include "utils/errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>
#include <algorithm>

namespace larkspan {

namespace {

const QString CHAPTER = QStringLiteral("chapter");
const QString SCENE = QStringLiteral("scene");
const QString SECTION = QStringLiteral("section");

bool isAsciiPunctuation(QChar c) {
    static const QString punctuation = QStringLiteral("!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~");
    return c.unicode() < 128 && punctuation.contains(c);
}

QString unescapePunctuation(const QString &text) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == QLatin1Char('\\') && i + 1 < text.size() && isAsciiPunctuation(text.at(i + 1)))
            ++i;
        out += text.at(i);
    }
    return out;
}

// One character of a paragraph on its way to markup: an emphasis marker
// only when it was written bare; a tag once a pair of markers matched.
struct Cell {
    QString text;
    bool marker = false;
    bool tag = false;
};

QList<Cell> cellsOf(const QString &piece) {
    QList<Cell> cells;
    cells.reserve(piece.size());
    for (qsizetype i = 0; i < piece.size(); ++i) {
        const QChar c = piece.at(i);
        if (c == QLatin1Char('\\') && i + 1 < piece.size() && isAsciiPunctuation(piece.at(i + 1))) {
            cells.append({QString(piece.at(i + 1)), false, false});
            ++i;
            continue;
        }
        cells.append({QString(c), c == QLatin1Char('*') || c == QLatin1Char('_'), false});
    }
    return cells;
}

bool markerAt(const QList<Cell> &cells, qsizetype at, QChar marker, int width) {
    if (at < 0 || at + width > cells.size())
        return false;
    for (int k = 0; k < width; ++k)
        if (!cells[at + k].marker || cells[at + k].text.at(0) != marker)
            return false;
    return true;
}

// Pairs of `width` markers on one line, shortest first from the left, with
// at least one character between them, as a lazy pattern would find them.
void pairMarkers(QList<Cell> &cells, QChar marker, int width, const QString &open, const QString &close) {
    qsizetype i = 0;
    while (i < cells.size()) {
        if (!markerAt(cells, i, marker, width)) {
            ++i;
            continue;
        }
        qsizetype closing = -1;
        for (qsizetype j = i + width + 1; j + width <= cells.size(); ++j) {
            if (cells[j - 1].text == QLatin1String("\n"))
                break;
            if (markerAt(cells, j, marker, width)) {
                closing = j;
                break;
            }
        }
        if (closing < 0 || cells[i + width].text == QLatin1String("\n")) {
            ++i;
            continue;
        }
        cells[i] = {open, false, true};
        cells[closing] = {close, false, true};
        if (width == 2) {
            cells.removeAt(closing + 1);
            cells.removeAt(i + 1);
            closing -= 1;
        }
        i = closing + 1;
    }
}

QString escapeHtml(const QString &text) {
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        switch (c.unicode()) {
        case '&': out += QLatin1String("&amp;"); break;
        case '<': out += QLatin1String("&lt;"); break;
        case '>': out += QLatin1String("&gt;"); break;
        case '"': out += QLatin1String("&quot;"); break;
        default: out += c;
        }
    }
    return out;
}

const QRegularExpression &lineBreaks() {
    static const QRegularExpression re(QStringLiteral("\r\n|[\n\r\v\f\x1c\x1d\x1e\u0085\u2028\u2029]"));
    return re;
}

const QRegularExpression &headingLine() {
    // A bare run of "#" is an empty heading, as CommonMark reads it.
    static const QRegularExpression re(QStringLiteral("^(#{1,6})(?:\\s(.*))?$"),
                                       QRegularExpression::UseUnicodePropertiesOption);
    return re;
}

const QRegularExpression &carrier() {
    static const QRegularExpression re(QStringLiteral("(`{3,})larkspan[ \\t]*\\r?\\n(.*?)\\r?\\n\\1[ \\t]*"),
                                       QRegularExpression::DotMatchesEverythingOption);
    return re;
}

struct Consumed {
    QString body;
    std::optional<OrderedJson> node;
};

// Cuts every round-trip fence out of a body; an entity payload goes to the
// manuscript, a node payload to the caller.
Consumed consumeCarriers(const QString &body, ParsedManuscript &manuscript) {
    Consumed out;
    qsizetype at = 0;
    for (QRegularExpressionMatchIterator it = carrier().globalMatch(body); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        out.body += QStringView(body).mid(at, match.capturedStart() - at);
        at = match.capturedEnd();
        const QString block = match.captured(2).trimmed();
        if (RoundTripBlocks::isEntityBlock(block)) {
            if (auto payload = RoundTripBlocks::parseEntityBlock(block))
                manuscript.entityData = std::move(payload);
        } else if (RoundTripBlocks::isNodeBlock(block)) {
            if (auto payload = RoundTripBlocks::parseNodeBlock(block))
                out.node = std::move(payload);
        }
    }
    out.body += QStringView(body).mid(at);
    out.body = out.body.trimmed();
    return out;
}

QString readUtf8File(const QString &path, bool allowEmpty) {
    QFile file(path);
    const QString name = QFileInfo(path).fileName();
    if (!file.open(QIODevice::ReadOnly))
        throw FileSystemError(QStringLiteral("Cannot read \u201c%1\u201d: %2").arg(name, file.errorString()));
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw FileSystemError(QStringLiteral("Cannot read \u201c%1\u201d: %2").arg(name, file.errorString()));
    if (bytes.isEmpty() && !allowEmpty)
        throw InvalidValue(QStringLiteral("\u201c%1\u201d is empty: there is nothing to import.").arg(name));
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        throw InvalidValue(QStringLiteral("\u201c%1\u201d is not UTF-8 text. Save it with UTF-8 encoding and import it "
                                          "again.")
                               .arg(name));
    return text;
}

// Leading digits without their leading zeros, for comparing numbers of any length.
QString leadingNumber(const QString &name) {
    qsizetype end = 0;
    while (end < name.size() && name.at(end).unicode() < 128 && name.at(end).isDigit())
        ++end;
    if (end == 0)
        return {};
    QString digits = name.left(end);
    while (digits.size() > 1 && digits.startsWith(QLatin1Char('0')))
        digits.remove(0, 1);
    return digits;
}

} // namespace

HeadingMap MarkdownImporter::defaultFileMap() { return {{1, CHAPTER}, {2, SCENE}, {3, SECTION}}; }

HeadingMap MarkdownImporter::defaultFolderMap() { return {{2, SCENE}, {3, SECTION}}; }

ParsedManuscript MarkdownImporter::parseFile(const QString &path, const HeadingMap &headingMap) const {
    return parseText(readUtf8File(path, false), headingMap);
}

ParsedManuscript MarkdownImporter::parseFolder(const QString &folder, const HeadingMap &headingMap) const {
    const QDir dir(folder);
    if (!dir.exists())
        throw MissingFile(QStringLiteral("The folder \u201c%1\u201d does not exist.").arg(folder));
    QStringList names;
    for (const QFileInfo &entry : dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name))
        if (entry.fileName().endsWith(QLatin1String(".md"), Qt::CaseInsensitive))
            names << entry.fileName();
    std::sort(names.begin(), names.end(), [](const QString &a, const QString &b) {
        const QString na = leadingNumber(a);
        const QString nb = leadingNumber(b);
        if (na.isEmpty() != nb.isEmpty())
            return !na.isEmpty();
        if (na != nb) {
            if (na.size() != nb.size())
                return na.size() < nb.size();
            return na < nb;
        }
        return a.toLower() < b.toLower();
    });

    ParsedManuscript manuscript;
    manuscript.contentFormat = ParsedManuscript::ContentFormat::Markdown;
    for (const QString &name : names) {
        const ParsedManuscript file = parseText(readUtf8File(dir.filePath(name), true), headingMap);
        ParsedChapter chapter;
        chapter.title = titleFromFileName(name);
        chapter.content = file.preamble;
        if (!file.chapters.isEmpty())
            chapter.scenes = file.chapters.first().scenes;
        manuscript.chapters.append(std::move(chapter));
    }
    return manuscript;
}

ParsedManuscript MarkdownImporter::parseText(const QString &source, const HeadingMap &headingMap) const {
    ParsedManuscript manuscript;
    manuscript.contentFormat = ParsedManuscript::ContentFormat::Markdown;
    // A byte-order mark is an encoding detail, not the first character of
    // the text: left in place it would turn a first-line heading into prose.
    const QString text = source.startsWith(QChar(0xFEFF)) ? source.mid(1) : source;

    struct Segment {
        QString role;
        QString title;
        QStringList lines;
    };
    QList<Segment> segments{Segment{}};
    for (const QString &line : text.split(lineBreaks())) {
        const QRegularExpressionMatch heading = headingLine().match(line);
        if (heading.hasMatch()) {
            const QString role = headingMap.value(int(heading.capturedLength(1)));
            if (role == CHAPTER || role == SCENE || role == SECTION) {
                segments.append({role, unescapePunctuation(heading.captured(2).trimmed()), {}});
                continue;
            }
        }
        segments.last().lines << line;
    }

    manuscript.preamble = consumeCarriers(segments.first().lines.join(QLatin1Char('\n')), manuscript).body;
    ParsedChapter *chapter = nullptr;
    ParsedScene *scene = nullptr;
    const auto ensureChapter = [&] {
        if (!chapter) {
            manuscript.chapters.append(ParsedChapter{});
            chapter = &manuscript.chapters.last();
        }
    };
    for (qsizetype i = 1; i < segments.size(); ++i) {
        const Segment &segment = segments[i];
        Consumed consumed = consumeCarriers(segment.lines.join(QLatin1Char('\n')), manuscript);
        if (segment.role == CHAPTER) {
            manuscript.chapters.append({segment.title, consumed.body, {}, std::move(consumed.node)});
            chapter = &manuscript.chapters.last();
            scene = nullptr;
        } else if (segment.role == SCENE) {
            ensureChapter();
            chapter->scenes.append({segment.title, consumed.body, {}, std::move(consumed.node)});
            scene = &chapter->scenes.last();
        } else {
            if (!scene) {
                ensureChapter();
                chapter->scenes.append(ParsedScene{});
                scene = &chapter->scenes.last();
            }
            scene->sections.append({segment.title, consumed.body, std::move(consumed.node)});
        }
    }
    return manuscript;
}

QString MarkdownImporter::toHtml(const QString &text) {
    if (text.trimmed().isEmpty())
        return {};
    static const QRegularExpression paragraphBreak(QStringLiteral("\n{2,}"));
    static const QRegularExpression rule(QStringLiteral("^[-*_]{3,}$"));
    QString html;
    for (const QString &raw : text.trimmed().split(paragraphBreak)) {
        const QString piece = raw.trimmed();
        if (piece.isEmpty())
            continue;
        if (rule.match(piece).hasMatch()) {
            html += QLatin1String("<hr/>");
            continue;
        }
        QList<Cell> cells = cellsOf(piece);
        pairMarkers(cells, QLatin1Char('*'), 2, QStringLiteral("<b>"), QStringLiteral("</b>"));
        pairMarkers(cells, QLatin1Char('_'), 2, QStringLiteral("<b>"), QStringLiteral("</b>"));
        pairMarkers(cells, QLatin1Char('*'), 1, QStringLiteral("<i>"), QStringLiteral("</i>"));
        pairMarkers(cells, QLatin1Char('_'), 1, QStringLiteral("<i>"), QStringLiteral("</i>"));
        html += QLatin1String("<p style=\"margin:0;\">");
        for (const Cell &cell : cells) {
            if (cell.tag)
                html += cell.text;
            else if (cell.text == QLatin1String("\n"))
                html += QLatin1Char(' ');
            else
                html += escapeHtml(cell.text);
        }
        html += QLatin1String("</p>");
    }
    return html;
}

QString MarkdownImporter::titleFromFileName(const QString &fileName) {
    QString stem = fileName;
    const qsizetype dot = stem.lastIndexOf(QLatin1Char('.'));
    qsizetype firstNonDot = 0;
    while (firstNonDot < stem.size() && stem.at(firstNonDot) == QLatin1Char('.'))
        ++firstNonDot;
    if (dot > firstNonDot)
        stem.truncate(dot);
    static const QRegularExpression joiners(QStringLiteral("[_-]+"));
    stem = stem.replace(joiners, QStringLiteral(" ")).trimmed();
    QString title;
    title.reserve(stem.size());
    bool inWord = false;
    for (QChar c : stem) {
        if (c.isLetter()) {
            title += inWord ? c.toLower() : c.toUpper();
            inWord = true;
        } else {
            title += c;
            inWord = false;
        }
    }
    return title.isEmpty() ? fileName : title;
}

std::optional<qulonglong> MarkdownImporter::numericKey(const QString &fileName) {
    const QString digits = leadingNumber(fileName);
    if (digits.isEmpty())
        return std::nullopt;
    bool ok = false;
    const qulonglong value = digits.toULongLong(&ok);
    return ok ? value : std::numeric_limits<qulonglong>::max();
}

} // namespace larkspan
