/*
 * Brings a verified sample into a fresh manuscript database with the current schema. The bundle's
 * database is unpacked to a temporary file, and the tables and columns both schemas share are
 * copied across. Clean-up passes then work on the target in place: orphaned rows go, raw merge
 * tokens in prose are escaped, derived pages become ordinary chapters and unknown special types
 * are cleared. The passes share no object, only the target's path, and each opens its own
 * connection, so their order in importBundle and importDatabase matters. The remaining functions
 * read a manuscript or manifest to name, detect or describe features.
 */
#include "services/samples/sampleimportservice.h"

#include "database/schemainstaller.h"
#include "database/sqliteconnection.h"
#include "services/samples/entitystatecarrier.h"
#include "services/samples/samplebundle.h"
#include "services/samples/sqlidentifier.h"
#include "services/entities/mergetokensyntax.h"
#include "services/store/specialchapters.h"
#include "utils/ids.h"
#include "utils/stderrlog.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryFile>
#include <sqlite3.h>

namespace larkspan::sampleimport {

namespace {

struct ColumnInfo {
    QString name;
    QString type;
    bool notNull = false;
    bool hasDefault = false;
    bool primaryKey = false;
};

// SQLite enforces foreign keys per connection, so each pass chooses for itself. The bulk copy
// switches them off because tables arrive in catalogue order, where a child may precede its
// parent; dropOrphans switches them on so that its deletions also trigger the schema's ON DELETE
// actions.
SqliteConnection::Options connectionOptions(bool foreignKeys) {
    SqliteConnection::Options options;
    options.mode = SqliteConnection::Mode::ReadWrite;
    options.foreignKeys = foreignKeys;
    return options;
}

// Tables in catalogue order, without SQLite's own.
QStringList tablesOf(SqliteConnection &db, const QString &schema) {
    QStringList names;
    const QString sql = QStringLiteral("SELECT name FROM %1.sqlite_master WHERE type = 'table' ORDER BY rowid")
                            .arg(quotedIdentifier(schema));
    for (const Row &row : db.execute(sql)) {
        const QString name = row.value(0).toString();
        // SQLite reserves this prefix for itself, so no table of the manuscript's own can be lost
        // here.
        if (!name.startsWith(QLatin1String("sqlite_")))
            names << name;
    }
    return names;
}

// Generated columns do not appear in table_info, so they never enter the insert lists built from
// this result.
QList<ColumnInfo> columnsOf(SqliteConnection &db, const QString &schema, const QString &table) {
    QList<ColumnInfo> columns;
    const QString sql =
        QStringLiteral("PRAGMA %1.table_info(%2)").arg(quotedIdentifier(schema), quotedIdentifier(table));
    for (const Row &row : db.execute(sql)) {
        ColumnInfo column;
        column.name = row.value(1).toString();
        // Upper case here lets typedDefault compare type names without regard to how the schema
        // spells them.
        column.type = row.value(2).toString().toUpper();
        column.notNull = row.value(3).toLongLong() != 0;
        // SQLite reports a missing default as NULL, whereas an explicit empty-string default
        // arrives as the text '' with its quotes and so counts as a default.
        column.hasDefault = row.value(4).isValid() && !row.value(4).isNull();
        // The pk field is the column's one-based place in the key, so any non-zero value,
        // including 2 in a composite key, marks a key column.
        column.primaryKey = row.value(5).toLongLong() != 0;
        columns << column;
    }
    return columns;
}

// Returns an SQL literal, not a value: it is spliced into a SELECT list and repeats for each
// copied row. "INTEGER" gives 0, "BLOB" gives X'', while "VARCHAR(20)" or a column without a type
// falls through to ''.
QString typedDefault(const QString &type) {
    for (const char *numeric : {"INT", "REAL", "NUM", "FLOA", "DOUB"})
        if (type.contains(QLatin1String(numeric)))
            return QStringLiteral("0");
    if (type.contains(QLatin1String("BLOB")))
        return QStringLiteral("X''");
    return QStringLiteral("''");
}

bool isIntegrityError(const DatabaseError &error) {
    // Extended result codes keep the primary code in their low byte. A uniqueness failure, 2067 or
    // 0x813, masks to 0x13, which is 19, SQLITE_CONSTRAINT.
    const int primary = error.code() & 0xFF;
    return primary == SQLITE_CONSTRAINT || primary == SQLITE_MISMATCH;
}

// The slow path for a table whose single INSERT … SELECT failed. Here `columns` and `selects` must
// be parallel, with the expression at each index feeding the column at that index, because the
// rows read are bound by position to the question marks.
int copyRowByRow(SqliteConnection &db, const QString &table, const QStringList &columns,
                 const QStringList &selects) {
    const QString select = QStringLiteral("SELECT %1 FROM \"src\".%2").arg(selects.join(u','), quotedIdentifier(table));
    QStringList marks;
    for (int i = 0; i < columns.size(); ++i)
        marks << QStringLiteral("?");
    const QString insert = QStringLiteral("INSERT OR IGNORE INTO \"main\".%1 (%2) VALUES (%3)")
                               .arg(quotedIdentifier(table), columns.join(u','), marks.join(u','));
    int copied = 0;
    for (const Row &row : db.execute(select)) {
        try {
            // A savepoint for each row confines a failure to that row, while the rows already
            // inserted stay in the surrounding transaction.
            db.execute(QStringLiteral("SAVEPOINT sample_row"));
            db.execute(insert, row);
            db.execute(QStringLiteral("RELEASE sample_row"));
            ++copied;
        } catch (const DatabaseError &error) {
            db.execute(QStringLiteral("ROLLBACK TO sample_row"));
            // ROLLBACK TO undoes the work but leaves the savepoint on the stack. Without this
            // release, one more would stay open for each rejected row.
            db.execute(QStringLiteral("RELEASE sample_row"));
            printStderr(QStringLiteral("sample import: a row of %1 was left out: %2").arg(table, error.message()));
        }
    }
    return copied;
}

int countRows(SqliteConnection &db, const QString &table) {
    return db.execute(QStringLiteral("SELECT COUNT(*) FROM \"main\".%1").arg(quotedIdentifier(table))).scalar().toInt();
}

// The columns that hold manuscript markup. Stripping, escaping and feature detection all walk this
// list, so an entry added here widens all three; they check that table and column exist first, so
// an entry may be absent from an older database.
QList<QPair<QString, QString>> proseColumns() {
    return {{QStringLiteral("chapters"), QStringLiteral("content")},
            {QStringLiteral("scenes"), QStringLiteral("content")},
            {QStringLiteral("sections"), QStringLiteral("content")}};
}

// With `mustSucceed` false, a failed removal is silently accepted; a file that is not there counts
// as success either way.
void removeIfThere(const QString &path, bool mustSucceed) {
    if (!QFile::exists(path))
        return;
    if (!QFile::remove(path) && mustSucceed)
        throw FileSystemError(QStringLiteral("Could not replace %1.").arg(QDir::toNativeSeparators(path)));
}

} // namespace

// Only reporting depends on this list: featuresLeftOut compares a manifest's features with it.
// Adding a name does not stop any table from being copied.
QStringList unsupportedFeatures() { return {QStringLiteral("history")}; }

// With an empty list, stripUnsupportedTokens returns before it opens the database.
StripList tokenStripPatterns() { return {}; }

// Everything that can reject the sample as a bundle or as a readable database comes before
// importDatabase, whose first act is to delete the file at `targetPath`. A refusal up to that
// point leaves an existing target untouched.
ImportResult importBundle(const QString &bundlePath, const QString &targetPath, const StripList &strip,
                          const QStringList &publicKeysHex) {
    QTemporaryFile temporary(QDir::temp().filePath(QStringLiteral("lksample-XXXXXX.larkspan")));
    if (!temporary.open())
        throw FileSystemError(QStringLiteral("Could not write a temporary copy of the sample: %1")
                                  .arg(temporary.errorString()));
    const OrderedJson manifest = samplebundle::verifyBundle(bundlePath, publicKeysHex, &temporary);
    // Buffered bytes may still fail to reach the disk, for instance when it is full. Flushing
    // explicitly gives a result to test before SQLite opens the file by name.
    if (!temporary.flush())
        throw FileSystemError(QStringLiteral("Could not write a temporary copy of the sample: %1")
                                  .arg(temporary.errorString()));
    // Closing ends only this handle. The file itself stays until `temporary` is destroyed, which
    // covers the whole import and also removes it when an exception leaves the function.
    temporary.close();
    try {
        SqliteConnection probe(temporary.fileName(), connectionOptions(false));
        // SQLite opens files lazily, so a file that is no database is noticed only at the first
        // query. This one also proves that the manuscript table and its id column exist; an empty
        // table passes.
        probe.execute(QStringLiteral("SELECT id FROM manuscript LIMIT 1"));
    } catch (const DatabaseError &error) {
        throw SampleImportError(QStringLiteral("the sample's database cannot be read: ") + error.message());
    }
    ImportResult result{manifest, importDatabase(temporary.fileName(), targetPath, strip)};
    // This must run before the special types are cleared. It finds the chapter a derived page
    // replaces by its `special_type`; with that already NULL, the old chapter would remain beside
    // the new page.
    result.report.derivedPagesAdded = applyDerivedPages(targetPath, manifest);
    // The pages' HTML was not yet in the database when importDatabase escaped the prose, so a
    // second pass covers it and adds to the same count.
    if (result.report.derivedPagesAdded > 0)
        result.report.rowsWithTokensEscaped += escapeRawTokensInProse(targetPath);
    result.report.specialChaptersNaturalised = naturaliseUnknownSpecialChapters(targetPath);
    return result;
}

// Rebuilds the target from nothing: the schema is installed first because copyIntersection takes
// the target's tables and columns as its plan.
ImportReport importDatabase(const QString &sourcePath, const QString &targetPath, const StripList &strip) {
    removeIfThere(targetPath, true);
    // SQLite finds these side files by name alone, so leftovers of the replaced database would be
    // taken as belonging to the new one.
    removeIfThere(targetPath + QStringLiteral("-wal"), false);
    removeIfThere(targetPath + QStringLiteral("-shm"), false);
    SchemaInstaller installer;
    installer.installSchema(targetPath);
    ImportReport report;
    report.tables = copyIntersection(sourcePath, targetPath, &report.statesNotSplit);
    // The copy ran without foreign key enforcement, so rows whose parent was missing or left out
    // are found only now.
    report.orphansRemoved = static_cast<int>(dropOrphans(targetPath).size());
    // Stripping has to precede escaping: a pattern written for raw "<<" would no longer match once
    // the brackets have become entities.
    report.rowsStripped = stripUnsupportedTokens(targetPath, strip);
    report.rowsWithTokensEscaped = escapeRawTokensInProse(targetPath);
    // Reached only when the copy and the passes above have succeeded, since an exception in any of
    // them skips it.
    installer.stampSchemaVersion(targetPath);
    return report;
}

// Copies what both schemas know and returns, for each table handled, how many rows arrived. Tables
// and columns found only in the sample are ignored. `notes`, which may be null, receives what the
// carrier reports from carryStatesDown.
QMap<QString, int> copyIntersection(const QString &sourcePath, const QString &targetPath, QStringList *notes) {
    SqliteConnection db(targetPath, connectionOptions(false));
    // Attaching puts both databases on one connection, so a table can be copied by a single
    // statement without its rows passing through C++.
    db.execute(QStringLiteral("ATTACH DATABASE ? AS src"), {sourcePath});
    QMap<QString, int> copied;
    try {
        const QStringList sourceTables = tablesOf(db, QStringLiteral("src"));
        const QSet<QString> sourceSet(sourceTables.begin(), sourceTables.end());
        db.transaction([&] {
            for (const QString &table : tablesOf(db, QStringLiteral("main"))) {
                if (!sourceSet.contains(table))
                    continue;
                QSet<QString> sourceColumns;
                for (const ColumnInfo &column : columnsOf(db, QStringLiteral("src"), table))
                    sourceColumns.insert(column.name);
                QStringList columns;
                QStringList selects;
                bool anyShared = false;
                for (const ColumnInfo &column : columnsOf(db, QStringLiteral("main"), table)) {
                    if (sourceColumns.contains(column.name)) {
                        columns << quotedIdentifier(column.name);
                        selects << quotedIdentifier(column.name);
                        anyShared = true;
                    } else if (column.notNull && !column.hasDefault && !column.primaryKey) {
                        columns << quotedIdentifier(column.name);
                        selects << typedDefault(column.type);
                    }
                }
                // Without a shared column the statement would carry no data from the sample, only
                // a row of fillers for each source row.
                if (!anyShared)
                    continue;
                // OR IGNORE skips rows that break a uniqueness or NOT NULL rule, but other
                // failures, such as a trigger's abort, still end the whole statement. The
                // arguments go in through one arg call, so a "%2" inside a table name is not
                // mistaken for a placeholder.
                const QString insert = QStringLiteral("INSERT OR IGNORE INTO \"main\".%1 (%2) SELECT %3 FROM \"src\".%1")
                                           .arg(quotedIdentifier(table), columns.join(u','), selects.join(u','));
                db.execute(QStringLiteral("SAVEPOINT sample_table"));
                try {
                    db.execute(insert);
                    db.execute(QStringLiteral("RELEASE sample_table"));
                    // Counted in the target after the insert, so rows that OR IGNORE passed over
                    // are not included.
                    copied[table] = countRows(db, table);
                } catch (const DatabaseError &error) {
                    // Takes the table back to its state before the bulk attempt, so the row-by-row
                    // copy does not meet leftovers of it.
                    db.execute(QStringLiteral("ROLLBACK TO sample_table"));
                    db.execute(QStringLiteral("RELEASE sample_table"));
                    // Retrying row by row helps only when particular rows are at fault. A full
                    // disk or a malformed statement would fail again for each row, so it ends the
                    // import instead.
                    if (!isIntegrityError(error))
                        throw;
                    copied[table] = copyRowByRow(db, table, columns, selects);
                }
            }
            // Runs after the loop, with the copied rows in place and `src` still attached, and
            // inside the same transaction as the copy.
            EntityStateCarrier carrier(db, sourceSet);
            carrier.carryRangesDown();
            const QStringList found = carrier.carryStatesDown();
            if (notes)
                notes->append(found);
        });
    } catch (...) {
        // A failed detach is only logged, so that the rethrow below still passes on the exception
        // that stopped the copy.
        try {
            db.execute(QStringLiteral("DETACH DATABASE src"));
        } catch (const DatabaseError &error) {
            printStderr(QStringLiteral("sample import: detaching the sample failed: %1").arg(error.message()));
        }
        throw;
    }
    // Stands outside the transaction because SQLite will not detach a database that an open
    // transaction is using.
    db.execute(QStringLiteral("DETACH DATABASE src"));
    return copied;
}

// Deletes rows whose foreign key points at nothing and returns table and rowid for each deletion
// it issues. Rows that disappear only through an ON DELETE CASCADE are not listed.
QList<QPair<QString, qint64>> dropOrphans(const QString &targetPath) {
    SqliteConnection db(targetPath, connectionOptions(true));
    QList<QPair<QString, qint64>> removed;
    db.transaction([&] {
        // The check is repeated until it finds nothing. The cap guarantees an end, because
        // violations skipped below would be reported again in each round.
        for (int round = 0; round < 8; ++round) {
            const QList<Row> violations = db.execute(QStringLiteral("PRAGMA foreign_key_check")).rows();
            if (violations.isEmpty())
                break;
            for (const Row &violation : violations) {
                // SQLite gives a NULL rowid for tables declared WITHOUT ROWID, which the DELETE
                // below could not address.
                if (!violation.value(1).isValid() || violation.value(1).isNull())
                    continue;
                const QString table = violation.value(0).toString();
                const qint64 rowId = violation.value(1).toLongLong();
                db.execute(QStringLiteral("DELETE FROM %1 WHERE rowid = ?").arg(quotedIdentifier(table)), {rowId});
                removed.append({table, rowId});
            }
        }
    });
    return removed;
}

// Patterns apply in list order, each to the result of the one before, so an earlier replacement
// can create or remove a match for a later pattern.
QString stripTokens(const QString &text, const StripList &strip) {
    if (text.isEmpty())
        return text;
    QString result = text;
    for (const auto &[pattern, replacement] : strip)
        result.replace(pattern, replacement);
    return result;
}

int stripUnsupportedTokens(const QString &targetPath, const StripList &strip) {
    if (strip.isEmpty())
        return 0;
    SqliteConnection db(targetPath, connectionOptions(false));
    const QStringList tables = db.tableNames();
    int changed = 0;
    db.transaction([&] {
        for (const auto &[table, column] : proseColumns()) {
            if (!tables.contains(table) || !db.columnNames(table).contains(column))
                continue;
            const QString select = QStringLiteral("SELECT rowid, %1 FROM %2").arg(quotedIdentifier(column), quotedIdentifier(table));
            for (const Row &row : db.execute(select)) {
                const QString before = textOf(row.value(1));
                const QString after = stripTokens(before, strip);
                // Unchanged rows are not written, so the returned number is the rows altered, not
                // the rows read.
                if (after == before)
                    continue;
                db.execute(QStringLiteral("UPDATE %1 SET %2 = ? WHERE rowid = ?").arg(quotedIdentifier(table), quotedIdentifier(column)),
                           {after, row.value(0)});
                ++changed;
            }
        }
    });
    return changed;
}

// Escapes only what mergeTokenRe matches and copies the text between matches as it is, because
// that text is HTML whose tags must survive. If "<<name>>" is a match, "<p><<name>></p>" becomes
// "<p>&lt;&lt;name&gt;&gt;</p>".
QString escapeRawTokens(const QString &markup) {
    if (!markup.contains(QLatin1String("<<")))
        return markup;
    QString result;
    qsizetype from = 0;
    QRegularExpressionMatchIterator matches = mergeTokenRe().globalMatch(markup);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        result += QStringView(markup).mid(from, match.capturedStart() - from);
        result += match.captured().toHtmlEscaped();
        from = match.capturedEnd();
    }
    // Adds the text after the last match; with no match at all, `from` is still 0 and the whole
    // markup is returned unchanged.
    result += QStringView(markup).mid(from);
    return result;
}

