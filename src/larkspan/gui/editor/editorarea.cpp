/*
 * Hosts the content editor: it builds the objects that work on the text, hands them the same
 * references and ties them together through hooks and signals. Construction comes in two steps:
 * the constructor makes the anchors, the mention highlighter and keyword conversion, and attach
 * adds the rest once the neighbouring areas exist. When a node is loaded, the hooks set in attach
 * bring pictures, background, font, span highlights and typewriter scrolling up to date in turn.
 * When the resolved view is rebuilt, the entity marks and the span highlights follow. The focus
 * mode flag is shared the same way, read by several parts through small callbacks. Methods the
 * editor calls on its host mostly pass on to one of these parts and do nothing while it is absent.
 */
#include "gui/editor/editorarea.h"

#include "gui/common/annotationcards.h"
#include "gui/common/nodeselection.h"
#include "gui/common/openmanuscript.h"
#include "gui/common/statuserror.h"
#include "gui/common/userprompts.h"
#include "gui/editor/editorcommands.h"
#include "gui/editor/entitymentionhighlighter.h"
#include "gui/editor/keywordconversion.h"
#include "gui/editor/resizableimagetextedit.h"
#include "gui/editor/resolvedviewcontroller.h"
#include "gui/editor/editorcontextmenu.h"
#include "gui/editor/editoreventfilter.h"
#include "gui/editor/editoroverlays.h"
#include "gui/editor/formattingcommands.h"
#include "gui/editor/grammarcheckcommands.h"
#include "gui/editor/indexhitpreparation.h"
#include "gui/editor/inlineimagecommands.h"
#include "gui/editor/inlineimageselection.h"
#include "gui/editor/nodebackground.h"
#include "gui/editor/spellcheckcommands.h"
#include "gui/editor/spanannotationcommands.h"
#include "gui/editor/strandedchips.h"
#include "gui/editor/typewriterscroller.h"
#include "services/structure/annotationservice.h"
#include "gui/editor/spanannotationanchors.h"
#include "services/entities/mergetokenresolver.h"
#include "services/entities/mergetokensyntax.h"
#include "utils/errorlog.h"
#include "utils/errors.h"
#include "utils/htmlentities.h"
#include "services/store/queryservice.h"
#include "services/store/settingsservice.h"

#include <QAction>
#include <QMenu>
#include <algorithm>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QRegularExpression>
#include <QTimer>

