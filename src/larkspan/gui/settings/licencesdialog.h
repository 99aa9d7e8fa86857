#pragma once

#include <QDialog>
#include <QStringList>
#include <optional>

class QComboBox;
class QLabel;
class QTextBrowser;

namespace larkspan {

// The notices file shipped inside the program, rendered as Markdown, with
// the full licence texts it names one choice away.
class LicencesDialog : public QDialog {
    Q_OBJECT
public:
    explicit LicencesDialog(const QString &noticesText, QWidget *parent = nullptr);

    // Where the shipped notices live inside the program.
    static QString noticesPath();
    static QString licencesFolderPath();
    // The full licence texts shipped, by file name.
    static QStringList licenceFiles();
    // A shipped file by its name under the notices folder; nothing when it
    // is missing or not UTF-8.
    static std::optional<QString> readShipped(const QString &name);

    QTextBrowser *browser() const { return m_browser; }
    QComboBox *documentCombo() const { return m_documents; }
    QLabel *sourceLabel() const { return m_source; }

private:
    void showDocument(int index);

    QString m_noticesText;
    QTextBrowser *m_browser = nullptr;
    QComboBox *m_documents = nullptr;
    QLabel *m_source = nullptr;
};

} // namespace larkspan
