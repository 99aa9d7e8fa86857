#pragma once

#include <QList>
#include <QPair>
#include <QString>

namespace larkspan {

// Whether a Citation Style Language processor is available: set when one is
// registered (set_citeproc_engine) at start-up, before any thread renders.
// Without one no CSL session can be made, the style menus list no CSL styles
// and every citation goes through the built-in formatter.
inline bool citeprocAvailable = false;

inline const QString DEFAULT_CSL_LOCALE = QStringLiteral("en-GB");
inline const QString DEFAULT_CSL_STYLE = QStringLiteral("csl:chicago-author-date");

// The legacy style names and the CSL ids that replaced them, in this order:
// chicago, apa, mla, harvard.
const QList<QPair<QString, QString>> &legacyStyleMap();

// The stored style value as a CSL id: empty (or null) gives
// "csl:chicago-author-date"; a legacy name (trimmed, any letter case) its CSL
// id; a shipped style's id without "csl:" (trimmed, any letter case), or
// "user:" and a stem, that id with "csl:"; anything else is returned
// exactly as given.
QString normalizeStyleId(const QString &raw);

// The sentence for the author when a stored style names no style this
// program has (nor a legacy name), saying what is used instead; empty for
// a known style.
QString unknownStyleNotice(const QString &stored);

// True for ids that begin with "csl:" (case-sensitive).
bool isCslStyle(const QString &style);

} // namespace larkspan

#include <QByteArray>
#include <optional>

namespace larkspan {

// One style of the library. `id` is the shipped id or "user:" + stem, both
// without "csl:"; `source` is "bundled" or "user".
struct CslStyleEntry {
    QString id;
    QString label;
    QString path;
    QString source;
    bool operator==(const CslStyleEntry &other) const = default;
};

// The shipped styles (id, label) in menu order.
const QList<QPair<QString, QString>> &bundledStyleTable();

// The folder of the shipped style files inside the program's resources.
QString bundledStylesDir();
// The shipped styles whose file exists, in table order.
QList<CslStyleEntry> bundledStyles();
QList<CslStyleEntry> bundledStyles(const QString &stylesDir);
// ~/.Larkspan/csl-user; with `create` the folder is made (failures ignored).
QString userStylesDir(bool create = false);
// One entry per regular file whose name ends in ".csl", sorted by file name.
QList<CslStyleEntry> userStyles();
// The style file of an id without "csl:": "user:" + stem in the user folder,
// else the shipped style of that id.
std::optional<QString> bundledStylePath(const QString &styleId);

// Copies a style file into the user folder (".csl" appended unless present),
// replacing one of the same name, through a temporary file and a rename.
// Raises InvalidValue, and installs nothing, for an unreadable or binary
// file, one over 2 MB, a name other than a plain file name
// (^[A-Za-z0-9][A-Za-z0-9._-]{0,150}\.csl$), a symbolic link in the way, and
// a style the processor would refuse (a document type, entities, a root other
// than a CSL <style>, a macro reaching itself or nested too deep).
CslStyleEntry installUserStyleFromFile(const QString &sourcePath);
CslStyleEntry installUserStyleFromBytes(const QString &filename, const QByteArray &data);
// Removes a user style ("user:" + stem or "csl:user:" + stem); shipped styles,
// unsafe stems and symbolic links are never removed.
bool deleteUserStyle(const QString &styleId);

// The default-locale of a style file, found in its first 4096 characters;
// DEFAULT_CSL_LOCALE when absent or unreadable.
QString styleLocale(const QString &path);
// The first title element in the first 4096 characters, else the stem with
// "-" and "_" as blanks.
QString styleLabel(const QString &path, const QString &stem);

} // namespace larkspan
