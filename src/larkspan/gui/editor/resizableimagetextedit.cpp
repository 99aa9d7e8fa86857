/*
 * Extends QTextEdit with a background picture, a self-drawn caret for the empty document, image
 * and markup transfer, and caret motion by paragraph and sentence. Anything that concerns images
 * or markup is handed to the host; when there is no host, the editor is read-only or the payload
 * is unusable, the event mostly falls through to QTextEdit. Drops and pastes share the same
 * payload formats, and paste tries the richest format first. The blink timer and the caret flag
 * matter only while the document is empty and focused, and painting checks those conditions again
 * itself.
 */
#include "gui/editor/resizableimagetextedit.h"

#include "gui/common/statuserror.h"
#include "gui/editor/contenteditorhost.h"
#include "services/images/imageservice.h"
#include "utils/errorlog.h"
#include "utils/imagetokens.h"
#include "utils/markupclipboard.h"

#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>
#include <QUrl>
#include <cstdio>

namespace larkspan {

namespace {

const QRegularExpression &sentenceSplitRe() {
    // The lookbehind leaves the punctuation out of the match, so a match is only the gap and its
    // end is where the next sentence starts. The Unicode option lets \s take in spaces beyond
    // ASCII, such as the no-break space.
    static const QRegularExpression re(QStringLiteral("(?<=[.!?])\\s+"),
                                       QRegularExpression::UseUnicodePropertiesOption);
    return re;
}

// "<placement id>\t<old position>"; an empty id and -1 when it does not parse.
std::pair<QString, int> parseMovePayload(const QByteArray &payload) {
    const QString text = QString::fromUtf8(payload);
    const qsizetype tab = text.indexOf(QLatin1Char('\t'));
    if (tab < 0)
        return {QString(), -1};
    bool ok = false;
    // A negative number parses well and is returned as it is, so callers test for a position of at
    // least 0 as well as for an id.
    const int position = text.mid(tab + 1).trimmed().toInt(&ok);
    if (!ok)
        return {QString(), -1};
    return {text.left(tab).trimmed(), position};
}

// Lower case with the leading dot, the form pasteRouted() builds before it compares.
const QStringList &pastableImageSuffixes() {
    static const QStringList suffixes{QStringLiteral(".bmp"), QStringLiteral(".gif"), QStringLiteral(".jpg"),
                                      QStringLiteral(".png"), QStringLiteral(".jpeg"), QStringLiteral(".webp")};
    return suffixes;
}

QString boolText(bool value) { return value ? QStringLiteral("True") : QStringLiteral("False"); }

} // namespace

ResizableImageTextEdit::ResizableImageTextEdit(QWidget *parent) : QTextEdit(parent) {
    connect(&m_blinkTimer, &QTimer::timeout, this, &ResizableImageTextEdit::toggleCursorBlink);
    connect(this, &QTextEdit::textChanged, this, &ResizableImageTextEdit::onTextChanged);
    // Scrolling shifts the pixels already on the viewport, which would drag the fixed background
    // picture along with the text. A full repaint at each scroll step puts it back in place.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, viewport(), qOverload<>(&QWidget::update));
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, viewport(), qOverload<>(&QWidget::update));
}

bool ResizableImageTextEdit::documentEmpty() const { return document()->isEmpty(); }

// The gate for drops and routed pastes: a host, an editable widget and an open manuscript are all
// required.
bool ResizableImageTextEdit::routingAvailable() const {
    return host && !isReadOnly() && host->hasOpenManuscript();
}

// ---- self-drawn caret

void ResizableImageTextEdit::startBlink() {
    // The flash time is a whole on and off cycle, so each phase lasts half of it: 1000 ms gives a
    // toggle every 500 ms. With zero or less the timer never starts and the caret stays lit,
    // because callers set m_cursorOn themselves.
    const int flash = QApplication::cursorFlashTime();
    if (flash > 0 && !m_blinkTimer.isActive())
        m_blinkTimer.start(flash / 2);
}

