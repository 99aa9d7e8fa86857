#include "gui/citations/citationstylemenu.h"

#include "services/citations/cslstyles.h"

#include <QAction>
#include <QActionGroup>
#include <QMenu>

namespace larkspan {

CitationStyleMenu::CitationStyleMenu(QMenu *menu, QObject *parent) : QObject(parent), m_menu(menu) {
    m_group = new QActionGroup(this);
    m_group->setExclusive(true);
}

void CitationStyleMenu::rebuild() {
    for (QAction *action : m_group->actions())
        m_group->removeAction(action);
    m_menu->clear();
    m_rows.clear();
    if (!citeprocAvailable)
        return;
    const auto addRow = [this](const QString &value, const QString &label) {
        // A label's "&" is a character of the name, not a mnemonic mark.
        QAction *action = m_menu->addAction(QString(label).replace(QLatin1Char('&'), QStringLiteral("&&")));
        action->setCheckable(true);
        m_group->addAction(action);
        m_rows.insert(value, action);
        connect(action, &QAction::triggered, this, [this, value] { emit styleChosen(value); });
    };
    for (const CslStyleEntry &style : bundledStyles())
        addRow(QStringLiteral("csl:") + style.id, style.label);
    const QList<CslStyleEntry> installed = userStyles();
    if (!installed.isEmpty()) {
        m_menu->addSeparator();
        for (const CslStyleEntry &style : installed)
            addRow(QStringLiteral("csl:") + style.id, style.label + QStringLiteral("  (installed)"));
    }
    m_menu->addSeparator();
    connect(m_menu->addAction(QStringLiteral("Manage Installed Styles\u2026")), &QAction::triggered, this,
            &CitationStyleMenu::manageRequested);
}

void CitationStyleMenu::syncTicks(const QString &value) {
    // An exclusive group keeps one row ticked, so the ticks are set one by one
    // with the group opened for the moment.
    m_group->setExclusive(false);
    for (auto it = m_rows.cbegin(); it != m_rows.cend(); ++it)
        it.value()->setChecked(it.key() == value);
    m_group->setExclusive(true);
}

} // namespace larkspan
