/*
 * Carries out the editor's picture commands, from menu and clipboard to insertion and drag. A
 * picture exists as a placement record in the image service and as a token naming that placement
 * in the node's markup. In the resolved view the shown document holds image fragments instead of
 * tokens, so an edit is made on a scratch copy of the markup, stored, and shown by loading the
 * node again. In the markup view the live document is edited directly. Fragment positions and
 * markup positions differ, so they are converted or matched by counting copies before use.
 */
#include "gui/editor/inlineimagecommands.h"

#include "gui/common/imagedialogs.h"
#include "gui/common/imagelibrary.h"
#include "gui/common/imagedragformats.h"
#include "gui/common/nodeselection.h"
#include "gui/common/openmanuscript.h"
#include "gui/common/statuserror.h"
#include "gui/common/userprompts.h"
#include "gui/editor/editorcommands.h"
#include "gui/editor/inlineimageselection.h"
#include "gui/editor/nodebackground.h"
#include "gui/editor/resizableimagetextedit.h"
#include "gui/editor/resolvedviewcontroller.h"
#include "gui/common/imagedragformats.h"
#include "services/store/nodetype.h"
#include "utils/errorlog.h"
#include "utils/imagetokens.h"
#include "utils/errors.h"

#include <QApplication>
#include <QClipboard>
#include <QDrag>
#include <QImage>
#include <QMenu>
#include <QMimeData>
#include <QPixmap>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>
#include <QTimer>
#include <cstdio>

namespace larkspan {

namespace {

// Marks an image format's name as a placement: what follows the prefix is the placement id, so
// "image:ab12" stands for placement "ab12". Images with other names are passed over.
const QString IMAGE_NAME_PREFIX = QStringLiteral("image:");

// The store's sentence for a write the resolved view could not make.
QString storeErrorOf(const ResolvedViewController &resolved) {
    // The fallback keeps the dialogs from ending in an empty sentence when the controller recorded
    // no error.
    return resolved.lastStoreError().isEmpty() ? QStringLiteral("The node could not be saved.")
                                               : resolved.lastStoreError();
}

// Falls from the name to the short id to a fixed word, so a preview or drag is never left
// untitled. An empty name counts as no name.
QString imageTitle(const ImageRecord &image) {
    if (image.name && !image.name->isEmpty())
        return *image.name;
    return image.shortId.isEmpty() ? QStringLiteral("Image") : image.shortId;
}

} // namespace

// The context is copied, but its references and pointers still lead to the window's own objects,
// which must outlive this one.
InlineImageCommands::InlineImageCommands(Context context, QObject *parent) : QObject(parent), m(context) {}

InlineImageCommands::~InlineImageCommands() = default;

// True implies that the controller exists, so code behind a positive answer uses
// m.commands.resolvedView() without a null check.
bool InlineImageCommands::resolvedView() const {
    const ResolvedViewController *resolved = m.commands.resolvedView();
    return resolved && resolved->inResolvedView();
}

// Asked anew at each command, since the editor's state can change between building a menu and
// running its action.
bool InlineImageCommands::readOnly() const { return m.contentEdit.isReadOnly(); }

// A std::exception ends here in the status bar, so callers can use this as their last step once a
// change is stored. Without the hook nothing happens.
void InlineImageCommands::reload() {
    if (hooks.reloadNode) {
        try {
            hooks.reloadNode();
        } catch (const std::exception &error) {
            // The view stays as it was.
            showStatusError(m.statusBar, QStringLiteral("The node could not be reloaded"), error);
        }
    }
}

// Searches just the text block around the position. Where two pictures touch, the shared position
// belongs to the first, as the walk goes from left to right.
std::optional<ImageFragmentHit> InlineImageCommands::fragmentAt(int documentPosition) const {
    const QTextBlock block = m.contentEdit.document()->findBlock(documentPosition);
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        if (!fragment.isValid() || !fragment.charFormat().isImageFormat())
            continue;
        const int start = fragment.position();
        const int length = fragment.length();
        // The end counts as inside because a caret behind a picture still means that picture: a
        // fragment at 10 with length 1 answers to positions 10 and 11.
        if (documentPosition < start || documentPosition > start + length)
            continue;
        const QString name = fragment.charFormat().toImageFormat().name();
        if (name.startsWith(IMAGE_NAME_PREFIX))
            return ImageFragmentHit{name.mid(IMAGE_NAME_PREFIX.size()), start, length};
    }
    return std::nullopt;
}

