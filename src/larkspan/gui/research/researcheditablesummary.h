#pragma once

#include <QStackedWidget>
#include <functional>

class QLabel;
class QLineEdit;

namespace larkspan {

// A folder's summary: a centred label that turns into a one-line edit when
// clicked. Enter or leaving the edit stores a changed text through the
// save callback; Escape puts the stored text back and saves nothing.
class ResearchEditableSummary : public QStackedWidget {
    Q_OBJECT
public:
    explicit ResearchEditableSummary(QWidget *parent = nullptr);

    void setText(const QString &text);
    QString text() const { return m_text; }
    void setSaveCallback(std::function<void(const QString &)> save) { m_save = std::move(save); }
    QLabel *label() const { return m_label; }
    QLineEdit *edit() const { return m_edit; }
    void startEditing();
    // Stores an edit in progress as Enter would; nothing while the label shows.
    void finishEditing();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void showLabel();

    QLabel *m_label = nullptr;
    QLineEdit *m_edit = nullptr;
    QString m_text;
    std::function<void(const QString &)> m_save;
};

} // namespace larkspan
