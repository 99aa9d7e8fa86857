#pragma once

#include "services/research/researchlibraryservice.h"

#include <QWidget>

class QLineEdit;
class QPlainTextEdit;
class QTimer;
class QVBoxLayout;

namespace larkspan {

class ResearchPageHost;

// The shell every research item page wears (kind, title, one-line
// description, source) around a content area of its own kind. A page is
// filled from an item record with change notifications blocked, so filling
// saves nothing; `changes` gives what its save writes.
class ResearchLeafPage : public QWidget {
    Q_OBJECT
public:
    ResearchLeafPage(ResearchPageHost &host, const QString &kind, const QString &kindLabel, QWidget *parent);

    QString kind() const { return m_kind; }
    QLineEdit *titleField() const { return m_title; }
    QLineEdit *descriptionField() const { return m_description; }
    QLineEdit *sourceField() const { return m_source; }

    void fill(const ResearchItem &record);
    // Every field of this page that its save writes, as the fields stand.
    ResearchItemUpdate changes() const;
    // The store took `written`: it is what the next save compares with, and
    // no pause save is pending any more.
    void wasSaved(const ResearchItemUpdate &written);
    // How long typing in a multi-line field rests before the page saves.
    static constexpr int TYPING_PAUSE_MS = 700;
    QTimer *typingPause() const { return m_typingPause; }

    static QString text(const std::optional<QString> &value) { return value.value_or(QString()); }

signals:
    // A single-line field's edit finished: the view saves the whole page.
    void saveRequested();

protected:
    virtual void fillContent(const ResearchItem &record) = 0;
    virtual void addContentChanges(ResearchItemUpdate &update) const = 0;
    // The description field's text on load (the link page falls back to
    // the page description).
    virtual QString descriptionOf(const ResearchItem &record) const;

    QVBoxLayout *content() const { return m_content; }
    ResearchPageHost &host() const { return m_host; }
    // A plain-text multi-line field in the archival look; while it is
    // editable, a pause in typing saves the page.
    QPlainTextEdit *makeTextField(const QString &objectName, const QString &placeholder, const QString &look);
    // A single-line field whose finished edit saves the page.
    void saveOnFinish(QLineEdit *field);

private:
    ResearchPageHost &m_host;
    QString m_kind;
    QString m_filledTitle; // the title as the page was filled or last saved
    QTimer *m_typingPause = nullptr;
    QLineEdit *m_title = nullptr;
    QLineEdit *m_description = nullptr;
    QLineEdit *m_source = nullptr;
    QVBoxLayout *m_content = nullptr;
};

} // namespace larkspan
