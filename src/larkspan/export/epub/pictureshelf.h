#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

namespace larkspan {

class ExportRun;

// One picture file an export writes.
struct ShelvedPicture {
    QString name; // a canonical UUID or a counter of the run, never a raw id
    QByteArray bytes;
    QString mimeType;
    QString extension;
    QString fileName() const { return name + QLatin1Char('.') + extension; }
};

// The pictures of one export, each stored once however often it is placed
// (inline or as a background), named only by the run's safe names, so no
// file or entry name can climb out of its folder.
class PictureShelf {
public:
    // `sourcePrefix`: what the page puts before the file name ("images/",
    // "Book-images/").
    PictureShelf(ExportRun &run, const QString &sourcePrefix);

    // Registers the picture (the first registration of an image id wins)
    // and returns its source as the page writes it.
    QString add(const QString &imageId, const QByteArray &bytes, const QString &mimeType, const QString &extension);
    // Every source handed out, for the block readers' check.
    const QSet<QString> &sources() const { return m_sources; }
    // Sorted by name.
    QList<ShelvedPicture> pictures() const;
    bool isEmpty() const { return m_pictures.isEmpty(); }
    // Writes every picture with bytes into `folder` (made when missing).
    // Raises FileSystemError with a sentence naming the file.
    void writeInto(const QString &folder) const;

private:
    ExportRun &m_run;
    QString m_prefix;
    QHash<QString, ShelvedPicture> m_pictures; // by image id
    QSet<QString> m_sources;
};

} // namespace larkspan