// Goes from the click to a caret position, from there to the fragment, and from its placement id
// to the two records. Everything is read before the menu is built, so a failure yields no menu
// instead of a partial one.
std::unique_ptr<QMenu> InlineImageCommands::buildImageContextMenu(const QPoint &globalPos) {
    if (!m.images)
        return nullptr;
    // cursorForPosition expects viewport coordinates, while the click arrives in global ones.
    QWidget *viewport = m.contentEdit.viewport();
    const int position = m.contentEdit.cursorForPosition(viewport->mapFromGlobal(globalPos)).position();
    const std::optional<ImageFragmentHit> hit = fragmentAt(position);
    if (!hit)
        return nullptr;
    std::optional<PlacementRecord> placement;
    std::optional<ImageRecord> image;
    try {
        placement = m.images->getPlacement(hit->placementId);
        if (placement)
            image = m.images->getImage(placement->imageId);
    } catch (const std::exception &error) {
        // Logged without a dialog: the click then simply counts as not being on a picture.
        logError(QStringLiteral("Reading the picture under the cursor"), error);
        return nullptr;
    }
    // A fragment can outlive its records; with either one missing the actions would have nothing
    // to work on.
    if (!placement || !image)
        return nullptr;

    // The actions run after this method has returned, so they capture copies of the id, range and
    // record, not references to locals. The range is that of the document as it stands now.
    const bool editable = !readOnly();
    const QString id = hit->placementId;
    const int start = hit->start;
    const int end = hit->start + hit->length;
    const ImageRecord record = *image;
    // The editor is the menu's parent, yet the caller owns it: a QObject destroyed first takes
    // itself off its parent's list, so it is not deleted twice.
    auto menu = std::make_unique<QMenu>(&m.contentEdit);

    menu->addAction(QStringLiteral("Open Preview"), this, [this, record] { openPreview(record); });
    // The doubled ampersand shows as a single one; one alone would mark a keyboard shortcut.
    menu->addAction(QStringLiteral("Edit Name && Keywords\u2026"), this, [this, record] { editMeta(record); })
        ->setEnabled(editable);
    // A width or height of 0 counts as unset, so a placement with width 0 and no height is already
    // at natural size and the reset stays disabled.
    const bool sized = (placement->displayWidthPx && *placement->displayWidthPx) ||
                       (placement->displayHeightPx && *placement->displayHeightPx);
    menu->addAction(QStringLiteral("Reset to Natural Size"), this, [this, id] { resetNaturalSize(id); })
        ->setEnabled(editable && sized);
    menu->addAction(QStringLiteral("Resize\u2026"), this, [this, id] { resize(id); })->setEnabled(editable);

    QMenu *align = menu->addMenu(QStringLiteral("Vertical Alignment"));
    align->setEnabled(editable);
    // An unset alignment is treated as middle, and the case of a stored value is ignored.
    const QString current =
        placement->verticalAlign.isEmpty() ? VERTICAL_ALIGN_MIDDLE : placement->verticalAlign.toLower();
    QAction *middle = align->addAction(QStringLiteral("Middle"), this,
                                       [this, id] { setVerticalAlign(id, VERTICAL_ALIGN_MIDDLE); });
    middle->setCheckable(true);
    // Two entries cover four stored values: top is ticked as Middle, and bottom and baseline are
    // both ticked as Bottom. Choosing Bottom stores the baseline value.
    middle->setChecked(current == VERTICAL_ALIGN_MIDDLE || current == VERTICAL_ALIGN_TOP);
    QAction *bottom = align->addAction(QStringLiteral("Bottom"), this,
                                       [this, id] { setVerticalAlign(id, VERTICAL_ALIGN_BASELINE); });
    bottom->setCheckable(true);
    bottom->setChecked(current == VERTICAL_ALIGN_BOTTOM || current == VERTICAL_ALIGN_BASELINE);

    menu->addSeparator();
    menu->addAction(QStringLiteral("Cut"), this, [this, id, start, end] { tokenCut(id, start, end); })
        ->setEnabled(editable);
    // Stays enabled in a read-only editor, since copying changes neither the document nor the
    // store.
    menu->addAction(QStringLiteral("Copy"), this, [this, id] { tokenCopy(id); });
    menu->addAction(QStringLiteral("Delete"), this, [this, id, start, end] { tokenDelete(id, start, end); })
        ->setEnabled(editable);
    menu->addSeparator();
    const QString imageId = record.id;
    // Depends on whether the node takes a background, not on the editable flag used above.
    menu->addAction(QStringLiteral("Apply as Background (current page)"), this,
                    [this, imageId] { m.background.setBackgroundRequested(imageId); })
        ->setEnabled(m.background.nodeTakesBackground());
    menu->addSeparator();
    menu->addAction(QStringLiteral("Show in Library Panel"), this, [this, imageId] { showInLibrary(imageId); });
    return menu;
}

