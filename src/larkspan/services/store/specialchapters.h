#pragma once

#include <QList>
#include <QString>
#include <optional>

namespace larkspan {

// One front- or back-matter chapter type.
struct SpecialChapterConfig {
    QString key;
    QString anchor;   // "front" or "back"
    int position = 0; // within the anchor group; the base for appendices
    QString title;    // default title, also the word used in refusals
    bool unique = true;
    bool editable = true;
    QString uniqueGroup; // empty when the type belongs to no group
};

// The sixteen special chapter types in table order.
const QList<SpecialChapterConfig> &specialChapterConfig();
// The entry for `key`, or nothing for an unknown key.
std::optional<SpecialChapterConfig> specialChapterConfig(const QString &key);
bool isSpecialChapterType(const QString &key);

} // namespace larkspan
