#pragma once

#include <QPointer>

#include "gui/research/researchdropframe.h"

#include <QImage>

class QLabel;
class QMimeData;
class QFormLayout;

namespace larkspan {

class ResearchWork;

class ImageService;
class ResearchPageHost;

// The framed area of the research image page: the attached picture with a
// sidebar of its facts, taking pictures dragged from the image library,
// picture files dropped from the desktop, a file path and a web address.
// It stores new pictures in the image store and reports the id; it never
// writes the research item.
class ResearchImageMount : public ResearchDropFrame {
    Q_OBJECT
public:
    // New pictures go to the manuscript of the host's loaded item.
    explicit ResearchImageMount(ResearchPageHost &host, QWidget *parent = nullptr);

    void setImageService(ImageService *service) { m_images = service; }
    QString currentImageId() const { return m_imageId; }
    void setImage(const QString &imageId);
    void detach();
    void ingestPath(const QString &path);
    void ingestUrl(const QString &url);

    static bool isPictureFile(const QString &path);

signals:
    void imageAttached(const QString &imageId);
    void imageError(const QString &message);

protected:
    bool acceptsDrag(const QMimeData *data) const override;
    void resizeEvent(QResizeEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    QPointer<ResearchWork> m_download;
    void showPlaceholder(const QString &text);
    void scalePicture();
    void attachExisting(const QString &imageId);
    void insertBytes(const QByteArray &bytes, const QString &originalName);
    bool readyToIngest();

    ResearchPageHost &m_host;
    ImageService *m_images = nullptr;
    QString m_imageId;
    QImage m_picture;
    QLabel *m_placeholder = nullptr;
    QFrame *m_photo = nullptr;
    QLabel *m_pictureLabel = nullptr;
    QWidget *m_meta = nullptr;
    QList<QLabel *> m_metaValues;
};

} // namespace larkspan
