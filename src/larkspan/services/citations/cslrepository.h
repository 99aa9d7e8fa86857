#pragma once

#include "utils/errors.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace larkspan {

// Where the public CSL styles repository is read from. Tests point these at
// a loopback peer with a certificate of their own CA.
struct CslRepositoryEndpoints {
    QString apiBaseUrl = QStringLiteral("https://api.github.com");
    QString rawBaseUrl = QStringLiteral("https://raw.githubusercontent.com");
    // The CA bundle TLS is verified against; empty: the bundle shipped with
    // the program, else the system's store. Verification is never off.
    QString caBundlePath;
};

// One style file at the top level of the repository.
struct CslRepositoryEntry {
    QString name; // the file name, ending in ".csl"
    QString path; // its path in the repository (the same text)
    bool operator==(const CslRepositoryEntry &other) const = default;
};

// Blocking reads of the repository for the browser's worker threads.
// Raises InvalidState with a sentence for the author on any failure.
class CslRepository {
public:
    static inline const QString USER_AGENT = QStringLiteral("Larkspan/1.12 (CSL repository browser)");
    static constexpr double HTTP_TIMEOUT_SECONDS = 20.0;
    static constexpr qint64 MAX_LISTING_BYTES = qint64(32) * 1024 * 1024;
    static constexpr qint64 MAX_STYLE_BYTES = qint64(2) * 1024 * 1024;
    static constexpr int MAX_LISTING_ENTRIES = 50000;

    explicit CslRepository(CslRepositoryEndpoints endpoints = {});

    QString listingAddress() const;
    // Empty for a path that is not a plain top-level style file name.
    QString styleAddress(const QString &path) const;

    // The top-level ".csl" files, sorted by character code.
    QList<CslRepositoryEntry> listStyles() const;
    QByteArray downloadStyle(const CslRepositoryEntry &entry) const;

    // The entries of a listing body (the same rules, without the network).
    static QList<CslRepositoryEntry> parseListing(const QByteArray &body);
    // The CA bundle shipped with the program, when one is found.
    static QString shippedCaBundle();

private:
    QByteArray get(const QString &address, qint64 cap) const;

    CslRepositoryEndpoints m_endpoints;
};

} // namespace larkspan
