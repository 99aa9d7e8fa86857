/*
 * Shows one stored document as a glyph, a name and a line of facts, and turns a dropped file, a
 * path or a web address into bytes for the document store. Local files and downloads both pass
 * readyToIngest and meet in insertBytes, which gives the bytes to the ingest handler if one is
 * set, and otherwise stores them and lets attach show and announce the new id. setDocument changes
 * only what is shown and emits nothing, while attach and detach also emit documentAttached.
 * Failures to take a document in go out through documentError.
 */
#include "gui/research/researchdocumentmount.h"

#include "gui/research/researchdetaillook.h"
#include "gui/research/researchicons.h"
#include "gui/research/researchpagehost.h"
#include "gui/research/researchwork.h"
#include "services/research/documentservice.h"
#include "services/research/researchdownload.h"
#include "utils/errorlog.h"
#include "utils/errors.h"

#include <QDragEnterEvent>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QStyle>
#include <QVBoxLayout>

namespace larkspan {

ResearchDocumentMount::ResearchDocumentMount(ResearchPageHost &host, QWidget *parent)
    : ResearchDropFrame(parent), m_host(host) {
    setObjectName(QStringLiteral("researchDocumentMount"));
    setAcceptDrops(true);
    setMinimumHeight(160);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(20);
    m_glyph = new QLabel(this);
    m_glyph->setObjectName(QStringLiteral("researchDocMountGlyph"));
    m_glyph->setFixedSize(96, 96);
    m_glyph->setAlignment(Qt::AlignCenter);
    m_glyph->setStyleSheet(QStringLiteral("font-size: 56px; background: %1; border: 1px solid %2; border-radius: 4px;")
                               .arg(ResearchDetailLook::colour(QStringLiteral("surface_white")),
                                    ResearchDetailLook::colour(QStringLiteral("border"))));
    layout->addWidget(m_glyph, 0, Qt::AlignTop | Qt::AlignLeft);
    auto *column = new QVBoxLayout;
    column->setSpacing(4);
    m_name = ResearchDetailLook::plainLabel(QString(), this); // the file's own name
    m_name->setObjectName(QStringLiteral("researchDocMountName"));
    m_name->setWordWrap(true);
    m_facts = ResearchDetailLook::plainLabel(QString(), this);
    m_facts->setObjectName(QStringLiteral("researchDocMountFacts"));
    m_facts->setStyleSheet(
        QStringLiteral("color: %1; font-size: 12px;").arg(ResearchDetailLook::colour(QStringLiteral("text"))));
    column->addWidget(m_name);
    column->addWidget(m_facts);
    column->addStretch(1);
    layout->addLayout(column, 1);
    // Runs last because setDocument writes to the three labels made above. The empty id puts the
    // mount in its "drop here" state.
    setDocument(QString());
}

QString ResearchDocumentMount::nameText() const { return m_name->text(); }
QString ResearchDocumentMount::factsText() const { return m_facts->text(); }
QString ResearchDocumentMount::glyphText() const { return m_glyph->text(); }

// Safe to call while an item is being loaded, since no signal follows that could lead to a save.
// The outcome is one of three texts: the drop hint, "(document not found)", or the document's name
// with its size and type.
void ResearchDocumentMount::setDocument(const QString &documentId) {
    // The id is kept even when the record turns out to be missing, so currentDocumentId still
    // reports a link that can be detached.
    m_documentId = documentId;
    const QString muted = QStringLiteral("color: %1; font-style: italic;")
                              .arg(ResearchDetailLook::colour(QStringLiteral("text_muted")));
    // Drawn, not an emoji: a system without an emoji font shows an empty box.
    m_glyph->setPixmap(ResearchIcons::kind(QStringLiteral("document")).pixmap(QSize(56, 56)));
    // Cleared before the early returns, so neither the hint nor the not-found text stands beside
    // the facts of the previous document.
    m_facts->clear();
    if (documentId.isEmpty() || !m_documents) {
        m_name->setStyleSheet(muted);
        m_name->setText(QStringLiteral("Drop a document here, or use the field below.\nAccepts PDF, DOCX, DOC, ODT, "
                                       "TXT, MD, HTML, RTF, CSV, JSON, XML."));
        return;
    }
    // Stays empty both when the store has no such record and when reading throws, so one check
    // below covers both.
    std::optional<DocumentRecord> record;
    try {
        record = m_documents->getDocument(documentId);
    } catch (const LarkspanError &error) {
        ignoreError(error, "a document that cannot be read shows as not found");
    }
    if (!record) {
        m_name->setStyleSheet(muted);
        m_name->setText(QStringLiteral("(document not found)"));
        return;
    }
    m_name->setStyleSheet(
        QStringLiteral("color: %1; font-weight: 700;").arg(ResearchDetailLook::colour(QStringLiteral("text"))));
    // A name that is absent and one that is empty are treated alike.
    const QString name = record->originalName.value_or(QString());
    m_name->setText(name.isEmpty() ? QStringLiteral("(untitled document)") : name);
    m_facts->setText(ResearchDetailLook::formatByteSize(record->byteSize) + QStringLiteral("  \u2022  ") +
                     (record->mimeType.isEmpty() ? QStringLiteral("unknown MIME") : record->mimeType));
}

// The display is emptied before the signal, so a slot that reads currentDocumentId already sees no
// document. The empty id in documentAttached means detached.
void ResearchDocumentMount::detach() {
    setDocument(QString());
    emit documentAttached(QString());
}

// Reports the reason for a refusal itself, so callers just return on false.
bool ResearchDocumentMount::readyToIngest() {
    if (!m_documents) {
        emit documentError(QStringLiteral("Document service is unavailable."));
        return false;
    }
    if (m_host.loadedManuscriptId().isEmpty()) {
        emit documentError(QStringLiteral("No manuscript loaded."));
        return false;
    }
    return true;
}

// Callers must have passed readyToIngest, because the store pointer is used here unchecked. With a
// handler set, storing, showing and reporting are all left to it, and documentAttached is not
// emitted from here.
void ResearchDocumentMount::insertBytes(const QByteArray &bytes, const QString &originalName) {
    if (m_ingest) {
        m_ingest(bytes, originalName);
        return;
    }
    QString id;
    try {
        id = m_documents->insertDocument(bytes, std::nullopt, originalName).id;
    } catch (const LarkspanError &error) {
        emit documentError(QStringLiteral("Document ingest failed: ") + error.message());
        return;
    }
    attach(id);
}

void ResearchDocumentMount::ingestPath(const QString &path) {
    if (!readyToIngest())
        return;
    qint64 cap = 0;
    try {
        cap = DOCUMENT_HARD_CAP_BYTES;
    } catch (const LarkspanError &error) {
        emit documentError(QStringLiteral("Document ingest failed: ") + error.message());
        return;
    }
    const ResearchDownload::Result file =
        ResearchDownload::readLocalFile(path, cap, QStringLiteral("document"));
    if (!file.ok) {
        emit documentError(file.error);
        return;
    }
    insertBytes(file.bytes, file.fileName);
}

void ResearchDocumentMount::ingestUrl(const QString &url) {
    if (!readyToIngest())
        return;
    // m_download is a QPointer, so this guard lifts by itself once the work object is destroyed.
    if (m_download)
        return; // another download is still running; this one was never started
    m_download = ResearchWork::download(this, QStringLiteral("Document"), url, ResearchDownload::Kind::Document,
                                        [this](const ResearchDownload::Result &download) {
                                            if (!download.ok) {
                                                emit documentError(download.error);
                                                return;
                                            }
                                            // Asked again because the service or the loaded item
                                            // may have changed while the download ran.
                                            if (readyToIngest())
                                                insertBytes(download.bytes, download.fileName);
                                        });
}

// An empty id is dropped here, since listeners would take it for a detach.
void ResearchDocumentMount::attach(const QString &documentId) {
    if (documentId.isEmpty())
        return;
    setDocument(documentId);
    emit documentAttached(documentId);
}

// One local file among several addresses is enough. Data without addresses gives an empty list and
// so false.
bool ResearchDocumentMount::hasLocalFile(const QMimeData *data) {
    for (const QUrl &url : data->urls())
        if (url.isLocalFile())
            return true;
    return false;
}

// The hint is switched off here because Qt sends no drag-leave event after a drop.
void ResearchDocumentMount::dropEvent(QDropEvent *event) {
    setDragHint(false);
    // Only the first local file is taken: with a web link, a.pdf and b.pdf dropped together, a.pdf
    // is ingested and b.pdf is not looked at.
    for (const QUrl &url : event->mimeData()->urls()) {
        if (url.isLocalFile()) {
            ingestPath(url.toLocalFile());
            // Accepted even if the file could not be read, as ingestPath has already reported that
            // through documentError.
            event->acceptProposedAction();
            return;
        }
    }
    event->ignore();
}

} // namespace larkspan