bool InlineImageCommands::maybeShowImageContextMenu(const QPoint &globalPos) {
    std::unique_ptr<QMenu> menu = buildImageContextMenu(globalPos);
    if (!menu)
        return false;
    // exec blocks until the menu is closed, so the local owner keeps it alive for as long as it is
    // open.
    menu->exec(globalPos);
    return true;
}

void InlineImageCommands::openPreview(const ImageRecord &image) {
    // A record without picture bytes has nothing to preview.
    if (image.data.isEmpty())
        return;
    m.dialogs.preview(image.data, imageTitle(image), m.dialogParent);
}

void InlineImageCommands::editMeta(const ImageRecord &image) {
    const std::optional<QString> &manuscriptId = m.manuscript.id();
    if (!m.images || !manuscriptId)
        return;
    // The library is refreshed just when the dialog reports a change. A failed refresh gets its
    // own message, because the details are already stored by then.
    if (m.dialogs.editDetails(m.images, *manuscriptId, image, m.dialogParent)) {
        try {
            m.library.refreshLibrary(image.id);
        } catch (const std::exception &error) {
            // The panel shows the new name at its next refresh.
            showStatusError(m.statusBar, QStringLiteral("The image library could not be refreshed"), error);
        }
    }
}

void InlineImageCommands::resetNaturalSize(const QString &placementId) {
    if (!m.images)
        return;
    try {
        m.images->resetNaturalSize(placementId);
    } catch (const std::exception &error) {
        m.prompts.critical(&m.dialogParent, QStringLiteral("Reset to Natural Size"),
                           QStringLiteral("Failed to reset image size:\n") + errorText(error));
        // Nothing was stored, so loading the node again would show no difference.
        return;
    }
    reload();
}

void InlineImageCommands::resize(const QString &placementId) {
    if (!m.images)
        return;
    // The dialog is given the service and the placement id; its result decides whether the node
    // has to be shown again.
    if (m.dialogs.resizePlacement(m.images, placementId, m.dialogParent))
        reload();
}

void InlineImageCommands::setVerticalAlign(const QString &placementId, const QString &value) {
    if (!m.images)
        return;
    try {
        // Sets the alignment alone; the size fields are not touched here.
        PlacementDisplayUpdate update;
        update.verticalAlign = value;
        m.images->updatePlacementDisplay(placementId, update);
    } catch (const std::exception &error) {
        m.prompts.critical(&m.dialogParent, QStringLiteral("Vertical Alignment"),
                           QStringLiteral("Failed to save vertical alignment:\n") + errorText(error));
        return;
    }
    reload();
}

// Puts the token on the clipboard as plain text, not the picture. It still names the original
// placement; clonePastedImagePlacements gives a pasted copy its own.
void InlineImageCommands::tokenCopy(const QString &placementId) {
    QApplication::clipboard()->setText(tokenFor(placementId));
}

