/*
 * Finds text in a chip's background colour that has no token behind it and takes the colour out of
 * the stored markup. A right-click goes from buildMenu to strandedChipAt, which compares the run
 * under the click with the runs of a scratch document loaded from the markup. The menu entry calls
 * convertToPlainText, which loads the markup afresh, clears the matching runs, saves the result
 * and asks for a reload. The shown document is only read here, and runs are matched between the
 * two documents by text, since their positions need not agree.
 */
#include "gui/editor/strandedchips.h"

#include "gui/common/nodeselection.h"
#include "gui/common/userprompts.h"
#include "gui/editor/resizableimagetextedit.h"
#include "gui/editor/resolvedviewcontroller.h"
#include "services/store/editservice.h"
#include "utils/errors.h"
#include "utils/markupclipboard.h"

#include <QAction>
#include <QMenu>
#include <QStatusBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>
#include <algorithm>

namespace larkspan {

namespace {

// The colour is compared as lower-case #rrggbb, so its alpha plays no part. The property is tested
// first because a format without a background still returns a default brush.
bool isChipColoured(const QTextCharFormat &format) {
    if (!format.hasProperty(QTextFormat::BackgroundBrush))
        return false;
    const QColor colour = format.background().color();
    return format.background().style() != Qt::NoBrush && colour.isValid() &&
           chipBackgrounds().contains(colour.name(QColor::HexRgb).toLower());
}

// Runs of one block, closed at every fragment without the colour and at the block's end.
template <typename Sink> void runsOfBlock(const QTextBlock &block, Sink &&sink) {
    // A start of -1 means no run is open. Neighbouring coloured fragments join even where other
    // formatting differs: a plain 5 to 9 and a bold 9 to 12 make one run, 5 to 12.
    int start = -1;
    int end = -1;
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        if (!fragment.isValid())
            continue;
        if (isChipColoured(fragment.charFormat())) {
            if (start < 0)
                start = fragment.position();
            end = fragment.position() + fragment.length();
        } else if (start >= 0) {
            // A sink that returns true ends the walk, which lets a search stop at its first hit.
            if (sink(start, end))
                return;
            start = -1;
        }
    }
    // A run that reaches the end of the block has no uncoloured fragment after it to close it.
    if (start >= 0)
        sink(start, end);
}

// A transparent background over the run; the dark theme's white chip text
// goes with it, or the words would vanish on a light page.
void clearChipColours(QTextDocument &document, const StrandedChips::Run &run) {
    // A run never crosses a paragraph, so the block of its start holds all of it.
    const QTextBlock block = document.findBlock(run.start);
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        if (!fragment.isValid() || fragment.position() + fragment.length() <= run.start ||
            fragment.position() >= run.end)
            continue;
        // Starting from the fragment's own format keeps its bold, italics and font.
        QTextCharFormat format = fragment.charFormat();
        format.setBackground(QColor(0, 0, 0, 0));
        if (format.hasProperty(QTextFormat::ForegroundBrush) &&
            chipForegrounds().contains(format.foreground().color().name(QColor::HexRgb).toLower()))
            format.clearForeground();
        QTextCursor cursor(&document);
        cursor.setPosition(std::max(run.start, fragment.position()));
        cursor.setPosition(std::min(run.end, fragment.position() + fragment.length()), QTextCursor::KeepAnchor);
        // The format is set, not merged: a merge only adds or changes properties and could not
        // take the foreground away.
        cursor.setCharFormat(format);
    }
}

QString textBetween(const QTextDocument &document, int start, int end) {
    // QTextCursor wants a non-const document; only a selection is made here, and the text stays as
    // it was.
    QTextCursor cursor(const_cast<QTextDocument *>(&document));
    cursor.setPosition(start);
    cursor.setPosition(end, QTextCursor::KeepAnchor);
    return cursor.selectedText();
}

} // namespace

StrandedChips::StrandedChips(Context context) : m(context) {}

std::optional<std::pair<int, int>> StrandedChips::chipRunAt(const QTextDocument &document, int pos) {
    const QTextBlock block = document.findBlock(pos);
    if (!block.isValid())
        return std::nullopt;
    std::optional<std::pair<int, int>> found;
    runsOfBlock(block, [&](int start, int end) {
        // Both ends count: a run from 5 to 9 is found at 5 and at 9. Two runs cannot share an end,
        // because touching coloured fragments have been joined.
        if (start <= pos && pos <= end) {
            found = std::pair{start, end};
            return true;
        }
        return false;
    });
    return found;
}

