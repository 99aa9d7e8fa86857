/*
 * Shows the notices text and the shipped licence files in one window, chosen from a combo box. The
 * constructor fills the combo with resource paths as item data, then showDocument turns the
 * current index into text and a source line. Reading goes through Qt resources, which must be
 * registered before a lookup, so the readers here call ensureResource first.
 */
#include "gui/settings/licencesdialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QLabel>
#include <QStringDecoder>
#include <QTextBrowser>
#include <QVBoxLayout>

// Resources of a static library are registered by hand, once.
static void initNoticesResource() { Q_INIT_RESOURCE(notices); }

namespace larkspan {

namespace {

// The function-local static runs the registration on the first call and makes later calls do
// nothing. initNoticesResource stays outside the namespace because Q_INIT_RESOURCE cannot be used
// inside one.
void ensureResource() {
    static const bool done = (initNoticesResource(), true);
    Q_UNUSED(done);
}

} // namespace

QString LicencesDialog::noticesPath() { return QStringLiteral(":/larkspan/notices/licenses.md"); }

QString LicencesDialog::licencesFolderPath() { return QStringLiteral(":/larkspan/notices/licenses"); }

QStringList LicencesDialog::licenceFiles() {
    ensureResource();
    return QDir(licencesFolderPath()).entryList(QDir::Files, QDir::Name);
}

std::optional<QString> LicencesDialog::readShipped(const QString &name) {
    ensureResource();
    QFile file(QStringLiteral(":/larkspan/notices/") + name);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8);
    // Decoding happens during this conversion to QString, so hasError below is meaningful only
    // after it.
    const QString text = decoder(file.readAll());
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

LicencesDialog::LicencesDialog(const QString &noticesText, QWidget *parent)
    : QDialog(parent), m_noticesText(noticesText) {
    setObjectName(QStringLiteral("licencesDialog"));
    setWindowTitle(QStringLiteral("Licences"));
    setMinimumSize(640, 560);
    auto *layout = new QVBoxLayout(this);
    m_documents = new QComboBox;
    m_documents->setObjectName(QStringLiteral("licenceDocument"));
    m_documents->addItem(QStringLiteral("Open-source notices (licenses.md)"), noticesPath());
    // Only the last suffix is dropped, so a file LGPL-3.0.txt would be listed as "Full text:
    // LGPL-3.0".
    for (const QString &name : licenceFiles())
        m_documents->addItem(QStringLiteral("Full text: ") + QFileInfo(name).completeBaseName(),
                             licencesFolderPath() + QLatin1Char('/') + name);
    layout->addWidget(m_documents);
    m_browser = new QTextBrowser;
    m_browser->setObjectName(QStringLiteral("licencesBrowser"));
    m_browser->setOpenExternalLinks(false);
    m_browser->setOpenLinks(false);
    layout->addWidget(m_browser, 1);
    m_source = new QLabel;
    m_source->setObjectName(QStringLiteral("licencesSource"));
    m_source->setStyleSheet(QStringLiteral("color: #666;"));
    m_source->setWordWrap(true);
    layout->addWidget(m_source);
    if (!licenceFiles().isEmpty()) {
        auto *folder = new QLabel(QStringLiteral("Full licence texts (e.g. LGPL-3.0, GPL-3.0) are in: ") +
                                  licencesFolderPath() + QStringLiteral(" (choose one above)"));
        folder->setObjectName(QStringLiteral("licencesFolder"));
        folder->setStyleSheet(QStringLiteral("color: #666;"));
        folder->setWordWrap(true);
        layout->addWidget(folder);
    }
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Connected after the items are in, because adding the first one already changes the current
    // index; the first document is therefore shown by hand.
    connect(m_documents, &QComboBox::currentIndexChanged, this, &LicencesDialog::showDocument);
    showDocument(0);
}

void LicencesDialog::showDocument(int index) {
    const QString path = m_documents->itemData(index).toString();
    if (index == 0) {
        m_browser->setMarkdown(m_noticesText);
    } else {
        // Turns ":/larkspan/notices/licenses/X" into "licenses/X", the relative name readShipped
        // expects. An unreadable file leaves the browser blank while the source line still names
        // it.
        const auto text = readShipped(path.mid(QStringLiteral(":/larkspan/notices/").size()));
        m_browser->setPlainText(text.value_or(QString()));
    }
    m_source->setText(QStringLiteral("Source: ") + path);
}

} // namespace larkspan
