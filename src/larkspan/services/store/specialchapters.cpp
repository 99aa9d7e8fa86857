/*
 * Holds the fixed table of front- and back-matter chapter types and answers lookups by key. The
 * table is built on first use and shared by reference afterwards; the keyed overload scans it and
 * hands back a copy, and the yes/no test rests on that lookup. Nothing here reads a manuscript:
 * the flags describe what a type allows, and applying them is up to the callers.
 */
#include "services/store/specialchapters.h"

namespace larkspan {

const QList<SpecialChapterConfig> &specialChapterConfig() {
    // Positions order types within one anchor group only, which is why title and epilogue can both
    // be 1. The back group jumps from 3 to 800: appendix is the one type not marked unique, so
    // several of them can count up from 3 and still sort before epigraph_back. The two epigraph
    // types share a group name across the two anchors.
    static const QList<SpecialChapterConfig> table{
        {QStringLiteral("front_cover"), QStringLiteral("front"), 0, QStringLiteral("Front Cover"), true, false, {}},
        {QStringLiteral("title"), QStringLiteral("front"), 1, QStringLiteral("Title"), true, true, {}},
        {QStringLiteral("dedication"), QStringLiteral("front"), 2, QStringLiteral("Dedication"), true, true, {}},
        {QStringLiteral("foreword"), QStringLiteral("front"), 3, QStringLiteral("Foreword"), true, true, {}},
        {QStringLiteral("preface"), QStringLiteral("front"), 4, QStringLiteral("Preface"), true, true, {}},
        {QStringLiteral("prologue"), QStringLiteral("front"), 5, QStringLiteral("Prologue"), true, true, {}},
        {QStringLiteral("contents"), QStringLiteral("front"), 6, QStringLiteral("Contents"), true, false, {}},
        {QStringLiteral("epigraph_front"), QStringLiteral("front"), 7, QStringLiteral("Epigraph"), true, true, QStringLiteral("epigraph")},
        {QStringLiteral("epilogue"), QStringLiteral("back"), 1, QStringLiteral("Epilogue"), true, true, {}},
        {QStringLiteral("acknowledgments"), QStringLiteral("back"), 2, QStringLiteral("Acknowledgments"), true, true, {}},
        {QStringLiteral("appendix"), QStringLiteral("back"), 3, QStringLiteral("Appendix"), false, true, {}},
        {QStringLiteral("epigraph_back"), QStringLiteral("back"), 800, QStringLiteral("Epigraph"), true, true, QStringLiteral("epigraph")},
        {QStringLiteral("bibliography"), QStringLiteral("back"), 900, QStringLiteral("Bibliography"), true, false, {}},
        {QStringLiteral("about_author"), QStringLiteral("back"), 950, QStringLiteral("About the Author"), true, true, {}},
        {QStringLiteral("index"), QStringLiteral("back"), 999, QStringLiteral("Index"), true, true, {}},
        {QStringLiteral("back_cover"), QStringLiteral("back"), 1000, QStringLiteral("Back Cover"), true, false, {}},
    };
    return table;
}

std::optional<SpecialChapterConfig> specialChapterConfig(const QString &key) {
    // Keys are distinct in the table, so the first match is the only one. The comparison is
    // case-sensitive: "title" is found, "Title" is not.
    for (const SpecialChapterConfig &entry : specialChapterConfig())
        if (entry.key == key)
            return entry;
    return std::nullopt;
}

bool isSpecialChapterType(const QString &key) { return specialChapterConfig(key).has_value(); }

} // namespace larkspan
