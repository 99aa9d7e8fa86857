// larkspan_export MANUSCRIPT FORMAT OUTPUT
//
// Compiles a manuscript file into one export format without a window, as the
// export dialog does with nothing changed: the same exporters over the same
// citation processor (export/exportformats.h), the manuscript's settings
// with its starting preset applied, and the profile's global settings and
// presets. It works on copies in a profile of its own, so neither the
// manuscript nor the author's profile is written. What the export benchmark
// drives, and a way to compile any file from a shell. Exit 0 on success
// (warnings go to standard error); otherwise a message and a non-zero exit.
#include "database/dbhandler.h"
#include "database/schemainstaller.h"
#include "export/exportformats.h"
#include "export/fountain/fountainexporter.h"
#include "services/compile/compilepresetservice.h"
#include "services/compile/submissionformatcheck.h"
#include "services/store/settingsservice.h"
#include "utils/errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <cstdio>
#include <map>

using namespace larkspan;

namespace {

// The command's names for the formats and the dialog's own keys.
const std::map<QString, QString> &formatNames() {
    static const std::map<QString, QString> names = [] {
        std::map<QString, QString> table{{QStringLiteral("epub"), QStringLiteral("epub3")},
                                         {QStringLiteral("md"), QStringLiteral("markdown")},
                                         {QStringLiteral("txt"), QStringLiteral("plain_text")},
                                         {QStringLiteral("tex"), QStringLiteral("latex")}};
        for (const QString &key : ExportFormats::keys())
            table.emplace(key, key);
        return table;
    }();
    return names;
}

int fail(const QString &message, int code) {
    std::fprintf(stderr, "larkspan_export: %s\n", message.toLocal8Bit().constData());
    return code;
}

void warn(const QString &warning) { std::fprintf(stderr, "warning: %s\n", warning.toLocal8Bit().constData()); }

// Copies a file, replacing nothing; false when it cannot be read or written.
bool copyFile(const QString &from, const QString &to) { return QFile::copy(from, to); }

} // namespace

int main(int argc, char **argv) {
    // The PDF exporter lays text out in fonts, which takes a GUI application
    // but never a display: nothing is shown.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4)
        return fail(QStringLiteral("usage: larkspan_export MANUSCRIPT FORMAT OUTPUT (FORMAT: docx, epub, html, md, txt, "
                                   "tex, fountain, pdf)"),
                    2);
    const QString manuscript = args[1];
    const auto format = formatNames().find(args[2].toLower());
    const QString output = QFileInfo(args[3]).absoluteFilePath();
    if (format == formatNames().end())
        return fail(QStringLiteral("the format \"%1\" cannot be exported yet.").arg(args[2].toLower()), 2);
    if (!QFileInfo(manuscript).isFile())
        return fail(QStringLiteral("there is no manuscript file at %1.").arg(manuscript), 3);

    // A profile of its own, holding a copy of the author's settings file
    // (global settings and presets) and a copy of the manuscript: the preset
    // is applied to the copy, and nothing of the author's is written.
    const QString authorConfig = QDir(QDir::homePath()).filePath(QStringLiteral(".Larkspan/config.json"));
    QTemporaryDir home;
    if (!home.isValid())
        return fail(QStringLiteral("no temporary folder could be made."), 1);
    QDir(home.path()).mkpath(QStringLiteral(".Larkspan"));
    if (QFileInfo(authorConfig).isFile() &&
        !copyFile(authorConfig, QDir(home.path()).filePath(QStringLiteral(".Larkspan/config.json"))))
        return fail(QStringLiteral("the settings file %1 cannot be read.").arg(authorConfig), 1);
    const QString copy = QDir(home.path()).filePath(QStringLiteral("export.larkspan"));
    if (!copyFile(manuscript, copy))
        return fail(QStringLiteral("%1 cannot be read.").arg(manuscript), 3);
    // Changes the program has not yet folded into the file travel with it.
    const QString journal = manuscript + QStringLiteral("-wal");
    if (QFileInfo(journal).isFile() && !copyFile(journal, copy + QStringLiteral("-wal")))
        return fail(QStringLiteral("%1 cannot be read.").arg(journal), 3);
    qputenv("HOME", home.path().toLocal8Bit());

    ExportFormats::registerCitationProcessor();
    try {
        DBHandler db(home.path());
        SqliteConnection &connection = db.getConnection(copy);
        if (connection.userVersion() != CURRENT_SCHEMA_VERSION)
            return fail(QStringLiteral("%1 was written by another version of Larkspan; open it in Larkspan once to "
                                       "upgrade it.")
                            .arg(manuscript),
                        4);
        const QString manuscriptId =
            db.execute(QStringLiteral("SELECT id FROM manuscript LIMIT 1")).scalar().toString();
        if (manuscriptId.isEmpty())
            return fail(QStringLiteral("%1 holds no manuscript.").arg(manuscript), 4);

        SettingsService settings(db);
        CompilePresetService presets(db);
        const std::optional<CompilePreset> preset = ExportFormats::startingPreset(presets, manuscriptId);
        if (preset) {
            // Where the dialog would ask, the shell is told and the export goes on.
            const auto check = preset->settings.find("submission_check");
            if (check != preset->settings.end() && check->is_boolean() && check->get<bool>())
                for (const QString &finding :
                     SubmissionFormatCheck::check(db, settings, manuscriptId, preset->settings))
                    warn(finding);
            ExportFormats::writePresetSettings(settings, preset->settings);
        }
        const QString key = format->second;
        if (key == QLatin1String("docx") || key == QLatin1String("pdf")) {
            const OrderedJson compile = ExportFormats::compileSettings(
                preset ? preset->settings : ExportFormats::currentCompileSettings(settings));
            for (const auto &[name, value] : compile.items())
                settings.setManuscript(QString::fromStdString(name), value);
        }

        ExportFormatRequest request;
        request.format = key;
        const FountainExportOptions fountain;
        request.fountainSlugPrefix = fountain.slugPrefix;
        request.fountainTimeSuffix = fountain.timeSuffix;
        request.fountainIncludeSections = fountain.includeSections;
        for (const QString &warning : ExportFormats::exportTo(request, db, manuscriptId, output))
            warn(warning);
        return 0;
    } catch (const LarkspanError &error) {
        return fail(QStringLiteral("the export failed: %1").arg(QString::fromUtf8(error.what())), 1);
    }
}
