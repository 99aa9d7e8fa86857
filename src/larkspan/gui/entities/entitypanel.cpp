/*
 * Shows the open manuscript's entities as one tree per kind, with those used in the current node
 * in bold, and offers their merge tokens for insertion. Control usually enters through refresh,
 * which compares the scene with the last one seen, lists the entities, finds the used ones from
 * prose and tokens, and lets refreshSection patch each tree in place. The widgets are built once,
 * on first need, and rebuildLayout does nothing before that. The section order and the focus live
 * in the manuscript's settings: effectiveOrder gives the kinds to show, while m_sectionOrder holds
 * all of them so that each gets a section. Requests to open, insert or highlight something leave
 * as signals.
 */
#include "gui/entities/entitypanel.h"

#include "services/citations/citationprocessor.h"
#include "services/entities/mergetokenresolver.h"
#include "services/entities/mergetokensyntax.h"
#include "gui/common/nodeselection.h"
#include "gui/common/openmanuscript.h"
#include "gui/common/standardiconcache.h"
#include "gui/common/statuserror.h"
#include "gui/common/themeservice.h"
#include "services/entities/entityservice.h"
#include "services/store/settingsservice.h"
#include "utils/errorlog.h"
#include "utils/htmlentities.h"
#include "utils/perftimer.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QRegularExpression>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QStyle>
#include <QTextDocument>
#include <QTextEdit>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace larkspan {

namespace {

// Named apart because this kind follows other rules than the rest: it cannot be moved, comes last,
// and has a visible section only while the manuscript holds at least one such entity.
const QString CONCEPT = QStringLiteral("concept");

// Gives the stored order unchecked; effectiveOrder does the filtering. A value that is not an
// array, which includes an absent one, yields the default order.
QStringList readOrderSetting(const SettingsService &settings) {
    QStringList stored;
    const OrderedJson value = settings.valueOr(QStringLiteral("entity_panel_order"), OrderedJson());
    if (!value.is_array())
        return EntityPanel::orderableKinds();
    for (const auto &element : value)
        if (element.is_string())
            stored << QString::fromStdString(element.get<std::string>());
        else
            stored << QString();
    return stored;
}

} // namespace

// The sequence matters: it is the default order of the sections, and kinds absent from a stored
// order are appended in this sequence.
const QStringList &EntityPanel::orderableKinds() {
    static const QStringList kinds = {QStringLiteral("location"), QStringLiteral("organisation"),
                                      QStringLiteral("character"), QStringLiteral("item")};
    return kinds;
}

const QStringList &EntityPanel::allKinds() {
    static const QStringList kinds = {QStringLiteral("location"), QStringLiteral("organisation"),
                                      QStringLiteral("character"), QStringLiteral("item"), CONCEPT};
    return kinds;
}

QString EntityPanel::sectionLabel(const QString &kind) {
    static const QHash<QString, QString> labels = {{QStringLiteral("location"), QStringLiteral("Locations")},
                                                   {QStringLiteral("organisation"),
                                                    QStringLiteral("Organisations / Factions")},
                                                   {QStringLiteral("character"), QStringLiteral("Characters")},
                                                   {QStringLiteral("item"), QStringLiteral("Items")},
                                                   {CONCEPT, QStringLiteral("Concepts")}};
    // An unknown kind is shown under its own name.
    return labels.value(kind, kind);
}

QString EntityPanel::tokenPrefix(const EntityRecord &entity) {
    return EntityService::tokenPrefix(entity.keywords, entity.primaryName, entity.entityType);
}

// Collects the name, then the keywords, then the variables, and keeps the first non-blank value
// for each key. Since the name and keywords come first, a variable called "Name" is dropped when
// the entity has a primary name, but is offered when that name is blank.
QList<std::pair<QString, QString>> EntityPanel::tokenPairs(const EntityRecord &entity) {
    QList<std::pair<QString, QString>> candidates;
    candidates.append({QStringLiteral("name"), entity.primaryName});
    // The number in the key is the keyword's place in the list, even past blank ones: keywords
    // "fox", "", "red" give keyword1 and keyword3. A tenth keyword gets no token.
    for (int i = 0; i < entity.keywords.size() && i < 9; ++i)
        candidates.append({QStringLiteral("keyword%1").arg(i + 1), entity.keywords.at(i)});
    TextPairs variables = entity.variables;
    // Sorted without regard to case, like the duplicate check below. The sort is stable, so of two
    // variables differing only in case, "Age" and "age", the one stored first wins.
    std::stable_sort(variables.begin(), variables.end(), [](const auto &a, const auto &b) {
        return a.first.compare(b.first, Qt::CaseInsensitive) < 0;
    });
    for (const auto &[key, value] : std::as_const(variables))
        candidates.append({key, value});
    QList<std::pair<QString, QString>> pairs;
    QSet<QString> seen;
    for (const auto &[rawKey, rawValue] : std::as_const(candidates)) {
        const QString key = rawKey.trimmed();
        const QString value = rawValue.trimmed();
        if (key.isEmpty() || value.isEmpty() || seen.contains(key.toLower()))
            continue;
        seen.insert(key.toLower());
        pairs.append({key, value});
    }
    return pairs;
}