void InlineImageCommands::tokenCut(const QString &placementId, int start, int end) {
    // Copied first, so the token is on the clipboard even if the removal fails. In a read-only
    // editor the copy is all that happens.
    tokenCopy(placementId);
    tokenDelete(placementId, start, end);
}

// For token "AB" in "xABABAB", ordinal 1 finds the copy at 1, resumes at 3 and returns 3.
int InlineImageCommands::nthTokenOccurrence(const QString &plainText, const QString &token, int ordinal) {
    // An empty token would match at once everywhere without moving the search on.
    if (ordinal < 0 || token.isEmpty())
        return -1;
    qsizetype from = 0;
    qsizetype found = -1;
    // Runs ordinal + 1 times, as ordinal 0 already needs one search.
    for (int i = 0; i <= ordinal; ++i) {
        found = plainText.indexOf(token, from);
        if (found < 0)
            return -1;
        from = found + token.size();
    }
    return int(found);
}

// The range is used as it stands in the markup view. In the resolved view just its start matters,
// to tell which copy was meant, because the token in the markup has a length and position of its
// own.
void InlineImageCommands::tokenDelete(const QString &placementId, int start, int end) {
    if (readOnly())
        return;
    if (!resolvedView()) {
        if (end <= start)
            return;
        // The markup view with rendered images: the fragment goes from the
        // live document only, and reaches the store with the next save.
        m.updatingUi = true;
        // A cursor of its own on the document, so the author's caret and selection are not used
        // for the removal. The flag is up for exactly this edit and lowered before the shown text
        // is rebased.
        QTextCursor cursor(m.contentEdit.document());
        cursor.setPosition(start);
        cursor.setPosition(end, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
        m.updatingUi = false;
        if (ResolvedViewController *resolved = m.commands.resolvedView())
            resolved->rebaseShownText();
        return;
    }
    // Without the cached markup there is no text from which the token could be cut.
    if (m.commands.resolvedView()->markupHtml().isEmpty())
        return;
    // A deletion needs no further change to the scratch copy, so the follow-up does nothing.
    takeTokenOutOfMarkup(placementId, start, QStringLiteral("Delete Image"),
                         QStringLiteral("Failed to remove image from manuscript:\n"),
                         [](QTextCursor &, int) {});
}

// Links the shown document to the markup by counting: the n-th fragment of a placement is taken to
// be the n-th copy of its token. If a placement stands three times and the second is meant, the
// ordinal is 1 and the second token goes.
void InlineImageCommands::takeTokenOutOfMarkup(const QString &placementId, int fragmentStart,
                                               const QString &failureTitle, const QString &failureText,
                                               const std::function<void(QTextCursor &, int)> &afterRemoval) {
    // Counted before the edit and the reload, while the fragment's start still fits the shown
    // document.
    const int ordinal = fragmentOrdinal(fragmentStart, placementId);
    if (ordinal < 0)
        return;
    const QString token = tokenFor(placementId);
    // Separates the two ways to fail: a token that was not found ends quietly, while a removal
    // that could not be stored is reported.
    bool changed = false;
    const bool stored = m.commands.resolvedView()->editMarkupCopy([&](QTextDocument &scratch) {
        const int at = nthTokenOccurrence(scratch.toPlainText(), token, ordinal);
        if (at < 0)
            return false;
        QTextCursor cursor(&scratch);
        cursor.setPosition(at);
        cursor.setPosition(at + int(token.size()), QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
        // Runs within the same edit, so a removal and what follows it are stored together or not
        // at all. The cursor now stands where the token began.
        afterRemoval(cursor, at);
        changed = true;
        return true;
    });
    if (!changed)
        return;
    if (!stored) {
        const QString error = storeErrorOf(*m.commands.resolvedView());
        std::fputs((failureTitle + QStringLiteral(": ") + error + QLatin1Char('\n')).toUtf8().constData(), stderr);
        m.prompts.critical(&m.dialogParent, failureTitle, failureText + error);
        return;
    }
    // Cleared before the reload, because the selection holds a position in the document about to
    // be replaced.
    m.selectionFrame.clearInlineImageSelection();
    reload();
}

void InlineImageCommands::showInLibrary(const QString &imageId) {
    try {
        m.library.showImage(imageId);
    } catch (const std::exception &error) {
        showStatusError(m.statusBar, QStringLiteral("The image could not be shown in the library"), error);
    }
}

// Counts the fragments of this placement ahead of the wanted one through the whole document. With
// copies at 5, 20 and 31, a start of 20 gives 1. The start must match exactly; a position inside
// or behind a fragment gives -1.
int InlineImageCommands::fragmentOrdinal(int fragmentStart, const QString &placementId) const {
    const QString wanted = IMAGE_NAME_PREFIX + placementId;
    int index = 0;
    for (QTextBlock block = m.contentEdit.document()->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid() || !fragment.charFormat().isImageFormat() ||
                fragment.charFormat().toImageFormat().name() != wanted)
                continue;
            if (fragment.position() == fragmentStart)
                return index;
            ++index;
        }
    }
    return -1;
}

