// Feeds arbitrary bytes as config.json, the hand-editable profile file, to
// every reader of it: the manuscript registry, the ignored list, the last
// opened manuscript, the global setting defaults (and the word targets read
// from them) and the global compile presets, after the start-up recovery of
// an unreadable file. Each input gets an emptied profile; on every other
// input the writers run after the readers, and whatever they keep must
// still load.
#include "fuzzsupport.h"
#include "services/compile/compilepresetservice.h"
#include "services/planning/wordtargetservice.h"
#include "services/planning/writingsessionservice.h"
#include "services/store/queryservice.h"
#include "utils/errors.h"

#include <QDir>
#include <QFile>
#include <functional>
#include <string_view>

using larkspan::DBHandler;

namespace {

const QString knownId = QStringLiteral("0b7d3f0e-5a52-4c55-9a43-0d4c1e9b2a11");
const QString ignoredId = QStringLiteral("5f0c2b8e-1111-4e2d-8f3a-222222222222");

void readEverything(DBHandler &db) {
    (void)db.getManuscripts();
    (void)db.getPendingDiscoveredManuscripts();
    (void)db.getIgnoredManuscripts();
    (void)db.getLastOpenedManuscript();
    (void)db.getManuscriptInfo(knownId);
    // A few defaults rather than getAll, which reads the whole file once per
    // key and would make each input hundreds of times slower.
    larkspan::SettingsService settings(db);
    for (const char *key : {"default_font_size", "default_font_family", "show_chapter_titles_in_derived"})
        (void)settings.get(QString::fromLatin1(key));
    // Without an open manuscript the word targets come from the defaults.
    larkspan::QueryService query(db, std::nullopt, &settings);
    larkspan::WritingSessionService sessions(db, query);
    larkspan::WordTargetService targets(db, query, settings, sessions, QString());
    (void)targets.manuscriptTarget();
    (void)targets.dailyGoal();
    larkspan::CompilePresetService presets(db);
    (void)presets.listGlobalPresets();
    (void)presets.getDefaultGlobalPreset();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    (void)larkspan::fuzz::processHome();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // One profile folder for every input, emptied first, so each input
    // still starts from nothing but its own config.json.
    const QString home = larkspan::fuzz::emptiedScratchFolder(QStringLiteral("profile"));
    if (!QDir(home).mkpath(QStringLiteral(".Larkspan")))
        __builtin_trap();
    larkspan::fuzz::writeInput(QDir(home).filePath(QStringLiteral(".Larkspan/config.json")), data, size);

    DBHandler db(home);
    // As at start-up: a file that is no JSON object is kept aside and
    // replaced by the defaults. From here on the file is an object, and any
    // exception from a reader or a writer is a fault.
    if (const auto recovery = db.recoverUnreadableConfig()) {
        if (recovery->backupPath.isEmpty() || DBHandler::configRecoveryMessage(*recovery).isEmpty())
            __builtin_trap();
    }
    readEverything(db);
    // The writers and the second read take most of an input's time; every
    // other input runs them, so the readers see twice as many files.
    if (std::hash<std::string_view>()(std::string_view(reinterpret_cast<const char *>(data), size)) % 2 != 0)
        return 0;
    db.registerManuscript(knownId, QStringLiteral("Fuzz"), QDir(home).filePath(QStringLiteral("fuzz.larkspan")));
    db.setLastOpenedManuscript(knownId);
    db.addIgnoredManuscript(ignoredId, QStringLiteral("/x"), QStringLiteral("X"));
    (void)db.removeIgnoredManuscript(ignoredId);
    db.unregisterManuscript(knownId);
    db.clearLastOpenedManuscript();
    larkspan::CompilePresetService(db).ensureGlobalStarterPresets();
    readEverything(db);
    return 0;
}