// Leaves only the words the author wrote, so that an entity's name inside a token is not taken for
// a mention in the prose.
QString EntityPanel::proseText(const QString &plainText) {
    static const QRegularExpression mergeToken{QString(MERGE_TOKEN_RE)};
    // Entities are decoded before the patterns run: a token present as &lt;&lt;...&gt;&gt; has its
    // angle brackets back by the time mergeToken looks for it.
    QString text = htmlUnescape(plainText);
    text.remove(mergeToken);
    text.remove(citationTokenRe());
    return text;
}

// Spans are (start, end) offsets into shownText with the end exclusive. They may come unsorted or
// overlap: "abcdefgh" with (3, 6) and (2, 4) gives "ab" and "gh", joined as "abgh". The list is
// taken by value because it is sorted here.
QString EntityPanel::textOutsideChips(const QString &shownText, QList<std::pair<int, int>> chipSpans) {
    std::sort(chipSpans.begin(), chipSpans.end());
    QString out;
    qsizetype reached = 0;
    for (const auto &[start, end] : std::as_const(chipSpans)) {
        if (start > reached)
            out += QStringView(shownText).mid(reached, start - reached);
        // The maximum keeps a span lying inside an earlier one from moving the mark back, which
        // would let chip text through again.
        reached = std::max<qsizetype>(reached, end);
    }
    if (reached < shownText.size())
        out += QStringView(shownText).mid(reached);
    return out;
}

QString EntityPanel::shortValue(const QString &value) {
    // A value of 40 characters stays whole; one of 41 becomes its first 40 and an ellipsis.
    return value.size() > 40 ? value.left(40) + QStringLiteral("\u2026") : value;
}

EntityPanel::EntityPanel(EntityPanelContext context, QWidget *parent) : QWidget(parent), m(context) {
    setObjectName(QStringLiteral("entityPanelWidget"));
    setMinimumWidth(200);
    // ensureBuilt casts layout() back to this type, so the panel's own layout has to stay a
    // QVBoxLayout.
    auto *box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);

    // The visible kinds come first, then the others, so m_sectionOrder names every kind even when
    // there are no concepts. The section build and refresh both walk this list and count on that.
    m_sectionOrder = effectiveOrder();
    for (const QString &kind : allKinds())
        if (!m_sectionOrder.contains(kind))
            m_sectionOrder << kind;
    // The legend and the five sections are most of the window's widgets and
    // sit on a page the window opens without: they are built the first time
    // the panel is shown, filled for a manuscript or asked for a section.
}

void EntityPanel::showEvent(QShowEvent *event) {
    // Built before the base class handles the event, so the first showing already has its content.
    ensureBuilt();
    QWidget::showEvent(event);
}