void ResizableImageTextEdit::focusInEvent(QFocusEvent *event) {
    QTextEdit::focusInEvent(event);
    if (documentEmpty() && !isReadOnly()) {
        m_cursorOn = true;
        startBlink();
        viewport()->update();
    }
}

void ResizableImageTextEdit::focusOutEvent(QFocusEvent *event) {
    QTextEdit::focusOutEvent(event);
    // The timer stops whatever the document holds. The repaint then wipes the caret, since
    // paintEvent() draws it only with focus.
    m_blinkTimer.stop();
    if (documentEmpty())
        viewport()->update();
}

// Hands the caret over as the document becomes empty or stops being so. Deleting the last
// character starts the blink with the caret lit, so it shows at once; typing the first one stops
// the timer.
void ResizableImageTextEdit::onTextChanged() {
    if (!hasFocus() || isReadOnly())
        return;
    if (documentEmpty()) {
        startBlink();
        m_cursorOn = true;
    } else {
        m_blinkTimer.stop();
    }
}

void ResizableImageTextEdit::toggleCursorBlink() {
    m_cursorOn = !m_cursorOn;
    if (documentEmpty() && hasFocus())
        viewport()->update();
}

// ---- background

void ResizableImageTextEdit::setBackgroundImagePlacement(const QByteArray &imageBytes, std::optional<double> opacity,
                                                         const QString &fit) {
    QPixmap picture;
    // Empty or undecodable bytes remove the picture. Opacity and fit then keep their old values,
    // which is harmless because painting looks at them only when there is a pixmap.
    if (imageBytes.isEmpty() || !picture.loadFromData(imageBytes)) {
        m_bgPixmap = QPixmap();
    } else {
        m_bgPixmap = picture;
        // Without an opacity the picture is drawn at 0.35, and values outside the range are pulled
        // in, so 1.7 becomes 1.0.
        m_bgOpacity = std::clamp(opacity.value_or(0.35), 0.0, 1.0);
        m_bgFit = fit.isEmpty() ? QStringLiteral("cover") : fit;
    }
    viewport()->update();
}

