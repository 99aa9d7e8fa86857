/*
 * Maps stored citation style values to ids, and finds, lists, installs and deletes the style files
 * behind them. Shipped styles come from a fixed table checked against the resource folder, user
 * styles from the files in a folder under the home directory, and both become CslStyleEntry
 * values. A stored value first goes through normalizeStyleId, while the path lookup expects the id
 * with "csl:" already cut off. Path lookup, install and delete all resolve a user style's name
 * through userStyleFile, so they share one set of rules. Folders are read again on each call; only
 * constant tables and patterns are kept.
 */
#include "services/citations/cslstyles.h"

#include "services/citations/citationformatter.h"

#include "csl/csllocale.h"
#include "csl/cslstyle.h"
#include "utils/atomicfile.h"
#include "utils/errors.h"
#include "utils/textrules.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace larkspan {

const QList<QPair<QString, QString>> &legacyStyleMap() {
    // The legacy names must stay in lower case, because normalizeStyleId compares them with a
    // folded string.
    static const QList<QPair<QString, QString>> map{
        {QStringLiteral("chicago"), QStringLiteral("csl:chicago-author-date")},
        {QStringLiteral("apa"), QStringLiteral("csl:apa")},
        {QStringLiteral("mla"), QStringLiteral("csl:modern-language-association")},
        {QStringLiteral("harvard"), QStringLiteral("csl:harvard-cite-them-right")},
    };
    return map;
}

QString normalizeStyleId(const QString &raw) {
    if (raw.isEmpty())
        return DEFAULT_CSL_STYLE;
    // The folded copy serves for comparing only: " APA " matches the legacy name "apa" and gives
    // "csl:apa".
    const QString folded = toLowerFull(stripSpace(raw));
    for (const auto &[legacy, csl] : legacyStyleMap())
        if (folded == legacy)
            return csl;
    // Tested on the raw text, so the prefix counts only in lower case and at the very start; an id
    // that has it is not checked against any list here.
    if (raw.startsWith(QLatin1String("csl:")))
        return raw;
    // Other tools write a shipped style's id, or an installed one's, without
    // the prefix; it names the same style.
    for (const auto &entry : bundledStyleTable())
        if (folded == entry.first)
            return QStringLiteral("csl:") + entry.first;
    // A size over 5 means at least one character follows "user:". The trimmed original is kept
    // rather than the folded copy, so the stem keeps its letter case: " user:MyStyle " gives
    // "csl:user:MyStyle".
    if (folded.startsWith(QLatin1String("user:")) && folded.size() > 5)
        return QStringLiteral("csl:") + stripSpace(raw);
    return raw;
}

QString unknownStyleNotice(const QString &stored) {
    const QString style = normalizeStyleId(stored);
    if (validStyles().contains(style))
        return {};
    if (isCslStyle(style)) {
        const QString id = style.mid(4);
        // Without a processor no notice is given for any "csl:" id, even one that has no file.
        if (!citeprocAvailable)
            return {};
        if (id.startsWith(QLatin1String("user:"))) {
            // A user style is known only while its file exists, so deleting the file makes
            // manuscripts that name it show the notice.
            const std::optional<QString> path = bundledStylePath(id);
            if (path && QFileInfo(*path).isFile())
                return {};
        } else {
            // bundledStyles leaves out table entries whose file is missing, so a shipped id
            // without its file is reported too.
            for (const CslStyleEntry &entry : bundledStyles())
                if (entry.id == id)
                    return {};
        }
    }
    return QStringLiteral("The manuscript's citation style \"") + stored +
           QStringLiteral("\" is not one Larkspan knows; citations use the built-in Chicago author-date style "
                          "instead. Choose a style under Citation > Citation Style.");
}

bool isCslStyle(const QString &style) { return style.startsWith(QLatin1String("csl:")); }

