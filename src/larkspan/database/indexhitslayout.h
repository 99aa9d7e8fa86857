#pragma once

namespace larkspan {

class SqliteConnection;

// The layout of the index_hits table. Its uniqueness constraint names the
// leaf and the offsets before the term, so the index SQLite keeps for it
// holds the hits of one leaf side by side. A prose save rewrites the hits
// after the edit point of one leaf; in the earlier layout, keyed by term
// first, each of them lay on an index page of its own, and those pages (and
// their copies in the rollback journal) were most of what a save wrote. The
// constraint itself, the columns and the rows are the same in both layouts,
// so either reads and writes alike.
class IndexHitsLayout {
public:
    // The table as a new file gets it.
    static constexpr const char *CREATE_STATEMENT =
        "CREATE TABLE IF NOT EXISTS index_hits (id TEXT PRIMARY KEY, manuscript_id TEXT NOT NULL, term_id TEXT NOT NULL, "
        "node_type TEXT NOT NULL, node_id TEXT NOT NULL, match_start INTEGER NOT NULL, match_end INTEGER NOT NULL, "
        "FOREIGN KEY (manuscript_id) REFERENCES manuscript(id) ON DELETE CASCADE, "
        "FOREIGN KEY (term_id) REFERENCES index_terms(id) ON DELETE CASCADE, "
        "UNIQUE (node_type, node_id, match_start, match_end, term_id))";

    // The statements by which a save rewrites hits it has already stored.
    // Each finds its rows through the uniqueness index, on the leaf's range
    // or on the whole key: a scan would read every hit of the book.
    // Moves the hits of one leaf from an offset on by one amount.
    static constexpr const char *SHIFT_STATEMENT =
        "UPDATE index_hits SET match_start = match_start + ?, match_end = match_end + ? WHERE node_type = ? "
        "AND node_id = ? AND match_start >= ? AND manuscript_id = ?";
    // Gives one hit, named by its key, another place.
    static constexpr const char *MOVE_STATEMENT =
        "UPDATE index_hits SET node_type = ?, node_id = ?, match_start = ?, match_end = ? WHERE term_id = ? "
        "AND node_type = ? AND node_id = ? AND match_start = ? AND match_end = ?";
    // Deletes one hit, named by its key.
    static constexpr const char *REMOVE_STATEMENT =
        "DELETE FROM index_hits WHERE term_id = ? AND node_type = ? AND node_id = ? AND match_start = ? "
        "AND match_end = ?";

    // True when the file's index_hits has the earlier, term-first key.
    static bool isTermFirst(SqliteConnection &db);

    // Rewrites a term-first index_hits in the current layout, every row kept
    // with its id, inside the caller's transaction. Anything that stops the
    // rewrite undoes it and leaves the earlier layout, which keeps working;
    // the rewrite is only a speed-up. True when the table was rewritten.
    static bool upgrade(SqliteConnection &db);
};

} // namespace larkspan
