#pragma once

#include "utils/jsontext.h"

#include <QString>
#include <optional>

namespace larkspan {

class DBHandler;

// The offline help: a tree of topics (title, optional section flag, page
// HTML, children) kept in help_topics.json. The copy shipped with the program
// lives in the resources folder; a working copy in the profile folder exists
// only where the help was edited in a development working copy.
class HelpContentService {
public:
    // `resourcePath` overrides where the shipped copy is looked for.
    explicit HelpContentService(const DBHandler &db, QString resourcePath = {});

    // The one-section tree shown whenever no usable tree can be read.
    static OrderedJson defaultHelpTopics();

    QString getResourcePath() const;
    QString getWorkingPath() const;
    // Never empty and never fails: an unreadable copy gives way to the next,
    // down to the default tree.
    OrderedJson loadTopics(bool preferWorkingCopy = true) const;
    // Writes the working copy and gives its path. Raises FileSystemError.
    QString saveWorkingTopics(const OrderedJson &topics) const;
    // Copies the working copy over the shipped one; gives its path. Raises
    // FileSystemError, also when there is no working copy.
    QString syncWorkingCopyToResource() const;
    // The shipped copy (or the default tree) becomes the working copy; gives
    // its path. Raises FileSystemError.
    QString resetWorkingFromResource() const;

    // One file to a tree; nothing when the file cannot be read or converted.
    static std::optional<OrderedJson> readTopics(const QString &path);
    // A decoded value to a tree; throws std::invalid_argument for a shape
    // that makes the whole file unusable.
    static OrderedJson coerceTree(const OrderedJson &value);
    static std::optional<OrderedJson> coerceNode(const OrderedJson &value);
    // The file's text: two-space indentation, UTF-8, members in the order held.
    static QByteArray fileText(const OrderedJson &topics);

private:
    void writeTopics(const QString &path, const OrderedJson &topics) const;

    QString m_configDir;
    QString m_resourcePath;
};

} // namespace larkspan