int escapeRawTokensInProse(const QString &targetPath) {
    SqliteConnection db(targetPath, connectionOptions(false));
    const QStringList tables = db.tableNames();
    int changed = 0;
    db.transaction([&] {
        for (const auto &[table, column] : proseColumns()) {
            if (!tables.contains(table) || !db.columnNames(table).contains(column))
                continue;
            // The same "<<" test that escapeRawTokens starts with, done in SQL so that chapters
            // without it are never loaded.
            const QString select = QStringLiteral("SELECT rowid, %1 FROM %2 WHERE instr(%1, '<<') > 0")
                                       .arg(quotedIdentifier(column), quotedIdentifier(table));
            for (const Row &row : db.execute(select)) {
                const QString before = textOf(row.value(1));
                const QString after = escapeRawTokens(before);
                if (after == before)
                    continue;
                db.execute(QStringLiteral("UPDATE %1 SET %2 = ? WHERE rowid = ?")
                               .arg(quotedIdentifier(table), quotedIdentifier(column)),
                           {after, row.value(0)});
                ++changed;
            }
        }
    });
    return changed;
}

// Turns the manifest's ready-made HTML pages into normal chapters, for special types this program
// does not have. Returns 0 when the manifest has no pages or the database no manuscript.
int applyDerivedPages(const QString &path, const OrderedJson &manifest) {
    if (!manifest.is_object() || !manifest.contains(samplebundle::derivedPagesKey)
        || !manifest.at(samplebundle::derivedPagesKey).is_array() || manifest.at(samplebundle::derivedPagesKey).empty())
        return 0;
    SqliteConnection db(path, connectionOptions(true));
    const QVariant manuscriptId = db.execute(QStringLiteral("SELECT id FROM manuscript LIMIT 1")).scalar();
    if (!manuscriptId.isValid() || manuscriptId.isNull())
        return 0;
    int added = 0;
    db.transaction([&] {
        for (const OrderedJson &page : manifest.at(samplebundle::derivedPagesKey)) {
            if (!page.is_object())
                continue;
            const QString specialType = jsonString(page.value("special_type", OrderedJson()));
            // A type known here keeps its own chapter from the copy, so the page made from it is
            // not needed.
            if (isSpecialChapterType(specialType))
                continue;
            const QString title = jsonString(page.value("title", OrderedJson())).trimmed();
            const QString html = jsonString(page.value("html", OrderedJson()));
            if (html.isEmpty())
                continue;
            // The page takes the place of the chapter of that special type, and of a normal
            // chapter with the same title, so the two do not stand side by side.
            db.execute(QStringLiteral("DELETE FROM chapters WHERE manuscript_id = ? AND special_type = ?"),
                       {manuscriptId, specialType});
            db.execute(QStringLiteral("DELETE FROM chapters WHERE manuscript_id = ? AND chapter_anchor = 'normal' "
                                      "AND title = ?"),
                       {manuscriptId, title});
            // Read anew for each page, after the deletions, because each page inserted earlier has
            // changed the range.
            const Row bounds = db.execute(QStringLiteral("SELECT MIN(position), MAX(position) FROM chapters "
                                                         "WHERE manuscript_id = ? AND chapter_anchor = 'normal'"),
                                          {manuscriptId})
                                   .rows()
                                   .value(0);
            // MIN and MAX over no rows still return one row, holding NULLs. The substitutes 0 and
            // -1 then give position 0 for a front page and a back page alike.
            const bool none = !bounds.value(0).isValid() || bounds.value(0).isNull();
            const qint64 lowest = none ? 0 : bounds.value(0).toLongLong();
            const qint64 highest = none ? -1 : bounds.value(1).toLongLong();
            qint64 position = highest + 1;
            // With normal chapters at 0 to 4, a back page gets 5. A front page first moves them to
            // 1 to 5 and then takes the freed 0.
            if (jsonString(page.value("anchor", OrderedJson())) == QLatin1String("front")) {
                db.execute(QStringLiteral("UPDATE chapters SET position = position + 1 "
                                          "WHERE manuscript_id = ? AND chapter_anchor = 'normal'"),
                           {manuscriptId});
                position = lowest;
            }
            db.execute(QStringLiteral("INSERT INTO chapters (id, manuscript_id, title, description, content, position, "
                                      "chapter_anchor, special_type) VALUES (?, ?, ?, NULL, ?, ?, 'normal', NULL)"),
                       {newUuid(), manuscriptId, title.isEmpty() ? QStringLiteral("Untitled") : title, html, position});
            ++added;
        }
    });
    return added;
}