void EntityPanel::ensureBuilt() {
    if (m_built)
        return;
    // Set before the building starts, because rebuildLayout, called further down, returns at once
    // while it is false.
    m_built = true;
    auto *box = static_cast<QVBoxLayout *>(layout());

    auto *legend = new QFrame;
    legend->setObjectName(QStringLiteral("entityLegend"));
    legend->setFrameShape(QFrame::StyledPanel);
    legend->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    legend->setMinimumHeight(54);
    auto *legendBox = new QVBoxLayout(legend);
    legendBox->setContentsMargins(6, 4, 6, 4);
    legendBox->setSpacing(2);
    auto *legendTitle = new QLabel(QStringLiteral("<b>Highlight Legend</b>"));
    legendTitle->setTextFormat(Qt::RichText);
    legendBox->addWidget(legendTitle);
    QStringList entries;
    // These colours are written out here, while the section swatches take theirs from
    // m.highlightColours; a change there does not reach the legend.
    for (const auto &[colour, label] : QList<std::pair<QString, QString>>{{QStringLiteral("#ffb3d9"), QStringLiteral("Characters")},
                                                                          {QStringLiteral("#fff59d"), QStringLiteral("Locations")},
                                                                          {QStringLiteral("#b3e5fc"), QStringLiteral("Items")},
                                                                          {QStringLiteral("#c8e6c9"), QStringLiteral("Organisations")}})
        entries << QStringLiteral("<span style=\"color:%1;\">\u25A0</span> %2").arg(colour, label);
    auto *legendLine = new QLabel(entries.join(QStringLiteral("&nbsp;&nbsp;&nbsp;")));
    legendLine->setTextFormat(Qt::RichText);
    legendLine->setWordWrap(true);
    legendLine->setToolTip(QStringLiteral("Use the colored square button in each section header to toggle highlights."));
    legendBox->addWidget(legendLine);
    box->addWidget(legend);

    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("entitySectionsScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *inner = new QWidget;
    m_sectionsLayout = new QVBoxLayout(inner);
    m_sectionsLayout->setContentsMargins(4, 4, 4, 4);
    m_sectionsLayout->setSpacing(6);
    scroll->setWidget(inner);
    box->addWidget(scroll, 1);

    // Every kind gets its section, including concepts when there are none; rebuildLayout then
    // hides the ones outside the effective order. A later change of order or content therefore
    // never has to build widgets.
    for (const QString &kind : std::as_const(m_sectionOrder))
        m_sections.insert(kind, buildSection(sectionLabel(kind), kind));
    rebuildLayout();
    // Built while being shown: the layout would show them a turn later.
    if (isVisible()) {
        legend->show();
        scroll->show();
    }
}

// Makes the widgets of one section and connects them. The returned Section holds pointers, so its
// copies in m_sections refer to the same widgets. It needs m_sectionsLayout to exist already.
EntityPanel::Section EntityPanel::buildSection(const QString &label, const QString &kind) {
    Section section;
    // Parented at once: a section out of the order is in no layout but still the panel's.
    section.frame = new QFrame(m_sectionsLayout->parentWidget());
    section.frame->setObjectName(kind + QStringLiteral("Section"));
    section.frame->setFrameShape(QFrame::StyledPanel);
    auto *box = new QVBoxLayout(section.frame);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);

    auto *bar = new QWidget;
    bar->setStyleSheet(panelHeaderStylesheet());
    // The label has a line of its own above the controls: beside them, in a
    // panel of ordinary width, "Organisations / Factions" was cut short.
    auto *barColumn = new QVBoxLayout(bar);
    barColumn->setContentsMargins(6, 2, 4, 2);
    barColumn->setSpacing(0);
    auto *title = new QLabel(label);
    title->setTextFormat(Qt::PlainText);
    QFont font = title->font();
    font.setBold(true);
    font.setPointSize(9);
    title->setFont(font);
    title->setToolTip(label);
    barColumn->addWidget(title);
    bar->setFixedHeight(28 + QFontMetrics(font).height());
    auto *barBox = new QHBoxLayout;
    barBox->setContentsMargins(0, 0, 0, 0);
    barBox->setSpacing(4);
    barBox->addStretch(1);
    barColumn->addLayout(barBox);

    // Adds a button at the right end of the row, so the order of the calls is the order on screen.
    // barBox already belongs to the bar's layout, which gives each button its parent.
    auto tool = [&](QStyle::StandardPixmap icon, const QString &tip, const QString &name) {
        auto *button = new QToolButton;
        button->setObjectName(name);
        button->setAutoRaise(true);
        button->setIcon(StandardIconCache::icon(style(), icon));
        button->setToolTip(tip);
        barBox->addWidget(button);
        return button;
    };
    section.upButton = tool(QStyle::SP_ArrowUp, QStringLiteral("Move section up"), QStringLiteral("moveUpButton"));
    section.downButton =
        tool(QStyle::SP_ArrowDown, QStringLiteral("Move section down"), QStringLiteral("moveDownButton"));
    QToolButton *manager = tool(QStyle::SP_FileDialogNewFolder, QStringLiteral("Open %1 manager").arg(label),
                                QStringLiteral("openManagerButton"));
    section.focusButton = tool(QStyle::SP_TitleBarMaxButton,
                               QStringLiteral("Focus on %1 (Ctrl+click to restore four-up)").arg(label),
                               QStringLiteral("focusButton"));
    // A click flips the check mark by itself; rebuildLayout then sets it again from m_focused,
    // which is what counts.
    section.focusButton->setCheckable(true);
    section.highlightButton = new QToolButton;
    section.highlightButton->setObjectName(QStringLiteral("highlightButton"));
    section.highlightButton->setAutoRaise(true);
    section.highlightButton->setCheckable(true);
    section.highlightButton->setFixedSize(16, 16);
    section.highlightButton->setToolTip(QStringLiteral("Highlight used %1 in content").arg(label.toLower()));
    // Set before the toggled signal is connected, so taking over the stored flag does not announce
    // a change by the author.
    section.highlightButton->setChecked(m.highlightEnabled.value(kind, false));
    barBox->addWidget(section.highlightButton);
    section.filterCombo = new QComboBox;
    section.filterCombo->setObjectName(QStringLiteral("filterCombo"));
    section.filterCombo->addItems({QStringLiteral("All"), QStringLiteral("Used"), QStringLiteral("Unused")});
    section.filterCombo->setFixedWidth(80);
    barBox->addWidget(section.filterCombo);
    // The concepts section keeps its place at the end, and moveSection refuses it as well.
    if (kind == CONCEPT) {
        section.upButton->hide();
        section.downButton->hide();
    }
    box->addWidget(bar);

    section.tree = new QTreeWidget;
    section.tree->setObjectName(kind + QStringLiteral("Tree"));
    section.tree->setHeaderHidden(true);
    section.tree->setAlternatingRowColors(true);
    section.tree->setRootIsDecorated(true);
    section.tree->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    section.tree->setSelectionMode(QAbstractItemView::SingleSelection);
    section.tree->setContextMenuPolicy(Qt::CustomContextMenu);
    box->addWidget(section.tree, 1);

    connect(section.upButton, &QToolButton::clicked, this, [this, kind] { moveSection(kind, -1); });
    connect(section.downButton, &QToolButton::clicked, this, [this, kind] { moveSection(kind, +1); });
    connect(manager, &QToolButton::clicked, this, [this, kind] { emit managerRequested(kind); });
    // Connected to clicked and not to toggled: rebuildLayout calls setChecked on these buttons,
    // and with toggled that would come back here and switch the focus again.
    connect(section.focusButton, &QToolButton::clicked, this, [this, kind] { toggleFocus(kind); });
    // This also fires when setChecked changes the state from code, which is why
    // syncHighlightSwatches blocks the button's signals.
    connect(section.highlightButton, &QToolButton::toggled, this, [this, kind](bool on) {
        emit highlightToggled(kind, on);
        styleSwatch(kind);
    });
    // Connected after the items were added, since filling an empty combo box changes its index. A
    // refresh at that moment would look for sections that are not built yet. One filter change
    // refreshes all sections.
    connect(section.filterCombo, &QComboBox::currentIndexChanged, this, [this] { refresh(true); });
    connect(section.tree, &QTreeWidget::itemDoubleClicked, this, [this, kind](QTreeWidgetItem *item) {
        // Only entity rows carry an id. A double click on a token row or on the placeholder finds
        // an empty string and does nothing.
        const QString id = item ? item->data(0, Qt::UserRole).toString() : QString();
        if (!id.isEmpty())
            emit detailRequested(kind, id);
    });
    QTreeWidget *tree = section.tree;
    connect(tree, &QWidget::customContextMenuRequested, this,
            [this, tree](const QPoint &position) { showContextMenu(tree, position); });
    // Stored before the return because styleSwatch looks the button up in m_sections; without this
    // entry the swatch would stay unpainted until its first toggle.
    m_sections.insert(kind, section);
    styleSwatch(kind);
    return section;
}

