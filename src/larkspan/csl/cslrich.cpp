#include "csl/cslrich.h"

#include "csl/csllocale.h"

#include <QHash>
#include <QMutex>
#include <QRegularExpression>
#include <algorithm>
#include <array>
#include <cstring>
#include <list>

namespace larkspan {

const QString *CslWord::kept(const QString &word) {
    // The values styles and markup use, found without a lock.
    static const QString common[] = {
        QStringLiteral("italic"),      QStringLiteral("normal"),     QStringLiteral("bold"),      QStringLiteral("oblique"),
        QStringLiteral("light"),       QStringLiteral("small-caps"), QStringLiteral("underline"), QStringLiteral("none"),
        QStringLiteral("sup"),         QStringLiteral("sub"),        QStringLiteral("baseline"),  QStringLiteral("block"),
        QStringLiteral("left-margin"), QStringLiteral("right-inline"), QStringLiteral("indent")};
    for (const QString &c : common)
        if (c == word)
            return &c;
    // Any other is kept too; a style holds few, so they stay.
    static QMutex lock;
    static std::list<QString> others;
    const QMutexLocker locked(&lock);
    for (const QString &o : others)
        if (o == word)
            return &o;
    return &others.emplace_back(word);
}

QString cslThreadText(const QString &shared) {
    // A literal or a null text counts no copies.
    if (!shared.data_ptr().isMutable())
        return shared;
    struct Kept {
        const QString *from = nullptr;
        QString copy;
    };
    static thread_local std::array<Kept, 512> kept;
    Kept &slot = kept[(reinterpret_cast<quintptr>(&shared) / alignof(QString)) % kept.size()];
    // An address may hold another text once the first is gone: a copy
    // serves only while it reads the same.
    if (slot.from != &shared || slot.copy != shared) {
        slot.from = &shared;
        slot.copy = QString(shared.constData(), shared.size());
    }
    return slot.copy;
}

bool CslRich::kidsEmpty() const {
    for (const CslRich &k : kids)
        if (!k.isEmpty())
            return false;
    return true;
}

namespace {

// Appends the visible text of `r`, affixes included, and tells whether it
// holds any text: the affixes of a piece without any are taken back, as
// they are not shown. One walk, where asking each level whether it is empty
// walks the levels below again.
bool appendPlain(const CslRich &r, QString &out) {
    const qsizetype start = out.size();
    out += r.prefix;
    bool shows = !r.text.isEmpty();
    out += r.text;
    for (const CslRich &k : r.kids)
        shows = appendPlain(k, out) || shows;
    if (!shows) {
        out.truncate(start);
        return false;
    }
    out += r.suffix;
    return true;
}

} // namespace

QString CslRich::plain() const {
    QString out;
    appendPlain(*this, out);
    return out;
}

namespace {

CslRich delimiterLeaf(const QString &delimiter) {
    CslRich r = CslRich::leaf(cslThreadText(delimiter));
    r.delimiter = true;
    return r;
}

} // namespace

CslRich cslJoin(const QList<CslRich> &pieces, const QString &delimiter) {
    CslRich out;
    bool first = true;
    for (const CslRich &p : pieces) {
        if (p.isEmpty())
            continue;
        if (!first && !delimiter.isEmpty())
            out.kids.append(delimiterLeaf(delimiter));
        out.kids.append(p);
        first = false;
    }
    return out;
}

void CslJoiner::add(CslRich &&piece) {
    if (piece.isEmpty())
        return;
    if (m_shown++ == 0) {
        m_first = std::move(piece);
        return;
    }
    if (m_shown == 2) {
        // Room for the pieces that may show, but never a block large
        // enough for the allocator to tidy all its small ones first.
        const qsizetype room = m_delimiter.isEmpty() ? m_expected : 2 * m_expected - 1;
        m_joined.kids.reserve(std::min<qsizetype>(room, 1000 / qsizetype(sizeof(CslRich))));
        m_joined.kids.append(std::move(m_first));
    }
    if (!m_delimiter.isEmpty())
        m_joined.kids.append(delimiterLeaf(m_delimiter));
    m_joined.kids.append(std::move(piece));
}

CslRich CslJoiner::take() {
    if (m_shown == 0)
        return CslRich();
    if (m_shown == 1)
        return std::move(m_first);
    return std::move(m_joined);
}

CslRich cslJoin(QList<CslRich> &&pieces, const QString &delimiter) {
    // A lone piece needs no bare wrapper around it (one adds nothing to what
    // is written), and pieces that all show and need no delimiter are the
    // list itself: most joins are one of these.
    qsizetype shown = 0, last = -1;
    for (qsizetype i = 0; i < pieces.size(); ++i)
        if (!pieces.at(i).isEmpty())
            ++shown, last = i;
    if (shown == 0)
        return CslRich();
    if (shown == 1)
        return std::move(pieces[last]);
    CslRich out;
    if (shown == pieces.size() && delimiter.isEmpty()) {
        out.kids = std::move(pieces);
        return out;
    }
    out.kids.reserve(delimiter.isEmpty() ? shown : 2 * shown - 1);
    bool first = true;
    for (CslRich &p : pieces) {
        if (p.isEmpty())
            continue;
        if (!first && !delimiter.isEmpty())
            out.kids.append(delimiterLeaf(delimiter));
        out.kids.append(std::move(p));
        first = false;
    }
    return out;
}

namespace {

struct State {
    bool italic = false;
    bool bold = false;
    bool smallCaps = false;
    int quoteDepth = 0;
};

// Superscript letters and digits of ordinal terms, shown as <sup>.
QChar superscriptBase(QChar c) {
    switch (c.unicode()) {
    case 0x00AA: return QLatin1Char('a');
    case 0x00BA: return QLatin1Char('o');
    case 0x02B3: return QLatin1Char('r');
    case 0x1D49: return QLatin1Char('e');
    case 0x02E2: return QLatin1Char('s');
    case 0x1D57: return QLatin1Char('t');
    case 0x02B0: return QLatin1Char('h');
    case 0x207F: return QLatin1Char('n');
    case 0x1D48: return QLatin1Char('d');
    case 0x1D43: return QLatin1Char('a');
    case 0x1D52: return QLatin1Char('o');
    case 0x02E1: return QLatin1Char('l');
    case 0x1D50: return QLatin1Char('m');
    case 0x00B9: return QLatin1Char('1');
    case 0x00B2: return QLatin1Char('2');
    case 0x00B3: return QLatin1Char('3');
    case 0x2070: return QLatin1Char('0');
    // Raised letters with no superscript decomposition in Unicode.
    case 0x02C0: return QChar(0x0294); // glottal stop
    case 0x02C1: return QChar(0x0295); // reversed glottal stop
    case 0x06E5: return QChar(0x0648); // Arabic small waw
    case 0x06E6: return QChar(0x064A); // Arabic small yeh
    default:
        if (c.unicode() >= 0x2074 && c.unicode() <= 0x2079)
            return QChar('4' + (c.unicode() - 0x2074));
        return QChar();
    }
}

// Appends `s` as HTML text: ampersands and angle brackets escaped,
// superscript characters as <sup>.
void appendEscaped(QString &out, const QString &s) {
    // Plain ASCII without a character to escape is written as it is; most
    // pieces are.
    if (std::all_of(s.cbegin(), s.cend(), [](QChar c) {
            return c.unicode() < 128 && c != QLatin1Char('&') && c != QLatin1Char('<') && c != QLatin1Char('>');
        })) {
        out += s;
        return;
    }
    for (QChar c : s) {
        if (const QChar base = superscriptBase(c); !base.isNull())
            out += QLatin1String("<sup>") + base + QLatin1String("</sup>");
        else if (c.decompositionTag() == QChar::Super)
            out += QLatin1String("<sup>") + c.decomposition() + QLatin1String("</sup>");
        else if (c == QLatin1Char('&'))
            out += QLatin1String("&#38;");
        else if (c == QLatin1Char('<'))
            out += QLatin1String("&#60;");
        else if (c == QLatin1Char('>'))
            out += QLatin1String("&#62;");
        else
            out += c;
    }
}

// Index of the last visible character of buf[from, to) (tags skipped in
// HTML), or -1.
qsizetype lastVisible(const QString &buf, qsizetype from, qsizetype to, bool html) {
    qsizetype i = to - 1;
    while (html && i >= from && buf.at(i) == QLatin1Char('>')) {
        const qsizetype open = buf.lastIndexOf(QLatin1Char('<'), i);
        if (open < from)
            break;
        i = open - 1;
    }
    return i >= from ? i : -1;
}

// Index of the first visible character of buf[from, end), or -1.
qsizetype firstVisible(const QString &buf, qsizetype from, bool html) {
    qsizetype i = from;
    while (html && i < buf.size() && buf.at(i) == QLatin1Char('<')) {
        const qsizetype close = buf.indexOf(QLatin1Char('>'), i);
        if (close < 0)
            break;
        i = close + 1;
    }
    return i < buf.size() ? i : -1;
}

// Merges a doubled punctuation mark at the seam between buf[from, seam),
// written before, and buf[seam, end), just appended. A delimiter set after
// a suffix is the style's own punctuation after the style's own: both stay,
// but for a mark written twice. In place: the output is one buffer.
void mergeSeam(QString &buf, qsizetype from, qsizetype seam, bool html, bool delimiterAfterSuffix = false) {
    if (seam >= buf.size())
        return;
    const qsizetype a = lastVisible(buf, from, seam, html);
    const qsizetype b = firstVisible(buf, seam, html);
    if (a < 0 || b < 0)
        return;
    QChar left = buf.at(a);
    QChar right = buf.at(b);
    if (html) {
        // An escaped character ("&#62;") is that character, not the
        // semicolon or ampersand it is written with.
        static const QRegularExpression before(QStringLiteral("&#(\\d+);$"));
        static const QRegularExpression after(QStringLiteral("^&#(\\d+);"));
        // Matched only at such a mark: every seam of every rendering passes here.
        if (left == QLatin1Char(';'))
            if (const auto m = before.match(QStringView(buf).mid(from, a + 1 - from)); m.hasMatch())
                left = QChar(m.captured(1).toInt());
        if (right == QLatin1Char('&'))
            if (const auto m = after.match(QStringView(buf).mid(b)); m.hasMatch())
                right = QChar(m.captured(1).toInt());
    }
    bool drop = false;
    const auto in = [](QChar c, const char *set) { return c.unicode() < 128 && std::strchr(set, char(c.unicode())) && c.unicode() != 0; };
    if (delimiterAfterSuffix) {
        drop = left == right && in(right, ".,;:?! ");
    } else if (in(right, "?!") && in(left, ";:")) {
        // A question or exclamation mark outranks the weaker mark before it.
        buf.remove(a, 1);
    } else if ((right == QLatin1Char('.') && in(left, ";:?!.")) || (right == QLatin1Char(':') && in(left, ";:?!"))) {
        drop = true;
    } else if (in(right, ",;") && left == right) {
        drop = true;
    } else if (in(right, "?!") && left == right) {
        drop = true;
    } else if (right == QLatin1Char(' ') && left == QLatin1Char(' ')) {
        drop = true;
    }
    if (drop)
        buf.remove(b, 1);
}

class Writer {
public:
    Writer(CslFormat f, const CslLocale &l) : format(f), locale(l) {}

