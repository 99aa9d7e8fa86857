#pragma once

#include <QString>
#include <QVariant>

namespace larkspan {

class DBHandler;
class SettingsService;

// The pages of special chapters that are made from the book instead of
// stored: the contents listing and the reference list. They are read-only,
// and made afresh at every read, so they always follow the book.
class GeneratedPages {
public:
    // Without a settings service every switch reads as its default.
    explicit GeneratedPages(DBHandler &dbHandler, SettingsService *settingsService = nullptr);

    // The contents listing of a manuscript, as plain text lines.
    QString contentsPage(const QString &manuscriptId);
    // The reference list shown in the Bibliography chapter, as HTML paragraphs.
    QString bibliographyPage(const QString &manuscriptId);

private:
    bool settingFlag(const char *key, bool fallback) const;
    QVariant settingValue(const char *key, const QVariant &fallback) const;

    DBHandler &m_dbHandler;
    SettingsService *m_settingsService;
};

} // namespace larkspan
