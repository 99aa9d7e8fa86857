/*
 * Keeps a list of the loaded research item's bindings in step with the store and lets the author
 * add, remove or follow one. The host supplies the store and the loaded item's id, and both are
 * asked for anew at each call, so no item is remembered here. refresh() rebuilds the entries and
 * tags each binding with its type, id and inherited flag; activating and removing read those tags
 * back. After a successful change the list is rebuilt first and the host is told second.
 */
#include "gui/research/researchbindingsstrip.h"

#include "gui/common/userprompts.h"
#include "gui/research/researchbindingpickerdialog.h"
#include "gui/research/researchpagehost.h"
#include "services/research/researchlibraryservice.h"
#include "utils/errorlog.h"
#include "utils/errors.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace larkspan {

namespace {
// An entry with an empty type is not a binding, which is how the placeholder is told apart;
// activating, removing and the state of the Remove button rest on that test.
constexpr int TYPE_ROLE = Qt::UserRole;
constexpr int ID_ROLE = Qt::UserRole + 1;
constexpr int INHERITED_ROLE = Qt::UserRole + 2;
} // namespace

ResearchBindingsStrip::ResearchBindingsStrip(ResearchPageHost &host, QWidget *parent)
    : QWidget(parent), m_host(host) {
    setObjectName(QStringLiteral("researchBindingsStrip"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 8, 0, 0);
    layout->setSpacing(4);
    auto *header = new QHBoxLayout;
    auto *label = new QLabel(QStringLiteral("BINDINGS"), this);
    label->setObjectName(QStringLiteral("researchLeafKind"));
    m_add = new QPushButton(QStringLiteral("+ Add"), this);
    m_add->setFlat(true);
    m_remove = new QPushButton(QStringLiteral("Remove"), this);
    m_remove->setFlat(true);
    header->addWidget(label);
    header->addStretch(1);
    header->addWidget(m_add);
    header->addWidget(m_remove);
    layout->addLayout(header);
    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("researchBindingsList"));
    m_list->setFlow(QListView::LeftToRight);
    m_list->setWrapping(true);
    m_list->setResizeMode(QListView::Adjust);
    m_list->setSpacing(3);
    m_list->setMaximumHeight(72);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    layout->addWidget(m_list);

    connect(m_add, &QPushButton::clicked, this, &ResearchBindingsStrip::addBinding);
    connect(m_remove, &QPushButton::clicked, this, &ResearchBindingsStrip::removeBinding);
    connect(m_list, &QListWidget::itemDoubleClicked, this, &ResearchBindingsStrip::activate);
    connect(m_list, &QListWidget::currentItemChanged, this, &ResearchBindingsStrip::updateRemove);
    // The list is still empty here, so this starts the Remove button disabled.
    updateRemove();
}

void ResearchBindingsStrip::updateRemove() {
    // Only a chip that is a binding can be removed (an inherited one says where it comes from).
    const QListWidgetItem *entry = m_list->currentItem();
    // An inherited entry has a type too, so the button stays enabled for it and removeBinding()
    // answers with an explanation.
    m_remove->setEnabled(entry && !entry->data(TYPE_ROLE).toString().isEmpty());
}

// The four known types have fixed words; another type gets a capital on each of its words, so
// "story arc" reads "Story Arc".
QString ResearchBindingsStrip::targetTypeWord(const QString &type) {
    if (type == RESEARCH_TARGET_CHAPTER)
        return QStringLiteral("Chapter");
    if (type == RESEARCH_TARGET_SCENE)
        return QStringLiteral("Scene");
    if (type == RESEARCH_TARGET_SECTION)
        return QStringLiteral("Section");
    if (type == RESEARCH_TARGET_ENTITY)
        return QStringLiteral("Entity");
    QStringList words = type.split(QLatin1Char(' '));
    // split() keeps empty parts, for two spaces in a row or an empty type, and word[0] needs at
    // least one character.
    for (QString &word : words)
        if (!word.isEmpty())
            word[0] = word[0].toUpper();
    return words.join(QLatin1Char(' '));
}

