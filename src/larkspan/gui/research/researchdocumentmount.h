#pragma once

#include <QPointer>

#include "gui/research/researchdropframe.h"

#include <functional>

class QLabel;
class QMimeData;

namespace larkspan {

class ResearchWork;

class DocumentService;
class ResearchPageHost;

// The framed area of the research document page: the attached document's
// glyph, name, size and type, taking any dropped file, a file path and a
// web address into the research document store and reporting the id; it
// never writes the research item.
class ResearchDocumentMount : public ResearchDropFrame {
    Q_OBJECT
public:
    // New documents go to the manuscript of the host's loaded item.
    explicit ResearchDocumentMount(ResearchPageHost &host, QWidget *parent = nullptr);

    void setDocumentService(DocumentService *service) { m_documents = service; }
    QString currentDocumentId() const { return m_documentId; }
    void setDocument(const QString &documentId);
    void detach();
    void ingestPath(const QString &path);
    void ingestUrl(const QString &url);
    // Where the bytes of a dropped, typed or downloaded file go instead of
    // straight into the store: the page reads their text first and stores
    // the document only once that is done (and not at all when cancelled).
    void setIngestHandler(std::function<void(const QByteArray &bytes, const QString &fileName)> handler) {
        m_ingest = std::move(handler);
    }

    QString nameText() const;
    QString factsText() const;
    QString glyphText() const;

signals:
    void documentAttached(const QString &documentId);
    void documentError(const QString &message);

protected:
    bool acceptsDrag(const QMimeData *data) const override { return hasLocalFile(data); }
    void dropEvent(QDropEvent *event) override;

private:
    QPointer<ResearchWork> m_download;
    std::function<void(const QByteArray &, const QString &)> m_ingest;
    static bool hasLocalFile(const QMimeData *data);
    bool readyToIngest();
    void insertBytes(const QByteArray &bytes, const QString &originalName);
    void attach(const QString &documentId);

    ResearchPageHost &m_host;
    DocumentService *m_documents = nullptr;
    QString m_documentId;
    QLabel *m_glyph = nullptr;
    QLabel *m_name = nullptr;
    QLabel *m_facts = nullptr;
};

} // namespace larkspan
