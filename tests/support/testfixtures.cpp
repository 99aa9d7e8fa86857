/*
 * Resolves test data names against the folder compiled in as LARKSPAN_TEST_DATA_DIR.
 */
#include "support/testfixtures.h"

#include <QDir>

namespace larkspan::test {

QString dataFile(const QString &name) { return QDir(QStringLiteral(LARKSPAN_TEST_DATA_DIR)).filePath(name); }

} // namespace larkspan::test
