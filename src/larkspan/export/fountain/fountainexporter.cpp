#include "export/fountain/fountainexporter.h"

#include "export/fountain/fountainconverter.h"
#include "utils/atomicfile.h"
#include "utils/textrules.h"

#include <QDate>

namespace larkspan {

namespace {

bool isBlank(const QString &text) { return stripSpace(text).isEmpty(); }

void addBackgroundNote(const ExportRun &run, QStringList &lines, const QString &nodeType, const QString &nodeId) {
    if (const auto background = run.resolvedBackground(nodeType, nodeId)) {
        QString name = background->imageName();
        if (name.isEmpty())
            name = QStringLiteral("attached image");
        // A boneyard note may not close early.
        name.replace(QLatin1String("*/"), QLatin1String("* /"));
        lines << QStringLiteral("/* background image: ") + name + QStringLiteral(" */") << QString();
    }
}

void addParagraphs(QStringList &lines, const QString &content) {
    for (const QString &paragraph : FountainConverter::convert(content))
        lines << paragraph << QString();
}

} // namespace

class FountainExporter::ChapterWalk : public ExportWalkHandler {
public:
    ChapterWalk(const ExportRun &run, QStringList &lines, const FountainExportOptions &options)
        : m_run(run), m_lines(lines), m_options(options) {}

    void enterScene(const ExportNode &scene, bool) override {
        if (!isBlank(scene.title))
            m_lines << slug(scene.title, m_options.slugPrefix, QStringLiteral("CONTINUOUS")) << QString();
        addBackgroundNote(m_run, m_lines, scene.nodeType, scene.id);
    }
    void enterSection(const ExportNode &section) override {
        if (m_options.includeSections && !isBlank(section.title))
            m_lines << QStringLiteral("> ") + stripSpace(section.title).toUpper() + QStringLiteral(" <") << QString();
        addBackgroundNote(m_run, m_lines, section.nodeType, section.id);
    }
    void leafProse(const ExportNode &leaf) override { addParagraphs(m_lines, leaf.content); }

private:
    const ExportRun &m_run;
    QStringList &m_lines;
    const FountainExportOptions &m_options;
};

FountainExporter::FountainExporter(DBHandler &dbHandler, SettingsService *settingsService,
                                   const QString &manuscriptId, ImageService *imageService)
    : m_sources{dbHandler, settingsService, manuscriptId, imageService} {}

QString FountainExporter::slug(const QString &title, const QString &prefix, const QString &time) {
    const QString text = prefix + QLatin1Char(' ') + stripSpace(title).toUpper();
    return time.isEmpty() ? text : text + QStringLiteral(" - ") + time;
}

QString FountainExporter::exportText(const FountainExportOptions &options) {
    ExportRun run(m_sources);
    QStringList lines;
    const QString title = stripSpace(run.rawManuscriptTitle());
    lines << QStringLiteral("Title: ") + (title.isEmpty() ? QStringLiteral("Untitled") : title);
    const QString author = stripSpace(run.textSetting(QStringLiteral("author")));
    if (!author.isEmpty())
        lines << QStringLiteral("Author: ") + author;
    lines << QStringLiteral("Draft date: ") + QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
    lines << QString();

    const QList<ExportNode> chapters =
        options.scopeChapterId ? run.chapters(QSet<QString>{*options.scopeChapterId}) : run.chapters();
    qsizetype done = 0;
    for (const ExportNode &chapter : chapters) {
        run.chapterProgress(done++, chapters.size());
        const QString &special = chapter.specialType;
        if (special == QLatin1String("index") || special == QLatin1String("contents") ||
            special == QLatin1String("back_cover") || special == QLatin1String("front_cover"))
            continue;
        lines << slug(chapter.title.isEmpty() ? QStringLiteral("SCENE") : chapter.title,
                      options.slugPrefix, options.timeSuffix)
              << QString();
        addBackgroundNote(run, lines, chapter.nodeType, chapter.id);
        ChapterWalk walk(run, lines, options);
        run.walkChapterProse(chapter, walk);
    }
    QString text = lines.join(QLatin1Char('\n'));
    if (!text.endsWith(QLatin1Char('\n')))
        text += QLatin1Char('\n');
    return text;
}

QStringList FountainExporter::exportTo(const QString &outputPath, const FountainExportOptions &options) {
    QString text = exportText(options);
#ifdef Q_OS_WIN
    text.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
#endif
    writeFileAtomically(outputPath, text.toUtf8());
    return {};
}

} // namespace larkspan
