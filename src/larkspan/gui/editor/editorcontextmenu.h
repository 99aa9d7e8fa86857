#pragma once

#include <QPoint>
#include <QString>
#include <functional>
#include <memory>

class QMenu;
class QTextCursor;
class QWidget;

namespace larkspan {

class FormattingCommands;
class KeywordConversion;
class NodeSelection;
class OpenManuscript;
class ResizableImageTextEdit;
class ResolvedViewController;

// The content editor's right-click: a fixed chain of specialised menus
// (inline image, citation chip, stranded chip) before the read-only menu
// or the main editing menu, and Qt's own menu when none of them offers
// anything. Every menu is built first and run apart, so a test can read
// and click the menu that would be shown.
class EditorContextMenu {
public:
    struct Context {
        ResizableImageTextEdit &contentEdit;
        ResolvedViewController &resolved;
        KeywordConversion &conversion;
        FormattingCommands &formatting;
        NodeSelection &selection;
        OpenManuscript &manuscript;
    };
    // Which link of the chain built the menu.
    enum class Source { None, Image, CitationChip, StrandedChip, ReadOnly, Main, QtDefault };

    // A link of the chain: a built menu for a right-click at this global
    // position, or null to let the next link try.
    using MenuBuilder = std::function<std::unique_ptr<QMenu>(const QPoint &globalPos)>;
    // A section of the main menu from another area: adds its entries for the
    // clicked point and says whether it added any.
    using MenuSection = std::function<bool(QMenu &menu, const QTextCursor &clickCursor)>;

    struct Hooks {
        MenuBuilder imageMenu;
        MenuBuilder citationChipMenu;
        MenuBuilder strandedChipMenu;
        // Spelling and grammar entries, once their services are wired.
        MenuSection grammarSection;
        MenuSection spellingSection;
        // Takes the selection as it was when the menu was built.
        std::function<void(const QTextCursor &)> addSpanComment;
        std::function<bool()> hasBackgroundImage;
        std::function<void()> removeBackgroundImage;
        // Runs a built menu modally; tests read and click it instead.
        std::function<void(QMenu &, const QPoint &globalPos)> runMenu;
    };
    Hooks hooks;

    explicit EditorContextMenu(Context context);

    // The first link of the chain that has something to offer, with its
    // source; Qt's standard menu when none has.
    std::unique_ptr<QMenu> buildChain(const QPoint &globalPos, Source *source = nullptr);
    std::unique_ptr<QMenu> buildMainMenu(const QPoint &globalPos);
    std::unique_ptr<QMenu> buildReadOnlyMenu(const QPoint &globalPos);
    // Builds the chain's menu and runs it; the source it came from.
    Source showFor(const QPoint &globalPos);
    Source lastSource() const { return m_lastSource; }

private:
    bool backgroundRemovable() const;
    void addStandardActions(QMenu &menu, const QPoint &viewportPos);

    Context m;
    Source m_lastSource = Source::None;
};

} // namespace larkspan
