#pragma once

// A small book for the window's frame tests, opened in the real window:
// chapter "One" with scenes A, B and C (each holding its own prose) and
// chapter "Two" holding prose itself, plus helpers that press the window's
// keys and reopen the manuscript as the File menu does.

#include "gui/common/windowconstants.h"
#include "gui/editor/resizableimagetextedit.h"
#include "support/outlinerows.h"
#include "gui/shell/manuscriptfilecommands.h"
#include "services/store/editservice.h"
#include "services/store/settingsservice.h"
#include "services/structure/structureservice.h"
#include "support/windowfixture.h"

#include <QApplication>
#include <QMenuBar>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QtTest>

namespace larkspan::test {

class ShellBook : protected WindowFixture {
protected:
    // The book, shown in a window of ordinary size; `prose` holds the
    // markup of scenes A, B, C and chapter Two, in that order, where given.
    void openBook(const QStringList &prose = {}, const QStringList &specialTypes = {}) {
        setUpWindowFixture();
        m_id = m_manuscripts->createManuscript(QStringLiteral("Book"), QStringLiteral("Ann"));
        m_prompts.clear();
        QVERIFY(showWindow());
        m_window->showNormal();
        m_window->resize(1300, 850);
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
        StructureService structure(m_window->dbHandler(), m_id);
        m_one = structure.createChapter(QStringLiteral("One")).first();
        m_scenes.clear();
        for (const char *title : {"A", "B", "C"})
            m_scenes << structure.createScene(m_one, QString::fromLatin1(title)).first();
        m_two = structure.createChapter(QStringLiteral("Two")).first();
        m_special.clear();
        for (const QString &type : specialTypes)
            m_special.insert(type, structure.createSpecialChapter(type));
        EditService &edit = *m_window->services().edit;
        for (int i = 0; i < prose.size(); ++i)
            edit.updateContent(i < 3 ? NodeType::SCENE : NodeType::CHAPTER, i < 3 ? m_scenes.at(i) : m_two,
                               prose.at(i));
        reopen();
    }
    // Opens the manuscript again, as choosing it in File > Open does.
    void reopen() {
        m_window->manuscriptFileCommands().activateManuscript(m_id, QStringLiteral("Book"));
        m_window->tree()->expandAll();
        QCoreApplication::processEvents();
    }
    void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(m_window.get(), Qt::Key(key), modifiers);
    }
    QAction *entry(const QString &path) {
        QAction *found = menuEntry(m_window->menuBar(), path);
        if (!found)
            qFatal("no menu entry %s", qPrintable(path));
        return found;
    }
    QStackedWidget &stack() { return *part<QStackedWidget>(QStringLiteral("rightStack")); }
    QSplitter &leftSplitter() { return *part<QSplitter>(QStringLiteral("leftSplitter")); }
    SettingsService &settings() { return *m_window->services().settings; }
    OrderedJson stored(const QString &key) { return settings().get(key); }

    QString m_id;
    QString m_one;
    QString m_two;
    QStringList m_scenes;
    QHash<QString, QString> m_special;
};

} // namespace larkspan::test
