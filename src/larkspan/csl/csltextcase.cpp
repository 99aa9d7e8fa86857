/*
 * Changes the letter case of rich text in place, and turns a field's string with its inline tags
 * and quote marks into such a tree. The case code first flattens the tree into leaves in reading
 * order, so that the first word, the last word and all-capitals text are judged over the whole and
 * not over one piece. The parser walks the tokens of the string once and keeps a stack of the
 * nodes still open. The two halves meet in the nocase flag: the parser sets it on superscripts,
 * small capitals and similar pieces, and the case code leaves those pieces alone.
 */
#include "csl/csltextcase.h"

#include <QLocale>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <functional>

namespace larkspan {

namespace {

// Entries are in lower case because the caller looks up the lower-cased word. Punctuation stays
// attached when a word is cut out, so "vs." and "v." need entries of their own beside "vs" and
// "v".
const QSet<QString> &stopWords() {
    static const QSet<QString> words = {
        QStringLiteral("a"),    QStringLiteral("an"),   QStringLiteral("and"),  QStringLiteral("as"),
        QStringLiteral("at"),   QStringLiteral("but"),  QStringLiteral("by"),   QStringLiteral("down"),
        QStringLiteral("for"),  QStringLiteral("from"), QStringLiteral("in"),   QStringLiteral("into"),
        QStringLiteral("nor"),  QStringLiteral("of"),   QStringLiteral("on"),   QStringLiteral("onto"),
        QStringLiteral("or"),   QStringLiteral("over"), QStringLiteral("so"),   QStringLiteral("the"),
        QStringLiteral("till"), QStringLiteral("to"),   QStringLiteral("up"),   QStringLiteral("via"),
        QStringLiteral("with"), QStringLiteral("yet"),  QStringLiteral("about"), QStringLiteral("against"),
        QStringLiteral("between"), QStringLiteral("during"), QStringLiteral("without"), QStringLiteral("through"),
        QStringLiteral("toward"), QStringLiteral("towards"), QStringLiteral("upon"), QStringLiteral("within"),
        QStringLiteral("per"), QStringLiteral("like"), QStringLiteral("out"), QStringLiteral("off"), QStringLiteral("versus"),
        QStringLiteral("vs."), QStringLiteral("v."), QStringLiteral("vs"), QStringLiteral("v"), QStringLiteral("amid"), QStringLiteral("among"), QStringLiteral("around"),
        QStringLiteral("beside"), QStringLiteral("near"), QStringLiteral("past"), QStringLiteral("since"), QStringLiteral("under"),
        QStringLiteral("until"), QStringLiteral("than"), QStringLiteral("de"), QStringLiteral("d'"), QStringLiteral("von"),
        QStringLiteral("van"), QStringLiteral("if"), QStringLiteral("when"), QStringLiteral("where"), QStringLiteral("after"),
        QStringLiteral("before"), QStringLiteral("behind"), QStringLiteral("below"), QStringLiteral("beneath"), QStringLiteral("except"),
        QStringLiteral("inside"), QStringLiteral("outside"), QStringLiteral("save"), QStringLiteral("throughout"), QStringLiteral("unlike"),
        QStringLiteral("across"), QStringLiteral("along"), QStringLiteral("beyond"), QStringLiteral("despite"), QStringLiteral("onto"),
        QStringLiteral("lest"), QStringLiteral("once"), QStringLiteral("qua"), QStringLiteral("pace"), QStringLiteral("plus"), QStringLiteral("minus"),
        QStringLiteral("thru"), QStringLiteral("unto"), QStringLiteral("versus"), QStringLiteral("whether"), QStringLiteral("while"),
    };
    return words;
}

// Points at a string inside the caller's tree, so writing through it edits the tree. The pointer
// holds only while the kids lists above that string are neither resized nor detached.
struct Leaf {
    QString *text;
    bool nocase;
};

// Goes depth first and puts a node's own text before its kids, so the list follows reading order;
// the word counts rely on that. A nocase node hands the flag down, which protects a plain kid
// inside a protected span as well.
void collect(CslRich &r, QList<Leaf> &out, bool nocase) {
    const bool nc = nocase || r.nocase;
    if (!r.text.isEmpty())
        out.append({&r.text, nc});
    for (CslRich &k : r.kids)
        collect(k, out, nc);
}

// Steps over leading punctuation to reach the first letter: "(the" gives "(The". Anything else in
// front, such as the digit in "3rd", ends the search and the word comes back unchanged.
QString capFirstLetter(const QString &w) {
    for (qsizetype i = 0; i < w.size(); ++i) {
        if (w.at(i).isLetter()) {
            QString out = w;
            out[i] = w.at(i).toUpper();
            return out;
        }
        if (!w.at(i).isPunct())
            return w;
    }
    return w;
}

// Tells acronyms and mixed-case words from ordinary capitalized ones: true for "DNA" and "iPhone",
// false for "Word" and "word".
bool hasUpperAfterFirst(const QString &w) {
    for (qsizetype i = 1; i < w.size(); ++i)
        if (w.at(i).isUpper())
            return true;
    return false;
}

// Finds the next word of `t` at or after `from`: a run of characters other
// than white space, hyphens, en and em dashes and slashes. Sets `from` and
// `end` around it; false when there is none.
bool nextWord(const QString &t, qsizetype &from, qsizetype &end) {
    // A no-break space is not in this list, so two words joined by one count as a single word.
    const auto apart = [](char16_t c) {
        return c == u' ' || (c >= 9 && c <= 13) || c == u'-' || c == 0x2013 || c == 0x2014 || c == u'/';
    };
    const qsizetype n = t.size();
    while (from < n && apart(t.at(from).unicode()))
        ++from;
    if (from >= n)
        return false;
    end = from;
    while (end < n && !apart(t.at(end).unicode()))
        ++end;
    return true;
}

} // namespace

// Edits `rich` in place. "lowercase" and "uppercase" need no context and are done leaf by leaf;
// the other cases go word by word with state carried from leaf to leaf. An unknown `textCase` runs
// through the word loop and rebuilds each text as it was.
void cslApplyTextCase(CslRich &rich, const QString &textCase, const QString &lang) {
    if (textCase.isEmpty())
        return;
    QList<Leaf> leaves;
    collect(rich, leaves, false);
    if (textCase == QLatin1String("lowercase") || textCase == QLatin1String("uppercase")) {
        const QLocale::Language language = lang.isEmpty() ? QLocale::AnyLanguage : QLocale(lang).language();
        // Turkish and Azerbaijani pair dotted and dotless i differently from other languages: "I"
        // lowers to a dotless i there. Only these two need the locale's own mapping.
        const bool localized = language == QLocale::Turkish || language == QLocale::Azerbaijani;
        const QLocale locale(lang);
        for (Leaf &l : leaves) {
            if (l.nocase)
                continue;
            if (localized)
                *l.text = textCase == QLatin1String("lowercase") ? locale.toLower(*l.text) : locale.toUpper(*l.text);
            else
                *l.text = textCase == QLatin1String("lowercase") ? l.text->toLower() : l.text->toUpper();
        }
        return;
    }
    // The whole text decides whether it is shouting (all upper case).
    QString all;
    // Protected leaves count here too, so a lower-case letter inside a nocase span is enough to
    // make the text not all upper case.
    for (const Leaf &l : leaves)
        all += *l.text;
    bool anyLower = false;
    bool anyLetter = false;
    for (QChar c : all) {
        if (c.isLetter()) {
            anyLetter = true;
            if (c.isLower())
                anyLower = true;
        }
    }
    // Text without a letter is not shouting. The flag matters for "sentence": "THE DNA CODE"
    // becomes "The dna code", while "The DNA Code" becomes "The DNA code".
    const bool allUpper = anyLetter && !anyLower;
    bool firstWord = true;
    bool afterColon = false;
    // The last word of the whole text is capitalized in title case.
    int totalWords = 0;
    // This pass must cut words exactly as the loop below does, or `wordNo` would not meet
    // `totalWords` at the last word. Words are cut within a leaf, so "H", "2" and "O" in three
    // leaves count as three.
    for (const Leaf &l : leaves)
        for (qsizetype from = 0, end = 0; nextWord(*l.text, from, end); from = end)
            ++totalWords;
    int wordNo = 0;
    for (Leaf &l : leaves) {
        QString &t = *l.text;
        QString out;
        qsizetype pos = 0;
        for (qsizetype from = 0, end = 0; nextWord(t, from, end); from = end) {
            // Copies the separators before the word untouched. The new text grows in `out` while
            // `t` stays as it was, because `from`, `end` and `pos` are offsets into the old text.
            out += t.mid(pos, from - pos);
            QString w = t.mid(from, end - from);
            // Counted for protected words too, so that the numbering agrees with the total.
            ++wordNo;
            if (!l.nocase) {
                if (textCase == QLatin1String("capitalize-first")) {
                    if (firstWord)
                        w = capFirstLetter(w);
                } else if (textCase == QLatin1String("capitalize-all")) {
                    w = capFirstLetter(w);
                } else if (textCase == QLatin1String("sentence")) {
                    // Capitalized words lose their capital; acronyms keep theirs.
                    if (allUpper || !hasUpperAfterFirst(w))
                        w = w.toLower();
                    if (firstWord)
                        w = capFirstLetter(w);
                } else if (textCase == QLatin1String("title")) {
                    const QString bare = w.toLower();
                    // Title case only raises letters. A stop word typed with a capital in
                    // mid-title keeps it.
                    const bool stop = stopWords().contains(bare);
                    // Title case is a Latin-script convention; a Greek letter keeps its case.
                    const bool latin = !w.isEmpty() && (!w.at(0).isLetter() || w.at(0).script() == QChar::Script_Latin);
                    // Example: in "war and peace: a study of" the stop word "and" stays, "a" is
                    // raised because it follows the colon, and "of" because it is word 6 of 6,
                    // giving "War and Peace: A Study Of".
                    if ((firstWord || afterColon || !stop || wordNo == totalWords) && latin) {
                        // A word with a later capital is taken as deliberate, so "iPhone" keeps
                        // its small first letter.
                        if (!hasUpperAfterFirst(w))
                            w = capFirstLetter(w);
                    }
                }
            }
            // The mark is still part of the word here. A colon standing alone between spaces is a
            // word of its own and has the same effect on the next one.
            afterColon = w.endsWith(QLatin1Char(':')) || w.endsWith(QLatin1Char('?')) || w.endsWith(QLatin1Char('!'));
            // Cleared after a protected word as well: a nocase piece at the start uses up the
            // first position, and the word after it is not capitalized as the first.
            firstWord = false;
            out += w;
            pos = end;
        }
        out += t.mid(pos);
        t = out;
    }
}

namespace {

// The space inside guillemets typed in a field is a narrow no-break one, so
// a mark never ends or starts a line alone.
QString withNarrowGuillemetSpaces(const QString &value) {
    if (!value.contains(QChar(0x00AB)) && !value.contains(QChar(0x00BB)))
        return value;
    // At least one space must be present to match, so guillemets set tight against their text get
    // no space added.
    static const QRegularExpression afterOpen(QStringLiteral("\u00AB[ \u00A0]+"));
    static const QRegularExpression beforeClose(QStringLiteral("[ \u00A0]+\u00BB"));
    QString out = value;
    out.replace(afterOpen, QStringLiteral("\u00AB\u202F"));
    out.replace(beforeClose, QStringLiteral("\u202F\u00BB"));
    return out;
}

} // namespace

// Builds the tree in one pass. `pos` marks the start of text not yet stored; a token that is not
// acted on leaves `pos` alone and so stays in the text as typed. Tags and quotations nest through
// the same stack, and a closing token counts only when it matches the innermost open node.
CslRich cslRichFromField(const QString &field, bool parseQuotes) {
    // The replacement can change the length, so all offsets below index `value` and not `field`.
    const QString value = withNarrowGuillemetSpaces(field);
    static const QRegularExpression tokenRe(QStringLiteral(
        "<(/?)(i|b|sup|sub|sc|span)((?:\\s+style=\"font-variant:\\s*small-caps;?\")|(?:\\s+class=\"(?:nocase|nodecor)\"))?\\s*>|[\"\u201C\u201D'\u2018\u2019]"));
    CslRich root;
    // Most fields are plain text: no tag and no quote mark to read.
    const bool quoteMarks = parseQuotes && std::any_of(value.cbegin(), value.cend(), [](QChar c) {
        return c == QLatin1Char('"') || c == QLatin1Char('\'') || c == QChar(0x201C) || c == QChar(0x201D) ||
               c == QChar(0x2018) || c == QChar(0x2019);
    });
    if (!quoteMarks && !value.contains(QLatin1Char('<'))) {
        // The text is the piece itself: a wrapper around it would write the
        // same and cost a list.
        root.text = value;
        root.text.replace(QLatin1Char('\''), QChar(0x2019));
        return root;
    }
    // `stack` and `names` move together; entry 0 is the root. The node pointers stay valid because
    // text and nodes are added only to the innermost open node, so a list holding an open node
    // does not grow until that node is popped.
    QList<CslRich *> stack{&root};
    QList<QString> names{QString()};
    qsizetype pos = 0;
    auto addText = [&](const QString &t) {
        if (t.isEmpty())
            return;
        QString x = t;
        x.replace(QLatin1Char('\''), QChar(0x2019));
        stack.last()->kids.append(CslRich::leaf(x));
    };
    auto open = [&](CslRich node, const QString &name) {
        stack.last()->kids.append(node);
        stack.append(&stack.last()->kids.last());
        names.append(name);
    };
    auto isOpenContext = [&](qsizetype at) {
        if (at == 0)
            return true;
        const QChar c = value.at(at - 1);
        return c.isSpace() || c == QLatin1Char('(') || c == QLatin1Char('[') || c == QLatin1Char('"') || c == QChar(0x201C) ||
               c == QLatin1Char('>') || c == QChar(0x2018) || c == QLatin1Char('-') || c == QChar(0x2013);
    };
    // A closing mark needs the end, a space, punctuation or a tag after it, which keeps the mark
    // in "it's" from ending a quotation.
    auto isCloseContext = [&](qsizetype after) {
        if (after >= value.size())
            return true;
        const QChar c = value.at(after);
        return c.isSpace() || c.isPunct() || c == QLatin1Char('<');
    };
    auto it = tokenRe.globalMatch(value);
    while (it.hasNext()) {
        const auto m = it.next();
        const QString tok = m.captured();
        if (tok.size() == 1 && !tok.startsWith(QLatin1Char('<'))) {
            if (!parseQuotes)
                continue;
            const QChar q = tok.at(0);
            const bool dq = q == QLatin1Char('"') || q == QChar(0x201C) || q == QChar(0x201D);
            const QString kind = dq ? QStringLiteral("dq") : QStringLiteral("sq");
            // Traced with "it's" in straight double quotes: the first mark opens, the apostrophe
            // can neither close (the innermost kind is "dq") nor open (a letter stands before it),
            // and the last mark closes. The apostrophe stays in the text and is curled by
            // `addText`.
            const bool canClose = names.last() == kind && isCloseContext(m.capturedEnd()) && m.capturedStart() > 0 &&
                                  !value.at(m.capturedStart() - 1).isSpace() &&
                                  (q == QLatin1Char('"') || q == QLatin1Char('\'') || q == QChar(0x201D) || q == QChar(0x2019));
            const bool canOpen = isOpenContext(m.capturedStart()) && m.capturedEnd() < value.size() &&
                                 !value.at(m.capturedEnd()).isSpace() &&
                                 (q == QLatin1Char('"') || q == QLatin1Char('\'') || q == QChar(0x201C) || q == QChar(0x2018));
            // Closing is tried first, so a straight mark that could do either ends the open
            // quotation. Opening is refused while a quotation of the same kind is open at any
            // depth.
            if (canClose) {
                addText(value.mid(pos, m.capturedStart() - pos));
                stack.removeLast();
                names.removeLast();
                pos = m.capturedEnd();
            } else if (canOpen && !(dq && names.contains(QStringLiteral("dq"))) && !(!dq && names.contains(QStringLiteral("sq")))) {
                addText(value.mid(pos, m.capturedStart() - pos));
                pos = m.capturedEnd();
                CslRich node;
                node.quotes = true;
                node.quoteKind = dq ? 'd' : 's';
                node.text = QString();
                open(node, kind);
                stack.last()->nocase = false;
                // Remember the mark in case it is never closed.
                stack.last()->suffix = QString(q);
            }
            continue;
        }
        const QString tag = m.captured(2);
        const bool closing = !m.captured(1).isEmpty();
        if (closing) {
            // A stray or wrongly nested closing tag is left in the text, and the root is never
            // popped.
            if (names.size() > 1 && names.last() == tag) {
                addText(value.mid(pos, m.capturedStart() - pos));
                stack.removeLast();
                names.removeLast();
                pos = m.capturedEnd();
            }
            continue;
        }
        // A span with no recognized attribute stays visible as text; its closing tag then finds no
        // open span and stays too.
        if (tag == QLatin1String("span") && m.captured(3).isEmpty())
            continue;
        // The text before the tag must be stored before the new node opens, or it would land
        // inside that node.
        addText(value.mid(pos, m.capturedStart() - pos));
        pos = m.capturedEnd();
        CslRich node;
        if (tag == QLatin1String("i"))
            node.fontStyle = QStringLiteral("italic");
        else if (tag == QLatin1String("b"))
            node.fontWeight = QStringLiteral("bold");
        else if (tag == QLatin1String("sup"))
            node.verticalAlign = QStringLiteral("sup"), node.nocase = true;
        else if (tag == QLatin1String("sub"))
            node.verticalAlign = QStringLiteral("sub"), node.nocase = true;
        else if (tag == QLatin1String("sc") || m.captured(3).contains(QLatin1String("small-caps")))
            node.fontVariant = QStringLiteral("small-caps"), node.nocase = true;
        else if (m.captured(3).contains(QLatin1String("nodecor")))
            node.fontStyle = node.fontVariant = node.fontWeight = QStringLiteral("normal"), node.nocase = true;
        else
            node.nocase = true;
        node.fieldMarkup = true;
        open(node, tag);
    }
    addText(value.mid(pos));
    // Quote marks never closed were apostrophes or stray marks after all.
    std::function<void(CslRich &)> fix = [&](CslRich &r) {
        for (CslRich &k : r.kids)
            fix(k);
        if (r.quotes) {
            if (!r.suffix.isEmpty() && r.suffix.size() == 1) {
                r.suffix.clear();
            }
        }
    };
    // Must run before `fix`, which wipes the remembered marks. It goes from the innermost node
    // outwards because prepending to a kids list can move its elements, and with them the deeper
    // nodes that `stack` points to. Example: in "'tis" the mark opens a node that never closes, so
    // the node loses its quotes and gets the curled mark back as its first kid.
    for (int i = int(stack.size()) - 1; i >= 1; --i) {
        if (stack[i]->quotes) {
            QString mark = stack[i]->suffix;
            if (mark == QLatin1String("'"))
                mark = QString(QChar(0x2019));
            stack[i]->quotes = false;
            stack[i]->suffix.clear();
            stack[i]->kids.prepend(CslRich::leaf(mark));
        }
    }
    // Quotations that did close still carry their opening mark in `suffix`; this clears it
    // throughout the tree.
    fix(root);
    return root;
}

} // namespace larkspan