// Clears only the type, so title, content and position remain and the chapter carries on as an
// untyped one. Returns the number of chapters changed.
int naturaliseUnknownSpecialChapters(const QString &path) {
    SqliteConnection db(path, connectionOptions(true));
    int changed = 0;
    db.transaction([&] {
        for (const Row &row : db.execute(QStringLiteral(
                 "SELECT id, special_type FROM chapters WHERE special_type IS NOT NULL AND special_type <> ''"))) {
            if (isSpecialChapterType(row.value(1).toString()))
                continue;
            db.execute(QStringLiteral("UPDATE chapters SET special_type = NULL WHERE id = ?"), {row.value(0)});
            ++changed;
        }
    });
    return changed;
}

// Returns id and title of the first manuscript row. The probe in importBundle lets an empty table
// through; here that is a SampleImportError.
QPair<QString, QString> manuscriptIdentity(const QString &path) {
    SqliteConnection db(path, connectionOptions(false));
    const QList<Row> rows = db.execute(QStringLiteral("SELECT id, title FROM manuscript LIMIT 1")).rows();
    if (rows.isEmpty())
        throw SampleImportError(QStringLiteral("the sample holds no manuscript"));
    return {textOf(rows.first().value(0)), textOf(rows.first().value(1))};
}

// Accepts a whole manifest or an index row, since only the "features" array is read. If it is
// missing or of another type, the result is an empty list.
QStringList featuresLeftOut(const OrderedJson &manifestOrRow) {
    QStringList left;
    if (!manifestOrRow.is_object() || !manifestOrRow.contains("features") || !manifestOrRow.at("features").is_array())
        return left;
    for (const OrderedJson &feature : manifestOrRow.at("features"))
        if (unsupportedFeatures().contains(jsonString(feature)))
            left << jsonString(feature);
    return left;
}

