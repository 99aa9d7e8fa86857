/*
 * Manages the background picture of the selected node and applies the manuscript's default font
 * and text colour to the editors. Setting or removing a picture changes the stored placement and
 * then calls applyNodeBackgroundImage, which reads the placement back, so the editor shows what is
 * stored. applyDefaultFont calls applyEditorFonts, hands the colour to the default colour helper
 * and then formats empty paragraphs and list items. While it does so it raises updatingUi, so that
 * its own changes do not pass for typing.
 */
#include "gui/editor/nodebackground.h"

#include "gui/common/imagedialogs.h"
#include "gui/common/nodeselection.h"
#include "gui/common/openmanuscript.h"
#include "gui/common/statuserror.h"
#include "gui/common/userprompts.h"
#include "gui/editor/defaulttextcolour.h"
#include "gui/editor/resizableimagetextedit.h"
#include "services/images/imageservice.h"
#include "utils/errorlog.h"
#include "utils/platformfonts.h"
#include "utils/errors.h"

#include <QStatusBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextList>

namespace larkspan {

namespace {

// In milliseconds, as QStatusBar::showMessage expects.
constexpr int STATUS_MS = 3000;
// Used when the size setting is neither a whole number nor text that holds one.
constexpr int FALLBACK_POINT_SIZE = 11;

bool isCoverType(const QString &type) {
    return type == QStringLiteral("front_cover") || type == QStringLiteral("back_cover");
}

QString settingText(SettingsService &settings, const QString &key) {
    return settings.valueOr(key, QString());
}

// The setting may be stored as a number or as text: 12, "12" and " 12 " all give 12, while "12pt",
// 12.5 and a null value fall back to 11.
int pointSizeFrom(const OrderedJson &size) {
    if (size.is_number_integer())
        return size.get<int>();
    if (size.is_string()) {
        bool ok = false;
        const int value = QString::fromStdString(size.get<std::string>()).trimmed().toInt(&ok);
        if (ok)
            return value;
    }
    return FALLBACK_POINT_SIZE;
}

} // namespace

NodeBackground::NodeBackground(Context context, QObject *parent)
    : QObject(parent), m(context), m_defaultColour(new DefaultTextColour(context.contentEdit)) {}

// Without a selected node there is no type and the answer is no, so callers can ask before
// anything is selected.
bool NodeBackground::nodeTakesBackground() const {
    const std::optional<NodeType> type = m.selection.nodeType();
    return type && (*type == NodeType::CHAPTER || *type == NodeType::SCENE || *type == NodeType::SECTION);
}

// True only for a chapter whose special type is one of the two covers. The dialog is told of the
// lock, and applyNodeBackgroundImage then ignores the stored look.
bool NodeBackground::coverLocked() const {
    return m.selection.nodeType() == NodeType::CHAPTER && m_specialType && isCoverType(*m_specialType);
}

// The status bar is optional; without one the message is dropped.
void NodeBackground::showStatus(const QString &text) {
    if (m.statusBar)
        m.statusBar->showMessage(text, STATUS_MS);
}

QFont NodeBackground::defaultFontFrom(const QString &family, const OrderedJson &size) {
    QFont font(family);
    font.setPointSize(pointSizeFrom(size));
    return font;
}

// The checks run from the selection to the node's type to the image service. The first two tell
// the user what to do, while a missing service ends the request silently. Nothing is stored until
// the look dialog has been accepted.
void NodeBackground::setBackgroundRequested(const QString &imageId) {
    const std::optional<NodeRef> node = m.selection.node();
    if (!m.manuscript.id() || !node) {
        m.prompts.information(&m.dialogParent, QStringLiteral("No node"),
                              QStringLiteral("Select a chapter or scene before setting a background image."));
        return;
    }
    if (!nodeTakesBackground()) {
        m.prompts.information(&m.dialogParent, QStringLiteral("Backgrounds"),
                              QStringLiteral("Background images can only be set on a chapter, scene, or section."));
        return;
    }
    if (!m.images)
        return;
    const QString nodeType = toString(node->nodeType);
    std::optional<PlacementRecord> existing;
    try {
        // Read before the dialog opens, so that it can start from the opacity and fit the node
        // already has; for a first background both are passed as empty.
        existing = m.images->getBackgroundForNode(*node);
    } catch (const std::exception &error) {
        m.prompts.critical(&m.dialogParent, QStringLiteral("Set background failed"), errorText(error));
        return;
    }
    const bool lock = coverLocked();
    const std::optional<ImageDialogs::BackgroundLook> look = m.dialogs.backgroundLook(
        existing ? existing->bgOpacity : std::nullopt, existing ? existing->bgFit : std::nullopt, lock, m.dialogParent);
    // A cancelled dialog leaves the current background as it was, since no placement has been
    // touched yet.
    if (!look)
        return;
    try {
        if (existing)
            m.images->deletePlacement(existing->id);
        // The placement is tied to the node by id and type together, and carries the look chosen
        // in the dialog.
        PlacementFields fields;
        fields.nodeId = node->nodeId;
        fields.nodeType = nodeType;
        fields.bgOpacity = look->opacity;
        fields.bgFit = look->fit;
        m.images->createPlacement(*m.manuscript.id(), imageId, PLACEMENT_BACKGROUND, fields);
    } catch (const std::exception &error) {
        m.prompts.critical(&m.dialogParent, QStringLiteral("Set background failed"), errorText(error));
        return;
    }
    applyNodeBackgroundImage();
    showStatus(QStringLiteral("Background set."));
}

// Returns quietly when there is no node, no service or a node type that takes no background. If
// reading or deleting fails, the editor is not refreshed and goes on showing the picture.
void NodeBackground::clearNodeBackgroundImage() {
    const std::optional<NodeRef> node = m.selection.node();
    if (!m.manuscript.id() || !node || !nodeTakesBackground() || !m.images)
        return;
    std::optional<PlacementRecord> existing;
    try {
        existing = m.images->getBackgroundForNode(*node);
        // Having nothing to remove is not an error, so it gets a status message instead of a box.
        if (!existing) {
            showStatus(QStringLiteral("No background image on this node."));
            return;
        }
        m.images->deletePlacement(existing->id);
    } catch (const std::exception &error) {
        m.prompts.critical(&m.dialogParent, QStringLiteral("Remove background failed"),
                           errorText(error));
        return;
    }
    applyNodeBackgroundImage();
    showStatus(QStringLiteral("Background removed."));
}

// Has to run again whenever the selected node or its placement changes. Each path ends by handing
// the editor either a picture or an empty placement, so the picture of the node shown before does
// not linger.
void NodeBackground::applyNodeBackgroundImage() {
    const std::optional<NodeRef> node = m.selection.node();
    try {
        if (!m.manuscript.id() || !node || !nodeTakesBackground() || !m.images) {
            m.contentEdit.setBackgroundImagePlacement({});
            return;
        }
        const std::optional<PlacementRecord> placement = m.images->getBackgroundForNode(*node);
        // The image is looked up only when there is a placement. A missing placement, a missing
        // image and an image without data all come to the same result below: no background.
        const std::optional<ImageRecord> image = placement ? m.images->getImage(placement->imageId) : std::nullopt;
        if (!image || image->data.isEmpty()) {
            m.contentEdit.setBackgroundImagePlacement({});
            return;
        }
        std::optional<double> opacity = placement->bgOpacity;
        QString fit = placement->bgFit.value_or(QString());
        // A locked cover is drawn opaque and whole, whatever is stored: an opacity of 0.3 is shown
        // as 1.0. The stored placement itself is not changed.
        if (coverLocked()) {
            opacity = 1.0;
            fit = QStringLiteral("contain");
        }
        m.contentEdit.setBackgroundImagePlacement(image->data, opacity, fit);
    } catch (const std::exception &error) {
        // The error is logged without a message box, and the background is cleared so that no
        // outdated picture stays behind the text.
        logError(QStringLiteral("Showing the node's background picture"), error);
        m.contentEdit.setBackgroundImagePlacement({});
    }
}

// Gives all three editors one font made from the family and size settings. An editor that already
// has this font is skipped, which spares it a needless font change.
void NodeBackground::applyEditorFonts() {
    try {
        const QString family = settingText(m.settings, QStringLiteral("default_font_family"));
        const QFont font =
            defaultFontFrom(family.isEmpty() ? defaultBodyFontFamily() : family,
                            m.settings.get(QStringLiteral("default_font_size")));
        // The content editor's font is its document's body font: what the
        // author types without a font of its own is stored, and exported, in it.
        for (QTextEdit *editor : {&m.titleEdit, &m.synopsisEdit, static_cast<QTextEdit *>(&m.contentEdit)})
            if (editor->font() != font)
                editor->setFont(font);
    } catch (const std::exception &error) {
        // The editors keep their previous font.
        showStatusError(m.statusBar, QStringLiteral("The editor font could not be applied"), error);
    }
}

void NodeBackground::applyDefaultFont() {
    try {
        QString family = settingText(m.settings, QStringLiteral("default_font_family"));
        const OrderedJson size = m.settings.get(QStringLiteral("default_font_size"));
        const QString colour = settingText(m.settings, QStringLiteral("default_text_color"));
        applyEditorFonts();
        // Both tests are needed: QColor also accepts names such as "red", which the first rules
        // out, and "#12" starts correctly but is not a valid colour.
        const bool setColour = colour.startsWith(QLatin1Char('#')) && QColor(colour).isValid();
        {
            // Drawing the runs again signals a text change; nothing was typed.
            const bool wasUpdating = m.updatingUi;
            // The earlier value is put back afterwards instead of false, so a call made during
            // another update does not lower the flag too soon.
            m.updatingUi = true;
            m_defaultColour->setDefaultColour(setColour ? QColor(colour) : QColor());
            m.updatingUi = wasUpdating;
        }
        // A read-only document still gets the editor font and the default colour above, but its
        // paragraphs are not reformatted.
        if (m.contentEdit.isReadOnly())
            return;
        // Typing takes the manuscript's colour, which the editor draws in the
        // theme's text colour.
        if (setColour) {
            // The format holds the text colour alone, so the family and size of new text come from
            // the document's font.
            QTextCharFormat typing;
            typing.setForeground(QColor(colour));
            m.contentEdit.setCurrentCharFormat(typing);
        }

        QTextCharFormat block;
        block.setFontFamilies({family.isEmpty() ? QStringLiteral("Arial") : family});
        block.setFontPointSize(pointSizeFrom(size));
        if (setColour)
            block.setForeground(QColor(colour));
        const bool wasUpdating = m.updatingUi;
        m.updatingUi = true;
        QTextCursor cursor(m.contentEdit.document());
        // The edit block groups the paragraph changes into a single undo step.
        cursor.beginEditBlock();
        for (QTextBlock paragraph = m.contentEdit.document()->begin(); paragraph.isValid();
             paragraph = paragraph.next()) {
            // The length counts the paragraph separator, so an empty paragraph has length 1.
            // Written text outside a list, such as "abc" with length 4, is skipped; empty
            // paragraphs and list items go on.
            if (paragraph.length() > 1 && !paragraph.textList())
                continue;
            cursor.setPosition(paragraph.position());
            // A list item's number is drawn in its paragraph's own colour,
            // never mapped to the theme as its text is: with the manuscript's
            // colour it would be black on a dark editor. Without a colour of
            // its own it follows the text colour, which is the same default.
            if (paragraph.length() > 1) {
                // Works on a copy, so that empty paragraphs later in the loop still get the
                // colour.
                QTextCharFormat item = block;
                item.clearForeground();
                cursor.setBlockCharFormat(item);
            } else {
                cursor.setBlockCharFormat(block);
            }
        }
        // The document reports its collected changes when the block ends, so the flag may be
        // restored only after this.
        cursor.endEditBlock();
        m.updatingUi = wasUpdating;
    } catch (const std::exception &error) {
        // The editors keep their previous font.
        showStatusError(m.statusBar, QStringLiteral("The editor font could not be applied"), error);
    }
}

} // namespace larkspan
