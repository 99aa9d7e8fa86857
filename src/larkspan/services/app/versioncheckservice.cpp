/*
 * Reads a JSON manifest of released versions and decides whether it holds anything newer than the
 * running version. checkForUpdates drives the work: it takes the manifest from the given fetcher
 * or from fetchManifest, reads its members through the small helpers, and compares versions as the
 * four-number tuples that parseVersion makes. A newer build of the running line and a newer
 * release of another line are judged separately, each against its own dismissed version. A failed
 * download, an unreadable manifest or a version that does not parse ends as no offer.
 */
#include "services/app/versioncheckservice.h"

#include "utils/errorlog.h"
#include "utils/httpclient.h"
#include "utils/version.h"

#include <QStringDecoder>
#include <QStringList>
#include <stdexcept>

namespace larkspan {

namespace {

// A value that is not a string comes back as its JSON text, so a manifest that writes 3 instead of
// "3" still reads. Null gives empty text, which member also returns for a missing name.
QString textOf(const OrderedJson &value) {
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>()).trimmed();
    if (value.is_null())
        return {};
    return QString::fromStdString(value.dump()).trimmed();
}

QString member(const OrderedJson &object, const char *key) {
    return object.is_object() && object.contains(key) ? textOf(object[key]) : QString();
}

// An empty version means that the manifest names no release for the line; a description may be set
// even then.
struct LineEntry {
    QString version;
    std::optional<QString> description;
};

// Accepts two forms of an entry: "lines": {"2": "2.1.05"} gives a version alone, while {"2":
// {"version": "2.1.05", "description": "..."}} gives both. Any other shape counts as no entry.
LineEntry lineEntry(const OrderedJson &manifest, const QString &line) {
    if (!manifest.contains("lines") || !manifest["lines"].is_object())
        return {};
    const OrderedJson &lines = manifest["lines"];
    const std::string key = line.toStdString();
    if (!lines.contains(key))
        return {};
    const OrderedJson &entry = lines[key];
    if (entry.is_string())
        return {textOf(entry), std::nullopt};
    if (!entry.is_object())
        return {};
    QString description = member(entry, "description");
    if (description.isEmpty())
        description = member(entry, "Description");
    return {member(entry, "version"), description.isEmpty() ? std::nullopt : std::optional<QString>(description)};
}

// Turns the exception of parseVersion into an empty result, so one malformed text in the manifest
// or in a dismissed setting only drops its own comparison.
std::optional<VersionCheckService::VersionTuple> tupleOf(const QString &text) {
    try {
        return VersionCheckService::parseVersion(text);
    } catch (const std::invalid_argument &) {
        return std::nullopt;
    }
}

// An offer has to beat both the running version and the one turned down. Running 2.1.03 with
// 2.1.05 dismissed gives the floor {2, 1, 0, 5}, so 2.1.05 stays quiet and 2.1.06 is offered. A
// dismissed text that does not parse counts as none.
VersionCheckService::VersionTuple floorOf(const VersionCheckService::VersionTuple &current,
                                          const std::optional<QString> &dismissed) {
    if (!dismissed || dismissed->trimmed().isEmpty())
        return current;
    const auto tuple = tupleOf(*dismissed);
    return tuple ? std::max(current, *tuple) : current;
}

bool newerThan(const QString &candidate, const VersionCheckService::VersionTuple &floor) {
    if (candidate.isEmpty())
        return false;
    const auto tuple = tupleOf(candidate);
    // Arrays compare element by element from the left, so the major number decides first. The
    // comparison is strict: the version that equals the floor is not offered again.
    return tuple && *tuple > floor;
}

} // namespace

QString VersionCheckService::siteUrl() {
    QString url = qEnvironmentVariable("LARKSPAN_SITE_URL").trimmed();
    // Several slashes at the end go too, so that defaultManifestUrl joins its path with exactly
    // one.
    while (url.endsWith(QLatin1Char('/')))
        url.chop(1);
    return url;
}

QString VersionCheckService::defaultManifestUrl() {
    const QString site = siteUrl();
    return site.isEmpty() ? QString() : site + QStringLiteral("/latest-version.json");
}

