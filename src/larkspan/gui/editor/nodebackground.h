#pragma once

#include "services/store/settingsservice.h"

#include <QFont>
#include <QObject>
#include <QString>
#include <optional>

class QStatusBar;
class QTextEdit;
class QWidget;

namespace larkspan {

class DefaultTextColour;
class ImageDialogs;
class ImageService;
class NodeSelection;
class OpenManuscript;
class ResizableImageTextEdit;
class SettingsService;
class UserPrompts;

// A chapter's, scene's or section's background picture: set from the
// library or an inline image's menu, removed from the editor's menus, and
// painted behind the prose while the node is open. Also the default font
// every node load gives the three editors.
class NodeBackground : public QObject {
    Q_OBJECT
public:
    struct Context {
        ImageService *images;
        SettingsService &settings;
        OpenManuscript &manuscript;
        NodeSelection &selection;
        ResizableImageTextEdit &contentEdit;
        QTextEdit &titleEdit;
        QTextEdit &synopsisEdit;
        UserPrompts &prompts;
        // The images area's dialogs (details, paste, size, background).
        ImageDialogs &dialogs;
        QWidget &dialogParent;
        QStatusBar *statusBar;
        bool &updatingUi;
    };

    NodeBackground(Context context, QObject *parent = nullptr);

    // The special type of the open node when it is a chapter (set at each load).
    void setCurrentSpecialType(const std::optional<QString> &specialType) { m_specialType = specialType; }
    // The rule that draws default-coloured prose in the editor's text colour.
    DefaultTextColour &defaultTextColour() const { return *m_defaultColour; }
    bool coverLocked() const;
    // Chapters, scenes and sections carry backgrounds.
    bool nodeTakesBackground() const;

    void setBackgroundRequested(const QString &imageId);
    void clearNodeBackgroundImage();
    void applyNodeBackgroundImage();
    void applyDefaultFont();
    // The three editors' widget fonts, before a node is put into them.
    void applyEditorFonts();

    // The default font from the settings: the family, and the size when it is
    // a whole number of points, else 11.
    static QFont defaultFontFrom(const QString &family, const OrderedJson &size);

private:
    void showStatus(const QString &text);

    Context m;
    std::optional<QString> m_specialType;
    DefaultTextColour *m_defaultColour;
};

} // namespace larkspan
