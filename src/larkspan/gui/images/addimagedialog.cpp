/*
 * Lets the user add a picture to a manuscript, from a file, the clipboard or bytes passed in, or
 * change the name and keywords of an existing one. loadFile() and pasteFromClipboard() both fill
 * m_pendingBytes and call drawPreview(), and save() sends those same bytes, so the preview shows
 * what will be stored. In EditMeta mode save() sends only the texts. On success the service's
 * answer is kept in m_result and the dialog accepts; on an error from the service it stays open
 * for another try.
 */
#include "gui/images/addimagedialog.h"

#include "utils/stderrlog.h"
#include "gui/images/imageprompts.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

namespace larkspan {

namespace {

const QString GREY = QStringLiteral("color: #666;");

} // namespace

// Preset bytes become the pending picture at once, so they can be saved without choosing anything.
// The existing record is used only in EditMeta mode. The image service may be null, and save()
// then does nothing.
AddImageDialog::AddImageDialog(ImageService *imageService, const QString &manuscriptId, Mode mode,
                               const QByteArray &presetBytes, const std::optional<ImageRecord> &existing,
                               QWidget *parent, UserPrompts *prompts)
    : QDialog(parent), m_images(imageService), m_prompts(imagePromptsOr(prompts)), m_manuscriptId(manuscriptId),
      m_mode(mode), m_existing(existing), m_pendingBytes(presetBytes) {
    setObjectName(QStringLiteral("addImageDialog"));
    setModal(true);
    setMinimumWidth(420);
    setWindowTitle(mode == Mode::Add     ? QStringLiteral("Add Image")
                   : mode == Mode::Paste ? QStringLiteral("Add Pasted Image")
                                         : QStringLiteral("Edit Name & Keywords"));
    auto *box = new QVBoxLayout(this);
    box->addWidget(new QLabel(mode == Mode::EditMeta ? QStringLiteral("Image:") : QStringLiteral("Image to add:")));

    // Only Add mode creates the source label, which is why loadFile() and pasteFromClipboard()
    // test its pointer before they write to it.
    if (mode == Mode::Add) {
        auto *source = new QHBoxLayout;
        m_sourceLabel = new QLabel(QStringLiteral("<i>(no file chosen)</i>"));
        m_sourceLabel->setObjectName(QStringLiteral("addImageSource"));
        m_sourceLabel->setTextFormat(Qt::RichText);
        m_sourceLabel->setMinimumWidth(220);
        source->addWidget(m_sourceLabel, 1);
        auto *browseButton = new QPushButton(QStringLiteral("Browse\u2026"));
        browseButton->setObjectName(QStringLiteral("addImageBrowse"));
        connect(browseButton, &QPushButton::clicked, this, &AddImageDialog::browse);
        source->addWidget(browseButton);
        box->addLayout(source);
    }

    m_preview = new QLabel;
    m_preview->setObjectName(QStringLiteral("addImagePreview"));
    m_preview->setAlignment(Qt::AlignCenter);
    m_preview->setMinimumHeight(160);
    m_preview->setStyleSheet(QStringLiteral("QLabel { background: #eee; border: 1px solid #ccc; }"));
    box->addWidget(m_preview, 1);
    m_info = new QLabel;
    m_info->setObjectName(QStringLiteral("addImageInfo"));
    m_info->setTextFormat(Qt::PlainText);
    // Format errors run past the dialog's width: they wrap instead of being cut.
    m_info->setWordWrap(true);
    m_info->setStyleSheet(GREY);
    box->addWidget(m_info);
    m_codeLine = new QLabel;
    m_codeLine->setObjectName(QStringLiteral("addImageCode"));
    m_codeLine->setStyleSheet(GREY);
    // An edited record with an empty code falls through to the same line that a new image gets.
    if (mode == Mode::EditMeta && existing && !existing->shortId.isEmpty()) {
        m_codeLine->setTextFormat(Qt::RichText);
        m_codeLine->setText(QStringLiteral("Code: <b>") + existing->shortId.toHtmlEscaped() + QStringLiteral("</b>"));
    } else {
        m_codeLine->setTextFormat(Qt::PlainText);
        m_codeLine->setText(QStringLiteral("Code will be assigned automatically on save."));
    }
    box->addWidget(m_codeLine);

    box->addSpacing(8);
    auto *form = new QFormLayout;
    m_nameEdit = new QLineEdit;
    m_nameEdit->setObjectName(QStringLiteral("addImageName"));
    m_nameEdit->setPlaceholderText(QStringLiteral("Short label, e.g. \"Alarna\""));
    m_keywordsEdit = new QLineEdit;
    m_keywordsEdit->setObjectName(QStringLiteral("addImageKeywords"));
    m_keywordsEdit->setPlaceholderText(QStringLiteral("Descriptive phrase, e.g. \"Red hair Spacesuit\""));
    // A missing name or keyword text shows as an empty field.
    if (mode == Mode::EditMeta && existing) {
        m_nameEdit->setText(existing->name.value_or(QString()));
        m_keywordsEdit->setText(existing->keywords.value_or(QString()));
    }
    form->addRow(QStringLiteral("Name:"), m_nameEdit);
    form->addRow(QStringLiteral("Keywords:"), m_keywordsEdit);
    box->addLayout(form);
    box->addSpacing(8);

    if (mode == Mode::Add) {
        auto *paste = new QPushButton(QStringLiteral("Paste from clipboard"));
        paste->setObjectName(QStringLiteral("addImagePaste"));
        paste->setToolTip(QStringLiteral("Use the image currently in the system clipboard."));
        connect(paste, &QPushButton::clicked, this, &AddImageDialog::pasteFromClipboard);
        box->addWidget(paste);
    }

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel);
    m_saveButton = buttons->button(QDialogButtonBox::Save);
    m_saveButton->setText(mode == Mode::EditMeta ? QStringLiteral("Update") : QStringLiteral("Add"));
    m_saveButton->setObjectName(QStringLiteral("addImageSave"));
    // Connected to the button itself and not to accepted() of the box, so the dialog closes only
    // when save() has succeeded and calls accept().
    connect(m_saveButton, &QPushButton::clicked, this, &AddImageDialog::save);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    box->addWidget(buttons);

