#pragma once

#include "database/dbhandler.h"
#include "gui/shell/mainwindow.h"
#include "gui/common/scripteduserprompts.h"
#include "services/store/manuscriptservice.h"
#include "support/commandwarningguard.h"
#include "support/testhome.h"
#include "support/windowtesting.h"

#include <functional>
#include <memory>

namespace larkspan::test {

// Clicks the button of a dialog shown with this text (mnemonic marks
// ignored) and gives the dialog's result; Rejected when there is none.
int clickDialogButton(QDialog &dialog, const QString &text);

// What a GUI test drives: a fresh profile, its handler and manuscript
// service, prompts answered by script, and the main window over them. Set up
// anew for every test function.
class WindowFixture {
protected:
    // A new profile with no window yet.
    void setUpWindowFixture();
    void tearDownWindowFixture();
    // Replaces the window by a new one over the same services, not shown.
    MainWindow &buildWindow(const MainWindowOptions &options = {});
    // Replaces the window by a new one over the same services and shows it;
    // false when it never appeared.
    bool showWindow(const MainWindowOptions &options = {});
    // Clicks the node's item in the outline as a person would.
    void clickNode(const QString &nodeId);
    // File > New Manuscript with this working title, Create clicked.
    void createManuscriptThroughMenu(const QString &title);
    // A book opened through File > New Manuscript with this title, holding
    // one chapter "Arrival" with one scene "Quay" whose content is `markup`
    // (none when empty); `beforeChapter` adds what the scene's tokens stand
    // for. The outline is rebuilt and expanded; no node is selected yet.
    struct SceneBook {
        QString manuscriptId;
        QString chapterId;
        QString sceneId;
    };
    SceneBook createBookWithScene(const QString &title, const QString &markup,
                                  const std::function<void(const QString &manuscriptId)> &beforeChapter = {});
    // A book opened through File > New Manuscript as "Harbour Lights", with
    // the character Karl Voss (keyword "hero") and an empty chapter
    // "Arrival"; scenes come from addScene.
    struct HeroBook {
        QString manuscriptId;
        QString chapterId;
    };
    HeroBook createBookWithHero();
    // A scene under the chapter holding `markup`; the outline is rebuilt and
    // expanded. The scene's id.
    QString addScene(const QString &manuscriptId, const QString &chapterId, const QString &title,
                     const QString &markup);
    // Two books in the manuscript's bibliography, keyed "a" and "b"
    // ("Book a" by Ann Authora, 2001, and alike).
    void addTwoBookSources(const QString &manuscriptId);
    // Ticks or clears the status bar's "Show Text & Images" box as a person would.
    void showTextAndImages(bool on);
    // The current window's part of this object name (see windowPart).
    template <typename T = QWidget> T *part(const QString &name) const { return windowPart<T>(*m_window, name); }

    // Inside QtTest's logging, so a warning fails the test function it belongs to.
    std::unique_ptr<CommandWarningGuard> m_commandWarnings;
    std::unique_ptr<TestHome> m_home;
    std::unique_ptr<DBHandler> m_db;
    std::unique_ptr<ManuscriptService> m_manuscripts;
    ScriptedUserPrompts m_prompts;
    std::unique_ptr<MainWindow> m_window;
};

} // namespace larkspan::test
