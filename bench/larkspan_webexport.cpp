// larkspan_webexport MANUSCRIPT FORMAT OUTPUT
//
// Compiles a manuscript file into EPUB 3 ("epub"), one HTML page ("html")
// or Markdown ("md") with the manuscript's own export settings, without a
// window: what the web-format export benchmark drives. Exit 0 on success
// (warnings go to standard error); otherwise a message and a non-zero exit.
#include "database/dbhandler.h"
#include "database/schemainstaller.h"
#include "export/epub/epub3exporter.h"
#include "export/html/htmlexporter.h"
#include "export/markdown/markdownexporter.h"
#include "services/images/imageservice.h"
#include "services/store/settingsservice.h"
#include "utils/errors.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <cstdio>

using namespace larkspan;

namespace {

int fail(const QString &message, int code) {
    std::fprintf(stderr, "larkspan_webexport: %s\n", message.toLocal8Bit().constData());
    return code;
}

} // namespace

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4)
        return fail(QStringLiteral("usage: larkspan_webexport MANUSCRIPT FORMAT OUTPUT (FORMAT: epub, html, md)"), 2);
    const QString manuscript = args[1];
    const QString format = args[2].toLower();
    const QString output = args[3];
    if (format != QLatin1String("epub") && format != QLatin1String("html") && format != QLatin1String("md"))
        return fail(QStringLiteral("the format \"%1\" is not one of epub, html, md.").arg(format), 2);
    if (!QFileInfo(manuscript).isFile())
        return fail(QStringLiteral("there is no manuscript file at %1.").arg(manuscript), 3);

    // A profile of its own: the run never reads or writes the author's.
    QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    try {
        DBHandler db(home.path());
        SqliteConnection &connection = db.getConnection(manuscript);
        if (connection.userVersion() != CURRENT_SCHEMA_VERSION)
            return fail(QStringLiteral("%1 was written by another version of Larkspan; open it in Larkspan once to "
                                       "upgrade it.")
                            .arg(manuscript),
                        4);
        const QString manuscriptId = db.execute(QStringLiteral("SELECT id FROM manuscript LIMIT 1")).scalar().toString();
        if (manuscriptId.isEmpty())
            return fail(QStringLiteral("%1 holds no manuscript.").arg(manuscript), 4);
        SettingsService settings(db);
        ImageService images(db, &settings);
        QStringList warnings;
        if (format == QLatin1String("epub"))
            warnings = Epub3Exporter(db, &settings, manuscriptId, &images).exportTo(output);
        else if (format == QLatin1String("html"))
            warnings = HtmlExporter(db, &settings, manuscriptId, &images).exportTo(output);
        else
            warnings = MarkdownExporter(db, &settings, manuscriptId, &images).exportTo(output);
        for (const QString &warning : warnings)
            std::fprintf(stderr, "warning: %s\n", warning.toLocal8Bit().constData());
        return 0;
    } catch (const LarkspanError &error) {
        return fail(QStringLiteral("the export failed: %1").arg(QString::fromUtf8(error.what())), 1);
    }
}
