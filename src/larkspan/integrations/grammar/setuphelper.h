#pragma once

#include <QString>

namespace larkspan::setup_helper {

// Where the grammar set-up installs LanguageTool and its Java runtime.
QString default_install_root(); // ~/.Larkspan/languagetool
QString default_jre_root();     // ~/.Larkspan/jre

// "java" on the executable search path, or empty.
QString system_java();
// The runtime's java executable in `folder` (the profile's runtime folder
// when empty) when it is a regular file the user may execute, or empty.
QString bundled_jre_executable(const QString &folder = {});
// A Java on the search path always wins over the profile's runtime.
QString find_java();

} // namespace larkspan::setup_helper
