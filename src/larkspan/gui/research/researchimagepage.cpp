/*
 * Joins the picture mount to the research item being shown. The path row and the Browse button
 * feed the mount, which answers with imageAttached or imageError. An attached or detached picture
 * is written to the item at once by storeAttached(), outside the save round the other fields of
 * the page go through. fillContent() goes the other way, from the record to the mount, and
 * triggers no write.
 */
#include "gui/research/researchimagepage.h"

#include "gui/common/userprompts.h"
#include "gui/research/researchimagemount.h"
#include "gui/research/researchpagehost.h"
#include "utils/errors.h"
#include "utils/guardedhttpget.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace larkspan {

ResearchImagePage::ResearchImagePage(ResearchPageHost &host, QWidget *parent)
    : ResearchLeafPage(host, QStringLiteral("image"), QStringLiteral("IMAGE"), parent) {
    m_mount = new ResearchImageMount(host, this);
    content()->addWidget(m_mount, 1);
    auto *row = new QHBoxLayout;
    m_path = new QLineEdit(this);
    m_path->setObjectName(QStringLiteral("researchImagePath"));
    m_path->setPlaceholderText(QStringLiteral("Paste a file path or URL, then press Enter"));
    m_browse = new QPushButton(QStringLiteral("Browse\u2026"), this);
    m_detach = new QPushButton(QStringLiteral("Detach"), this);
    row->addWidget(m_path, 1);
    row->addWidget(m_browse);
    row->addWidget(m_detach);
    content()->addLayout(row);

    connect(m_path, &QLineEdit::returnPressed, this, &ResearchImagePage::submitPath);
    connect(m_browse, &QPushButton::clicked, this, &ResearchImagePage::browse);
    connect(m_detach, &QPushButton::clicked, m_mount, &ResearchImageMount::detach);
    // Slots run in the order they were connected, so the Detach button follows the mount's new
    // state before the store is tried, whether or not that succeeds.
    connect(m_mount, &ResearchImageMount::imageAttached, this, &ResearchImagePage::updateDetach);
    connect(m_mount, &ResearchImageMount::imageAttached, this, &ResearchImagePage::storeAttached);
    // Inside this constructor the plain name host is the parameter, which the lambda does not
    // capture, so the method is called through this.
    connect(m_mount, &ResearchImageMount::imageError, this,
            [this](const QString &message) { this->host().prompts().warning(this, QStringLiteral("Image"), message); });
}

void ResearchImagePage::submitPath() {
    const QString text = m_path->text().trimmed();
    if (text.isEmpty())
        return;
    if (GuardedHttpGet::isWebAddress(text))
        m_mount->ingestUrl(text);
    else
        m_mount->ingestPath(text);
    m_path->clear();
}

void ResearchImagePage::browse() {
    const QString path =
        host().prompts().getOpenFileName(this, QStringLiteral("Choose an image"), QString(),
                                         QStringLiteral("Images (*.png *.jpg *.jpeg *.webp *.gif);;All files (*)"));
    // A cancelled dialog returns an empty path.
    if (!path.isEmpty())
        m_mount->ingestPath(path);
}

// Runs for an attachment and for a detachment, whose empty id is set in the update like any other.
// Without a store or a loaded item there is nothing to write to. The host hears of the change only
// after the update went through.
void ResearchImagePage::storeAttached(const QString &imageId) {
    ResearchLibraryService *store = host().researchStore();
    const QString itemId = host().loadedItemId();
    if (!store || itemId.isEmpty())
        return;
    try {
        ResearchItemUpdate update;
        update.imageId = imageId;
        store->update(itemId, update);
    } catch (const LarkspanError &error) {
        host().prompts().warning(this, QStringLiteral("Image"),
                                 QStringLiteral("Could not save image link: ") + error.message());
        return;
    }
    host().itemWasModified();
    host().imageLibraryWasChanged();
}

void ResearchImagePage::fillContent(const ResearchItem &record) {
    m_mount->setImage(text(record.imageId));
    m_path->clear();
    // setImage() emits no signal, so the button has to be brought up to date by hand.
    updateDetach();
}

void ResearchImagePage::updateDetach() { m_detach->setEnabled(!m_mount->currentImageId().isEmpty()); }

// Adds nothing, because storeAttached() has already written the image id and the path field is
// just a way to enter a picture.
void ResearchImagePage::addContentChanges(ResearchItemUpdate &) const {}

} // namespace larkspan