void EntityPanel::styleSwatch(const QString &kind) {
    const auto found = m_sections.constFind(kind);
    if (found == m_sections.constEnd() || !found->highlightButton)
        return;
    const bool on = found->highlightButton->isChecked();
    const QString colour = m.highlightColours.value(kind, QStringLiteral("#fff59d"));
    // The fill is the kind's colour whether the highlight is on or off; only the border tells the
    // state, thick and dark for on.
    found->highlightButton->setStyleSheet(
        QStringLiteral("QToolButton { background-color: %1; border-radius: 2px; border: %2; }")
            .arg(colour, on ? QStringLiteral("2px solid #222") : QStringLiteral("1px solid #666")));
}

void EntityPanel::syncHighlightSwatches() {
    // Sections built later take the flags as they are then.
    for (auto it = m_sections.begin(); it != m_sections.end(); ++it) {
        // With the signals blocked no highlightToggled goes out, so the flags just read are not
        // reported back as a change. The toggled handler does not run either, hence the direct
        // call to styleSwatch.
        const QSignalBlocker blocker(it->highlightButton);
        it->highlightButton->setChecked(m.highlightEnabled.value(it.key(), false));
        styleSwatch(it.key());
    }
}

QTreeWidget *EntityPanel::sectionTree(const QString &kind) const {
    // Asking for a section may be what builds the panel, so the caller gets a tree even if the
    // panel was never shown. The cast is needed because building changes members from a const
    // getter.
    const_cast<EntityPanel *>(this)->ensureBuilt();
    return m_sections.value(kind).tree;
}

QFrame *EntityPanel::sectionFrame(const QString &kind) const {
    const_cast<EntityPanel *>(this)->ensureBuilt();
    return m_sections.value(kind).frame;
}

// ---------------------------------------------------------------- order and focus

bool EntityPanel::conceptEntitiesExist() const {
    // Asked anew each time effectiveOrder runs, so the section comes and goes with the first and
    // last concept at the next layout.
    const std::optional<QString> &id = m.manuscript.id();
    if (!id)
        return false;
    try {
        return !m.entities.listEntities(CONCEPT, *id).isEmpty();
    } catch (const std::exception &error) {
        ignoreError(error, "a concept list that cannot be read hides the concepts section, which holds nothing to show then");
        return false;
    }
}

QStringList EntityPanel::effectiveOrder() const {
    QStringList order;
    // Unknown, repeated and unmovable names are skipped. A stored "item", "ghost", "item",
    // "concept" leaves "item"; the loop below adds location, organisation and character, and the
    // concepts follow only if some exist.
    for (const QString &kind : readOrderSetting(m.settings))
        if (orderableKinds().contains(kind) && !order.contains(kind))
            order << kind;
    for (const QString &kind : orderableKinds())
        if (!order.contains(kind))
            order << kind;
    if (conceptEntitiesExist())
        order << CONCEPT;
    return order;
}

