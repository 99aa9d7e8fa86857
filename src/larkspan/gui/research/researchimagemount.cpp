/*
 * Shows one stored picture with its facts and takes new ones in. A file or a web address has to
 * pass readyToIngest(), is read into bytes and goes through insertBytes() into the image store;
 * the new id, like one dragged from the library, then ends in attachExisting(). That looks the id
 * up, shows it through setImage() and emits imageAttached. setImage() emits nothing itself, so
 * filling the page from a stored item is not taken for a new attachment. Reading and storing
 * errors are reported through imageError before the current picture is touched.
 */
#include "gui/research/researchimagemount.h"

#include "gui/common/imagedragformats.h"
#include "gui/research/researchdetaillook.h"
#include "gui/research/researchpagehost.h"
#include "gui/research/researchwork.h"
#include "services/images/imageservice.h"
#include "services/research/researchdownload.h"
#include "utils/errorlog.h"
#include "utils/errors.h"

#include <QDragEnterEvent>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMimeData>
#include <QStyle>
#include <QVBoxLayout>

namespace larkspan {

namespace {

const QString FIRST_PLACEHOLDER = QStringLiteral(
    "Drop an image here, or use the field below.\nAccepts drags from the Image Library, external files, URLs and file "
    "paths.");
// The order is shared with the values list in setImage(), which fills the labels by position; a
// key added, removed or moved here needs the same change there.
const QStringList META_KEYS{"FILENAME", "DIMENSIONS", "FILE SIZE", "ORIENTATION", "FORMAT", "ADDED", "REFERENCE"};

} // namespace

ResearchImageMount::ResearchImageMount(ResearchPageHost &host, QWidget *parent)
    : ResearchDropFrame(parent), m_host(host) {
    setObjectName(QStringLiteral("researchImageMount"));
    setAcceptDrops(true);
    setMinimumHeight(240);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(4);

    m_placeholder = ResearchDetailLook::plainLabel(QString(), this);
    m_placeholder->setObjectName(QStringLiteral("researchImageMountPlaceholder"));
    m_placeholder->setAlignment(Qt::AlignCenter);
    m_placeholder->setWordWrap(true);
    m_placeholder->setStyleSheet(QStringLiteral("color: %1; font-style: italic; background: transparent; border: none;")
                                     .arg(ResearchDetailLook::colour(QStringLiteral("text_muted"))));
    layout->addWidget(m_placeholder);

    auto *row = new QHBoxLayout;
    row->setSpacing(20);
    m_photo = new QFrame(this);
    m_photo->setObjectName(QStringLiteral("researchMountPhoto"));
    auto *photoLayout = new QVBoxLayout(m_photo);
    photoLayout->setContentsMargins(10, 10, 10, 10);
    m_pictureLabel = new QLabel(m_photo);
    m_pictureLabel->setObjectName(QStringLiteral("researchMountPicture"));
    photoLayout->addWidget(m_pictureLabel);
    auto *shadow = new QGraphicsDropShadowEffect(m_photo);
    shadow->setBlurRadius(24);
    shadow->setOffset(3, 5);
    shadow->setColor(QColor(0, 0, 0, 170));
    m_photo->setGraphicsEffect(shadow);
    row->addWidget(m_photo, 0, Qt::AlignTop | Qt::AlignLeft);

    m_meta = new QWidget(this);
    m_meta->setObjectName(QStringLiteral("researchMountMeta"));
    auto *form = new QFormLayout(m_meta);
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignTop);
    form->setSpacing(6);
    for (const QString &key : META_KEYS) {
        auto *keyLabel = new QLabel(key, m_meta);
        keyLabel->setObjectName(QStringLiteral("researchMountMetaKey"));
        auto *value = ResearchDetailLook::plainLabel(QString(), m_meta); // the file's own name among them
        value->setObjectName(QStringLiteral("researchMountMetaValue"));
        value->setWordWrap(true);
        form->addRow(keyLabel, value);
        m_metaValues.append(value);
    }
    row->addWidget(m_meta, 1, Qt::AlignTop);
    layout->addLayout(row);
    layout->addStretch(1);
    showPlaceholder(FIRST_PLACEHOLDER);
}

