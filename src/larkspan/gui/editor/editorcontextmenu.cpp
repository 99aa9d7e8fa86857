/*
 * Builds the content editor's right-click menu and shows it. showFor asks buildChain for a menu:
 * the hook builders come first, then the read-only or the main builder, then Qt's standard menu,
 * and a null result passes the click to the next link. The main builder first gathers what the
 * click and the selection allow, then adds one section for each thing found. Entries act later
 * through lambdas that capture this object, so it must outlive any menu it built.
 */
#include "gui/editor/editorcontextmenu.h"

#include "gui/common/nodeselection.h"
#include "gui/common/openmanuscript.h"
#include "gui/editor/formattingcommands.h"
#include "gui/editor/keywordconversion.h"
#include "gui/editor/resizableimagetextedit.h"
#include "gui/editor/resolvedviewcontroller.h"
#include "utils/errorlog.h"

#include <QAction>
#include <QMenu>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextList>
#include <QTextListFormat>

namespace larkspan {

namespace {

struct ConversionHit {
    EntityRecord entity;
    int start = 0;
    int end = 0;
};

// Stored names and values shown in menu entries: an ampersand is a
// character, not a mnemonic mark.
QString entryText(const QString &text) {
    QString shown = text;
    // A single ampersand would vanish and underline the letter after it. "Salt & Co" becomes "Salt
    // && Co", which the menu draws as "Salt & Co".
    shown.replace(QLatin1Char('&'), QStringLiteral("&&"));
    return shown;
}

// The node types for which removing a background image is offered; on any other type
// backgroundRemovable answers false without asking the hooks.
bool isStructuralNode(NodeType type) {
    return type == NodeType::CHAPTER || type == NodeType::SCENE || type == NodeType::SECTION;
}

} // namespace

// Context holds references only, so the editor and the helpers behind it must outlive this object.
EditorContextMenu::EditorContextMenu(Context context) : m(context) {}

// True only when both background hooks are set, which is why the menu entries may call
// removeBackgroundImage without testing it again.
bool EditorContextMenu::backgroundRemovable() const {
    const std::optional<NodeRef> node = m.selection.node();
    if (!m.manuscript.isOpen() || !node || !isStructuralNode(node->nodeType) || !hooks.hasBackgroundImage ||
        !hooks.removeBackgroundImage)
        return false;
    try {
        return hooks.hasBackgroundImage();
    } catch (const std::exception &error) {
        // A throwing check must not cost the user the whole menu, so it only leaves out the
        // removal entry.
        ignoreError(error, "a background that cannot be read is offered as none; the menu item adds one");
        return false;
    }
}

void EditorContextMenu::addStandardActions(QMenu &menu, const QPoint &viewportPos) {
    // Qt's own entries (undo to select all), kept alive by their menu.
    QMenu *standard = m.contentEdit.createStandardContextMenu(viewportPos);
    // Reparenting hands the standard menu to the outer one, which then deletes it and the actions
    // it owns. The window flags are passed along because setParent without them would turn the
    // popup into a plain child widget.
    standard->setParent(&menu, standard->windowFlags());
    for (QAction *action : standard->actions())
        menu.addAction(action);
}

std::unique_ptr<QMenu> EditorContextMenu::buildMainMenu(const QPoint &globalPos) {
    ResizableImageTextEdit &editor = m.contentEdit;
    const QPoint viewportPos = editor.viewport()->mapFromGlobal(globalPos);
    const QTextCursor click = editor.cursorForPosition(viewportPos);
    const QTextBlock block = click.block();
    // The user's own cursor is kept apart from the click cursor: the selection decides annotation
    // and conversion, while the clicked block decides list numbering.
    const QTextCursor own = editor.textCursor();

    // List numbering.
    bool canContinue = false;
    bool canReset = false;
    if (QTextList *list = block.textList()) {
        // Walks back over plain paragraphs and items of the same list to the nearest other list,
        // and that one alone decides. With a decimal list, a bullet list and then the clicked
        // decimal list, the bullet list is met first, the styles differ and continuing is not
        // offered.
        for (QTextBlock before = block.previous(); before.isValid(); before = before.previous()) {
            QTextList *other = before.textList();
            if (!other || other == list)
                continue;
            canContinue = other->format().style() == list->format().style();
            break;
        }
        // itemNumber counts from zero, so the first item gives 0 and offers no reset, while the
        // second gives 1 and does.
        canReset = list->itemNumber(block) > 0;
    }
    const bool canAnnotate = own.hasSelection() && m.manuscript.isOpen() && m.selection.node();
    const bool canRemoveBackground = backgroundRemovable();

    // Token conversion, on editable text only.
    std::optional<ChipSpan> chipHit;
    QList<ConversionHit> hits;
    if (!editor.isReadOnly()) {
        auto chipHitFor = [&](const ChipSpan &chip) {
            // The chip is noted even when its token leads to no entity. Converting back to plain
            // text is then still offered, but converting to a token is not.
            chipHit = chip;
            if (const auto entity = m.conversion.entityForMarkupToken(chip.token))
                hits.append({*entity, chip.start, chip.end});
        };
        if (own.hasSelection()) {
            const int s = own.selectionStart();
            const int e = own.selectionEnd();
            // Only the start of the selection is looked up. For a chip at 10 to 16, a selection of
            // 12 to 15 counts as a hit on the chip, while 12 to 20 leaves both chipHit and hits
            // empty.
            if (const std::optional<ChipSpan> chip = m.resolved.chipAtPosition(s)) {
                // A selection reaching beyond its chip offers neither.
                if (chip->start <= s && e <= chip->end)
                    chipHitFor(*chip);
            } else {
                QString text = own.selectedText();
                // selectedText marks paragraph breaks with U+2029. Swapping it for a newline
                // replaces one character by one, so the text still has the length of s to e.
                text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
                for (const EntityRecord &entity : m.conversion.findEntitiesForText(text))
                    hits.append({entity, s, e});
            }
        } else if (const std::optional<ChipSpan> chip = m.resolved.chipAtPosition(click.position())) {
            // Without a selection the clicked point counts, not the caret, and a chip there takes
            // precedence over keyword matches.
            chipHitFor(*chip);
        } else {
            for (const KeywordConversion::ClickMatch &match : m.conversion.entityKeywordMatchesAtClick(click))
                hits.append({match.entity, match.start, match.end});
        }
    }

    auto menu = std::make_unique<QMenu>(&editor);
    QMenu *root = menu.get();
    bool offered = false;
    // Closes a section and records that the menu has something of its own, without which
    // buildMainMenu returns null.
    auto endSection = [&] {
        root->addSeparator();
        offered = true;
    };

    if (chipHit) {
        const int at = chipHit->start;
        QAction *plain = root->addAction(QStringLiteral("Convert back to plain text"));
        // The menu is the context object of each connection, so the connection ends with the menu.
        // The start position is copied because chipHit is gone by the time the entry is chosen.
        QObject::connect(plain, &QAction::triggered, root, [this, at] { m.conversion.convertToPlainText(at); });
        endSection();
    }
    if (!hits.isEmpty()) {
        // A disabled entry serves as the heading for the entity submenus below it.
        root->addAction(QStringLiteral("Convert to token"))->setEnabled(false);
        for (const ConversionHit &hit : hits) {
            const QList<KeywordConversion::FieldOffer> fields =
                KeywordConversion::enumerateEntityFieldsForConversion(hit.entity);
            // An entity with no field to offer gets no submenu, as it would open empty.
            if (fields.isEmpty())
                continue;
            const QString name = hit.entity.primaryName.isEmpty() ? QStringLiteral("?") : hit.entity.primaryName;
            QMenu *entityMenu = root->addMenu(QStringLiteral("\u2192 ") + entryText(name));
            for (const KeywordConversion::FieldOffer &field : fields) {
                QMenu *fieldMenu =
                    entityMenu->addMenu(entryText(field.label + QStringLiteral("  (") + field.value + QStringLiteral(")")));
                // Each pair holds the label shown and the style key handed to
                // convertKeywordToToken.
                static const QList<std::pair<QString, QString>> styles = {{QStringLiteral("as stored"), QString()},
                                                                          {QStringLiteral("proper"), QStringLiteral("proper")},
                                                                          {QStringLiteral("capitalised"), QStringLiteral("capitalised")},
                                                                          {QStringLiteral("upper"), QStringLiteral("upper")},
                                                                          {QStringLiteral("lower"), QStringLiteral("lower")}};
                for (const auto &[label, styleKey] : styles) {
                    QAction *entry = fieldMenu->addAction(label);
                    QObject::connect(entry, &QAction::triggered, root,
                                     [this, hit, fieldName = field.field, style = styleKey] {
                                         m.conversion.convertKeywordToToken(hit.start, hit.end, hit.entity,
                                                                            fieldName, style);
                                     });
                }
            }
        }
        endSection();
    }
    if (canAnnotate) {
        QAction *annotate = root->addAction(QStringLiteral("Add Annotation on Selection\u2026"));
        // The cursor is copied, so a caret moved while the menu is open does not change what gets
        // annotated.
        QObject::connect(annotate, &QAction::triggered, root, [this, own] {
            if (hooks.addSpanComment)
                hooks.addSpanComment(own);
        });
        endSection();
    }
    if (canRemoveBackground) {
        QAction *remove = root->addAction(QStringLiteral("Remove background image"));
        QObject::connect(remove, &QAction::triggered, root, [this] { hooks.removeBackgroundImage(); });
        endSection();
    }
    if (canContinue || canReset) {
        // The block is looked up again when chosen: the menu outlives no edit.
        const int blockNumber = block.blockNumber();
        // Shared by both numbering entries and copied into each, so it carries the block number
        // rather than a reference to a local.
        auto blockNow = [this, blockNumber] { return m.contentEdit.document()->findBlockByNumber(blockNumber); };
        if (canContinue) {
            QAction *entry = root->addAction(QStringLiteral("Continue numbering"));
            QObject::connect(entry, &QAction::triggered, root,
                             [this, blockNow] { m.formatting.continueListNumbering(blockNow()); });
        }
        if (canReset) {
            QAction *entry = root->addAction(QStringLiteral("Reset to 1"));
            QObject::connect(entry, &QAction::triggered, root,
                             [this, blockNow] { m.formatting.resetListNumbering(blockNow()); });
        }
        endSection();
    }
    // Grammar comes before spelling. Each gets the menu built so far and the click cursor, and one
    // that reports nothing added gets no separator.
    for (const MenuSection &section : {hooks.grammarSection, hooks.spellingSection})
        if (section && section(*root, click))
            endSection();
    // Qt's own entries do not count as an offer. They are added after this check, so a menu
    // holding nothing else is left to the last link of buildChain.
    if (!offered)
        return nullptr;
    addStandardActions(*root, viewportPos);
    return menu;
}

std::unique_ptr<QMenu> EditorContextMenu::buildReadOnlyMenu(const QPoint &globalPos) {
    auto menu = std::make_unique<QMenu>(&m.contentEdit);
    if (backgroundRemovable()) {
        QAction *remove = menu->addAction(QStringLiteral("Remove background image"));
        QObject::connect(remove, &QAction::triggered, menu.get(), [this] { hooks.removeBackgroundImage(); });
        menu->addSeparator();
    }
    addStandardActions(*menu, m.contentEdit.viewport()->mapFromGlobal(globalPos));
    // Here the standard entries do count: a read-only text with nothing to remove still gets this
    // menu as long as Qt supplies an entry.
    if (menu->actions().isEmpty())
        return nullptr;
    return menu;
}

std::unique_ptr<QMenu> EditorContextMenu::buildChain(const QPoint &globalPos, Source *source) {
    // Records the source only for a real menu, so a null result leaves the caller's value as it
    // was.
    auto from = [&](Source which, std::unique_ptr<QMenu> menu) {
        if (menu && source)
            *source = which;
        return menu;
    };
    // Pointers to the hooks avoid copying the functions. The order of this array is the order of
    // precedence.
    const std::pair<Source, const MenuBuilder *> links[] = {{Source::Image, &hooks.imageMenu},
                                                            {Source::CitationChip, &hooks.citationChipMenu},
                                                            {Source::StrandedChip, &hooks.strandedChipMenu}};
    // The first builder to return a menu wins and the later ones are not called.
    for (const auto &[which, builder] : links)
        if (*builder)
            if (auto menu = (*builder)(globalPos))
                return from(which, std::move(menu));
    if (m.contentEdit.isReadOnly()) {
        if (auto menu = buildReadOnlyMenu(globalPos))
            return from(Source::ReadOnly, std::move(menu));
    } else if (auto menu = buildMainMenu(globalPos)) {
        return from(Source::Main, std::move(menu));
    }
    // A right-click never ends without a menu.
    std::unique_ptr<QMenu> standard(
        m.contentEdit.createStandardContextMenu(m.contentEdit.viewport()->mapFromGlobal(globalPos)));
    return from(Source::QtDefault, std::move(standard));
}

EditorContextMenu::Source EditorContextMenu::showFor(const QPoint &globalPos) {
    Source source = Source::None;
    std::unique_ptr<QMenu> menu = buildChain(globalPos, &source);
    // Stored before the menu runs, so runMenu can already read lastSource for this click. A click
    // that yields no menu stores None.
    m_lastSource = source;
    if (!menu)
        return source;
    if (hooks.runMenu) {
        // The menu is destroyed when this function returns, so the hook must be done with it by
        // then.
        hooks.runMenu(*menu, globalPos);
        return source;
    }
    // Shown without a nested event loop; the menu goes once it closes.
    QMenu *shown = menu.release();
    shown->setAttribute(Qt::WA_DeleteOnClose);
    shown->popup(globalPos);
    return source;
}

} // namespace larkspan