void EntityPanel::rebuildLayout() {
    // Until the sections exist the order and the focus are only kept; the
    // build lays them out.
    if (!m_built)
        return;
    // takeAt hands over the layout item, and deleting it frees that wrapper but not the frame in
    // it. The frames stay children of the scrolled widget and are added again below in the new
    // order.
    while (QLayoutItem *item = m_sectionsLayout->takeAt(0))
        delete item;
    const QStringList order = effectiveOrder();
    // Being taken out of the layout does not hide a widget, so a section that is out of the order
    // has to be hidden here.
    for (auto it = m_sections.cbegin(); it != m_sections.cend(); ++it)
        if (!order.contains(it.key()))
            it->frame->hide();
    // A focus on a kind that is not shown, such as concepts when there are none, collapses
    // nothing. m_focused is kept, so the focus takes hold once a later layout includes that kind.
    const bool focusInForce = order.contains(m_focused);
    for (const QString &kind : order) {
        const Section &section = m_sections[kind];
        section.frame->show();
        const bool collapsed = focusInForce && kind != m_focused;
        // A collapsed section loses its tree and its stretch but keeps its header, so the author
        // can still move the focus to it from there.
        section.tree->setVisible(!collapsed);
        section.focusButton->setChecked(focusInForce && kind == m_focused);
        m_sectionsLayout->addWidget(section.frame, collapsed ? 0 : 1);
    }
    updateMoveButtons();
}

void EntityPanel::updateMoveButtons() {
    QStringList orderable;
    for (const QString &kind : std::as_const(m_sectionOrder))
        if (orderableKinds().contains(kind))
            orderable << kind;
    // Among four movable sections, number 0 cannot go up and number 3 cannot go down, since 3 + 1
    // is not below 4. Concepts are left out of the count, so the last movable section has no way
    // down past them.
    for (int i = 0; i < orderable.size(); ++i) {
        const Section &section = m_sections[orderable.at(i)];
        section.upButton->setEnabled(i > 0);
        section.downButton->setEnabled(i + 1 < orderable.size());
    }
}

// Reads the order through the manuscript and the settings, so the context has to point to the new
// manuscript before this is called. The kinds not shown are appended, as in the constructor, to
// keep m_sectionOrder complete.
void EntityPanel::applyOrderForCurrentManuscript() {
    QStringList order = effectiveOrder();
    for (const QString &kind : allKinds())
        if (!order.contains(kind))
            order << kind;
    m_sectionOrder = order;
    rebuildLayout();
}

void EntityPanel::persistOrder() {
    // The order is a setting of the manuscript, so with none open there is nowhere to keep it.
    if (!m.manuscript.isOpen())
        return;
    OrderedJson order = OrderedJson::array();
    for (const QString &kind : std::as_const(m_sectionOrder))
        if (orderableKinds().contains(kind))
            order.push_back(kind.toStdString());
    try {
        m.settings.setManuscript(QStringLiteral("entity_panel_order"), order);
    } catch (const std::exception &error) {
        // The order still shows; the next manuscript opening forgets it.
        showWindowStatusError(this, QStringLiteral("The order of the entity sections could not be saved"), error);
    }
}

// Moves a section one step among the movable ones: with location, organisation, character, item,
// moving character by -1 swaps places 2 and 1 and gives location, character, organisation, item. A
// step past either end does nothing.
void EntityPanel::moveSection(const QString &kind, int direction) {
    if (kind == CONCEPT)
        return;
    QStringList orderable;
    for (const QString &k : std::as_const(m_sectionOrder))
        if (orderableKinds().contains(k))
            orderable << k;
    const qsizetype at = orderable.indexOf(kind);
    const qsizetype other = at + direction;
    // The check on `at` is needed by itself: an unknown kind gives -1, and -1 + 1 would otherwise
    // pass as place 0.
    if (at < 0 || other < 0 || other >= orderable.size())
        return;
    orderable.swapItemsAt(at, other);
    QStringList order = orderable;
    // Puts the concepts back at the end, so m_sectionOrder still names every kind.
    for (const QString &k : std::as_const(m_sectionOrder))
        if (!order.contains(k))
            order << k;
    m_sectionOrder = order;
    // Saved before the layout, because rebuildLayout takes the order from the settings through
    // effectiveOrder and not from m_sectionOrder.
    persistOrder();
    rebuildLayout();
}

void EntityPanel::setFocusedKind(const QString &kind) {
    // An empty m_focused means that no section has the focus. Any name that is not a kind ends up
    // as that, so callers may pass unchecked text.
    m_focused = allKinds().contains(kind) ? kind : QString();
    rebuildLayout();
    if (!m.manuscript.isOpen())
        return;
    try {
        m.settings.setManuscript(QStringLiteral("entity_panel_focused"), m_focused.toStdString());
    } catch (const std::exception &error) {
        // The focus still shows; it is not remembered.
        showWindowStatusError(this, QStringLiteral("The focused entity kind could not be saved"), error);
    }
}

void EntityPanel::toggleFocus(const QString &kind) { setFocusedKind(kind == m_focused ? QString() : kind); }

