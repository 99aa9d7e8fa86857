#pragma once

#include "utils/jsontext.h"

#include <QString>
#include <array>
#include <functional>
#include <optional>

namespace larkspan {

// One offer of a newer release.
struct UpdateAvailable {
    QString latestVersion;
    std::optional<QString> releaseNotesUrl;
    // True for a newer build of the running line, false for a newer line.
    bool sameLine = true;
    // For a line update: the newest release overall, when it is another version.
    std::optional<QString> newestVersion;
    std::optional<QString> description;
};

// The two offers, tracked apart so that turning one down never hides the other.
struct UpdateCheck {
    std::optional<UpdateAvailable> lineUpdate;
    std::optional<UpdateAvailable> upgrade;
    explicit operator bool() const { return lineUpdate || upgrade; }
};

// Compares the running version with the manifest the maker's site publishes.
class VersionCheckService {
public:
    using VersionTuple = std::array<int, 4>; // major, minor, epic, fix
    using Fetcher = std::function<std::optional<OrderedJson>()>;
    static constexpr double DEFAULT_TIMEOUT_SECONDS = 5.0;

    // The maker's site, from LARKSPAN_SITE_URL without a trailing slash;
    // empty when unset, and then nothing is asked.
    static QString siteUrl();
    // siteUrl() + "/latest-version.json", or empty.
    static QString defaultManifestUrl();

    // Throws std::invalid_argument naming the problem.
    static VersionTuple parseVersion(const QString &text);
    static QString lineOf(const QString &version);
    // Nothing on any failure (no address, network, status, UTF-8, JSON).
    static std::optional<OrderedJson> fetchManifest(const QString &url = defaultManifestUrl(),
                                                    double timeout = DEFAULT_TIMEOUT_SECONDS);
    static UpdateCheck checkForUpdates(const QString &currentVersion, const std::optional<QString> &dismissedLineVersion,
                                       const std::optional<QString> &dismissedUpgradeVersion,
                                       const QString &url = defaultManifestUrl(),
                                       double timeout = DEFAULT_TIMEOUT_SECONDS, const Fetcher &fetcher = {});
};

} // namespace larkspan
