/*
 * Attaches a document to the loaded research item, keeps the text extracted from it, and opens the
 * document in an outside application. A typed path, a web address or a browsed file goes to the
 * mount, which returns the bytes through its ingest handler to readThenAttach. That reads the text
 * on a worker, then stores the document and has saveAttached write its id and text to the item.
 * The item's id is captured before the work starts, so the result reaches the right item even if
 * another is loaded meanwhile. Detaching comes in through storeAttached with an empty id and needs
 * no reading.
 */
#include "gui/research/researchdocumentpage.h"

#include "utils/stderrlog.h"
#include "gui/common/userprompts.h"
#include "gui/research/researchdetaillook.h"
#include "gui/research/researchdocumentmount.h"
#include "gui/research/researchwork.h"
#include "gui/research/researchpagehost.h"
#include "services/research/documentservice.h"
#include "services/research/documenttextextractor.h"
#include "utils/errorlog.h"
#include "utils/errors.h"
#include "utils/guardedhttpget.h"

#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalBlocker>
#include <QTemporaryFile>
#include <QUrl>
#include <QVBoxLayout>

namespace larkspan {

namespace {

// The document types a copy or a stored path may be opened as, by the
// extension and by what the bytes were sniffed as.
const QHash<QString, QStringList> &extensionsByMime() {
    // Both callers lower-case what they look up, so keys and extensions must be written in lower
    // case, and the extensions without a dot. Adding an entry widens two things at once: the
    // suffixes a temporary copy may have and the stored paths that may be opened.
    static const QHash<QString, QStringList> table{
        {"application/pdf", {"pdf"}},
        {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", {"docx"}},
        {"application/msword", {"doc"}},
        {"application/vnd.oasis.opendocument.text", {"odt"}},
        {"application/rtf", {"rtf"}},
        {"text/rtf", {"rtf"}},
        {"text/plain", {"txt", "text", "log"}},
        {"text/markdown", {"md", "markdown"}},
        {"text/html", {"html", "htm"}},
        {"text/csv", {"csv"}},
        {"application/json", {"json"}},
        {"application/xml", {"xml"}},
        {"application/epub+zip", {"epub"}},
    };
    return table;
}

} // namespace

// The name and the type must agree. "notes/Report.PDF" with application/pdf gives the base
// "Report.PDF", the extension "pdf" and so ".pdf"; the same name with text/plain gives ".bin".
QString ResearchDocumentPage::temporarySuffix(const QString &originalName, const QString &mimeType) {
    // Only the last component counts: a name from a bundle may carry folders.
    const QString base = originalName.section(QLatin1Char('/'), -1).section(QLatin1Char('\\'), -1);
    const qsizetype dot = base.lastIndexOf(QLatin1Char('.'));
    // Covers a name with no dot (-1) and one whose only dot comes first (0), such as ".pdf", which
    // has no base name.
    if (dot <= 0)
        return QStringLiteral(".bin");
    const QString extension = base.mid(dot + 1).toLower();
    // Also turns away the empty extension of a name that ends in a dot, such as "report.".
    static const QRegularExpression plain(QStringLiteral("^[a-z0-9]{1,10}$"));
    if (!plain.match(extension).hasMatch())
        return QStringLiteral(".bin");
    const QStringList fitting = extensionsByMime().value(mimeType.toLower());
    // Sniffed as nothing in particular: the name's word is taken only for a
    // type that opens as text, so a ".exe" or ".desktop" never gets run.
    if (fitting.isEmpty())
        return QStringLiteral(".bin");
    return fitting.contains(extension) ? QLatin1Char('.') + extension : QStringLiteral(".bin");
}

// Judges by the name alone; the file is neither read nor checked for existence. The part after the
// last dot decides, so "report.final.PDF" passes as "pdf" and "report.pdf.sh" fails as "sh".
bool ResearchDocumentPage::isOpenableDocumentPath(const QString &path) {
    const QString extension = QFileInfo(path).suffix().toLower();
    if (extension.isEmpty())
        return false;
    for (const QStringList &extensions : extensionsByMime())
        if (extensions.contains(extension))
            return true;
    return false;
}

ResearchDocumentPage::ResearchDocumentPage(ResearchPageHost &host, QWidget *parent)
    : ResearchLeafPage(host, QStringLiteral("document"), QStringLiteral("DOCUMENT"), parent) {
    m_mount = new ResearchDocumentMount(host, this);
    content()->addWidget(m_mount);
    auto *row = new QHBoxLayout;
    m_path = new QLineEdit(this);
    m_path->setObjectName(QStringLiteral("researchDocumentPath"));
    m_path->setPlaceholderText(QStringLiteral("Paste a file path or URL, then press Enter"));
    auto *browseButton = new QPushButton(QStringLiteral("Browse\u2026"), this);
    m_detach = new QPushButton(QStringLiteral("Detach"), this);
    m_open = new QPushButton(QStringLiteral("Open externally\u2026"), this);
    row->addWidget(m_path, 1);
    row->addWidget(browseButton);
    row->addWidget(m_detach);
    row->addWidget(m_open);
    content()->addLayout(row);
    content()->addSpacing(8);
    auto *label = new QLabel(QStringLiteral("EXTRACTED TEXT"), this);
    label->setObjectName(QStringLiteral("researchLeafKind"));
    content()->addWidget(label);
    m_text = makeTextField(
        QStringLiteral("researchDocText"),
        QStringLiteral("Extracted text will appear here after you attach a document.  PDF, DOCX, RTF and plain-text "
                       "formats extract in-app; other formats open via the system viewer."),
        QStringLiteral("background: %1; border: 1px solid %2; border-radius: 4px; padding: 12px 24px 12px 14px; "
                       "font-family: %3; font-size: 13px; color: %4;")
            .arg(ResearchDetailLook::colour(QStringLiteral("mount_drag_bg")),
                 ResearchDetailLook::colour(QStringLiteral("border")),
                 QString::fromLatin1(ResearchDetailLook::SERIF_STACK),
                 ResearchDetailLook::colour(QStringLiteral("text"))));
    // The text comes from extraction and is written by saveAttached, not by the page's ordinary
    // field save.
    m_text->setReadOnly(true);
    content()->addWidget(m_text, 1);

    // Enter ingests first; the save editingFinished then runs stores the
    // emptied field.
    connect(m_path, &QLineEdit::returnPressed, this, &ResearchDocumentPage::submitPath);
    saveOnFinish(m_path);
    connect(browseButton, &QPushButton::clicked, this, &ResearchDocumentPage::browse);
    connect(m_detach, &QPushButton::clicked, m_mount, &ResearchDocumentMount::detach);
    // The mount sets its id before it emits, so updateDetach already reads the new state.
    connect(m_mount, &ResearchDocumentMount::documentAttached, this, &ResearchDocumentPage::updateDetach);
    connect(m_open, &QPushButton::clicked, this, &ResearchDocumentPage::openExternally);
    connect(m_mount, &ResearchDocumentMount::documentAttached, this, &ResearchDocumentPage::storeAttached);
    // With this handler the mount does not store the bytes itself. Without it, a document would
    // enter the store before its text was read, and cancelling could no longer leave the store
    // unchanged.
    m_mount->setIngestHandler(
        [this](const QByteArray &bytes, const QString &fileName) { readThenAttach(bytes, fileName); });
    connect(m_mount, &ResearchDocumentMount::documentError, this, &ResearchDocumentPage::warn);
}

void ResearchDocumentPage::warn(const QString &message) {
    host().prompts().warning(this, QStringLiteral("Document"), message);
}

// Blank input is ignored and leaves the field as it is. Anything that is not a web address is
// taken as a local path.
void ResearchDocumentPage::submitPath() {
    const QString text = m_path->text().trimmed();
    if (text.isEmpty())
        return;
    if (GuardedHttpGet::isWebAddress(text))
        m_mount->ingestUrl(text);
    else
        m_mount->ingestPath(text);
    m_path->clear();
}

void ResearchDocumentPage::browse() {
    const QString path = host().prompts().getOpenFileName(
        this, QStringLiteral("Choose a document"), QString(),
        QStringLiteral("Documents (*.pdf *.docx *.doc *.odt *.rtf *.txt *.md *.markdown *.html *.htm *.csv *.json "
                       "*.xml *.epub);;All files (*)"));
    // An empty path means the dialog was cancelled.
    if (!path.isEmpty())
        m_mount->ingestPath(path);
}

// For a detach the id is empty, so the lookup is skipped and saveAttached receives an empty id and
// an empty text, which replace the old link and its extracted text.
void ResearchDocumentPage::storeAttached(const QString &documentId) {
    const QString itemId = host().loadedItemId();
    if (!host().researchStore() || itemId.isEmpty())
        return;
    QString text;
    if (!documentId.isEmpty() && host().documentStore()) {
        std::optional<DocumentRecord> record;
        try {
            record = host().documentStore()->getDocument(documentId);
        } catch (const LarkspanError &error) {
            ignoreError(error, "a document that cannot be read gives no extracted text");
        }
        if (record && !record->data.isEmpty()) {
            // Stored already: only its text is missing, which is read as for a new file.
            readThenAttach(record->data, record->originalName.value_or(QString()));
            return;
        }
    }
    saveAttached(itemId, documentId, text);
}

// Returns while the worker is still reading. Nothing is stored or shown until the finishing
// callback runs, and that callback checks the host again.
void ResearchDocumentPage::readThenAttach(const QByteArray &bytes, const QString &fileName) {
    // Taken now and carried into the callback, because the user may load another item during the
    // read.
    const QString itemId = host().loadedItemId();
    if (!host().researchStore() || !host().documentStore() || itemId.isEmpty())
        return;
    if (m_reading) {
        // The file taken last is the one the item keeps.
        m_reading->cancel();
        m_reading.clear();
    }
    // The text is read on a worker (a PDF may be long or crafted); the
    // document is stored and the item takes it with its text once the text
    // is in, so a cancelled read changes nothing.
    auto extract = std::make_shared<DocumentTextExtractor::Extract>();
    const QString mimeType = DocumentService::sniffDocumentMime(bytes, fileName);
    // Both callbacks share the extract object: the worker fills it and the finishing callback
    // reads it. The bytes are captured by value, so they outlive the caller's buffer.
    m_reading = ResearchWork::start(
        this, QStringLiteral("Document"), QStringLiteral("Reading the document\u2026"),
        [extract, bytes, mimeType](WorkControl &control) {
            *extract = DocumentTextExtractor::extract(bytes, mimeType, [&control](int done, int total) {
                // The count of finished pages starts at zero, so 0 of 12 is shown as "page 1 of
                // 12".
                control.progress(done, total,
                                 QStringLiteral("Reading the document\u2026 page %1 of %2").arg(done + 1).arg(total));
                // Returning false is how a cancel reaches the extractor between progress reports.
                return !control.cancelled();
            });
        },
        [this, extract, itemId, bytes, fileName](bool cancelled) {
            // Either flag ends the matter: the work may have been cancelled, or the extractor may
            // have stopped partway and hold only part of the text.
            if (cancelled || extract->cancelled)
                return;
            // The manuscript and the service are asked for afresh, not captured, since either may
            // have changed during the read.
            const QString manuscriptId = host().loadedManuscriptId();
            DocumentService *documents = host().documentStore();
            if (!documents || manuscriptId.isEmpty())
                return; // the manuscript went while the text was read
            QString documentId;
            try {
                documentId = documents->insertDocument(bytes, std::nullopt, fileName).id;
            } catch (const LarkspanError &error) {
                warn(QStringLiteral("Document ingest failed: ") + error.message());
                return;
            }
            // The extractor's note stands in only when there is no text at all. An empty text with
            // the note "no text layer" becomes "[no text layer]"; if there is text, the note is
            // not shown.
            const QString text = extract->text.isEmpty() && !extract->note.isEmpty()
                                     ? QLatin1Char('[') + extract->note + QLatin1Char(']')
                                     : extract->text;
            // The mount is touched only while the same item is on screen. setDocument emits
            // nothing, so this does not lead back into storeAttached, and the Detach button has to
            // be refreshed by hand.
            if (host().loadedItemId() == itemId) {
                m_mount->setDocument(documentId);
                updateDetach();
            }
            // Written under the captured id, so an item that is no longer loaded still gets its
            // document.
            saveAttached(itemId, documentId, text);
        });
}

// The link and the text go into one update, so the item does not keep one document's id beside
// another's text. If the update fails, the text on the page stays as it was.
void ResearchDocumentPage::saveAttached(const QString &itemId, const QString &documentId, const QString &text) {
    ResearchLibraryService *store = host().researchStore();
    if (!store)
        return;
    try {
        ResearchItemUpdate update;
        update.documentId = documentId;
        update.excerptText = text;
        store->update(itemId, update);
    } catch (const LarkspanError &error) {
        warn(QStringLiteral("Could not save document link: ") + error.message());
        return;
    }
    if (host().loadedItemId() != itemId)
        return; // stored; the page shows it when the item is loaded again
    // Blocks the text field's own change signals while it is filled; the change is reported once,
    // through the host, on the last line.
    const QSignalBlocker blocker(m_text);
    m_text->setPlainText(text);
    host().itemWasModified();
}

// Nothing here emits documentAttached, so showing a record does not start a read or write the link
// back. updateDetach comes after setDocument because it reads the mount's id.
void ResearchDocumentPage::fillContent(const ResearchItem &record) {
    m_path->setText(text(record.url));
    m_mount->setDocument(text(record.documentId));
    m_text->setPlainText(text(record.excerptText));
    updateDetach();
}

void ResearchDocumentPage::updateDetach() { m_detach->setEnabled(!m_mount->currentDocumentId().isEmpty()); }

// Only the address is collected here. The document id and the extracted text are left out because
// saveAttached writes them itself.
void ResearchDocumentPage::addContentChanges(ResearchItemUpdate &update) const { update.url = m_path->text(); }

// Works from the stored item, not from the fields on the page. The attached document comes first,
// as a temporary copy; the item's address is used only when no document data can be had. In both
// cases the user must confirm before anything is launched.
void ResearchDocumentPage::openExternally() {
    ResearchLibraryService *store = host().researchStore();
    const QString itemId = host().loadedItemId();
    if (!store || itemId.isEmpty())
        return;
    std::optional<ResearchItem> item;
    try {
        item = store->get(itemId);
    } catch (const LarkspanError &error) {
        warn(QStringLiteral("Could not read the research item: ") + error.message());
        logError("reading a research item to open its document", error);
        return;
    }
    if (!item)
        return;
    QUrl target;
    QString described;
    const QString documentId = text(item->documentId);
    // A missing record, one without data and one that cannot be read all leave the target empty,
    // which leads on to the item's address.
    if (!documentId.isEmpty() && host().documentStore()) {
        std::optional<DocumentRecord> record;
        try {
            record = host().documentStore()->getDocument(documentId);
        } catch (const LarkspanError &error) {
            ignoreError(error, "a document that cannot be read falls back to the item's outside source");
        }
        if (record && !record->data.isEmpty()) {
            // QTemporaryFile replaces the X's with characters that make the name unique. The
            // suffix comes after them, so the system can still choose a viewer by extension.
            QTemporaryFile copy(QDir::temp().filePath(
                QStringLiteral("lk_research_XXXXXX") +
                temporarySuffix(record->originalName.value_or(QString()), record->mimeType)));
            // The copy stays for the viewer; the program does not remove it.
            copy.setAutoRemove(false);
            // The order matters, since each step needs the one before. A short write counts as a
            // failure, and the flush brings out errors that buffering would hide, such as a full
            // disk, so a truncated copy is not opened.
            if (!copy.open() || copy.write(record->data) != record->data.size() || !copy.flush()) {
                printStderr(QStringLiteral("Larkspan: staging a research document to open: ") + copy.errorString());
                warn(QStringLiteral("The document could not be copied to the temporary folder to open it. Check that "
                                    "the disk is not full, then try again."));
                return;
            }
            // The name is final only once the file has been opened. The file object closes at the
            // end of this block, before a viewer is launched.
            target = QUrl::fromLocalFile(copy.fileName());
            described = QStringLiteral("temp file");
        }
    }
    const QString source = text(item->url).trimmed();
    if (target.isEmpty() && !source.isEmpty()) {
        if (GuardedHttpGet::isWebAddress(source))
            target = QUrl(source);
        else if (source.startsWith(QLatin1String("file://"), Qt::CaseInsensitive))
            target = QUrl(source);
        else
            target = QUrl::fromLocalFile(source);
        described = QStringLiteral("original source");
        // A local target must have a document extension, because the system might run a program or
        // script instead of showing it. Temporary copies do not come through here; temporarySuffix
        // has already limited their extension.
        if (target.isLocalFile() && !isOpenableDocumentPath(target.toLocalFile())) {
            warn(QStringLiteral("Only document files (PDF, DOCX, DOC, ODT, RTF, TXT, MD, HTML, CSV, JSON, XML, EPUB) "
                                "can be opened from a stored path."));
            return;
        }
        // Checks the parsed address, not the text it came from, because the parsed form is what
        // gets launched.
        if (!target.isLocalFile() && !GuardedHttpGet::isWebAddress(target.toString())) {
            warn(QStringLiteral("Only document files and web addresses can be opened from a stored source."));
            return;
        }
    }
    // Reached when there was neither document data nor an address to use.
    if (target.isEmpty()) {
        warn(QStringLiteral("No document is attached and no external source is set."));
        return;
    }
    const int answer = host().prompts().choice(
        this, QMessageBox::Warning, QStringLiteral("Open document externally"),
        QStringLiteral("You are about to open this document in an external application on your system.\n\nSource: "
                       "%1\n%2\n\nLarkspan and Bramblecote have no control over external applications and accept no "
                       "liability for their content, behaviour, or security.  Proceed only if you trust this document.")
            .arg(described, target.toString()),
        {{QStringLiteral("Open"), QMessageBox::AcceptRole}, {QStringLiteral("Cancel"), QMessageBox::RejectRole}}, 1);
    // The answer is compared with the position of Open in the button list, 0. Any other answer
    // launches nothing.
    if (answer != 0)
        return;
    if (!host().prompts().openUrl(target))
        warn(QStringLiteral("Your system could not launch a viewer for this document."));
}

} // namespace larkspan