// The position counts from 0 over the sections as shown, not over a fixed list of kinds: 4 reaches
// the concepts only while there are some. A position outside the range leaves the focus alone.
void EntityPanel::focusByPosition(int position) {
    const QStringList order = effectiveOrder();
    if (position >= 0 && position < order.size())
        setFocusedKind(order.at(position));
}

void EntityPanel::restoreFocus() {
    QString kind;
    const OrderedJson value = m.settings.valueOr(QStringLiteral("entity_panel_focused"), OrderedJson());
    if (value.is_string())
        kind = QString::fromStdString(value.get<std::string>());
    else if (!value.is_null())
        kind = QString::fromStdString(value.dump());
    setFocusedKind(kind);
}

// ---------------------------------------------------------------- refreshing

std::optional<NodeRangeOrdinals> EntityPanel::currentOrdinals() const {
    const std::optional<QString> &manuscriptId = m.manuscript.id();
    if (!manuscriptId)
        return std::nullopt;
    // The numbering is kept with the id of its manuscript and read again only when the id differs
    // or nothing is kept.
    if (!m_ordinals || m_ordinals->first != *manuscriptId) {
        try {
            m_ordinals.emplace(*manuscriptId, m.entities.getNodeRangeOrdinals(*manuscriptId));
        } catch (const std::exception &error) {
            logError(QStringLiteral("Reading where the entities appear"), error);
            // Nothing is kept after a failure, so the next call tries again. Until then the caller
            // gets no numbering.
            m_ordinals.reset();
            return std::nullopt;
        }
    }
    // An empty numbering is reported as none; otherwise activeAtCurrentNode would test the
    // entities against a numbering that places no node.
    if (m_ordinals->second.isEmpty())
        return std::nullopt;
    return m_ordinals->second;
}

QList<EntityRecord> EntityPanel::activeAtCurrentNode(const QList<EntityRecord> &entities,
                                                     const std::optional<NodeRangeOrdinals> &ordinals) const {
    // Without the leaf numbering every entity counts as active.
    if (entities.isEmpty() || !ordinals)
        return entities;
    // With no node selected an empty id is passed on, and entityActiveAt decides what that means.
    const QString nodeId = m.selection.nodeId().value_or(QString());
    QList<EntityRecord> active;
    for (const EntityRecord &entity : entities)
        if (EntityService::entityActiveAt(entity, nodeId, *ordinals))
            active.append(entity);
    return active;
}

// Finds the entities that the node names through merge tokens. It takes the markup and not the
// prose, from which the tokens are removed or in which they are replaced by values.
QSet<QString> EntityPanel::tokenDrivenEntityIds(const QString &markup) const {
    QSet<QString> ids;
    const std::optional<QString> &manuscriptId = m.manuscript.id();
    if (markup.isEmpty() || !manuscriptId)
        return ids;
    const QList<MergeTokenResolver::TokenMatch> tokens = MergeTokenResolver::findTokens(markup);
    if (tokens.isEmpty())
        return ids;
    try {
        MergeTokenResolver resolver(m.db, &m.settings, *manuscriptId);
        const QString nodeId = m.selection.nodeId().value_or(QString());
        for (const MergeTokenResolver::TokenMatch &token : tokens) {
            const QString body = token.body.toLower();
            // Entity tokens have the form <<prefix:key>>, so a body without a colon is passed over
            // before any parsing.
            if (!body.contains(QLatin1Char(':')))
                continue;
            // The inner try covers one token, so an unreadable one is skipped and the rest still
            // count. The outer one covers the setup of the resolver; a failure there gives an
            // empty set.
            try {
                const MergeTokenResolver::EntityToken parts = MergeTokenResolver::parseEntityToken(body);
                if (const auto entity =
                        resolver.findEntityBySelector(parts.selector, parts.field, parts.typeFilter, nodeId))
                    ids.insert(entity->id);
            } catch (const std::exception &error) {
                ignoreError(error, "a merge token the resolver cannot read names nobody");
            }
        }
    } catch (const std::exception &error) {
        logError(QStringLiteral("Reading the entities named in the node"), error);
        ids.clear();
    }
    return ids;
}

