/*
 * Finds entity names, keywords and variable values in the editor's text and marks them through the
 * shared overlay. update collects the terms of the enabled kinds, lets findMentions settle
 * overlaps and replaces the highlight layer. A signature of everything read for that lets it stop
 * early when nothing changed. load and persist carry the switches between the settings and the
 * shared map; load does not repaint, so update must follow it.
 */
#include "gui/editor/entitymentionhighlighter.h"

#include "gui/common/framecolours.h"
#include "gui/common/nodeselection.h"
#include "gui/common/openmanuscript.h"
#include "gui/common/statuserror.h"
#include "gui/editor/editoroverlays.h"
#include "services/entities/entitypresence.h"
#include "services/entities/entityservice.h"
#include "services/store/settingsservice.h"
#include "utils/errorlog.h"
#include "utils/textrules.h"

#include <QPen>
#include <QRegularExpression>
#include <QTextEdit>
#include <algorithm>

namespace larkspan {

namespace {

// The order in which persist writes its keys. It differs from kindOrder, which sets the order of
// matching and thereby which kind wins a tie.
const QStringList &storedOrder() {
    static const QStringList order = {QStringLiteral("location"), QStringLiteral("organisation"),
                                      QStringLiteral("character"), QStringLiteral("item"), QStringLiteral("concept")};
    return order;
}

// Compiles each term's pattern once and keeps it. The reference points into the hash, and a later
// insert may move it, so use it before asking for another term.
const QRegularExpression &mentionRegex(const QString &term) {
    static QHash<QString, QRegularExpression> cache;
    auto it = cache.constFind(term);
    if (it == cache.constEnd())
        it = cache.insert(term, unicodeRegex(EntityPresence::keywordPattern(term),
                                             QRegularExpression::CaseInsensitiveOption));
    return *it;
}

} // namespace

EntityMentionHighlighter::EntityMentionHighlighter(Context context) : m(context) {}

const QStringList &EntityMentionHighlighter::kindOrder() {
    static const QStringList order = {QStringLiteral("character"), QStringLiteral("location"), QStringLiteral("item"),
                                      QStringLiteral("organisation"), QStringLiteral("concept")};
    return order;
}

// Blank entries are dropped and the rest trimmed. The name "Mara" with keywords "mara" and " Red "
// gives "Mara" and "Red". Variable values are not compared with the others; a repeated term does
// no harm, as findMentions drops the second mark on the same place.
QStringList EntityMentionHighlighter::termsOf(const EntityRecord &entity) {
    QStringList terms;
    const QString name = entity.primaryName.trimmed();
    if (!name.isEmpty())
        terms << name;
    for (const QString &keyword : entity.keywords) {
        const QString trimmed = keyword.trimmed();
        if (!trimmed.isEmpty() && trimmed.compare(name, Qt::CaseInsensitive) != 0)
            terms << trimmed;
    }
    for (const auto &[key, value] : entity.variables) {
        const QString trimmed = value.trimmed();
        if (!trimmed.isEmpty())
            terms << trimmed;
    }
    return terms;
}

QList<EntityMentionHighlighter::Mention>
EntityMentionHighlighter::findMentions(const QString &text, const QList<std::pair<QString, QStringList>> &termsByKind) {
    QList<Mention> found;
    for (const auto &[kind, terms] : termsByKind)
        for (const QString &term : terms) {
            auto it = mentionRegex(term).globalMatch(text);
            while (it.hasNext()) {
                const QRegularExpressionMatch match = it.next();
                if (match.capturedLength() > 0)
                    found.append({int(match.capturedStart()), int(match.capturedEnd()), kind});
            }
        }
    // Longer mentions come first so they win their place: in "New York" the term "New York" covers
    // 0 to 8, and "York" at 4 to 8 is then refused. The sort is stable, so with equal length and
    // start the kind listed first wins.
    std::stable_sort(found.begin(), found.end(), [](const Mention &a, const Mention &b) {
        if (a.end - a.start != b.end - b.start)
            return a.end - a.start > b.end - b.start;
        return a.start < b.start;
    });
    QList<Mention> accepted;
    for (const Mention &mention : found) {
        const bool overlaps = std::any_of(accepted.begin(), accepted.end(), [&mention](const Mention &other) {
            // Ends are exclusive, so marks that only touch, such as 0 to 4 and 4 to 8, are both
            // kept.
            return mention.start < other.end && mention.end > other.start;
        });
        if (!overlaps)
            accepted.append(mention);
    }
    return accepted;
}

void EntityMentionHighlighter::setEnabled(const QString &kind, bool enabled) {
    m.enabled.insert(kind, enabled);
    persist();
    update();
}

void EntityMentionHighlighter::update(const std::optional<EntitiesByKind> &entitiesByKind) {
    QStringList kinds;
    for (const QString &kind : kindOrder())
        if (m.enabled.value(kind, false))
            kinds << kind;
    // Plain text has one character per document position, so match offsets can be used directly as
    // cursor positions below.
    const QString text = m.editor.toPlainText();
    const std::optional<QString> manuscriptId = m.manuscript.id();
    if (!manuscriptId || kinds.isEmpty() || text.isEmpty()) {
        // Forgotten so that switching a kind back on rebuilds the layer even if the text is the
        // same as before.
        m_signature.reset();
        if (!m.overlays.entityHighlights.isEmpty()) {
            m.overlays.entityHighlights.clear();
            m.overlays.apply(m.editor);
        }
        return;
    }
    NodeRangeOrdinals ordinals;
    // One manuscript's numbering is kept, and another id replaces it. It stays until
    // forgetNodeOrder is called.
    if (m_ordinals && m_ordinals->first == *manuscriptId) {
        ordinals = m_ordinals->second;
    } else {
        try {
            ordinals = m.entities.getNodeRangeOrdinals(*manuscriptId);
            m_ordinals.emplace(*manuscriptId, ordinals);
        } catch (const std::exception &error) {
            ignoreError(error, "highlighting only marks the text; it stays untouched and the next load reads again");
            // Without numbering the activity check below is skipped, so every entity counts.
            // Nothing is cached, so the next update tries again.
            ordinals.clear();
        }
    }
    const QString nodeId = m.selection.nodeId().value_or(QString());
    QList<std::pair<QString, QStringList>> termsByKind;
    // Control characters separate the parts so that neighbouring values cannot run together.
    // Colours and theme are not included: after a change there, resetSignature must be called
    // before update repaints.
    QString signature = *manuscriptId + QChar(0x1F) + nodeId + QChar(0x1F) + kinds.join(QLatin1Char(',')) +
                        QChar(0x1F) + text;
    for (const QString &kind : kinds) {
        QList<EntityRecord> list;
        // A kind present in the caller's map is used as given, even with an empty list; a kind
        // missing from it is read from the service.
        if (entitiesByKind && entitiesByKind->contains(kind)) {
            list = entitiesByKind->value(kind);
        } else {
            try {
                list = m.entities.listEntities(kind, *manuscriptId);
            } catch (const std::exception &error) {
                ignoreError(error, "highlighting only marks the text; it stays untouched and the next load reads again");
                list.clear();
            }
        }
        QStringList terms;
        QStringList lowered;
        for (const EntityRecord &entity : list) {
            if (!ordinals.isEmpty() && !EntityService::entityActiveAt(entity, nodeId, ordinals))
                continue;
            for (const QString &term : termsOf(entity)) {
                terms << term;
                lowered << term.toLower();
            }
        }
        // Matching ignores case and the order of entities does not matter, so neither may alter
        // the signature and force a rebuild.
        lowered.removeDuplicates();
        std::sort(lowered.begin(), lowered.end());
        signature += QChar(0x1F) + kind + QLatin1Char(':') + lowered.join(QChar(0x1E));
        termsByKind.append({kind, terms});
    }
    if (m_signature && *m_signature == signature)
        return;
    ++m_buildCount;

    const bool dark = isDarkTheme();
    QList<QTextEdit::ExtraSelection> layer;
    for (const Mention &mention : findMentions(text, termsByKind)) {
        QTextCharFormat format;
        format.setBackground(QColor(m.colours.value(mention.kind, QStringLiteral("#fff59d"))));
        format.setFontWeight(QFont::Black);
        format.setFontUnderline(true);
        format.setUnderlineColor(QColor(QStringLiteral("#ffffff")));
        if (dark) {
            format.setForeground(QColor(QStringLiteral("#ffffff")));
            format.setTextOutline(QPen(Qt::transparent));
        } else {
            format.setTextOutline(QPen(Qt::white));
        }
        QTextEdit::ExtraSelection selection;
        selection.cursor = QTextCursor(m.editor.document());
        // Anchor at the start and position at the end: the cursor's selection is the range that
        // gets the format.
        selection.cursor.setPosition(mention.start);
        selection.cursor.setPosition(mention.end, QTextCursor::KeepAnchor);
        selection.format = format;
        layer.append(selection);
    }
    m_signature = signature;
    // Only this layer is replaced; apply then pushes it together with the others.
    m.overlays.entityHighlights = layer;
    m.overlays.apply(m.editor);
}

void EntityMentionHighlighter::persist() {
    // With no manuscript open there is nowhere to save, and the switches live only in the shared
    // map.
    if (!m.manuscript.isOpen())
        return;
    OrderedJson stored = OrderedJson::object();
    for (const QString &kind : storedOrder())
        stored[kind.toStdString()] = m.enabled.value(kind, false);
    try {
        m.settings.setManuscript(QStringLiteral("entity_highlight_enabled"), stored);
    } catch (const std::exception &error) {
        // The switches hold for this session.
        showWindowStatusError(&m.editor, QStringLiteral("The highlight switches could not be saved"), error);
    }
}

// Every kind is written, so no switch carries over from the manuscript open before. Only a stored
// boolean true turns a kind on; a missing key, a number or a string leaves it off.
void EntityMentionHighlighter::load() {
    const OrderedJson stored = m.settings.valueOr(QStringLiteral("entity_highlight_enabled"), OrderedJson::object());
    for (const QString &kind : kindOrder()) {
        bool on = false;
        if (stored.is_object()) {
            const auto found = stored.find(kind.toStdString());
            on = found != stored.end() && found->is_boolean() && found->get<bool>();
        }
        m.enabled.insert(kind, on);
    }
    m_signature.reset();
}

// Both ends count: a mark from 4 to 8 answers for positions 4 through 8, so a caret right behind
// the word still finds it. Where two marks touch, the one earlier in the layer is returned, which
// is the longer.
std::optional<std::tuple<int, int, QString>> EntityMentionHighlighter::spanAt(int pos) const {
    for (const QTextEdit::ExtraSelection &selection : m.overlays.entityHighlights) {
        const int start = selection.cursor.selectionStart();
        const int end = selection.cursor.selectionEnd();
        if (start <= pos && pos <= end)
            return std::tuple{start, end, selection.cursor.selectedText()};
    }
    return std::nullopt;
}

} // namespace larkspan
