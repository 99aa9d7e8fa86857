#pragma once

#include "services/images/imageservice.h"

#include <QObject>
#include <QPoint>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class QDrag;
class QMenu;
class QTextCursor;
class QStatusBar;
class QTextDocument;
class QWidget;

namespace larkspan {

class ImageDialogs;
class ImageLibrary;
class InlineImageSelection;
class NodeBackground;
class EditorCommands;
class NodeSelection;
class OpenManuscript;
class ResizableImageTextEdit;
class UserPrompts;

// One image fragment of the editor's document: the placement it shows and
// its character range.
struct ImageFragmentHit {
    QString placementId;
    int start = -1;
    int length = 0;
};

// The window's commands on inline images: the image's right-click menu and
// its actions, inserting at the caret, pasting pictures and copied tokens,
// and moving an image by dragging it. Menus and drags are built by one call
// and run by another, so each can be read before it runs.
class InlineImageCommands : public QObject {
    Q_OBJECT
public:
    struct Context {
        ImageService *images;
        OpenManuscript &manuscript;
        NodeSelection &selection;
        EditorCommands &commands;
        ResizableImageTextEdit &contentEdit;
        UserPrompts &prompts;
        // The images area's dialogs (details, paste, size, background).
        ImageDialogs &dialogs;
        // The library page: showing an image there, and its list after an edit.
        ImageLibrary &library;
        // The selection frame and the node's background, both of the editor.
        InlineImageSelection &selectionFrame;
        NodeBackground &background;
        QWidget &dialogParent;
        QStatusBar *statusBar;
        bool &updatingUi;
    };

    InlineImageCommands(Context context, QObject *parent = nullptr);
    ~InlineImageCommands() override;

    // Set by the window; each is skipped while empty.
    struct Hooks {
        // Loads the open node again (the outline's selection round trip).
        std::function<void()> reloadNode;
        // Typewriter scrolling or focus mode: images stay tokens shown as text.
        std::function<bool()> tokensShownAsText;
    };
    Hooks hooks;

    // The image fragment at a document position (both ends of the fragment
    // count), when there is one.
    std::optional<ImageFragmentHit> fragmentAt(int documentPosition) const;
    // The image menu for a right-click at that global position; null when the
    // click is not on an image or its records cannot be read.
    std::unique_ptr<QMenu> buildImageContextMenu(const QPoint &globalPos);
    // Builds and runs it; false when there was none (the next menu of the chain follows).
    bool maybeShowImageContextMenu(const QPoint &globalPos);

    void openPreview(const ImageRecord &image);
    void editMeta(const ImageRecord &image);
    void resetNaturalSize(const QString &placementId);
    void resize(const QString &placementId);
    void setVerticalAlign(const QString &placementId, const QString &value);
    void tokenCopy(const QString &placementId);
    void tokenCut(const QString &placementId, int start, int end);
    void tokenDelete(const QString &placementId, int start, int end);
    void showInLibrary(const QString &imageId);

    // The 0-based index of the fragment starting at that position among the
    // fragments of the same placement; -1 when none starts there.
    int fragmentOrdinal(int fragmentStart, const QString &placementId) const;
    // New placements for the image tokens a paste brought into [start, end).
    std::pair<int, int> clonePastedImagePlacements(int rangeStart, int rangeEnd);
    void insertInline(const QString &imageId);
    void clipboardImagePaste(const QByteArray &bytes);

    // The move drag of a selected image; null when its placement is gone.
    std::unique_ptr<QDrag> buildMoveDrag(const QString &placementId, int documentPosition);
    void startMoveDrag(const QString &placementId, int documentPosition);
    void moveDropped(const QString &placementId, int oldDocumentPosition);

    // The position in a plain text where the n-th (0-based) copy of the token
    // starts, each search resuming behind the previous copy; -1 when there
    // are not that many.
    static int nthTokenOccurrence(const QString &plainText, const QString &token, int ordinal);

public slots:
    // Loads the open node again, so its images show as stored (the library changed).
    void reload();

private:
    bool resolvedView() const;
    bool readOnly() const;
    // Delete and move in the resolved view: the token of the image fragment
    // starting at `fragmentStart` (the same copy when one placement stands
    // several times) is cut from a scratch copy of the markup, which
    // `afterRemoval` may change further (cursor and the removed token's
    // position); once stored the selection ends and the node is shown
    // again. A failed store says so under the title given, in the text
    // given followed by the store's sentence.
    void takeTokenOutOfMarkup(const QString &placementId, int fragmentStart, const QString &failureTitle,
                              const QString &failureText,
                              const std::function<void(QTextCursor &cursor, int removedAt)> &afterRemoval);

    Context m;
};

} // namespace larkspan
