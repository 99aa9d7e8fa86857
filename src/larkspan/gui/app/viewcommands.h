#pragma once

#include "gui/app/windowcommands.h"

class QActionGroup;

namespace larkspan {

// Switching the centre column's main view and the right-hand page, and the
// View menu's radio groups that follow them.
class ViewCommands : public WindowCommands {
    Q_OBJECT
public:
    explicit ViewCommands(MainWindow &window) : WindowCommands(window) {}

    // A ticked entry cannot be clicked off: it is disabled, as is one whose
    // "applicable" property is false; the others are enabled.
    static void _syncRadioActiveDisabled(QActionGroup *group);

public slots:
    void _setMainView(int index);
    void _setRightPanelView(int index);
    void _cycleMainViewForward();
    void _cycleMainViewBackward();
    void _showStoryTimePanel();
    void _restoreCyclePanelAfterTimeline();

private:
    int currentMainView() const;
};

} // namespace larkspan
