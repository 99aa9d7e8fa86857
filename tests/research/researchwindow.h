#pragma once

// A manuscript opened in the real window for the research tests, with the
// research tree at hand and the research store over the window's file.

#include "gui/common/windowconstants.h"
#include "gui/research/researchtreepanel.h"
#include "gui/research/researchtreewidget.h"
#include "gui/research/researchwork.h"
#include "gui/shell/manuscriptfilecommands.h"
#include "services/research/researchlibraryservice.h"
#include "services/store/settingsservice.h"
#include "support/windowfixture.h"

#include <QApplication>
#include <QMenuBar>
#include <QtTest>

namespace larkspan::test {

class ResearchWindow : protected WindowFixture {
protected:
    // A window of ordinary size on a new manuscript of this title.
    void openResearchBook(const QString &title = QStringLiteral("Book")) {
        setUpWindowFixture();
        QVERIFY(showWindow());
        m_window->showNormal();
        m_window->resize(1300, 850);
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
        openAnother(title);
    }
    // Creates and opens another manuscript in the same window.
    void openAnother(const QString &title) {
        m_title = title;
        m_id = m_manuscripts->createManuscript(title, QStringLiteral("Ann"));
        reopen();
    }
    // Opens the current manuscript again, as choosing it in File > Open does.
    void reopen() {
        m_window->manuscriptFileCommands().activateManuscript(m_id, m_title);
        QCoreApplication::processEvents();
        m_prompts.clear();
    }
    // Bundles, fetches and document reads run on workers; true once all ended.
    static bool researchWorkDone() {
        return QTest::qWaitFor([] { return ResearchWork::runningCount() == 0; }, 60000);
    }
    QAction *entry(const QString &path) {
        QAction *found = menuEntry(m_window->menuBar(), path);
        if (!found)
            qFatal("no menu entry %s", qPrintable(path));
        return found;
    }
    ResearchTreePanel &panel() { return *part<ResearchTreePanel>(QStringLiteral("researchTreePanel")); }
    ResearchTreeWidget &treeWidget() { return *panel().tree(); }
    // The store over the window's own file.
    ResearchLibraryService store() { return ResearchLibraryService(*m_db, m_id); }
    SettingsService &settings() { return *m_window->services().settings; }
    // Triggers a toolbar button of the tree by its action's name ("researchAddFolderAction").
    void press(const char *actionName) { part<QAction>(QString::fromLatin1(actionName))->trigger(); }
    QTreeWidgetItem *row(const QString &itemId) {
        QTreeWidgetItemIterator it(&treeWidget());
        for (; *it; ++it)
            if (ResearchTreeWidget::itemIdOf(*it) == itemId)
                return *it;
        return nullptr;
    }
    // The tree as shown, one line per row, indented two blanks a level.
    QStringList shownRows() {
        QStringList lines;
        QTreeWidgetItemIterator it(&treeWidget());
        for (; *it; ++it) {
            int depth = 0;
            for (QTreeWidgetItem *up = (*it)->parent(); up; up = up->parent())
                ++depth;
            lines << QString(depth * 2, QLatin1Char(' ')) + (*it)->text(0);
        }
        return lines;
    }
    // Prompts of one kind, in the order asked.
    QList<ScriptedUserPrompts::Record> asked(const QString &kind) {
        QList<ScriptedUserPrompts::Record> out;
        for (const auto &record : m_prompts.asked())
            if (record.kind == kind)
                out << record;
        return out;
    }

    QString m_id;
    QString m_title;
};

} // namespace larkspan::test