// Goes by the file's name alone, without opening it: "Photo.JPG" passes and "photo.jpg.txt" does
// not.
bool ResearchImageMount::isPictureFile(const QString &path) {
    static const QStringList extensions{".png", ".jpg", ".jpeg", ".webp", ".gif"};
    const QString lower = path.toLower();
    for (const QString &extension : extensions)
        if (lower.endsWith(extension))
            return true;
    return false;
}

// Dropping m_picture makes scalePicture() do nothing on later resizes. m_imageId is left alone, so
// a picture missing from the library still counts as attached and can be detached.
void ResearchImageMount::showPlaceholder(const QString &text) {
    m_picture = QImage();
    m_photo->hide();
    m_meta->hide();
    m_placeholder->setText(text);
    m_placeholder->show();
}

// Displays a stored picture, or a placeholder when the id is empty, no service is set or the
// record cannot be had. The id is kept in each of these cases. It emits no signal, so callers that
// attach or detach do that themselves afterwards.
void ResearchImageMount::setImage(const QString &imageId) {
    m_imageId = imageId;
    if (imageId.isEmpty() || !m_images) {
        showPlaceholder(FIRST_PLACEHOLDER);
        return;
    }
    std::optional<ImageRecord> record;
    try {
        record = m_images->getImage(imageId);
    } catch (const LarkspanError &error) {
        ignoreError(error, "a picture that cannot be read shows as not found");
    }
    if (!record || record->data.isEmpty()) {
        showPlaceholder(QStringLiteral("(image not found in the library)"));
        return;
    }
    m_picture = QImage::fromData(record->data);
    m_placeholder->hide();
    m_photo->show();
    scalePicture();
    const QLocale english(QLocale::English);
    // A missing fact shows as a dash, and an original name counts as missing both when absent and
    // when empty. The English locale groups digits, so 4000 by 3000 reads "4,000 × 3,000 px" on
    // every system.
    const QStringList values{
        record->originalName.value_or(QString()).isEmpty() ? QStringLiteral("\u2014") : *record->originalName,
        record->widthPx > 0 && record->heightPx > 0
            ? QStringLiteral("%1 \u00d7 %2 px").arg(english.toString(record->widthPx), english.toString(record->heightPx))
            : QStringLiteral("\u2014"),
        ResearchDetailLook::formatByteSize(record->byteSize),
        ResearchDetailLook::orientationFrom(record->widthPx, record->heightPx),
        ResearchDetailLook::friendlyMime(record->mimeType),
        ResearchDetailLook::friendlyDatetime(record->createdAt),
        record->shortId.isEmpty() ? QStringLiteral("\u2014") : record->shortId,
    };
    // Indexes the labels made from META_KEYS, so there must be no more values than keys.
    for (qsizetype i = 0; i < values.size(); ++i)
        m_metaValues[i]->setText(values[i]);
    m_meta->show();
}