QList<StrandedChips::Run> StrandedChips::chipRunsIn(const QTextDocument &document) {
    QList<Run> runs;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        runsOfBlock(block, [&](int start, int end) {
            runs.append({start, end, textBetween(document, start, end)});
            return false;
        });
    return runs;
}

std::optional<StrandedChips::Run> StrandedChips::strandedChipAt(int pos) const {
    // Only the resolved view is searched, and only with stored markup to compare against.
    const QString &markup = m.resolved.markupHtml();
    if (!m.resolved.inResolvedView() || markup.isEmpty())
        return std::nullopt;
    const QTextDocument &shown = *m.contentEdit.document();
    const auto run = chipRunAt(shown, pos);
    if (!run)
        return std::nullopt;
    const QString text = textBetween(shown, run->first, run->second);
    if (text.isEmpty())
        return std::nullopt;
    // A live chip's markup holds a token, which carries no colour; runs are
    // matched by text because the view-to-markup mapping only knows tokens.
    QTextDocument scratch;
    // The scratch document stands for the node as stored, so a coloured run found in it is plain
    // formatted text and not a rendered token.
    scratch.setHtml(markup);
    for (const Run &stored : chipRunsIn(scratch))
        if (stored.text == text)
            return Run{run->first, run->second, text};
    return std::nullopt;
}

std::unique_ptr<QMenu> StrandedChips::buildMenu(const QPoint &globalPos) {
    if (m.contentEdit.isReadOnly() || !m.selection.node())
        return nullptr;
    // cursorForPosition expects viewport coordinates, so the global point is mapped first.
    const QPoint viewportPos = m.contentEdit.viewport()->mapFromGlobal(globalPos);
    const std::optional<Run> chip = strandedChipAt(m.contentEdit.cursorForPosition(viewportPos).position());
    if (!chip)
        return nullptr;
    auto menu = std::make_unique<QMenu>(&m.dialogParent);
    QAction *plain = menu->addAction(QStringLiteral("Make this plain text"));
    plain->setStatusTip(QStringLiteral("This text is styled like a citation or merge token but has none behind it, "
                                       "so it cannot update or be exported as one"));
    // The run is copied into the handler because the local one is gone when the entry is chosen.
    // The menu is the connection's context, so the handler goes with it; this object must live as
    // long as the menu.
    QObject::connect(plain, &QAction::triggered, menu.get(), [this, run = *chip] { convertToPlainText(run); });
    return menu;
}

// Uses only the text of the chip, not its positions, which belong to the shown document.
void StrandedChips::convertToPlainText(const Run &chip) {
    const QString markup = m.resolved.markupHtml();
    const std::optional<NodeRef> node = m.selection.node();
    if (markup.isEmpty() || chip.text.isEmpty() || !node)
        return;
    QString html;
    try {
        QTextDocument scratch;
        // toHtml writes the document's default font into its output, so the scratch document takes
        // the editor's before the markup is loaded.
        scratch.setDefaultFont(m.contentEdit.document()->defaultFont());
        scratch.setHtml(markup);
        int changed = 0;
        // The list is complete before the first change, and clearing alters formats but no
        // characters, so the later positions still hold.
        for (const Run &run : chipRunsIn(scratch)) {
            if (run.text != chip.text)
                continue;
            clearChipColours(scratch, run);
            ++changed;
        }
        // With no matching run left in the markup, nothing is saved or reloaded.
        if (changed == 0)
            return;
        html = scratch.toHtml();
    } catch (const std::exception &error) {
        m.prompts.critical(&m.dialogParent, QStringLiteral("Make plain text"),
                           QStringLiteral("Could not change the text:\n") + errorText(error));
        return;
    }
    // Only the copies of this text lose the colour: other stranded text in
    // the node is another chip the author has not chosen, so the markup is
    // not scrubbed as a whole.
    if (html == markup)
        return;
    // Saving has its own handler so that the message names the step that failed. After a failure
    // the node is not reloaded and no success is reported.
    try {
        m.edit.updateContent(*node, html);
    } catch (const std::exception &error) {
        m.prompts.critical(&m.dialogParent, QStringLiteral("Make plain text"),
                           QStringLiteral("Could not save the change:\n") + errorText(error));
        return;
    }
    // The load reads the new markup back and makes it the last saved content.
    if (reloadNode)
        reloadNode();
    if (m.statusBar)
        m.statusBar->showMessage(QStringLiteral("Made plain text."), 4000);
}

} // namespace larkspan
