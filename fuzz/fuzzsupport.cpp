/*
 * Gives the fuzz targets their common ground: one temporary HOME for the whole process, folders
 * under it that can be emptied between inputs, conversions of the raw input, and one filled
 * manuscript. The scratch folders and the book both get their place from the process HOME, so the
 * first use of either also creates it and sets the variable. The home and the book are built once
 * and then shared by the inputs that follow, so what one input changes in the book is still there
 * for the next.
 */
#include "fuzzsupport.h"

#include "services/citations/bibliographyservice.h"
#include "services/entities/entityservice.h"
#include "utils/ids.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdlib>

namespace larkspan::fuzz {

// The lambda runs on the first call only, and later calls just return the path. Code that looks up
// HOME must run after that first call, or it sees the user's own.
QString processHome() {
    // Lives until exit: the targets read the same profile for every input.
    static QTemporaryDir *home = [] {
        auto *dir = new QTemporaryDir(QDir::tempPath() + QStringLiteral("/larkspan-fuzz-XXXXXX"));
        if (!dir->isValid())
            std::abort();
        qputenv("HOME", dir->path().toLocal8Bit());
        // Removed when the process ends as a run ends (a fork run starts
        // hundreds of processes, each with its own HOME on tmpfs); a crash
        // leaves it for the look afterwards.
        std::atexit([] { delete home; });
        return dir;
    }();
    return home->path();
}

// The path for a given name stays the same through the process, but each call deletes what was
// there, so files from an earlier call are gone.
QString emptiedScratchFolder(const QString &name) {
    const QString path = QDir(processHome()).filePath(name);
    QDir folder(path);
    if (!folder.exists() && !QDir().mkpath(path))
        std::abort();
    // Hidden and System bring in dot files and dangling links, which a plain listing leaves out
    // and which would then survive into the next input.
    for (const QFileInfo &entry : folder.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        // isDir() follows links, so a link to a folder is unlinked as a file; removing it
        // recursively could empty a folder outside the scratch area.
        const bool removed = entry.isDir() && !entry.isSymLink() ? QDir(entry.filePath()).removeRecursively()
                                                                 : QFile::remove(entry.filePath());
        if (!removed)
            std::abort();
    }
    return path;
}

void writeInput(const QString &path, const uint8_t *data, size_t size) {
    QFile file(path);
    // A short write counts as failure too. An input of size 0 passes and leaves an empty file.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || file.write(reinterpret_cast<const char *>(data), qint64(size)) != qint64(size))
        __builtin_trap();
}

// Invalid UTF-8 becomes replacement characters, so the text need not encode back to the same
// bytes.
QString textOf(const uint8_t *data, size_t size) {
    return QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
}

// No copy is made: the array points into the caller's buffer and must not outlive it.
QByteArray bytesOf(const uint8_t *data, size_t size) {
    return QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
}

namespace {

// The new id is bound first, so the SQL must name it as its first column and values holds one
// entry fewer than the placeholders: five for the six of a chapter.
QString addNode(DBHandler &db, const QString &sql, const QVariantList &values) {
    const QString node = newUuid();
    QVariantList params{node};
    params += values;
    db.execute(sql, params);
    return node;
}

} // namespace

// manuscripts is built from db, so db has to be declared before it in the class.
Book::Book() : db(processHome()), manuscripts(db, db.defaultProjectDir) {
    id = manuscripts.createManuscript(QStringLiteral("Fuzz Book"), QStringLiteral("Jane Doe"));
    settings = std::make_unique<SettingsService>(db);
    const QString chapterSql = QStringLiteral("INSERT INTO chapters (id, manuscript_id, title, position, chapter_anchor, "
                                              "special_type) VALUES (?, ?, ?, ?, ?, ?)");
    nodes["title"] = addNode(db, chapterSql, {id, "Title Page", 1, "front", "title"});
    nodes["arrival"] = addNode(db, chapterSql, {id, "Arrival", 2, "normal", QVariant()});
    // Parents go in before children, since each row stores the id of the one above: arrival, then
    // dock, then pier.
    nodes["dock"] = addNode(db, QStringLiteral("INSERT INTO scenes (id, chapter_id, title, position) VALUES (?, ?, ?, ?)"),
                            {nodes["arrival"], "Dock", 1});
    nodes["pier"] = addNode(db, QStringLiteral("INSERT INTO sections (id, scene_id, title, position) VALUES (?, ?, ?, ?)"),
                            {nodes["dock"], "Pier", 1});
    // A null title gives the readers a chapter without a name.
    nodes["last"] = addNode(db, chapterSql, {id, QVariant(), 3, "normal", QVariant()});
    nodes["notes"] = addNode(db, chapterSql, {id, "Notes", 1, "back", "endnotes"});

    // The mixed case shows how names are ordered: by code unit "abe" comes after "Cal", ignoring
    // case it comes first.
    EntityService entities(db);
    for (const char *name : {"Bea", "abe", "Cal"})
        entities.createCharacter(id, name, name);
    const QString mara = entities.createCharacter(id, "Mara", "Mara, the captain", "Harbour pilot",
                                                  {{"pronouns", "she/her"}, {"story_role", "lead"}});
    // One value is itself a token and one holds a bare ampersand, so resolved values can need
    // resolving or escaping again.
    entities.replaceEntityVariables(mara, {{"Eye Colour", "grey"}, {"motto", "<<author>>"}, {"saga", "the fall & rise"}});
    const QString ash = entities.createCharacter(id, "Ash", "ash, cinder");
    entities.setIntroductionNode(ash, "chapter", nodes["last"]);
    entities.setExitNode(ash, "chapter", nodes["notes"]);
    entities.createItem(id, "Ash", "ash, ember");
    const QString gate = entities.createLocation(id, "Harbour Gate", "gate");
    entities.replaceEntityVariables(gate, {{"name", "The Gate"}});
    entities.createOrganisation(id, "Tom & Jerry", "duo");
    entities.createEntity("concept", id, "Concept 1", "idea");

    BibliographyService bibliography(db);
    const OrderedJson entries = sampleEntries();
    for (auto it = entries.begin(); it != entries.end(); ++it)
        bibliography.upsertEntry(id, QString::fromStdString(it.key()), *it);
}

Book &sharedBook() {
    static Book *book = new Book();
    return *book;
}

const QStringList &citationStyles() {
    static const QStringList styles{QStringLiteral("chicago"), QStringLiteral("apa"), QStringLiteral("mla"),
                                    QStringLiteral("harvard"), QStringLiteral("csl:chicago-author-date")};
    return styles;
}

// The entries differ in shape on purpose of coverage: dates as numbers, as strings and as raw
// text, a volume in quotes beside a numeric issue, four authors with one literal name, an editor
// alone, and no names at all.
OrderedJson sampleEntries() {
    return OrderedJson::parse(R"({
        "smith2020": {"type": "book", "title": "Tides and Harbours", "issued": {"date-parts": [[2020]]},
                      "author": [{"family": "Smith", "given": "Anna"}], "publisher": "Sea Press",
                      "publisher-place": "Leith"},
        "doe": {"type": "article-journal", "title": "On Gates", "container-title": "Stone",
                "volume": "4", "issue": 2, "page": "10-19", "DOI": "10.1/x",
                "issued": {"date-parts": [[2019, 5]]},
                "author": [{"family": "Doe", "given": "J."}, {"family": "Roe", "given": "R."},
                           {"family": "Poe", "given": "E."}, {"literal": "The Guild"}]},
        "anon": {"type": "webpage", "title": "Untitled Notes", "URL": "https://example.org/n",
                 "accessed": {"date-parts": [["2021", "02", "03"]]}},
        "ed": {"type": "chapter", "title": "Ropes", "container-title": "Knots",
               "editor": [{"family": "Ng", "given": "Li"}], "issued": {"raw": "1999"}}
    })");
}

} // namespace larkspan::fuzz
