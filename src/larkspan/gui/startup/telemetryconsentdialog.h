#pragma once

#include <QDialog>
#include <QVariant>
#include <optional>

class QCheckBox;
class QLabel;
class QPushButton;

namespace larkspan {

constexpr int CONSENT_DECLINED = 0;
constexpr int CONSENT_ENABLED = 1;

// The leading run of digits before the first "."; 0 when there is none.
int parseMajorVersion(const QString &appVersion);
bool shouldShowConsent(const QString &appVersion, std::optional<int> consentedMajor);

// Asked once per major version: may anonymous usage information be sent,
// and is local performance profiling on.
class TelemetryConsentDialog : public QDialog {
    Q_OBJECT
public:
    explicit TelemetryConsentDialog(QWidget *parent = nullptr, const QString &appVersion = {});

    int choice() const { return m_choice; }
    bool telemetryEnabled() const;
    bool profilingEnabled() const;

    QCheckBox *telemetryBox() const { return m_telemetryBox; }
    QCheckBox *profilingBox() const { return m_profilingBox; }
    QPushButton *enableButton() const { return m_enable; }
    QPushButton *declineButton() const { return m_decline; }
    QLabel *bodyLabel() const { return m_body; }

private:
    QString m_appVersion;
    int m_choice = CONSENT_DECLINED;
    QLabel *m_body;
    QCheckBox *m_telemetryBox;
    QCheckBox *m_profilingBox;
    QPushButton *m_decline;
    QPushButton *m_enable;
};

} // namespace larkspan
