/*
 * Tells the user of a newer release and lets them open its download page, put the notice off or
 * silence it for that version. The sameLine flag picks the wording, either an update within the
 * current line or an upgrade to another one. Accepting and rejecting both end in one finished()
 * handler, which reads the check box and passes the version to the callback if it is ticked.
 * openPrimary() relies on this and ticks the box before it accepts.
 */
#include "gui/help/versionupdatedialog.h"

#include "gui/common/userprompts.h"
#include "services/app/newsbodysanitizer.h"
#include "utils/version.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QUrl>
#include <QVBoxLayout>
#include <cstdio>
#include <exception>

namespace larkspan {

namespace {

QString downloadUrl() { return VersionCheckService::siteUrl() + QStringLiteral("/download"); }
QString olderVersionsUrl() { return VersionCheckService::siteUrl() + QStringLiteral("/download/older-versions"); }

} // namespace

bool VersionUpdateDialog::isWebAddress(const QString &address) { return NewsBodySanitizer::isWebAddress(address); }

// The update is copied because the handlers read it after the constructor has returned. The
// prompts object is only referenced and has to outlive the dialog.
VersionUpdateDialog::VersionUpdateDialog(const UpdateAvailable &update, UserPrompts &prompts, QWidget *parent,
                                         DismissCallback onDismiss)
    : QDialog(parent), m_update(update), m_prompts(prompts), m_onDismiss(std::move(onDismiss)) {
    const bool upgrade = !update.sameLine;
    // Escaped for the headline, which is rich text; the check box further down takes the version
    // unescaped, since its text is not parsed as HTML.
    const QString version = update.latestVersion.toHtmlEscaped();
    setWindowTitle(upgrade ? QStringLiteral("Upgrade available") : QStringLiteral("Update available"));
    setMinimumWidth(460);
    setWindowModality(Qt::NonModal);

    auto *layout = new QVBoxLayout(this);
    // The arg() call with several values fills the markers in one pass, so a percent sign and
    // digit inside a version would not be taken for a marker.
    auto *headline = new QLabel(
        upgrade ? QStringLiteral("<b>Larkspan Version %1</b> is available (v%2).<br>You're currently running v%3.")
                      .arg(VersionCheckService::lineOf(update.latestVersion).toHtmlEscaped(), version,
                           QLatin1String(VERSION))
                : QStringLiteral("<b>Larkspan v%1</b> is available.<br>You're currently running v%2.")
                      .arg(version, QLatin1String(VERSION)));
    headline->setObjectName(QStringLiteral("updateHeadline"));
    headline->setTextFormat(Qt::RichText);
    layout->addWidget(headline);
    if (update.description) {
        auto *description = new QLabel(*update.description);
        description->setObjectName(QStringLiteral("updateDescription"));
        description->setTextFormat(Qt::PlainText);
        description->setWordWrap(true);
        layout->addWidget(description);
    }
    QString address = downloadUrl();
    // Drops the scheme and its slashes, so that the label shows only host and path; openPrimary()
    // builds the full address again.
    address.remove(QRegularExpression(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://")));
    auto *paragraph = new QLabel(
        upgrade ? QStringLiteral("Moving to a newer version is optional and may be a paid upgrade. Your manuscripts open "
                                 "in every later version, with a backup taken before any change to the underlying "
                                 "format.")
                : QStringLiteral("Updates ship as free compiled installers from <b>%1</b>. Your manuscripts will open in "
                                 "every later version (with a forced backup before any change to the underlying "
                                 "format).")
                      .arg(address.toHtmlEscaped()));
    paragraph->setTextFormat(Qt::RichText);
    paragraph->setWordWrap(true);
    layout->addWidget(paragraph);

    m_dismiss = new QCheckBox(QStringLiteral("Don't remind me about v") + update.latestVersion);
    m_dismiss->setObjectName(QStringLiteral("updateDismissBox"));
    m_dismiss->setToolTip(
        QStringLiteral("Stop this notice for this version only. A later release will still surface a new notice."));
    layout->addWidget(m_dismiss);

    auto *buttons = new QDialogButtonBox;
    QPushButton *primary = buttons->addButton(upgrade ? QStringLiteral("Upgrade") : QStringLiteral("Download update"),
                                              QDialogButtonBox::ActionRole);
    primary->setDefault(true);
    connect(primary, &QPushButton::clicked, this, &VersionUpdateDialog::openPrimary);
    // The button exists only if there is an address and it passes as a web address. Its action
    // role triggers neither accepted() nor rejected(), so the dialog stays open while the notes
    // are read.
    if (update.releaseNotesUrl && isWebAddress(*update.releaseNotesUrl)) {
        QPushButton *notes = buttons->addButton(QStringLiteral("View release notes"), QDialogButtonBox::ActionRole);
        const QString link = update.releaseNotesUrl->trimmed();
        connect(notes, &QPushButton::clicked, this, [this, link] { m_prompts.openUrl(QUrl(link, QUrl::StrictMode)); });
    }
    QPushButton *later = buttons->addButton(QStringLiteral("Remind me later"), QDialogButtonBox::RejectRole);
    // The reject role only affects how the button box treats the button; the click accepts the
    // dialog. The result code makes no difference, as the finished() handler looks at the check
    // box alone.
    connect(later, &QPushButton::clicked, this, &QDialog::accept);
    layout->addWidget(buttons);

    connect(this, &QDialog::finished, this, [this] {
        // The callback is optional and empty by default; calling an empty std::function would
        // throw.
        if (!dismissChecked() || !m_onDismiss)
            return;
        // An exception must not leave a slot, because Qt does not support throwing through its
        // signal delivery.
        try {
            m_onDismiss(m_update.latestVersion);
        } catch (const std::exception &error) {
            // The notice simply returns at the next start.
            std::fprintf(stderr, "update notice: the dismissal was not stored: %s\n", error.what());
        }
    });
}

bool VersionUpdateDialog::dismissChecked() const { return m_dismiss->isChecked(); }

// A set newestVersion leads to the page of older versions, otherwise to the plain download page.
// The box is ticked before accept(), because the finished() handler reads it during that call.
// Acting on the notice therefore dismisses this version too, even when the page was not opened.
void VersionUpdateDialog::openPrimary() {
    const QString page = m_update.newestVersion ? olderVersionsUrl() : downloadUrl();
    if (isWebAddress(page))
        m_prompts.openUrl(QUrl(page, QUrl::StrictMode));
    m_dismiss->setChecked(true);
    accept();
}

} // namespace larkspan
