/*
 * Collects a description from the user, joins it with context and an optional traceback, and hands
 * the report to a mail program or the clipboard. Context and traceback are fixed when the dialog
 * is constructed, while the description is read afresh at each button press. Both routes feed the
 * same four inputs to BugReportService, which formats the report. The dialog closes itself after a
 * successful hand-over to the mail program; copying leaves it open, as does a failed hand-over.
 */
#include "gui/help/bugreportdialog.h"

#include "gui/common/userprompts.h"

#include <QClipboard>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>
#include <cstdio>

namespace larkspan {

BugReportDialog::BugReportDialog(UserPrompts &prompts, QWidget *parent, const QString &gitHash,
                                 const std::optional<QString> &tracebackText)
    : QDialog(parent), m_prompts(prompts), m_context(BugReportService::collectContext(gitHash)),
      m_traceback(BugReportService::normaliseTraceback(tracebackText)) {
    // The traceback alone selects the mode: one that is absent or normalises to empty text gives
    // the ordinary report, without the traceback pane and with the other title and introduction.
    const bool crash = !m_traceback.isEmpty();
    const QString address = QLatin1String(BUG_REPORT_ADDRESS);
    setWindowTitle(crash ? QStringLiteral("An unexpected error occurred") : QStringLiteral("Report a Bug"));
    setModal(true);
    setMinimumWidth(580);

    auto *layout = new QVBoxLayout(this);
    auto *intro = new QLabel(
        crash ? QStringLiteral("Larkspan caught an <b>unexpected error</b>. Your work has not been closed, but the app "
                               "may be in an unstable state. The error details below have been captured automatically "
                               "\u2014 please add anything you remember about what you were doing, then send the "
                               "report to <b>%1</b> using your default email client.")
                    .arg(address)
              : QStringLiteral("A bug report will be sent to <b>%1</b> using your default email client. Please describe "
                               "what you were doing when the issue occurred \u2014 the more specific, the easier it is "
                               "to fix.")
                    .arg(address));
    intro->setObjectName(QStringLiteral("bugReportIntro"));
    intro->setTextFormat(Qt::RichText);
    intro->setWordWrap(true);
    layout->addWidget(intro);

    m_description = new QPlainTextEdit;
    m_description->setObjectName(QStringLiteral("bugReportDescription"));
    m_description->setPlaceholderText(QStringLiteral("What happened, what you expected, and any steps to reproduce\u2026"));
    m_description->setMinimumHeight(120);
    layout->addWidget(m_description);

    layout->addWidget(new QLabel(QStringLiteral("<b>Automatically included:</b>")));
    auto *contextLabel = new QLabel(m_context.asBodyBlock());
    contextLabel->setObjectName(QStringLiteral("bugReportContext"));
    // Plain text keeps characters such as "<" in the context from being read as markup, so the
    // user sees the block as it is; the introduction above needs rich text for its bold address.
    contextLabel->setTextFormat(Qt::PlainText);
    contextLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    contextLabel->setStyleSheet(QStringLiteral(
        "QLabel { background:#f4efe6; border:1px solid #d9b873; padding:8px; font-family: monospace; }"));
    layout->addWidget(contextLabel);

    if (crash) {
        layout->addWidget(new QLabel(QStringLiteral("<b>Most recent traceback (auto-captured):</b>")));
        auto *trace = new QPlainTextEdit;
        trace->setObjectName(QStringLiteral("bugReportTraceback"));
        trace->setReadOnly(true);
        // Shows the normalised text, the same string that is passed on for the mail and the
        // clipboard, so what the user reads here is what the report is built from.
        trace->setPlainText(m_traceback);
        trace->setStyleSheet(QStringLiteral("QPlainTextEdit { background:#231b14; color:#f4efe6; border:1px solid "
                                            "#b8b0a0; font-family: monospace; font-size: 11px; }"));
        trace->setMinimumHeight(180);
        layout->addWidget(trace);
    }

    auto *note = new QLabel(QStringLiteral("<i>Your manuscript content is <b>never</b> included \u2014 only the fields "
                                           "shown above plus your description.</i>"));
    note->setWordWrap(true);
    layout->addWidget(note);

    auto *buttons = new QDialogButtonBox;
    QPushButton *open = buttons->addButton(QStringLiteral("Open in Email Client"), QDialogButtonBox::AcceptRole);
    // Enter triggers this button unless the focused widget uses the key itself, as the description
    // field does for a new line.
    open->setDefault(true);
    QPushButton *copy = buttons->addButton(QStringLiteral("Copy to Clipboard"), QDialogButtonBox::ActionRole);
    QPushButton *cancel = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    connect(open, &QPushButton::clicked, this, &BugReportDialog::openInEmailClient);
    // Copying has the action role and its own slot, so it neither accepts nor rejects the dialog,
    // and the user can still open the mail program afterwards.
    connect(copy, &QPushButton::clicked, this, &BugReportDialog::copyToClipboard);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    layout->addWidget(buttons);
}

QString BugReportDialog::description() const { return m_description->toPlainText(); }

// Turns the empty string that marks "no crash" into nullopt, so the service can tell a missing
// traceback from a present one.
std::optional<QString> BugReportDialog::tracebackOrNone() const {
    return m_traceback.isEmpty() ? std::nullopt : std::optional<QString>(m_traceback);
}

QString BugReportDialog::clipboardPayload() const {
    return BugReportService::clipboardPayload(description(), m_context, QLatin1String(BUG_REPORT_ADDRESS),
                                              tracebackOrNone());
}

// Builds the link from the current text, so a second try after a failure picks up any edits made
// in between.
void BugReportDialog::openInEmailClient() {
    const QString link = BugReportService::buildMailtoUrl(description(), m_context, QLatin1String(BUG_REPORT_ADDRESS),
                                                          tracebackOrNone());
    // Already percent-encoded: read strictly, so Qt neither decodes nor
    // encodes any of it a second time.
    const QUrl url = QUrl::fromEncoded(link.toLatin1(), QUrl::StrictMode);
    // An invalid link is never passed to openUrl. Success here means only that the link was handed
    // over; the dialog does not learn whether the mail was sent.
    if (url.isValid() && m_prompts.openUrl(url)) {
        accept();
        return;
    }
    // Both failures end in the same message to the user; only the malformed link also leaves a
    // line on stderr, which tells the two apart.
    if (!url.isValid())
        std::fprintf(stderr, "bug report: the mail link is not valid: %s\n", qPrintable(url.errorString()));
    // The dialog stays, with what the author wrote, so the report is not lost.
    m_prompts.information(this, QStringLiteral("No Email Client"),
                          QStringLiteral("No email program opened on this machine, so nothing was sent. Your report "
                                         "is still here: choose Copy to Clipboard and paste it into an email to %1.")
                              .arg(QLatin1String(BUG_REPORT_ADDRESS)));
}

// Needs no mail program, which makes it the fallback that the failure message above points to; the
// address is repeated because the user has to fill in the recipient by hand.
void BugReportDialog::copyToClipboard() {
    QGuiApplication::clipboard()->setText(clipboardPayload());
    m_prompts.information(this, QStringLiteral("Copied"),
                          QStringLiteral("The full bug report has been copied to your clipboard. Paste it into an email "
                                         "to %1.")
                              .arg(QLatin1String(BUG_REPORT_ADDRESS)));
}

} // namespace larkspan