void ResearchImageMount::scalePicture() {
    if (m_picture.isNull())
        return;
    // The 80 pixels leave room for margins and frame, and 120 keeps the picture visible in a tiny
    // mount. At 600 by 400 the bound is 520 by 320, so a 2000 by 1000 picture becomes 520 by 260
    // and its frame 540 by 280. A picture smaller than the bound is enlarged to it.
    const int availableWidth = std::max(120, width() - 80);
    const int availableHeight = std::max(120, height() - 80);
    const QSize bound(std::min(720, availableWidth), std::min(520, availableHeight));
    // Scales from the full picture rather than the pixmap on show, so repeated resizing does not
    // blur it further.
    const QImage scaled = m_picture.scaled(bound, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    m_pictureLabel->setPixmap(QPixmap::fromImage(scaled));
    m_pictureLabel->setFixedSize(scaled.size());
    // The extra 20 is the photo layout's margin of 10 on both sides.
    m_photo->setFixedSize(scaled.size() + QSize(20, 20));
}

void ResearchImageMount::resizeEvent(QResizeEvent *event) {
    QFrame::resizeEvent(event);
    scalePicture();
}

// Clears the display first, so that a slot asking for currentImageId() already gets the empty id.
// The empty id in the signal means detached; nothing is deleted from the image store here.
void ResearchImageMount::detach() {
    setImage(QString());
    emit imageAttached(QString());
}

// Emits the reason itself when it returns false, so callers just return.
bool ResearchImageMount::readyToIngest() {
    if (!m_images) {
        emit imageError(QStringLiteral("Image service is unavailable."));
        return false;
    }
    if (m_host.loadedManuscriptId().isEmpty()) {
        emit imageError(QStringLiteral("No manuscript loaded."));
        return false;
    }
    return true;
}

// Needs readyToIngest() to have passed, since m_images is used here unchecked. Storing and
// attaching are separate steps: if the lookup in attachExisting() fails, the picture is already in
// the store.
void ResearchImageMount::insertBytes(const QByteArray &bytes, const QString &originalName) {
    QString id;
    try {
        id = m_images->insertImage(m_host.loadedManuscriptId(), bytes, originalName).id;
    } catch (const LarkspanError &error) {
        emit imageError(QStringLiteral("Image ingest failed: ") + error.message());
        return;
    }
    attachExisting(id);
}

void ResearchImageMount::ingestPath(const QString &path) {
    if (!readyToIngest())
        return;
    qint64 cap = 0;
    try {
        // The hard cap is resolved for the manuscript in megabytes, while readLocalFile() is given
        // bytes.
        cap = m_images->resolveCaps(m_host.loadedManuscriptId()).value(CAP_KEY_HARD) * BYTES_PER_MB;
    } catch (const LarkspanError &error) {
        emit imageError(QStringLiteral("Image ingest failed: ") + error.message());
        return;
    }
    const ResearchDownload::Result file =
        ResearchDownload::readLocalFile(path, cap, QStringLiteral("picture"));
    if (!file.ok) {
        emit imageError(file.error);
        return;
    }
    insertBytes(file.bytes, file.fileName);
}

void ResearchImageMount::ingestUrl(const QString &url) {
    if (!readyToIngest())
        return;
    if (m_download)
        return; // another download is still running; this one was never started
    // The QPointer turns null once the work object is destroyed, and that is what lets the next
    // address through the check above.
    m_download = ResearchWork::download(this, QStringLiteral("Image"), url, ResearchDownload::Kind::Image,
                                        [this](const ResearchDownload::Result &download) {
                                            if (!download.ok) {
                                                emit imageError(download.error);
                                                return;
                                            }
                                            // Asked again because the service or the loaded
                                            // manuscript may have gone while the download ran.
                                            if (readyToIngest())
                                                insertBytes(download.bytes, download.fileName);
                                        });
}

// The lookup comes before any change, so an unknown id or a failed read leaves the current picture
// and its stored link as they were. An empty id is ignored without a message.
void ResearchImageMount::attachExisting(const QString &imageId) {
    if (imageId.isEmpty())
        return;
    if (!m_images) {
        emit imageError(QStringLiteral("Image service is unavailable."));
        return;
    }
    std::optional<ImageRecord> record;
    try {
        record = m_images->getImage(imageId);
    } catch (const LarkspanError &error) {
        emit imageError(QStringLiteral("Could not look up image: ") + error.message());
        return;
    }
    if (!record) {
        emit imageError(QStringLiteral("Image %1... was not found in the library.").arg(imageId.left(8)));
        return;
    }
    setImage(imageId);
    emit imageAttached(imageId);
}

// The library's own drag format is enough by itself; otherwise one local picture file among the
// addresses will do.
bool ResearchImageMount::acceptsDrag(const QMimeData *data) const {
    if (data->hasFormat(INLINE_IMAGE_DRAG_MIME))
        return true;
    for (const QUrl &url : data->urls())
        if (url.isLocalFile() && isPictureFile(url.toLocalFile()))
            return true;
    return false;
}

void ResearchImageMount::dropEvent(QDropEvent *event) {
    // Qt sends no leave event after a drop, so the hint has to be taken down here.
    setDragHint(false);
    const QMimeData *data = event->mimeData();
    if (data->hasFormat(INLINE_IMAGE_DRAG_MIME)) {
        // The library drag carries the image id as UTF-8 text, so the picture is attached without
        // being stored again.
        attachExisting(QString::fromUtf8(data->data(INLINE_IMAGE_DRAG_MIME)).trimmed());
        event->acceptProposedAction();
        return;
    }
    for (const QUrl &url : data->urls()) {
        if (url.isLocalFile()) {
            ingestPath(url.toLocalFile());
            event->acceptProposedAction();
            return;
        }
    }
    event->ignore();
}

} // namespace larkspan
