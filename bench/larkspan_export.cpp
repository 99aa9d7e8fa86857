// larkspan_export MANUSCRIPT FORMAT OUTPUT
//
// Compiles a manuscript file into one export format with the manuscript's
// own export settings, without a window: what the export benchmark drives,
// and a way to compile any file from a shell. Exit 0 on success (warnings
// go to standard error); otherwise a message and a non-zero exit.
#include "database/dbhandler.h"
#include "database/schemainstaller.h"
#include "export/docx/docxexporter.h"
#include "export/epub/epub3exporter.h"
#include "export/fountain/fountainexporter.h"
#include "export/html/htmlexporter.h"
#include "export/latex/latexexporter.h"
#include "export/markdown/markdownexporter.h"
#include "export/pdf/pdfexporter.h"
#include "export/text/plaintextexporter.h"
#include "services/images/imageservice.h"
#include "services/store/settingsservice.h"
#include "utils/errors.h"

#include <QFileInfo>
#include <QCoreApplication>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>
#include <map>

using namespace larkspan;

namespace {

// What every exporter is built from, bundled so that all the table's functions share one
// signature. It holds references only, so the three services must outlive it; main declares them
// in the same block, ahead of it.
struct Sources {
    DBHandler &db;
    SettingsService &settings;
    ImageService &images;
    QString manuscriptId;
};

using ExportFunction = std::function<QStringList(Sources &, const QString &output)>;

// One row per format; each exporter adds its own as it lands.
const std::map<QString, ExportFunction> &formats() {
    // Built on the first call and kept until the process ends, so the iterator main takes from it
    // stays valid. Keys must be lower case, because main lowers the argument before looking it up.
    static const std::map<QString, ExportFunction> table = {
        {QStringLiteral("docx"),
         [](Sources &s, const QString &output) {
             // Unlike the other exporters, this one takes an extra pointer between the handler and
             // the settings, and runs here with null for it.
             return DocxExporter(s.db, nullptr, &s.settings, s.manuscriptId, &s.images).exportTo(output);
         }},
        {QStringLiteral("epub"),
         [](Sources &s, const QString &output) {
             return Epub3Exporter(s.db, &s.settings, s.manuscriptId, &s.images).exportTo(output);
         }},
        {QStringLiteral("html"),
         [](Sources &s, const QString &output) {
             return HtmlExporter(s.db, &s.settings, s.manuscriptId, &s.images).exportTo(output);
         }},
        {QStringLiteral("md"),
         [](Sources &s, const QString &output) {
             return MarkdownExporter(s.db, &s.settings, s.manuscriptId, &s.images).exportTo(output);
         }},
        {QStringLiteral("txt"),
         [](Sources &s, const QString &output) {
             return PlainTextExporter(s.db, &s.settings, s.manuscriptId, &s.images).exportTo(output);
         }},
        {QStringLiteral("tex"),
         [](Sources &s, const QString &output) {
             return LatexExporter(s.db, &s.settings, s.manuscriptId, &s.images).exportTo(output);
         }},
        {QStringLiteral("fountain"),
         [](Sources &s, const QString &output) {
             return FountainExporter(s.db, &s.settings, s.manuscriptId, &s.images).exportTo(output);
         }},
        {QStringLiteral("pdf"),
         [](Sources &s, const QString &output) {
             return PdfExporter(s.db, &s.settings, s.manuscriptId, &s.images).exportTo(output);
         }},
    };
    return table;
}

// Hands the code back so that main can report and leave in one statement. Main uses 2 for a bad
// command line or format, 3 for a missing file, 4 for a file it cannot use and 1 for an export
// that threw.
int fail(const QString &message, int code) {
    std::fprintf(stderr, "larkspan_export: %s\n", message.toLocal8Bit().constData());
    return code;
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // The program's own name counts as the first argument, so three real arguments make four.
    if (args.size() != 4)
        return fail(QStringLiteral("usage: larkspan_export MANUSCRIPT FORMAT OUTPUT (FORMAT: docx, epub, html, md, txt, "
                                   "tex, fountain, pdf)"),
                    2);
    const QString manuscript = args[1];
    const QString format = args[2].toLower();
    const QString output = args[3];
    // Looked up before the file system is touched: an unknown format ends with 2 even when the
    // manuscript is missing too. "DOCX" arrives here as "docx" and is found.
    const auto exporter = formats().find(format);
    if (exporter == formats().end())
        return fail(QStringLiteral("the format \"%1\" cannot be exported yet.").arg(format), 2);
    if (!QFileInfo(manuscript).isFile())
        return fail(QStringLiteral("there is no manuscript file at %1.").arg(manuscript), 3);

    // A profile of its own: the run never reads or writes the author's.
    QTemporaryDir home;
    // Set before the handler and services exist, so whatever they derive from HOME lands in the
    // temporary folder. That folder is declared outside the try block, so it is removed only after
    // the handler has been destroyed.
    qputenv("HOME", home.path().toLocal8Bit());
    try {
        DBHandler db(home.path());
        // Must come before the query below, which names no file and runs on the manuscript opened
        // here.
        SqliteConnection &connection = db.getConnection(manuscript);
        // Any difference is refused, a newer schema as well as an older one, before a table is
        // read.
        if (connection.userVersion() != CURRENT_SCHEMA_VERSION)
            return fail(QStringLiteral("%1 was written by another version of Larkspan; open it in Larkspan once to "
                                       "upgrade it.")
                            .arg(manuscript),
                        4);
        // A null value becomes an empty string here, which the next check turns into exit code 4.
        const QString manuscriptId =
            db.execute(QStringLiteral("SELECT id FROM manuscript LIMIT 1")).scalar().toString();
        if (manuscriptId.isEmpty())
            return fail(QStringLiteral("%1 holds no manuscript.").arg(manuscript), 4);
        // The image service is given a pointer to the settings, so the settings are declared first
        // and destroyed after it.
        SettingsService settings(db);
        ImageService images(db, &settings);
        Sources sources{db, settings, images, manuscriptId};
        // The returned list carries warnings only; a failure reaches main as an exception, so a
        // non-empty list still ends in 0.
        const QStringList warnings = exporter->second(sources, output);
        for (const QString &warning : warnings)
            std::fprintf(stderr, "warning: %s\n", warning.toLocal8Bit().constData());
        return 0;
    } catch (const LarkspanError &error) {
        return fail(QStringLiteral("the export failed: %1").arg(QString::fromUtf8(error.what())), 1);
    }
}
