#pragma once

#include "utils/errors.h"
#include "utils/jsontext.h"

#include <QList>
#include <QMap>
#include <QPair>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

// Imports the database of a sample bundle into a fresh manuscript file of
// this version: never a migration, but a copy of what both schemas share,
// followed by repairs that leave a file this version opens as it is.
namespace larkspan::sampleimport {

inline constexpr int thisLine = 2;

// The bundle verified, but its database is unusable.
class SampleImportError : public LarkspanError {
public:
    using LarkspanError::LarkspanError;
};

using StripList = QList<QPair<QRegularExpression, QString>>;

struct ImportReport {
    QMap<QString, int> tables;
    int orphansRemoved = 0;
    int rowsStripped = 0;
    int rowsWithTokensEscaped = 0;
    QStringList statesNotSplit;
    int derivedPagesAdded = 0;
    int specialChaptersNaturalised = 0;
};

struct ImportResult {
    OrderedJson manifest;
    ImportReport report;
};

QStringList unsupportedFeatures();
// Every token a current bundle carries is rendered here, so nothing is stripped.
StripList tokenStripPatterns();

// `publicKeysHex` empty: the built-in keys.
ImportResult importBundle(const QString &bundlePath, const QString &targetPath,
                          const StripList &strip = tokenStripPatterns(), const QStringList &publicKeysHex = {});
ImportReport importDatabase(const QString &sourcePath, const QString &targetPath,
                            const StripList &strip = tokenStripPatterns());
QMap<QString, int> copyIntersection(const QString &sourcePath, const QString &targetPath,
                                    QStringList *notes = nullptr);
QList<QPair<QString, qint64>> dropOrphans(const QString &targetPath);
QString stripTokens(const QString &text, const StripList &strip);
int stripUnsupportedTokens(const QString &targetPath, const StripList &strip);
// Prose markup holds a merge token as escaped text, as the editor writes it; a
// raw "<<Name>>" would parse as a tag and lose the name on the first save.
QString escapeRawTokens(const QString &markup);
int escapeRawTokensInProse(const QString &targetPath);
int applyDerivedPages(const QString &path, const OrderedJson &manifest);
int naturaliseUnknownSpecialChapters(const QString &path);
QPair<QString, QString> manuscriptIdentity(const QString &path);
QStringList featuresLeftOut(const OrderedJson &manifestOrRow);
QString describeLeftOut(const QStringList &features);
QStringList detectFeatures(const QString &path);

} // namespace larkspan::sampleimport
