#pragma once

#include <QString>

namespace larkspan::setup_helper {

// Where the grammar set-up installs LanguageTool and its Java runtime.
QString defaultInstallRoot(); // ~/.Larkspan/languagetool
QString defaultJreRoot();     // ~/.Larkspan/jre

// "java" on the executable search path, or empty.
QString systemJava();
// The runtime's java executable in `folder` (the profile's runtime folder
// when empty) when it is a regular file the user may execute, or empty.
QString bundledJreExecutable(const QString &folder = {});
// A Java on the search path always wins over the profile's runtime.
QString findJava();

} // namespace larkspan::setup_helper
