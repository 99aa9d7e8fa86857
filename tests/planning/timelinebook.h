#pragma once

// A small book for the planning tests: one chapter "Arrival" with four
// scenes, opened in the real window, and helpers that drive the timeline as
// a person would (drops arrive as real drag-and-drop events).

#include "gui/planning/timelinedropzone.h"
#include "gui/planning/timelinenodecard.h"
#include "gui/planning/timelinepanel.h"
#include "support/outlinerows.h"
#include "gui/shell/manuscriptfilecommands.h"
#include "services/planning/timelineservice.h"
#include "services/store/settingsservice.h"
#include "services/structure/structureservice.h"
#include "support/testhome.h"
#include "support/windowfixture.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QStatusBar>
#include <QtTest>

namespace larkspan::test {

class TimelineBook : protected WindowFixture {
protected:
    // Opens a new manuscript with `scenes` scenes in one chapter.
    void openBook(int scenes = 4) {
        setUpWindowFixture();
        m_id = m_manuscripts->createManuscript(QStringLiteral("Book"), QStringLiteral("Ann"));
        m_prompts.clear();
        QVERIFY(showWindow());
        m_window->showNormal();
        m_window->resize(1300, 850);
        StructureService structure(m_window->dbHandler(), m_id);
        m_chapter = structure.createChapter(QStringLiteral("Arrival")).first();
        m_scenes.clear();
        for (int i = 0; i < scenes; ++i)
            m_scenes << structure.createScene(m_chapter, QStringLiteral("Scene %1").arg(QChar(u'A' + i))).first();
        m_window->manuscriptFileCommands().activateManuscript(m_id, QStringLiteral("Book"));
        m_window->tree()->expandAll();
    }
    TimelineService &timeline() { return *m_window->services().timeline; }
    TimelinePanel &panel() { return *part<TimelinePanel>(QStringLiteral("timelinePanel")); }
    void place(int scene, std::optional<qint64> ordinal, const std::optional<QString> &thread = std::nullopt,
               const std::optional<QString> &notes = std::nullopt) {
        timeline().save(NodeRef{NodeType::SCENE, m_scenes.at(scene)}, ordinal, std::nullopt, std::nullopt, thread,
                        notes);
    }
    std::optional<qint64> ordinalOf(int scene) {
        return timeline().get(NodeRef{NodeType::SCENE, m_scenes.at(scene)}).ordinal;
    }
    void showTimeline() {
        QAction *entry = menuEntry(m_window->menuBar(), QStringLiteral("View>Timeline View"));
        QVERIFY(entry);
        entry->trigger();
        QVERIFY(panel().isVisible());
    }
    TimelineNodeCard *card(int scene) {
        TimelineNodeCard *found = panel().placedCard(NodeRef{NodeType::SCENE, m_scenes.at(scene)});
        return found ? found : panel().unplacedCard(NodeRef{NodeType::SCENE, m_scenes.at(scene)});
    }
    // The drop target of this kind, column ordinal (or strip neighbours) and row.
    TimelineDropZone *zone(TimelineDropTarget::Kind kind, std::optional<qint64> ordinal, const QString &thread,
                           std::optional<qint64> left = std::nullopt, std::optional<qint64> right = std::nullopt) {
        for (TimelineDropZone *candidate : panel().dropZones()) {
            const TimelineDropTarget &t = candidate->target();
            if (t.kind != kind)
                continue;
            if (kind == TimelineDropTarget::Kind::Unplace)
                return candidate;
            if (t.thread != thread)
                continue;
            if (kind == TimelineDropTarget::Kind::Cell && t.ordinal == ordinal)
                return candidate;
            if (kind == TimelineDropTarget::Kind::Strip && t.left == left && t.right == right)
                return candidate;
        }
        return nullptr;
    }
    // Enters the zone with a card's drag and drops it there; true when the zone took it.
    static bool dropOn(QWidget *target, const QByteArray &payload) {
        QMimeData mime;
        mime.setData(QString::fromLatin1(TIMELINE_NODE_MIME), payload);
        QDragEnterEvent enter(QPoint(3, 3), Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        QDropEvent drop(QPointF(3, 3), Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &drop);
        return drop.isAccepted();
    }
    bool dropScene(QWidget *target, int scene) {
        return dropOn(target, (m_scenes.at(scene) + QStringLiteral("|scene")).toUtf8());
    }
    // Lets the panel finish what a drop deferred to the next turn.
    static void settle() {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }

    QString m_id;
    QString m_chapter;
    QStringList m_scenes;
};

} // namespace larkspan::test
