#pragma once

#include "gui/research/researchleafpage.h"

#include <QPointer>

class QPushButton;

namespace larkspan {

class ResearchDocumentMount;
class ResearchWork;

// The page of a research document: the document mount, a row to take a
// document in by path or address, browse, detach or open it outside the
// program, and the text extracted from it.
class ResearchDocumentPage : public ResearchLeafPage {
    Q_OBJECT
public:
    ResearchDocumentPage(ResearchPageHost &host, QWidget *parent);

    ResearchDocumentMount *mount() const { return m_mount; }
    QLineEdit *pathField() const { return m_path; }
    QPlainTextEdit *extractedText() const { return m_text; }
    // True while an attached document's text is read on the worker.
    bool isReading() const { return !m_reading.isNull(); }
    QPushButton *openButton() const { return m_open; }
    QPushButton *detachButton() const { return m_detach; }

    void openExternally();

    // The temporary copy's suffix: the extension of the document's base name
    // when it is 1 to 10 letters or digits that fit the document's type,
    // else ".bin".
    static QString temporarySuffix(const QString &originalName, const QString &mimeType);
    // Whether a stored path or file: address may be opened: only document
    // types the page knows, never programs or scripts.
    static bool isOpenableDocumentPath(const QString &path);

protected:
    void fillContent(const ResearchItem &record) override;
    void addContentChanges(ResearchItemUpdate &update) const override;

private:
    void submitPath();
    void browse();
    void storeAttached(const QString &documentId);
    void readThenAttach(const QByteArray &bytes, const QString &fileName);
    void saveAttached(const QString &itemId, const QString &documentId, const QString &text);
    void warn(const QString &message);
    // Detach is offered only while a document is attached.
    void updateDetach();

    ResearchDocumentMount *m_mount = nullptr;
    QLineEdit *m_path = nullptr;
    QPushButton *m_open = nullptr;
    QPushButton *m_detach = nullptr;
    QPlainTextEdit *m_text = nullptr;
    QPointer<ResearchWork> m_reading;
};

} // namespace larkspan
