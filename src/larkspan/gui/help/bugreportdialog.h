#pragma once

#include "services/app/bugreportservice.h"

#include <QDialog>

class QPlainTextEdit;

namespace larkspan {

class UserPrompts;

// Shows the author everything a bug report will carry, then hands it to the
// mail client (or the clipboard). Nothing leaves without a click here.
class BugReportDialog : public QDialog {
    Q_OBJECT
public:
    BugReportDialog(UserPrompts &prompts, QWidget *parent, const QString &gitHash = {},
                    const std::optional<QString> &tracebackText = {});

    QString description() const;
    // The traceback as shown and as sent; empty when this is no crash report.
    const QString &traceback() const { return m_traceback; }
    const BugReportContext &context() const { return m_context; }
    QString clipboardPayload() const;

private:
    void openInEmailClient();
    void copyToClipboard();
    std::optional<QString> tracebackOrNone() const;

    UserPrompts &m_prompts;
    BugReportContext m_context;
    QString m_traceback;
    QPlainTextEdit *m_description = nullptr;
};

} // namespace larkspan