// Returns false only when the scene is unchanged and nothing was done. The signature does not
// cover the entities themselves, so after an entity was added, changed or deleted the caller has
// to pass force.
bool EntityPanel::refresh(bool force) {
    const std::optional<QString> &manuscriptId = m.manuscript.id();
    if (!manuscriptId) {
        // Works before the build too, when m_sections is still empty, so closing a manuscript does
        // not create the widgets.
        for (const Section &section : std::as_const(m_sections))
            section.tree->clear();
        m_lastEntities.clear();
        // A real signature contains separators and is never empty, so the next manuscript is sure
        // to be refreshed.
        m_lastSignature.clear();
        return true;
    }
    // Has to come before the signature, which reads the filter box of each section.
    ensureBuilt();
    // The document's revision moves with every change of its text, so an
    // unchanged scene is known without reading it.
    const QTextDocument *document = m.contentEdit.document();
    // The document's address is included because a revision number counts only within its own
    // document: two documents may both stand at revision 12.
    QStringList parts = {*manuscriptId, m.selection.nodeId().value_or(QString()),
                         QString::number(quintptr(document), 16), QString::number(document->revision())};
    for (const QString &kind : std::as_const(m_sectionOrder))
        parts << m_sections[kind].filterCombo->currentText();
    const QString signature = parts.join(QLatin1Char('|'));
    if (!force && signature == m_lastSignature)
        return false;
    m_lastSignature = signature;
    ++m_refreshCount;

    const PerfTimer timer(QStringLiteral("entity panel refresh"));
    const QString plain = m.contentEdit.toPlainText();
    // The resolved view shows values in place of tokens: the tokens are read
    // from the stored markup, and the chips' values are kept out of the prose.
    const ResolvedViewState resolved = m_resolvedView ? m_resolvedView() : ResolvedViewState{};
    const QString markup = resolved.shown ? resolved.markup : m.contentEdit.toHtml();
    // The chip spans are offsets into the plain text as shown, so they are cut from it before
    // anything changes its length. Without chips, the tokens and citations are removed by pattern
    // instead.
    const QString prose =
        resolved.shown && !resolved.chipSpans.isEmpty() ? textOutsideChips(plain, resolved.chipSpans) : proseText(plain);
    const QSet<QString> tokenIds = tokenDrivenEntityIds(markup);
    m_lastEntities.clear();
    bool anyEntity = false;
    // All kinds are listed before the first section is filled, because whether the numbering is
    // needed depends on all of them. A kind that cannot be listed counts as empty, and the others
    // still show.
    for (const QString &kind : std::as_const(m_sectionOrder)) {
        QList<EntityRecord> entities;
        try {
            // The baseline records carry all the panel shows; the typed
            // lists would read each profile as well.
            entities = m.entities.listEntities(kind, *manuscriptId);
        } catch (const std::exception &error) {
            logError(QStringLiteral("Listing entities for the panel"), error);
            entities.clear();
        }
        anyEntity = anyEntity || !entities.isEmpty();
        m_lastEntities.insert(kind, entities);
    }
    // The leaf numbering walks the whole outline; it only sorts entities
    // into active and not, so a book without any skips it.
    const std::optional<NodeRangeOrdinals> ordinals = anyEntity ? currentOrdinals() : std::nullopt;
    for (const QString &kind : std::as_const(m_sectionOrder)) {
        const QList<EntityRecord> entities = m_lastEntities.value(kind);
        refreshSection(kind, prose, entities, activeAtCurrentNode(entities, ordinals), tokenIds);
    }
    return true;
}

// Brings one tree in line with the wanted rows by changing only what differs, so that rows which
// stay keep their expansion across refreshes.
void EntityPanel::refreshSection(const QString &kind, const QString &prose, const QList<EntityRecord> &entities,
                                 const QList<EntityRecord> &active, const QSet<QString> &tokenIds) {
    const Section &section = m_sections[kind];
    const QString filter = section.filterCombo->currentText();
    // A mention in the prose counts only for entities active at this node. A token names its
    // entity outright, so that entity is used even when it is not in `active`.
    QSet<QString> used = EntityService::matchedEntityIds(active, prose);
    used.unite(tokenIds);

    QList<WantedRow> wanted;
    for (const EntityRecord &entity : entities) {
        const bool isUsed = used.contains(entity.id);
        // The filter is compared by the text of the combo box, so its entries and these words have
        // to be changed together.
        if ((filter == QLatin1String("Used") && !isUsed) || (filter == QLatin1String("Unused") && isUsed))
            continue;
        WantedRow row{entity.id, entity.primaryName.isEmpty() ? QStringLiteral("(Unnamed)") : entity.primaryName,
                      isUsed, {}};
        const QString prefix = tokenPrefix(entity);
        for (const auto &[key, value] : tokenPairs(entity))
            row.children << QStringLiteral("<<%1:%2>> = %3").arg(prefix, key, value);
        wanted.append(row);
    }

    QTreeWidget *tree = section.tree;
    QSet<QString> wantedIds;
    for (const WantedRow &row : std::as_const(wanted))
        wantedIds.insert(row.id);
    // Runs from the end because taking out a row shifts the ones after it; going forward would
    // skip the row behind each removed one.
    for (int i = tree->topLevelItemCount() - 1; i >= 0; --i) {
        const QString id = tree->topLevelItem(i)->data(0, Qt::UserRole).toString();
        if (!id.isEmpty() && !wantedIds.contains(id))
            delete tree->takeTopLevelItem(i);
    }
    // The placeholder has no id and is added only to an empty tree, so it can be recognised as a
    // single row without one. It has to go before the rows are placed by number.
    if (tree->topLevelItemCount() == 1 && tree->topLevelItem(0)->data(0, Qt::UserRole).toString().isEmpty())
        delete tree->takeTopLevelItem(0);
    QHash<QString, QTreeWidgetItem *> existing;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        existing.insert(tree->topLevelItem(i)->data(0, Qt::UserRole).toString(), tree->topLevelItem(i));

    // When `place` is reached, the rows before it are already right. With A, B, C in the tree and
    // C, A, B wanted, C moves from 2 to 0, after which A and B are found at 1 and 2 and stay.
    for (int place = 0; place < wanted.size(); ++place) {
        const WantedRow &row = wanted.at(place);
        QTreeWidgetItem *item = existing.value(row.id);
        if (!item) {
            item = new QTreeWidgetItem(QStringList{row.text});
            item->setData(0, Qt::UserRole, row.id);
            QFont font = item->font(0);
            font.setBold(row.bold);
            item->setFont(0, font);
            tree->insertTopLevelItem(place, item);
            syncChildren(item, row.children);
            continue;
        }
        if (const int at = tree->indexOfTopLevelItem(item); at != place) {
            // Taking an item out of the tree loses its expanded state, so it is read before the
            // move and set again after it.
            const bool expanded = item->isExpanded();
            tree->takeTopLevelItem(at);
            tree->insertTopLevelItem(place, item);
            item->setExpanded(expanded);
        }
        if (item->text(0) != row.text)
            item->setText(0, row.text);
        if (item->font(0).bold() != row.bold) {
            QFont font = item->font(0);
            font.setBold(row.bold);
            item->setFont(0, font);
        }
        syncChildren(item, row.children);
    }

    if (tree->topLevelItemCount() == 0) {
        const QString label = sectionLabel(kind).toLower();
        // Under "All" the text reads "No locations defined"; under "Used" it reads "No used
        // locations".
        const QString text = filter == QLatin1String("All")
                                 ? QStringLiteral("No %1 defined").arg(label)
                                 : QStringLiteral("No %1 %2").arg(filter.toLower(), label);
        auto *placeholder = new QTreeWidgetItem(QStringList{text});
        // Without flags the row can be neither selected nor used. Its missing id is what the next
        // refresh and the click handlers recognise it by.
        placeholder->setFlags(Qt::NoItemFlags);
        tree->addTopLevelItem(placeholder);
    }
}

