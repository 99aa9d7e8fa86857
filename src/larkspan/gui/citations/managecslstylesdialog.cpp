/*
 * Shows a modal list of citation styles in which the installed ones can be deleted and the bundled
 * ones are only named. The constructor builds the fixed frame once, and rebuildRows then empties
 * and refills the scrolled part from userStyles() and bundledStyles(), so no list of styles is
 * held between calls. A Delete click leads to deleteStyle, which asks, removes the file, tells the
 * owner through the callback and rebuilds the rows. When the question is declined or the removal
 * throws, the rows stay as they were.
 */
#include "gui/citations/managecslstylesdialog.h"

#include "gui/common/userprompts.h"
#include "utils/errors.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace larkspan {

ManageCslStylesDialog::ManageCslStylesDialog(UserPrompts &prompts, std::function<void(const QString &)> deleted,
                                             QWidget *parent)
    : QDialog(parent), m_prompts(prompts), m_deleted(std::move(deleted)) {
    setObjectName(QStringLiteral("manageCslStylesDialog"));
    setWindowTitle(QStringLiteral("Manage Installed Citation Styles"));
    setModal(true);
    setMinimumSize(560, 380);
    auto *layout = new QVBoxLayout(this);
    auto *intro = new QLabel(
        QStringLiteral("Installed styles were added via <b>Load CSL File\u2026</b> or <b>Browse CSL Repository\u2026</b>.  "
                       "Delete to remove them from the Citation Style menu (the file is deleted from "
                       "<code>~/.Larkspan/csl-user/</code>).  Bundled styles that ship with Larkspan stay -- they "
                       "can't be deleted from here."),
        this);
    intro->setWordWrap(true);
    layout->addWidget(intro);
    auto *scroll = new QScrollArea(this);
    // Lets the row container follow the width of the scroll area, so the word-wrapped text in it
    // can reflow.
    scroll->setWidgetResizable(true);
    m_rowsWidget = new QWidget(scroll);
    m_rows = new QVBoxLayout(m_rowsWidget);
    m_rows->setContentsMargins(4, 4, 4, 4);
    scroll->setWidget(m_rowsWidget);
    layout->addWidget(scroll, 1);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    // Has to come after m_rows and m_rowsWidget are set, since the rebuild uses both without a
    // check.
    rebuildRows();
}

void ManageCslStylesDialog::rebuildRows() {
    // Taking item 0 until none is left also removes the trailing stretch, which is an item without
    // a widget. The layout item does not own its widget, so the two are freed separately. The
    // widget goes through deleteLater because a rebuild can start inside the click of a Delete
    // button that sits in one of these rows.
    while (QLayoutItem *item = m_rows->takeAt(0)) {
        if (QWidget *widget = item->widget())
            widget->deleteLater();
        delete item;
    }
    const QList<CslStyleEntry> installed = userStyles();
    if (installed.isEmpty()) {
        auto *none = new QLabel(QStringLiteral("<i>No user-installed styles yet.  Use Get More Citation Styles > Load "
                                               "CSL File\u2026 or Browse CSL Repository\u2026 to add some.</i>"),
                                m_rowsWidget);
        none->setWordWrap(true);
        none->setStyleSheet(QStringLiteral("color: #666; padding: 12px;"));
        m_rows->addWidget(none);
    }
    for (const CslStyleEntry &style : installed) {
        auto *row = new QWidget(m_rowsWidget);
        row->setObjectName(QStringLiteral("installedStyle_") + style.id);
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        // The label comes from the file: plain text only.
        auto *label = new QLabel(style.label, row);
        label->setTextFormat(Qt::PlainText);
        label->setToolTip(style.path.toHtmlEscaped());
        line->addWidget(label, 1);
        auto *remove = new QPushButton(QStringLiteral("Delete"), row);
        remove->setFixedWidth(90);
        // The style is captured by value: the list it comes from is local to this call, while the
        // click arrives much later.
        connect(remove, &QPushButton::clicked, this, [this, style] { deleteStyle(style); });
        line->addWidget(remove);
        m_rows->addWidget(row);
    }
    const QList<CslStyleEntry> shipped = bundledStyles();
    if (!shipped.isEmpty()) {
        auto *header = new QLabel(QStringLiteral("<b>Bundled with Larkspan</b>"), m_rowsWidget);
        header->setStyleSheet(QStringLiteral("padding-top: 10px; color: #444;"));
        m_rows->addWidget(header);
        for (const CslStyleEntry &style : shipped) {
            auto *label = new QLabel(QStringLiteral("    ") + style.label, m_rowsWidget);
            label->setTextFormat(Qt::PlainText);
            label->setStyleSheet(QStringLiteral("color: #666;"));
            m_rows->addWidget(label);
        }
    }
    // Takes up the spare height, so a short list stays at the top.
    m_rows->addStretch(1);
}

void ManageCslStylesDialog::deleteStyle(const CslStyleEntry &style) {
    // The question is written as markup, so the label and path, which come from the style entry,
    // are escaped before they are joined in.
    const QString text = QStringLiteral("Delete <b>") + style.label.toHtmlEscaped() +
                         QStringLiteral("</b> from your installed styles?\n\nThe file at\n<code>") +
                         style.path.toHtmlEscaped() +
                         QStringLiteral("</code>\nwill be removed.  Bundled styles are unaffected.");
    // No is the default button, and any answer other than Yes leaves the file alone.
    if (m_prompts.question(this, QStringLiteral("Delete installed style?"), text,
                           QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
        return;
    try {
        deleteUserStyle(style.id);
    } catch (const std::exception &error) {
        m_prompts.critical(this, QStringLiteral("Delete failed"),
                           QStringLiteral("Could not delete this style:\n") + errorText(error));
        return;
    }
    // Reached only when deleteUserStyle did not throw. The callback may be empty, and it runs
    // before the rows are rebuilt.
    if (m_deleted)
        m_deleted(style.id);
    rebuildRows();
}

} // namespace larkspan
