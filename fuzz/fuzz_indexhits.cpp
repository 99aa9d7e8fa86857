// Types into a three-scene book with an index, as the author would, and
// after every save holds the stored hits against the rule written out here
// plainly: each leaf's search text in reading order, each term's matches
// left to right, at most one hit per term and estimated page, the first
// occurrence winning. The saves take every shortcut the program has (kept
// matches, matching around the edit, the page walk resumed and cut short),
// so a shortcut that drops or invents a hit shows as a difference.
//
// The input: the terms, one per '|', up to the first line feed (the default
// terms when there is none); then the edits (or, for a first byte of 0xF0 or
// more, a reopening of the book), each a leaf byte, a position
// byte, a removal byte, a length byte and that many bytes of text, each
// mapped onto a small alphabet of the terms' letters, spaces, marks and
// markup.
#include "fuzzsupport.h"
#include "services/store/editservice.h"
#include "services/store/indexhitcache.h"
#include "utils/errors.h"
#include "utils/ids.h"

#include <QRegularExpression>
#include <QStringList>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <tuple>

using larkspan::DBHandler;
using larkspan::EditService;
using larkspan::IndexHitCache;
using larkspan::NodeType;

namespace {

struct Book {
    DBHandler *db = nullptr;
    QString id;
    QString indexChapter;
    QStringList scenes;
};

const QStringList SEED_TEXTS{QStringLiteral("<p>oak river w oak</p>"), QStringLiteral("<p>w w w oak w</p>"),
                             QStringLiteral("<p>river oak river w</p>")};

Book &book() {
    static Book instance = [] {
        Book b;
        b.db = new DBHandler(larkspan::fuzz::processHome());
        larkspan::ManuscriptService manuscripts(*b.db, larkspan::fuzz::emptiedScratchFolder(QStringLiteral("indexhits")));
        b.id = manuscripts.createManuscript(QStringLiteral("Book"), QStringLiteral("Ann"));
        const QString chapter = larkspan::newUuid();
        b.db->execute(QStringLiteral("INSERT INTO chapters (id, manuscript_id, title, position, chapter_anchor) "
                                     "VALUES (?, ?, 'One', 1, 'normal')"),
                      {chapter, b.id});
        for (int i = 0; i < 3; ++i) {
            b.scenes << larkspan::newUuid();
            b.db->execute(QStringLiteral("INSERT INTO scenes (id, chapter_id, position) VALUES (?, ?, ?)"),
                          {b.scenes.last(), chapter, i + 1});
        }
        b.indexChapter = larkspan::newUuid();
        b.db->execute(QStringLiteral("INSERT INTO chapters (id, manuscript_id, title, position, chapter_anchor, "
                                     "special_type) VALUES (?, ?, 'Index', 2, 'back', 'index')"),
                      {b.indexChapter, b.id});
        // Short pages, so the few words here span several.
        b.db->execute(QStringLiteral("INSERT OR REPLACE INTO manuscript_settings (key, value) VALUES "
                                     "('index_page_size', '\"Custom\"'), ('index_custom_words_per_page', '50')"));
        return b;
    }();
    return instance;
}

QString escaped(const QString &text) {
    QString out = text;
    out.replace(QLatin1Char('&'), QLatin1String("&amp;"));
    out.replace(QLatin1Char('<'), QLatin1String("&lt;"));
    return out;
}

int piecesIn(QStringView text) { return int(text.split(QLatin1Char(' '), Qt::SkipEmptyParts).size()); }

int codePoints(QStringView text) { return int(text.toUcs4().size()); }

using Hit = std::tuple<QString, QString, int, int>; // term id, node id, start, end

// The rule, with nothing kept between calls, over the texts as stored: the
// store keeps UTF-8, in which a lone half of a surrogate pair is U+FFFD.
std::set<Hit> expectedHits(Book &b) {
    QStringList contents;
    for (const QString &scene : b.scenes)
        contents << b.db->execute(QStringLiteral("SELECT content FROM scenes WHERE id = ?"), {scene}).scalar().toString();
    std::set<Hit> hits;
    const auto terms = b.db->execute(QStringLiteral("SELECT id, term FROM index_terms WHERE manuscript_id = ? "
                                                    "ORDER BY source_line"),
                                     {b.id})
                           .rows();
    std::vector<QRegularExpression> patterns;
    for (const auto &term : terms)
        patterns.push_back(IndexHitCache::termPattern(term.value(1).toString()));
    std::set<std::pair<int, qint64>> pagesSeen; // (term, page)
    qint64 running = 0;
    constexpr int WORDS_PER_PAGE = 50;
    for (int leaf = 0; leaf < contents.size(); ++leaf) {
        const QString text = IndexHitCache::searchText(contents.at(leaf));
        if (text.isEmpty())
            continue;
        for (int t = 0; t < int(terms.size()); ++t) {
            int wordsBefore = 0;
            qsizetype mark = 0;
            auto it = patterns[t].globalMatch(text);
            while (it.hasNext()) {
                const QRegularExpressionMatch match = it.next();
                wordsBefore += piecesIn(QStringView(text).mid(mark, match.capturedStart() - mark));
                mark = match.capturedStart();
                const qint64 page = (running + wordsBefore) / WORDS_PER_PAGE;
                if (!pagesSeen.insert({t, page}).second)
                    continue;
                hits.insert({terms[t].value(0).toString(), b.scenes.at(leaf),
                             codePoints(QStringView(text).left(match.capturedStart())),
                             codePoints(QStringView(text).left(match.capturedEnd()))});
            }
        }
        running += piecesIn(text);
    }
    return hits;
}

std::set<Hit> storedHits(Book &b) {
    std::set<Hit> hits;
    for (const auto &row :
         b.db->execute(QStringLiteral("SELECT term_id, node_id, match_start, match_end FROM index_hits")).rows())
        hits.insert({row.value(0).toString(), row.value(1).toString(), row.value(2).toInt(), row.value(3).toInt()});
    return hits;
}

void check(Book &b, const QStringList &contents, int step) {
    if (storedHits(b) == expectedHits(b))
        return;
    std::fprintf(stderr, "index hits differ from the rule after edit %d\n", step);
    for (const QString &content : contents)
        std::fprintf(stderr, "  leaf: %s\n", qPrintable(content));
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    (void)book();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Book &b = book();
    EditService edit(*b.db, b.id);
    const QByteArray input = larkspan::fuzz::bytesOf(data, size);
    const qsizetype newline = input.indexOf('\n');
    QStringList terms{QStringLiteral("oak"), QStringLiteral("river"), QStringLiteral("oak river"),
                      QStringLiteral("w w")};
    qsizetype at = 0;
    if (newline >= 0) {
        terms.clear();
        const QStringList written = QString::fromUtf8(input.left(newline)).split(QLatin1Char('|'));
        for (const QString &term : written.mid(0, 8))
            terms << escaped(term);
        at = newline + 1;
    }
    QString index;
    for (const QString &term : terms)
        index += QStringLiteral("<p>") + term + QStringLiteral("</p>");
    QStringList contents = SEED_TEXTS;
    try {
        edit.updateContent({NodeType::CHAPTER, b.indexChapter}, index);
        for (int i = 0; i < 3; ++i)
            edit.updateContent({NodeType::SCENE, b.scenes.at(i)}, contents.at(i));
    } catch (const larkspan::LarkspanError &) {
        return 0;
    }
    check(b, contents, -1);

    // A picture character beyond the first plane, whose two halves may also
    // come alone.
    static const QString alphabet = QStringLiteral("oak rivew-x.\u00d6\u00f6K\n<b>/&;_1 R\U0001F600");
    for (int step = 0; step < 48 && at + 4 <= input.size(); ++step) {
        // Now and then the book is opened again, which keeps nothing, and
        // prepared a leaf at a time as the window does while the author
        // reads; a position byte below 128 stops the preparation part-way.
        if (uchar(input.at(at)) >= 0xF0) {
            const QString path = b.db->requireConnection().path();
            b.db->closeConnection();
            b.db->getConnection(path);
            const bool whole = uchar(input.at(at + 1)) >= 128;
            try {
                for (int round = 0; round < (whole ? 10 : 1); ++round)
                    if (EditService(*b.db, b.id).prepareIndexHits(1))
                        break;
            } catch (const larkspan::LarkspanError &) {
                return 0;
            }
            at += 2;
            continue;
        }
        const int leaf = uchar(input.at(at)) % 3;
        QString &text = contents[leaf];
        const int position = int(qint64(uchar(input.at(at + 1))) * (text.size() + 1) / 256);
        const int removed = std::min<int>(uchar(input.at(at + 2)) % 5, int(text.size()) - position);
        const int length = uchar(input.at(at + 3)) % 6;
        at += 4;
        QString inserted;
        for (int i = 0; i < length && at < input.size(); ++i, ++at)
            inserted += alphabet.at(uchar(input.at(at)) % alphabet.size());
        text.remove(position, removed);
        text.insert(position, inserted);
        try {
            edit.updateContent({NodeType::SCENE, b.scenes.at(leaf)}, text);
        } catch (const larkspan::LarkspanError &) {
            return 0;
        }
        check(b, contents, step);
    }
    return 0;
}
