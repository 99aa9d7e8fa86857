#pragma once

#include <QString>
#include <QStringList>

namespace larkspan {

class DBHandler;
class ImageService;
class SettingsService;

// Compiles the manuscript into one HTML page: the front cover and title
// page first, an optional contents list, one section per chapter, the
// works cited, and the pictures in a folder beside the page named after it
// ("Novel.html" keeps them in "Novel-images"). The page's own stylesheet
// governs the look: span fonts, sizes and colours are not carried over.
class HtmlExporter {
public:
    HtmlExporter(DBHandler &dbHandler, SettingsService *settingsService, const QString &manuscriptId,
                 ImageService *imageService = nullptr);

    // Writes the page, then its pictures, and returns the sorted distinct warnings.
    QStringList exportTo(const QString &outputPath);

    // The embedded stylesheet of the "minimal" style, starting and ending
    // with a line break.
    static const QString MINIMAL_CSS;

private:
    DBHandler &m_db;
    SettingsService *m_settings;
    QString m_manuscriptId;
    ImageService *m_images;
};

} // namespace larkspan