// The list is emptied before anything can return early, so with no store, no loaded item or a
// failed read it does not go on showing the previous item's bindings.
void ResearchBindingsStrip::refresh() {
    m_list->clear();
    updateRemove();
    ResearchLibraryService *store = m_host.researchStore();
    const QString itemId = m_host.loadedItemId();
    if (!store || itemId.isEmpty())
        return;
    QList<EffectiveResearchBinding> bindings;
    try {
        bindings = store->effectiveBindings(itemId);
    } catch (const LarkspanError &error) {
        ignoreError(error, "bindings that cannot be read leave the strip empty");
        return;
    }
    if (bindings.isEmpty()) {
        auto *placeholder = new QListWidgetItem(QStringLiteral("(no bindings)"), m_list);
        // Leaving out the selectable flag keeps the placeholder from being selected, and it gets
        // no type, so a double click on it does nothing.
        placeholder->setFlags(Qt::ItemIsEnabled);
        updateRemove();
        return;
    }
    for (const EffectiveResearchBinding &binding : std::as_const(bindings)) {
        const QString &type = binding.targetType;
        const QString &id = binding.targetId;
        const bool inherited = binding.inherited;
        QString title;
        // The inner try costs an unreadable title its own text and no more; the other bindings are
        // still listed.
        try {
            title = store->resolveBindingPath(type, id);
        } catch (const LarkspanError &error) {
            ignoreError(error, "a binding whose title cannot be read shows its target's id");
            title = id;
        }
        auto *entry = new QListWidgetItem(targetTypeWord(type) + QStringLiteral(": ") + title +
                                              (inherited ? QStringLiteral("  (inherited)") : QString()),
                                          m_list);
        entry->setData(TYPE_ROLE, type);
        entry->setData(ID_ROLE, id);
        entry->setData(INHERITED_ROLE, inherited);
    }
    // Runs once the roles are set, because the button's state is read from the current entry's
    // type.
    updateRemove();
}

// The placeholder has an empty type and stops here, so the signal goes out with a type that is not
// empty.
void ResearchBindingsStrip::activate(QListWidgetItem *entry) {
    if (!entry || entry->data(TYPE_ROLE).toString().isEmpty())
        return;
    emit bindingActivated(entry->data(TYPE_ROLE).toString(), entry->data(ID_ROLE).toString());
}

void ResearchBindingsStrip::addBinding() {
    ResearchLibraryService *store = m_host.researchStore();
    const QString itemId = m_host.loadedItemId();
    if (!store || itemId.isEmpty())
        return;
    // The item is looked up before the picker opens, so the author is not asked to choose a target
    // for an item that is no longer stored.
    bool stored = false;
    try {
        stored = store->get(itemId).has_value();
    } catch (const LarkspanError &error) {
        m_host.prompts().warning(this, QStringLiteral("Binding"), error.message());
        logError(QStringLiteral("reading a research item to bind it"), error);
        return;
    }
    if (!stored)
        return;
    // itemId was copied before the dialog opened, so the binding goes to the item that was loaded
    // when the author pressed the button.
    ResearchBindingPickerDialog picker(*store, this);
    if (m_host.prompts().execDialog(picker) != QDialog::Accepted)
        return;
    const ResearchBindingPickerDialog::Target target = picker.resultValue();
    if (target.type.isEmpty() || target.id.isEmpty())
        return;
    try {
        store->addBinding(itemId, target.type, target.id);
    } catch (const LarkspanError &error) {
        m_host.prompts().warning(this, QStringLiteral("Binding"), error.message());
        return;
    }
    // A failed store call has returned by now, so the host hears of a modification when one was
    // really made.
    refresh();
    m_host.itemWasModified();
}

void ResearchBindingsStrip::removeBinding() {
    ResearchLibraryService *store = m_host.researchStore();
    const QString itemId = m_host.loadedItemId();
    QListWidgetItem *entry = m_list->currentItem();
    if (!store || itemId.isEmpty() || !entry || entry->data(TYPE_ROLE).toString().isEmpty())
        return;
    // An inherited binding is held by a parent, so the store is not asked to remove it from this
    // item.
    if (entry->data(INHERITED_ROLE).toBool()) {
        m_host.prompts().information(this, QStringLiteral("Binding"),
                                     QStringLiteral("This binding is inherited from a parent drawer or folder.  "
                                                    "Remove it from the parent instead."));
        return;
    }
    try {
        // The entry's type and id must be read before refresh(), which clears the list and deletes
        // the entry.
        store->removeBinding(itemId, entry->data(TYPE_ROLE).toString(), entry->data(ID_ROLE).toString());
    } catch (const LarkspanError &error) {
        m_host.prompts().warning(this, QStringLiteral("Binding"), error.message());
        return;
    }
    refresh();
    m_host.itemWasModified();
}

} // namespace larkspan