    QString write(const CslRich &r, State st) {
        QString out;
        out.reserve(256);
        bool shows = false, endsInSuffix = false;
        write(r, st, out, shows, endsInSuffix);
        return out;
    }

    // Appends what `r` writes to `out`: every piece of a rendering is
    // written into one buffer, each piece's seams merged in place.
    // `shows` tells whether the piece holds any text; one without any
    // writes nothing, affixes and all. Learnt on the way up, as asking every
    // level first would walk the levels below it again.
    // `endsInSuffix` tells whether what is written ends with a suffix.
    void write(const CslRich &r, State st, QString &out, bool &shows, bool &endsInSuffix) {
        const qsizetype start = out.size();
        shows = !r.text.isEmpty();
        endsInSuffix = false;
        const bool html = format == CslFormat::Html;
        if (!r.prefix.isEmpty()) {
            if (html && !r.markup)
                appendEscaped(out, r.prefix);
            else
                out += r.prefix;
        }
        const qsizetype prefixEnd = out.size();
        State inner = st;
        // The tags this piece opens, closed in the reverse order.
        QLatin1String closing[5];
        int tags = 0;
        const auto open = [&](QLatin1String tag, QLatin1String close) {
            out += tag;
            closing[tags++] = close;
        };
        const bool innerQuotes = st.quoteDepth % 2 == 1;
        // Quotes stand outside the formatting: the marks keep the
        // surrounding face.
        if (r.quotes) {
            inner.quoteDepth = st.quoteDepth + 1;
            static const QString outerOpen = QStringLiteral("\u201C"), innerOpen = QStringLiteral("\u2018");
            const QString &oq = locale.term(innerQuotes ? QStringLiteral("open-inner-quote") : QStringLiteral("open-quote"));
            out += !oq.isEmpty() ? oq : innerQuotes ? innerOpen : outerOpen;
        }
        if (html) {
            static constexpr QLatin1String span("</span>");
            // The style's own formatting inside the same formatting stays as
            // it is; only tags typed in a field flip it back to normal. The
            // position goes outermost and the font style innermost, the
            // order other processors nest them in, so that the same output
            // reads the same.
            if (r.verticalAlign == QLatin1String("sup"))
                open(QLatin1String("<sup>"), QLatin1String("</sup>"));
            else if (r.verticalAlign == QLatin1String("sub"))
                open(QLatin1String("<sub>"), QLatin1String("</sub>"));
            else if (r.verticalAlign == QLatin1String("baseline"))
                open(QLatin1String("<span style=\"baseline\">"), span);
            if (r.textDecoration == QLatin1String("underline"))
                open(QLatin1String("<span style=\"text-decoration:underline;\">"), span);
            if (r.fontWeight == QLatin1String("bold")) {
                if (st.bold && r.fieldMarkup)
                    open(QLatin1String("<span style=\"font-weight:normal;\">"), span);
                else
                    open(QLatin1String("<b>"), QLatin1String("</b>"));
                inner.bold = !st.bold || !r.fieldMarkup;
            } else if (r.fontWeight == QLatin1String("light")) {
                // CSS has no "light" weight; a browser would drop the rule.
                open(QLatin1String("<span style=\"font-weight:lighter;\">"), span);
            } else if (r.fontWeight == QLatin1String("normal") && st.bold) {
                open(QLatin1String("<span style=\"font-weight:normal;\">"), span);
                inner.bold = false;
            }
            if (r.fontVariant == QLatin1String("small-caps")) {
                if (st.smallCaps && r.fieldMarkup)
                    open(QLatin1String("<span style=\"font-variant:normal;\">"), span);
                else
                    open(QLatin1String("<span style=\"font-variant:small-caps;\">"), span);
                inner.smallCaps = !st.smallCaps || !r.fieldMarkup;
            } else if (r.fontVariant == QLatin1String("normal") && st.smallCaps) {
                open(QLatin1String("<span style=\"font-variant:normal;\">"), span);
                inner.smallCaps = false;
            }
            if (r.fontStyle == QLatin1String("italic") || r.fontStyle == QLatin1String("oblique")) {
                if (st.italic && r.fieldMarkup)
                    open(QLatin1String("<span style=\"font-style:normal;\">"), span);
                else
                    open(QLatin1String("<i>"), QLatin1String("</i>"));
                inner.italic = !st.italic || !r.fieldMarkup;
            } else if (r.fontStyle == QLatin1String("normal") && st.italic) {
                open(QLatin1String("<span style=\"font-style:normal;\">"), span);
                inner.italic = false;
            }
        }
        // The body: the text, then the pieces inside, each merged with what
        // the body holds before it (not with the tags or quotes around it).
        const qsizetype bodyStart = out.size();
        if (!r.text.isEmpty()) {
            if (html)
                appendEscaped(out, r.text);
            else
                out += r.text;
        }
        bool bodyEndsInSuffix = false;
        for (const CslRich &k : r.kids) {
            bool kidShows = false, kidEndsInSuffix = false;
            const qsizetype seam = out.size();
            write(k, inner, out, kidShows, kidEndsInSuffix);
            if (kidShows) {
                shows = true;
                mergeSeam(out, bodyStart, seam, html, k.delimiter && bodyEndsInSuffix);
                bodyEndsInSuffix = kidEndsInSuffix;
            }
        }
        if (!shows) {
            out.truncate(start);
            return;
        }
        while (tags > 0)
            out += closing[--tags];
        if (r.quotes) {
            static const QString outerClose = QStringLiteral("\u201D"), innerClose = QStringLiteral("\u2019");
            const QString &cq = locale.term(innerQuotes ? QStringLiteral("close-inner-quote") : QStringLiteral("close-quote"));
            out += !cq.isEmpty() ? cq : innerQuotes ? innerClose : outerClose;
            // Only the style's own quotes take in following punctuation.
            if (r.quoteKind != 'a')
                out += QChar(0xE000);
        }
        mergeSeam(out, start, prefixEnd, html);
        if (!r.suffix.isEmpty()) {
            const qsizetype seam = out.size();
            if (html && !r.markup)
                appendEscaped(out, r.suffix);
            else
                out += r.suffix;
            mergeSeam(out, start, seam, html);
        }
        endsInSuffix = !r.suffix.isEmpty() || (!r.quotes && bodyEndsInSuffix);
        // A display block holds its affixes.
        if (html && !r.display.isEmpty()) {
            out.insert(start, QLatin1String("<div class=\"csl-") + r.display.toString() + QLatin1String("\">"));
            out += QLatin1String("</div>");
        }
        // In text a display block stands apart from what is beside it by a
        // blank (marked here, settled once the whole entry is written).
        else if (!html && !r.display.isEmpty() && out.size() > start) {
            out.insert(start, QChar(0xE001));
            out += QChar(0xE001);
        }
    }

