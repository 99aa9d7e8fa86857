/*
 * Builds a tree of the things a research item can be bound to and keeps the row the user confirms
 * as a type, id and title. The constructor asks the library service once for the targets and fills
 * two branches: chapters with their scenes and sections, and entities by kind. Rows from targetRow
 * carry their target in item data, rows from plainRow carry none, and carriesTarget tells the two
 * apart. The OK button and a double click both end in accept, which copies the current row into
 * m_result before the dialog closes.
 */
#include "gui/research/researchbindingpickerdialog.h"

#include "services/research/researchlibraryservice.h"
#include "utils/errorlog.h"
#include "utils/errors.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

namespace larkspan {

namespace {

// The three values accept reads back, all stored on column 0. The type also marks a row as a
// target, so it must not be empty on a row that can be chosen.
constexpr int TYPE_ROLE = Qt::UserRole;
constexpr int ID_ROLE = Qt::UserRole + 1;
constexpr int TITLE_ROLE = Qt::UserRole + 2;

QTreeWidgetItem *targetRow(QTreeWidgetItem *parent, const QString &type, const QString &id, const QString &title) {
    auto *row = new QTreeWidgetItem(parent, {title});
    row->setData(0, TYPE_ROLE, type);
    row->setData(0, ID_ROLE, id);
    row->setData(0, TITLE_ROLE, title);
    return row;
}

QTreeWidgetItem *plainRow(QTreeWidget *tree, QTreeWidgetItem *parent, const QString &text) {
    auto *row = parent ? new QTreeWidgetItem(parent, {text}) : new QTreeWidgetItem(tree, {text});
    // Headings and placeholders name nothing to bind to.
    row->setFlags(row->flags() & ~Qt::ItemIsSelectable);
    return row;
}

} // namespace

ResearchBindingPickerDialog::ResearchBindingPickerDialog(ResearchLibraryService &store, QWidget *parent)
    : QDialog(parent) {
    setWindowTitle(QStringLiteral("Choose binding target"));
    resize(480, 520);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(8);
    auto *hint = new QLabel(QStringLiteral("Choose a chapter, scene, section, or entity to bind this research item "
                                           "to.  Bindings on a drawer or folder are inherited by everything inside "
                                           "it."),
                            this);
    hint->setWordWrap(true);
    layout->addWidget(hint);
    m_tree = new QTreeWidget(this);
    m_tree->setObjectName(QStringLiteral("researchBindingTargets"));
    m_tree->setColumnCount(1);
    m_tree->setHeaderHidden(true);
    layout->addWidget(m_tree, 1);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    m_ok = buttons->button(QDialogButtonBox::Ok);
    // No row is current yet; the currentItemChanged handler below enables the button once a target
    // row is.
    m_ok->setEnabled(false);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &ResearchBindingPickerDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    ResearchBindingTargets targets;
    // When the service throws a LarkspanError, targets stays empty, so the dialog still opens and
    // shows both placeholder rows.
    try {
        targets = store.listBindingTargets();
    } catch (const LarkspanError &error) {
        logError(QStringLiteral("_BindingPickerDialog: listBindingTargets failed"), error);
    }

    QTreeWidgetItem *structure = plainRow(m_tree, nullptr, QStringLiteral("Manuscript structure"));
    for (const ResearchChapterTarget &chapter : std::as_const(targets.chapters)) {
        QTreeWidgetItem *chapterRow = targetRow(structure, RESEARCH_TARGET_CHAPTER, chapter.id, chapter.title);
        for (const ResearchSceneTarget &scene : chapter.scenes) {
            QTreeWidgetItem *sceneRow = targetRow(chapterRow, RESEARCH_TARGET_SCENE, scene.id, scene.title);
            for (const ResearchTarget &section : scene.sections)
                targetRow(sceneRow, RESEARCH_TARGET_SECTION, section.id, section.title);
        }
    }
    if (targets.chapters.isEmpty())
        plainRow(m_tree, structure, QStringLiteral("(no chapters yet)"));
    structure->setExpanded(true);

    QTreeWidgetItem *entities = plainRow(m_tree, nullptr, QStringLiteral("Entities"));
    // This list sets the order and headings of the groups. An entity group whose type is not
    // listed here is not shown.
    const QList<std::pair<QString, QString>> groups{{QStringLiteral("character"), QStringLiteral("Characters")},
                                                    {QStringLiteral("location"), QStringLiteral("Locations")},
                                                    {QStringLiteral("item"), QStringLiteral("Items")},
                                                    {QStringLiteral("organisation"), QStringLiteral("Organisations")}};
    bool anyEntity = false;
    for (const auto &kind : groups) {
        // Named copies, not a structured binding: a lambda captures these.
        const QString &type = kind.first;
        const QString &groupTitle = kind.second;
        const auto found = std::find_if(targets.entityGroups.cbegin(), targets.entityGroups.cend(),
                                        [&type](const ResearchEntityTargets &g) { return g.entityType == type; });
        // A kind that is absent or has no entities gets no heading; if that holds for all four,
        // the placeholder below appears instead.
        if (found == targets.entityGroups.cend() || found->entities.isEmpty())
            continue;
        anyEntity = true;
        QTreeWidgetItem *group = plainRow(m_tree, entities, groupTitle);
        // Entities of every kind get the same target type, so a character and a location differ in
        // the result only by id and title.
        for (const ResearchTarget &entity : found->entities)
            targetRow(group, RESEARCH_TARGET_ENTITY, entity.id, entity.title);
        group->setExpanded(true);
    }
    if (!anyEntity)
        plainRow(m_tree, entities, QStringLiteral("(no entities yet)"));
    entities->setExpanded(true);

    connect(m_tree, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem *current) { m_ok->setEnabled(carriesTarget(current)); });
    connect(m_tree, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem *item) {
        if (carriesTarget(item)) {
            // accept reads the tree's current item, so the clicked row is made current first.
            m_tree->setCurrentItem(item);
            accept();
        }
    });
}

// Tests the stored type rather than the selection, because a heading that cannot be selected can
// still become the current item. A null item, as when nothing is current, counts as no target.
bool ResearchBindingPickerDialog::carriesTarget(const QTreeWidgetItem *item) {
    return item && !item->data(0, TYPE_ROLE).toString().isEmpty();
}

void ResearchBindingPickerDialog::accept() {
    QTreeWidgetItem *current = m_tree->currentItem();
    // Without a target the dialog stays open and m_result is left as it was.
    if (!carriesTarget(current))
        return;
    m_result = {current->data(0, TYPE_ROLE).toString(), current->data(0, ID_ROLE).toString(),
                current->data(0, TITLE_ROLE).toString()};
    QDialog::accept();
}

} // namespace larkspan
