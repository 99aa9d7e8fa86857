#pragma once

#include "services/entities/entitypresence.h"
#include "services/entities/entityrecord.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <tuple>

class QTextEdit;

namespace larkspan {

class EntityService;
class NodeSelection;
class OpenManuscript;
class SettingsService;
struct EditorOverlays;

// Marks every mention of the story's entities in the content editor, each
// kind in its own colour and behind its own switch (kept per manuscript).
// The marks are an overlay; the document never changes.
class EntityMentionHighlighter {
public:
    struct Context {
        EntityService &entities;
        SettingsService &settings;
        OpenManuscript &manuscript;
        NodeSelection &selection;
        QTextEdit &editor;
        EditorOverlays &overlays;
        // The window's switches and colours per kind.
        QHash<QString, bool> &enabled;
        const QHash<QString, QString> &colours;
    };
    struct Mention {
        int start = 0;
        int end = 0;
        QString kind;
        bool operator==(const Mention &other) const = default;
    };
    using EntitiesByKind = QHash<QString, QList<EntityRecord>>;

    explicit EntityMentionHighlighter(Context context);

    // character, location, item, organisation, concept.
    static const QStringList &kindOrder();
    // Every mention of the terms (kind, terms in order) in the text: longest
    // first, then earliest; overlapping ones dropped.
    static QList<Mention> findMentions(const QString &text, const QList<std::pair<QString, QStringList>> &termsByKind);
    // Primary name, then keywords that differ from it, then variable values.
    static QStringList termsOf(const EntityRecord &entity);

    void setEnabled(const QString &kind, bool enabled);
    // Rebuilds the layer unless nothing it depends on changed.
    void update(const std::optional<EntitiesByKind> &entitiesByKind = std::nullopt);
    void resetSignature() { m_signature.reset(); }
    // The outline changed: its leaf numbering is read again at the next update.
    void forgetNodeOrder() { m_ordinals.reset(); }
    void persist();
    void load();
    // How many times the layer was built (an unchanged signature builds nothing).
    int buildCount() const { return m_buildCount; }
    // The mark covering a document position: start, end and its text.
    std::optional<std::tuple<int, int, QString>> spanAt(int pos) const;

private:
    Context m;
    std::optional<QString> m_signature;
    // The leaf numbering walks the whole outline; a node switch reuses it.
    std::optional<std::pair<QString, NodeRangeOrdinals>> m_ordinals;
    int m_buildCount = 0;
};

} // namespace larkspan
