#include "benchsupport.h"

#include <QTemporaryDir>

namespace larkspan::bench {

QString useTemporaryHome() {
    static QTemporaryDir dir;
    qputenv("HOME", dir.path().toUtf8());
    return dir.path();
}

} // namespace larkspan::bench