    CslFormat format;
    const CslLocale &locale;
};

} // namespace

QString cslSerialize(const CslRich &rich, CslFormat format, const CslLocale &locale) {
    Writer w(format, locale);
    QString out = w.write(rich, State{});
    // The style's quotes leave a mark after them: without one there is
    // nothing to move.
    if (locale.punctuationInQuote && out.contains(QChar(0xE000))) {
        // A period, comma, exclamation or question mark right after a
        // closing quote (and any closing tags) moves inside it; a mark the
        // quote already ends with, or a period after "?" or "!", is dropped.
        QStringList marks;
        bool quoted = false;
        for (const QString &q : {locale.term(QStringLiteral("close-quote")), locale.term(QStringLiteral("close-inner-quote"))})
            if (!q.isEmpty()) {
                marks.append(QRegularExpression::escape(q + QChar(0xE000)));
                quoted = quoted || out.contains(q + QChar(0xE000));
            }
        if (quoted) {
            // Every rendering is serialised, and a locale's quotes do not
            // change: the pattern is compiled once per set of quotes.
            static thread_local QHash<QString, QRegularExpression> compiled;
            const QString pattern = marks.join(QLatin1Char('|'));
            auto found = compiled.constFind(pattern);
            if (found == compiled.constEnd())
                found = compiled.insert(pattern, QRegularExpression(
                                                     QStringLiteral("((?:(?:%1)(?:</[a-z]+>)*)+)()([.,!?]+)").arg(pattern)));
            const QRegularExpression &re = *found;
            QString moved;
            qsizetype pos = 0;
            auto it = re.globalMatch(out);
            while (it.hasNext()) {
                const auto m = it.next();
                moved += out.mid(pos, m.capturedStart() - pos);
                // The last character inside the quote, past any closing tags.
                qsizetype last = m.capturedStart() - 1;
                while (last > 0 && out.at(last) == QLatin1Char('>')) {
                    const qsizetype tagStart = out.lastIndexOf(QLatin1Char('<'), last);
                    if (tagStart < 0 || tagStart + 1 >= out.size() || out.at(tagStart + 1) != QLatin1Char('/'))
                        break;
                    last = tagStart - 1;
                }
                QChar before = last >= 0 ? out.at(last) : QChar();
                // The marks go in with the text they follow, inside the
                // formatting that closes with the quote ("“<i>Title.</i>”").
                const qsizetype tags = m.capturedStart() - 1 - last;
                qsizetype at = last + 1 >= pos ? moved.size() - tags : moved.size();
                for (const QChar mark : m.captured(3)) {
                    const bool drop = mark == before ||
                                      (mark == QLatin1Char('.') && (before == QLatin1Char('?') || before == QLatin1Char('!')));
                    if (!drop)
                        moved.insert(at++, mark);
                    before = mark;
                }
                moved += m.captured(1) + m.captured(2);
                pos = m.capturedEnd();
            }
            moved += out.mid(pos);
            out = moved;
        }
    }
    out.remove(QChar(0xE000));
    if (format == CslFormat::Text && out.contains(QChar(0xE001))) {
        static const QRegularExpression blockSeams(QStringLiteral("[ \u00A0]*\uE001+[ \u00A0]*"));
        out.replace(blockSeams, QStringLiteral(" "));
        out = out.trimmed();
    }
    return out;
}

} // namespace larkspan
