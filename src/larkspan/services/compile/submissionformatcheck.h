#pragma once

#include "utils/jsontext.h"

#include <QString>
#include <QStringList>

namespace larkspan {

class DBHandler;
class SettingsService;

// Compares a manuscript and a preset's export settings with the usual form
// of a manuscript sent to an editor or agent. It only reports.
class SubmissionFormatCheck {
public:
    // The findings in a fixed order; empty when nothing was found. `settings`
    // is the preset's own object, not merged with the manuscript's.
    static QStringList check(DBHandler &db, SettingsService &settings, const QString &manuscriptId,
                             const OrderedJson &presetSettings);

    // The author as the title page shows it: the setting, else the column
    // that files from before the setting existed still carry.
    static QString authorName(DBHandler &db, SettingsService &settings, const QString &manuscriptId);

    static const QStringList &standardFonts();
};

} // namespace larkspan
