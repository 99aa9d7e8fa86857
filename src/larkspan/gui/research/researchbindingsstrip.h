#pragma once

#include <QWidget>

class QListWidget;
class QListWidgetItem;
class QPushButton;

namespace larkspan {

class ResearchPageHost;

// The strip along the bottom of the research detail view: the loaded
// item's own and inherited bindings as chips, "+ Add" and "Remove"; a
// double click on a chip asks to show the bound node or entity.
class ResearchBindingsStrip : public QWidget {
    Q_OBJECT
public:
    ResearchBindingsStrip(ResearchPageHost &host, QWidget *parent);

    QListWidget *list() const { return m_list; }
    QPushButton *addButton() const { return m_add; }
    QPushButton *removeButton() const { return m_remove; }

    void refresh();
    void addBinding();
    void removeBinding();
    static QString targetTypeWord(const QString &type);

signals:
    void bindingActivated(const QString &targetType, const QString &targetId);

private:
    void activate(QListWidgetItem *entry);
    void updateRemove();

    ResearchPageHost &m_host;
    QListWidget *m_list = nullptr;
    QPushButton *m_add = nullptr;
    QPushButton *m_remove = nullptr;
};

} // namespace larkspan