namespace larkspan {

EditorArea::EditorArea(Context context, QObject *parent)
    : QObject(parent), m(context), m_spanAnchors(std::make_unique<SpanAnnotationAnchors>()) {
    // Built before the hooks below, which call it. The highlight switches and colours go in from
    // the context's own references, so the area holds no second set of them.
    m_highlighter = std::make_unique<EntityMentionHighlighter>(EntityMentionHighlighter::Context{.entities = m.entities,
        .settings = m.settings,
        .manuscript = m.manuscript,
        .selection = m.selection,
        .editor = m.contentEdit,
        .overlays = m.commands.overlays(),
        .enabled = m.highlightEnabled,
        .colours = m.highlightColours});

    // Keyword conversion takes the resolved view by reference, so it exists only when there is
    // one. Without it m_conversion stays null, and keywordConversion() must not be called.
    if (ResolvedViewController *resolved = m.commands.resolvedView()) {
        m_conversion = std::make_unique<KeywordConversion>(KeywordConversion::Context{.db = m.db,
            .settings = m.settings,
            .entities = m.entities,
            .manuscript = m.manuscript,
            .selection = m.selection,
            .contentEdit = m.contentEdit,
            .resolved = *resolved});
        // The signature is dropped at once, but the update waits for the event loop, so it runs
        // after the code that reported the change has returned. With the area as the timer's
        // context, a pending update is dropped if the area is destroyed first.
        m_conversion->highlightsChanged = [this] {
            m_highlighter->resetSignature();
            QTimer::singleShot(0, this, [this] { m_highlighter->update(); });
        };
        resolved->hooks.textChanged = [this](const TextChange &change) { m_spanAnchors->onTextChanged(change); };
        // Only the first two values of the highlighter's span are passed on, as a pair; a position
        // outside any marked entity gives nullopt.
        resolved->hooks.entitySpanAt = [this](int pos) -> std::optional<std::pair<int, int>> {
            if (const auto span = m_highlighter->spanAt(pos))
                return std::pair{std::get<0>(*span), std::get<1>(*span)};
            return std::nullopt;
        };
        // attach later wraps this hook to add the span highlights. Code that sets viewRebuilt
        // afresh instead of wrapping it would lose the entity marks' rebuild.
        resolved->hooks.viewRebuilt = [this] {
            m_highlighter->resetSignature();
            QTimer::singleShot(0, this, [this] { m_highlighter->update(); });
        };
    }
    // Another node: its anchors come with its annotations, and its marks are
    // built anew when the entity panel, which follows node loads and typing,
    // hands over its lists (EntityCommands::updateEntityContentHighlights).
    connect(&m.selection, &NodeSelection::changed, this, [this] {
        // An empty lookup lets go of the previous node's anchors at once, so text changes arriving
        // before the new annotations are not applied to them.
        m_spanAnchors->setLookup({});
        m_highlighter->resetSignature();
    });
}

// Defined here, not in the header, because the unique_ptr members point to types the header only
// declares; deleting them needs the full types included above.
EditorArea::~EditorArea() = default;

void EditorArea::setEntityContentHighlightEnabled(const QString &kind, bool enabled) {
    m_highlighter->setEnabled(kind, enabled);
}

void EditorArea::loadManuscriptPreferences() { m_highlighter->load(); }

// In the resolved view the editor shows what the tokens stand for, so its own HTML would not yield
// them; the controller's markup is read instead. Without a resolved view the editor's HTML is the
// markup.
QSet<QString> EditorArea::tokenDrivenEntityIds() {
    ResolvedViewController *resolved = m.commands.resolvedView();
    return tokenDrivenEntityIds(resolved && resolved->inResolvedView() ? resolved->markupHtml()
                                                                        : m.contentEdit.toHtml());
}

// Finds each token in the unescaped markup, cuts it into selector parts and asks the resolver for
// the entity behind it. The result is a set, so an entity named by three tokens appears once.
QSet<QString> EditorArea::tokenDrivenEntityIds(const QString &markupHtml) {
    QSet<QString> ids;
    const std::optional<QString> manuscriptId = m.manuscript.id();
    // Empty markup or no open manuscript gives an empty set before any entity is read.
    if (markupHtml.isEmpty() || !manuscriptId)
        return ids;
    MergeTokenResolver resolver(m.db, &m.settings, *manuscriptId);
    try {
        // One read of the entities for every token of the node.
        resolver.setFixedEntities(resolver.allEntities());
    } catch (const std::exception &error) {
        ignoreError(error, "without the entities read up front, each token reads its own");
        resolver.setFixedEntities(QList<EntityRecord>());
    }
    // With no node selected the resolver gets an empty node id, and the tokens are still looked
    // up.
    const QString nodeId = m.selection.nodeId().value_or(QString());
    // HTML writes an ampersand in a name as an entity, so the markup is decoded before matching;
    // otherwise the selector would carry the escaped spelling and miss the name.
    const QString decoded = htmlUnescape(markupHtml);
    auto it = mergeTokenRe().globalMatch(decoded);
    while (it.hasNext()) {
        const QString text = it.next().captured(0);
        // Cuts two characters off each end, so a match of 14 characters keeps the 10 in the
        // middle. Trimming and lower case then turn " Kind:Name " into "kind:name".
        const QString inner = text.mid(2, text.size() - 4).trimmed().toLower();
        // A token without a colon names no entity by selector. The test also guards the at(0) and
        // at(1) below: split keeps empty parts, so even "kind:" gives two parts, the second one
        // empty.
        if (!inner.contains(QLatin1Char(':')))
            continue;
        const QStringList parts = inner.split(QLatin1Char(':'));
        // A third part filters by kind only when it is a filter letter.
        const QString filter = parts.size() >= 3 ? typeFilterKind(parts.at(2)) : QString();
        // The try stands inside the loop so that one failing token is passed over and the ones
        // after it are still read.
        try {
            const std::optional<EntityRecord> entity =
                resolver.findEntityBySelector(parts.at(0).trimmed(), parts.at(1).trimmed(), filter, nodeId);
            if (entity && !entity->id.isEmpty())
                ids.insert(entity->id);
        } catch (const std::exception &error) {
            ignoreError(error, "a merge token that cannot be read highlights no entity");
        }
    }
    return ids;
}

bool EditorArea::hasOpenManuscript() const { return m.manuscript.isOpen(); }

// Gives the same answer as inResolvedView, but for the ContentEditorHost interface; false when
// there is no resolved view.
bool EditorArea::inResolvedTokenView() const {
    return m.commands.resolvedView() && m.commands.resolvedView()->inResolvedView();
}

// An empty result means there is no markup to offer; insertMarkupFragment in turn ignores an empty
// fragment, so the two can be chained without a check between them.
QString EditorArea::markupForResolvedSelection(const QTextCursor &cursor) {
    return m.commands.resolvedView() ? m.commands.resolvedView()->markupForResolvedSelection(cursor) : QString();
}

void EditorArea::insertMarkupFragment(const QString &fragmentHtml) {
    if (!fragmentHtml.isEmpty())
        m.commands.insertTokenAtCursor(fragmentHtml, true);
}

// The pointer is null until attach has built the image commands, while the editor may already have
// this area as its host; the image methods below test it for the same reason.
void EditorArea::onImageInsertInlineRequested(const QString &imageId) {
    if (m_inlineImages)
        m_inlineImages->insertInline(imageId);
}

void EditorArea::onInlineImageMoveDropped(const QString &placementUuid, int oldDocPos) {
    if (m_inlineImages)
        m_inlineImages->moveDropped(placementUuid, oldDocPos);
}

void EditorArea::onClipboardImagePaste(const QByteArray &imageBytes) {
    if (m_inlineImages)
        m_inlineImages->clipboardImagePaste(imageBytes);
}

void EditorArea::clonePastedImagePlacements(int rangeStart, int rangeEnd) {
    if (m_inlineImages)
        m_inlineImages->clonePastedImagePlacements(rangeStart, rangeEnd);
}

// Reads the node's details anew and fills the panels with them. Nothing here asks for pending text
// to be saved first, unlike the reselect used for inline images in attach, so a caller with
// unsaved typing has to see to that.
void EditorArea::reloadCurrentNodeContent() {
    const std::optional<NodeRef> node = m.selection.node();
    if (!node)
        return;
    try {
        // Handlers are tried in order, so the one for a vanished node has to stand before the
        // general one, or it would be reported as an error.
        m.commands.updateDetailPanels(m.query.getNodeDetails(*node));
    } catch (const NotFound &) {
        // The node went away meanwhile; the outline's next selection shows another.
        return;
    } catch (const std::exception &error) {
        showWindowStatusError(&m.contentEdit, QStringLiteral("The node's details could not be read"), error);
    }
}

// Notes selection and scroll position, reloads, then puts them back. A caret at 40 in the resolved
// view might be 52 in the markup; if the reload leaves the markup showing, 52 is used as it is,
// otherwise it is mapped back to the new resolved text.
void EditorArea::reloadCurrentNodeKeepingPlace() {
    const std::optional<NodeRef> node = m.selection.node();
    ResolvedViewController *resolved = m.commands.resolvedView();
    if (!node || !resolved) {
        reloadCurrentNodeContent();
        return;
    }
    // Positions are carried in the markup's terms, as the view may change.
    const bool wasResolved = resolved->inResolvedView();
    const QTextCursor before = m.contentEdit.textCursor();
    // Has to be called before the reload, while the controller still maps the view these positions
    // were taken from.
    const auto toMarkup = [&](int pos) { return wasResolved ? resolved->resolvedToMarkup(pos) : pos; };
    const int anchor = toMarkup(before.anchor());
    const int position = toMarkup(before.position());
    const int scroll = m.contentEdit.verticalScrollBar()->value();
    reloadCurrentNodeContent();
    // If the reload led to another node, or to none, the saved positions belong to text no longer
    // shown and are dropped.
    if (m.selection.node() != node)
        return;
    const bool nowResolved = resolved->inResolvedView();
    // characterCount includes the closing paragraph separator, so the last caret position is one
    // less: "abc" counts 4 and allows 0 to 3. The max keeps the upper bound of the clamp from
    // falling below its lower one.
    const int last = std::max(0, m.contentEdit.document()->characterCount() - 1);
    const auto toShown = [&](int pos) {
        return std::clamp(nowResolved ? resolved->markupToResolved(pos) : pos, 0, last);
    };
    QTextCursor after(m.contentEdit.document());
    // The anchor is set first and the position then moved with KeepAnchor, which keeps the
    // direction: a selection dragged backwards from 20 to 12 still has its caret at 12.
    after.setPosition(toShown(anchor));
    after.setPosition(toShown(position), QTextCursor::KeepAnchor);
    m.contentEdit.setTextCursor(after);
    // The scroll value measures laid-out height, which differs between markup and resolved text,
    // so it is restored only when the view stayed the same. The caret is brought into sight after
    // that, as it has the last word.
    if (nowResolved == wasResolved)
        m.contentEdit.verticalScrollBar()->setValue(scroll);
    m.contentEdit.ensureCursorVisible();
    // The mode may change the editor's size (focus mode hides the panels):
    // once laid out again the caret is kept in sight.
    QTimer::singleShot(0, &m.contentEdit, [edit = &m.contentEdit] { edit->ensureCursorVisible(); });
}

void EditorArea::showFocusModeUnavailableWarning() {
    if (ResolvedViewController *resolved = m.commands.resolvedView())
        resolved->showFocusModeUnavailableWarning();
}

// Needs a resolved view, and with it the keyword conversion from the constructor, as both are
// dereferenced here. Call it once: a second call would build the parts and connect their signals
// again. The order below matters, because later parts take earlier ones by reference.
void EditorArea::attach(Neighbours neighbours) {
    m_neighbours.emplace(neighbours);
    const Neighbours &n = *m_neighbours;
    ResolvedViewController &resolved = *m.commands.resolvedView();

    // Comes first because the image commands take this frame by reference. What the frame needs
    // from them in return is given as a hook further down.
    m_imageSelection = new InlineImageSelection(m.images, m.contentEdit, this);
    // Its colour rule takes the editor's document, which the outline would
    // take for the author's typing.
    std::optional<QScopedValueRollback<bool>> building(std::in_place, n.updatingUi, true);
    m_background = new NodeBackground({.images = m.images,
                                       .settings = m.settings,
                                       .manuscript = m.manuscript,
                                       .selection = m.selection,
                                       .contentEdit = m.contentEdit,
                                       .titleEdit = n.titleEdit,
                                       .synopsisEdit = n.synopsisEdit,
                                       .prompts = n.prompts,
                                       .dialogs = n.imageDialogs,
                                       .dialogParent = n.dialogParent,
                                       .statusBar = n.statusBar,
                                       .updatingUi = n.updatingUi},
                                      this);
    // Ends the rollback here rather than at the end of attach, putting back the value the flag had
    // before, which need not be false. If building the background throws, the optional's
    // destructor restores it.
    building.reset();
    m_inlineImages = new InlineImageCommands({.images = m.images,
                                              .manuscript = m.manuscript,
                                              .selection = m.selection,
                                              .commands = m.commands,
                                              .contentEdit = m.contentEdit,
                                              .prompts = n.prompts,
                                              .dialogs = n.imageDialogs,
                                              .library = n.imageLibrary,
                                              .selectionFrame = *m_imageSelection,
                                              .background = *m_background,
                                              .dialogParent = n.dialogParent,
                                              .statusBar = n.statusBar,
                                              .updatingUi = n.updatingUi},
                                             this);
    // Reads the prompts through m_neighbours when it runs, since n is local to attach.
    m_imageSelection->resizeFailed = [this](const QString &text) {
        m_neighbours->prompts.critical(&m_neighbours->dialogParent, QStringLiteral("Resize Image"), text);
    };

    m_typewriter = std::make_unique<TypewriterScroller>(TypewriterScroller::Context{
        .contentEdit = m.contentEdit,
        .settings = m.settings,
        .manuscript = m.manuscript,
        .updatingUi = n.updatingUi,
        .editorAction = n.typewriterEditorAction,
        .focusAction = n.typewriterFocusAction,
        .tokensCheckBox = n.tokensCheckBox});
    TypewriterScroller *typewriter = m_typewriter.get();
    typewriter->hooks.inFocusMode = [this] { return m_focusModeActive; };
    typewriter->hooks.reloadNode = [this] { reloadCurrentNodeKeepingPlace(); };
    // These hooks sit in the resolved view's controller but point to this area and its scroller,
    // so they may be called only while the area lives.
    resolved.hooks.focusModeActive = [this] { return m_focusModeActive; };
    resolved.hooks.typewriterScrollActive = [typewriter] { return typewriter->isActive(); };
    // The three actions are optional and tested one by one; a window may offer some of them and
    // not others.
    if (n.typewriterEditorAction)
        connect(n.typewriterEditorAction, &QAction::triggered, typewriter, &TypewriterScroller::toggleEditor);
    if (n.typewriterFocusAction)
        connect(n.typewriterFocusAction, &QAction::triggered, typewriter, &TypewriterScroller::toggleFocus);
    if (n.typewriterToggleAction)
        connect(n.typewriterToggleAction, &QAction::triggered, typewriter, &TypewriterScroller::toggleContextual);
    connect(&m.manuscript, &OpenManuscript::opened, typewriter, &TypewriterScroller::syncActions);
    connect(&m.manuscript, &OpenManuscript::closed, typewriter, &TypewriterScroller::syncActions);

    // Preparation is bound to the manuscript: it starts on opened and stops on closed.
    m_indexHitPreparation = std::make_unique<IndexHitPreparation>(n.edit);
    connect(&m.manuscript, &OpenManuscript::opened, m_indexHitPreparation.get(), &IndexHitPreparation::start);
    connect(&m.manuscript, &OpenManuscript::closed, m_indexHitPreparation.get(), &IndexHitPreparation::stop);

    // Takes the anchors by reference. m_spanAnchors is declared before m_spans in the class, so it
    // is destroyed after it.
    m_spans = std::make_unique<SpanAnnotationCommands>(SpanAnnotationCommands::Context{.db = m.db,
                                                                                       .settings = m.settings,
                                                                                       .manuscript = m.manuscript,
                                                                                       .selection = m.selection,
                                                                                       .contentEdit = m.contentEdit,
                                                                                       .resolved = resolved,
                                                                                       .overlays = m.commands.overlays(),
                                                                                       .anchors = *m_spanAnchors,
                                                                                       .cards = n.cards});
    m_strandedChips = std::make_unique<StrandedChips>(StrandedChips::Context{.contentEdit = m.contentEdit,
                                                                             .resolved = resolved,
                                                                             .edit = n.edit,
                                                                             .selection = m.selection,
                                                                             .prompts = n.prompts,
                                                                             .dialogParent = n.dialogParent,
                                                                             .statusBar = n.statusBar});
    m_strandedChips->reloadNode = [this] { reloadCurrentNodeContent(); };
    m_contextMenu = std::make_unique<EditorContextMenu>(EditorContextMenu::Context{.contentEdit = m.contentEdit,
                                                                                   .resolved = resolved,
                                                                                   .conversion = *m_conversion,
                                                                                   .formatting = n.formatting,
                                                                                   .selection = m.selection,
                                                                                   .manuscript = m.manuscript});
    // Holds references to the typewriter, the spans and the menu, so it is made after them. It is
    // installed only at the end of attach, when the hooks it can reach have been set.
    m_eventFilter = std::make_unique<EditorEventFilter>(EditorEventFilter::Context{.contentEdit = m.contentEdit,
                                                                                   .resolved = resolved,
                                                                                   .typewriter = *m_typewriter,
                                                                                   .spans = *m_spans,
                                                                                   .contextMenu = *m_contextMenu,
                                                                                   .updatingUi = n.updatingUi});

    // The pointer is copied as it stands now, so this must come after m_inlineImages is assigned.
    m_imageSelection->moveDragRequested = [images = m_inlineImages](const QString &id, int position) {
        images->startMoveDrag(id, position);
    };
    // The outline's selection round trip saves pending text, then loads the node again.
    m_inlineImages->hooks.reloadNode = [&selection = m.selection] { selection.reselect(); };
    // Typewriter scrolling and focus mode show the tokens as text.
    m_inlineImages->hooks.tokensShownAsText = [this] { return m_typewriter->isActive() || m_focusModeActive; };
    connect(&n.formatting, &FormattingCommands::contentBlockAlignmentChanged, m_imageSelection,
            &InlineImageSelection::refreshGeometryLater);
    m.commands.hooks.loadStarting = [background = m_background] { background->applyEditorFonts(); };
    // The image commands load their part first (selection, background, font).
    m.commands.hooks.nodeLoaded = [this](const NodeDetails &details) {
        m_imageSelection->clearInlineImageSelection();
        // A special type counts for chapters alone; for any other node nullopt clears the one left
        // by the node shown before.
        m_background->setCurrentSpecialType(details.nodeType == NodeType::CHAPTER ? details.specialType
                                                                                  : std::nullopt);
        m_background->applyNodeBackgroundImage();
        m_background->applyDefaultFont();
        m_spans->refreshHighlights();
        m_typewriter->afterNodeLoad();
    };
    // The constructor's hook is copied before it is replaced, and the copy is captured by value.
    // Calling resolved.hooks.viewRebuilt from inside the new hook would make it call itself
    // without end.
    std::function<void()> rebuilt = resolved.hooks.viewRebuilt;
    resolved.hooks.viewRebuilt = [this, rebuilt] {
        if (rebuilt)
            rebuilt();
        m_spans->refreshHighlights();
    };
    m_spanAnchors->refreshHighlights = [this] { m_spans->refreshHighlights(); };
    // A missing range is written as two absent ends. The result tells the anchors whether the
    // write went through: false without an annotation service or when the update throws, which is
    // logged and goes no further. The capture binds to the cards object itself, not to the local
    // n.
    m_spanAnchors->writeAnchor = [&cards = n.cards](const QString &id, std::optional<std::pair<int, int>> range) {
        AnnotationService *service = cards.service();
        if (!service)
            return false;
        try {
            service->updateAnchor(id, range ? std::optional<qint64>(range->first) : std::nullopt,
                                  range ? std::optional<qint64>(range->second) : std::nullopt);
            return true;
        } catch (const std::exception &error) {
            logError(QStringLiteral("Moving an annotation's anchor"), error);
            return false;
        }
    };

    EditorContextMenu::Hooks &menu = m_contextMenu->hooks;
    menu.citationChipMenu = n.citationChipMenu;
    menu.strandedChipMenu = [chips = m_strandedChips.get()](const QPoint &globalPos) {
        return chips->buildMenu(globalPos);
    };
    menu.addSpanComment = [&cards = n.cards](const QTextCursor &cursor) { cards.addSpanCommentFor(cursor); };
    // Without an image service the hook is left unset. With one, the node is looked up each time
    // the menu asks, so the answer fits the node open at that moment.
    if (ImageService *images = m.images)
        menu.hasBackgroundImage = [this, images] {
            const std::optional<NodeRef> node = m.selection.node();
            return node && images->getBackgroundForNode(*node).has_value();
        };
    menu.imageMenu = std::bind_front(&InlineImageCommands::buildImageContextMenu, m_inlineImages);
    menu.removeBackgroundImage = std::bind_front(&NodeBackground::clearNodeBackgroundImage, m_background);
    m_eventFilter->hooks.hasManuscript = [this] { return m.manuscript.isOpen(); };
    // From here on editor events can reach the parts, which is why the hooks are filled in first.
    m_eventFilter->install();

    // Comes last because the checks take the background's text colour rule and add their sections
    // to the context menu.
    attachChecks();
}

// Both checks are set up alike: build, hand the menu its section, connect to the start and end of
// node loads, then attach. Connecting before attach means that a load set off by attach itself
// would not be missed.
void EditorArea::attachChecks() {
    const Neighbours &n = *m_neighbours;
    m_spelling = new SpellCheckCommands({.settings = m.settings,
                                         .manuscript = m.manuscript,
                                         .contentEdit = m.contentEdit,
                                         .spellCheckBox = n.spellCheckBox,
                                         .ukAction = n.spellUkAction,
                                         .usAction = n.spellUsAction,
                                         .overlays = m.commands.overlays(),
                                         .colours = m_background->defaultTextColour()},
                                        this);
    m_contextMenu->hooks.spellingSection = std::bind_front(&SpellCheckCommands::addMenuSection, m_spelling);
    connect(&m.commands, &EditorCommands::nodeLoadStarting, m_spelling, &SpellCheckCommands::nodeLoadStarting);
    connect(&m.commands, &EditorCommands::nodeLoadFinished, m_spelling, &SpellCheckCommands::nodeLoadFinished);
    m_spelling->attach();

    m_grammar = new GrammarCheckCommands({.settings = m.settings,
                                          .manuscript = m.manuscript,
                                          .selection = m.selection,
                                          .contentEdit = m.contentEdit,
                                          .grammarCheckBox = n.grammarCheckBox,
                                          .languageToolStatusLabel = n.languageToolStatusLabel,
                                          .rulesAction = n.grammarRulesAction,
                                          .checkTimer = n.grammarCheckTimer,
                                          .overlays = m.commands.overlays(),
                                          .prompts = n.prompts,
                                          .dialogParent = n.dialogParent,
                                          .serverManager = n.grammarServer,
                                          .retryMs = n.grammarRetryMs},
                                         this);
    m_contextMenu->hooks.grammarSection = std::bind_front(&GrammarCheckCommands::addMenuSection, m_grammar);
    connect(&m.commands, &EditorCommands::nodeLoadStarting, m_grammar, &GrammarCheckCommands::nodeLoadStarting);
    connect(&m.commands, &EditorCommands::nodeLoadFinished, m_grammar, &GrammarCheckCommands::nodeLoadFinished);
    m_grammar->attach();
}

void EditorArea::followFocusMode(bool active) {
    // Set before anything else, because the typewriter, the resolved view and the image commands
    // read this flag through their hooks, some of them in the calls that follow.
    m_focusModeActive = active;
    if (m_typewriter) {
        m_typewriter->applyTokensCheckboxEnabledState();
        // Put off until the event loop runs again, so that padding and line band are worked out
        // after the caller has finished switching the window. The scroller is the timer's context,
        // so the call is dropped if it is destroyed first.
        QTimer::singleShot(0, m_typewriter.get(), [typewriter = m_typewriter.get()] {
            typewriter->syncPaddingForContext();
            typewriter->updateLineHighlight();
        });
    }
    if (active) {
        EditorOverlays &overlays = m.commands.overlays();
        // Only the entity list is emptied; apply then draws the overlays again from what the
        // shared object still holds. Leaving focus mode restores nothing here.
        overlays.entityHighlights.clear();
        overlays.apply(m.contentEdit);
    }
}

// Drops the signature and updates at once, where the constructor's hooks wait for the event loop;
// call it when the node is already shown.
void EditorArea::rebuildEntityHighlights() {
    m_highlighter->resetSignature();
    m_highlighter->update();
}

void EditorArea::forgetNodeOrder() { m_highlighter->forgetNodeOrder(); }

bool EditorArea::inResolvedView() const {
    const ResolvedViewController *resolved = m.commands.resolvedView();
    return resolved && resolved->inResolvedView();
}

// Without a resolved view there are no chips, and the list is empty.
QList<ChipSpan> EditorArea::chipSpans() const {
    const ResolvedViewController *resolved = m.commands.resolvedView();
    return resolved ? resolved->chipMap().spans() : QList<ChipSpan>();
}

void EditorArea::reapplyTokensState() { m.commands.reapplyTokensState(); }

// Passes on the lists the entity panel hands over and leaves the signature alone, unlike
// rebuildEntityHighlights, which resets it and updates without new lists.
void EditorArea::showEntityHighlights(const EntitiesByKind &entitiesByKind) { m_highlighter->update(entitiesByKind); }

void EditorArea::onImageOpenPreview(const ImageRecord &image) {
    if (m_inlineImages)
        m_inlineImages->openPreview(image);
}

// May be null, as the context holds the service by pointer; callers have to test it, as attach
// does.
ImageService *EditorArea::imageService() { return m.images; }

// Read from the settings on each call, so a change shows at the next one; an empty string means no
// family has been set.
QString EditorArea::defaultFontFamily() {
    return m.settings.valueOr(QStringLiteral("default_font_family"), QString());
}

} // namespace larkspan
