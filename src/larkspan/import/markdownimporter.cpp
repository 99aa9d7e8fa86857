#include "import/markdownimporter.h"

#include "import/roundtripblocks.h"
#include "services/images/imageservice.h"
#include "utils/errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QUrl>
#include <algorithm>

namespace larkspan {

namespace {

// Stands before a heading line an archive keeps as prose, with its level;
// the parse takes the character out of the source first, so only it writes one.
const QChar PROSE_HEADING(0xE010);

const QString CHAPTER = QStringLiteral("chapter");
const QString SCENE = QStringLiteral("scene");
const QString SECTION = QStringLiteral("section");

bool isStructural(const QString &role) { return role == CHAPTER || role == SCENE || role == SECTION; }

bool isAsciiPunctuation(QChar c) {
    static const QString punctuation = QStringLiteral("!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~");
    return c.unicode() < 128 && punctuation.contains(c);
}

// One character of a paragraph on its way to markup: an emphasis marker
// only when it was written bare; a tag once a pair of markers matched. The
// second marker of a matched double pair is dropped in place rather than
// removed, so pairing stays linear in the paragraph's length.
struct Cell {
    enum class Kind : quint8 { Text, Marker, Bold, BoldEnd, Italic, ItalicEnd, Dropped };
    char16_t ch = 0;
    Kind kind = Kind::Text;
};

bool isNewline(const Cell &cell) { return cell.kind == Cell::Kind::Text && cell.ch == u'\n'; }

QList<Cell> cellsOf(const QString &piece) {
    QList<Cell> cells;
    cells.reserve(piece.size());
    for (qsizetype i = 0; i < piece.size(); ++i) {
        const QChar c = piece.at(i);
        if (c == QLatin1Char('\\') && i + 1 < piece.size() && isAsciiPunctuation(piece.at(i + 1))) {
            cells.append({piece.at(i + 1).unicode(), Cell::Kind::Text});
            ++i;
            continue;
        }
        const bool marker = c == QLatin1Char('*') || c == QLatin1Char('_');
        cells.append({c.unicode(), marker ? Cell::Kind::Marker : Cell::Kind::Text});
    }
    return cells;
}

bool markerAt(const QList<Cell> &cells, qsizetype at, char16_t marker, int width) {
    if (at < 0 || at + width > cells.size())
        return false;
    for (int k = 0; k < width; ++k)
        if (cells[at + k].kind != Cell::Kind::Marker || cells[at + k].ch != marker)
            return false;
    return true;
}

// Pairs of `width` markers on one line, shortest first from the left, with
// at least one character between them, as a lazy pattern would find them.
// `steps` counts the cells looked at, for callers that check the cost.
void pairMarkers(QList<Cell> &cells, char16_t marker, int width, Cell::Kind open, Cell::Kind close,
                 qint64 &steps) {
    const qsizetype n = cells.size();
    qsizetype i = 0;
    while (i < n) {
        ++steps;
        if (!markerAt(cells, i, marker, width)) {
            ++i;
            continue;
        }
        qsizetype closing = -1;
        qsizetype j = i + width + 1;
        for (; j + width <= n; ++j) {
            ++steps;
            if (isNewline(cells[j - 1]))
                break;
            if (markerAt(cells, j, marker, width)) {
                closing = j;
                break;
            }
        }
        if (closing < 0) {
            // A later opener on the same line would search a part of the
            // same stretch and find no partner either.
            if (j + width > n)
                break;
            i = j;
            continue;
        }
        cells[i] = {0, open};
        cells[closing] = {0, close};
        if (width == 2) {
            cells[i + 1] = {0, Cell::Kind::Dropped};
            cells[closing + 1] = {0, Cell::Kind::Dropped};
        }
        i = closing + width;
    }
}

void appendEscaped(QString &out, QChar c) {
    switch (c.unicode()) {
    case '&': out += QLatin1String("&amp;"); break;
    case '<': out += QLatin1String("&lt;"); break;
    case '>': out += QLatin1String("&gt;"); break;
    case '"': out += QLatin1String("&quot;"); break;
    default: out += c;
    }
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

// A round-trip fence: a run of three or more backticks and "larkspan",
// spaces or tabs, the line's end, the payload, and a line that starts with
// at least as many backticks again. Where a run could open with fewer
// backticks, the longest fence that finds its closing line wins.
struct Carrier {
    qsizetype start = 0;
    qsizetype end = 0;
    qsizetype payloadStart = 0;
    qsizetype payloadEnd = 0;
};

// Every fence of a body, leftmost first, in time linear in its length: the
// backticks after each line break are counted once, with the most any later
// line holds, so an opening that finds no closing line ends the search and
// a long run of backticks is walked only once.
QList<Carrier> carriersOf(const QString &body, qint64 &steps) {
    static const QString word = QStringLiteral("larkspan");
    const qsizetype n = body.size();
    struct LineStart {
        qsizetype at;      // the line break
        qsizetype ticks;   // backticks right after it
    };
    QList<LineStart> lines;
    for (qsizetype i = 0; i < n; ++i) {
        ++steps;
        if (body.at(i) != QLatin1Char('\n'))
            continue;
        qsizetype ticks = 0;
        while (i + 1 + ticks < n && body.at(i + 1 + ticks) == QLatin1Char('`'))
            ++ticks;
        steps += ticks;
        lines.append({i, ticks});
    }
    QList<qsizetype> mostAfter(lines.size() + 1, 0);
    for (qsizetype k = lines.size() - 1; k >= 0; --k)
        mostAfter[k] = qMax(mostAfter[k + 1], lines[k].ticks);

    QList<Carrier> carriers;
    qsizetype from = 0;
    qsizetype line = 0;
    for (;;) {
        const qsizetype found = body.indexOf(word, from + 3);
        if (found < 0)
            break;
        steps += found - from;
        qsizetype runStart = found;
        while (runStart > from && body.at(runStart - 1) == QLatin1Char('`'))
            --runStart;
        steps += found - runStart;
        const qsizetype run = found - runStart;
        qsizetype e = found + word.size();
        while (e < n && (body.at(e) == QLatin1Char(' ') || body.at(e) == QLatin1Char('\t')))
            ++e;
        if (e < n && body.at(e) == QLatin1Char('\r'))
            ++e;
        steps += e - found;
        if (run < 3 || e >= n || body.at(e) != QLatin1Char('\n')) {
            // Only backticks may stand before "larkspan" in a fence, so the
            // next one can start no earlier than the word's second letter.
            from = qMax(from, found - 2);
            continue;
        }
        const qsizetype payloadStart = e + 1;
        while (line < lines.size() && lines[line].at < payloadStart) {
            ++line;
            ++steps;
        }
        if (mostAfter[line] < 3)
            break; // no later line could close this fence or any after it
        const qsizetype ticks = qMin(run, mostAfter[line]);
        qsizetype closing = line;
        while (lines[closing].ticks < ticks) {
            ++closing;
            ++steps;
        }
        const qsizetype at = lines[closing].at;
        Carrier carrier;
        carrier.start = found - ticks;
        carrier.payloadStart = payloadStart;
        carrier.payloadEnd = at > payloadStart && body.at(at - 1) == QLatin1Char('\r') ? at - 1 : at;
        qsizetype end = at + 1 + ticks;
        while (end < n && (body.at(end) == QLatin1Char(' ') || body.at(end) == QLatin1Char('\t')))
            ++end;
        steps += end - at;
        carrier.end = end;
        carriers.append(carrier);
        from = end;
        line = closing + 1;
    }
    return carriers;
}

struct Consumed {
    QString body;
    std::optional<OrderedJson> node;
};

// Cuts every round-trip fence out of a body; an entity payload goes to the
// manuscript, a node payload to the caller.
Consumed consumeCarriers(const QString &body, ParsedManuscript &manuscript, qint64 &steps) {
    Consumed out;
    qsizetype at = 0;
    for (const Carrier &carrier : carriersOf(body, steps)) {
        out.body += QStringView(body).mid(at, carrier.start - at);
        at = carrier.end;
        const QString block =
            QStringView(body).mid(carrier.payloadStart, carrier.payloadEnd - carrier.payloadStart).trimmed().toString();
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

// Bytes that are not UTF-8 become U+FFFD, so one stray byte costs one
// character rather than the whole file; `replaced` counts them.
QString readUtf8File(const QString &path, bool allowEmpty, int &replaced) {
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
    if (decoder.hasError()) {
        // Replacement characters the file spelt out itself are not counted.
        const qsizetype written = bytes.count(QByteArrayView("\xEF\xBF\xBD"));
        replaced += int(std::max<qsizetype>(1, text.count(QChar::ReplacementCharacter) - written));
    }
    return text;
}

// Whether the heading at `at` is followed, past blank lines and the comments
// the exporter writes for backgrounds, by a fence holding a heading mark:
// the opening line, the mark on one line, the closing line. The mark's kind
// is not compared with the heading's role, so a heading map the author
// changed still applies.
bool headingMarkFollows(const QStringList &lines, qsizetype at) {
    static const QRegularExpression opening(QStringLiteral("^(`{3,})larkspan[ \t]*$"));
    qsizetype i = at + 1;
    while (i < lines.size() && (lines.at(i).trimmed().isEmpty() ||
                                (lines.at(i).startsWith(QLatin1String("<!--")) &&
                                 lines.at(i).trimmed().endsWith(QLatin1String("-->")))))
        ++i;
    if (i + 2 >= lines.size())
        return false;
    const QRegularExpressionMatch fence = opening.match(lines.at(i));
    if (!fence.hasMatch() || !lines.at(i + 2).startsWith(fence.captured(1)))
        return false;
    return RoundTripBlocks::headingMarkType(lines.at(i + 1).trimmed()).has_value();
}

// A heading's title as the plain text a title is: escapes read, and the
// emphasis markers that pair up (as in the prose) taken out.
QString plainTitle(const QString &raw) {
    QList<Cell> cells = cellsOf(raw);
    qint64 steps = 0;
    pairMarkers(cells, u'*', 2, Cell::Kind::Bold, Cell::Kind::BoldEnd, steps);
    pairMarkers(cells, u'_', 2, Cell::Kind::Bold, Cell::Kind::BoldEnd, steps);
    pairMarkers(cells, u'*', 1, Cell::Kind::Italic, Cell::Kind::ItalicEnd, steps);
    pairMarkers(cells, u'_', 1, Cell::Kind::Italic, Cell::Kind::ItalicEnd, steps);
    QString title;
    for (const Cell &cell : cells)
        if (cell.kind == Cell::Kind::Text || cell.kind == Cell::Kind::Marker)
            title += QChar(cell.ch);
    return title.trimmed();
}

// One value of the front matter: a double-quoted string with the escapes
// the exporter writes, a single-quoted one, or a bare word.
QString frontMatterValue(const QString &raw) {
    const QString value = raw.trimmed();
    if (value.size() >= 2 && value.startsWith(QLatin1Char('\'')) && value.endsWith(QLatin1Char('\'')))
        return value.mid(1, value.size() - 2).replace(QLatin1String("''"), QLatin1String("'"));
    if (value.size() < 2 || !value.startsWith(QLatin1Char('"')) || !value.endsWith(QLatin1Char('"')))
        return value;
    QString out;
    for (qsizetype i = 1; i + 1 < value.size(); ++i) {
        const QChar c = value.at(i);
        if (c != QLatin1Char('\\') || i + 2 >= value.size()) {
            out += c;
            continue;
        }
        const QChar e = value.at(++i);
        switch (e.unicode()) {
        case 'n': out += QLatin1Char('\n'); break;
        case 'r': out += QLatin1Char('\r'); break;
        case 't': out += QLatin1Char('\t'); break;
        case 'x': {
            bool ok = false;
            const ushort code = value.mid(i + 1, 2).toUShort(&ok, 16);
            if (ok && i + 3 < value.size()) {
                out += QChar(code);
                i += 2;
            } else {
                out += e;
            }
            break;
        }
        default: out += e;
        }
    }
    return out;
}

// Cuts a leading YAML front matter block ("---" lines around "key: value"
// lines) out of the text, keeping its title and author.
QString takeFrontMatter(const QString &text, ParsedManuscript &manuscript) {
    static const QRegularExpression block(QStringLiteral("\\A---[ \t]*\\r?\\n((?:.*\\r?\\n)*?)(?:---|\\.\\.\\.)[ \t]*(?:\\r?\\n|\\z)"));
    static const QRegularExpression entry(QStringLiteral("^([A-Za-z_][A-Za-z0-9_-]*)[ \t]*:(.*)$"));
    const QRegularExpressionMatch match = block.match(text);
    if (!match.hasMatch())
        return text;
    QString title;
    QString author;
    for (const QString &line : match.captured(1).split(QLatin1Char('\n'))) {
        const QString trimmedLine = QString(line).remove(QLatin1Char('\r'));
        if (trimmedLine.trimmed().isEmpty() || trimmedLine.startsWith(QLatin1Char('#')))
            continue;
        const QRegularExpressionMatch pair = entry.match(trimmedLine);
        if (!pair.hasMatch()) {
            if (trimmedLine.startsWith(QLatin1Char(' ')) || trimmedLine.startsWith(QLatin1Char('\t')) ||
                trimmedLine.trimmed().startsWith(QLatin1Char('-')))
                continue; // a nested value of a key we do not read
            return text;  // not front matter: a rule and prose
        }
        const QString key = pair.captured(1).toLower();
        if (key == QLatin1String("title"))
            title = frontMatterValue(pair.captured(2));
        else if (key == QLatin1String("author"))
            author = frontMatterValue(pair.captured(2));
    }
    manuscript.documentTitle = title.trimmed();
    manuscript.documentAuthor = author.trimmed();
    return text.mid(match.capturedEnd());
}

// What became of the source's pictures ("![alt](target \"title\")").
struct PictureTally {
    int kept = 0;    // read without a folder to look in, or on a heading line
    int missing = 0;
    int remote = 0;
    int outside = 0;
    int refused = 0;
};

const QRegularExpression &pictureLink() {
    // The alt text and the title with their backslash escapes, the target
    // bare or in angle brackets, as the export writes them.
    static const QRegularExpression re(QStringLiteral(
        R"re(!\[((?:[^\]\\\n]|\\.)*)\]\([ \t]*(<(?:[^>\\\n]|\\.)*>|[^\s()<>]*)(?:[ \t]+"((?:[^"\\\n]|\\.)*)")?[ \t]*\))re"));
    return re;
}

QString unescapeMarkdown(const QString &text) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == QLatin1Char('\\') && i + 1 < text.size() && isAsciiPunctuation(text.at(i + 1)))
            ++i;
        out += text.at(i);
    }
    return out;
}

// The picture file a link names, when it lies inside `folder` (symbolic
// links followed first, so none leads out); nothing otherwise, with the
// tally told why.
std::optional<QString> pictureFileInside(const QDir &folder, const QString &target, PictureTally &tally) {
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*:"));
    if (target.startsWith(QLatin1String("//")) ||
        (scheme.match(target).hasMatch() && !target.startsWith(QLatin1String("file:"), Qt::CaseInsensitive))) {
        ++tally.remote;
        return std::nullopt;
    }
    if (target.isEmpty() || QDir::isAbsolutePath(target) || target.startsWith(QLatin1String("file:"), Qt::CaseInsensitive)) {
        ++tally.outside;
        return std::nullopt;
    }
    const QString root = folder.canonicalPath();
    QString file = QFileInfo(folder.filePath(target)).canonicalFilePath();
    if (file.isEmpty() && target.contains(QLatin1Char('%')))
        file = QFileInfo(folder.filePath(QUrl::fromPercentEncoding(target.toUtf8()))).canonicalFilePath();
    if (file.isEmpty()) {
        // A missing file is still refused as outside when its name climbs out.
        if (!QDir::cleanPath(target).startsWith(QLatin1String("..")))
            ++tally.missing;
        else
            ++tally.outside;
        return std::nullopt;
    }
    if (root.isEmpty() || !file.startsWith(root + QLatin1Char('/'))) {
        ++tally.outside;
        return std::nullopt;
    }
    return file;
}

// Replaces each picture link whose file lies in `folder` and holds a picture
// the library takes by a picture marker, appending the picture; every other
// link stays as its text and is counted. Lines inside fences are left alone.
QString takePictures(const QString &text, const QDir *folder, QList<ParsedPicture> &pictures, PictureTally &tally) {
    if (!text.contains(QLatin1String("![")))
        return text;
    QStringList lines = text.split(QLatin1Char('\n'));
    bool fenced = false;
    for (QString &line : lines) {
        if (line.startsWith(QLatin1String("```"))) {
            fenced = !fenced;
            continue;
        }
        if (fenced || !line.contains(QLatin1String("![")))
            continue;
        const bool heading = headingLine().match(line).hasMatch();
        QString out;
        qsizetype last = 0;
        for (QRegularExpressionMatchIterator it = pictureLink().globalMatch(line); it.hasNext();) {
            const QRegularExpressionMatch link = it.next();
            if (!folder || heading) {
                ++tally.kept;
                continue;
            }
            QString target = link.captured(2);
            if (target.startsWith(QLatin1Char('<')))
                target = unescapeMarkdown(target.mid(1, target.size() - 2));
            const std::optional<QString> file = pictureFileInside(*folder, target, tally);
            if (!file)
                continue;
            QFile source(*file);
            if (QFileInfo(*file).size() > qint64(DEFAULT_CAP_HARD_MB) * BYTES_PER_MB ||
                !source.open(QIODevice::ReadOnly)) {
                ++tally.refused;
                continue;
            }
            ParsedPicture picture;
            picture.bytes = source.read(qint64(DEFAULT_CAP_HARD_MB) * BYTES_PER_MB);
            if (ParsedPicture::refusal(picture.bytes)) {
                ++tally.refused;
                continue;
            }
            picture.originalName = QFileInfo(*file).fileName();
            picture.altText = unescapeMarkdown(link.captured(1)).trimmed();
            picture.caption = unescapeMarkdown(link.captured(3)).trimmed();
            out += QStringView(line).mid(last, link.capturedStart() - last);
            out += ParsedManuscript::pictureMarker(pictures.size());
            last = link.capturedEnd();
            pictures.append(std::move(picture));
        }
        if (last > 0)
            line = out + line.mid(last);
    }
    return lines.join(QLatin1Char('\n'));
}

void notePictures(ParsedManuscript &manuscript, const PictureTally &tally) {
    const auto note = [&](int count, const QString &one, const QString &many) {
        if (count == 1)
            manuscript.notImported << one + QStringLiteral(" (kept as its Markdown text)");
        else if (count > 1)
            manuscript.notImported << many.arg(count) + QStringLiteral(" (kept as their Markdown text)");
    };
    note(tally.kept, QStringLiteral("1 picture"), QStringLiteral("%1 pictures"));
    note(tally.missing, QStringLiteral("1 picture whose file is missing"),
         QStringLiteral("%1 pictures whose files are missing"));
    note(tally.remote, QStringLiteral("1 picture on the web, not fetched"),
         QStringLiteral("%1 pictures on the web, not fetched"));
    note(tally.outside, QStringLiteral("1 picture outside the file\u2019s folder"),
         QStringLiteral("%1 pictures outside the file\u2019s folder"));
    note(tally.refused, QStringLiteral("1 picture that is not a PNG, JPEG, WebP or GIF within %1 MB").arg(DEFAULT_CAP_HARD_MB),
         QStringLiteral("%1 pictures that are not PNG, JPEG, WebP or GIF within ") +
             QString::number(DEFAULT_CAP_HARD_MB) + QStringLiteral(" MB"));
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

// The tree of one text as its headings give it, before leading text is
// moved into nodes of its own.
ParsedManuscript parseStructure(const QString &source, const HeadingMap &headingMap, qint64 *steps) {
    qint64 work = 0;
    ParsedManuscript manuscript;
    manuscript.contentFormat = ParsedManuscript::ContentFormat::Markdown;
    // A byte-order mark is an encoding detail, not the first character of
    // the text: left in place it would turn a first-line heading into prose.
    QString text = source.startsWith(QChar(0xFEFF)) ? source.mid(1) : source;
    text = takeFrontMatter(text, manuscript);
    text.remove(PROSE_HEADING);

    struct Segment {
        QString role;
        QString title;
        QStringList lines;
    };
    QList<Segment> segments{Segment{}};
    const QStringList lines = text.split(lineBreaks());
    // An archive that marks its nodes' headings opens nodes only at marked
    // headings; any other heading is a heading-styled paragraph of the prose.
    const bool marked = text.contains(RoundTripBlocks::HEADING_OPEN);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString &line = lines.at(i);
        const QRegularExpressionMatch heading = headingLine().match(line);
        if (heading.hasMatch()) {
            const QString role = headingMap.value(int(heading.capturedLength(1)));
            if (role == CHAPTER || role == SCENE || role == SECTION) {
                if (!marked || headingMarkFollows(lines, i)) {
                    segments.append({role, plainTitle(heading.captured(2).trimmed()), {}});
                    continue;
                }
                segments.last().lines << PROSE_HEADING + QString::number(heading.capturedLength(1)) +
                                             heading.captured(2).trimmed();
                continue;
            }
        }
        segments.last().lines << line;
    }

    manuscript.preamble = consumeCarriers(segments.first().lines.join(QLatin1Char('\n')), manuscript, work).body;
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
        Consumed consumed = consumeCarriers(segment.lines.join(QLatin1Char('\n')), manuscript, work);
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
    if (steps)
        *steps = work;
    return manuscript;
}

} // namespace

HeadingMap MarkdownImporter::defaultFileMap() { return {{1, CHAPTER}, {2, SCENE}, {3, SECTION}}; }

HeadingMap MarkdownImporter::defaultFolderMap() { return {{2, SCENE}, {3, SECTION}}; }

ParsedManuscript MarkdownImporter::parseFile(const QString &path, const HeadingMap &headingMap) const {
    int replaced = 0;
    const QString text = ParsedManuscript::withoutPictureMarkers(readUtf8File(path, false, replaced));
    // Pictures are read from the file's own folder, as the export writes them.
    const QDir folder = QFileInfo(path).absoluteDir();
    QList<ParsedPicture> pictures;
    PictureTally tally;
    const QString marked = takePictures(text, &folder, pictures, tally);
    ParsedManuscript manuscript = parseStructure(marked, headingMap, nullptr);
    manuscript.pictures = std::move(pictures);
    notePictures(manuscript, tally);
    manuscript.keepLeadingText();
    manuscript.replacedCharacters = replaced;
    return manuscript;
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
    PictureTally tally;
    for (const QString &name : names) {
        QString text = takePictures(
            ParsedManuscript::withoutPictureMarkers(readUtf8File(dir.filePath(name), true, manuscript.replacedCharacters)),
            &dir, manuscript.pictures, tally);
        ParsedChapter chapter;
        chapter.title = titleFromFileName(name);
        // A first-level heading that opens the file is the chapter's own
        // heading, whether the chapter has scenes or not: it names the
        // chapter and is not kept as text.
        if (text.startsWith(QChar(0xFEFF)))
            text.remove(0, 1);
        text = takeFrontMatter(text, manuscript);
        manuscript.documentTitle.clear();
        manuscript.documentAuthor.clear();
        const QStringList lines = text.split(lineBreaks());
        qsizetype first = 0;
        while (first < lines.size() && lines.at(first).trimmed().isEmpty())
            ++first;
        if (first < lines.size()) {
            const QRegularExpressionMatch heading = headingLine().match(lines.at(first));
            if (heading.hasMatch() && heading.capturedLength(1) == 1 && !isStructural(headingMap.value(1))) {
                const QString title = plainTitle(heading.captured(2).trimmed());
                if (!title.isEmpty())
                    chapter.title = title;
                text = lines.mid(first + 1).join(QLatin1Char('\n'));
            }
        }
        const ParsedManuscript file = parseStructure(text, headingMap, nullptr);
        chapter.content = file.preamble;
        if (!file.chapters.isEmpty())
            chapter.scenes = file.chapters.first().scenes;
        for (qsizetype extra = 1; extra < file.chapters.size(); ++extra)
            manuscript.notImported << QStringLiteral("the scenes of \u201c%1\u201d in %2 (one chapter per file)")
                                          .arg(file.chapters.at(extra).title, name);
        manuscript.chapters.append(std::move(chapter));
    }
    notePictures(manuscript, tally);
    manuscript.keepLeadingText();
    return manuscript;
}

ParsedManuscript MarkdownImporter::parseText(const QString &source, const HeadingMap &headingMap,
                                             qint64 *steps) const {
    // Without a file there is no folder to read pictures from.
    const QString text = ParsedManuscript::withoutPictureMarkers(source);
    QList<ParsedPicture> none;
    PictureTally tally;
    takePictures(text, nullptr, none, tally);
    ParsedManuscript manuscript = parseStructure(text, headingMap, steps);
    notePictures(manuscript, tally);
    manuscript.keepLeadingText();
    return manuscript;
}

QString MarkdownImporter::toHtml(const QString &text, qint64 *steps) {
    qint64 work = 0;
    if (steps)
        *steps = 0;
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
        // A heading an archive kept as prose: marked by the parse with a
        // private character and its level, written as the editor's heading.
        int headingLevel = 0;
        QString source = piece;
        if (piece.size() >= 2 && piece.at(0) == PROSE_HEADING && piece.at(1) >= QLatin1Char('1') &&
            piece.at(1) <= QLatin1Char('6')) {
            headingLevel = piece.at(1).digitValue();
            source = piece.mid(2).trimmed();
        }
        QList<Cell> cells = cellsOf(source);
        pairMarkers(cells, u'*', 2, Cell::Kind::Bold, Cell::Kind::BoldEnd, work);
        pairMarkers(cells, u'_', 2, Cell::Kind::Bold, Cell::Kind::BoldEnd, work);
        pairMarkers(cells, u'*', 1, Cell::Kind::Italic, Cell::Kind::ItalicEnd, work);
        pairMarkers(cells, u'_', 1, Cell::Kind::Italic, Cell::Kind::ItalicEnd, work);
        html += QLatin1String("<p style=\"margin:0;\">");
        const qsizetype innerStart = html.size();
        for (const Cell &cell : cells) {
            switch (cell.kind) {
            case Cell::Kind::Bold: html += QLatin1String("<b>"); break;
            case Cell::Kind::BoldEnd: html += QLatin1String("</b>"); break;
            case Cell::Kind::Italic: html += QLatin1String("<i>"); break;
            case Cell::Kind::ItalicEnd: html += QLatin1String("</i>"); break;
            case Cell::Kind::Dropped: break;
            case Cell::Kind::Text:
            case Cell::Kind::Marker:
                if (cell.ch == u'\n')
                    html += QLatin1Char(' ');
                else
                    appendEscaped(html, QChar(cell.ch));
                break;
            }
        }
        if (headingLevel > 0) {
            const QString inner = html.mid(innerStart);
            html.truncate(innerStart);
            html += RoundTripBlocks::headingSpanHtml(headingLevel, inner);
        }
        html += QLatin1String("</p>");
    }
    if (steps)
        *steps = work;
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
