/*
 * Compares lengths first: what ref has beyond ours must be exactly one form of a suppressed cite's
 * title plus a blank. It then cuts a piece of that length out before each "(n " of ref, and
 * accepts when the remainder equals ours and the piece starts where a cite can.
 */
#include "laternotetitlecheck.h"

#include <QStringList>

namespace larkspan {

bool LaterNoteTitleCheck::accepts(const QString &ours, const QString &ref, const QList<CslCite> &cites,
                                  const std::function<QJsonObject(const QString &)> &itemOf) {
    const qsizetype extra = ref.size() - ours.size();
    if (extra <= 0)
        return false;
    for (const CslCite &c : cites) {
        if (!c.suppressAuthor)
            continue;
        const QString title = itemOf(c.id).value(QStringLiteral("title")).toString();
        if (title.isEmpty())
            continue;
        for (const QString &form : {title, QStringLiteral("‘%1’").arg(title), QStringLiteral("<i>%1</i>").arg(title)}) {
            if (form.size() + 1 != extra)
                continue;
            // The title and a blank, right before the note it points back
            // to, at the start of the citation, of a cite, or after the
            // cite's prefix.
            for (qsizetype from = ref.indexOf(QLatin1String("(n ")); from >= 0; from = ref.indexOf(QLatin1String("(n "), from + 1)) {
                // With ours "(n 95)" and ref "Birds (n 95)", extra is 6 and from is 6, so start is
                // 0 and the five letters of the title fit before the blank.
                const qsizetype start = from - extra;
                if (start < 0 || ref.at(from - 1) != QLatin1Char(' ') ||
                    ref.mid(start, form.size()).compare(form, Qt::CaseInsensitive) != 0 ||
                    ref.left(start) + ref.mid(from) != ours)
                    continue;
                const QString before = ref.left(start);
                if (before.isEmpty() || before.endsWith(QLatin1String("; ")) || (!c.prefix.isEmpty() && before.endsWith(c.prefix)))
                    return true;
            }
        }
    }
    return false;
}

} // namespace larkspan