namespace {

const QString CSL_SUFFIX = QStringLiteral(".csl");

// The first 4096 characters of a file read as UTF-8, undecodable bytes dropped.
QString headOf(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // 4096 characters take at most four bytes each.
    QString text = QString::fromUtf8(file.read(4096 * 4));
    // The byte limit can cut a multi-byte character in two; its torn bytes decode to the
    // replacement character and are dropped here, before the text is shortened.
    text.remove(QChar::ReplacementCharacter);
    return text.left(4096);
}

// Looks at the first eight bytes only. That is enough to catch UTF-16 text starting with "<?xml",
// where each of these characters carries a zero byte.
bool holdsNul(const QByteArray &data) { return data.left(8).contains('\0'); }

// Stems arrive from manuscript files and remote listings, so only plain
// names are taken: no separators, no leading dot, nothing to escape.
bool isSafeStyleFileName(const QString &fileName) {
    static const QRegularExpression safe(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9._-]{0,150}\\.csl$"));
    return safe.match(fileName).hasMatch();
}

// The path of a user style file when the name is safe and the path, once
// resolved, lies directly in the user styles folder; symbolic links are
// refused, as they could point anywhere.
std::optional<QString> userStyleFile(const QString &fileName) {
    // The name is tested before it is joined to the folder, so a stem such as "../x" never becomes
    // part of a path.
    if (!isSafeStyleFileName(fileName))
        return std::nullopt;
    const QString dir = userStylesDir();
    const QString path = QDir(dir).filePath(fileName);
    const QFileInfo info(path);
    // Asked of the path itself and not of its target, so a link whose target is gone is refused as
    // well.
    if (info.isSymLink())
        return std::nullopt;
    // Only the parent folder is resolved, since the file need not exist yet when a style is being
    // installed. Callers that need an existing file test isFile themselves.
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    // A folder that does not exist resolves to an empty string; without the first test, two empty
    // strings would compare equal and the path would pass.
    if (folder.isEmpty() || folder != QFileInfo(dir).canonicalFilePath())
        return std::nullopt;
    return info.absoluteFilePath();
}

CslStyleEntry userEntry(const QString &path) {
    const QFileInfo info(path);
    // Cuts the length of ".csl" without looking, so callers must pass a path that ends in it.
    const QString stem = info.fileName().chopped(CSL_SUFFIX.size());
    return {QStringLiteral("user:") + stem, styleLabel(info.absoluteFilePath(), stem), info.absoluteFilePath(),
            QStringLiteral("user")};
}

QString userFileName(const QString &name) {
    const QString base = QFileInfo(name).fileName();
    // The suffix is compared with letter case: "a.csl" stays as it is, "a.CSL" becomes
    // "a.CSL.csl".
    return base.endsWith(CSL_SUFFIX) ? base : base + CSL_SUFFIX;
}

QString tooLarge() {
    return QStringLiteral("The style file is larger than 2 MB; it is not taken as a citation style.");
}

// Checks the bytes and the name, then writes the style through a temporary
// file renamed into place, so a failed install leaves nothing behind.
CslStyleEntry installStyle(const QString &fileName, const QByteArray &data) {
    if (data.size() > cslMaxFileSize)
        throw InvalidValue(tooLarge());
    if (!isSafeStyleFileName(fileName))
        throw InvalidValue(QStringLiteral("The style name '%1' cannot be used: a style's file name begins with a letter or "
                                          "digit, holds only letters, digits, '.', '_' and '-', and is at most 151 "
                                          "characters long before '.csl'.")
                               .arg(fileName));
    // Runs before the folder is made or anything is written, so a style refused here leaves the
    // disk untouched.
    CslStyle::checkInstallable(data, QStringLiteral("'%1'").arg(fileName));
    // Has to come before userStyleFile, which finds no target while the folder is missing. If the
    // folder cannot be made, the error below is thrown.
    userStylesDir(true);
    const std::optional<QString> target = userStyleFile(fileName);
    if (!target)
        throw InvalidValue(QStringLiteral("The style '%1' cannot be written into the user styles folder (a symbolic link "
                                          "or a folder outside it stands in the way).")
                               .arg(fileName));
    writeFileAtomically(*target, data);
    // The entry is built from the file just written, so its label is the one a later listing
    // shows.
    return userEntry(*target);
}

} // namespace

const QList<QPair<QString, QString>> &bundledStyleTable() {
    // Each id is also the stem of its file in the styles folder. Ids must be in lower case,
    // because normalizeStyleId looks for them with a folded string.
    static const QList<QPair<QString, QString>> table{
        {QStringLiteral("chicago-author-date"), QStringLiteral("Chicago (author-date, CSL)")},
        {QStringLiteral("chicago-notes-bibliography"), QStringLiteral("Chicago (notes & bibliography, CSL)")},
        {QStringLiteral("apa"), QStringLiteral("APA (7th, CSL)")},
        {QStringLiteral("modern-language-association"), QStringLiteral("MLA (9th, CSL)")},
        {QStringLiteral("harvard-cite-them-right"), QStringLiteral("Harvard \u2013 Cite Them Right (CSL)")},
        {QStringLiteral("sage-vancouver"), QStringLiteral("Vancouver (Sage, CSL)")},
        {QStringLiteral("ieee"), QStringLiteral("IEEE (CSL)")},
        {QStringLiteral("nature"), QStringLiteral("Nature (CSL)")},
        {QStringLiteral("oscola"), QStringLiteral("OSCOLA (Oxford legal, CSL)")},
        {QStringLiteral("mhra-notes"), QStringLiteral("MHRA (notes & bibliography, CSL)")},
    };
    return table;
}

QString bundledStylesDir() { return cslResourceRoot() + QStringLiteral("/styles"); }

QList<CslStyleEntry> bundledStyles() { return bundledStyles(bundledStylesDir()); }

QList<CslStyleEntry> bundledStyles(const QString &stylesDir) {
    QList<CslStyleEntry> out;
    for (const auto &[id, label] : bundledStyleTable()) {
        const QFileInfo info(QDir(stylesDir).filePath(id + CSL_SUFFIX));
        if (info.isFile())
            out.append({id, label, info.absoluteFilePath(), QStringLiteral("bundled")});
    }
    return out;
}