// A pasted token still names the placement it was copied from, so a resize or new alignment of one
// picture would change both. Each token whose placement can be read and copied is rewritten to
// name a new placement in the open node.
std::pair<int, int> InlineImageCommands::clonePastedImagePlacements(int rangeStart, int rangeEnd) {
    const std::optional<QString> &manuscriptId = m.manuscript.id();
    const std::optional<NodeRef> node = m.selection.node();
    QTextDocument *document = m.contentEdit.document();
    const QString plain = document->toPlainText();
    // The range counts characters of the plain text. One that is empty or reaches outside it is
    // handed back with nothing done.
    if (!m.images || !manuscriptId || !node || rangeEnd <= rangeStart || rangeStart < 0 || rangeEnd > plain.size())
        return {rangeStart, rangeEnd};

    struct Found {
        int start;
        int length;
        QString id;
    };
    QList<Found> tokens;
    // The search sees just the pasted part, so its offsets are shifted back: a match at 3 in a
    // range starting at 40 lies at 43 in the document. The ids are lowercased for the lookup.
    auto it = inlineImageTokenRe().globalMatch(plain.mid(rangeStart, rangeEnd - rangeStart));
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        tokens.append({rangeStart + int(match.capturedStart(0)), int(match.capturedLength(0)),
                       match.captured(1).toLower()});
    }
    const bool resolved = resolvedView();
    // Goes from the last token to the first, so a replacement cannot move the positions of those
    // still to be handled.
    for (auto token = tokens.crbegin(); token != tokens.crend(); ++token) {
        PlacementRecord created;
        try {
            const std::optional<PlacementRecord> source = m.images->getPlacement(token->id);
            // A token whose placement is gone stays as pasted, since there is nothing to copy
            // from.
            if (!source || source->imageId.isEmpty())
                continue;
            // The copy belongs to the node pasted into, but takes size, alignment, caption and
            // alternative text from its source.
            PlacementFields fields;
            fields.nodeId = node->nodeId;
            fields.nodeType = toString(node->nodeType);
            fields.displayWidthPx = source->displayWidthPx;
            fields.displayHeightPx = source->displayHeightPx;
            fields.alignment = source->alignment;
            fields.caption = source->caption;
            fields.altText = source->altText;
            created = m.images->createPlacement(
                *manuscriptId, source->imageId,
                source->placementKind.isEmpty() ? PLACEMENT_INLINE : source->placementKind, fields);
        } catch (const std::exception &failure) {
            logError(QStringLiteral("Copying a picture's placement"), failure);
            // One failure leaves its own token unchanged and does not keep the others from being
            // copied.
            continue;
        }
        const QString replacement = tokenFor(created.id);
        if (!resolved && m.commands.resolvedView()) {
            // The markup view protects raw tokens; this rewrite is its own.
            m.commands.resolvedView()->replaceRawToken(token->start, token->start + token->length, replacement);
        } else {
            // insertText replaces the selected token in one step.
            QTextCursor cursor(document);
            cursor.setPosition(token->start);
            cursor.setPosition(token->start + token->length, QTextCursor::KeepAnchor);
            cursor.insertText(replacement);
        }
    }
    return {rangeStart, rangeEnd};
}

