/*
 * Lets a test seed chapters, scenes and sections with plain SQL, run an outline command or the
 * change gate, and read the result back from the tables and the recorded hook calls. The commands
 * are given the same gate and prompts that the test holds, so a setting or a queued answer on the
 * book decides what they do. Members are built in the order they are declared, and later ones
 * depend on earlier ones. The hooks capture this, so a book has to stay where it was built.
 */
#pragma once

#include "database/dbhandler.h"
#include "gui/common/scripteduserprompts.h"
#include "gui/outline/outlinestructurecommands.h"
#include "gui/common/changegate.h"
#include "services/store/editservice.h"
#include "services/store/manuscriptservice.h"
#include "services/structure/nodereferenceservice.h"
#include "services/store/queryservice.h"
#include "services/history/restorepointservice.h"
#include "services/store/settingsservice.h"
#include "services/structure/structureservice.h"
#include "support/testhome.h"
#include "utils/ids.h"

#include <QCoreApplication>
#include <QStringList>

namespace larkspan::test {

// A fresh manuscript file with every service the outline commands use, a
// scripted author and hooks that record what the window would be asked.
struct OutlineBook {
    // Comes first because db takes its path from it; destruction runs in reverse, so db is gone
    // before home.
    TestHome home;
    DBHandler db{home.path()};
    ManuscriptService manuscripts{db, db.defaultProjectDir};
    QString id = manuscripts.createManuscript(QStringLiteral("Book"), QStringLiteral("Ann"));
    SettingsService settings{db};
    QueryService query{db, id, &settings};
    EditService edit{db, id};
    StructureService structure{db, id};
    NodeReferenceService references{db};
    RestorePointService restorePoints;
    ScriptedUserPrompts prompts;
    // gateHooks() runs before the members below exist, which works because its lambdas read only
    // manuscripts and db.
    ChangeGate gate{settings, restorePoints, prompts, gateHooks()};

    // One entry per rebuild request, holding the node to select, or nullopt when none was named.
    QList<std::optional<QString>> rebuilds;
    std::optional<NodeRef> current;
    int releases = 0;
    std::optional<std::pair<QString, QString>> halves;
    QStringList warnings;
    // Stays below the recorders, since commandHooks() hands out lambdas that read and write them.
    OutlineStructureCommands commands{
        {db, structure, edit, query, references, gate, prompts}, commandHooks()};

    OutlineBook() {
        // Quiet by default; a test turns the gate on when it is what it checks.
        settings.setManuscript(QStringLiteral("confirm_major_changes"), false);
        settings.setManuscript(QStringLiteral("restore_points_before_major_changes"), false);
    }

    ChangeGate::Hooks gateHooks() {
        ChangeGate::Hooks hooks;
        hooks.manuscriptPath = [this] { return manuscripts.manuscriptPath.value_or(QString()); };
        hooks.connection = [this] { return db.connection.get(); };
        hooks.wordCount = [] { return qint64(0); };
        // A minute lasts one second here, so an interval of 10 minutes gives a 10000 ms timer.
        hooks.minuteMs = 1000;
        return hooks;
    }
    OutlineStructureCommands::Hooks commandHooks() {
        OutlineStructureCommands::Hooks hooks;
        hooks.manuscriptId = [this] { return std::optional<QString>(id); };
        hooks.rebuildTree = [this](const std::optional<QString> &select) { rebuilds.append(select); };
        // Both kinds of rebuild land in the same list, so a test cannot tell them apart.
        hooks.rebuildTreeNow = hooks.rebuildTree;
        hooks.currentNode = [this] { return current; };
        hooks.releaseCurrentNode = [this] {
            ++releases;
            current.reset();
        };
        hooks.splitCurrentContent = [this] { return halves; };
        hooks.printWarning = [this](const QString &line) { warnings.append(line); };
        return hooks;
    }

    // Lets the zero-delay steps (deletion, rebuild) run.
    static void nextTurns() {
        // One pass may only queue the next zero-delay step, so a few passes let a short chain
        // finish.
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }

    QVariant value(const QString &sql, const QVariantList &params = {}) { return db.execute(sql, params).scalar(); }
    QStringList column(const QString &sql, const QVariantList &params = {}) {
        QStringList out;
        // A NULL column gets a marker text, which keeps it distinct from an empty title.
        for (const Row &row : db.execute(sql, params))
            out.append(row.value(0).isNull() ? QStringLiteral("<null>") : row.value(0).toString());
        return out;
    }
    // Inserts the row directly, past the structure service and the gate: no question, no point and
    // no shifting of neighbours, so the caller picks a fitting position.
    QString chapter(int position, const QVariant &title, const QString &anchor = QStringLiteral("normal"),
                    const QVariant &special = {}) {
        const QString nodeId = newUuid();
        db.execute(QStringLiteral("INSERT INTO chapters (id, manuscript_id, title, position, chapter_anchor, "
                                  "special_type) VALUES (?, ?, ?, ?, ?, ?)"),
                   {nodeId, id, title, position, anchor, special});
        return nodeId;
    }
    QString scene(const QString &chapterId, int position, const QVariant &title, const QVariant &content = {}) {
        const QString nodeId = newUuid();
        db.execute(QStringLiteral("INSERT INTO scenes (id, chapter_id, title, content, position) VALUES (?, ?, ?, ?, ?)"),
                   {nodeId, chapterId, title, content, position});
        return nodeId;
    }
    QString section(const QString &sceneId, int position, const QVariant &title) {
        const QString nodeId = newUuid();
        db.execute(QStringLiteral("INSERT INTO sections (id, scene_id, title, position) VALUES (?, ?, ?, ?)"),
                   {nodeId, sceneId, title, position});
        return nodeId;
    }
    // Only chapters anchored normal are listed, so one added with another anchor does not show up.
    QStringList chapterTitles() {
        return column(QStringLiteral("SELECT title FROM chapters WHERE manuscript_id = ? AND chapter_anchor = "
                                     "'normal' ORDER BY position"),
                      {id});
    }
    QStringList sceneTitles(const QString &chapterId) {
        return column(QStringLiteral("SELECT title FROM scenes WHERE chapter_id = ? ORDER BY position"), {chapterId});
    }
    int restorePointCount() {
        return int(restorePoints.listRestorePoints(*manuscripts.manuscriptPath).size());
    }
};

} // namespace larkspan::test
