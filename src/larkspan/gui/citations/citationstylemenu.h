#pragma once

#include <QHash>
#include <QObject>
#include <QString>

class QAction;
class QActionGroup;
class QMenu;

namespace larkspan {

// The rows of Citation > Citation Style: the shipped styles, then the
// installed ones, then "Manage Installed Styles…"; at most one row ticked.
class CitationStyleMenu : public QObject {
    Q_OBJECT
public:
    explicit CitationStyleMenu(QMenu *menu, QObject *parent = nullptr);

    // Builds the rows anew from the shipped and installed styles.
    void rebuild();
    // Ticks exactly the rows carrying this value, compared as given.
    void syncTicks(const QString &value);

    QMenu *menu() const { return m_menu; }
    QAction *row(const QString &value) const { return m_rows.value(value); }
    const QHash<QString, QAction *> &rows() const { return m_rows; }

signals:
    void styleChosen(const QString &value);
    void manageRequested();

private:
    QMenu *m_menu = nullptr;
    QActionGroup *m_group = nullptr;
    QHash<QString, QAction *> m_rows;
};

} // namespace larkspan
