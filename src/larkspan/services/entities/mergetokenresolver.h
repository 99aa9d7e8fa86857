#pragma once

#include "services/entities/entitypresence.h"
#include "services/entities/entityrecord.h"
#include "utils/jsontext.h"

#include <QHash>
#include <QList>
#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <utility>

namespace larkspan {

class DBHandler;
class SettingsService;

// Where a text stands: the node (nodeId, else currentNodeId) and the titles
// that the tokens chapter_title, scene_title and section_title print.
struct MergeTokenContext {
    QString nodeId;
    QString currentNodeId;
    std::optional<QString> chapterTitle;
    std::optional<QString> sceneTitle;
    std::optional<QString> sectionTitle;
};

// Replaces merge tokens ("<<selector:field>>", "<<author>>") by their values.
// One instance serves one manuscript for one task; the node range ordinals
// are computed once per instance, everything else is read per call.
class MergeTokenResolver {
public:
    // What a bare token can name besides the fixed built-ins: `get` reads a
    // setting, `defaultKeys` are the names a token may use.
    struct SettingsSource {
        std::function<OrderedJson(const QString &)> get;
        QSet<QString> defaultKeys;

        // The analysis services' source: no settings, the author empty.
        static SettingsSource minimal() { return {}; }
        static SettingsSource of(const SettingsService &settings);
    };

    // Markup keeps everything outside tokens as written and escapes every
    // value; PlainText decodes the whole text and inserts values as they are.
    enum class Output { Markup, PlainText };

    // One token found in a text: [start, end) in the text as given, the body
    // (decoded, leading white space left out, case kept) and where its head
    // stands in the text as given (headStart < 0 when it was written with
    // character references).
    struct TokenMatch {
        qsizetype start = 0;
        qsizetype end = 0;
        QString body;
        QString head;
        qsizetype headStart = -1;
        qsizetype headEnd = -1;
    };

    MergeTokenResolver(DBHandler &dbHandler, SettingsSource settings, const QString &manuscriptId);
    // A null `settings` gives the minimal source.
    MergeTokenResolver(DBHandler &dbHandler, const SettingsService *settings, const QString &manuscriptId);

    // The resolved text and this call's warnings, sorted, each once.
    std::pair<QString, QStringList> resolveText(const QString &text, const MergeTokenContext &context = {},
                                                 Output output = Output::Markup);

    // One token body (what lies between the brackets); the value as plain
    // text, or nothing. `nodeId`, when absent, comes from the context.
    std::optional<QString> resolveToken(const QString &token, const MergeTokenContext &context = {},
                                          const std::optional<QString> &nodeId = std::nullopt);

    // The entity a selector names; `typeFilter` is a kind name or empty.
    std::optional<EntityRecord> findEntityBySelector(const QString &entityKeyword, const QString &fieldToken,
                                                         const QString &typeFilter = {}, const QString &nodeId = {});

    std::optional<QString> resolveEntityField(const EntityRecord &entity, const QString &field);
    static QString applyStyle(const QString &value, const QString &style);

    // The entity view: every entity of the manuscript (id, entityType,
    // primaryName, keywords, description and the range end points).
    QList<EntityRecord> allEntities();
    // Installs a fixed entity list used by every later lookup, or removes it.
    void setFixedEntities(std::optional<QList<EntityRecord>> entities);

    // True when a bare token of this (lower-case) name is a built-in token.
    bool isBuiltinTokenName(const QString &name) const;

    // The warnings gathered since the last resolve_text began.
    QStringList warnings() const;

    // Every token of a text, found in its raw and its escaped spellings.
    static QList<TokenMatch> findTokens(const QString &text);

    // The elements of an entity token body: selector, field, the kind named
    // by its filter letter (empty for none) and the style.
    struct EntityToken {
        QString selector;
        QString field;
        QString typeFilter;
        QString style;
    };
    static EntityToken parseEntityToken(const QString &body);

    static const QRegularExpression &tokenRe();
    // Filter letter -> kind.
    static const QHash<QString, QString> &typeFilterMap();
    // Kind -> rank in the sort key; kinds not listed rank 99.
    static const QHash<QString, int> &entityTypeOrder();

private:
    struct EntityView {
        QList<EntityRecord> list;
        QList<QString> normName;
        QList<QString> normKind;
        QList<QStringList> normKeywords;
    };
    static EntityView buildView(QList<EntityRecord> list);
    static bool sortKeyLess(const EntityRecord &a, const EntityRecord &b);

    const EntityView &entityView();
    EntityView readEntityView();
    TextPairs variablesOf(const QString &entityId);
    const NodeRangeOrdinals &ordinals();
    std::optional<QString> builtinValue(const QString &name, const MergeTokenContext &context);
    QString settingText(const QString &key) const;
    std::optional<QString> numberedChapterTitle(qlonglong chapter, std::optional<qlonglong> scene);
    QString nodeIdOf(const MergeTokenContext &context) const;

    DBHandler &m_dbHandler;
    SettingsSource m_settings;
    QString m_manuscriptId;
    QSet<QString> m_warnings;

    std::optional<NodeRangeOrdinals> m_ordinals;
    std::optional<EntityView> m_fixed;

    // Filled for the length of one resolve_text, so a text with many
    // tokens reads the entity list and the variables once.
    std::optional<EntityView> m_callEntities;
    std::optional<QHash<QString, TextPairs>> m_callVariables;
    bool m_inCall = false;
    // A view read outside a call, kept only until the next lookup.
    std::optional<EntityView> m_scratch;
};

} // namespace larkspan
