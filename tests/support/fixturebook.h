#pragma once

#include "database/dbhandler.h"
#include "export/exportrun.h"
#include "services/images/imageservice.h"
#include "services/store/manuscriptservice.h"
#include "services/store/settingsservice.h"
#include "support/testhome.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QVariant>
#include <memory>

namespace larkspan::test {

// The body a stored leaf has: Qt's rich-text document around `inner`, the
// body at 12 points, so promoted headings measure against 12.
QString qtRichText(const QString &inner);
// Pictures of the given size, as the image library stores them.
QByteArray pngBytes(int width, int height, const QColor &colour);
QByteArray jpegBytes(int width, int height, const QColor &colour);

// A manuscript in its own temporary HOME for the exporters' tests, with
// helpers that write tree rows directly, so a test controls positions,
// anchors and special types exactly.
class FixtureBook {
public:
    explicit FixtureBook(const QString &title = QStringLiteral("The Harbour Light"));
    FixtureBook(const FixtureBook &) = delete;
    FixtureBook &operator=(const FixtureBook &) = delete;

    TestHome home;
    DBHandler db;
    ManuscriptService manuscripts;
    std::unique_ptr<SettingsService> settings;
    std::unique_ptr<ImageService> images;
    QString id;

    // The exporters' arguments; `withImages` false leaves the image service out.
    ExportSources sources(bool withImages = true);

    QString chapter(const QString &title, int position, const QString &anchor = QStringLiteral("normal"),
                    const QVariant &specialType = {}, const QVariant &content = {});
    QString scene(const QString &chapterId, const QString &title, int position, const QVariant &content = {});
    QString section(const QString &sceneId, const QString &title, int position, const QVariant &content = {});
    void setContent(const QString &table, const QString &nodeId, const QString &content);
    QString content(const QString &table, const QString &nodeId);

    // An image in the library and its inline placement on a node; returns
    // the placement id (what the token carries).
    QString inlineImage(const QByteArray &bytes, const QString &name, const QString &nodeType, const QString &nodeId,
                        std::optional<qint64> width = std::nullopt, std::optional<qint64> height = std::nullopt);
    QString background(const QByteArray &bytes, const QString &name, const QString &nodeType, const QString &nodeId,
                       double opacity, const QString &fit = QStringLiteral("cover"));
    void source(const QString &key, const QString &cslJson);
    // Terms from the Index chapter's lines, hits from the prose, as a save does.
    void refreshIndex();
};

// The book every exporter is tried on: front matter (title page, dedication,
// contents, prologue), three ordinary chapters (one of prose, one with
// scenes, one with a scene of sections), back matter (epilogue,
// bibliography, index). It holds merge tokens (the author, an entity),
// citations of two sources, a PNG and a JPEG inline, a chapter background at
// half opacity, index terms (one after a token, so positions are tested),
// an author's note, both kinds of list, a horizontal rule and a promoted
// heading. `nodes` names every node; `placements` the pictures.
class RichFixtureBook : public FixtureBook {
public:
    RichFixtureBook();

    QHash<QString, QString> nodes;
    QHash<QString, QString> placements;

    // The chapter headings every format writes, in reading order: the title
    // page and the bibliography have none of their own, and the contents
    // chapter is left out here because several formats leave it out.
    static QStringList chapterHeadings();
    static inline const QString AUTHOR = QStringLiteral("Jane Doe");
    // Words that appear only in the author's note.
    static inline const QString NOTE_TEXT = QStringLiteral("Remember to check the tide tables");
};

} // namespace larkspan::test
