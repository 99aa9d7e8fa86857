/*
 * Counts the timeline placements and bibliography records that a round-trip archive leaves out,
 * and words one warning for each count that is not zero.
 */
#include "services/compile/roundtriplosses.h"

#include "database/dbhandler.h"
#include "utils/errorlog.h"

namespace larkspan {

QStringList roundTripDropWarnings(DBHandler &db, const QString &manuscriptId) {
    QStringList warnings;
    // Each count has its own try block, so a file lacking one table still gets the warning about
    // the other.
    try {
        const qlonglong n = db.execute(QStringLiteral("SELECT COUNT(*) FROM node_timeline")).scalar().toLongLong();
        if (n != 0)
            warnings << QStringLiteral("Timeline placements (%1) are not stored in a round-trip archive and will be "
                                       "lost on reimport.")
                            .arg(n);
    } catch (const std::exception &error) {
        ignoreError(error, "counting timeline placements: a file without the table has nothing to lose");
    }
    try {
        const qlonglong n =
            db.execute(QStringLiteral("SELECT COUNT(*) FROM bibliography_entries WHERE manuscript_id = ?"), {manuscriptId})
                .scalar()
                .toLongLong();
        // A zero count adds nothing, so an empty list means that neither kind was found, or that
        // its count failed and was passed to ignoreError.
        if (n != 0)
            warnings << QStringLiteral("Bibliography source records (%1) are not stored in a round-trip archive; "
                                       "in-text citation tokens are preserved, but the bibliography entries will be "
                                       "lost on reimport.")
                            .arg(n);
    } catch (const std::exception &error) {
        ignoreError(error, "counting bibliography sources: a file without the table has nothing to lose");
    }
    return warnings;
}

} // namespace larkspan
