#pragma once

#include <QFunctionPointer>
#include <QString>
#include <QStringList>

namespace larkspan {

// Code over the large libraries that the first window does not need
// (libcurl with its TLS and protocol libraries, Poppler, Enchant) lives in
// small plugin libraries of ours, installed beside the executable. Each is
// loaded the first time something asks for it, so starting the program maps
// none of those libraries. Loading is safe from any thread; a library once
// loaded stays for the life of the process.
class ExtraLibrary {
public:
    // The function `symbol` of plugin `name` (the file's base name, as
    // "larkspan_http"), loading the plugin once. Null when the plugin or the
    // function is missing; *error then says why, naming the folders searched.
    static QFunctionPointer resolve(const char *name, const char *symbol, QString *error = nullptr);

    // Where plugins are looked for, in order: the folder of the running
    // executable, then lib/larkspan beside it (the installed layout). Never a
    // folder of the machine the program was built on.
    static QStringList searchFolders();
};

} // namespace larkspan
