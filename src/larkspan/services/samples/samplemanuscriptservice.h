#pragma once

#include "services/samples/samplebundle.h"
#include "utils/jsontext.h"

#include <QDateTime>
#include <QFile>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace larkspan {

class DBHandler;

// One sample on offer: a signed bundle (kind "bundle") or, in a development
// tree, a plain manuscript file (kind "file").
struct SampleEntry {
    QString resource;
    QString path;
    QString title;
    QString manuscriptId;
    QString kind;
    QString sampleId;
    samplebundle::SampleVersion version;
    QString description;
    QStringList features;
};

struct SampleChoice {
    QString source; // "mine" or "shipped"
    samplebundle::SampleVersion version;
};

// A plain sample made from a live manuscript (not yet active).
struct CreatedSample {
    QString manuscriptId;
    QString fileName;
    QString path;
};

// Where the active sample stands among its signed versions.
struct SampleBundleState {
    QString title;
    QString sampleId;
    samplebundle::SampleVersion current;
    samplebundle::SampleVersion next;
    QString currentDescription;
};

struct ExportedBundle {
    QString path;
    OrderedJson manifest;
};

struct PendingSampleChoice {
    QString sampleId;
    QString title;
    SampleEntry mine;
    SampleEntry shipped;
};

// The library of sample manuscripts (shipped with the program and downloaded
// into the profile) and the one working copy the writer edits. Bundles are
// never edited; the working copy is rebuilt from the copy in use.
class SampleManuscriptService {
public:
    // `shippedDir` empty: the program's own samples folder. `publicKeysHex`
    // empty: the built-in keys.
    explicit SampleManuscriptService(DBHandler &db, const QString &shippedDir = {},
                                     const QStringList &publicKeysHex = {});

    // Looks for shipped samples and verifies bundles elsewhere from now on
    // (a maker's folder, a test's keys); empty values as in the constructor.
    void setLibraryPlaces(const QString &shippedDir, const QStringList &publicKeysHex);

    static QString defaultSamplesDir();
    static QString workingFileName() { return QStringLiteral("active_sample.larkspan"); }

    QString samplesDir() const { return m_shippedDir; }
    QString workingPath() const;
    QString downloadedSamplesDir() const;
    QString indexPath() const;
    QString resourcePath(const QString &resource);
    std::optional<OrderedJson> activeSample() const;
    QMap<QString, SampleChoice> sampleChoices() const;
    void setSampleChoice(const QString &sampleId, const QString &source, samplebundle::SampleVersion version);
    static bool isBundleResource(const QString &fileName);
    static QString sampleIdForLegacyFile(const QString &fileName);

    QList<SampleEntry> listSamples();
    QMap<QString, samplebundle::SampleVersion> installedSampleVersions();
    QList<PendingSampleChoice> pendingSampleChoices();
    static QList<OrderedJson> classifyAvailable(const QList<OrderedJson> &rows,
                                                const QMap<QString, samplebundle::SampleVersion> &installed);
    QString resolveResourceName(const QString &resource);

    OrderedJson installBundleBytes(const QByteArray &bytes);
    // Copies the file in pieces into the downloaded folder, then verifies it.
    OrderedJson installBundleFile(const QString &path);

    bool hasActiveWorkingCopy() const;
    bool isSampleManuscript(const QString &manuscriptId) const;
    QPair<QString, QString> selectSample(const QString &resource);
    QString resetActiveFromResource();
    void deleteActive();
    void migrateLegacySamples();

    const QStringList &lastStatesNotSplit() const { return m_lastStatesNotSplit; }

    // --- authoring, in a development tree: these write into the shipped folder
    // A new blank plain sample, now the active one: (manuscript id, title).
    QPair<QString, QString> createSample(const QString &title, const QString &author = {});
    // A snapshot of a manuscript file as a new plain sample under an id of its
    // own; the source and the active sample are left as they are.
    CreatedSample createSampleFromManuscript(const QString &sourcePath, const QString &title,
                                             const QString &author = {});
    SampleBundleState activeBundleState();
    // Signs the working copy as the sample's next bundle; without version
    // numbers the minor number rises by one.
    ExportedBundle exportActiveAsBundle(const QString &signingKeyPath, const QString &description = {},
                                        const QString &appVersion = {}, std::optional<int> major = std::nullopt,
                                        std::optional<int> minor = std::nullopt);
    // Copies the working copy of a never-signed sample over its plain file.
    QString saveActiveToResource();
    QString regenerateIndex();

private:
    QMap<QString, SampleEntry> newestPerFolder(const QString &folder) const;
    QMap<QString, SampleEntry> mergedView() const;
    // Writes a new copy beside the others through `write`, verifies it and
    // puts it in place: the manifest.
    OrderedJson installIncoming(const std::function<bool(QFile &)> &write);
    void retireCopies(const QString &folder, const QString &sampleId, const QString &keepPath);
    QPair<QString, QString> installBundleAsWorkingCopy(const QString &bundlePath, const QString &resource);
    void installFileAsWorkingCopy(const QString &path, const QString &manuscriptId, const QString &title,
                                  const QString &resource);
    OrderedJson requireActive() const;
    QString uniquePlainFileName(const QString &title) const;
    // The sample id and description of the active record's file.
    QPair<QString, QString> activeIdentity(const OrderedJson &active);
    void writeActive(const QString &manuscriptId, const QString &title, const QString &resource);

    DBHandler &m_db;
    QString m_shippedDir;
    QStringList m_publicKeys;
    QStringList m_lastStatesNotSplit;
};

} // namespace larkspan
