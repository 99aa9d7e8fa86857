#pragma once

#include <QString>

namespace larkspan::test {

// Path of a file under tests/data.
QString dataFile(const QString &name);

} // namespace larkspan::test
