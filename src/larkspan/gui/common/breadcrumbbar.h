#pragma once

#include <QList>
#include <QString>
#include <QWidget>
#include <optional>

class QHBoxLayout;

namespace larkspan {

// A trail of where a view stands: a root crumb, the ancestors as clickable
// crumbs and the current item as plain bold text, separated by "▸". It only
// draws and reports clicks; the host works out the path and navigates.
class BreadcrumbBar : public QWidget {
    Q_OBJECT
public:
    struct Segment {
        // What a click reports; empty reports the same as the root.
        QString id;
        // "?" when empty.
        QString title;
        // Shown on an ancestor crumb when not empty.
        QString tooltip;
    };

    explicit BreadcrumbBar(const QString &rootLabel = QStringLiteral("Home"), QWidget *parent = nullptr);

    QString rootLabel() const { return m_rootLabel; }
    // Drawn at the next setPath.
    void setRootLabel(const QString &label) { m_rootLabel = label; }
    // Replaces the whole trail; without a root tooltip the root says
    // "Return to top of" and its label in lower case.
    void setPath(const QList<Segment> &segments, const std::optional<QString> &rootTooltip = std::nullopt);

signals:
    // The empty text for the root, else the clicked segment's id.
    void navigate(const QString &id);

private:
    void addCrumb(const QString &text, const QString &tooltip, const QString &id);

    QString m_rootLabel;
    QHBoxLayout *m_row = nullptr;
};

} // namespace larkspan
