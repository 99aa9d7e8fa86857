#pragma once

#include "services/images/imageservice.h"

#include <QDialog>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace larkspan {

class UserPrompts;

// Adds an image to the manuscript's library from a file or the clipboard, or
// edits an existing image's name and keywords.
class AddImageDialog : public QDialog {
    Q_OBJECT
public:
    enum class Mode { Add, Paste, EditMeta };

    AddImageDialog(ImageService *imageService, const QString &manuscriptId, Mode mode = Mode::Add,
                   const QByteArray &presetBytes = {}, const std::optional<ImageRecord> &existing = std::nullopt,
                   QWidget *parent = nullptr, UserPrompts *prompts = nullptr);

    // The record the store returned on acceptance; nothing otherwise.
    const std::optional<ImageRecord> &insertedImage() const { return m_result; }
    Mode mode() const { return m_mode; }

    // Reads a chosen file into the pending bytes; false (and a message) when
    // it cannot be read.
    bool loadFile(const QString &path);
    void pasteFromClipboard();

    // "…" and the last 49 characters past 50.
    static QString shortenedPath(const QString &path);

private:
    void browse();
    void save();
    void drawPreview();
    void showPreview();

    ImageService *m_images;
    UserPrompts &m_prompts;
    QString m_manuscriptId;
    Mode m_mode;
    std::optional<ImageRecord> m_existing;
    QByteArray m_pendingBytes;
    std::optional<QString> m_pendingFileName;
    std::optional<ImageRecord> m_result;

    QLabel *m_sourceLabel = nullptr;
    QLabel *m_preview = nullptr;
    QLabel *m_info = nullptr;
    QLabel *m_codeLine = nullptr;
    QLineEdit *m_nameEdit = nullptr;
    QLineEdit *m_keywordsEdit = nullptr;
    QPushButton *m_saveButton = nullptr;
};

} // namespace larkspan
