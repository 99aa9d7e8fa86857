#pragma once

// Shared set-up of the fuzz targets: a private HOME for the whole process,
// the input as text, and a small manuscript the token readers resolve
// against. Built once per process, before the first input.

#include "database/dbhandler.h"
#include "services/store/manuscriptservice.h"
#include "services/store/settingsservice.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QTemporaryDir>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace larkspan::fuzz {

// Points HOME at a fresh temporary folder the first time it is called and
// returns it, so no input ever reads or writes the real profile.
QString processHome();

// A folder of the process HOME kept for one target's inputs, emptied of
// what the previous input left in it: cheaper than a new temporary folder
// per input, and no input sees another's files.
QString emptiedScratchFolder(const QString &name);
// Writes `size` bytes to `path`, replacing what it held; traps on failure.
void writeInput(const QString &path, const uint8_t *data, size_t size);

// The input as UTF-8 text (invalid sequences become U+FFFD, as when the
// program reads a file).
QString textOf(const uint8_t *data, size_t size);
// The input wrapped without a copy, so a read past its end is caught.
QByteArray bytesOf(const uint8_t *data, size_t size);

// A manuscript with front matter, chapters, scenes and sections, entities
// of every kind (one name shared by two kinds, variables, a late entrance)
// and bibliography entries, for the readers of stored markup.
struct Book {
    DBHandler db;
    ManuscriptService manuscripts;
    std::unique_ptr<SettingsService> settings;
    QString id;
    QHash<QString, QString> nodes;

    Book();
};
Book &sharedBook();

// The styles the built-in citation formatter knows, plus one it does not.
const QStringList &citationStyles();

// A few CSL-JSON items under their citation keys, as the bibliography holds them.
OrderedJson sampleEntries();

} // namespace larkspan::fuzz