// Matches the token rows by position and reuses them: with 3 rows and 5 texts, the 3 are rewritten
// where they differ and 2 are added; with 1 text, the last 2 rows are deleted.
void EntityPanel::syncChildren(QTreeWidgetItem *row, const QStringList &texts) {
    for (int i = 0; i < texts.size(); ++i) {
        if (i < row->childCount()) {
            if (row->child(i)->text(0) != texts.at(i))
                row->child(i)->setText(0, texts.at(i));
            continue;
        }
        auto *child = new QTreeWidgetItem(QStringList{texts.at(i)});
        // Enabled but not selectable, so the selection stays with entity rows.
        child->setFlags(Qt::ItemIsEnabled);
        row->addChild(child);
    }
    while (row->childCount() > texts.size())
        delete row->takeChild(row->childCount() - 1);
}

// ---------------------------------------------------------------- context menu

void EntityPanel::fillContextMenu(QMenu &menu, QTreeWidgetItem *item) {
    // A token row has no id of its own, so the menu opened on it is that of its entity. One step
    // up is enough, as the tree has two levels.
    if (item && item->parent())
        item = item->parent();
    const QString id = item ? item->data(0, Qt::UserRole).toString() : QString();
    if (id.isEmpty())
        return;
    std::optional<EntityRecord> entity;
    try {
        // Read afresh and not taken from m_lastEntities, so the menu offers the values stored now.
        // If the entity is gone or cannot be read, the menu stays empty and showContextMenu does
        // not open it.
        entity = m.entities.getEntity(id);
    } catch (const std::exception &error) {
        logError(QStringLiteral("Reading the entity"), error);
        entity.reset();
    }
    if (!entity)
        return;
    const QString prefix = tokenPrefix(*entity);
    const QList<std::pair<QString, QString>> pairs = tokenPairs(*entity);
    for (const auto &[key, value] : pairs) {
        const QString token = QStringLiteral("<<%1:%2>>").arg(prefix, key);
        QAction *action = menu.addAction(QStringLiteral("Insert %1  [%2]").arg(token, shortValue(value)));
        // The token is captured by value, because the action fires long after this pass of the
        // loop has ended.
        connect(action, &QAction::triggered, this, [this, token] { emit tokenInsertRequested(token); });
    }
    if (pairs.isEmpty())
        menu.addAction(QStringLiteral("No token fields available"))->setEnabled(false);
}

void EntityPanel::showContextMenu(QTreeWidget *tree, const QPoint &position) {
    // The position is in the viewport's coordinates, which itemAt expects and which are mapped to
    // the screen from the viewport below.
    QTreeWidgetItem *item = tree->itemAt(position);
    if (!item)
        return;
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("entityTokenMenu"));
    fillContextMenu(menu, item);
    if (menu.isEmpty())
        return;
    // exec returns only when the menu is closed, so the menu can live on the stack and its actions
    // fire while it still exists.
    menu.exec(tree->viewport()->mapToGlobal(position));
}

} // namespace larkspan