void ResizableImageTextEdit::paintEvent(QPaintEvent *event) {
    // The picture goes down before the base class paints, so the text lies over it. The painter
    // must stay inside this block: it has to end before QTextEdit opens its own on the same
    // viewport.
    if (!m_bgPixmap.isNull()) {
        // Relative to the viewport, not the document, so the picture stays
        // put while the text scrolls.
        QPainter painter(viewport());
        painter.setOpacity(m_bgOpacity);
        const QRect area = viewport()->rect();
        if (m_bgFit == QLatin1String("contain")) {
            // The whole picture stays visible. A 400x400 picture in an 800x600 viewport becomes
            // 600x600 and starts at x = 100, leaving bands at both sides.
            const QPixmap scaled = m_bgPixmap.scaled(area.size(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
            painter.drawPixmap((area.width() - scaled.width()) / 2, (area.height() - scaled.height()) / 2, scaled);
        } else if (m_bgFit == QLatin1String("tile")) {
            painter.drawTiledPixmap(area, m_bgPixmap);
        } else if (m_bgFit == QLatin1String("stretch")) {
            painter.drawPixmap(area, m_bgPixmap);
        } else {
            // This covers "cover" and any fit not named above. The same 400x400 picture grows to
            // 800x800 and is drawn at y = -100, so 100 pixels are cut off at the top and at the
            // bottom.
            const QPixmap scaled =
                m_bgPixmap.scaled(area.size(), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
            painter.drawPixmap((area.width() - scaled.width()) / 2, (area.height() - scaled.height()) / 2, scaled);
        }
    }
    QTextEdit::paintEvent(event);
    // Drawn after the base class so that nothing paints over it.
    if (documentEmpty() && hasFocus() && !isReadOnly() && m_cursorOn) {
        QPainter painter(viewport());
        painter.setPen(QPen(palette().color(QPalette::Text), 1));
        const QRect caret = cursorRect();
        painter.drawLine(caret.left(), caret.top(), caret.left(), caret.bottom());
    }
}

// ---- inline image preview

void ResizableImageTextEdit::mouseDoubleClickEvent(QMouseEvent *event) {
    if (host) {
        const QTextCursor cursor = cursorForPosition(event->position().toPoint());
        const int clickPos = cursor.position();
        const QString prefix = IMAGE_URL_SCHEME + QLatin1Char(':');
        // Only the clicked paragraph is searched. Each miss, whether a foreign image name, an
        // absent service or an unknown placement or image, moves on to the next fragment, and if
        // none fits the double-click is handled as usual.
        for (auto it = cursor.block().begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid() || !fragment.charFormat().isImageFormat())
                continue;
            // Both ends count because a click resolves to the nearest gap between characters: an
            // image at position 10 with length 1 can yield 10 or 11.
            if (clickPos < fragment.position() || clickPos > fragment.position() + fragment.length())
                continue;
            const QString name = fragment.charFormat().toImageFormat().name();
            if (!name.startsWith(prefix))
                continue;
            try {
                ImageService *images = host->imageService();
                if (!images)
                    continue;
                // The image name holds a placement id after the scheme, not an image id, so the
                // picture is found in two steps through the placement.
                const auto placement = images->getPlacement(name.mid(prefix.size()));
                if (!placement)
                    continue;
                const auto image = images->getImage(placement->imageId);
                if (!image)
                    continue;
                host->onImageOpenPreview(*image);
                event->accept();
                // Returning here keeps QTextEdit from also selecting a word at the picture.
                return;
            } catch (const std::exception &error) {
                // The double-click then acts on the text.
                showWindowStatusError(this, QStringLiteral("The picture could not be opened"), error);
            }
        }
    }
    QTextEdit::mouseDoubleClickEvent(event);
}

// ---- drops

bool ResizableImageTextEdit::hasInlineImageMime(const QMimeData *source) {
    return source && (source->hasFormat(INLINE_IMAGE_DRAG_MIME) || source->hasFormat(MOVE_INLINE_IMAGE_MIME));
}

bool ResizableImageTextEdit::canInsertFromMimeData(const QMimeData *source) const {
    if (!source)
        return false;
    // QTextEdit does not know the two inline image formats and would turn them down.
    if (hasInlineImageMime(source))
        return true;
    return QTextEdit::canInsertFromMimeData(source);
}

void ResizableImageTextEdit::dragEnterEvent(QDragEnterEvent *event) {
    // Qt delivers a drop only where the drag was accepted, so the inline formats are accepted here
    // and again on each move. Whether they can be used is decided in dropEvent().
    if (hasInlineImageMime(event->mimeData()))
        event->acceptProposedAction();
    else
        QTextEdit::dragEnterEvent(event);
}

void ResizableImageTextEdit::dragMoveEvent(QDragMoveEvent *event) {
    if (hasInlineImageMime(event->mimeData()))
        event->acceptProposedAction();
    else
        QTextEdit::dragMoveEvent(event);
}

void ResizableImageTextEdit::dropEvent(QDropEvent *event) {
    const QMimeData *source = event->mimeData();
    if (!source || !routingAvailable() || !hasInlineImageMime(source)) {
        QTextEdit::dropEvent(event);
        return;
    }
    // The host calls below are given no drop point, so the caret has to be moved there before they
    // are made.
    setTextCursor(cursorForPosition(event->position().toPoint()));
    if (source->hasFormat(INLINE_IMAGE_DRAG_MIME)) {
        const QString imageId = QString::fromUtf8(source->data(INLINE_IMAGE_DRAG_MIME)).trimmed();
        if (!imageId.isEmpty()) {
            event->acceptProposedAction();
            host->onImageInsertInlineRequested(imageId);
            return;
        }
    } else {
        // The payload's position is where the image stood before the drag. A payload that does not
        // parse leaves the drop to QTextEdit.
        const auto [placementId, oldPos] = parseMovePayload(source->data(MOVE_INLINE_IMAGE_MIME));
        if (!placementId.isEmpty() && oldPos >= 0) {
            event->acceptProposedAction();
            host->onInlineImageMoveDropped(placementId, oldPos);
            return;
        }
    }
    QTextEdit::dropEvent(event);
}

// ---- copy and paste

QMimeData *ResizableImageTextEdit::createMimeDataFromSelection() const {
    QMimeData *data = QTextEdit::createMimeDataFromSelection();
    if (!data)
        return data;
    // An error here must not lose the copy: the data is still returned with the formats it holds
    // by then.
    try {
        if (host) {
            // The markup travels beside the normal text and HTML, so insertFromMimeData() can
            // restore it while other programs use the formats they know.
            const QString markup = host->markupForResolvedSelection(textCursor());
            if (!markup.isEmpty())
                data->setData(LK_MARKUP_MIME, markup.toUtf8());
        }
        if (data->hasHtml())
            data->setHtml(stripChipStyling(data->html()));
    } catch (const std::exception &error) {
        showWindowStatusError(this, QStringLiteral("The selection was copied without its markup"), error);
    }
    return data;
}

// Returns true once the host has been given the content, and the caller must then insert nothing
// itself. False means no usable image was found and the paste goes on as text. The tries run in
// order: image id, moved placement, local image file, bitmap.
bool ResizableImageTextEdit::pasteRouted(const QMimeData *source) {
    if (!routingAvailable())
        return false;
    if (source->hasFormat(INLINE_IMAGE_DRAG_MIME)) {
        const QString imageId = QString::fromUtf8(source->data(INLINE_IMAGE_DRAG_MIME)).trimmed();
        if (!imageId.isEmpty()) {
            host->onImageInsertInlineRequested(imageId);
            return true;
        }
    }
    if (source->hasFormat(MOVE_INLINE_IMAGE_MIME)) {
        const auto [placementId, oldPos] = parseMovePayload(source->data(MOVE_INLINE_IMAGE_MIME));
        if (!placementId.isEmpty() && oldPos >= 0) {
            host->onInlineImageMoveDropped(placementId, oldPos);
            return true;
        }
    }
    if (source->hasUrls()) {
        // The first readable, non-empty image file is taken and the rest of the list is ignored.
        // Its bytes are passed on as they are, without decoding.
        for (const QUrl &url : source->urls()) {
            if (!url.isLocalFile())
                continue;
            const QString path = url.toLocalFile();
            // The suffix is lowered and given its dot to match the list, so "Photo.PNG" is
            // compared as ".png".
            const QString suffix = QLatin1Char('.') + QFileInfo(path).suffix().toLower();
            if (!pastableImageSuffixes().contains(suffix))
                continue;
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const QByteArray bytes = file.readAll();
            if (bytes.isEmpty())
                continue;
            host->onClipboardImagePaste(bytes);
            return true;
        }
    }
    // A bare bitmap has no file bytes, so it is encoded as PNG, the host's paste call taking
    // bytes. A failed encoding falls through to false.
    if (source->hasImage()) {
        const QImage image = qvariant_cast<QImage>(source->imageData());
        if (!image.isNull()) {
            QByteArray bytes;
            QBuffer buffer(&bytes);
            if (buffer.open(QIODevice::WriteOnly) && image.save(&buffer, "PNG") && !bytes.isEmpty()) {
                host->onClipboardImagePaste(bytes);
                return true;
            }
        }
    }
    return false;
}

void ResizableImageTextEdit::insertFromMimeData(const QMimeData *source) {
    if (!source) {
        QTextEdit::insertFromMimeData(source);
        return;
    }
    // The editor's own markup comes first, because the HTML and text beside it are only renderings
    // of the same selection. An empty fragment falls back to them.
    if (host && !isReadOnly() && source->hasFormat(LK_MARKUP_MIME)) {
        const QString fragment = QString::fromUtf8(source->data(LK_MARKUP_MIME));
        if (!fragment.isEmpty()) {
            host->insertMarkupFragment(fragment);
            return;
        }
    }

    // Chip colouring pasted back in would look like a live token with
    // nothing behind it.
    QMimeData cleaned;
    // Points at the caller's data unless scrubbing changes the HTML. The cleaned copy is declared
    // outside the block below so that it lives as long as this pointer is used.
    const QMimeData *effective = source;
    if (source->hasHtml()) {
        const QString html = source->html();
        const QString scrubbed = stripChipStyling(html);
        if (scrubbed != html) {
            cleaned.setHtml(scrubbed);
            if (source->hasText())
                cleaned.setText(source->text());
            // The other formats are carried over because pasteRouted() looks for some of them by
            // name. HTML and plain text are left out, having been set above.
            for (const QString &format : source->formats())
                if (format != QLatin1String("text/html") && format != QLatin1String("text/plain"))
                    cleaned.setData(format, source->data(format));
            effective = &cleaned;
        }
    }

    if (pasteRouted(effective))
        return;

    // Must be read before inserting. A paste replaces the selection, so the new text begins at the
    // selection's start, whichever end the caret was on.
    const int pasteStart = textCursor().selectionStart();
    bool inserted = false;
    if (routingAvailable() && effective->hasHtml()) {
        QString fontFamily;
        try {
            fontFamily = host->defaultFontFamily();
        } catch (const std::exception &error) {
            ignoreError(error, "an unreadable default font leaves pasted text in its own font");
        }
        QTextEdit::insertFromMimeData(effective);
        inserted = true;
        const int caret = textCursor().position();
        // A caret that has not moved past the start means nothing was inserted, and no paragraph
        // is touched.
        if (caret > pasteStart) {
            QTextDocument *doc = document();
            const QTextBlock last = doc->findBlock(caret);
            // Works on whole paragraphs, from the one holding the paste start to the one holding
            // the caret, and evens out the margins brought in by the HTML.
            for (QTextBlock block = doc->findBlock(pasteStart); block.isValid(); block = block.next()) {
                QTextCursor blockCursor(block);
                QTextBlockFormat format = block.blockFormat();
                format.setTopMargin(6);
                format.setBottomMargin(6);
                blockCursor.setBlockFormat(format);
                // A block's length counts its separator, so 1 means an empty paragraph. For "abc"
                // at position 10 the length is 4 and the selection runs from 10 to 13, stopping
                // short of the separator.
                if (!fontFamily.isEmpty() && block.length() > 1) {
                    blockCursor.setPosition(block.position());
                    blockCursor.setPosition(block.position() + block.length() - 1, QTextCursor::KeepAnchor);
                    // Only the family is set, so merging keeps the pasted bold, italic and sizes.
                    QTextCharFormat family;
                    family.setFontFamilies({fontFamily});
                    blockCursor.mergeCharFormat(family);
                }
                if (block == last)
                    break;
            }
        }
    }
    if (!inserted)
        QTextEdit::insertFromMimeData(effective);

    if (host && !isReadOnly()) {
        const int caret = textCursor().position();
        if (caret > pasteStart) {
            QTextCursor range(document());
            range.setPosition(pasteStart);
            range.setPosition(caret, QTextCursor::KeepAnchor);
            // The host is called only when the inserted range really holds an image token, which
            // spares plain pastes the work.
            if (inlineImageTokenRe().match(range.selectedText()).hasMatch()) {
                try {
                    host->clonePastedImagePlacements(pasteStart, caret);
                    if (host->inResolvedTokenView()) {
                        ContentEditorHost *target = host;
                        // The zero delay lets this paste finish before the node is reloaded under
                        // it. Passing this as context drops the call if the editor is destroyed
                        // first.
                        QTimer::singleShot(0, this, [target] { target->reloadCurrentNodeContent(); });
                    }
                } catch (const std::exception &error) {
                    showWindowStatusError(this, QStringLiteral("The pasted pictures could not be placed"), error);
                }
            }
        }
    }
}

// ---- keys and caret motion

void ResizableImageTextEdit::keyPressEvent(QKeyEvent *event) {
    const Qt::KeyboardModifiers mods = event->modifiers();
    // Any non-empty value of the variable turns on the trace, and it is read at every key press.
    // The flush makes each line appear at once.
    if (!qEnvironmentVariableIsEmpty("LARKSPAN_KB_DEBUG")) {
        const QString line =
            QStringLiteral("[kb-debug] key=0x%1 mods=0x%2 ctrl=%3 alt=%4 shift=%5 meta=%6\n")
                .arg(QString::number(event->key(), 16), QString::number(mods.toInt(), 16),
                     boolText(mods & Qt::ControlModifier), boolText(mods & Qt::AltModifier),
                     boolText(mods & Qt::ShiftModifier), boolText(mods & Qt::MetaModifier));
        std::fputs(line.toUtf8().constData(), stdout);
        std::fflush(stdout);
    }
    const bool ctrl = mods & Qt::ControlModifier;
    const bool alt = mods & Qt::AltModifier;
    const bool shift = mods & Qt::ShiftModifier;
    // Ctrl and Alt must not be held together here or below: Windows reports AltGr as that pair,
    // and such keys belong to QTextEdit. Shift extends the selection.
    if (ctrl && !alt && (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down)) {
        moveByParagraph(event->key() == Qt::Key_Up, shift);
        event->accept();
        return;
    }
    if (alt && !ctrl && (event->key() == Qt::Key_Left || event->key() == Qt::Key_Right)) {
        moveBySentence(event->key() == Qt::Key_Left, shift);
        event->accept();
        return;
    }
    QTextEdit::keyPressEvent(event);
}

QList<int> ResizableImageTextEdit::sentenceStartPositions(const QString &text) {
    // The list starts with 0 even for empty text, so callers may take last() without a check. "Hi.
    // Go on! Now" gives 0, 4 and 11.
    QList<int> starts{0};
    auto it = sentenceSplitRe().globalMatch(text);
    while (it.hasNext())
        starts << static_cast<int>(it.next().capturedEnd());
    return starts;
}

void ResizableImageTextEdit::moveByParagraph(bool previous, bool keepAnchor) {
    QTextCursor cursor = textCursor();
    const auto mode = keepAnchor ? QTextCursor::KeepAnchor : QTextCursor::MoveAnchor;
    if (previous) {
        // From inside a paragraph the first press goes to its start, and only from there does the
        // next go to the paragraph before. Downwards, the last paragraph has no next block and the
        // caret stays put.
        if (cursor.atBlockStart())
            cursor.movePosition(QTextCursor::PreviousBlock, mode);
        else
            cursor.movePosition(QTextCursor::StartOfBlock, mode);
    } else {
        cursor.movePosition(QTextCursor::NextBlock, mode);
    }
    setTextCursor(cursor);
}

void ResizableImageTextEdit::moveBySentence(bool previous, bool keepAnchor) {
    QTextCursor cursor = textCursor();
    const auto mode = keepAnchor ? QTextCursor::KeepAnchor : QTextCursor::MoveAnchor;
    const QTextBlock block = cursor.block();
    // Sentence starts are counted from the paragraph's beginning, so the caret is brought to the
    // same scale and the block position is added back for the target.
    const int offset = cursor.position() - block.position();
    const QList<int> starts = sentenceStartPositions(block.text());
    std::optional<int> target;
    if (previous) {
        // Keeps the last start before the caret. With starts 0, 4 and 11 and the caret at 6, the
        // target is 4; from 4 itself it is 0, so repeated presses keep moving.
        for (int start : starts)
            if (start < offset)
                target = block.position() + start;
        // At the very start of a paragraph the caret goes to the last sentence of the one before.
        // In the first paragraph there is none and the caret stays.
        if (!target) {
            const QTextBlock before = block.previous();
            if (!before.isValid())
                return;
            target = before.position() + sentenceStartPositions(before.text()).last();
        }
    } else {
        // Takes the first start beyond the caret: from 6 in the same example that is 11. After the
        // last sentence the target is the start of the next paragraph, and at the end of the
        // document nothing moves.
        for (int start : starts)
            if (start > offset) {
                target = block.position() + start;
                break;
            }
        if (!target) {
            const QTextBlock after = block.next();
            if (!after.isValid())
                return;
            target = after.position();
        }
    }
    cursor.setPosition(*target, mode);
    setTextCursor(cursor);
}

} // namespace larkspan
