#pragma once

#include <QDialog>
#include <functional>

class QLabel;
class QPushButton;
class QTextBrowser;

namespace larkspan {

// The version with its build id, a line about the program and the
// open-source notices; "View Licences…" opens the licences viewer over the
// main window while the box stays open.
class AboutDialog : public QDialog {
    Q_OBJECT
public:
    AboutDialog(const QString &gitHash, std::function<void()> showLicences, QWidget *parent = nullptr);

    // The notices page, from the copy shipped inside the program, with the
    // versions of what runs now.
    static QString buildNoticesHtml();

    QLabel *versionLabel() const { return m_version; }
    QTextBrowser *noticesBrowser() const { return m_notices; }
    QPushButton *licencesButton() const { return m_licencesButton; }

private:
    QLabel *m_version = nullptr;
    QTextBrowser *m_notices = nullptr;
    QPushButton *m_licencesButton = nullptr;
};

} // namespace larkspan
