#pragma once

#include "services/entities/entityrecord.h"

#include <QList>
#include <QString>
#include <functional>
#include <optional>

class QTextCursor;

namespace larkspan {

class DBHandler;
class EntityService;
class NodeSelection;
class OpenManuscript;
class ResizableImageTextEdit;
class ResolvedViewController;
class SettingsService;

// Turns an entity's name typed as prose into a merge token, a token into
// another field or style of its entity, and a chip back into plain text.
// Works in both views: a chip's token lives in the markup, a raw token in
// the editor's own document.
class KeywordConversion {
public:
    struct Context {
        DBHandler &db;
        SettingsService &settings;
        EntityService &entities;
        OpenManuscript &manuscript;
        NodeSelection &selection;
        ResizableImageTextEdit &contentEdit;
        ResolvedViewController &resolved;
    };
    struct ClickMatch {
        EntityRecord entity;
        int start = 0;
        int end = 0;
        QString text;
    };
    struct FieldOffer {
        QString field;
        QString value;
        QString label;
        bool operator==(const FieldOffer &other) const = default;
    };

    explicit KeywordConversion(Context context);

    // Called after a conversion changed the text, so highlights follow.
    std::function<void()> highlightsChanged;

    static QString sanitiseEntityNameForToken(const QString &name);
    // "<<slug:field[:style]>>", or empty when the name leaves no slug.
    static QString buildMergeToken(const EntityRecord &entity, const QString &field, const QString &style);
    static QList<FieldOffer> enumerateEntityFieldsForConversion(const EntityRecord &entity);

    QList<ClickMatch> entityKeywordMatchesAtClick(const QTextCursor &clickCursor);
    QList<EntityRecord> findEntitiesForText(const QString &matchedText);
    std::optional<EntityRecord> entityForMarkupToken(const QString &markupToken);
    // The plain text a token stands for; empty when it stands for nothing.
    QString resolveTokenToText(const QString &markupToken);

    // The range [start, end) becomes the token; a token already standing
    // wholly inside the range is rewritten instead.
    void convertKeywordToToken(int start, int end, const EntityRecord &entity, const QString &field,
                               const QString &style);
    // The token of the chip or raw token at this position (the one clicked,
    // not the first alike in the node) becomes `newText`.
    bool replaceTokenAt(int docPos, const QString &newText);
    // The chip or raw token at this position becomes the text it stands for.
    bool convertToPlainText(int docPos);

private:
    QList<EntityRecord> allEntities();

    Context m;
};

} // namespace larkspan