QString userStylesDir(bool create) {
    const QString dir = QDir(QDir::homePath()).filePath(QStringLiteral(".Larkspan/csl-user"));
    if (create)
        QDir().mkpath(dir);
    return dir;
}

QList<CslStyleEntry> userStyles() {
    QList<CslStyleEntry> out;
    const QDir dir(userStylesDir());
    if (!dir.exists())
        return out;
    // Hidden entries are asked for as well; those hidden by a leading dot then fail the name test
    // below.
    const QFileInfoList files = dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    // The name and link tests match those of userStyleFile, so the id of a listed style can be
    // looked up or deleted later.
    for (const QFileInfo &info : files)
        if (info.isFile() && !info.isSymLink() && info.fileName().endsWith(CSL_SUFFIX) && isSafeStyleFileName(info.fileName()))
            out.append(userEntry(info.absoluteFilePath()));
    return out;
}

std::optional<QString> bundledStylePath(const QString &styleId) {
    if (styleId.startsWith(QLatin1String("user:"))) {
        // Cuts "user:" and adds the suffix: "user:my-style" leads to "my-style.csl" in the user
        // folder.
        const std::optional<QString> path = userStyleFile(styleId.mid(5) + CSL_SUFFIX);
        return path && QFileInfo(*path).isFile() ? path : std::nullopt;
    }
    for (const CslStyleEntry &entry : bundledStyles())
        if (entry.id == styleId)
            return entry.path;
    return std::nullopt;
}

CslStyleEntry installUserStyleFromFile(const QString &sourcePath) {
    const QFileInfo info(sourcePath);
    const QString notReadable = QStringLiteral("Not a readable file: '%1'").arg(sourcePath);
    if (sourcePath.isEmpty() || !info.isFile())
        throw InvalidValue(notReadable);
    // Refused before reading, so a huge file costs nothing.
    if (info.size() > cslMaxFileSize)
        throw InvalidValue(tooLarge());
    QFile file(sourcePath);
    if (!file.open(QIODevice::ReadOnly))
        throw InvalidValue(notReadable);
    // Reads one byte past the limit, so a file that grew after the size test above still comes out
    // too large in installStyle and is not silently cut short.
    const QByteArray data = file.read(cslMaxFileSize + 1);
    if (holdsNul(data))
        throw InvalidValue(QStringLiteral("File is not text (contains NULs); not a CSL file."));
    return installStyle(userFileName(info.fileName()), data);
}

CslStyleEntry installUserStyleFromBytes(const QString &filename, const QByteArray &data) {
    if (data.isEmpty() || holdsNul(data))
        throw InvalidValue(QStringLiteral("Downloaded content is empty or not a CSL text file."));
    // Only the final component of a name from the network is used.
    QString name = filename;
    // Backslashes are turned first, so a Windows path is split on every platform:
    // "C:\styles\apa.csl" gives "apa.csl". A name ending in a separator leaves an empty part,
    // which becomes ".csl" and is refused for its leading dot.
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    name = name.section(QLatin1Char('/'), -1);
    return installStyle(userFileName(name), data);
}

bool deleteUserStyle(const QString &styleId) {
    // Both "user:x" and "csl:user:x" are accepted; an id without "user:" after that cut, as every
    // shipped one is, returns false before any path is built.
    QString id = styleId;
    if (id.startsWith(QLatin1String("csl:")))
        id = id.mid(4);
    if (!id.startsWith(QLatin1String("user:")))
        return false;
    const std::optional<QString> path = userStyleFile(id.mid(5) + CSL_SUFFIX);
    if (!path || !QFileInfo(*path).isFile())
        return false;
    return QFile::remove(*path);
}

QString styleLocale(const QString &path) {
    // The attribute is sought before the first ">" after "<style", so one on a later element does
    // not count. Either kind of quote is accepted.
    static const QRegularExpression locale(QStringLiteral("<style\\b[^>]*?\\bdefault-locale\\s*=\\s*[\"']([^\"']+)[\"']"));
    const QRegularExpressionMatch m = locale.match(headOf(path));
    // A value of blanks only is treated like a missing attribute.
    if (m.hasMatch() && !stripSpace(m.captured(1)).isEmpty())
        return stripSpace(m.captured(1));
    return DEFAULT_CSL_LOCALE;
}

QString styleLabel(const QString &path, const QString &stem) {
    // The title's text may hold no "<", so a title with nested markup does not match.
    static const QRegularExpression title(QStringLiteral("<title\\b[^>]*>([^<]*)</title>"));
    const QRegularExpressionMatch m = title.match(headOf(path));
    if (m.hasMatch()) {
        const QString label = stripSpace(m.captured(1));
        if (!label.isEmpty())
            return label;
    }
    // Reached when no title matched or the match was blank, also for an unreadable file:
    // "my-own_style" is shown as "my own style".
    QString label = stem;
    label.replace(QLatin1Char('-'), QLatin1Char(' '));
    label.replace(QLatin1Char('_'), QLatin1Char(' '));
    return label;
}

} // namespace larkspan
