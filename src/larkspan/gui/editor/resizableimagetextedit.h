#pragma once

#include "gui/common/imagedragformats.h"

#include <QPixmap>
#include <QTextEdit>
#include <QTimer>
#include <optional>

namespace larkspan {

class ContentEditorHost;

// Drag formats of inline images: a library image id, and a placement being
// moved inside the editor ("<placement id>\t<old document position>").

// The content editor: a rich-text edit that draws its own caret while the
// document is empty, paints a node background under the text, carries the
// stored markup on copy, routes pastes and image drops to the window, and
// moves the caret by paragraph (Ctrl+Up/Down) and sentence (Alt+Left/Right).
class ResizableImageTextEdit : public QTextEdit {
    Q_OBJECT
public:
    explicit ResizableImageTextEdit(QWidget *parent = nullptr);

    // Where copy, paste, drops and double-clicks are routed; every routing
    // step is skipped while it is null.
    ContentEditorHost *host = nullptr;

    // Empty bytes clear the background; opacity defaults to 0.35 (clamped to
    // 0..1), fit to "cover".
    void setBackgroundImagePlacement(const QByteArray &imageBytes, std::optional<double> opacity = std::nullopt,
                                     const QString &fit = {});
    bool hasBackgroundImage() const { return !m_bgPixmap.isNull(); }
    double backgroundOpacity() const { return m_bgOpacity; }
    QString backgroundFit() const { return m_bgFit; }
    bool cursorOn() const { return m_cursorOn; }
    bool isBlinkTimerActive() const { return m_blinkTimer.isActive(); }

    static bool hasInlineImageMime(const QMimeData *source);
    // Offset 0 and the end of every run of white space after ".", "!" or "?".
    static QList<int> sentenceStartPositions(const QString &text);
    void moveByParagraph(bool previous, bool keepAnchor);
    void moveBySentence(bool previous, bool keepAnchor);

    // Public so the window can route a paste of its own through the same
    // order (and tests can hand in clipboard contents directly).
    bool canInsertFromMimeData(const QMimeData *source) const override;
    QMimeData *createMimeDataFromSelection() const override;
    void insertFromMimeData(const QMimeData *source) override;

protected:
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void onTextChanged();
    void toggleCursorBlink();
    void startBlink();
    bool documentEmpty() const;
    bool routingAvailable() const;
    bool pasteRouted(const QMimeData *source);

    bool m_cursorOn = true;
    QTimer m_blinkTimer;
    QPixmap m_bgPixmap;
    double m_bgOpacity = 0.35;
    QString m_bgFit = QStringLiteral("cover");
};

} // namespace larkspan
