#pragma once

#include <QIcon>
#include <QIconEngine>
#include <QList>
#include <QPair>
#include <QSize>
#include <QString>
#include <optional>

namespace larkspan {

// An icon made of image files, one per size, that reads a file only when a
// pixmap is asked for: building the application icon then costs no image
// decoding before the first window is up, and a platform that never shows
// window icons never decodes them. A request for one of the files' own
// sizes in the normal mode reads that file alone; any other request reads
// them all into an ordinary icon and asks it, so the pixels are those an
// icon built from the same files would give.
class FileIconEngine : public QIconEngine {
public:
    FileIconEngine() = default;
    FileIconEngine(const FileIconEngine &other);
    FileIconEngine &operator=(const FileIconEngine &) = delete;

    void addFile(const QString &fileName, const QSize &size, QIcon::Mode mode, QIcon::State state) override;
    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override;
    QSize actualSize(const QSize &size, QIcon::Mode mode, QIcon::State state) override;
    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override;
    QPixmap scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State state, qreal scale) override;
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override;
    QIconEngine *clone() const override;
    QString key() const override;
    bool isNull() override;

private:
    // Every file read into an ordinary icon, once.
    QIcon &whole();

    QList<QPair<QSize, QString>> m_files;
    QList<QPair<QSize, QPixmap>> m_read; // single files already read
    std::optional<QIcon> m_whole;
};

} // namespace larkspan