    // Has to come last, as it writes to the labels made above and measures the complete layout.
    drawPreview();
}

// Keeps the end of the path, where the file name is. A path of 50 characters stays as it is; one
// of 60 becomes the ellipsis and its last 49, again 50 in all.
QString AddImageDialog::shortenedPath(const QString &path) {
    return path.size() > 50 ? QStringLiteral("\u2026") + path.right(49) : path;
}

void AddImageDialog::drawPreview() {
    showPreview();
    // A message may wrap onto more lines than the dialog had room for; it
    // grows to hold them rather than laying the line over the frame.
    if (QLayout *box = layout()) {
        // Makes the layout take in the new label texts now, so that the sizes asked for next are
        // not those from before the change.
        box->activate();
        // With wrapping labels the height depends on the width, so it is asked for at the dialog's
        // present width.
        const int needed = box->hasHeightForWidth() ? box->totalHeightForWidth(width())
                                                    : box->totalMinimumSize().height();
        // The dialog only grows: at 400 high it goes to 430 if that is needed, but stays at 400
        // when 350 would do.
        if (height() < needed)
            resize(width(), needed);
    }
}

// Tests the bytes in stages: none at all, a format that is not supported, bytes Qt cannot decode,
// and at last a picture to draw. Each failed stage puts its text in place of the picture and
// returns.
void AddImageDialog::showPreview() {
    // Pending bytes come first; the stored picture of the record is a fallback in EditMeta mode
    // only.
    const QByteArray bytes =
        !m_pendingBytes.isEmpty() ? m_pendingBytes : (m_mode == Mode::EditMeta && m_existing ? m_existing->data : QByteArray());
    m_preview->setPixmap(QPixmap());
    m_preview->setTextFormat(Qt::RichText);
    if (bytes.isEmpty()) {
        m_preview->setText(QStringLiteral("<i>(no image)</i>"));
        m_info->clear();
        return;
    }
    QString format;
    try {
        // The format is read from the bytes and not from the file name, so a wrong extension does
        // not matter here.
        format = sniffImageFormat(bytes);
    } catch (const FormatNotSupportedError &error) {
        m_preview->setText(QStringLiteral("<i>(unsupported format)</i>"));
        m_info->setText(error.message());
        return;
    }
    QImage picture;
    // The format name is passed in upper case as a hint for the decoder. The temporary byte array
    // lives until the call is over, so the pointer into it stays valid.
    if (!picture.loadFromData(bytes, format.toUpper().toLatin1().constData())) {
        m_preview->setText(QStringLiteral("<i>(decode failed)</i>"));
        m_info->setText(QStringLiteral("Image bytes look like %1 but Qt could not decode them.").arg(format));
        return;
    }
    // Fits the picture into 380 by 200 and keeps its proportions: 1520 by 400 becomes 380 by 100.
    // Small pictures are enlarged, so 38 by 10 ends at the same size. The line below still gives
    // the true size, as picture itself is not scaled.
    m_preview->setPixmap(QPixmap::fromImage(picture.scaled(380, 200, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    m_info->setText(QStringLiteral("%1 \u00d7 %2 px \u2014 %3, %4 KB")
                        .arg(picture.width())
                        .arg(picture.height())
                        .arg(acceptedFormats().value(format))
                        .arg(QString::number(double(bytes.size()) / 1024.0, 'f', 1)));
}

void AddImageDialog::browse() {
    const QString path = m_prompts.getOpenFileName(
        this, QStringLiteral("Choose image"), QString(),
        QStringLiteral("Images (*.png *.jpg *.jpeg *.webp *.gif);;PNG (*.png);;JPEG (*.jpg *.jpeg);;WebP (*.webp);;"
                       "GIF (*.gif);;All Files (*)"));
    // An empty path means that nothing was chosen, and the picture loaded before stays.
    if (!path.isEmpty())
        loadFile(path);
}

// Returns true once the file has been opened, even if its bytes turn out not to be a usable
// picture; the preview reports that. When the file cannot be opened, the earlier pending picture
// and file name stay untouched.
bool AddImageDialog::loadFile(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        // The path and the system's reason go to the error output, while the user gets a message
        // without technical detail.
        printStderr(QStringLiteral("Larkspan: Add Image could not open %1: %2").arg(path, file.errorString()));
        m_prompts.critical(this, QStringLiteral("Error"),
                           messageText(QStringLiteral("The picture file could not be opened: it is missing, or Larkspan "
                                                      "may not read it. Choose another file.")));
        return false;
    }
    m_pendingBytes = file.readAll();
    // Only the file's own name is kept: the author's folders must not travel
    // with the manuscript into bundles and exports.
    m_pendingFileName = QFileInfo(path).fileName();
    if (m_sourceLabel)
        m_sourceLabel->setText(QStringLiteral("<i>") + shortenedPath(path).toHtmlEscaped() + QStringLiteral("</i>"));
    drawPreview();
    return true;
}

void AddImageDialog::pasteFromClipboard() {
    const QMimeData *mime = QGuiApplication::clipboard()->mimeData();
    if (!mime || !mime->hasImage()) {
        m_prompts.information(this, QStringLiteral("Clipboard empty"),
                              QStringLiteral("The clipboard does not contain image data."));
        return;
    }
    // The conversion can yield a null image even though the clipboard announced one, so the result
    // is tested too.
    const QImage image = qvariant_cast<QImage>(mime->imageData());
    if (image.isNull()) {
        m_prompts.information(this, QStringLiteral("Clipboard empty"),
                              QStringLiteral("The clipboard image could not be read."));
        return;
    }
    // The clipboard hands over decoded pixels and not a file, so they are encoded as PNG, without
    // loss, to take the same way as bytes read from disk. The local array keeps the earlier
    // pending picture intact if encoding fails.
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) {
        m_prompts.critical(this, QStringLiteral("Error"), QStringLiteral("Failed to encode clipboard image."));
        return;
    }
    m_pendingBytes = png;
    // A picture pasted after a file was chosen must not be stored under that file's name.
    m_pendingFileName.reset();
    if (m_sourceLabel)
        m_sourceLabel->setText(QStringLiteral("<i>(pasted from clipboard)</i>"));
    drawPreview();
}

// Both texts are trimmed first, so a field holding only spaces counts as empty.
void AddImageDialog::save() {
    const QString name = m_nameEdit->text().trimmed();
    const QString keywords = m_keywordsEdit->text().trimmed();
    if (!m_images)
        return;
    // Editing returns before the pending bytes are looked at, so the picture itself is not sent. A
    // cleared field goes to the service as an empty string here, unlike the insert below.
    if (m_mode == Mode::EditMeta) {
        try {
            m_result = m_images->updateImageMetadata(m_existing ? m_existing->id : QString(), name, keywords);
        } catch (const ImageServiceError &error) {
            m_prompts.critical(this, QStringLiteral("Update failed"), messageText(error.message()));
            return;
        }
        accept();
        return;
    }
    if (m_pendingBytes.isEmpty()) {
        m_prompts.information(this, QStringLiteral("No image"), QStringLiteral("Choose a file or paste an image first."));
        return;
    }
    // Turns an empty text into no value, so that a new image gets an absent name or keywords and
    // not an empty string.
    auto orNothing = [](const QString &text) { return text.isEmpty() ? std::nullopt : std::optional<QString>(text); };
    QString title;
    QString message;
    // The handlers are tried from the top down, so a type that derives from a later one has to
    // stay above it, or its own title would be lost.
    try {
        m_result = m_images->insertImage(m_manuscriptId, m_pendingBytes, m_pendingFileName, orNothing(name),
                                         orNothing(keywords));
        accept();
        return;
    } catch (const AnimatedImageNotSupportedError &error) {
        title = QStringLiteral("Animated image");
        message = error.message();
    } catch (const FormatNotSupportedError &error) {
        title = QStringLiteral("Unsupported format");
        message = error.message();
    } catch (const ImageTooLargeError &error) {
        title = QStringLiteral("Image too large");
        message = error.message();
    } catch (const ImageInsertError &error) {
        title = QStringLiteral("Could not add image");
        message = error.message();
    } catch (const ImageServiceError &error) {
        title = QStringLiteral("Image error");
        message = error.message();
    }
    // Reached only after an error, since success returns above. Clearing the result keeps an old
    // one from passing for the outcome of this attempt, and the fields and picture remain for
    // another try.
    m_result.reset();
    m_prompts.critical(this, title, messageText(message));
}

} // namespace larkspan
