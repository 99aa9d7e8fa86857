#pragma once

#include "services/app/versioncheckservice.h"

#include <QDialog>
#include <functional>

class QCheckBox;

namespace larkspan {

class UserPrompts;

// The non-modal notice of a newer release: act on it, dismiss this version,
// or keep working.
class VersionUpdateDialog : public QDialog {
    Q_OBJECT
public:
    using DismissCallback = std::function<void(const QString &version)>;
    VersionUpdateDialog(const UpdateAvailable &update, UserPrompts &prompts, QWidget *parent = nullptr,
                        DismissCallback onDismiss = {});

    bool dismissChecked() const;
    // Only web addresses are handed to the desktop; the manifest comes from
    // a server and must not open local files or programs.
    static bool isWebAddress(const QString &address);

private:
    void openPrimary();

    UpdateAvailable m_update;
    UserPrompts &m_prompts;
    DismissCallback m_onDismiss;
    QCheckBox *m_dismiss = nullptr;
};

} // namespace larkspan