// Joins with semicolons because a phrase may itself contain commas. Features "a_b" and "c_d" give
// "a b; and c d"; a single feature stands alone.
QString describeLeftOut(const QStringList &features) {
    QStringList texts;
    for (const QString &feature : features) {
        if (feature == QLatin1String("history"))
            texts << QStringLiteral("a character's changing details held on one entity -- they arrive as several "
                                    "numbered entries instead, one for each stretch of the book, so every value is kept");
        else
            texts << QString(feature).replace(u'_', u' ');
    }
    // QList::value returns a default-constructed string when the index is out of range, so an
    // empty list yields empty text.
    if (texts.size() < 2)
        return texts.value(0);
    const QString last = texts.takeLast();
    return texts.join(QStringLiteral("; ")) + QStringLiteral("; and ") + last;
}

// Derives the features from the data itself. It never reports "history", although
// unsupportedFeatures names it.
QStringList detectFeatures(const QString &path) {
    SqliteConnection db(path, connectionOptions(false));
    const QStringList tables = db.tableNames();
    // The table list is consulted first because selecting from a table that does not exist raises
    // an error.
    const auto hasRow = [&](const QString &table) {
        return tables.contains(table)
               && !db.execute(QStringLiteral("SELECT 1 FROM %1 LIMIT 1").arg(quotedIdentifier(table))).empty();
    };
    const auto proseMatches = [&](const QRegularExpression &pattern) {
        for (const auto &[table, column] : proseColumns()) {
            if (!tables.contains(table) || !db.columnNames(table).contains(column))
                continue;
            for (const Row &row : db.execute(QStringLiteral("SELECT %1 FROM %2").arg(quotedIdentifier(column), quotedIdentifier(table))))
                if (pattern.match(textOf(row.value(0))).hasMatch())
                    return true;
        }
        return false;
    };
    const auto options = QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption;
    QStringList features;
    // A stored row settles the matter; the prose is scanned only if there is none. The pattern
    // ignores case and allows spaces, so "[[ IMG : map" counts as an image even when the images
    // table is empty.
    if (hasRow(QStringLiteral("images")) || proseMatches(QRegularExpression(QStringLiteral("\\[\\[\\s*img\\s*:"), options)))
        features << QStringLiteral("images");
    if (hasRow(QStringLiteral("bibliography_entries"))
        || proseMatches(QRegularExpression(QStringLiteral("\\[\\[\\s*cite\\s*:"), options)))
        features << QStringLiteral("citations");
    if (hasRow(QStringLiteral("research_items")))
        features << QStringLiteral("research");
    if (hasRow(QStringLiteral("annotations")))
        features << QStringLiteral("annotations");
    if (tables.contains(QStringLiteral("chapters"))
        && !db.execute(QStringLiteral("SELECT 1 FROM chapters WHERE special_type IS NOT NULL AND special_type <> '' LIMIT 1")).empty())
        features << QStringLiteral("special_chapters");
    if (hasRow(QStringLiteral("entities")))
        features << QStringLiteral("entities");
    if (hasRow(QStringLiteral("node_timeline")))
        features << QStringLiteral("timeline");
    return features;
}

} // namespace larkspan::sampleimport
