#pragma once

#include <QFrame>

class QLabel;

namespace larkspan {

class CorkboardDescriptionEdit;

// The selected card enlarged below the grid, its description open for
// editing as plain text.
class CorkboardDetailPanel : public QFrame {
    Q_OBJECT
public:
    explicit CorkboardDetailPanel(QWidget *parent = nullptr);

    void populate(const QString &title, const QString &description, qsizetype wordCount, const QString &status,
                  const QString &colour, int wordTarget);
    void clear();
    void updateStatus(const QString &status);
    void updateColor(const QString &colour);
    QString currentDescription() const;
    // The text populate put into the editor, to tell an edit from a look.
    const QString &populatedDescription() const { return m_populated; }
    bool isDescriptionFocused() const;
    void setBackground(const QString &colour);
    const QString &background() const { return m_background; }
    void setScale(double scale);

    QString titleText() const;
    QString countText() const;
    QString statusText() const;
    CorkboardDescriptionEdit *editor() const { return m_editor; }

signals:
    void descriptionEdited(const QString &text);

private:
    void applyStyle();

    bool m_dark = false;
    QString m_background;
    QString m_populated;
    QFrame *m_strip = nullptr;
    QLabel *m_title = nullptr;
    CorkboardDescriptionEdit *m_editor = nullptr;
    QLabel *m_count = nullptr;
    QLabel *m_status = nullptr;
};

} // namespace larkspan
