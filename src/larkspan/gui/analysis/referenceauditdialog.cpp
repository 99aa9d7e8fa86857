/*
 * Lists the node references an audit returns for one manuscript, marks those whose target is
 * missing, and clears the missing ones after a confirmation. reload() runs the audit and rebuilds
 * the rows, the summary and the clear button's state; it runs at the end of the constructor and
 * after a successful clearing. The dialog keeps no audit result, so clearMissing() audits again
 * and acts on the state at the click, not on the rows shown.
 */
#include "gui/analysis/referenceauditdialog.h"

#include "gui/common/userprompts.h"
#include "services/structure/nodereferenceservice.h"
#include "utils/stderrlog.h"
#include "utils/errors.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace larkspan {

ReferenceAuditDialog::ReferenceAuditDialog(NodeReferenceService &service, const QString &manuscriptId,
                                           UserPrompts &prompts, QWidget *parent)
    : QDialog(parent), m_service(service), m_manuscriptId(manuscriptId), m_prompts(prompts) {
    setObjectName(QStringLiteral("referenceAuditDialog"));
    setWindowTitle(QStringLiteral("Audit Node References"));
    resize(640, 420);
    auto *layout = new QVBoxLayout(this);

    m_summary = new QLabel;
    m_summary->setObjectName(QStringLiteral("auditSummary"));
    m_summary->setWordWrap(true);
    // Rich text is needed for the bold red part of the summary; reload() inserts only counts into
    // it, no names or titles.
    m_summary->setTextFormat(Qt::RichText);
    layout->addWidget(m_summary);

    m_tree = new QTreeWidget;
    m_tree->setObjectName(QStringLiteral("auditTree"));
    m_tree->setColumnCount(3);
    m_tree->setHeaderLabels({QStringLiteral("Entity"), QStringLiteral("Reference"), QStringLiteral("Target Node")});
    m_tree->setRootIsDecorated(false);
    m_tree->setAlternatingRowColors(true);
    m_tree->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    m_tree->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    m_tree->header()->setSectionResizeMode(2, QHeaderView::Stretch);
    layout->addWidget(m_tree, 1);

    auto *row = new QHBoxLayout;
    m_clear = new QPushButton(QStringLiteral("Clear Missing References"));
    m_clear->setObjectName(QStringLiteral("auditClearButton"));
    connect(m_clear, &QPushButton::clicked, this, &ReferenceAuditDialog::clearMissing);
    row->addWidget(m_clear);
    row->addStretch();
    auto *close = new QPushButton(QStringLiteral("Close"));
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    row->addWidget(close);
    layout->addLayout(row);

    // Comes last because it fills m_tree and m_summary and sets m_clear. A failing audit therefore
    // opens its message box while the dialog is still being constructed.
    reload();
}

void ReferenceAuditDialog::reload() {
    QList<NodeReferenceRecord> references;
    try {
        references = m_service.audit(m_manuscriptId);
    } catch (const std::exception &error) {
        const QString message = errorText(error);
        printStderr(QStringLiteral("Audit node references: the audit failed (%1)").arg(message));
        m_prompts.critical(this, QStringLiteral("Audit Failed"), QStringLiteral("Could not audit references:\n") + message);
        // Execution goes on with an empty list, so the old rows are removed and the clear button
        // ends up disabled.
        references.clear();
    }
    m_tree->clear();
    int missing = 0;
    for (const NodeReferenceRecord &reference : references) {
        QString field = reference.fieldLabel;
        // The signature label may be absent or empty, and both leave the plain field label. With
        // field F and signature S the cell reads F, a dash, then S in quotes.
        if (reference.signatureLabel && !reference.signatureLabel->isEmpty())
            field += QStringLiteral(" \u2014 \"") + *reference.signatureLabel + QLatin1Char('"');
        // A resolved target shows its title and type, so a title "Arrival" of type "scene" reads
        // "Arrival (scene)".
        const QString target = reference.missing ? QStringLiteral("\u26a0 Missing")
                                                 : reference.resolvedTitle.value_or(QString()) + QStringLiteral(" (") +
                                                       reference.nodeType + QLatin1Char(')');
        auto *item = new QTreeWidgetItem(m_tree, {reference.entityName, field, target});
        if (reference.missing) {
            ++missing;
            // Foreground is set per cell, so each of the three columns has to be coloured for the
            // whole row to turn red.
            for (int column = 0; column < 3; ++column)
                item->setForeground(column, QColor(Qt::red));
        }
    }
    // Picks one of three summaries. With 12 references of which 3 are missing, the last one says
    // 12 were checked and 3 point to a node that no longer exists.
    const qsizetype total = references.size();
    if (total == 0)
        m_summary->setText(QStringLiteral("No entity references to manuscript nodes were found."));
    else if (missing == 0)
        m_summary->setText(QStringLiteral("%1 reference(s) checked \u2014 all resolve to existing nodes.").arg(total));
    else
        m_summary->setText(QStringLiteral("%1 reference(s) checked \u2014 <b style=\"color:#c0392b\">%2 point to a node "
                                          "that no longer exists.</b>")
                               .arg(total)
                               .arg(missing));
    m_clear->setEnabled(missing > 0);
}

// A fresh audit picks the references to clear, so one repaired since the last reload is left alone
// and one broken since is included.
void ReferenceAuditDialog::clearMissing() {
    QList<NodeReferenceRecord> missing;
    try {
        for (const NodeReferenceRecord &reference : m_service.audit(m_manuscriptId))
            if (reference.missing)
                missing.append(reference);
    } catch (const std::exception &error) {
        // The list on screen stays; the author can close and audit again.
        printStderr(QStringLiteral("Audit node references: the audit before clearing failed (%1)")
                        .arg(errorText(error)));
        return;
    }
    // The button can be enabled by an older audit while this one finds nothing missing; then there
    // is nothing to ask.
    if (missing.isEmpty())
        return;
    // The count comes from the audit just made and may differ from the summary on screen. No is
    // the default button, so clearing takes a deliberate Yes.
    const QMessageBox::StandardButton answer = m_prompts.question(
        this, QStringLiteral("Clear Missing References"),
        QStringLiteral("Clear %1 reference(s) that point to deleted nodes?\n\nThe entity records are kept; only the "
                       "broken node links are removed.")
            .arg(missing.size()),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return;
    try {
        // Passes exactly the list counted in the question, with no further audit in between.
        m_service.clearReferences(missing);
    } catch (const std::exception &error) {
        const QString message = errorText(error);
        printStderr(QStringLiteral("Audit node references: clearing failed (%1)").arg(message));
        m_prompts.critical(this, QStringLiteral("Clear Failed"), QStringLiteral("Could not clear references:\n") + message);
        // Skips the reload, so the rows stay as they were before the attempt.
        return;
    }
    // Audits once more so that rows, counts and the button follow what the service reports after
    // clearing.
    reload();
}

} // namespace larkspan
