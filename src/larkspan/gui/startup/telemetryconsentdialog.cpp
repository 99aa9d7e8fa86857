/*
 * Works out whether the consent question is due for a version, and asks it in a modal dialog with
 * two tick boxes and two buttons. The answer starts as declined and only the Enable button turns
 * it to enabled, so leaving a new dialog by Escape or the title bar counts as a refusal. Nothing
 * is stored here: the caller reads choice() and the boxes once the dialog has ended. Declining
 * leaves the ticks as they were, so the boxes mean something only together with choice().
 */
#include "gui/startup/telemetryconsentdialog.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace larkspan {

// "2.1.74" gives 2 and "10beta.3" gives 10, but "v2.1" gives 0, because the digits must come
// first.
int parseMajorVersion(const QString &appVersion) {
    if (appVersion.isEmpty())
        return 0;
    const QString head = appVersion.section(QLatin1Char('.'), 0, 0);
    qsizetype digits = 0;
    // isDigit() also accepts digits of other scripts; the bound of 128 keeps the run to ASCII.
    while (digits < head.size() && head.at(digits).isDigit() && head.at(digits).unicode() < 128)
        ++digits;
    // A run too large for int makes toInt() return 0, so it reads like a version without a number.
    return digits == 0 ? 0 : head.left(digits).toInt();
}

// The test is for a different major, not a higher one: with 2 running, a stored 1 or no stored
// answer asks and a stored 2 does not, while going back from 2 to 1 asks again.
bool shouldShowConsent(const QString &appVersion, std::optional<int> consentedMajor) {
    const int major = parseMajorVersion(appVersion);
    // Without a usable major there is nothing to compare the stored answer with, so the question
    // is skipped.
    if (major <= 0)
        return false;
    return major != consentedMajor.value_or(0);
}

namespace {

QString consentBody() {
    // arg() returns a new string and leaves the pattern untouched, so one pattern serves all the
    // headings.
    const QString heading = QStringLiteral("<b>%1</b><br>");
    return QStringLiteral("<p>Larkspan can send us anonymous information about how the app is running. "
                          "Here is exactly what that means.</p>")
           + QStringLiteral("<p>") + heading.arg(QStringLiteral("What we send."))
           + QStringLiteral("The version you are running, your operating system, which features you use and how long "
                            "common operations take, collected while you work and sent once, when you quit Larkspan. "
                            "Crash details are never sent this way; they stay on your computer. A random identifier keeps what one install "
                            "sends together without saying who sent it.</p>")
           + QStringLiteral("<p style=\"margin-left:12px; color:#a9a395;\"><i>For example:</i> "
                            "\u201cLarkspan v1.0.0R on Windows completed a DOCX export in 340 milliseconds.\u201d</p>")
           + QStringLiteral("<p>") + heading.arg(QStringLiteral("What we never send."))
           + QStringLiteral("Your manuscripts, notes, character sheets, timeline data, file names, or anything you "
                            "have typed. Not now, not ever.</p>")
           + QStringLiteral("<p>") + heading.arg(QStringLiteral("Why we ask."))
           + QStringLiteral("We are a small team. These reports show us which features people use, which parts are "
                            "slow, and which platforms people write on.</p>")
           + QStringLiteral("<p>") + heading.arg(QStringLiteral("Why it's worth sharing."))
           + QStringLiteral("The fixes and improvements this data drives go into the next release you install.</p>")
           + QStringLiteral("<p>") + heading.arg(QStringLiteral("Your choice, always."))
           + QStringLiteral("You can change this at any time in <i>File \u2192 Preferences \u2192 Privacy &amp; Usage "
                            "Information</i>. "
                            "We will ask again with each new major version.</p>");
}

} // namespace

TelemetryConsentDialog::TelemetryConsentDialog(QWidget *parent, const QString &appVersion)
    : QDialog(parent), m_appVersion(appVersion) {
    setWindowTitle(QStringLiteral("Help improve Larkspan"));
    // CustomizeWindowHint switches off the default title bar buttons, so just the title and the
    // close button asked for here are shown.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setModal(true);
    setMinimumSize(680, 560);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 16);
    layout->setSpacing(12);

    m_body = new QLabel(consentBody(), this);
    m_body->setTextFormat(Qt::RichText);
    m_body->setWordWrap(true);
    m_body->setOpenExternalLinks(false);
    m_body->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    m_body->setStyleSheet(QStringLiteral("font-size: 13px;color: #ece5d2;background: #1c2c4c;padding: 12px 14px;"
                                         "border: 1px solid #3a4868;border-radius: 4px;"));
    layout->addWidget(m_body, 1);

    m_telemetryBox = new QCheckBox(QStringLiteral("Send anonymous usage information to help improve Larkspan"), this);
    // Both boxes start ticked, so Enable pressed straight away says yes to both.
    m_telemetryBox->setChecked(true);
    layout->addWidget(m_telemetryBox);
    m_profilingBox = new QCheckBox(QStringLiteral("Enable local performance profiling.  Timing information is only "
                                                  "sent to us if the box above is also ticked."),
                                   this);
    m_profilingBox->setChecked(true);
    layout->addWidget(m_profilingBox);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_decline = new QPushButton(QStringLiteral("Decline"), this);
    m_enable = new QPushButton(QStringLiteral("Enable"), this);
    // A focused auto-default button would take over the Enter key. With that off for Decline,
    // Enter stays with Enable even while Decline has the focus.
    m_decline->setAutoDefault(false);
    m_enable->setDefault(true);
    m_enable->setAutoDefault(true);
    buttons->addWidget(m_decline);
    buttons->addWidget(m_enable);
    layout->addLayout(buttons);

    connect(m_enable, &QPushButton::clicked, this, [this] {
        // Set before accept(), which ends the dialog and emits its signals, so whoever reacts to
        // them already reads the new choice.
        m_choice = CONSENT_ENABLED;
        accept();
    });
    connect(m_decline, &QPushButton::clicked, this, [this] {
        m_choice = CONSENT_DECLINED;
        reject();
    });
}

bool TelemetryConsentDialog::telemetryEnabled() const { return m_telemetryBox->isChecked(); }

// Independent of the other box: profiling can stay on locally while sending is unticked.
bool TelemetryConsentDialog::profilingEnabled() const { return m_profilingBox->isChecked(); }

} // namespace larkspan