// Creates the placement first, because the token needs its id. The token then goes in at the live
// caret where tokens are shown as text, or otherwise into the markup through a scratch copy.
void InlineImageCommands::insertInline(const QString &imageId) {
    const std::optional<QString> &manuscriptId = m.manuscript.id();
    const std::optional<NodeRef> node = m.selection.node();
    if (!manuscriptId || !node) {
        m.prompts.information(&m.dialogParent, QStringLiteral("No node"),
                              QStringLiteral("Select a chapter, scene, or section before inserting an image."));
        return;
    }
    if (!m.images)
        return;
    PlacementRecord placement;
    try {
        PlacementFields fields;
        fields.nodeId = node->nodeId;
        fields.nodeType = toString(node->nodeType);
        placement = m.images->createPlacement(*manuscriptId, imageId, PLACEMENT_INLINE, fields);
    } catch (const std::exception &error) {
        m.prompts.critical(&m.dialogParent, QStringLiteral("Insert failed"), errorText(error));
        return;
    }
    const QString token = tokenFor(placement.id);
    ResolvedViewController *resolved = m.commands.resolvedView();
    // Also true when there is no controller, so the code behind the text branch can use `resolved`
    // without a check.
    const bool asText = !resolvedView() || (hooks.tokensShownAsText && hooks.tokensShownAsText());
    if (asText) {
        // Saved right after the insertion, and rebased after the save; the controller may be null
        // on this path.
        m.contentEdit.textCursor().insertText(token);
        m.commands.saveContentChange();
        if (resolved)
            resolved->rebaseShownText();
        m.contentEdit.setFocus();
        return;
    }
    if (resolved->markupHtml().isEmpty()) {
        m.prompts.warning(&m.dialogParent, QStringLiteral("Insert failed"),
                          QStringLiteral("Could not locate the cached markup for this node."));
        return;
    }
    const QTextCursor caret = m.contentEdit.textCursor();
    // The caret is a position in the shown document and must be converted for the markup. With a
    // selection the token goes in front of it and the selected text stays.
    const int markupPos = resolved->resolvedToMarkup(caret.selectionStart());
    int behindToken = -1;
    const bool stored = resolved->editMarkupCopy([&](QTextDocument &scratch) {
        // characterCount includes the closing paragraph mark, so the last valid position is one
        // less: "abc" counts 4 and allows 0 to 3.
        const int at = std::clamp(markupPos, 0, std::max(0, scratch.characterCount() - 1));
        QTextCursor cursor(&scratch);
        cursor.setPosition(at);
        cursor.insertText(token);
        // Kept as a markup position, since the shown document is about to be loaded again. A
        // 20-character token put in at 10 gives 30.
        behindToken = at + int(token.size());
        return true;
    });
    if (!stored) {
        const QString error = storeErrorOf(*resolved);
        std::fputs(("Insert image not saved: " + error + "\n").toUtf8().constData(), stderr);
        m.prompts.critical(&m.dialogParent, QStringLiteral("Save failed"), error);
        return;
    }
    reload();
    // Waits for the next turn of the event loop, so the caret is set after the running handlers
    // are done with the reloaded node. With `this` as context, the call is dropped if the object
    // is gone by then.
    QTimer::singleShot(0, this, [this, behindToken] {
        ResolvedViewController *view = m.commands.resolvedView();
        int position = behindToken;
        // The view is asked for again, as it may have changed since. Outside the resolved view the
        // markup position is used unconverted.
        if (view && view->inResolvedView())
            position = view->markupToResolved(behindToken);
        position = std::clamp(position, 0, std::max(0, m.contentEdit.document()->characterCount() - 1));
        QTextCursor cursor(m.contentEdit.document());
        cursor.setPosition(position);
        m.contentEdit.setTextCursor(cursor);
        m.contentEdit.ensureCursorVisible();
        m.contentEdit.setFocus();
    });
}

