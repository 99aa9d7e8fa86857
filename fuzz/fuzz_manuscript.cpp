// Feeds arbitrary bytes as a manuscript file to the open path: the
// compatibility check, the upgrade of an older layout (with its backup and
// restore), the legacy fix-ups, and then the first readers of the opened
// file (outline, settings with the word targets and index page size read
// from them, entities, bibliography). Each input is written to a temporary
// file in a scratch folder emptied before it. The seeds are small files of the program's own layout, current
// and older, so mutations land inside real pages.
#include "fuzzsupport.h"
#include "services/entities/mergetokenresolver.h"
#include "services/citations/bibliographyservice.h"
#include "services/entities/entityservice.h"
#include "services/planning/wordtargetservice.h"
#include "services/planning/writingsessionservice.h"
#include "services/store/editservice.h"
#include "services/store/queryservice.h"
#include "utils/errors.h"

#include <QDir>
#include <QFile>

using larkspan::DBHandler;

namespace {

void readOpened(larkspan::ManuscriptService &manuscripts, DBHandler &db) {
    for (const larkspan::Row &chapter : manuscripts.getChapters()) {
        for (const larkspan::Row &scene : manuscripts.getScenes(chapter.value(0).toString()))
            (void)manuscripts.getSections(scene.value(0).toString());
    }
    const QString id = db.execute(QStringLiteral("SELECT id FROM manuscript LIMIT 1")).scalar().toString();
    larkspan::SettingsService settings(db);
    (void)settings.getAll();
    larkspan::QueryService query(db, id, &settings);
    larkspan::WritingSessionService sessions(db, query);
    larkspan::WordTargetService targets(db, query, settings, sessions, id);
    (void)targets.manuscriptTarget();
    (void)targets.dailyGoal();
    (void)larkspan::EditService(db, id).indexWordsPerPage();
    larkspan::EntityService entities(db);
    for (const QString &type : larkspan::EntityService::allTypes())
        (void)entities.listEntities(type, id);
    (void)larkspan::BibliographyService(db).entriesByKey(id);
    (void)larkspan::MergeTokenResolver(db, nullptr, id).allEntities();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    (void)larkspan::fuzz::processHome();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The same scratch folder for every input (on tmpfs under runtarget.sh),
    // emptied of the last input's file, journal and backups first.
    const QString folder = larkspan::fuzz::emptiedScratchFolder(QStringLiteral("manuscript"));
    const QString path = QDir(folder).filePath(QStringLiteral("book.larkspan"));
    larkspan::fuzz::writeInput(path, data, size);

    // One handler for the whole process, as in the program; its profile is
    // the process HOME.
    static DBHandler *db = new DBHandler(larkspan::fuzz::processHome());
    (void)db->peekManuscriptIdentity(path);
    larkspan::ManuscriptService manuscripts(*db, folder);
    try {
        manuscripts.openManuscript(path);
        readOpened(manuscripts, *db);
    } catch (const larkspan::LarkspanError &) {
        // Refused or unreadable, with a message for the author.
    }
    manuscripts.closeManuscript();
    db->closeConnection();
    return 0;
}
