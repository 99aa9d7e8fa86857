/*
 * Fills a dialog with the escaped version line, a browser holding the notices page and a row of
 * buttons. The page is a shipped template whose {{runtime}} mark is replaced by list items naming
 * the Qt, SQLite and operating system found at run time. The licences button only calls the
 * function handed to the constructor, so the caller decides what opens.
 */
#include "gui/settings/aboutdialog.h"

#include "gui/settings/licencesdialog.h"
#include "utils/version.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QSysInfo>
#include <QTextBrowser>
#include <QVBoxLayout>
#include <sqlite3.h>

namespace larkspan {

AboutDialog::AboutDialog(const QString &gitHash, std::function<void()> showLicences, QWidget *parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("aboutDialog"));
    setWindowTitle(QStringLiteral("About Larkspan"));
    setMinimumSize(560, 520);
    auto *layout = new QVBoxLayout(this);
    m_version = new QLabel(QStringLiteral("<b>%1</b><br>A structured manuscript development environment for long-form "
                                          "writing.")
                               .arg(getVersionString(gitHash).toHtmlEscaped()));
    m_version->setObjectName(QStringLiteral("aboutVersion"));
    m_version->setTextFormat(Qt::RichText);
    m_version->setWordWrap(true);
    layout->addWidget(m_version);
    m_notices = new QTextBrowser;
    m_notices->setObjectName(QStringLiteral("aboutNotices"));
    // With both switches off, a click on a link neither starts a browser nor replaces the notices
    // page.
    m_notices->setOpenExternalLinks(false);
    m_notices->setOpenLinks(false);
    m_notices->setHtml(buildNoticesHtml());
    layout->addWidget(m_notices, 1);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close);
    // ActionRole leaves the dialog open on a click; only Close emits rejected.
    m_licencesButton = buttons->addButton(QStringLiteral("View Licences\u2026"), QDialogButtonBox::ActionRole);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_licencesButton, &QPushButton::clicked, this, [showLicences] {
        if (showLicences)
            showLicences();
    });
}

QString AboutDialog::buildNoticesHtml() {
    // If the page cannot be read the text is empty, the replacement finds no mark and the browser
    // stays blank.
    QString page = LicencesDialog::readShipped(QStringLiteral("notices.html")).value_or(QString());
    auto versionOrUnknown = [](const QString &version) {
        return version.trimmed().isEmpty() ? QStringLiteral("unknown") : version.trimmed();
    };
    QStringList runtime;
    // qVersion() and sqlite3_libversion() name the libraries loaded now, which may differ from the
    // headers the program was built with.
    runtime << QStringLiteral("Qt ") + versionOrUnknown(QString::fromLatin1(qVersion()));
    runtime << QStringLiteral("SQLite ") + versionOrUnknown(QString::fromLatin1(sqlite3_libversion()));
    runtime << QStringLiteral("Operating system: ") + versionOrUnknown(QSysInfo::prettyProductName());
    QString items;
    for (const QString &line : runtime)
        items += QStringLiteral("<li>") + line.toHtmlEscaped() + QStringLiteral("</li>\n");
    page.replace(QStringLiteral("{{runtime}}"), items);
    return page;
}

} // namespace larkspan