void InlineImageCommands::clipboardImagePaste(const QByteArray &bytes) {
    const std::optional<QString> &manuscriptId = m.manuscript.id();
    if (!m.images || !manuscriptId || !m.selection.node())
        return;
    // The picture first joins the library through the dialog. Without a record back from it,
    // nothing is inserted.
    if (const std::optional<ImageRecord> added = m.dialogs.addPasted(m.images, *manuscriptId, bytes, m.dialogParent))
        insertInline(added->id);
}

// Packs the placement id and the fragment's start into the drag, the two values moveDropped needs
// to find the same copy again. A missing image record costs just the title and thumbnail; a
// missing placement means no drag.
std::unique_ptr<QDrag> InlineImageCommands::buildMoveDrag(const QString &placementId, int documentPosition) {
    if (!m.images)
        return nullptr;
    std::optional<ImageRecord> image;
    try {
        const std::optional<PlacementRecord> placement = m.images->getPlacement(placementId);
        if (!placement)
            return nullptr;
        image = m.images->getImage(placement->imageId);
    } catch (const std::exception &failure) {
        logError(QStringLiteral("Reading a picture placement"), failure);
        return nullptr;
    }
    // Handed to the drag by setMimeData, which takes ownership, so it is not deleted here.
    auto *data = new QMimeData;
    data->setData(MOVE_INLINE_IMAGE_MIME, encodeMoveInlineImagePayload(placementId, documentPosition));
    data->setText(image ? imageTitle(*image) : QStringLiteral("Image"));
    auto drag = std::make_unique<QDrag>(m.contentEdit.viewport());
    drag->setMimeData(data);
    if (image) {
        const QImage picture = QImage::fromData(image->data);
        if (!picture.isNull()) {
            // The height follows the width: a picture of 960 by 480 is dragged as 96 by 48. Bytes
            // that cannot be decoded leave the drag without a thumbnail.
            drag->setPixmap(QPixmap::fromImage(picture.scaledToWidth(96, Qt::SmoothTransformation)));
            drag->setHotSpot(QPoint(0, 0));
        }
    }
    return drag;
}

void InlineImageCommands::startMoveDrag(const QString &placementId, int documentPosition) {
    // Ownership is released because Qt deletes a QDrag itself after the drag; a unique_ptr still
    // holding it would delete it a second time.
    if (std::unique_ptr<QDrag> drag = buildMoveDrag(placementId, documentPosition))
        drag.release()->exec(Qt::MoveAction);
}

// Expects the editor's caret to stand at the drop point already, as the target is read from it.
// Moves happen in the resolved view alone.
void InlineImageCommands::moveDropped(const QString &placementId, int oldDocumentPosition) {
    ResolvedViewController *resolved = m.commands.resolvedView();
    if (readOnly() || !resolvedView() || resolved->markupHtml().isEmpty() || !m.selection.node())
        return;
    const QString token = tokenFor(placementId);
    // Taken before the removal, in the markup's own positions.
    int target = resolved->resolvedToMarkup(m.contentEdit.textCursor().position());
    // Removal and insertion share one edit of the scratch copy, so a failed store cannot leave the
    // picture missing from its old place and absent from the new one.
    takeTokenOutOfMarkup(placementId, oldDocumentPosition, QStringLiteral("Move Image"),
                         QStringLiteral("Failed to move image:\n"),
                         [&](QTextCursor &cursor, int removedAt) {
                             // Taking the token out pulls the text behind it forward. With a
                             // 20-character token removed at 10, a target of 50 becomes 30, while
                             // one of 5 stays.
                             if (target > removedAt)
                                 target = std::max(0, target - int(token.size()));
                             QTextDocument &scratch = *cursor.document();
                             // Limited by the length after the removal, which is shorter than the
                             // text the target was measured in.
                             target = std::clamp(target, 0, std::max(0, scratch.characterCount() - 1));
                             cursor.setPosition(target);
                             cursor.insertText(token);
                         });
}

} // namespace larkspan