// The last character of the third part is the fix and all before it is the epic: "3.2.14B" gives
// {3, 2, 14, 11}. A third part of one character, as in "3.2.1", is refused because no epic is
// left.
VersionCheckService::VersionTuple VersionCheckService::parseVersion(const QString &text) {
    const QStringList parts = text.trimmed().split(QLatin1Char('.'));
    if (parts.size() != 3)
        throw std::invalid_argument("a version has three parts");
    bool ok = false;
    const int major = parts.at(0).toInt(&ok);
    if (!ok)
        throw std::invalid_argument("the major version is not a number");
    const int minor = parts.at(1).toInt(&ok);
    if (!ok)
        throw std::invalid_argument("the minor version is not a number");
    const QString third = parts.at(2);
    if (third.isEmpty())
        throw std::invalid_argument("the third part is empty");
    const QString epicText = third.chopped(1);
    if (epicText.isEmpty())
        throw std::invalid_argument("the third part has no epic");
    // toInt alone would let a sign through. After this loop the conversion can fail only because
    // the number is too large.
    for (const QChar c : epicText)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            throw std::invalid_argument("the epic is not all digits");
    const int epic = epicText.toInt(&ok);
    if (!ok)
        throw std::invalid_argument("the epic is out of range");
    // Upper-casing first makes "b" and "B" the same fix. Digits count 0 to 9 and letters go on
    // from 10 to 35.
    const QChar fixChar = third.back().toUpper();
    int fix = 0;
    if (fixChar >= QLatin1Char('0') && fixChar <= QLatin1Char('9'))
        fix = fixChar.unicode() - '0';
    else if (fixChar >= QLatin1Char('A') && fixChar <= QLatin1Char('Z'))
        fix = 10 + fixChar.unicode() - 'A';
    else
        throw std::invalid_argument("the fix character is not 0-9 or A-Z");
    return {major, minor, epic, fix};
}

// Works on the text without parsing it, and the result serves both as the key into "lines" and for
// comparing lines: "2.1.05" belongs to line "2".
QString VersionCheckService::lineOf(const QString &version) { return version.section(QLatin1Char('.'), 0, 0).trimmed(); }

std::optional<OrderedJson> VersionCheckService::fetchManifest(const QString &url, double timeout) {
    if (url.isEmpty())
        return std::nullopt;
    HttpRequest request;
    request.url = url;
    request.userAgent = QStringLiteral("Larkspan/%1 (version-check)").arg(QLatin1String(VERSION));
    request.connectTimeoutSeconds = timeout;
    request.readTimeoutSeconds = timeout;
    // With the default of 5 seconds, connecting and reading get 5 each and the whole request 20.
    request.totalTimeoutSeconds = 4 * timeout;
    request.maxResponseBytes = 256 * 1024;
    if (const auto bundle = caBundlePath())
        request.caBundlePath = *bundle;
    const HttpResponse response = httpRequest(request);
    if (!response.ok())
        return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8);
    // The decoding runs when the result becomes a QString, so hasError must be asked after this
    // line. Malformed UTF-8 drops the whole answer instead of letting replacement characters into
    // it.
    const QString text = decoder(response.body);
    if (decoder.hasError())
        return std::nullopt;
    try {
        return OrderedJson::parse(text.toStdString());
    } catch (const std::exception &error) {
        ignoreError(error, "an unreadable answer is no answer; the check says it could not tell");
        return std::nullopt;
    }
}

// Both offers can be set at once. Running 2.1.03 against a manifest with latest 3.0.10 and lines
// {"2": "2.1.07"} gives a line update to 2.1.07, whose newestVersion is 3.0.10, and an upgrade to
// 3.0.10.
UpdateCheck VersionCheckService::checkForUpdates(const QString &currentVersion,
                                                 const std::optional<QString> &dismissedLineVersion,
                                                 const std::optional<QString> &dismissedUpgradeVersion,
                                                 const QString &url, double timeout, const Fetcher &fetcher) {
    const std::optional<OrderedJson> fetched = fetcher ? fetcher() : fetchManifest(url, timeout);
    if (!fetched || !fetched->is_object() || fetched->empty())
        return {};
    const OrderedJson &manifest = *fetched;
    const auto current = tupleOf(currentVersion);
    if (!current)
        return {};
    const QString currentLine = lineOf(currentVersion);
    QString latest = member(manifest, "latest");
    if (latest.isEmpty())
        latest = member(manifest, "version");
    LineEntry own = lineEntry(manifest, currentLine);
    // A manifest without a version for the running line can still give a line update, provided
    // that the newest release overall belongs to that line.
    if (own.version.isEmpty() && !latest.isEmpty() && lineOf(latest) == currentLine)
        own.version = latest;
    const QString notesText = member(manifest, "release_notes_url");
    const std::optional<QString> notes = notesText.isEmpty() ? std::nullopt : std::optional<QString>(notesText);

    UpdateCheck check;
    if (newerThan(own.version, floorOf(*current, dismissedLineVersion))) {
        UpdateAvailable offer;
        offer.latestVersion = own.version;
        offer.releaseNotesUrl = notes;
        offer.sameLine = true;
        if (!latest.isEmpty() && latest != own.version)
            offer.newestVersion = latest;
        offer.description = own.description;
        check.lineUpdate = offer;
    }
    // A different line is not enough: the newest release must also beat the floor, so a manifest
    // whose latest is 2.1.07 offers nothing to a running 3.0.10.
    if (!latest.isEmpty() && lineOf(latest) != currentLine &&
        newerThan(latest, floorOf(*current, dismissedUpgradeVersion))) {
        UpdateAvailable offer;
        offer.latestVersion = latest;
        offer.releaseNotesUrl = notes;
        offer.sameLine = false;
        // The text comes from the entry of the newest release's own line, although the version
        // itself comes from latest.
        offer.description = lineEntry(manifest, lineOf(latest)).description;
        check.upgrade = offer;
    }
    return check;
}

} // namespace larkspan
