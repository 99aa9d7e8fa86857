/*
 * Finds, reads, cleans and writes the tree of help topics. loadTopics tries the working copy, then
 * the resource that getResourcePath picks, then the built-in default tree. Whatever is read passes
 * through readTopics and coerceTree, where coerceNode and childrenOf call each other down the
 * levels to bring each node into one shape. Saving, syncing and resetting move content between the
 * working copy and the resource, and unlike loading they throw when a step fails.
 */
#include "services/app/helpcontentservice.h"

#include "database/dbhandler.h"
#include "utils/atomicfile.h"
#include "utils/errorlog.h"
#include "utils/errors.h"
#include "utils/version.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <stdexcept>

// The help and samples built into the program (a static library's resources
// are registered by hand).
static void initShippedResources() { Q_INIT_RESOURCE(larkspanshipped); }

namespace larkspan {

namespace {

const QString FILE_NAME = QStringLiteral("help_topics.json");

// Values that are neither text nor null come out as their JSON text, so a title of 5 reads "5".
QString textOf(const OrderedJson &value) {
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    if (value.is_null())
        return {};
    return QString::fromStdString(value.dump());
}

// Decides whether a loosely typed flag or child list counts as set: the number 0, null and an
// empty list or map do not.
bool truthy(const OrderedJson &value) {
    if (value.is_boolean())
        return value.get<bool>();
    if (value.is_number())
        return value.get<double>() != 0.0;
    if (value.is_string() || value.is_array() || value.is_object())
        return !value.empty();
    return false;
}

// The children a `children` value gives. Text and maps hold no nodes; a
// scalar where a list belongs makes the file unusable (`strict` for a
// section, where any scalar does; a topic only trips on a true one).
OrderedJson childrenOf(const OrderedJson &value, bool section) {
    OrderedJson out = OrderedJson::array();
    if (value.is_array()) {
        // Elements that coerceNode rejects are dropped, and their siblings stay.
        for (const auto &element : value)
            if (auto node = HelpContentService::coerceNode(element))
                out.push_back(std::move(*node));
        return out;
    }
    if (value.is_string() || value.is_object())
        return out;
    // The exception leaves coerceTree as well and is caught in readTopics, which gives up the
    // whole file. In a section even 0 or null throws; in a topic they never get here, as
    // coerceNode asks truthy first.
    if (section || truthy(value))
        throw std::invalid_argument("children is not a list");
    return out;
}

} // namespace

HelpContentService::HelpContentService(const DBHandler &db, QString resourcePath)
    : m_configDir(db.configDir), m_resourcePath(std::move(resourcePath)) {
    if (m_configDir.isEmpty())
        m_configDir = QDir::home().filePath(QStringLiteral(".Larkspan"));
}

// Already in the shape coerceNode produces, so callers need not tell it from a tree that was read.
OrderedJson HelpContentService::defaultHelpTopics() {
    OrderedJson welcome = OrderedJson::object();
    welcome["title"] = "Welcome to Larkspan";
    welcome["html"] = "<h1>Welcome to Larkspan</h1><p>Larkspan helps you plan, structure, and refine your manuscript.</p>";
    OrderedJson section = OrderedJson::object();
    section["title"] = "Getting Started";
    section["section"] = true;
    section["html"] = "<h1>Getting Started</h1><p>An introduction to Larkspan and how to begin your first project.</p>";
    // array() is spelled out so that the braces make a list of one element.
    section["children"] = OrderedJson::array({welcome});
    return OrderedJson::array({section});
}

// The first match wins: the override, the source tree, a folder beside the program, the built-in
// copy. The first two are returned without checking that the file exists; loadTopics and
// resetWorkingFromResource check that themselves.
QString HelpContentService::getResourcePath() const {
    if (!m_resourcePath.isEmpty())
        return m_resourcePath;
    // A development run edits the file in the source tree; an installed one
    // reads the copy installed beside the program.
    const QString checkout = sourceCheckoutRoot();
    if (!checkout.isEmpty())
        return QDir(checkout).filePath(QStringLiteral("src/larkspan/resources/") + FILE_NAME);
    const QStringList dirs = candidateDirs();
    for (const QString &dir : dirs) {
        const QString path = QDir(dir).filePath(QStringLiteral("resources/") + FILE_NAME);
        if (QFileInfo(path).isFile())
            return QDir::cleanPath(path);
    }
    // Nothing installed beside the program: the copy built into it.
    static const bool registered = (initShippedResources(), true);
    Q_UNUSED(registered);
    // A path starting with ":/" lies in Qt's resource system, which can be read but not written.
    return QStringLiteral(":/larkspan/") + FILE_NAME;
}

QString HelpContentService::getWorkingPath() const { return QDir(m_configDir).filePath(FILE_NAME); }

std::optional<OrderedJson> HelpContentService::readTopics(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    try {
        const OrderedJson value = OrderedJson::parse(bytes.constData(), bytes.constData() + bytes.size());
        if (value.is_object()) {
            // The check has to come first, since indexing a const JSON object needs an existing
            // key. An object without "topics" still counts as readable, so loadTopics stops here
            // with the default tree and does not try the next copy.
            if (!value.contains("topics"))
                return defaultHelpTopics();
            return coerceTree(value["topics"]);
        }
        // A file may also hold the list of topics directly, with no object around it.
        return coerceTree(value);
    } catch (const std::exception &error) {
        ignoreError(error, "unreadable here means the next copy of the help is tried");
        return std::nullopt;
    }
}

OrderedJson HelpContentService::coerceTree(const OrderedJson &value) {
    if (!value.is_array())
        return defaultHelpTopics();
    OrderedJson tree = OrderedJson::array();
    for (const auto &element : value)
        if (auto node = coerceNode(element))
            tree.push_back(std::move(*node));
    // If no element survives, the default tree stands in, so the result is never an empty list.
    return tree.empty() ? defaultHelpTopics() : tree;
}

// Accepts an object or a list of title and HTML, and rejects a node without a title. The result is
// built anew from title, html, section and children; other members are lost at the next save.
std::optional<OrderedJson> HelpContentService::coerceNode(const OrderedJson &value) {
    if (value.is_object()) {
        const QString title = value.contains("title") ? textOf(value["title"]).trimmed() : QString();
        if (title.isEmpty())
            return std::nullopt;
        const QString html = value.contains("html") ? textOf(value["html"]) : QString();
        OrderedJson node = OrderedJson::object();
        node["title"] = title.toStdString();
        if (value.contains("section") && truthy(value["section"])) {
            node["section"] = true;
            node["html"] = html.toStdString();
            // A section always carries a children list, even an empty one, while a topic below
            // gets the member only when a child survives.
            node["children"] =
                value.contains("children") ? childrenOf(value["children"], true) : OrderedJson::array();
            return node;
        }
        node["html"] = html.toStdString();
        if (value.contains("children") && truthy(value["children"])) {
            OrderedJson children = childrenOf(value["children"], false);
            if (!children.empty())
                node["children"] = std::move(children);
        }
        return node;
    }
    // The short form: ["Intro", "<p>Hi</p>"] becomes a topic with that title and page. Elements
    // after the second are ignored.
    if (value.is_array() && value.size() >= 2) {
        const QString title = textOf(value[0]).trimmed();
        if (title.isEmpty())
            return std::nullopt;
        OrderedJson node = OrderedJson::object();
        node["title"] = title.toStdString();
        node["html"] = textOf(value[1]).toStdString();
        return node;
    }
    return std::nullopt;
}

OrderedJson HelpContentService::loadTopics(bool preferWorkingCopy) const {
    // A working copy that exists but cannot be used falls through to the resource.
    if (preferWorkingCopy && QFileInfo::exists(getWorkingPath()))
        if (auto tree = readTopics(getWorkingPath()))
            return *tree;
    const QString resource = getResourcePath();
    if (QFileInfo::exists(resource))
        if (auto tree = readTopics(resource))
            return *tree;
    return defaultHelpTopics();
}

QByteArray HelpContentService::fileText(const OrderedJson &topics) {
    OrderedJson document = OrderedJson::object();
    // readTopics does not look at this number, only at "topics".
    document["version"] = 2;
    document["topics"] = topics;
    // The replace handler puts a substitute character in place of invalid UTF-8, where the default
    // handler would throw.
    return QByteArray::fromStdString(document.dump(2, ' ', false, OrderedJson::error_handler_t::replace));
}

void HelpContentService::writeTopics(const QString &path, const OrderedJson &topics) const {
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        throw FileSystemError(QStringLiteral("Cannot create the folder '%1'").arg(folder));
    // Through a temporary file and a rename: a crash mid-write keeps the old help.
    writeFileAtomically(path, fileText(topics));
}

// Topics are written as given; they are brought into shape only when read back.
QString HelpContentService::saveWorkingTopics(const OrderedJson &topics) const {
    writeTopics(getWorkingPath(), topics);
    return getWorkingPath();
}

namespace {

void copyKeepingModes(const QString &from, const QString &to) {
    const QString folder = QFileInfo(to).absolutePath();
    if (!QDir().mkpath(folder))
        throw FileSystemError(QStringLiteral("Cannot create the folder '%1'").arg(folder));
    copyFileKeepingTimes(from, to);
    // Permissions are set after the copy, so when this throws the copying has already been done.
    if (!QFile::setPermissions(to, QFile::permissions(from)))
        throw FileSystemError(QStringLiteral("Cannot set the permissions of '%1'").arg(to));
}

} // namespace

QString HelpContentService::syncWorkingCopyToResource() const {
    // Checked before anything is touched, so a missing working copy leaves the resource as it was.
    if (!QFileInfo(getWorkingPath()).isFile())
        throw FileSystemError(
            QStringLiteral("Help topic working copy does not exist yet. Edit and save help contents first."));
    const QString resource = getResourcePath();
    copyKeepingModes(getWorkingPath(), resource);
    return resource;
}

QString HelpContentService::resetWorkingFromResource() const {
    if (!QDir().mkpath(m_configDir))
        throw FileSystemError(QStringLiteral("Cannot create the folder '%1'").arg(m_configDir));
    const QString resource = getResourcePath();
    // Without a resource file the default tree is written, so a reset still leaves a working copy
    // behind.
    if (QFileInfo(resource).isFile())
        copyKeepingModes(resource, getWorkingPath());
    else
        writeTopics(getWorkingPath(), defaultHelpTopics());
    return getWorkingPath();
}

} // namespace larkspan
